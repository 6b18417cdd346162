// Named window endpoints: a top-level window is a Unix stream socket named after
// its class or title in the per-user runtime folder. "The window exists" means a
// connect succeeds. Requests are small frames answered with one integer; only
// peers of the same user id (SO_PEERCRED) are served.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "contracts/wintypes.h"

namespace zeb::platform {

enum class EndpointRequest : std::uint32_t { Close = 1, Destroy = 2, CopyData = 3, Ping = 4 };

// Finding and messaging other programs' windows.
class IWindowDirectory {
  public:
    virtual ~IWindowDirectory() = default;
    virtual bool WindowExists(const std::string& name) = 0;
    // Asks the window to close (WM_CLOSE) or be destroyed (WM_DESTROY); false when absent.
    virtual bool PostClose(const std::string& name) = 0;
    virtual bool PostDestroy(const std::string& name) = 0;
    // WM_COPYDATA: code and bytes; returns the answer, or nullopt-like failure via ok.
    virtual LRESULT SendCopyData(const std::string& name, std::uintptr_t code,
                                 const std::string& data, bool* ok) = 0;
};

class SocketWindowDirectory final : public IWindowDirectory {
  public:
    explicit SocketWindowDirectory(std::string folder, int timeoutMs = 10000);
    bool WindowExists(const std::string& name) override;
    bool PostClose(const std::string& name) override;
    bool PostDestroy(const std::string& name) override;
    LRESULT SendCopyData(const std::string& name, std::uintptr_t code, const std::string& data,
                         bool* ok) override;

  private:
    bool Request(const std::string& name, EndpointRequest kind, std::uintptr_t code,
                 const std::string& data, LRESULT* answer);
    std::string folder_;
    int timeoutMs_;
};

// The serving side of one named window. The handler runs on the endpoint's own
// thread; forward to the message loop with SendMessage to run on the loop thread.
class WindowEndpoint {
  public:
    using Handler =
        std::function<LRESULT(EndpointRequest, std::uintptr_t code, const std::string& data)>;

    WindowEndpoint() = default;
    ~WindowEndpoint();
    WindowEndpoint(const WindowEndpoint&) = delete;
    WindowEndpoint& operator=(const WindowEndpoint&) = delete;

    // Listens as folder/name; a stale socket file is replaced, a live one is not.
    bool Open(const std::string& folder, const std::string& name, Handler handler);
    void CloseEndpoint();
    bool IsOpen() const { return listenFd_ >= 0; }
    const std::string& SocketPath() const { return path_; }

  private:
    void Serve();
    void ServeClient(int fd);

    std::string path_;
    Handler handler_;
    int listenFd_ = -1;
    int wakeFd_[2] = {-1, -1};
    std::thread thread_;
};

// Largest copy-data payload accepted (bytes).
inline constexpr std::uint32_t kMaxCopyData = 1u << 20;

// Socket path for a window name: unsafe characters are escaped, so a name never
// reaches outside the folder.
std::string EndpointPath(const std::string& folder, const std::string& name);

}  // namespace zeb::platform
