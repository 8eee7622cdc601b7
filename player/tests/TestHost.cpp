/*
 * Gives tests a controllable world around the player. The host table routes calls through static
 * functions back to one TestHost, whose atomic counters and locked option list can be read while
 * another thread calls in. Built recordings encode each record's number in its first three payload
 * bytes, so a painted pixel can be traced back to its record. A message window and a scripted
 * reader cover notifications and input.
 */
#include "TestHost.h"

#include "platform/Clock.h"
#include "platform/Module.h"
#include "testsupport/AudioPacket.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace norvi::nqt::test {

using norvi::test::BuiltRecording;
using norvi::test::Chunk;
using norvi::test::Layout;
using norvi::test::Record;
using norvi::test::RecordingPlan;

TestHost::TestHost(int width, int height) : image(width, height) {
    // image is declared before dc, so it is destroyed after the context that has it selected.
    dc.select(&image);
}

NqtHostTable TestHost::table() {
    NqtHostTable t{};
    // The entries the player does not use travel along; give them something recognisable.
    for (void*& e : t.entry) {
        e = reinterpret_cast<void*>(&Unused);
    }
    // These must follow the loop, which would otherwise overwrite them with Unused.
    t.entry[kHostResetImage] = reinterpret_cast<void*>(&ResetImage);
    t.entry[kHostDecodeImage] = reinterpret_cast<void*>(&DecodeImage);
    t.entry[kHostGetImage] = reinterpret_cast<void*>(&GetImage);
    t.entry[kHostSetOption] = reinterpret_cast<void*>(&SetOption);
    // The callbacks cast this entry back to TestHost, so the host must outlive every user of the
    // table.
    t.entry[kHostContext] = this;
    return t;
}

std::vector<std::pair<int, int>> TestHost::options() const {
    std::lock_guard guard(mutex_);
    return options_;
}

void TestHost::Unused() {}

void TestHost::ResetImage(void* context) {
    static_cast<TestHost*>(context)->resets++;
}

void TestHost::DecodeImage(void* context, const void* data, std::uint32_t length,
                           std::int32_t present) {
    auto* host = static_cast<TestHost*>(context);
    // Data that is null or shorter than a colour neither paints nor counts as a decode, but
    // present is still counted below.
    if (data != nullptr && length >= 3) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        host->image.fill({0, 0, host->image.width(), host->image.height()},
                         os::rgb(p[0], p[1], p[2]));
        // Raised after the fill, so a test that waits for this count knows that the record has
        // been painted.
        host->decodes++;
    }
    if (present != 0) {
        host->presents++;
    }
}

void TestHost::GetImage(void* context, os::DeviceContext** dc, os::Bitmap** bitmap,
                        const std::uint32_t* pair) {
    auto* host = static_cast<TestHost*>(context);
    *dc = &host->dc;
    *bitmap = &host->image;
    // Both outputs are already set, so the pair only selects a counter; an unexpected one shows up
    // in badPair.
    if (pair == nullptr) {
        host->withoutPair++;
    } else if (pair[0] == 0x123 && pair[1] == 0x345) {
        host->withPair++;
    } else {
        host->badPair++;
    }
}

void TestHost::SetOption(void* context, std::int32_t option, std::int32_t value, std::int32_t,
                         std::int32_t, std::int32_t) {
    auto* host = static_cast<TestHost*>(context);
    std::lock_guard guard(host->mutex_);
    host->options_.emplace_back(option, value);
}

// Record 258 (0x0102) gives red 2, green 1, blue 200; colours repeat after 65536 records.
os::ColorRef recordColour(std::uint32_t i) {
    return os::rgb(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 200);
}

// length must be at least 3. The bytes are laid out in the order DecodeImage reads them, and it
// ignores the filler.
std::vector<std::uint8_t> colourPayload(os::ColorRef colour, std::size_t length) {
    std::vector<std::uint8_t> p(length, 0x11);
    p[0] = static_cast<std::uint8_t>(colour);
    p[1] = static_cast<std::uint8_t>(colour >> 8);
    p[2] = static_cast<std::uint8_t>(colour >> 16);
    return p;
}

BuiltRecording buildPlayerRecording(const PlayerRecording& r) {
    RecordingPlan plan;
    plan.layout = Layout::Working;
    plan.version = r.version;
    std::vector<Record> records;
    for (std::uint32_t i = 0; i < r.screenRecords; ++i) {
        records.push_back(Record::screen(r.screenDelay, colourPayload(recordColour(i))));
        // The second condition flushes a short last chunk: 12 records at 5 per chunk give 5, 5 and
        // 2.
        if (records.size() == r.screenPerChunk || i + 1 == r.screenRecords) {
            plan.chunks.push_back(norvi::test::keyChunk(std::move(records), 64, 48));
            // A moved-from vector has no guaranteed content, and the audio loop reuses this one.
            records.clear();
        }
    }
    const auto speech = norvi::test::Signal::speech(3);
    for (std::uint32_t i = 0; i < r.audioRecords; ++i) {
        records.push_back(Record::audio(300, norvi::test::speechPayload(speech, i * 10)));
        if (records.size() == r.audioPerChunk || i + 1 == r.audioRecords) {
            plan.chunks.push_back(norvi::test::audioChunk(std::move(records)));
            records.clear();
        }
    }
    return norvi::test::buildRecording(plan);
}

MessageWindow::MessageWindow() {
    handle_ = os::createWindow([this](std::uint32_t id, std::uintptr_t w, std::intptr_t l) {
        messages_.push_back({id, w, l});
        return std::intptr_t{0};
    });
}

MessageWindow::~MessageWindow() {
    // Runs before messages_ is destroyed, so a message delivered during the destruction still has
    // somewhere to go.
    os::destroyWindow(handle_);
}

bool MessageWindow::PumpUntil(const std::function<bool()>& pred, std::uint32_t timeoutMs) {
    const std::uint32_t start = os::tickCount();
    while (!pred()) {
        // Unsigned subtraction survives a wrap of the tick count: from 0xFFFFFFF0 to 0x10 is 32
        // ms.
        if (os::tickCount() - start >= timeoutMs) {
            // Asked once more, since pred may have become true after the loop's check.
            return pred();
        }
        os::waitMessages(10);
    }
    return true;
}

void MessageWindow::PumpFor(std::uint32_t ms) {
    const std::uint32_t start = os::tickCount();
    while (os::tickCount() - start < ms) {
        os::waitMessages(10);
    }
    // Handles what is still queued, even when ms is 0 and the loop never ran.
    os::processMessages();
}

std::vector<MessageWindow::Message> MessageWindow::Received(std::uint32_t id) const {
    std::vector<Message> out;
    for (const Message& m : messages_) {
        if (m.id == id) {
            out.push_back(m);
        }
    }
    return out;
}

} // namespace norvi::nqt::test

namespace norvi::nqt::test {

std::int32_t ScriptedReader::ReadNext(std::int32_t kind, const std::uint8_t** data,
                                      std::uint32_t* length, std::uint32_t* delay,
                                      std::int32_t* chunkEnd) {
    *data = nullptr;
    *length = 0;
    *delay = 0;
    *chunkEnd = 0;
    std::vector<Item>* items = kind == kScreenStream  ? &screen
                               : kind == kAudioStream ? &audio
                                                      : nullptr;
    // An unknown kind also selects audioNext_, but the null items check returns before it is used.
    std::size_t* next = kind == kScreenStream ? &screenNext_ : &audioNext_;
    if (items == nullptr || *next >= items->size()) {
        return -1;
    }
    // data points into this item's payload, so the script must not change while the caller uses
    // it.
    const Item& item = (*items)[(*next)++];
    *data = item.payload.empty() ? nullptr : item.payload.data();
    *length = static_cast<std::uint32_t>(item.payload.size());
    *delay = item.delay;
    *chunkEnd = 1;
    // Audio reads leave the flag alone, so IsScreenReset describes the last screen record read.
    if (kind == kScreenStream) {
        lastReset_ = item.reset;
    }
    return 0;
}

std::uint32_t ScriptedReader::GetLength() {
    std::uint32_t sum = 0;
    for (const Item& i : screen) {
        sum += i.delay;
    }
    return sum;
}

// With delays of 100 each, time 150 sets next to 1 and returns 100; time 100 does the same, as a
// record's end belongs to its successor. A time past the last record returns 0 and leaves next
// unchanged.
std::uint32_t ScriptedReader::Seek(const std::vector<Item>& items, std::size_t& next,
                                   std::uint32_t time) {
    std::uint32_t start = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (start + items[i].delay > time) {
            next = i;
            return start;
        }
        start += items[i].delay;
    }
    return 0;
}

std::vector<std::uint8_t> fakePacket(std::uint16_t size, std::uint16_t ms,
                                     std::size_t actualBytes) {
    // At least 10 bytes, to hold the five 16-bit head fields.
    std::vector<std::uint8_t> p(std::max<std::size_t>(actualBytes, 10), 0x5A);
    // size is written as given, independent of actualBytes. An ms of 300 gives a third field of
    // 10.
    const std::uint16_t head[5] = {0xABCD, size, static_cast<std::uint16_t>(ms / 30), ms, 0};
    for (int i = 0; i < 5; ++i) {
        // Low byte first: 0xABCD is stored as CD, AB.
        p[2 * i] = static_cast<std::uint8_t>(head[i]);
        p[2 * i + 1] = static_cast<std::uint8_t>(head[i] >> 8);
    }
    return p;
}

} // namespace norvi::nqt::test

namespace {

// The audio library stays loaded for the whole test program. Players load and free it
// again and again; the sound libraries it brings in are not built to be unloaded and leave
// a little of their start-up memory behind each time, which would drown real leaks.
class KeepAudioLibrary : public ::testing::Environment {
public:
    void SetUp() override {
        library_ = norvi::os::Module::load(norvi::os::programFolder() + u"/" +
                                           norvi::os::libraryFileName(u"NORVIAUDIO"));
    }
    void TearDown() override {}

private:
    norvi::os::Module library_; // freed only when the program ends
};

// The initialiser registers the environment before main runs; GoogleTest then owns the object.
[[maybe_unused]] ::testing::Environment* const keepAudioLibrary =
    ::testing::AddGlobalTestEnvironment(new KeepAudioLibrary);

} // namespace
