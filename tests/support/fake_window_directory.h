// Other programs' windows as a test declares them: which exist, and every
// request sent to them.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/window_endpoint.h"

namespace zeb::test {

class FakeWindowDirectory final : public platform::IWindowDirectory {
  public:
    using CopyDataHandler = std::function<LRESULT(const std::string& name, std::uintptr_t code,
                                                  const std::string& data)>;

    void SetWindow(const std::string& name, bool exists);
    // Close and destroy requests make the window go away (default) or leave it.
    void SetClosesOnRequest(bool closes);
    void SetCopyDataHandler(CopyDataHandler handler);

    // How often WindowExists asked for name.
    int ExistsQueries(const std::string& name) const;
    // "close NAME", "destroy NAME", "copydata NAME CODE DATA", in order.
    std::vector<std::string> Requests() const;

    bool WindowExists(const std::string& name) override;
    bool PostClose(const std::string& name) override;
    bool PostDestroy(const std::string& name) override;
    LRESULT SendCopyData(const std::string& name, std::uintptr_t code, const std::string& data,
                         bool* ok) override;

  private:
    bool Ask(const std::string& kind, const std::string& name);

    mutable std::mutex mutex_;
    std::set<std::string> windows_;
    std::map<std::string, int> queries_;
    std::vector<std::string> requests_;
    bool closes_ = true;
    CopyDataHandler copyData_;
};

}  // namespace zeb::test
