/*
 * Checks that platform messages reach their window's handler on the UI thread while Qt runs the
 * event loop. Each test creates its WindowTarget on that thread, then posts or sends to its
 * handle, in several cases from a worker thread. The loop is run by a QEventLoop, by
 * test::runUntil or by a modal dialog. Workers are joined before the target and the variables they
 * use go out of scope.
 */
#include "QtApp.h"
#include "qtbridge/WindowTarget.h"

#include <QDialog>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace norvi::qt {
namespace {

using test::app;

// A number of the tests' own; most handlers react only to this one, so other messages to the
// window do not count.
constexpr std::uint32_t kReport = os::kWmUser + 4;

// The two lists run in parallel: entry i of both belongs to the same message. There is no lock,
// because the handler is expected on the UI thread, which also reads them.
struct Received {
    std::vector<std::uintptr_t> values;
    std::vector<bool> onUiThread;
};

TEST(MessagePumpTest, PostsFromWorkerArriveInOrderOnTheUiThreadWhileTheLoopRuns) {
    app();
    Received received;
    WindowTarget target([&](std::uint32_t message, std::uintptr_t wParam, std::intptr_t) {
        if (message == kReport) {
            received.values.push_back(wParam);
            received.onUiThread.push_back(QThread::currentThread() == app().thread());
        }
        return std::intptr_t{0};
    });
    constexpr int kCount = 500;
    std::thread worker([&] {
        for (int i = 0; i < kCount; ++i) {
            ASSERT_TRUE(os::postMessage(target.handle(), kReport, i, 0));
            // Pauses after posts 0, 100, 200, 300 and 400, so the loop can meet both a filling
            // queue and an empty one.
            if (i % 100 == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
    });
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (received.values.size() >= kCount) {
            loop.quit();
        }
    });
    poll.start(5);
    // Ends the loop after five seconds, so lost messages show up as a wrong count and not as a
    // hang.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    worker.join();
    // Nothing lost, nothing run twice, nothing out of order.
    ASSERT_EQ(received.values.size(), std::size_t(kCount));
    for (int i = 0; i < kCount; ++i) {
        // Value i at place i shows loss, repetition and wrong order alike.
        EXPECT_EQ(received.values[i], std::uintptr_t(i));
        EXPECT_TRUE(received.onUiThread[i]);
    }
}

TEST(MessagePumpTest, WaitingSendFromWorkerRunsOnUiThreadWhileIdle) {
    app();
    std::atomic<bool> ranOnUi{false};
    WindowTarget target([&](std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
        ranOnUi = QThread::currentThread() == app().thread();
        return std::intptr_t(message == kReport ? wParam + lParam : -1);
    });
    std::atomic<std::intptr_t> result{0};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        // Waits until the handler has returned on the UI thread and gives its result, 40 + 2 = 42.
        result = os::sendMessage(target.handle(), kReport, 40, 2);
        done = true;
    });
    // Events must run before the join: the worker waits for this thread, so joining first would
    // block both.
    EXPECT_TRUE(test::runUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(result.load(), 42);
    EXPECT_TRUE(ranOnUi.load());
}

TEST(MessagePumpTest, WaitingSendIsServedInsideAModalDialog) {
    app();
    std::atomic<bool> ranOnUi{false};
    QDialog dialog;
    WindowTarget target([&](std::uint32_t message, std::uintptr_t, std::intptr_t) {
        if (message != kReport) {
            return std::intptr_t{0};
        }
        ranOnUi = QThread::currentThread() == app().thread();
        // Only answered from within the modal loop.
        return std::intptr_t(dialog.isVisible() ? 7 : -1);
    });
    std::atomic<bool> finished{false};
    // Plain variables are enough here, as the worker writes them before it ends and they are read
    // only after the join.
    std::intptr_t result = 0;
    bool answered = false;
    std::thread worker;
    // Fires once the dialog's loop runs, so the worker cannot send before the modal loop has
    // started.
    QTimer::singleShot(0, &dialog, [&] {
        worker = std::thread([&] {
            answered = os::sendMessageTimeout(target.handle(), kReport, 0, 0, 5000, &result);
            finished = true;
        });
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (finished) {
            dialog.accept();
        }
    });
    poll.start(5);
    // Later than the 5000 ms limit of the send. If that times out, the poll still accepts the
    // dialog and the failure shows in answered.
    QTimer::singleShot(6000, &dialog, &QDialog::reject);
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    worker.join();
    EXPECT_TRUE(answered);
    EXPECT_EQ(result, 7);
    EXPECT_TRUE(ranOnUi.load());
}

// Message 1 opens a dialog inside the handler, which is then entered again for the others: 2 is
// posted and 3 is sent while it runs, and 4 was already waiting behind 1.
TEST(MessagePumpTest, HandlerRunningAModalDialogKeepsMessagesFlowing) {
    app();
    std::vector<int> order;
    std::atomic<bool> workerDone{false};
    std::intptr_t sendResult = 0;
    std::thread worker;
    // The handler needs the window's handle, which exists only after construction, so it captures
    // this variable and gets the value set below.
    os::WindowHandle self = 0;
    WindowTarget target(
        [&](std::uint32_t message, std::uintptr_t wParam, std::intptr_t) -> std::intptr_t {
            if (message != kReport) {
                return 0;
            }
            order.push_back(int(wParam));
            if (wParam == 1) {
                // A message box shown from a posted notification: the dialog's loop must go on
                // running later posts and the sends of other threads.
                QDialog dialog;
                os::postMessage(self, kReport, 2, 0);
                worker = std::thread([&] {
                    // Returns only if the nested loop serves it, since the outer handler call is
                    // still held in exec().
                    sendResult = os::sendMessage(self, kReport, 3, 0);
                    workerDone = true;
                });
                QTimer poll;
                QObject::connect(&poll, &QTimer::timeout, [&] {
                    // Messages 1 and 3 plus one of the two posts. It does not wait for all four,
                    // because 4 may run only after the dialog has closed.
                    if (workerDone && order.size() >= 3) {
                        dialog.accept();
                    }
                });
                poll.start(5);
                QTimer::singleShot(5000, &dialog, &QDialog::reject);
                EXPECT_EQ(dialog.exec(), QDialog::Accepted);
            }
            return 10 + std::intptr_t(wParam);
        });
    self = target.handle();
    ASSERT_TRUE(os::postMessage(self, kReport, 1, 0));
    ASSERT_TRUE(os::postMessage(self, kReport, 4, 0));
    EXPECT_TRUE(test::runUntil([&] { return order.size() >= 4; }));
    worker.join();
    // The handler's answer to message 3: 10 + 3.
    EXPECT_EQ(sendResult, 13);
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order[0], 1);
    // Each ran once; the one posted before the dialog opened may run before or after those
    // that arrived meanwhile.
    std::vector<int> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int>{1, 2, 3, 4}));
}

// Each message posts its successor until 3, which posts none. One post from outside must therefore
// yield 0, 1, 2, 3, so a post made while the queue is being processed is not lost.
TEST(MessagePumpTest, PostsQueuedByAHandlerRunInALaterPass) {
    app();
    std::vector<int> order;
    os::WindowHandle self = 0;
    WindowTarget target([&](std::uint32_t message, std::uintptr_t wParam, std::intptr_t) {
        if (message == kReport) {
            order.push_back(int(wParam));
            if (wParam < 3) {
                os::postMessage(self, kReport, wParam + 1, 0);
            }
        }
        return std::intptr_t{0};
    });
    self = target.handle();
    ASSERT_TRUE(os::postMessage(self, kReport, 0, 0));
    EXPECT_TRUE(test::runUntil([&] { return order.size() >= 4; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(MessagePumpTest, DestroyedTargetGetsNothingAndReleasesSenders) {
    app();
    int calls = 0;
    auto target = std::make_unique<WindowTarget>([&](std::uint32_t, std::uintptr_t, std::intptr_t) {
        ++calls;
        return std::intptr_t{1};
    });
    const os::WindowHandle handle = target->handle();
    // No events run between this post and the reset, so the message is still queued when its
    // window goes.
    ASSERT_TRUE(os::postMessage(handle, kReport, 0, 0));
    target.reset();
    EXPECT_FALSE(os::isWindow(handle));
    EXPECT_FALSE(os::postMessage(handle, kReport, 0, 0));
    std::intptr_t result = -5;
    // Sent from another thread, which must come back with false; the 100 ms limit bounds the wait.
    std::thread worker(
        [&] { EXPECT_FALSE(os::sendMessageTimeout(handle, kReport, 0, 0, 100, &result)); });
    worker.join();
    // Gives the post left from before the reset its chance to run; the count must stay 0.
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 0);
}

} // namespace
} // namespace norvi::qt
