/*
 * Checks windows without a display: message queues, threads, surfaces, the window tree, timers and
 * focus. A window belongs to the thread that made it. Posts wait until that thread pumps, a send
 * on the same thread calls the procedure at once, and a send from another thread waits until the
 * owner serves it. The threaded tests order their steps with promises, atomics and the queue's
 * wakeup callback. Procedures capture locals of their test by reference, so a window must be gone
 * before those locals are.
 */
#include "platform/Window.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace norvi::os {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kPing = kWmUser + 1;
constexpr std::uint32_t kPong = kWmUser + 2;

// Runs f on a fresh thread and aborts the run if it does not finish: a deadlock must fail
// the test, not hang it.
template <class F> void finishesWithin(std::chrono::seconds limit, F f) {
    // The async policy forces a real thread. A deferred task would start only in get(), and the
    // time limit would never apply.
    auto done = std::async(std::launch::async, f);
    if (done.wait_for(limit) == std::future_status::timeout) {
        std::fprintf(stderr, "deadlock: the test did not finish\n");
        // Returning is no way out here: the future's destructor would wait for the stuck thread.
        std::abort();
    }
    // get() passes on an exception thrown by f.
    done.get();
}

// A thread that owns one window and pumps its queue until destroyed.
class PumpThread {
public:
    explicit PumpThread(WindowProc procedure) {
        std::promise<std::pair<WindowHandle, std::thread::id>> created;
        thread_ = std::thread([&] {
            // Created on the new thread, because the creating thread is the owner and the only one
            // that can pump and destroy the window.
            const WindowHandle window = createWindow(std::move(procedure));
            created.set_value({window, std::this_thread::get_id()});
            while (!stop_) {
                // Waits 5 ms at a time, so a changed stop_ is noticed even when no message comes.
                waitMessages(5);
            }
            destroyWindow(window);
        });
        // Blocks until the thread has made its window, so window and id are set once the
        // constructor returns.
        std::tie(window, id) = created.get_future().get();
    }
    ~PumpThread() {
        stop_ = true;
        // The procedure can run until this join ends, so whatever it captures must outlive the
        // PumpThread.
        thread_.join();
    }

    WindowHandle window = 0;
    std::thread::id id;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Counts wakeups of the calling thread's queue: a reliable sign that a message from
// another thread has been queued.
class WakeupCounter {
public:
    WakeupCounter() {
        // Applies to the queue of the calling thread, so the counter is made on the thread that
        // owns the window. The callback can run on a sender's thread, hence the mutex.
        setQueueWakeup([this] {
            std::lock_guard lock(mutex_);
            ++count_;
            changed_.notify_all();
        });
    }
    // The callback holds this, so it is taken out before the members go.
    ~WakeupCounter() { setQueueWakeup({}); }
    // n counts from the construction of the counter, not from the last call, and a count already
    // reached returns at once.
    void waitFor(int n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return count_ >= n; });
    }
    int count() {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

struct Seen {
    std::uint32_t message;
    std::uintptr_t wParam;
};

// --- handles --------------------------------------------------------------------------

TEST(WindowTest, HandlesAreNeverReused) {
    const WindowHandle a = createWindow({});
    ASSERT_NE(a, 0u);
    EXPECT_TRUE(isWindow(a));
    EXPECT_TRUE(destroyWindow(a));
    EXPECT_FALSE(isWindow(a));
    EXPECT_FALSE(destroyWindow(a));
    const WindowHandle b = createWindow({});
    // The old handle must not come to mean the new window: a post to it fails and a send gives 0.
    EXPECT_NE(a, b);
    EXPECT_FALSE(isWindow(a));
    EXPECT_FALSE(postMessage(a, kPing, 0, 0));
    EXPECT_EQ(sendMessage(a, kPing, 0, 0), 0);
    destroyWindow(b);
}

TEST(WindowTest, NotAWindowFailsEverywhere) {
    for (WindowHandle h : {WindowHandle(0), WindowHandle(0xDEADBEEF), ~WindowHandle(0)}) {
        EXPECT_FALSE(isWindow(h));
        EXPECT_FALSE(postMessage(h, kPing, 1, 2));
        EXPECT_EQ(sendMessage(h, kPing, 1, 2), 0);
        // Starts at 7, so the 0 below shows that a failed call writes the result as well.
        std::intptr_t result = 7;
        EXPECT_FALSE(sendMessageTimeout(h, kPing, 1, 2, 10, &result));
        EXPECT_EQ(result, 0);
        EXPECT_FALSE(destroyWindow(h));
        EXPECT_FALSE(setWindowSurface(h, 4, 4));
        EXPECT_EQ(clientSize(h).width, 0);
        EXPECT_EQ(getWindowDC(h), nullptr);
        EXPECT_FALSE(withWindowSurface(h, [](const Bitmap&) {}));
    }
}

TEST(WindowTest, OnlyTheOwnerDestroys) {
    const WindowHandle w = createWindow({});
    bool destroyed = true;
    // join() comes before destroyed is read, so the plain bool is not shared between running
    // threads.
    std::thread([&] { destroyed = destroyWindow(w); }).join();
    EXPECT_FALSE(destroyed);
    EXPECT_TRUE(isWindow(w));
    EXPECT_TRUE(destroyWindow(w));
}

// --- one thread ---------------------------------------------------------------------------

TEST(WindowTest, SendOnTheOwnerThreadCallsDirectlyAndPostsWaitForThePump) {
    std::vector<Seen> seen;
    const WindowHandle w = createWindow([&](std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
        seen.push_back({m, wp});
        return std::intptr_t(wp) + lp;
    });
    ASSERT_TRUE(postMessage(w, kPing, 1, 0));
    ASSERT_TRUE(postMessage(w, kPing, 2, 0));
    EXPECT_EQ(sendMessage(w, kPong, 40, 2), 42); // before the posts: it does not queue
    std::intptr_t result = 0;
    // A timeout of 0 is enough here: on the owner's thread the procedure is called directly, with
    // nothing to wait for. It returns 5 + 5.
    EXPECT_TRUE(sendMessageTimeout(w, kPong, 5, 5, 0, &result));
    EXPECT_EQ(result, 10);
    // Only the two sends have run so far, so the posts become entries 2 and 3, in the order they
    // were posted.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(processMessages(), 2);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[2].wParam, 1u);
    EXPECT_EQ(seen[3].wParam, 2u);
    EXPECT_EQ(processMessages(), 0);
    destroyWindow(w);
}

TEST(WindowTest, ProceduresMayPostSendCreateDestroyAndPumpReentrantly) {
    std::vector<Seen> seen;
    WindowHandle self = 0;
    WindowHandle child = 0;
    // The procedure captures self by reference because the handle is known only after createWindow
    // returns; the first message comes later than that.
    self = createWindow([&](std::uint32_t m, std::uintptr_t wp, std::intptr_t) -> std::intptr_t {
        seen.push_back({m, wp});
        switch (wp) {
        case 1:
            postMessage(self, kPing, 10, 0); // runs in a later pump
            return sendMessage(self, kPing, 11, 0);
        case 2:
            child = createWindow([&](std::uint32_t, std::uintptr_t, std::intptr_t) {
                seen.push_back({kPong, 99});
                return std::intptr_t(0);
            });
            // This post stands behind post 3, which destroys the child. If the child's procedure
            // ran all the same, 99 would appear in the order.
            postMessage(child, kPong, 0, 0);
            processMessages(); // runs post 3, then the child's post
            return 0;
        case 3:
            destroyWindow(child);
            return 0;
        case 4:
            destroyWindow(self); // the call in progress finishes normally
            // The procedure still uses its captures after destroying its own window, so the
            // function object has to live until the call returns.
            seen.push_back({m, 44});
            return 0;
        default:
            return std::intptr_t(wp);
        }
    });
    for (std::uintptr_t i : {1u, 2u, 3u, 4u, 5u}) {
        postMessage(self, kPing, i, 0);
    }
    processMessages();
    // 1 sends 11 at once; 2 pumps 3 (child destroyed before its post runs); 4 destroys self;
    // 5 and the post 10 were dropped with the window.
    std::vector<std::uintptr_t> order;
    for (const Seen& s : seen) {
        order.push_back(s.wParam);
    }
    EXPECT_EQ(order, (std::vector<std::uintptr_t>{1, 11, 2, 3, 4, 44}));
    EXPECT_FALSE(isWindow(self));
    EXPECT_FALSE(isWindow(child));
    EXPECT_EQ(processMessages(), 0);
}

TEST(WindowTest, AProcedurePostingToItselfDoesNotHoldThePump) {
    int runs = 0;
    WindowHandle w = 0;
    w = createWindow([&](std::uint32_t, std::uintptr_t, std::intptr_t) {
        ++runs;
        postMessage(w, kPing, 0, 0);
        return std::intptr_t(0);
    });
    postMessage(w, kPing, 0, 0);
    // A pump runs what was queued when it began. The procedure posts a new message on each run,
    // which waits for the next pump, so both calls return 1.
    EXPECT_EQ(processMessages(), 1);
    EXPECT_EQ(processMessages(), 1);
    EXPECT_EQ(runs, 2);
    destroyWindow(w);
}

TEST(WindowTest, DispatchPendingRunsTheMessagesThenThisThreadsBusyHook) {
    std::vector<std::string> order;
    const WindowHandle w = createWindow([&](std::uint32_t, std::uintptr_t, std::intptr_t) {
        order.push_back("message");
        return std::intptr_t(0);
    });
    postMessage(w, kPing, 0, 0);
    EXPECT_EQ(dispatchPending(), 1) << "without a hook it is processMessages";
    // setBusyHook returns the hook it replaces, which is empty the first time.
    const std::function<void()> none = setBusyHook([&] { order.push_back("hook"); });
    EXPECT_FALSE(none);
    postMessage(w, kPing, 0, 0);
    EXPECT_EQ(dispatchPending(), 1);
    EXPECT_EQ(order, (std::vector<std::string>{"message", "message", "hook"}));
    EXPECT_EQ(processMessages(), 0) << "the hook is not processMessages' own";
    EXPECT_EQ(order.size(), 3u);

    // Another thread's dispatching runs no hook of this one.
    std::thread([] { dispatchPending(); }).join();
    // Dispatching on the other thread left the count at 3, since a hook belongs to the thread that
    // set it.
    EXPECT_EQ(order.size(), 3u);

    // The previous hook comes back to be put in place again.
    const std::function<void()> mine = setBusyHook({});
    ASSERT_TRUE(mine);
    dispatchPending();
    EXPECT_EQ(order.size(), 3u);
    // The hook that was handed back works again once it is set: the count goes from 3 to 4.
    setBusyHook(mine);
    dispatchPending();
    EXPECT_EQ(order.size(), 4u);
    setBusyHook({});
    destroyWindow(w);
}

TEST(WindowTest, WaitMessagesReturnsWhenAPostArrivesOrTheTimeRunsOut) {
    std::atomic<int> seen{0};
    const WindowHandle w = createWindow([&](std::uint32_t, std::uintptr_t, std::intptr_t) {
        ++seen;
        return std::intptr_t(0);
    });
    // Nothing is queued, so the time runs out and no message was run.
    EXPECT_EQ(waitMessages(20), 0);
    std::thread poster([&] {
        std::this_thread::sleep_for(20ms);
        postMessage(w, kPing, 0, 0);
    });
    int ran = 0;
    // Loops so that a return without a message does not end the test early.
    while (ran == 0) {
        ran = waitMessages(10000);
    }
    poster.join();
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(seen, 1);
    destroyWindow(w);
}

// --- several threads ----------------------------------------------------------------------

TEST(WindowThreadsTest, PostsFromSeveralThreadsKeepEachSendersOrder) {
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    std::vector<std::vector<int>> got(kThreads);
    std::thread::id ranOn;
    bool allOnOwner = true;
    const WindowHandle w = createWindow([&](std::uint32_t, std::uintptr_t wp, std::intptr_t lp) {
        // Only the owner runs the procedure, so allOnOwner and got need no lock. ranOn is set
        // before the posters start.
        allOnOwner = allOnOwner && std::this_thread::get_id() == ranOn;
        got[wp].push_back(int(lp));
        return std::intptr_t(0);
    });
    ranOn = std::this_thread::get_id();
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([w, t] {
            for (int i = 0; i < kEach; ++i) {
                // wParam carries the sender's number and lParam its running count, from which the
                // order is checked later.
                ASSERT_TRUE(postMessage(w, kPing, std::uintptr_t(t), i));
            }
        });
    }
    int total = 0;
    while (total < kThreads * kEach) {
        // waitMessages returns how many messages it ran, so the loop ends after 4 * 2000 = 8000.
        total += waitMessages(100);
    }
    for (auto& p : posters) {
        p.join();
    }
    EXPECT_TRUE(allOnOwner);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(got[t].size(), std::size_t(kEach));
        for (int i = 0; i < kEach; ++i) {
            // Order is required within one sender only; how the senders mix is left open.
            ASSERT_EQ(got[t][i], i) << "sender " << t;
        }
    }
    destroyWindow(w);
}

TEST(WindowThreadsTest, ASendFromAnotherThreadRunsOnTheOwnerAndReturnsItsResult) {
    std::atomic<bool> onOwner{false};
    std::thread::id owner;
    std::mutex ownerMutex;
    // pump is declared after the locals its procedure uses, so it is destroyed, and its thread
    // joined, before them.
    PumpThread pump([&](std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) -> std::intptr_t {
        std::lock_guard lock(ownerMutex);
        onOwner = std::this_thread::get_id() == owner;
        return m == kPing ? std::intptr_t(wp) * lp : -1;
    });
    {
        // The lock is given up before the send. The procedure takes the same mutex on the pump's
        // thread, and holding it while waiting for the answer would block both threads.
        std::lock_guard lock(ownerMutex);
        owner = pump.id;
    }
    EXPECT_EQ(sendMessage(pump.window, kPing, 6, 7), 42);
    EXPECT_TRUE(onOwner);
    std::intptr_t result = 0;
    EXPECT_TRUE(sendMessageTimeout(pump.window, kPong, 0, 0, 10000, &result));
    EXPECT_EQ(result, -1);
}

TEST(WindowThreadsTest, SendsRunBeforePostsInThePump) {
    std::vector<std::uintptr_t> order;
    const WindowHandle w = createWindow([&](std::uint32_t, std::uintptr_t wp, std::intptr_t) {
        order.push_back(wp);
        return std::intptr_t(wp);
    });
    WakeupCounter wakeups;
    postMessage(w, kPing, 1, 0);
    postMessage(w, kPing, 2, 0);
    std::intptr_t sent = 0;
    std::thread sender([&] { sent = sendMessage(w, kPing, 3, 0); });
    // Two posts and one send make three wakeups, so all of them are queued before the pump starts.
    wakeups.waitFor(3);
    EXPECT_EQ(processMessages(), 3);
    sender.join();
    EXPECT_EQ(sent, 3);
    // The send came last but runs first, and the posts keep their order.
    EXPECT_EQ(order, (std::vector<std::uintptr_t>{3, 1, 2}));
    destroyWindow(w);
}

// A sends to B while B sends to A, and each handler sends back to the other: every wait
// must keep serving the sends addressed to its own thread.
TEST(WindowThreadsTest, CrossSendsBetweenTwoThreadsDoNotDeadlock) {
    finishesWithin(30s, [] {
        constexpr int kRounds = 300;
        std::atomic<WindowHandle> windows[2] = {0, 0};
        // Counts two phases: 2 means that both windows exist, 4 that both sides have finished
        // their rounds.
        std::atomic<int> ready{0};
        std::atomic<int> answered[2] = {0, 0};
        auto side = [&](int me) {
            const int other = 1 - me;
            windows[me] = createWindow(
                [&, me, other](std::uint32_t m, std::uintptr_t wp, std::intptr_t) -> std::intptr_t {
                    // Counts pings and pongs alike, on the thread that owns windows[me].
                    ++answered[me];
                    if (m == kPing) {
                        // A nested send back while the other side waits on us.
                        return sendMessage(windows[other], kPong, wp, 0) + 1;
                    }
                    return std::intptr_t(wp);
                });
            ++ready;
            while (ready < 2) {
                std::this_thread::yield();
            }
            for (int i = 0; i < kRounds; ++i) {
                // The ping handler sends a pong that returns i and adds 1, so the answer is i + 1.
                ASSERT_EQ(sendMessage(windows[other], kPing, std::uintptr_t(i), 0), i + 1);
            }
            ++ready;
            // Keep answering until the other side has finished too.
            while (ready < 4) {
                // Leaving at once would strand the other side, whose remaining sends need this
                // thread to answer.
                waitMessages(1);
            }
            destroyWindow(windows[me]);
        };
        std::thread a(side, 0), b(side, 1);
        a.join();
        b.join();
        // Each window gets 300 pings and 300 pongs, 600 in all, which makes 1200 or 4 * kRounds
        // for both.
        EXPECT_EQ(answered[0] + answered[1], 4 * kRounds);
    });
}

TEST(WindowThreadsTest, SendTimeoutGivesUpAndALateRunDropsItsResult) {
    std::atomic<int> ran{0};
    const WindowHandle w = createWindow([&](std::uint32_t, std::uintptr_t, std::intptr_t) {
        ++ran;
        return std::intptr_t(5);
    });
    bool ok = true;
    // Starts at 9, so the 0 checked later must have been written by the timed-out call.
    std::intptr_t result = 9;
    std::chrono::steady_clock::duration waited{};
    std::thread sender([&] {
        const auto start = std::chrono::steady_clock::now();
        ok = sendMessageTimeout(w, kPing, 0, 0, 50, &result);
        waited = std::chrono::steady_clock::now() - start;
    });
    // The owner sits in join() and serves no sends, so the sender can only come back through its
    // timeout.
    sender.join(); // the owner never pumped meanwhile
    EXPECT_FALSE(ok);
    EXPECT_EQ(result, 0);
    EXPECT_GE(waited, 50ms);
    EXPECT_EQ(ran, 0);
    // The abandoned send still runs when the owner pumps; its sender is long gone.
    EXPECT_EQ(processMessages(), 1);
    // The late run returns 5 with no one waiting for it.
    EXPECT_EQ(ran, 1);
    destroyWindow(w);
}

TEST(WindowThreadsTest, DestroyReleasesAWaitingSenderAndDropsPendingPosts) {
    std::atomic<int> ran{0};
    const WindowHandle w = createWindow([&](std::uint32_t, std::uintptr_t, std::intptr_t) {
        ++ran;
        return std::intptr_t(5);
    });
    WakeupCounter wakeups;
    postMessage(w, kPing, 0, 0);
    std::intptr_t sent = -1;
    std::thread sender([&] { sent = sendMessage(w, kPing, 0, 0); });
    // One wakeup for the post and one for the send: both are pending when the window is destroyed.
    wakeups.waitFor(2);
    EXPECT_TRUE(destroyWindow(w));
    sender.join();
    // sent began as -1, so the 0 is the answer given to a sender whose window went away.
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(processMessages(), 0);
    EXPECT_EQ(ran, 0);
}

TEST(WindowThreadsTest, AThreadThatEndsTakesItsWindowsAlong) {
    std::promise<WindowHandle> created;
    std::thread owner([&] {
        WakeupCounter wakeups;
        created.set_value(createWindow(
            [](std::uint32_t, std::uintptr_t, std::intptr_t) { return std::intptr_t(5); }));
        // Keeps the thread alive until the send is queued, so that the thread's end is what
        // releases the sender.
        wakeups.waitFor(1);
        // Ends without pumping or destroying.
    });
    const WindowHandle w = created.get_future().get();
    std::intptr_t sent = -1;
    // If the ending thread forgot its waiting sender, this call would never return; the limit
    // turns that into an abort.
    finishesWithin(10s, [&] { sent = sendMessage(w, kPing, 0, 0); });
    owner.join();
    EXPECT_EQ(sent, 0);
    EXPECT_FALSE(isWindow(w));
}

TEST(WindowThreadsTest, AProcedureThatThrowsStillReleasesItsSender) {
    const WindowHandle w =
        createWindow([](std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t {
            throw std::runtime_error("handler failed");
        });
    WakeupCounter wakeups;
    std::intptr_t sent = -1;
    std::thread sender([&] { sent = sendMessage(w, kPing, 0, 0); });
    wakeups.waitFor(1);
    // The exception comes out of the pump on the owner's thread, while the sender on its own
    // thread just gets 0.
    EXPECT_THROW(processMessages(), std::runtime_error);
    sender.join();
    EXPECT_EQ(sent, 0);
    destroyWindow(w);
}

// A toolkit loop that pumps only when told to, as the Qt bridge does.
TEST(WindowThreadsTest, TheWakeupLetsAnotherLoopDoThePumping) {
    std::mutex mutex;
    std::condition_variable cv;
    int pending = 0;
    std::atomic<int> handled{0};
    std::promise<WindowHandle> created;
    std::atomic<bool> stop{false};
    std::thread ui([&] {
        setQueueWakeup([&] {
            // Runs on the sender's thread, since ui itself sleeps in cv.wait when this is needed.
            std::lock_guard lock(mutex);
            ++pending;
            cv.notify_all();
        });
        created.set_value(createWindow([&](std::uint32_t, std::uintptr_t, std::intptr_t) {
            ++handled;
            return std::intptr_t(1);
        }));
        std::unique_lock lock(mutex);
        while (!stop) {
            cv.wait(lock, [&] { return pending > 0 || stop; });
            // Reset before the pump, not after it: a message that arrives during the pump raises
            // pending again and is not missed.
            pending = 0;
            // The callback needs this mutex, so it must be free while messages are handled.
            lock.unlock();
            processMessages();
            lock.lock();
        }
        lock.unlock();
        setQueueWakeup({});
    });
    const WindowHandle w = created.get_future().get();
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(postMessage(w, kPing, 0, 0));
    }
    EXPECT_EQ(sendMessage(w, kPing, 0, 0), 1);
    // 50 posts and 1 send make 51. The send can overtake posts, so its return does not mean that
    // they have all run.
    while (handled < 51) {
        std::this_thread::sleep_for(1ms);
    }
    {
        std::lock_guard lock(mutex);
        // Set under the mutex, so the change cannot fall between the waiting thread's check of
        // stop and its going to sleep.
        stop = true;
        cv.notify_all();
    }
    ui.join();
    EXPECT_FALSE(isWindow(w)); // gone with its thread
}

// --- surfaces -------------------------------------------------------------------------

TEST(WindowSurfaceTest, SurfaceIsABlackBitmapOfTheClientSize) {
    const WindowHandle w = createWindow({});
    EXPECT_EQ(getWindowDC(w), nullptr) << "no surface yet";
    EXPECT_FALSE(withWindowSurface(w, [](const Bitmap&) {}));
    ASSERT_TRUE(setWindowSurface(w, 64, 48));
    EXPECT_EQ(clientSize(w).width, 64);
    EXPECT_EQ(clientSize(w).height, 48);
    // Starts at 1, so the 0 below shows that black was really read from the surface.
    ColorRef corner = 1;
    EXPECT_TRUE(withWindowSurface(w, [&](const Bitmap& b) {
        EXPECT_EQ(b.width(), 64);
        EXPECT_EQ(b.bitsPerPixel(), 32);
        // The last pixel of a 64 x 48 surface, counted from 0.
        corner = b.pixel(63, 47);
    }));
    EXPECT_EQ(corner, 0u);
    EXPECT_FALSE(setWindowSurface(w, -1, 4));
    // An empty size is accepted, unlike a negative one, and leaves the window without a surface.
    ASSERT_TRUE(setWindowSurface(w, 0, 0));
    EXPECT_EQ(clientSize(w).width, 0);
    EXPECT_EQ(getWindowDC(w), nullptr);
    destroyWindow(w);
    EXPECT_EQ(clientSize(w).width, 0);
}

TEST(WindowSurfaceTest, DrawingThroughTheContextReachesTheSurfaceAndInvalidates) {
    const WindowHandle w = createWindow({});
    ASSERT_TRUE(setWindowSurface(w, 16, 8));
    std::atomic<int> invalidated{0};
    std::thread::id invalidatedOn;
    std::mutex idMutex;
    // The callback runs on the thread that releases the context. The mutex guards the id that the
    // test reads later.
    setWindowInvalidate(w, [&] {
        std::lock_guard lock(idMutex);
        invalidatedOn = std::this_thread::get_id();
        ++invalidated;
    });
    std::thread::id painter;
    std::thread([&] {
        painter = std::this_thread::get_id();
        DeviceContext* dc = getWindowDC(w);
        ASSERT_NE(dc, nullptr);
        EXPECT_EQ(dc->clipRect().right, 16);
        dc->setBrush(rgb(10, 20, 30));
        dc->setClip({0, 0, 4, 4});
        // Covers the whole surface, but the clip lets only 4 x 4 pixels through. Right and bottom
        // are exclusive: (3, 3) is painted and (4, 4) stays black.
        dc->patBlt({0, 0, 16, 8});
        EXPECT_EQ(getWindowDC(w), dc) << "nested on the same thread";
        releaseWindowDC(w, dc);
        // Each matching release reports a repaint, the inner one too, so the second brings the
        // count to 2 and the extra one leaves it there.
        EXPECT_EQ(invalidated, 1);
        releaseWindowDC(w, dc);
        releaseWindowDC(w, dc); // not held any more: ignored
    }).join();
    EXPECT_EQ(invalidated, 2);
    {
        std::lock_guard lock(idMutex);
        EXPECT_EQ(invalidatedOn, painter);
    }
    withWindowSurface(w, [](const Bitmap& b) {
        EXPECT_EQ(b.pixel(3, 3), rgb(10, 20, 30));
        EXPECT_EQ(b.pixel(4, 4), 0u);
    });
    // The next context starts fresh: no clip, default brush.
    DeviceContext* dc = getWindowDC(w);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(dc->clipRect().right, 16);
    EXPECT_EQ(dc->brush(), 0xFFFFFFu);
    releaseWindowDC(w, dc);
    destroyWindow(w);
}

TEST(WindowSurfaceTest, AHeldContextKeepsThePresenterWaiting) {
    const WindowHandle w = createWindow({});
    ASSERT_TRUE(setWindowSurface(w, 8, 8));
    std::promise<void> holding;
    std::thread painter([&] {
        DeviceContext* dc = getWindowDC(w);
        // Signalled only once the context is held, so the reader below is sure to meet a busy
        // surface.
        holding.set_value();
        std::this_thread::sleep_for(50ms);
        dc->fillRect({0, 0, 8, 8}, rgb(1, 2, 3));
        releaseWindowDC(w, dc);
    });
    holding.get_future().wait();
    ColorRef shown = 0;
    // Has to wait for the painter's release; read earlier, the pixel would still be black.
    withWindowSurface(w, [&](const Bitmap& b) { shown = b.pixel(7, 7); });
    EXPECT_EQ(shown, rgb(1, 2, 3)) << "presented while the painter still held the surface";
    painter.join();
    destroyWindow(w);
}

TEST(WindowSurfaceTest, AContextHeldAcrossDestroyOrResizeStaysUsable) {
    const WindowHandle w = createWindow({});
    ASSERT_TRUE(setWindowSurface(w, 32, 32));
    std::atomic<int> invalidated{0};
    setWindowInvalidate(w, [&] { ++invalidated; });
    std::promise<void> holding;
    std::promise<void> destroyed;
    std::thread painter([&] {
        DeviceContext* dc = getWindowDC(w);
        holding.set_value();
        // Two promises fix the order: the context is taken, the window is destroyed, and only then
        // is the fill drawn into a surface that has lost its window.
        destroyed.get_future().wait();
        EXPECT_TRUE(dc->fillRect({0, 0, 32, 32}, rgb(9, 9, 9)));
        releaseWindowDC(w, dc);
    });
    holding.get_future().wait();
    EXPECT_TRUE(destroyWindow(w)); // does not wait for the painter
    destroyed.set_value();
    painter.join();
    EXPECT_EQ(invalidated, 0) << "no repaint of a destroyed window";

    // Resizing waits for a painter on another thread, then swaps in a new black surface.
    const WindowHandle v = createWindow({});
    ASSERT_TRUE(setWindowSurface(v, 8, 8));
    std::promise<void> held;
    std::atomic<bool> released{false};
    std::thread other([&] {
        DeviceContext* dc = getWindowDC(v);
        held.set_value();
        std::this_thread::sleep_for(30ms);
        dc->fillRect({0, 0, 8, 8}, rgb(5, 5, 5));
        // Set just before the release. If setWindowSurface returned without waiting, released
        // could still be false when it is checked.
        released = true;
        releaseWindowDC(v, dc);
    });
    held.get_future().wait();
    ASSERT_TRUE(setWindowSurface(v, 20, 10));
    EXPECT_TRUE(released);
    other.join();
    withWindowSurface(v, [](const Bitmap& b) {
        // The size is new and the painter's (5, 5, 5) is gone: the old content is not carried
        // over.
        EXPECT_EQ(b.width(), 20);
        EXPECT_EQ(b.pixel(0, 0), 0u);
    });
    // A holder on the owner's thread keeps drawing into the bitmap it got.
    DeviceContext* dc = getWindowDC(v);
    // Waiting for the holder would never end here, because the holder is this same thread. So the
    // old 20 x 10 bitmap stays alive for dc while the window already reports 4 x 4.
    ASSERT_TRUE(setWindowSurface(v, 4, 4));
    EXPECT_TRUE(dc->fillRect({0, 0, 20, 10}, rgb(7, 7, 7)));
    releaseWindowDC(v, dc);
    EXPECT_EQ(clientSize(v).width, 4);
    destroyWindow(v);
}

} // namespace
} // namespace norvi::os

namespace norvi::os {
namespace {

TEST(WindowTreeTest, ParentsTopLevelAndNoCycles) {
    const WindowHandle top = createWindow({});
    const WindowHandle middle = createWindow({});
    const WindowHandle leaf = createWindow({});
    EXPECT_TRUE(setWindowParent(middle, top));
    EXPECT_TRUE(setWindowParent(leaf, middle));
    EXPECT_EQ(windowParent(leaf), middle);
    EXPECT_EQ(windowParent(windowParent(leaf)), top); // the grandparent
    EXPECT_EQ(topLevelWindow(leaf), top);
    EXPECT_EQ(topLevelWindow(top), top);
    // leaf is below middle and middle below top, so this would close a ring in which the way up
    // has no end.
    EXPECT_FALSE(setWindowParent(top, leaf)); // a cycle
    EXPECT_FALSE(setWindowParent(leaf, leaf));
    EXPECT_FALSE(setWindowParent(leaf, 999999)); // not a window
    // The refused calls left the earlier parent in place.
    EXPECT_EQ(windowParent(leaf), middle);

    // Destroying a parent does not destroy its children: leaf loses its parent and becomes its own
    // top-level window.
    destroyWindow(middle);
    EXPECT_EQ(windowParent(leaf), 0u);
    EXPECT_EQ(topLevelWindow(leaf), leaf);
    EXPECT_EQ(topLevelWindow(middle), 0u);
    destroyWindow(leaf);
    destroyWindow(top);
}

TEST(WindowTreeTest, PropertiesAreKeptPerWindowAndGoWithIt) {
    const WindowHandle a = createWindow({});
    const WindowHandle b = createWindow({});
    EXPECT_TRUE(setWindowProperty(a, "VsnRunningPath", 42));
    EXPECT_EQ(windowProperty(a, "VsnRunningPath"), 42u);
    EXPECT_EQ(windowProperty(b, "VsnRunningPath"), 0u);
    // Names are compared whole, so the beginning of a stored name finds nothing. A missing
    // property reads as 0, just like one stored as 0.
    EXPECT_EQ(windowProperty(a, "VsnRunning"), 0u);
    EXPECT_TRUE(setWindowProperty(a, "VsnRunningPath", 43));
    // Setting a name again replaced 42, and removal returns the value it took out.
    EXPECT_EQ(removeWindowProperty(a, "VsnRunningPath"), 43u);
    EXPECT_EQ(windowProperty(a, "VsnRunningPath"), 0u);
    EXPECT_TRUE(setWindowProperty(b, "x", 1));
    destroyWindow(b);
    EXPECT_EQ(windowProperty(b, "x"), 0u);
    EXPECT_FALSE(setWindowProperty(b, "x", 1));
    destroyWindow(a);
}

TEST(WindowTreeTest, RegisteredMessagesAreStablePerName) {
    const std::uint32_t notify = registerWindowMessage("WM_AT_NOTIFY_MSG");
    const std::uint32_t identify = registerWindowMessage("WM_AT_INDENTIFY_MSG");
    // 0xC000 to 0xFFFF is the range Windows uses for registered message names.
    EXPECT_GE(notify, 0xC000u);
    EXPECT_LE(notify, 0xFFFFu);
    EXPECT_NE(notify, identify);
    EXPECT_EQ(registerWindowMessage("WM_AT_NOTIFY_MSG"), notify);
    std::uint32_t fromThread = 0;
    std::thread([&] { fromThread = registerWindowMessage("WM_AT_NOTIFY_MSG"); }).join();
    // The names are shared by the whole process, not kept per thread.
    EXPECT_EQ(fromThread, notify);
    EXPECT_EQ(registerWindowMessage(""), 0u);
}

TEST(WindowTimerTest, TicksArriveUntilKilledAndDoNotPileUp) {
    std::vector<std::uintptr_t> ticks;
    const WindowHandle window =
        createWindow([&](std::uint32_t message, std::uintptr_t wParam, std::intptr_t) {
            if (message == kWmTimer) {
                ticks.push_back(wParam);
            }
            return std::intptr_t{0};
        });
    // The id 0 is refused, since 0 is the return value for failure; success returns the timer's
    // id.
    EXPECT_EQ(setTimer(window, 0, 10), 0u);
    EXPECT_EQ(setTimer(999999, 7, 10), 0u);
    ASSERT_EQ(setTimer(window, 1222, 10), 1222u);
    // Ends the loop if ticks fail to arrive, so the test fails at the size check instead of
    // hanging.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (ticks.size() < 3 && std::chrono::steady_clock::now() < deadline) {
        waitMessages(50);
    }
    ASSERT_GE(ticks.size(), 3u);
    EXPECT_EQ(ticks.front(), 1222u);

    // Not pumping for many periods leaves one tick waiting, not one per period.
    {
        WakeupCounter wakeups;
        int before;
        do { // until no tick is queued and the count names every post
            before = wakeups.count();
            processMessages();
        } while (wakeups.count() != before);
        // The count did not move during the last pump, so no tick came in behind it and the queue
        // starts empty.
        ticks.clear();
        // Waits for the next tick to be queued, so the sleep covers periods in which one is
        // already waiting.
        wakeups.waitFor(before + 1);
        std::this_thread::sleep_for(100ms); // ten periods
    }
    // Other wakeups of the queue may come and go; what waits is one tick.
    processMessages();
    EXPECT_EQ(ticks.size(), 1u);

    EXPECT_TRUE(killTimer(window, 1222));
    EXPECT_FALSE(killTimer(window, 1222));
    // Killing the timer need not take back a queued tick, so that one is run and cleared before
    // the 100 ms of silence are checked.
    processMessages(); // a tick posted just before the kill
    ticks.clear();
    waitMessages(100);
    EXPECT_TRUE(ticks.empty());
    destroyWindow(window);
}

TEST(WindowFocusTest, MovingTheFocusTellsBothWindows) {
    std::vector<std::pair<std::uint32_t, std::uintptr_t>> seenA;
    std::vector<std::pair<std::uint32_t, std::uintptr_t>> seenB;
    // Builds a procedure that notes focus messages only, so other messages cannot disturb the
    // exact comparison below.
    auto recorder = [](auto& seen) {
        return [&seen](std::uint32_t message, std::uintptr_t wParam, std::intptr_t) {
            if (message == kWmSetFocus || message == kWmKillFocus) {
                seen.emplace_back(message, wParam);
            }
            return std::intptr_t{0};
        };
    };
    const WindowHandle a = createWindow(recorder(seenA));
    const WindowHandle b = createWindow(recorder(seenB));
    // Clears a focus left over from before, so that the next call returns 0 as the previous
    // window.
    setFocus(0);
    EXPECT_EQ(setFocus(a), 0u);
    EXPECT_EQ(focusWindow(), a);
    EXPECT_EQ(setFocus(b), a);
    EXPECT_EQ(setFocus(999999), 0u); // not a window: nothing changes
    EXPECT_EQ(focusWindow(), b);
    using Seen = std::vector<std::pair<std::uint32_t, std::uintptr_t>>;
    // wParam names the other window of the move: a gains the focus from none (0) and loses it to
    // b, and b gains it from a. The failed call added nothing.
    EXPECT_EQ(seenA, (Seen{{kWmSetFocus, 0}, {kWmKillFocus, b}}));
    EXPECT_EQ(seenB, (Seen{{kWmSetFocus, a}}));
    destroyWindow(b);
    // The focus does not fall back to a when the window holding it is destroyed.
    EXPECT_EQ(focusWindow(), 0u);
    destroyWindow(a);
}

} // namespace
} // namespace norvi::os
