// A player created through the plug-in's exports with a test host, the way a host drives it.
#pragma once

#include "NqtExports.h"
#include "NqtPlayer.h"
#include "TestHost.h"
#include "player/NqtCommands.h"
#include "testsupport/TempDir.h"

#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace norvi::nqt::test {

class PlayerFixture : public ::testing::Test {
protected:
    // The audio device for the players that the test makes; before they are made.
    virtual const char* AudioDevice() { return "null"; }

    void SetUp() override {
        setenv("NORVI_AUDIO", AudioDevice(), 1);
        host_ = std::make_unique<TestHost>();
        table_ = host_->table();
        handle_ = NQTInitPlayer(&table_, &ops_);
        ASSERT_NE(handle_, nullptr);
        player_ = static_cast<CNqtPlayer*>(static_cast<INrvRPMedia*>(handle_));
        Cmd(NQTCMD_SET_NOTIFY_WINDOW, notify_.handle());
    }

    void TearDown() override {
        if (handle_ != nullptr) {
            NQTKillPlayer(handle_);
            handle_ = nullptr;
        }
        // Posts still queued for the windows of this thread.
        os::processMessages();
    }

    std::uintptr_t Cmd(std::uint32_t code, std::uintptr_t a = 0, std::uintptr_t b = 0,
                       std::uintptr_t c = 0, std::uintptr_t d = 0) {
        auto entry = reinterpret_cast<PlayerCommandFn>(ops_.entry[kPlayerCommand]);
        return entry(ops_.entry[kPlayerObject], code, a, b, c, d);
    }

    // Writes the recording and attaches a reader of it that the test keeps.
    rec::CPlayFile& AttachRecording(const PlayerRecording& r, const char* name = "rec.nrf") {
        built_ = buildPlayerRecording(r);
        path_ = dir_.path(name);
        built_.writeTo(path_);
        auto reader = std::make_unique<rec::CPlayFile>(true);
        EXPECT_EQ(reader->Open(dir_.wpath(name).c_str()), 1);
        Cmd(NQTCMD_ATTACH, reinterpret_cast<std::uintptr_t>(static_cast<IReadFile*>(reader.get())));
        reader_ = std::move(reader); // the player has let go of the previous one
        return *reader_;
    }

    // The bridge's way of playing: notifications, streams, play.
    void PlayRange(std::uint32_t from, std::uint32_t to, bool screen, bool audio, bool notify) {
        Cmd(NQTCMD_SET_NOTIFY, notify ? 1 : 0);
        Cmd(NQTCMD_SET_STREAMS, screen ? 1 : 0, audio ? 1 : 0);
        Cmd(NQTCMD_PLAY, from, to);
    }

    // Until the stopped notification came and the stop that sent it has finished.
    bool WaitStopped(std::uint32_t timeoutMs = 8000) { return WaitStopped(notify_, timeoutMs); }
    bool WaitStopped(MessageWindow& w, std::uint32_t timeoutMs = 8000) {
        return w.PumpUntil([&] { return w.Count(NQTMSG_STOPPED) > 0 && !player_->started(); },
                           timeoutMs);
    }

    norvi::test::TempDir dir_;
    std::unique_ptr<TestHost> host_;
    NqtHostTable table_{};
    NqtPlayerOps ops_{};
    void* handle_ = nullptr;
    CNqtPlayer* player_ = nullptr;
    MessageWindow notify_;
    norvi::test::BuiltRecording built_;
    std::string path_;
    std::unique_ptr<rec::CPlayFile> reader_;
};

} // namespace norvi::nqt::test
