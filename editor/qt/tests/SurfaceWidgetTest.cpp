/*
 * Tests a widget whose surface is drawn on and messaged through its window handle, also from other
 * threads. Each test calls app() before it makes a widget, so that the application and its message
 * pump exist. Size changes, repaints and messages are awaited by running the Qt loop, and the
 * tests that paint do so only once the surface has the widget's size.
 */
#include "qtbridge/SurfaceWidget.h"

#include "QtApp.h"

#include <QImage>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace norvi::qt {
namespace {

using test::app;

// Draws from another thread, as the player does.
void paintFromWorker(os::WindowHandle window, const os::Rect& r, os::ColorRef colour) {
    // The join keeps the captured references valid and ends the painting before the caller goes
    // on. A failed ASSERT_NE leaves only the lambda, so the calling test still continues.
    std::thread([&] {
        os::DeviceContext* dc = os::getWindowDC(window);
        ASSERT_NE(dc, nullptr);
        dc->fillRect(r, colour);
        os::releaseWindowDC(window, dc);
    }).join();
}

TEST(SurfaceWidgetTest, SurfaceFollowsTheWidgetSize) {
    app();
    SurfaceWidget widget;
    widget.resize(64, 48);
    widget.show();
    EXPECT_TRUE(test::runUntil([&] { return os::clientSize(widget.handle()).width == 64; }));
    EXPECT_EQ(os::clientSize(widget.handle()).height, 48);
    widget.resize(30, 20);
    EXPECT_TRUE(test::runUntil([&] { return os::clientSize(widget.handle()).width == 30; }));
    EXPECT_EQ(os::clientSize(widget.handle()).height, 20);
}

TEST(SurfaceWidgetTest, ShowsWhatAnotherThreadPainted) {
    app();
    SurfaceWidget widget;
    widget.resize(64, 48);
    widget.show();
    ASSERT_TRUE(test::runUntil([&] { return os::clientSize(widget.handle()).width == 64; }));

    paintFromWorker(widget.handle(), {0, 0, 64, 48}, os::rgb(10, 20, 30));
    paintFromWorker(widget.handle(), {16, 8, 32, 24}, os::rgb(200, 100, 50));
    // Let the queued repaint request reach the widget.
    test::runUntil([] { return false; }, 100);

    const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // grab() returns device pixels, so the probes need a scale factor of 1; at 2 the image would
    // be 128 wide.
    ASSERT_EQ(image.width(), 64);
    struct Probe {
        int x, y;
        QRgb expected;
    };
    // Right and bottom edges are exclusive: for {16, 8, 32, 24} the pixel 31,23 is the last one
    // inside and 32,24 already shows the background.
    for (const Probe& p : {Probe{0, 0, qRgb(10, 20, 30)}, Probe{63, 47, qRgb(10, 20, 30)},
                           Probe{16, 8, qRgb(200, 100, 50)}, Probe{31, 23, qRgb(200, 100, 50)},
                           Probe{32, 24, qRgb(10, 20, 30)}}) {
        EXPECT_EQ(image.pixel(p.x, p.y), p.expected) << p.x << "," << p.y;
    }
}

TEST(SurfaceWidgetTest, PaintFromWorkerSchedulesARepaint) {
    app();
    int paints = 0;
    struct Counting : SurfaceWidget {
        // A local class cannot use the test's local variables, so the counter comes in by pointer.
        int* count;
        explicit Counting(int* c) : count(c) {}
        void paintEvent(QPaintEvent* e) override {
            ++*count;
            SurfaceWidget::paintEvent(e);
        }
    } widget(&paints);
    widget.resize(32, 32);
    widget.show();
    // Waiting for a first paint as well keeps the one caused by show() from passing for the
    // repaint expected below.
    ASSERT_TRUE(
        test::runUntil([&] { return os::clientSize(widget.handle()).width == 32 && paints > 0; }));
    const int before = paints;
    paintFromWorker(widget.handle(), {0, 0, 8, 8}, os::rgb(1, 2, 3));
    EXPECT_TRUE(test::runUntil([&] { return paints > before; }));
}

TEST(SurfaceWidgetTest, MessagesReachTheHandler) {
    app();
    std::uint32_t seen = 0;
    SurfaceWidget widget(nullptr, [&](std::uint32_t message, std::uintptr_t, std::intptr_t) {
        seen = message;
        return std::intptr_t{5};
    });
    std::intptr_t result = 0;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        // EXPECT, not ASSERT, so that done is set even when the send fails and the wait below
        // ends.
        EXPECT_TRUE(os::sendMessageTimeout(widget.handle(), os::kWmUser + 9, 0, 0, 5000, &result));
        done = true;
    });
    // The worker waits up to 5000 ms for the handler's answer, so the loop runs here and the join
    // comes after.
    EXPECT_TRUE(test::runUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(result, 5);
    EXPECT_EQ(seen, os::kWmUser + 9);
}

TEST(SurfaceWidgetTest, DrawingAfterTheWidgetIsGoneIsHarmless) {
    app();
    os::WindowHandle handle = 0;
    os::DeviceContext* dc = nullptr;
    std::thread worker;
    {
        // The inner scope destroys the widget while dc is still held.
        SurfaceWidget widget;
        widget.resize(16, 16);
        widget.show();
        ASSERT_TRUE(test::runUntil([&] { return os::clientSize(widget.handle()).width == 16; }));
        handle = widget.handle();
        dc = os::getWindowDC(handle);
        ASSERT_NE(dc, nullptr);
    }
    // The context stays usable; releasing it must not reach the destroyed widget.
    dc->fillRect({0, 0, 16, 16}, os::rgb(9, 9, 9));
    os::releaseWindowDC(handle, dc);
    QCoreApplication::processEvents();
    EXPECT_FALSE(os::isWindow(handle));
}

} // namespace
} // namespace norvi::qt
