// What guards shared state, said in the code so that clang's -Wthread-safety checks it: a
// member GUARDED_BY(lock_) is touched only while lock_ is held, a function that REQUIRES(lock_)
// is called only with it held. Other compilers read the annotations as nothing. The locks are
// the platform's annotated wrappers; std::lock_guard and std::unique_lock are not annotated,
// so state checked this way is locked with RecursiveLock.
#pragma once

#include <mutex>

#if defined(__clang__)
#define NORVI_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define NORVI_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) NORVI_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY NORVI_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) NORVI_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) NORVI_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) NORVI_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) NORVI_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) NORVI_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) NORVI_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) NORVI_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define RETURN_CAPABILITY(x) NORVI_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS NORVI_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace norvi::os {

// A recursive mutex (the Parts' critical section) that the analysis knows as a lock.
class CAPABILITY("mutex") RecursiveMutex {
public:
    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

private:
    std::recursive_mutex mutex_;
};

// Holds a RecursiveMutex for its scope; unlock() and lock() let it go and take it again in
// between (a pause that must not keep others waiting).
class SCOPED_CAPABILITY RecursiveLock {
public:
    explicit RecursiveLock(RecursiveMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~RecursiveLock() RELEASE() {
        if (held_) {
            mutex_.unlock();
        }
    }
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    void unlock() RELEASE() {
        mutex_.unlock();
        held_ = false;
    }
    void lock() ACQUIRE() {
        mutex_.lock();
        held_ = true;
    }

private:
    RecursiveMutex& mutex_;
    bool held_ = true;
};

} // namespace norvi::os
