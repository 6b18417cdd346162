#include "support/fake_launcher.h"

namespace zeb::test {

void FakeLauncher::SetResult(int code) {
    std::lock_guard lock(mutex_);
    result_ = code;
}

void FakeLauncher::OnStart(std::function<void(const Start&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

std::vector<FakeLauncher::Start> FakeLauncher::Starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
}

std::vector<std::string> FakeLauncher::Opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

int FakeLauncher::StartProgram(const std::string& program, const std::vector<std::string>& args) {
    Start start{program, args};
    std::function<void(const Start&)> hook;
    int result;
    {
        std::lock_guard lock(mutex_);
        starts_.push_back(start);
        hook = hook_;
        result = result_;
    }
    if (hook) hook(start);
    return result;
}

int FakeLauncher::ShellOpen(const std::string& target) {
    std::lock_guard lock(mutex_);
    opened_.push_back(target);
    return result_;
}

}  // namespace zeb::test
