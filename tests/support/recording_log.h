// A log sink that keeps every line, for asserting exact log lines.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "contracts/log_sink.h"

namespace zeb::test {

class RecordingLog final : public logging::ILogSink {
  public:
    struct Line {
        std::string text;
        int show;
    };
    void WriteLog(const std::string& message, int show) override {
        std::lock_guard lock(mutex_);
        lines_.push_back({message, show});
    }
    std::vector<std::string> Texts() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& l : lines_) out.push_back(l.text);
        return out;
    }
    std::vector<Line> Lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool Contains(const std::string& text) const {
        std::lock_guard lock(mutex_);
        for (const auto& l : lines_)
            if (l.text == text) return true;
        return false;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

}  // namespace zeb::test
