// What the player's tests stand in for: a host that paints each screen record as one
// colour and counts its calls, working-layout recordings of known records, and windows
// that collect the player's notifications.
#pragma once

#include "engine/IReadFile.h"
#include "platform/Raster.h"
#include "platform/Window.h"
#include "player/NqtTables.h"
#include "testsupport/RecordingBuilder.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace norvi::nqt::test {

// The host's screen image: a record's first three bytes are its colour (red, green, blue).
class TestHost {
public:
    explicit TestHost(int width = 64, int height = 48);
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    NqtHostTable table();
    os::ColorRef colour() const { return image.pixel(0, 0); }
    std::vector<std::pair<int, int>> options() const;

    os::Bitmap image;
    os::DeviceContext dc;
    std::atomic<int> resets{0};
    std::atomic<int> decodes{0};
    std::atomic<int> presents{0};
    std::atomic<int> withPair{0};
    std::atomic<int> withoutPair{0};
    std::atomic<int> badPair{0};

private:
    static void ResetImage(void* context);
    static void DecodeImage(void* context, const void* data, std::uint32_t length,
                            std::int32_t present);
    static void GetImage(void* context, os::DeviceContext** dc, os::Bitmap** bitmap,
                         const std::uint32_t* pair);
    static void SetOption(void* context, std::int32_t option, std::int32_t value, std::int32_t,
                          std::int32_t, std::int32_t);
    static void Unused();

    mutable std::mutex mutex_;
    std::vector<std::pair<int, int>> options_;
};

// The colour of screen record i of the recordings below.
os::ColorRef recordColour(std::uint32_t i);
// A screen payload that the test host paints as colour.
std::vector<std::uint8_t> colourPayload(os::ColorRef colour, std::size_t length = 24);

struct PlayerRecording {
    std::uint32_t screenRecords = 10;
    std::uint16_t screenDelay = 100;  // ms of each screen record
    std::uint32_t screenPerChunk = 5; // every chunk a key chunk
    std::uint32_t audioRecords = 0;   // 300 ms of speech each
    std::uint32_t audioPerChunk = 4;
    std::uint32_t version = norvi::test::kDefaultVersion;
};
// A working-layout recording: screen record i has colour recordColour(i).
norvi::test::BuiltRecording buildPlayerRecording(const PlayerRecording& r);

// A window on the calling thread that keeps every message it receives.
class MessageWindow {
public:
    struct Message {
        std::uint32_t id;
        std::uintptr_t wParam;
        std::intptr_t lParam;
    };

    MessageWindow();
    ~MessageWindow();
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;

    os::WindowHandle handle() const { return handle_; }
    // Runs this thread's messages until pred holds or timeoutMs passed; pred's result.
    bool PumpUntil(const std::function<bool()>& pred, std::uint32_t timeoutMs);
    void PumpFor(std::uint32_t ms);
    std::vector<Message> Received(std::uint32_t id) const;
    std::size_t Count(std::uint32_t id) const { return Received(id).size(); }

private:
    os::WindowHandle handle_ = 0;
    std::vector<Message> messages_;
};

} // namespace norvi::nqt::test

namespace norvi::nqt::test {

// A reader of records given in code; each record is a chunk of its own, so seeking lands
// on the record that covers the time.
class ScriptedReader : public IReadFile {
public:
    struct Item {
        std::uint32_t delay = 0;
        std::vector<std::uint8_t> payload;
        bool reset = false; // screen: the screen is cleared before this record
    };

    std::vector<Item> screen;
    std::vector<Item> audio;
    std::uint32_t version = 0x700;
    std::uint32_t audioOffset = 0;

    virtual ~ScriptedReader() = default;
    std::int32_t Open(const char16_t*) override { return 1; }
    std::int32_t ReadNext(std::int32_t kind, const std::uint8_t** data, std::uint32_t* length,
                          std::uint32_t* delay, std::int32_t* chunkEnd) override;
    std::uint32_t GetLength() override;
    std::uint32_t SeekImage(std::uint32_t time) override { return Seek(screen, screenNext_, time); }
    std::uint32_t SeekAudio(std::uint32_t time) override { return Seek(audio, audioNext_, time); }
    std::uint32_t GetVersion() override { return version; }
    std::uint32_t GetAudioOffset() override { return audioOffset; }
    std::int32_t IsScreenReset() override { return lastReset_ ? 1 : 0; }

private:
    static std::uint32_t Seek(const std::vector<Item>& items, std::size_t& next,
                              std::uint32_t time);
    std::size_t screenNext_ = 0;
    std::size_t audioNext_ = 0;
    bool lastReset_ = false;
};

// One audio packet head of the given size and duration, filler after it.
std::vector<std::uint8_t> fakePacket(std::uint16_t size, std::uint16_t ms, std::size_t actualBytes);

} // namespace norvi::nqt::test
