// Clang's thread-safety attributes, and a mutex and lock that carry them, so that
// a clang build with -Wthread-safety checks which lock guards which field.
// Other compilers see plain std::mutex and std::lock_guard behaviour.
#pragma once

#include <mutex>

#if defined(__clang__)
#define ZEB_TSA(x) __attribute__((x))
#else
#define ZEB_TSA(x)
#endif

#define CAPABILITY(x) ZEB_TSA(capability(x))
#define SCOPED_CAPABILITY ZEB_TSA(scoped_lockable)
#define GUARDED_BY(x) ZEB_TSA(guarded_by(x))
#define PT_GUARDED_BY(x) ZEB_TSA(pt_guarded_by(x))
#define REQUIRES(...) ZEB_TSA(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) ZEB_TSA(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) ZEB_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZEB_TSA(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) ZEB_TSA(try_acquire_capability(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS ZEB_TSA(no_thread_safety_analysis)

namespace zeb::core {

class CAPABILITY("mutex") Mutex {
  public:
    void lock() ACQUIRE() { m_.lock(); }
    void unlock() RELEASE() { m_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return m_.try_lock(); }

  private:
    std::mutex m_;
};

class SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(Mutex& m) ACQUIRE(m) : m_(m) { m_.lock(); }
    ~MutexLock() RELEASE() { m_.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

  private:
    Mutex& m_;
};

}  // namespace zeb::core
