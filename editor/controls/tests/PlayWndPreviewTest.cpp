// The preview window with the real engine, host and player: what the player paints through
// the window's drawing context and view is what the window shows, and the window's own
// repaints keep it or make it plain as the position says.
#include "ContainerWnd.h"
#include "PlayWnd.h"
#include "engine/IEditor.h"
#include "platform/Module.h"
#include "platform/Path.h"
#include "qtbridge/WindowTarget.h"
#include "testsupport/QtTestApp.h"
#include "testsupport/TempDir.h"
#include "testsupport/TimedRecording.h"

#include <QApplication>
#include <QImage>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>

using norvi::editor::CContainerWnd;
using norvi::editor::CPlayWnd;
namespace os = norvi::os;
namespace t = norvi::test;

namespace {

QApplication& app() {
    // Sound at real-time pace without hardware.
    setenv("NORVI_AUDIO", "null", 0);
    QApplication& a = t::qtTestApp("editorcontrols_tests");
    norvi::qt::installMessagePump();
    return a;
}

// Loaded once and kept: the player's audio library and the sound libraries it brings in
// allocate when they load.
struct EngineLibrary {
    os::Module module;
    norvi::ATNewInstanceFn create = nullptr;
    norvi::ATDeleteInstanceFn destroy = nullptr;
};

EngineLibrary& engineLibrary() {
    static EngineLibrary& library = *[] {
        auto* l = new EngineLibrary;
        const std::u16string folder = os::programFolder();
        l->module = os::Module::load(folder + u"/" + os::libraryFileName(u"norvicut"));
        l->create = l->module.function<norvi::ATNewInstanceFn>("ATNewInstance");
        l->destroy = l->module.function<norvi::ATDeleteInstanceFn>("ATDeleteInstance");
        return l;
    }();
    return library;
}

bool runUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    return t::runQtUntil(done, timeoutMs);
}

constexpr std::uint32_t kFrameMs = 500;

std::optional<std::uint32_t> frameOf(QRgb pixel) {
    return t::timedFrame(
        {std::uint8_t(qRed(pixel)), std::uint8_t(qGreen(pixel)), std::uint8_t(qBlue(pixel))});
}

std::optional<std::uint32_t> pictureFrameOf(os::ColorRef c) {
    return t::timedFrame(
        {std::uint8_t(c & 0xFF), std::uint8_t((c >> 8) & 0xFF), std::uint8_t((c >> 16) & 0xFF)});
}

QImage shot(QWidget& w) {
    return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QRgb centre(QWidget& w) {
    return shot(w).pixel(w.width() / 2, w.height() / 2) & 0xFFFFFF;
}

class PlayWndPreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        if (const char* old = std::getenv("NORVI_SCREEN_SIZE")) {
            savedScreen_ = old;
        }
        setenv("NORVI_SCREEN_SIZE", "320x240", 1);
        EngineLibrary& library = engineLibrary();
        ASSERT_TRUE(library.create != nullptr && library.destroy != nullptr)
            << "norvicut not loaded: " << os::lastModuleError();
        editor_ = library.create();
        ASSERT_NE(editor_, nullptr);
    }

    void TearDown() override {
        // The engine with its player goes before the windows it paints.
        if (editor_ != nullptr) {
            engineLibrary().destroy();
        }
        if (savedScreen_) {
            setenv("NORVI_SCREEN_SIZE", savedScreen_->c_str(), 1);
        } else {
            unsetenv("NORVI_SCREEN_SIZE");
        }
    }

    std::optional<std::string> savedScreen_;
    norvi::IEditor* editor_ = nullptr;
    t::TempDir dir_;
};

TEST_F(PlayWndPreviewTest, ThePlayersPictureShowsAndTheWindowKeepsOrClearsIt) {
    QWidget main;
    main.resize(400, 300);
    CContainerWnd container(&main);
    CPlayWnd wnd(&main);
    wnd.setGeometry(0, 0, 160, 120);
    main.show();

    norvi::IPlayer* player = editor_->GetPlayer();
    ASSERT_NE(player, nullptr);
    player->SetView(wnd.View(), reinterpret_cast<std::uintptr_t>(wnd.DrawContext()));
    player->SetOwnerWindow(container.Handle());

    t::TimedRecordingOptions options;
    options.layout = t::Layout::Distribution;
    options.durationMs = 4000;
    options.frameMs = kFrameMs;
    options.bursts = {};
    t::makeTimedRecording(options).writeTo(dir_.path("timed.nrf"));
    ASSERT_EQ(editor_->OpenRecording(dir_.wpath("timed.nrf").c_str(), 0), 1);
    // Until a position is shown the window is plain.
    EXPECT_EQ(centre(wnd), qRgb(0, 128, 128) & 0xFFFFFF);

    // Show position 2 600: the frame shown from 2 500 appears in the window and in the
    // screen-sized picture behind it.
    wnd.SetPreviewPos(2600);
    player->StopPlayback(0, 0);
    player->PlayRange(2600, 2601, 1, 0, 0);
    ASSERT_TRUE(runUntil([&] { return frameOf(centre(wnd)) == 5u; }))
        << "the window shows " << std::hex << centre(wnd);
    ASSERT_TRUE(runUntil([&] { return pictureFrameOf(wnd.PicturePixel(160, 120)) == 5u; }))
        << "the picture holds " << std::hex << wnd.PicturePixel(160, 120);

    // A resize repaints the window from the picture.
    wnd.resize(240, 180);
    EXPECT_EQ(frameOf(centre(wnd)), 5u);
    EXPECT_EQ(frameOf(shot(wnd).pixel(5, 5)), 5u);

    // Clearing makes both plain; the next position shows again.
    wnd.ClearPicture();
    EXPECT_EQ(centre(wnd), qRgb(0, 128, 128) & 0xFFFFFF);
    EXPECT_EQ(wnd.PicturePixel(160, 120), CPlayWnd::kBackground);
    wnd.SetPreviewPos(1100);
    player->PlayRange(1100, 1101, 1, 0, 0);
    ASSERT_TRUE(runUntil([&] { return frameOf(centre(wnd)) == 2u; }))
        << "the window shows " << std::hex << centre(wnd);
}

} // namespace
