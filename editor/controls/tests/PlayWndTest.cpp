#include "PlayWnd.h"

#include "ContainerWnd.h"
#include "platform/Raster.h"
#include "platform/Window.h"
#include "qtbridge/WindowTarget.h"
#include "testsupport/QtTestApp.h"

#include <QApplication>
#include <QImage>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>

using norvi::editor::CContainerWnd;
using norvi::editor::CPlayWnd;
namespace os = norvi::os;

namespace {

QApplication& app() {
    QApplication& a = norvi::test::qtTestApp("editorcontrols_tests");
    norvi::qt::installMessagePump();
    return a;
}

constexpr QRgb kTeal = qRgb(0, 128, 128);
constexpr QRgb kRed = qRgb(255, 0, 0);
constexpr QRgb kBlue = qRgb(0, 0, 255);

QRgb toQt(os::ColorRef c) {
    return qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

QImage shot(QWidget& w) {
    return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// True when every pixel of area has colour.
bool plain(const QImage& image, QRgb colour, QRect area = {}) {
    if (area.isNull()) {
        area = image.rect();
    }
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if ((image.pixel(x, y) & 0xFFFFFF) != (colour & 0xFFFFFF)) {
                return false;
            }
        }
    }
    return true;
}

// The player: paints the picture through the context it was given, from its own thread.
void playerPaintsPicture(os::DeviceContext* context) {
    std::thread player([context] {
        const os::Bitmap* picture = context->selected();
        const int w = picture->width();
        const int h = picture->height();
        context->fillRect({0, 0, w / 2, h}, os::rgb(255, 0, 0));
        context->fillRect({w / 2, 0, w, h}, os::rgb(0, 0, 255));
    });
    player.join();
}

// The player painting the window itself (a screen image while playing).
void playerPaintsWindow(os::WindowHandle view, os::ColorRef colour) {
    std::thread player([view, colour] {
        os::DeviceContext* dc = os::getWindowDC(view);
        ASSERT_NE(dc, nullptr);
        const os::Size size = os::clientSize(view);
        dc->fillRect({0, 0, size.width, size.height}, colour);
        os::releaseWindowDC(view, dc);
    });
    player.join();
}

class PlayWndTest : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        if (const char* old = std::getenv("NORVI_SCREEN_SIZE")) {
            saved_ = old;
        }
        // A small screen keeps the pictures small.
        setenv("NORVI_SCREEN_SIZE", "320x240", 1);
    }
    void TearDown() override {
        if (saved_) {
            setenv("NORVI_SCREEN_SIZE", saved_->c_str(), 1);
        } else {
            unsetenv("NORVI_SCREEN_SIZE");
        }
    }

    std::optional<std::string> saved_;
};

TEST_F(PlayWndTest, ContainerIsAHiddenPlainWindowWithAHandle) {
    QWidget main;
    CContainerWnd container(&main);
    main.show();
    EXPECT_FALSE(container.isVisible());
    EXPECT_EQ(container.geometry(), QRect(0, 0, 1024, 768));
    EXPECT_TRUE(os::isWindow(container.Handle()));
    EXPECT_TRUE(plain(shot(container), qRgb(125, 128, 127)));
}

TEST_F(PlayWndTest, PictureIsScreenSizedAndStartsPlainInTheWindowColour) {
    CPlayWnd wnd;
    wnd.resize(160, 100);
    wnd.show();
    EXPECT_EQ(wnd.PictureSize().width, 320);
    EXPECT_EQ(wnd.PictureSize().height, 240);
    EXPECT_TRUE(os::isWindow(wnd.View()));
    // No player yet: the window shows its background.
    EXPECT_FALSE(wnd.HasPicture());
    EXPECT_TRUE(plain(shot(wnd), kTeal));

    os::DeviceContext* context = wnd.DrawContext();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(wnd.DrawContext(), context);
    ASSERT_NE(context->selected(), nullptr);
    EXPECT_EQ(context->selected()->width(), 320);
    EXPECT_EQ(context->selected()->height(), 240);
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{319, 239}, std::pair{160, 120}}) {
        EXPECT_EQ(toQt(wnd.PicturePixel(x, y)), kTeal) << x << "," << y;
    }
    EXPECT_TRUE(plain(shot(wnd), kTeal));
}

TEST_F(PlayWndTest, ErasingShowsThePictureOnlyAtANonZeroPosition) {
    CPlayWnd wnd;
    wnd.resize(160, 120);
    wnd.show();
    os::DeviceContext* context = wnd.DrawContext();
    shot(wnd); // the first erase after creating the picture keeps it plain

    playerPaintsPicture(context);
    wnd.SetPreviewPos(1000);
    wnd.resize(200, 150);
    EXPECT_TRUE(wnd.SizeChangePending());
    QImage image = shot(wnd);
    ASSERT_EQ(image.size(), QSize(200, 150));
    // The whole picture stretched over the client area: red left half, blue right half.
    EXPECT_TRUE(plain(image, kRed, QRect(0, 0, 95, 150)));
    EXPECT_TRUE(plain(image, kBlue, QRect(105, 0, 95, 150)));
    EXPECT_FALSE(wnd.SizeChangePending());
    EXPECT_EQ(wnd.LastClientSize().width, 200);
    EXPECT_EQ(wnd.LastClientSize().height, 150);

    // Position 0 shows the plain background and makes the picture plain as well.
    wnd.SetPreviewPos(0);
    wnd.Invalidate();
    EXPECT_TRUE(plain(shot(wnd), kTeal));
    EXPECT_EQ(toQt(wnd.PicturePixel(10, 10)), kTeal);
    EXPECT_EQ(toQt(wnd.PicturePixel(310, 230)), kTeal);
}

TEST_F(PlayWndTest, ClearedPictureStaysPlainUntilThePlayerDrawsAgain) {
    CPlayWnd wnd;
    wnd.resize(160, 120);
    wnd.show();
    os::DeviceContext* context = wnd.DrawContext();
    shot(wnd);
    playerPaintsPicture(context);
    wnd.SetPreviewPos(5000);
    playerPaintsWindow(wnd.View(), os::rgb(0, 255, 0));
    ASSERT_TRUE(plain(shot(wnd), qRgb(0, 255, 0)));

    wnd.ClearPicture();
    EXPECT_TRUE(plain(shot(wnd), kTeal));
    EXPECT_EQ(toQt(wnd.PicturePixel(10, 10)), kTeal);
    EXPECT_EQ(toQt(wnd.PicturePixel(310, 230)), kTeal);
    // Repainting and resizing at a non-zero position show the plain picture.
    wnd.Invalidate();
    EXPECT_TRUE(plain(shot(wnd), kTeal));
    wnd.resize(120, 90);
    EXPECT_TRUE(plain(shot(wnd), kTeal));

    // The player's next image shows.
    playerPaintsPicture(context);
    wnd.Invalidate();
    const QImage image = shot(wnd);
    EXPECT_TRUE(plain(image, kRed, QRect(0, 0, 55, 90)));
    EXPECT_TRUE(plain(image, kBlue, QRect(65, 0, 55, 90)));
}

TEST_F(PlayWndTest, LaterRepaintsKeepThePlayersWindowPainting) {
    CPlayWnd wnd;
    wnd.resize(64, 48);
    wnd.show();
    wnd.DrawContext();
    QCoreApplication::processEvents();
    playerPaintsWindow(wnd.View(), os::rgb(255, 0, 0));
    // The surface repaints itself from the posted notification; the next erase is not
    // pending, so the player's image is what the window shows.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(plain(shot(wnd), kRed));
}

} // namespace
