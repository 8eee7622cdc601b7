/*
 * Checks that a mutex known by its name keeps out other threads and other processes, yet lets the
 * thread that owns it in again. Because of that re-entry, whether it is held can only be tested
 * from a thread or process other than the holder. Each test points XDG_RUNTIME_DIR at a temporary
 * folder of its own, so lock files of equal names do not meet across tests. The process tests fork
 * and pass single bytes through pipes to fix the order of steps, with no sleeping or guessing at
 * timing.
 */
#include "platform/NamedMutex.h"

#include "ScopedEnv.h"
#include "TempDir.h"

#include <condition_variable>
#include <csignal>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace norvi::os {
namespace {

class NamedMutexTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test works with a folder
    // that was not made.
    void SetUp() override { ASSERT_TRUE(dir.ok()); }

    // The runtime folder, and with it the lock files, live in this test's folder.
    test::TempDir dir;
    // Must stay below dir: members are initialised in the order of declaration and this one reads
    // the path of dir. On the way out it is destroyed first, while the folder still exists.
    test::ScopedEnv xdg{"XDG_RUNTIME_DIR", dir.path().c_str()};
};

// tryLock from a thread other than the caller's; releases what it took.
bool tryLockElsewhere(NamedMutex& mutex) {
    bool taken = false;
    // The join comes before the return, so taken is read without a race. Taking and releasing
    // happen on the same short-lived thread, which leaves the mutex as it was found.
    std::thread([&] {
        taken = mutex.tryLock();
        if (taken) {
            mutex.unlock();
        }
    }).join();
    return taken;
}

bool readByte(int fd, char* c) {
    ssize_t n;
    // A signal can interrupt read before any byte has come, so EINTR is tried again. End of input
    // gives 0 and so false, which tells a caller that the writing side has gone.
    do {
        n = ::read(fd, c, 1);
    } while (n < 0 && errno == EINTR);
    return n == 1;
}

// Kills and reaps a forked child however the test ends.
struct Child {
    // Only values above 0 are signalled, because kill treats 0 and -1 as whole groups of
    // processes. Inside the forked child the value is 0, so its copy of this object does nothing.
    pid_t pid = -1;
    ~Child() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

TEST_F(NamedMutexTest, UsesALockFileInTheRuntimeFolder) {
    NamedMutex mutex("Record File");
    EXPECT_TRUE(mutex.crossProcess());
    struct stat st {};
    // The blank in "Record File" turns into an underscore in the file name.
    ASSERT_EQ(::stat(dir.native("norvi/mutex-Record_File.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(NamedMutexTest, RecursiveForTheOwningThread) {
    NamedMutex mutex("recursive");
    mutex.lock();
    mutex.lock();
    // Third hold by this thread, so it takes three unlocks to let another thread in; after two of
    // them the mutex must still refuse.
    EXPECT_TRUE(mutex.tryLock());
    EXPECT_FALSE(tryLockElsewhere(mutex));
    mutex.unlock();
    mutex.unlock();
    EXPECT_FALSE(tryLockElsewhere(mutex)); // still held once
    mutex.unlock();
    EXPECT_TRUE(tryLockElsewhere(mutex));
}

TEST_F(NamedMutexTest, ObjectsOfOneNameShareTheMutex) {
    NamedMutex a("shared name");
    NamedMutex b("shared_name"); // the same lock file, so the same mutex
    NamedMutex other("other name");
    a.lock();
    EXPECT_FALSE(tryLockElsewhere(b));
    EXPECT_TRUE(tryLockElsewhere(other));
    // If a and b kept separate records of the owner, this call would wait for ever on the thread's
    // own lock.
    b.lock(); // the owning thread again
    b.unlock();
    a.unlock();
    EXPECT_TRUE(tryLockElsewhere(b));
}

TEST_F(NamedMutexTest, BlocksAnotherThreadUntilReleased) {
    NamedMutex mutex("threads");
    // m guards only the four flags below, not the mutex under test. triedResult starts as true, so
    // the later check passes only if the thread really stored a refusal.
    std::mutex m;
    std::condition_variable changed;
    bool tried = false, triedResult = true, acquired = false, release = false;

    mutex.lock();
    std::thread other([&] {
        const bool got = mutex.tryLock();
        {
            std::lock_guard guard(m);
            tried = true;
            triedResult = got;
        }
        changed.notify_all();
        mutex.lock(); // waits for the main thread
        {
            std::lock_guard guard(m);
            acquired = true;
        }
        changed.notify_all();
        std::unique_lock guard(m);
        // Keeps the mutex held until the main thread has seen its own tryLock fail; waiting gives
        // up m, so the main thread can set release.
        changed.wait(guard, [&] { return release; });
        mutex.unlock();
    });
    {
        std::unique_lock guard(m);
        changed.wait(guard, [&] { return tried; });
        EXPECT_FALSE(triedResult);
        // Cannot be a matter of timing: the main thread still holds the mutex here, so the other
        // one must be stuck in lock().
        EXPECT_FALSE(acquired);
    }
    mutex.unlock();
    {
        std::unique_lock guard(m);
        changed.wait(guard, [&] { return acquired; });
    }
    EXPECT_FALSE(mutex.tryLock()); // now the other thread owns it
    {
        std::lock_guard guard(m);
        release = true;
    }
    changed.notify_all();
    other.join();
    EXPECT_TRUE(mutex.tryLock());
    mutex.unlock();
}

TEST_F(NamedMutexTest, BlocksAnotherProcess) {
    NamedMutex mutex("process");
    int go[2], result[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(result), 0);
    Child child;
    // The child gets its own copy of the mutex object and blocks on the go pipe. It leaves through
    // _exit, so it neither runs the parent's destructors nor returns into the test runner.
    child.pid = ::fork();
    ASSERT_GE(child.pid, 0);
    if (child.pid == 0) {
        char c;
        if (!readByte(go[0], &c)) {
            ::_exit(1);
        }
        const char answer = mutex.tryLock() ? 'y' : 'n';
        ::_exit(::write(result[1], &answer, 1) == 1 ? 0 : 1);
    }
    ::close(go[0]);
    ::close(result[1]);

    // Locked before the go byte is sent; the other way round the child could try first and rightly
    // answer 'y'.
    mutex.lock();
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    char answer = 0;
    ASSERT_TRUE(readByte(result[0], &answer));
    EXPECT_EQ(answer, 'n');
    mutex.unlock();
    ::close(go[1]);
    ::close(result[0]);
}

TEST_F(NamedMutexTest, ADeadProcessReleasesIt) {
    NamedMutex mutex("dead holder"); // made before the fork: the child must still lock on its own
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    Child child;
    child.pid = ::fork();
    ASSERT_GE(child.pid, 0);
    if (child.pid == 0) {
        ::close(ready[0]);
        mutex.lock();
        // Sent only once lock() has returned, so a parent that has read the byte knows the mutex
        // is held.
        if (::write(ready[1], "L", 1) != 1) {
            ::_exit(1);
        }
        for (;;) {
            ::pause(); // holds the mutex until killed
        }
    }
    ::close(ready[1]);
    char c = 0;
    // The parent has closed its own writing end, so a child that dies early makes this fail
    // instead of hang.
    ASSERT_TRUE(readByte(ready[0], &c));
    ::close(ready[0]);
    EXPECT_FALSE(mutex.tryLock());

    ASSERT_EQ(::kill(child.pid, SIGKILL), 0);
    int status = 0;
    // Returns only when the child has ended, so the tryLock further down does not race with its
    // death.
    ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
    // The number is free for reuse once reaped; without this reset ~Child could kill an unrelated
    // process.
    child.pid = -1;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    ASSERT_TRUE(mutex.tryLock());
    mutex.unlock();
}

TEST_F(NamedMutexTest, WithoutARuntimeFolderItStillSerialisesThreads) {
    ASSERT_EQ(::mkdir(dir.native("norvi").c_str(), 0777), 0);
    // mkdir takes the umask off the mode it is given, for example 0777 to 0755 under 022, so the
    // write bit for others has to be set separately.
    ASSERT_EQ(::chmod(dir.native("norvi").c_str(), 0777), 0); // refused: others may write
    NamedMutex mutex("no folder");
    EXPECT_FALSE(mutex.crossProcess());
    mutex.lock();
    EXPECT_FALSE(tryLockElsewhere(mutex));
    mutex.unlock();
    EXPECT_TRUE(tryLockElsewhere(mutex));
}

} // namespace
} // namespace norvi::os
