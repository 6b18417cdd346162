#include "camlink/receive_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include "camlink/byte_stream.h"

namespace zeb::camlink {
namespace {

constexpr std::uint64_t kWakeId = 0;
constexpr int kEventsPerWait = 64;

}  // namespace

ReceiveLoop::~ReceiveLoop() {
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        Wake();
        thread_.join();
    }
    if (wake_ >= 0) close(wake_);
    if (epoll_ >= 0) close(epoll_);
}

bool ReceiveLoop::Start() {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epoll_ < 0 || wake_ < 0) return false;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kWakeId;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event) != 0) return false;
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

std::uint64_t ReceiveLoop::Add(int fd, const ServeFunction& serve) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = nextId_++;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.u64 = id;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) return 0;
    members_.emplace(id, Member{fd, &serve, true, MonotonicMs()});
    Wake();
    return id;
}

void ReceiveLoop::Remove(std::uint64_t id) {
    std::unique_lock lock(mutex_);
    served_.wait(lock, [&] { return serving_ != id; });
    const auto it = members_.find(id);
    if (it == members_.end()) return;
    if (it->second.reading) epoll_ctl(epoll_, EPOLL_CTL_DEL, it->second.fd, nullptr);
    members_.erase(it);
}

void ReceiveLoop::SetReading(std::uint64_t id, bool reading) {
    std::lock_guard lock(mutex_);
    const auto it = members_.find(id);
    if (it == members_.end() || it->second.reading == reading) return;
    it->second.reading = reading;
    it->second.lastMs = MonotonicMs();
    // Out of the set while paused: a socket that hangs up would be reported on and on.
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.u64 = id;
    epoll_ctl(epoll_, reading ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, it->second.fd, &event);
    if (reading) Wake();
}

void ReceiveLoop::Wake() {
    const std::uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
}

void ReceiveLoop::Serve(std::uint64_t id, std::int64_t nowMs) {
    const ServeFunction* serve = nullptr;
    {
        std::lock_guard lock(mutex_);
        const auto it = members_.find(id);
        // Removed, or paused, since epoll named it.
        if (it == members_.end() || !it->second.reading) return;
        it->second.lastMs = nowMs;
        serve = it->second.serve;
        serving_ = id;
    }
    const LoopStep step = (*serve)(0);
    {
        std::lock_guard lock(mutex_);
        serving_ = 0;
        if (step == LoopStep::kDone) {
            if (const auto it = members_.find(id); it != members_.end()) {
                if (it->second.reading) epoll_ctl(epoll_, EPOLL_CTL_DEL, it->second.fd, nullptr);
                members_.erase(it);
            }
        }
    }
    served_.notify_all();
}

void ReceiveLoop::Run() {
    epoll_event events[kEventsPerWait];
    int timeout = -1;
    for (;;) {
        const int n = epoll_wait(epoll_, events, kEventsPerWait, timeout);
        {
            std::lock_guard lock(mutex_);
            if (quit_) return;
        }
        std::int64_t nowMs = MonotonicMs();
        for (int i = 0; i < n; ++i) {
            const std::uint64_t id = events[i].data.u64;
            if (id == kWakeId) {
                std::uint64_t count = 0;
                (void)!read(wake_, &count, sizeof count);
                continue;
            }
            Serve(id, nowMs);
        }
        nowMs = MonotonicMs();
        // Members whose flush is due soon are served together with those already due.
        std::int64_t nextMs = INT64_MAX;
        due_.clear();
        {
            std::lock_guard lock(mutex_);
            for (const auto& [id, member] : members_) {
                if (!member.reading) continue;
                if (nowMs - member.lastMs >= kFlushMs - kSweepMs)
                    due_.push_back(id);
                else
                    nextMs = std::min(nextMs, member.lastMs + kFlushMs);
            }
        }
        for (const std::uint64_t id : due_) Serve(id, nowMs);
        if (!due_.empty()) nextMs = std::min(nextMs, nowMs + kFlushMs);
        timeout =
            nextMs == INT64_MAX
                ? -1
                : static_cast<int>(std::clamp<std::int64_t>(nextMs - MonotonicMs(), 0, kFlushMs));
    }
}

LoopMember ReceiveLoops::Add(int fd, const ServeFunction& serve) {
    std::lock_guard lock(mutex_);
    auto loop = std::find_if(loops_.begin(), loops_.end(),
                             [](const Loop& l) { return l.members < kSessionsPerLoop; });
    if (loop == loops_.end()) {
        auto started = std::make_unique<ReceiveLoop>();
        if (!started->Start()) return {};
        loops_.push_back(Loop{std::move(started), 0});
        loop = loops_.end() - 1;
    }
    const std::uint64_t id = loop->loop->Add(fd, serve);
    if (id == 0) return {};
    ++loop->members;
    return LoopMember{loop->loop.get(), id};
}

void ReceiveLoops::Remove(LoopMember& member) {
    if (!member) return;
    member.loop->Remove(member.id);
    std::lock_guard lock(mutex_);
    for (Loop& l : loops_)
        if (l.loop.get() == member.loop) --l.members;
    member = {};
}

}  // namespace zeb::camlink
