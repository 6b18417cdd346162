// A recorder window for the web server's tests: takes copy-data messages,
// keeps what it received and answers from a table by code.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/window_endpoint.h"

namespace zeb::test {

class FakeRecorder final : public platform::IWindowDirectory {
  public:
    struct Message {
        std::string window;
        std::uintptr_t code;
        std::string text;  // up to the terminating NUL
        bool terminated;   // the data ended with a NUL
    };

    bool WindowExists(const std::string& name) override { return running_ && name == "ZEB NVR"; }
    bool PostClose(const std::string&) override { return false; }
    bool PostDestroy(const std::string&) override { return false; }
    LRESULT SendCopyData(const std::string& name, std::uintptr_t code, const std::string& data,
                         bool* ok) override {
        std::lock_guard<std::mutex> lock(mutex_);
        *ok = running_ && name == "ZEB NVR";
        if (!*ok) return 0;
        received_.push_back(
            {name, code, data.substr(0, data.find('\0')), !data.empty() && data.back() == '\0'});
        auto it = answers_.find(code);
        return it == answers_.end() ? static_cast<LRESULT>(code) : it->second;
    }

    void SetAnswer(std::uintptr_t code, LRESULT answer) {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_[code] = answer;
    }
    void SetRunning(bool running) { running_ = running; }
    std::vector<Message> Received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

  private:
    std::mutex mutex_;
    bool running_ = true;
    std::map<std::uintptr_t, LRESULT> answers_;
    std::vector<Message> received_;
};

}  // namespace zeb::test
