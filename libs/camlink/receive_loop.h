// The receive phase of playing RTSP-over-TCP sessions: a few threads, each with
// one epoll set of up to kSessionsPerLoop sockets, instead of one thread and a
// poll per camera. A member is a socket and the function that serves it (one
// read and its parsing, on the loop's thread); the session keeps its parsing
// state and its frames go to a thread of its own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace zeb::camlink {

enum class LoopStep {
    kGoOn,
    kDone,  // the stream ended: the loop drops the member (its socket stays open)
};

// One read of the member's socket, waiting up to waitMs (the loop: 0, what is
// there), and what follows.
using ServeFunction = std::function<LoopStep(int waitMs)>;

class ReceiveLoop {
  public:
    // The loop serves a member readable by epoll (the socket's low-water mark) and,
    // while it reads, also once kFlushMs have passed since its last read, so that
    // less than a low-water mark of data waits at most that long; the function
    // also checks its silence and sends its keep-alives then.
    // The loop sleeps until the first member's flush is due and then serves every
    // member due within kSweepMs of its own, so an idle or slow loop does not tick.
    static constexpr int kFlushMs = 50;
    static constexpr int kSweepMs = 10;

    ReceiveLoop() = default;
    ~ReceiveLoop();
    ReceiveLoop(const ReceiveLoop&) = delete;
    ReceiveLoop& operator=(const ReceiveLoop&) = delete;

    bool Start();  // false: no epoll set or no thread
    // serve lives until Remove returns. 0: the socket could not be added.
    std::uint64_t Add(int fd, const ServeFunction& serve);
    // Once it returns the loop does not call the member's function again and has
    // left its socket. A member gone already is no error.
    void Remove(std::uint64_t id);
    // Stops or resumes reading the member (its receiver is behind).
    void SetReading(std::uint64_t id, bool reading);

  private:
    struct Member {
        int fd;
        const ServeFunction* serve;
        bool reading;
        std::int64_t lastMs;  // of its last serve
    };

    void Run();
    void Serve(std::uint64_t id, std::int64_t nowMs);
    // Ends the loop's epoll_wait at once (a new member, a resumed one, the end).
    void Wake();

    std::mutex mutex_;
    std::condition_variable served_;
    std::unordered_map<std::uint64_t, Member> members_;  // under mutex_
    std::uint64_t nextId_ = 1;                           // under mutex_
    std::uint64_t serving_ = 0;                          // under mutex_: the member in its function
    bool quit_ = false;                                  // under mutex_
    int epoll_ = -1;
    int wake_ = -1;
    std::vector<std::uint64_t> due_;  // the loop thread's
    std::thread thread_;
};

// A member of one of the loops; empty when none could take it.
struct LoopMember {
    ReceiveLoop* loop = nullptr;
    std::uint64_t id = 0;
    explicit operator bool() const { return loop != nullptr; }
};

// The loops of one camera SDK factory: started as sessions come, up to
// kSessionsPerLoop members each, ended with the factory's last user.
class ReceiveLoops {
  public:
    static constexpr int kSessionsPerLoop = 16;

    ReceiveLoops() = default;
    ReceiveLoops(const ReceiveLoops&) = delete;
    ReceiveLoops& operator=(const ReceiveLoops&) = delete;

    LoopMember Add(int fd, const ServeFunction& serve);
    // See ReceiveLoop::Remove; the member is empty afterwards.
    void Remove(LoopMember& member);

  private:
    struct Loop {
        std::unique_ptr<ReceiveLoop> loop;
        int members = 0;
    };
    std::mutex mutex_;
    std::vector<Loop> loops_;  // under mutex_
};

}  // namespace zeb::camlink
