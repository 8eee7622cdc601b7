// Dubbing on a real edit file: a wave or a narration becomes a working-layout audio stream
// that replaces the audio of a range; bad input changes nothing and leaves no files.
#include "DubAudio.h"

#include "EditFile.h"
#include "WaveEncoder.h"
#include "platform/Path.h"
#include "testsupport/AudioPacket.h"
#include "testsupport/Bytes.h"
#include "testsupport/FileBytes.h"
#include "testsupport/FileSizeLimit.h"
#include "testsupport/MuLawWave.h"
#include "testsupport/RecordingGenerator.h"
#include "testsupport/Signal.h"
#include "testsupport/StreamRecords.h"
#include "testsupport/TempDir.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace t = norvi::test;
namespace fs = std::filesystem;
using norvi::CDubAudio;
using norvi::CEditFile;
using Bytes = std::vector<std::uint8_t>;

constexpr std::int32_t kScreen = norvi::kScreenStream;
constexpr std::int32_t kAudio = norvi::kAudioStream;
// By the expectations below a packet stands for 300 ms of sound, ten frames of 30 ms. Seven
// packets make a full record of 2730 bytes and 2100 ms.
constexpr std::size_t kPacketBytes = 390;
// Longer than the latest range end used below, 20000 ms, so there is original audio behind each
// replaced range to compare.
constexpr std::uint32_t kRecordingMs = 30000;

// The engine side of dubbing, doing the stream steps of the engine's ReplaceAudioRange on
// an edit file (or only noting the call without one).
class EditTarget final : public norvi::DubTarget {
public:
    // The path is copied into a string because the pointer passed in need not outlive the call,
    // while the tests look at it afterwards.
    struct Call {
        std::uint32_t start = 0;
        std::uint32_t end = 0;
        std::u16string path;
    };

    // Without a file the target notes calls and reports success, which is enough for tests that
    // only convert.
    explicit EditTarget(CEditFile* file = nullptr) : file_(file) {}

    // Deletes the range's audio, then inserts the working file where the cut was. The length of
    // the stream is kept only if the inserted audio lasts as long as the deleted part, so callers
    // must pass an end that matches the file: 10000 to 19900 for 9900 ms of packets.
    std::int32_t ReplaceAudioRange(std::uint32_t start, std::uint32_t end,
                                   const char16_t* path) override {
        // Noted before the refusal is looked at, so a refused call still counts; the "engine
        // refuses" case relies on that.
        calls.push_back({start, end, path});
        if (refuse) {
            return 0;
        }
        if (file_ == nullptr) {
            return 1;
        }
        // The comparison is made in 64 bits, and its result is never above the 32-bit argument, so
        // the casts below lose nothing.
        const std::uint64_t duration = file_->TotalDuration();
        const auto s = static_cast<std::uint32_t>(std::min<std::uint64_t>(start, duration));
        const auto e = static_cast<std::uint32_t>(std::min<std::uint64_t>(end, duration));
        const std::int32_t r = file_->DeleteAudio(s, e, 1);
        if (r != 0) {
            // The result goes into a field and not into the return value, which reports the
            // deletion; tests check the two separately.
            inserted = file_->InsertStreamWorkingFile(kAudio, s, path, false, false);
        }
        return r;
    }
    void AddTemporaryName(const std::u16string& path) override { temporary.push_back(path); }
    void SetEditError(std::int32_t code) override { error = code; }

    std::vector<Call> calls;
    std::vector<std::u16string> temporary;
    std::int32_t error = 0;
    // Stays -1 until an insertion has been tried, which tells "never reached" from a result of 0.
    std::int32_t inserted = -1;
    bool refuse = false;

private:
    // Borrowed from the fixture, which closes it; may be null.
    CEditFile* file_;
};

// One record of a working-layout audio stream as stored.
struct StoredRecord {
    std::uint16_t delay = 0;
    Bytes payload;
    bool operator==(const StoredRecord&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StoredRecord. Without it a mismatch would dump thousands of payload bytes.
void PrintTo(const StoredRecord& r, std::ostream* os) {
    *os << r.payload.size() << " bytes, " << r.delay << " ms";
}
using StoredChunks = std::vector<std::vector<StoredRecord>>;

// The chunks of a working-layout file, read from its bytes; every chunk must be an audio
// chunk whose duration is the sum of its delays.
StoredChunks storedAudioChunks(const Bytes& file) {
    StoredChunks chunks;
    // The ASSERT_ macros need a void function, so checks here are EXPECT_ and parsing goes on
    // after a failure; at() throws when an offset leaves the file.
    EXPECT_GE(file.size(), 44u);
    const std::uint32_t count = t::le32At(file, 28);
    // Chunks begin after the 44-byte head plus as many bytes as the field at offset 36 says.
    std::size_t at = 44 + t::le32At(file, 36);
    for (std::uint32_t c = 0; c < count; ++c) {
        EXPECT_EQ(file.at(at + 35), 2) << "chunk " << c << " is no audio chunk";
        // A chunk head is 36 bytes long: duration at 1, length of the records at 5, stream kind at
        // 35. The length does not include the head, hence the 36 added below.
        const std::uint32_t duration = t::le32At(file, at + 1);
        const std::size_t end = at + 36 + t::le32At(file, at + 5);
        std::uint32_t sum = 0;
        std::vector<StoredRecord> records;
        for (std::size_t r = at + 36; r + 5 <= end;) {
            // The length has 20 bits: the low 16 in bytes 3 and 4, low byte first, and the top
            // four in the high half of byte 0, whose low half is the stream kind. A full record of
            // 2730 bytes is 0x0AAA, so byte 3 is 0xAA, byte 4 is 0x0A and the high half is 0.
            const std::size_t length =
                file.at(r + 3) | (file.at(r + 4) << 8) | (std::size_t(file.at(r) >> 4) << 16);
            EXPECT_EQ(file.at(r) & 0x0F, 2);
            StoredRecord rec{t::le16At(file, r + 1),
                             Bytes(file.begin() + r + 5, file.begin() + r + 5 + length)};
            sum += rec.delay;
            records.push_back(std::move(rec));
            r += 5 + length;
        }
        EXPECT_EQ(duration, sum) << "chunk " << c;
        chunks.push_back(std::move(records));
        at = end;
    }
    // The last chunk has to end exactly at the end of the file, so stray bytes after it are
    // caught, as is a head whose stored size differs from the real one.
    EXPECT_EQ(at, file.size());
    EXPECT_EQ(t::le32At(file, 8), file.size());
    return chunks;
}

// Records of `packets` (each kPacketBytes) in groups of 7, with the given delays.
// Records of seven packets each with these delays; the last one holds lastPackets at most.
std::vector<StoredRecord> recordsOf(const Bytes& packets, const std::vector<std::uint16_t>& delays,
                                    std::size_t lastPackets = 7) {
    std::vector<StoredRecord> out;
    const std::size_t count = packets.size() / kPacketBytes;
    for (std::size_t k = 0; k < delays.size(); ++k) {
        const std::size_t first = 7 * k * kPacketBytes;
        const std::size_t take = k + 1 == delays.size() ? lastPackets : 7;
        // Bounded by both lastPackets and the packets there are. For the fifth record first is
        // packet 28: with 33 packets and the default of 7 it ends at min(35, 33) = 33, and with
        // 220 packets and lastPackets 5 at min(33, 220) = 33.
        const std::size_t last = std::min(7 * k + take, count) * kPacketBytes;
        out.push_back({delays[k], Bytes(packets.begin() + first, packets.begin() + last)});
    }
    return out;
}

// The header carries no kDubbedMagic, so the conversion under test must not insist on one.
Bytes narrationBytes(const Bytes& packets) {
    Bytes out(norvi::kDubbedHeaderSize + packets.size(), 0); // the recorder's header: zeros
    std::copy(packets.begin(), packets.end(), out.begin() + norvi::kDubbedHeaderSize);
    return out;
}

Bytes speechPackets(int packets) {
    return t::speechPayload(t::Signal::speech(4), 0, packets);
}

// Both ends are inclusive. In the expectations below a position is the time at which a record
// ends, so the records of a range from 10000 to 19900 are asked for as 10001 to 19900.
t::StreamRecords recordsWhere(const t::StreamRecords& records, std::uint64_t from,
                              std::uint64_t to) {
    t::StreamRecords out;
    for (const t::StreamRecord& r : records) {
        if (r.position >= from && r.position <= to) {
            out.push_back(r);
        }
    }
    return out;
}

// Eight samples per millisecond at 8 kHz: 30000 ms give 240000 samples.
std::vector<std::uint8_t> muLawWave(std::uint32_t ms) {
    return t::muLawWaveBytes(t::signalSamples(t::Signal::speech(9), 0, std::size_t{ms} * 8));
}

// Each test starts with a freshly opened recording and a copy of both its streams, against which
// edits and undos are compared.
class DubAudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("TMPDIR");
        hadTmp_ = old != nullptr;
        // Copied at once, because setenv may invalidate the pointer getenv returned. The separate
        // flag tells an unset variable from an empty one, so TearDown can restore either.
        oldTmp_ = old ? old : "";
        ::setenv("TMPDIR", temp_.dir().c_str(), 1);
        t::RecordingOptions o;
        o.durationMs = kRecordingMs;
        o.chunkSpanMs = 2000;
        t::makeDistributionRecording(o).writeTo(files_.path("rec.nrf"));
        // Has to come after TMPDIR is redirected, so that the working copy lands in the folder
        // temporaryFiles looks through.
        ASSERT_EQ(file_.Open(files_.wpath("rec.nrf").c_str()), 1);
        ASSERT_EQ(file_.StreamDuration(kAudio), kRecordingMs);
        screen_ = t::readWholeStream(file_, kScreen);
        audio_ = t::readWholeStream(file_, kAudio);
        // With an empty stream the later audio comparisons would pass without comparing anything.
        ASSERT_FALSE(audio_.empty());
    }
    void TearDown() override {
        file_.Close();
        if (hadTmp_) {
            ::setenv("TMPDIR", oldTmp_.c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }

    std::set<std::string> temporaryFiles() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(temp_.dir())) {
            // A search from the end limited to position 0 is a test for the prefix. The open
            // recording may have such files of its own, so tests compare the set before and after
            // instead of expecting it to be empty.
            if (e.path().filename().string().rfind("~U", 0) == 0) {
                names.insert(e.path().string());
            }
        }
        return names;
    }
    std::u16string put(const std::string& name, const Bytes& bytes) {
        t::writeFileBytes(files_.path(name), bytes);
        return files_.wpath(name);
    }

    // Also called after an undo, which must therefore bring the change counter back to 0 and leave
    // the undo log empty, besides restoring both streams.
    void expectUnchanged() {
        EXPECT_EQ(file_.StreamDuration(kAudio), kRecordingMs);
        EXPECT_TRUE(t::sameStream(t::readWholeStream(file_, kScreen), screen_));
        EXPECT_TRUE(t::sameStream(t::readWholeStream(file_, kAudio), audio_));
        EXPECT_EQ(file_.ChangeCounter(), 0u);
        EXPECT_TRUE(file_.UndoLogEmpty());
    }

    // Both folders are declared before file_ and so destroyed after it; they outlive the edit file
    // working in them.
    t::TempDir temp_;  // TMPDIR: working copies and "~U" files
    t::TempDir files_; // the user's files
    std::string oldTmp_;
    bool hadTmp_ = false;
    CEditFile file_;
    t::StreamRecords screen_;
    t::StreamRecords audio_;
};

// ---- Dubbing from a wave ----

TEST_F(DubAudioTest, WaveReplacesTheRangeWithItsWholePacketsAndUndoes) {
    struct Case {
        // The packet count is the shorter of wave and range, in whole packets: 10000 ms hold 33
        // packets (9900 ms), and a 4000 ms wave holds 13 (3900 ms).
        std::uint32_t waveMs, start, end, packets;
        std::uint64_t keptBefore, keptFrom; // original records kept up to / from
    };
    for (const Case& c :
         {Case{30000, 10000, 20000, 33, 9900, 20100}, Case{4000, 10000, 20000, 13, 9900, 14100}}) {
        SCOPED_TRACE(std::to_string(c.waveMs) + " ms wave");
        const Bytes waveBytes = muLawWave(c.waveMs);
        const std::u16string wave = put("x.wav", waveBytes);
        // The reference is encoded from the beginning of the wave for the length of the range:
        // start and end are places on the timeline and do not select a part of the wave.
        ASSERT_EQ(norvi::EncodeWaveTo(wave.c_str(), files_.wpath("ref.out").c_str(), 0,
                                      c.end - c.start, nullptr),
                  0);
        const Bytes reference = t::readFileBytes(files_.path("ref.out"));
        const Bytes packets(reference.begin() + 30, reference.end());
        ASSERT_EQ(packets.size(), c.packets * kPacketBytes);
        const std::set<std::string> before = temporaryFiles();

        EditTarget target(&file_);
        CDubAudio dub(&target);
        ASSERT_EQ(dub.DubFromWave(c.start, c.end, wave.c_str()), 0);

        // The replaced range shrinks to the sound there is: 10000 + 300 × 33 = 19900, or 13900 for
        // the short wave. Deleting up to the requested 20000 would shorten the stream.
        const std::uint32_t replacedEnd = c.start + 300 * c.packets;
        ASSERT_EQ(target.calls.size(), 1u);
        EXPECT_EQ(target.calls[0].start, c.start);
        EXPECT_EQ(target.calls[0].end, replacedEnd);
        EXPECT_EQ(target.inserted, 1);
        EXPECT_EQ(target.error, 0);
        EXPECT_EQ(file_.StreamDuration(kAudio), kRecordingMs) << "the length stays";
        EXPECT_TRUE(t::sameStream(t::readWholeStream(file_, kScreen), screen_));

        // Before and after the range the original speech stays where it was; inside it
        // lie the wave's packets, 7 to a record, one after the other.
        const t::StreamRecords edited = t::readWholeStream(file_, kAudio);
        EXPECT_TRUE(
            t::sameStream(recordsWhere(edited, 0, c.start), recordsWhere(audio_, 0, c.keptBefore)));
        EXPECT_TRUE(t::sameStream(recordsWhere(edited, replacedEnd + 1, UINT64_MAX),
                                  recordsWhere(audio_, c.keptFrom, UINT64_MAX)));
        t::StreamRecords dubbed;
        std::uint64_t position = c.start;
        for (std::size_t first = 0; first < c.packets; first += 7) {
            const std::size_t n = std::min<std::size_t>(7, c.packets - first);
            // Advanced before the record is added, because positions are record ends. Thirty-three
            // packets in groups of 7, 7, 7, 7 and 5 end at 12100, 14200, 16300, 18400 and 19900.
            position += 300 * n;
            dubbed.push_back({Bytes(packets.begin() + first * kPacketBytes,
                                    packets.begin() + (first + n) * kPacketBytes),
                              position});
        }
        EXPECT_TRUE(t::sameStream(recordsWhere(edited, c.start + 1, replacedEnd), dubbed));

        // The encoded file is gone; the working-layout source stays for the edit file until
        // the recording closes, and is the engine's to delete.
        std::set<std::string> added;
        // Set difference: what appeared since the snapshot must be exactly the one name handed to
        // the target.
        for (const std::string& name : temporaryFiles()) {
            if (!before.contains(name)) {
                added.insert(name);
            }
        }
        ASSERT_EQ(target.temporary.size(), 1u);
        EXPECT_EQ(target.temporary[0], target.calls[0].path);
        EXPECT_EQ(added, std::set<std::string>{norvi::os::toNative(target.temporary[0])});
        EXPECT_EQ(t::readFileBytes(files_.path("x.wav")), waveBytes);
        EXPECT_FALSE(fs::exists(files_.path("x.nra")));

        // One undo group restores the original streams.
        EXPECT_EQ(file_.UndoGroup(), 1);
        expectUnchanged();
    }
}

TEST_F(DubAudioTest, BadWaveReturnsFailureAndChangesNothing) {
    const Bytes good = muLawWave(5000);
    Bytes noSamples = good;
    // A RIFF size counts what follows its own field: 4 bytes for "WAVE", 8 for the head of the
    // format chunk, the format itself and 8 for the head of the data chunk. At 20 plus the format
    // the wave ends before its first sample. The loop clears the three higher bytes of this
    // little-endian field.
    noSamples[t::kRiffSizeOffset] = static_cast<std::uint8_t>(20 + t::WaveFormat{}.formatBytes);
    for (int i = 1; i < 4; ++i) {
        noSamples[t::kRiffSizeOffset + i] = 0;
    }
    struct Case {
        std::string what;
        std::string name;
        Bytes bytes; // empty: no file
        std::uint32_t start, end;
    };
    // The last two rows use a good wave, so their failure can come only from the range.
    const Case cases[] = {
        {"16-bit PCM", "pcm.wav",
         t::pcm16WaveBytes(t::signalSamples(t::Signal::speech(2), 0, 40000)), 10000, 20000},
        {"no samples", "empty.wav", noSamples, 10000, 20000},
        {"missing", "missing.wav", {}, 10000, 20000},
        {"cut header", "cut.wav", Bytes(good.begin(), good.begin() + 30), 10000, 20000},
        {"not named .wav", "take.raw", good, 10000, 20000},
        {"inverted range", "good.wav", good, 20000, 10000},
        {"empty range", "good.wav", good, 10000, 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::u16string wave = c.bytes.empty() ? files_.wpath(c.name) : put(c.name, c.bytes);
        const std::set<std::string> before = temporaryFiles();
        EditTarget target(&file_);
        CDubAudio dub(&target);
        // The particular WaveError does not reach the caller; each of these failures comes back as
        // -1.
        EXPECT_EQ(dub.DubFromWave(c.start, c.end, wave.c_str()), -1);
        EXPECT_TRUE(target.calls.empty());
        EXPECT_EQ(target.error, 0) << "wave errors set no edit error";
        expectUnchanged();
        EXPECT_EQ(temporaryFiles(), before) << "nothing left behind";
        if (!c.bytes.empty()) {
            EXPECT_EQ(t::readFileBytes(files_.path(c.name)), c.bytes);
        }
    }
    EditTarget target(&file_);
    CDubAudio dub(&target);
    EXPECT_EQ(dub.DubFromWave(0, 1000, nullptr), -1);
    EXPECT_EQ(dub.DubFromWave(0, 1000, u""), -1);
    // An encoder writing beside the wave would leave its file here, under the name DubbedPathFor
    // derives.
    for (const auto& e : fs::directory_iterator(files_.dir())) {
        EXPECT_NE(e.path().extension(), ".nra") << e.path();
    }
    expectUnchanged();
}

TEST_F(DubAudioTest, WaveIsEncodedAwayFromItsFolder) {
    // A user's file with the derived name, and a folder where that name would go.
    const Bytes userFile = {'m', 'i', 'n', 'e'};
    put("x.nra", userFile);
    const std::u16string x = put("x.wav", muLawWave(3000));
    fs::create_directory(files_.path("y.nra"));
    const std::u16string y = put("y.wav", muLawWave(3000));

    EditTarget target(&file_);
    CDubAudio dub(&target);
    EXPECT_EQ(dub.DubFromWave(1000, 2000, x.c_str()), 0);
    // A folder already has the derived name, so creating a file of that name would fail; success
    // shows that the output went elsewhere.
    EXPECT_EQ(dub.DubFromWave(5000, 6000, y.c_str()), 0);
    EXPECT_EQ(t::readFileBytes(files_.path("x.nra")), userFile);
    EXPECT_TRUE(fs::is_directory(files_.path("y.nra")));
    EXPECT_TRUE(fs::is_empty(files_.path("y.nra")));
    EXPECT_EQ(target.calls.size(), 2u);

    // A wave in a folder nobody may write to (the permission means nothing to root).
    if (::geteuid() != 0) {
        fs::create_directory(files_.path("ro"));
        t::writeFileBytes(files_.path("ro/z.wav"), muLawWave(3000));
        ::chmod(files_.path("ro").c_str(), 0555);
        // Has to be EXPECT and not ASSERT: an early return would skip the chmod below and leave
        // the folder write-protected for the clean-up.
        EXPECT_EQ(dub.DubFromWave(8000, 9000, files_.wpath("ro/z.wav").c_str()), 0);
        ::chmod(files_.path("ro").c_str(), 0755);
    }
}

// ---- Narrations and other dubbed-audio files ----

TEST_F(DubAudioTest, NarrationReplacesOnlyItsOwnLengthUpToTheRange) {
    struct Case {
        // Ten packets last 3000 ms and replace just that much; 220 last 66000 ms and are limited
        // to the range. Three packets for 500 ms replace all 500: one whole packet of 300 ms, then
        // 200 ms of silence, by the rule the conversion table below checks.
        int packets;
        std::uint32_t start, end, replacedEnd;
    };
    for (const Case& c :
         {Case{10, 10000, 20000, 13000}, Case{220, 10000, 20000, 20000}, Case{3, 0, 500, 500}}) {
        SCOPED_TRACE(std::to_string(c.packets) + " packets");
        const Bytes narration = narrationBytes(speechPackets(c.packets));
        const std::u16string path = put("narration.tmp", narration);
        EditTarget target(&file_);
        CDubAudio dub(&target);
        // Success is 1 here and failure 0, unlike DubFromWave with its 0 and -1.
        EXPECT_EQ(dub.ReplaceAudio(c.start, c.end, path.c_str()), 1);
        ASSERT_EQ(target.calls.size(), 1u);
        EXPECT_EQ(target.calls[0].start, c.start);
        EXPECT_EQ(target.calls[0].end, c.replacedEnd);
        EXPECT_EQ(target.temporary.size(), 1u);
        EXPECT_EQ(file_.StreamDuration(kAudio), kRecordingMs);
        EXPECT_EQ(t::readFileBytes(files_.path("narration.tmp")), narration)
            << "the narration stays the engine's, unchanged";
        EXPECT_EQ(file_.UndoGroup(), 1);
        expectUnchanged();
    }
}

TEST_F(DubAudioTest, ReplaceAudioRefusesWithoutTouchingTheRecording) {
    const std::u16string narration = put("n.tmp", narrationBytes(speechPackets(10)));
    const std::u16string headerOnly = put("h.tmp", Bytes(30, 0));
    struct Case {
        std::string what;
        const char16_t* path;
        std::uint32_t start, end;
        bool refuse;
        std::int32_t error;
        std::size_t calls;
    };
    // Edit error 3 belongs to a file that cannot be read; null and empty paths are turned away
    // before that and leave the error at 0. Only the last row gets as far as calling the engine.
    const Case cases[] = {
        {"null path", nullptr, 1000, 2000, false, 0, 0},
        {"empty path", u"", 1000, 2000, false, 0, 0},
        {"empty range", narration.c_str(), 2000, 2000, false, 0, 0},
        {"inverted range", narration.c_str(), 3000, 2000, false, 0, 0},
        {"no packets", headerOnly.c_str(), 1000, 2000, false, 0, 0},
        {"missing file", u"/no/such/narration.tmp", 1000, 2000, false, 3, 0},
        {"engine refuses", narration.c_str(), 1000, 2000, true, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::set<std::string> before = temporaryFiles();
        EditTarget target(&file_);
        target.refuse = c.refuse;
        CDubAudio dub(&target);
        EXPECT_EQ(dub.ReplaceAudio(c.start, c.end, c.path), 0);
        EXPECT_EQ(target.error, c.error);
        EXPECT_EQ(target.calls.size(), c.calls);
        // A name is handed over for later deletion only once the engine has taken the file; after
        // a refusal the file is deleted on the spot.
        EXPECT_TRUE(target.temporary.empty());
        EXPECT_EQ(temporaryFiles(), before) << "an unused target is deleted";
        expectUnchanged();
    }
    // With no target there is nobody to take the audio, so both entry points must fail and still
    // clean up.
    CDubAudio alone(nullptr);
    const std::set<std::string> before = temporaryFiles();
    EXPECT_EQ(alone.ReplaceAudio(1000, 2000, narration.c_str()), 0);
    EXPECT_EQ(alone.DubFromWave(1000, 2000, put("a.wav", muLawWave(2000)).c_str()), -1);
    EXPECT_EQ(temporaryFiles(), before);
}

// ---- Dubbed audio to the working layout ----

class DubbedToWorkingTest : public ::testing::Test {
protected:
    // Source and output paths are both given explicitly, so this fixture needs neither an edit
    // file nor a redirected TMPDIR.
    t::TempDir dir_;
};

TEST_F(DubbedToWorkingTest, RecordsOfSevenPacketsInChunksOfTwentyEight) {
    const Bytes packets220 = speechPackets(220);
    struct Case {
        int packets;
        std::uint32_t maximum;
        std::vector<std::uint16_t> delays;
        std::vector<std::size_t> chunkSizes;
        std::size_t lastPackets = 7;
        std::uint16_t silence = 0; // a silence record at the end
    };
    // 220 packets are 31 records of seven and one of three: 31 × 2100 + 900 = 66000 ms. These 32
    // records fill one chunk of 28 and leave 4 for the next.
    std::vector<std::uint16_t> full(31, 2100);
    full.push_back(900);
    const Case cases[] = {
        {220, 0, full, {28, 4}},     // 66 s, no maximum
        {220, 66000, full, {28, 4}}, // a maximum that is not reached
        // The last 1600 ms take the five packets (1500 ms) whose sound fits, then silence.
        {220, 10000, {2100, 2100, 2100, 2100, 1500}, {6}, 5, 100},
        {220, 8400, {2100, 2100, 2100, 2100}, {4}},         // the maximum met exactly
        {220, 9000, {2100, 2100, 2100, 2100, 600}, {5}, 2}, // 600 ms: two packets
        {220, 100, {}, {}},                                 // less than one packet: nothing
        {33, 10000, {2100, 2100, 2100, 2100, 1500}, {5}},   // 9.9 s within 10 s
        {0, 0, {}, {}},                                     // a header and no packets
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.packets) + " packets, maximum " + std::to_string(c.maximum));
        const Bytes packets(packets220.begin(), packets220.begin() + c.packets * kPacketBytes);
        const Bytes dubbed = narrationBytes(packets);
        t::writeFileBytes(dir_.path("d.nra"), dubbed);
        EditTarget target;
        CDubAudio dub(&target);
        // The conversion returns the duration written, silence included: 4 × 2100 + 1500 + 100 =
        // 10000.
        std::uint32_t total = c.silence;
        for (std::uint16_t d : c.delays) {
            total += d;
        }
        EXPECT_EQ(dub.DubbedToWorking(dir_.wpath("d.nra").c_str(), dir_.wpath("w.tmp").c_str(),
                                      c.maximum),
                  total);
        EXPECT_EQ(target.error, 0);
        const Bytes working = t::readFileBytes(dir_.path("w.tmp"));
        EXPECT_EQ(t::le32At(working, 0), 0u) << "working layout";
        EXPECT_EQ(t::le32At(working, 12), 0u) << "audio does not count into the total";
        const StoredChunks chunks = storedAudioChunks(working);
        std::vector<std::size_t> sizes;
        std::vector<StoredRecord> records;
        for (const auto& chunk : chunks) {
            sizes.push_back(chunk.size());
            records.insert(records.end(), chunk.begin(), chunk.end());
        }
        EXPECT_EQ(sizes, c.chunkSizes);
        std::vector<StoredRecord> expected = recordsOf(packets, c.delays, c.lastPackets);
        if (c.silence != 0) {
            // Silence is stored as a record with a delay and no payload.
            expected.push_back({c.silence, {}});
        }
        EXPECT_EQ(records, expected);
        EXPECT_EQ(t::readFileBytes(dir_.path("d.nra")), dubbed) << "the source is only read";

        // Without file mapping the file is read instead, to the same result.
        ::setenv("NORVI_NO_MMAP", "1", 1);
        // Written under a second name and compared byte for byte with the first result; the
        // variable is unset right after, so the next case maps its file again.
        EXPECT_EQ(dub.DubbedToWorking(dir_.wpath("d.nra").c_str(), dir_.wpath("w2.tmp").c_str(),
                                      c.maximum),
                  total);
        ::unsetenv("NORVI_NO_MMAP");
        EXPECT_EQ(t::readFileBytes(dir_.path("w2.tmp")), working);
    }
}

TEST_F(DubbedToWorkingTest, UnreadableOrDamagedSourcesYieldNothing) {
    Bytes garbage(30, 0);
    // Resizing keeps the 30 zero bytes of the header and fills the rest with 0x5A: long enough for
    // several packets, none of them valid.
    garbage.resize(2000, 0x5A);
    Bytes cutPacket = narrationBytes(speechPackets(8));
    // Eight packets less 100 bytes leave seven whole ones, which is the 2100 ms expected below.
    cutPacket.resize(cutPacket.size() - 100); // the eighth packet is cut
    struct Case {
        std::string what;
        Bytes bytes;
        // Tells a missing file from an empty one, since the bytes are empty in both rows.
        bool file;
        std::uint32_t result;
        std::int32_t error;
    };
    const Case cases[] = {
        {"missing", {}, false, 0, 3},
        {"empty", {}, true, 0, 3},
        {"shorter than the header", Bytes(10, 0), true, 0, 0},
        {"no packet magic", garbage, true, 0, 0},
        {"a cut last packet", cutPacket, true, 2100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the file of the row before, so that a row without a file really finds none.
        fs::remove(dir_.path("d.nra"));
        if (c.file) {
            t::writeFileBytes(dir_.path("d.nra"), c.bytes);
        }
        EditTarget target;
        CDubAudio dub(&target);
        EXPECT_EQ(dub.DubbedToWorking(dir_.wpath("d.nra").c_str(), dir_.wpath("w.tmp").c_str(), 0),
                  c.result);
        EXPECT_EQ(target.error, c.error);
    }
    EditTarget target;
    CDubAudio dub(&target);
    // A null source counts as unreadable here and sets error 3, whereas ReplaceAudio turns a null
    // path away with no error.
    EXPECT_EQ(dub.DubbedToWorking(nullptr, dir_.wpath("w.tmp").c_str(), 0), 0u);
    EXPECT_EQ(target.error, 3);
}

TEST_F(DubbedToWorkingTest, AudioThatCannotBeWrittenIsNotReportedAsWritten) {
    t::writeFileBytes(dir_.path("d.nra"), narrationBytes(speechPackets(60)));
    EditTarget target;
    CDubAudio dub(&target);
    EXPECT_EQ(dub.DubbedToWorking(dir_.wpath("d.nra").c_str(),
                                  dir_.wpath("no/such/folder.tmp").c_str(), 0),
              0u);
    // Starts at a value other than 0, so the 0 expected below must come from the call.
    std::uint32_t written = 1;
    {
        // Room for the file head, not for the first chunk.
        t::FileSizeLimit limit(2000);
        // If the limit were not in force, the write would succeed and the test would say nothing
        // about a failing one. The 60 packets alone take 23400 bytes, far more than the 2000
        // allowed.
        ASSERT_TRUE(limit.active());
        written = dub.DubbedToWorking(dir_.wpath("d.nra").c_str(), dir_.wpath("w.tmp").c_str(), 0);
    }
    EXPECT_EQ(written, 0u);
    // Error 3 is for sources that cannot be read; a failed write shows in the returned duration of
    // 0 alone.
    EXPECT_EQ(target.error, 0);
}

} // namespace
