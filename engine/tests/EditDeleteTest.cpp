// Deleting screen and audio ranges, the primitives they are made of, and undo: tables of
// cases on small recordings, and properties on generated ones.
#include "EditFile.h"
#include "testsupport/AudioPacket.h"
#include "testsupport/RecordingBuilder.h"
#include "testsupport/RecordingGenerator.h"
#include "testsupport/SpeechFrames.h"
#include "testsupport/TempDir.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using norvi::CEditFile;
namespace t = norvi::test;
namespace rec = norvi::rec;
using Bytes = std::vector<std::uint8_t>;

constexpr std::int32_t kScreen = norvi::kScreenStream;
constexpr std::int32_t kAudio = norvi::kAudioStream;

// ---- Reading what the player reads ----

struct ReadRecord {
    std::uint64_t position = 0;
    std::uint32_t delay = 0;
    Bytes payload;
    bool key = false; // first record of a key chunk (screen)
    // Audio: the payload (held without it) had a splice mark in front.
    bool spliced = false;
    // Positions imply the delays; a record whose delay took over a neighbour's time is
    // the same record. Marks are checked where the tests look for them.
    bool operator==(const ReadRecord& o) const {
        return position == o.position && payload == o.payload && key == o.key;
    }
};

void PrintTo(const ReadRecord& r, std::ostream* os) {
    *os << r.payload.size() << "B@" << r.position << (r.key ? " key" : "")
        << (r.spliced ? " spliced" : "");
}

// Takes a splice mark off the front of an audio payload.
void takeMark(std::int32_t kind, ReadRecord& r) {
    const std::size_t mark =
        kind == kAudio ? rec::spliceMarkSize(r.payload.data(), r.payload.size()) : 0;
    if (mark != 0) {
        r.payload.erase(r.payload.begin(), r.payload.begin() + static_cast<std::ptrdiff_t>(mark));
        r.spliced = true;
    }
}

// Every record of a stream with a payload or a delay, from the start, through ReadNext.
std::vector<ReadRecord> readStream(CEditFile& file, std::int32_t kind) {
    std::uint64_t position = kind == kScreen ? file.SeekImage(0) : file.SeekAudio(0);
    std::vector<ReadRecord> out;
    for (int guard = 0; guard < 1000000; ++guard) {
        const std::uint8_t* data = nullptr;
        std::uint32_t length = 0;
        std::uint32_t delay = 0;
        std::int32_t chunkEnd = 0;
        if (file.ReadNext(kind, &data, &length, &delay, &chunkEnd) < 0) {
            return out;
        }
        position += delay;
        if (length != 0 && data == nullptr) {
            ADD_FAILURE() << "payload of " << length << " bytes not delivered at " << position;
        }
        if (length == 0 && delay == 0) {
            continue;
        }
        ReadRecord r;
        r.position = position;
        r.delay = delay;
        if (data != nullptr) {
            r.payload.assign(data, data + length);
        }
        r.key = kind == kScreen && file.IsScreenReset() != 0;
        takeMark(kind, r);
        out.push_back(std::move(r));
    }
    ADD_FAILURE() << "stream does not end";
    return out;
}

// The same from the record lists, chunk by chunk from the first: what saving writes.
// Reading from the start skips chunks that take no time before a key chunk.
std::vector<ReadRecord> listStream(CEditFile& file, std::int32_t kind) {
    std::vector<ReadRecord> out;
    std::uint64_t position = 0;
    for (std::uint32_t i = 0; i < file.ChunkCount(kind); ++i) {
        EXPECT_TRUE(file.Expand(kind, i));
        const rec::ChunkEntry* e = file.Chunk(kind, i);
        for (std::size_t r = 0; r < e->records->size(); ++r) {
            const rec::RecordRef& ref = (*e->records)[r];
            position += ref.delay;
            if (ref.length == 0 && ref.delay == 0) {
                continue;
            }
            ReadRecord rr;
            rr.position = position;
            rr.delay = ref.delay;
            EXPECT_TRUE(file.ReadPayload(ref, rr.payload));
            rr.key = kind == kScreen && e->isKey() && r == 0;
            takeMark(kind, rr);
            out.push_back(std::move(rr));
        }
    }
    return out;
}

// The player reads what the lists hold, except what takes no time before the key chunk
// it starts from.
void expectReadAsListed(CEditFile& file, std::int32_t kind, const std::vector<ReadRecord>& listed) {
    const std::vector<ReadRecord> read = readStream(file, kind);
    ASSERT_LE(read.size(), listed.size());
    const std::size_t skipped = listed.size() - read.size();
    for (std::size_t i = 0; i < skipped; ++i) {
        EXPECT_EQ(listed[i].position, 0u) << "record " << i << " is not read";
    }
    EXPECT_TRUE(std::equal(read.begin(), read.end(), listed.begin() + skipped))
        << "stream " << kind << " reads differently from its lists";
}

std::uint64_t lastPosition(const std::vector<ReadRecord>& records) {
    return records.empty() ? 0 : records.back().position;
}

// ---- The lists themselves ----

struct RefState {
    std::uint16_t delay = 0;
    std::uint32_t length = 0;
    bool hasHandle = false; // every payload here comes from the working copy
    std::uint64_t offset = 0;
    bool operator==(const RefState&) const = default;
};

struct EntryState {
    std::array<std::uint8_t, rec::kChunkHeaderSize> header{};
    std::uint64_t offset = 0;
    std::uint16_t editCount = 0;
    std::vector<RefState> refs;
    bool operator==(const EntryState&) const = default;
};

struct StreamState {
    std::vector<ReadRecord> records;
    std::vector<EntryState> entries;
    bool operator==(const StreamState&) const = default;
};

struct FileState {
    StreamState screen;
    StreamState audio;
    bool operator==(const FileState&) const = default;
};

// Reads first, then expands every chunk to compare the record lists.
StreamState captureStream(CEditFile& file, std::int32_t kind) {
    StreamState s;
    s.records = readStream(file, kind);
    for (std::uint32_t i = 0; i < file.ChunkCount(kind); ++i) {
        EXPECT_TRUE(file.Expand(kind, i));
        const rec::ChunkEntry* e = file.Chunk(kind, i);
        EntryState es;
        std::memcpy(es.header.data(), e->header, es.header.size());
        es.offset = e->offset;
        es.editCount = e->editCount;
        for (const rec::RecordRef& r : *e->records) {
            es.refs.push_back({r.delay, r.length, r.handle != norvi::os::kInvalidFile, r.offset});
        }
        s.entries.push_back(std::move(es));
    }
    return s;
}

FileState capture(CEditFile& file) {
    return {captureStream(file, kScreen), captureStream(file, kAudio)};
}

// Every record list sums to its entry's duration.
void expectListsConsistent(CEditFile& file) {
    for (const std::int32_t kind : {kScreen, kAudio}) {
        for (std::uint32_t i = 0; i < file.ChunkCount(kind); ++i) {
            const rec::ChunkEntry* e = file.Chunk(kind, i);
            if (e->records) {
                std::uint64_t sum = 0;
                for (const rec::RecordRef& r : *e->records) {
                    sum += r.delay;
                }
                EXPECT_EQ(sum, e->duration()) << "stream " << kind << " chunk " << i;
            }
        }
    }
}

// A recording written to a folder of its own and opened as the editable copy.
class Opened {
public:
    explicit Opened(const t::BuiltRecording& built) {
        built.writeTo(dir_.path("source.nrf"));
        opened_ = file_.Open(dir_.wpath("source.nrf").c_str()) == 1;
    }
    bool ok() const { return opened_; }
    CEditFile& file() { return file_; }
    // The same recording opened afresh, every chunk expanded: what undo must give back.
    FileState pristine() {
        CEditFile other;
        EXPECT_EQ(other.Open(dir_.wpath("source.nrf").c_str()), 1);
        return capture(other);
    }

private:
    t::TempDir dir_;
    CEditFile file_;
    bool opened_ = false;
};

// ---- Screen fixtures: payloads name their record ----

Bytes screenPayload(int id) {
    return {static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id ^ 0xA5), 0x3C};
}

int idOf(const Bytes& payload) {
    return payload.empty() ? -1 : payload[0];
}

t::Record screenRecord(int id, std::uint16_t delay) {
    return t::Record::screen(delay, screenPayload(id));
}

// Five chunks of four 100 ms records, ids 1..20 at 100 * id: key, continuation, key,
// continuation, continuation.
t::BuiltRecording fiveChunks() {
    t::RecordingPlan plan;
    for (int c = 0; c < 5; ++c) {
        std::vector<t::Record> records;
        for (int i = 1; i <= 4; ++i) {
            records.push_back(screenRecord(c * 4 + i, 100));
        }
        plan.chunks.push_back(c == 0 || c == 2 ? t::keyChunk(std::move(records))
                                               : t::continuationChunk(std::move(records)));
    }
    return t::buildRecording(plan);
}

t::BuiltRecording screenRecords(std::vector<std::vector<t::Record>> chunks) {
    t::RecordingPlan plan;
    for (auto& records : chunks) {
        plan.chunks.push_back(t::keyChunk(std::move(records)));
    }
    return t::buildRecording(plan);
}

struct Placed {
    int id = 0;
    std::uint64_t position = 0;
    bool operator==(const Placed&) const = default;
};

void PrintTo(const Placed& p, std::ostream* os) {
    *os << p.id << "@" << p.position;
}

std::vector<Placed> placed(const std::vector<ReadRecord>& records) {
    std::vector<Placed> out;
    for (const ReadRecord& r : records) {
        if (!r.payload.empty()) {
            out.push_back({idOf(r.payload), r.position});
        }
    }
    return out;
}

// Records first..last of fiveChunks moved earlier by `by`.
std::vector<Placed> shifted(int first, int last, std::int64_t by) {
    std::vector<Placed> out;
    for (int id = first; id <= last; ++id) {
        out.push_back({id, static_cast<std::uint64_t>(100 * id - by)});
    }
    return out;
}

// Records first..last of fiveChunks, all applied at one position.
std::vector<Placed> at(int first, int last, std::uint64_t position) {
    std::vector<Placed> out;
    for (int id = first; id <= last; ++id) {
        out.push_back({id, position});
    }
    return out;
}

std::vector<Placed> join(std::initializer_list<std::vector<Placed>> parts) {
    std::vector<Placed> out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// ---- Deleting screen ----

struct ScreenCase {
    const char* name;
    std::uint32_t start;
    std::uint32_t end;
    std::uint64_t duration; // of the screen stream afterwards
    std::vector<Placed> expected;
};

void PrintTo(const ScreenCase& c, std::ostream* os) {
    *os << c.name << " [" << c.start << ", " << c.end << ")";
}

class EditDeleteScreenCase : public testing::TestWithParam<ScreenCase> {};

TEST_P(EditDeleteScreenCase, KeepsTheImageUpdatesItMustAndUndoes) {
    const ScreenCase& c = GetParam();
    Opened o(fiveChunks());
    ASSERT_TRUE(o.ok());
    CEditFile& f = o.file();
    ASSERT_TRUE(f.UndoLogEmpty());
    const std::vector<ReadRecord> audio = readStream(f, kAudio);

    EXPECT_EQ(f.DeleteScreen(c.start, c.end, 1), 1);
    EXPECT_GT(f.ChangeCounter(), 0u);
    EXPECT_EQ(f.StreamDuration(kScreen), c.duration);
    const std::vector<ReadRecord> screen = readStream(f, kScreen);
    EXPECT_EQ(placed(screen), c.expected);
    EXPECT_EQ(lastPosition(screen), c.duration);
    for (const ReadRecord& r : screen) {
        const int id = idOf(r.payload);
        if (id > 0) {
            EXPECT_EQ(r.key, id == 1 || id == 9) << "record " << id;
        }
    }
    EXPECT_EQ(readStream(f, kAudio), audio) << "the audio stream is not touched";
    expectListsConsistent(f);

    EXPECT_EQ(f.UndoGroup(), 1);
    EXPECT_EQ(f.ChangeCounter(), 0u);
    EXPECT_TRUE(f.UndoLogEmpty());
    EXPECT_EQ(capture(f), o.pristine());
}

INSTANTIATE_TEST_SUITE_P(
    Table, EditDeleteScreenCase,
    testing::Values(
        ScreenCase{"InsideOneRecord", 1010, 1050, 1960,
                   join({shifted(1, 10, 0), at(11, 11, 1060), shifted(12, 20, 40)})},
        ScreenCase{"AcrossRecordsOfOneChunk", 150, 350, 1800,
                   join({shifted(1, 1, 0), at(2, 3, 100), at(4, 4, 200), shifted(5, 20, 200)})},
        // No key chunk between: every update in the range stays, taking no time.
        ScreenCase{"AcrossChunksWithoutAKeyChunk", 250, 650, 1600,
                   join({shifted(1, 2, 0), at(3, 6, 200), at(7, 7, 300), shifted(8, 20, 400)})},
        // Key chunk 2 rebuilds the image: the rest of chunk 0 and all of chunk 1 go.
        ScreenCase{
            "AcrossAKeyChunk", 250, 1350, 900,
            join({shifted(1, 2, 0), at(9, 13, 200), at(14, 14, 300), shifted(15, 20, 1100)})},
        // The start record is the last of its chunk: it stays, at delay 0.
        ScreenCase{"StartRecordEndsItsChunk", 350, 1350, 1000,
                   join({shifted(1, 3, 0), at(4, 4, 300), at(9, 13, 300), at(14, 14, 400),
                         shifted(15, 20, 1000)})},
        ScreenCase{"KeyChunkRightAfterTheStartChunk", 650, 1250, 1400,
                   join({shifted(1, 6, 0), at(9, 12, 600), at(13, 13, 700), shifted(14, 20, 600)})},
        ScreenCase{"ExactlyOneChunk", 400, 800, 1600,
                   join({shifted(1, 4, 0), shifted(9, 20, 400)})},
        ScreenCase{"FromTheStart", 0, 150, 1850, join({at(1, 1, 0), shifted(2, 20, 150)})},
        // Reaching the end: the stream ends where the record covering start began.
        ScreenCase{"PastTheEnd", 1250, 5000, 1200, shifted(1, 12, 0)},
        ScreenCase{"ToTheEnd", 1250, 2000, 1200, shifted(1, 12, 0)},
        ScreenCase{"ToTheEndFromARecordStart", 1200, 2000, 1200, shifted(1, 12, 0)},
        ScreenCase{"AllBut50ms", 25, 1975, 0, {}},
        ScreenCase{"AllBut100ms", 0, 1900, 100, join({at(9, 19, 0), at(20, 20, 100)})},
        ScreenCase{"FromTheStartToTheEnd", 0, 2000, 0, {}}),
    [](const testing::TestParamInfo<ScreenCase>& info) { return std::string(info.param.name); });

TEST(EditDeleteScreen, ShortensTheRecordThatHoldsTheRange) {
    // One record spanning [1000, 5000).
    Opened o(
        screenRecords({{screenRecord(1, 1000), screenRecord(2, 4000), screenRecord(3, 1000)}}));
    ASSERT_TRUE(o.ok());
    CEditFile& f = o.file();
    EXPECT_EQ(f.DeleteScreen(2000, 3000, 1), 1);
    EXPECT_EQ(f.StreamDuration(kScreen), 5000u);
    EXPECT_EQ(placed(readStream(f, kScreen)),
              (std::vector<Placed>{{1, 1000}, {2, 4000}, {3, 5000}}));
    const rec::ChunkEntry* e = f.Chunk(kScreen, 0);
    ASSERT_TRUE(e->records);
    ASSERT_EQ(e->records->size(), 3u);
    EXPECT_EQ((*e->records)[1].delay, 3000);
    EXPECT_EQ(f.UndoGroup(), 1);
    EXPECT_EQ(f.ChangeCounter(), 0u);
    EXPECT_EQ(capture(f), o.pristine());
}

TEST(EditDeleteScreen, AnEmptyRangeChangesNothing) {
    Opened o(fiveChunks());
    ASSERT_TRUE(o.ok());
    CEditFile& f = o.file();
    EXPECT_EQ(f.DeleteScreen(500, 500, 1), 0);
    EXPECT_EQ(f.DeleteScreen(600, 500, 1), 0);
    EXPECT_TRUE(f.UndoLogEmpty());
    EXPECT_EQ(f.ChangeCounter(), 0u);
}

TEST(EditDeleteScreen, ARangeBeyondTheShortenedStreamLeavesItsLastRecord) {
    Opened o(fiveChunks());
    ASSERT_TRUE(o.ok());
    CEditFile& f = o.file();
    ASSERT_EQ(f.DeleteScreen(1250, 2000, 1), 1); // the screen now ends at 1200
    const FileState before = capture(f);
    const std::uint32_t counter = f.ChangeCounter();

    EXPECT_EQ(f.DeleteScreen(1500, 1800, 1), 0);
    EXPECT_EQ(f.DeleteScreen(1200, 1800, 1), 0);
    EXPECT_EQ(f.ChangeCounter(), counter);
    EXPECT_EQ(capture(f), before);
    EXPECT_EQ(placed(readStream(f, kScreen)), shifted(1, 12, 0));
}

TEST(EditDeleteScreen, RemaindersLongerThanOneDelayKeepTheirTime) {
    // Two still periods of 60 s in one chunk, each ending with an update.
    Opened o(
        screenRecords({{screenRecord(1, 60000), screenRecord(2, 60000)}, {screenRecord(3, 100)}}));
    ASSERT_TRUE(o.ok());
    CEditFile& f = o.file();
    // 50 s before start and 50 s after end are left: more than a 16-bit delay holds.
    EXPECT_EQ(f.DeleteScreen(50000, 70000, 1), 1);
    EXPECT_EQ(f.StreamDuration(kScreen), 100100u);
    EXPECT_EQ(placed(readStream(f, kScreen)),
              (std::vector<Placed>{{1, 0}, {2, 100000}, {3, 100100}}));
    expectListsConsistent(f);
    EXPECT_EQ(f.UndoGroup(), 1);
    EXPECT_TRUE(f.UndoLogEmpty());
    EXPECT_EQ(capture(f), o.pristine());
}

TEST(EditDeleteScreen, UpdatesThatTakeNoTimeAtAChunkEndSurviveAnEdit) {
    // Chunk 0 ends with an update at delay 0 (a large update split in two).
    Opened o(screenRecords({{screenRecord(1, 100), screenRecord(2, 0)},
                            {screenRecord(3, 100), screenRecord(4, 100)}}));
    ASSERT_TRUE(o.ok());
    CEditFile& f = o.file();
    ASSERT_EQ(placed(readStream(f, kScreen)),
              (std::vector<Placed>{{1, 100}, {2, 100}, {3, 200}, {4, 300}}));
    EXPECT_EQ(f.DeleteScreen(20, 50, 1), 1);
    EXPECT_EQ(placed(readStream(f, kScreen)),
              (std::vector<Placed>{{1, 70}, {2, 70}, {3, 170}, {4, 270}}));
}

// ---- Audio fixtures: one packet per 300 ms, payloads looked up by content ----

const t::Signal kSpeech = t::Signal::speech(1);

// Payload of audio record i with `packets` packets of 300 ms.
Bytes audioPayload(int i, int packets = 1) {
    return t::speechPayload(kSpeech, static_cast<std::size_t>(i) * 10, packets);
}

// Audio records of the given packet counts, `perChunk` records to a chunk; the screen
// stream follows as still periods.
t::BuiltRecording audioRecords(const std::vector<int>& packets, std::size_t perChunk) {
    t::RecordingPlan plan;
    std::vector<t::Record> records;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        records.push_back(t::Record::audio(static_cast<std::uint16_t>(300 * packets[i]),
                                           audioPayload(static_cast<int>(i), packets[i])));
        if (records.size() == perChunk || i + 1 == packets.size()) {
            plan.chunks.push_back(t::audioChunk(std::move(records)));
            records.clear();
        }
    }
    return t::buildRecording(plan);
}

// Where each packet of a payload starts, and where the last one ends.
std::vector<std::uint32_t> packetBounds(const Bytes& payload) {
    std::vector<std::uint32_t> out{0};
    while (out.back() + 4 <= payload.size()) {
        const std::uint32_t size = payload[out.back() + 2] | (payload[out.back() + 3] << 8);
        if (size == 0) {
            break;
        }
        out.push_back(out.back() + size);
    }
    return out;
}

constexpr int kAudioCount = 100; // 30 s

t::BuiltRecording thirtySeconds() {
    return audioRecords(std::vector<int>(kAudioCount, 1), 4);
}

struct Heard {
    int id = 0; // record number of the source, -1 for silence
    std::uint64_t position = 0;
    bool spliced = false; // behind a splice mark
    bool operator==(const Heard&) const = default;
};

void PrintTo(const Heard& h, std::ostream* os) {
    *os << (h.spliced ? "|" : "") << h.id << "@" << h.position;
}

// The first of them behind a splice mark.
std::vector<Heard> spliced(std::vector<Heard> heard) {
    heard.front().spliced = true;
    return heard;
}

std::vector<Heard> heard(const std::vector<ReadRecord>& records) {
    static const std::map<Bytes, int> ids = [] {
        std::map<Bytes, int> m;
        for (int i = 0; i < kAudioCount; ++i) {
            m.emplace(audioPayload(i), i);
        }
        return m;
    }();
    std::vector<Heard> out;
    for (const ReadRecord& r : records) {
        int id = -1;
        if (!r.payload.empty()) {
            const auto it = ids.find(r.payload);
            id = it == ids.end() ? -2 : it->second;
        }
        out.push_back({id, r.position, r.spliced});
    }
    return out;
}

// Source records first..last moved earlier by `by`.
std::vector<Heard> heardShifted(int first, int last, std::int64_t by) {
    std::vector<Heard> out;
    for (int i = first; i <= last; ++i) {
        out.push_back({i, static_cast<std::uint64_t>(300 * (i + 1) - by)});
    }
    return out;
}

std::vector<Heard> joinHeard(std::initializer_list<std::vector<Heard>> parts) {
    std::vector<Heard> out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

TEST(EditDeleteAudio, PacketsThatTakeNoTimeAtAChunkEndAreHeard) {
    t::RecordingPlan plan;
    plan.chunks.push_back(t::audioChunk(
        {t::Record::audio(300, audioPayload(0)), t::Record::audio(0, audioPayload(1))}));
    plan.chunks.push_back(t::audioChunk({t::Record::audio(300, audioPayload(2))}));
    Opened o(t::buildRecording(plan));
    ASSERT_TRUE(o.ok());
    CEditFile& f = o.file();
    EXPECT_EQ(heard(readStream(f, kAudio)), (std::vector<Heard>{{0, 300}, {1, 300}, {2, 600}}));
    EXPECT_EQ(f.DeleteAudio(300, 600, 1), 1);
    EXPECT_EQ(heard(readStream(f, kAudio)), (std::vector<Heard>{{0, 300}, {1, 300}}));
}

// ---- Deleting audio ----

struct AudioCase {
    const char* name;
    std::uint32_t start;
    std::uint32_t end;
    std::uint64_t duration; // of the audio stream afterwards
    std::vector<Heard> expected;
};

void PrintTo(const AudioCase& c, std::ostream* os) {
    *os << c.name << " [" << c.start << ", " << c.end << ")";
}

class EditDeleteAudioCase : public testing::TestWithParam<AudioCase> {};

TEST_P(EditDeleteAudioCase, CutsAtPacketsWithSilenceAndUndoes) {
    const AudioCase& c = GetParam();
    Opened o(thirtySeconds());
    ASSERT_TRUE(o.ok());
    CEditFile& f = o.file();
    ASSERT_TRUE(f.UndoLogEmpty());
    ASSERT_EQ(f.StreamDuration(kAudio), 30000u);
    const std::vector<ReadRecord> screen = readStream(f, kScreen);

    EXPECT_EQ(f.DeleteAudio(c.start, c.end, 1), 1);
    EXPECT_GT(f.ChangeCounter(), 0u);
    EXPECT_EQ(f.StreamDuration(kAudio), c.duration);
    const std::vector<ReadRecord> audio = readStream(f, kAudio);
    EXPECT_EQ(heard(audio), c.expected);
    EXPECT_EQ(lastPosition(audio), c.duration);
    for (const ReadRecord& r : audio) {
        EXPECT_NO_THROW(t::audioPayloadFrames(r.payload)) << "at " << r.position;
    }
    EXPECT_EQ(readStream(f, kScreen), screen) << "the screen stream is not touched";
    expectListsConsistent(f);

    EXPECT_EQ(f.UndoGroup(), 1);
    EXPECT_EQ(f.ChangeCounter(), 0u);
    EXPECT_TRUE(f.UndoLogEmpty());
    EXPECT_EQ(capture(f), o.pristine());
}

INSTANTIATE_TEST_SUITE_P(
    Table, EditDeleteAudioCase,
    testing::Values(
        // Record 33 [9900, 10200) is split at 100 ms, record 66 [19800, 20100) at 200 ms;
        // neither head nor tail keeps its packet, and two 10 ms silences meet at 10000.
        AudioCase{"TwentyMsOfSilenceAtTheJunction", 10000, 20000, 20000,
                  joinHeard({heardShifted(0, 32, 0),
                             {{-1, 9990}, {-1, 10000}, {-1, 10010}, {-1, 10100}},
                             spliced(heardShifted(67, 99, 10000))})},
        // No silence at a cut on packet edges: the mark alone tells the decoder.
        AudioCase{"OnRecordBoundaries", 9000, 12000, 27000,
                  joinHeard({heardShifted(0, 29, 0), spliced(heardShifted(40, 99, 3000))})},
        // Both ends inside record 33: its packet survives in the last part, right after
        // record 32 as before, so nothing is marked.
        AudioCase{"InsideOneRecord", 10010, 10100, 29910,
                  joinHeard({heardShifted(0, 32, 0),
                             {{-1, 10000}, {-1, 10010}, {-1, 10020}, {33, 10110}},
                             heardShifted(34, 99, 90)})},
        // The speech left at the start came from inside the recording: its mark carries
        // the frames before it.
        AudioCase{"FromTheStart", 0, 1000, 29000,
                  joinHeard({{{-1, 10}, {3, 200, true}}, heardShifted(4, 99, 1000)})},
        AudioCase{"ToTheEnd", 27000, 30000, 27000, heardShifted(0, 89, 0)},
        // Past the end the range keeps its length and ends at the end: [27800, 30000).
        // The head of record 92 keeps its packet (90 ms over is less than half of it).
        AudioCase{"PastTheEndMovesBack", 28800, 31000, 27800,
                  joinHeard({heardShifted(0, 91, 0), {{92, 27790}, {-1, 27800}}})},
        AudioCase{"Everything", 0, 30000, 0, {}},
        // Longer than the audio: it all goes, the range does not wrap below 0.
        AudioCase{"LongerThanTheAudio", 5000, 100000, 0, {}}),
    [](const testing::TestParamInfo<AudioCase>& info) { return std::string(info.param.name); });

TEST(EditDeleteAudio, AnEmptyRangeChangesNothing) {
    Opened o(thirtySeconds());
    ASSERT_TRUE(o.ok());
    CEditFile& f = o.file();
    EXPECT_EQ(f.DeleteAudio(5000, 5000, 1), 1);
    EXPECT_EQ(f.DeleteAudio(6000, 5000, 1), 1);
    EXPECT_TRUE(f.UndoLogEmpty());
    EXPECT_EQ(f.StreamDuration(kAudio), 30000u);
}

TEST(EditDeleteAudio, JoinsTheGroupItIsGiven) {
    Opened o(thirtySeconds());
    ASSERT_TRUE(o.ok());
    CEditFile& f = o.file();
    const FileState pristine = o.pristine();
    // One user operation: screen first, audio in the same group.
    ASSERT_EQ(f.DeleteScreen(10000, 20000, 1), 1);
    ASSERT_EQ(f.DeleteAudio(10000, 20000, 0), 1);
    EXPECT_EQ(f.StreamDuration(kScreen), 20000u);
    EXPECT_EQ(f.StreamDuration(kAudio), 20000u);
    EXPECT_EQ(f.UndoGroup(), 1);
    EXPECT_TRUE(f.UndoLogEmpty());
    EXPECT_EQ(f.ChangeCounter(), 0u);
    EXPECT_EQ(capture(f), pristine);
}

// ---- Primitives ----

TEST(EditDeletePrimitives, SetDelayLogsOnlyRealChanges) {
    Opened o(fiveChunks());
    ASSERT_TRUE(o.ok());
    CEditFile& f = o.file();
    EXPECT_EQ(f.SetDelay(kScreen, 0, 1, 100, 1), 0);
    EXPECT_TRUE(f.UndoLogEmpty());
    EXPECT_EQ(f.ChangeCounter(), 0u);

    EXPECT_EQ(f.SetDelay(kScreen, 0, 1, 40, 1), 1);
    EXPECT_EQ(f.ChangeCounter(), 2u); // the copy put in, the old one taken out
    EXPECT_EQ(f.ChunkDuration(kScreen, 0), 340u);
    EXPECT_EQ((*f.Chunk(kScreen, 0)->records)[1].delay, 40);
    EXPECT_EQ(placed(readStream(f, kScreen)), join({shifted(1, 1, 0), shifted(2, 20, 60)}));
    EXPECT_EQ(f.UndoGroup(), 1);
    EXPECT_EQ(f.UndoGroup(), 0);
    EXPECT_EQ(f.ChangeCounter(), 0u);
    EXPECT_EQ(capture(f), o.pristine());
}

TEST(EditDeletePrimitives, ZeroDelaysGivesTheGroupToItsFirstRealChange) {
    Opened o(fiveChunks());
    ASSERT_TRUE(o.ok());
    CEditFile& f = o.file();
    ASSERT_EQ(f.SetDelay(kScreen, 0, 0, 0, 1), 1); // group 1
    const FileState afterFirst = capture(f);
    // Record 0 is already 0: the group starts at record 1.
    EXPECT_EQ(f.ZeroDelays(kScreen, 0, 0, 3, 1), 0u);
    EXPECT_EQ(f.ChunkDuration(kScreen, 0), 100u);
    EXPECT_EQ(f.ZeroDelays(kScreen, 0, 0, 3, 1), 1u) << "nothing changed, g is left";
    EXPECT_EQ(f.UndoGroup(), 1);
    EXPECT_EQ(capture(f), afterFirst);
    EXPECT_EQ(f.UndoGroup(), 1);
    EXPECT_TRUE(f.UndoLogEmpty());
    EXPECT_EQ(capture(f), o.pristine());
}

TEST(EditDeletePrimitives, TakeRefsNotesWhereTheyWereAndUndoes) {
    Opened o(fiveChunks());
    ASSERT_TRUE(o.ok());
    CEditFile& f = o.file();
    const std::vector<rec::RecordRef> taken = f.TakeRefs(kScreen, 1, 1, 2, 1);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].positionIndex, 1);
    EXPECT_EQ(taken[1].positionIndex, 2);
    EXPECT_EQ(f.ChunkDuration(kScreen, 1), 200u);
    EXPECT_EQ(placed(readStream(f, kScreen)), join({shifted(1, 5, 0), shifted(8, 20, 200)}));
    EXPECT_TRUE(f.TakeRefs(kScreen, 1, 9, 1, 1).empty()) << "past the list";
    EXPECT_EQ(f.ChangeCounter(), 1u);
    EXPECT_EQ(f.UndoGroup(), 1);
    EXPECT_EQ(capture(f), o.pristine());
}

TEST(EditDeletePrimitives, AGapIsMadeOfMinuteReferences) {
    Opened o(fiveChunks());
    ASSERT_TRUE(o.ok());
    CEditFile& f = o.file();
    // Inside record 2 [100, 200): the still period starts where that record starts.
    f.InsertGap(kScreen, 150, 130000, 1);
    const rec::RecordList& refs = *f.Chunk(kScreen, 0)->records;
    ASSERT_EQ(refs.size(), 7u);
    EXPECT_EQ(refs[1].delay, 60000);
    EXPECT_EQ(refs[2].delay, 60000);
    EXPECT_EQ(refs[3].delay, 10000);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(refs[i].length, 0u);
        EXPECT_EQ(refs[i].handle, norvi::os::kInvalidFile);
    }
    EXPECT_EQ(f.StreamDuration(kScreen), 132000u);
    EXPECT_EQ(placed(readStream(f, kScreen)), join({shifted(1, 1, 0), shifted(2, 20, -130000)}));

    expectListsConsistent(f);
    EXPECT_EQ(f.UndoGroup(), 1);
    EXPECT_TRUE(f.UndoLogEmpty());
    EXPECT_EQ(capture(f), o.pristine());
}

TEST(EditDeletePrimitives, AnAudioGapStartsAtItsPosition) {
    Opened o(thirtySeconds());
    ASSERT_TRUE(o.ok());
    CEditFile& f = o.file();
    f.InsertGap(kAudio, 10000, 130000, 1);
    EXPECT_EQ(f.StreamDuration(kAudio), 160000u);
    EXPECT_EQ(heard(readStream(f, kAudio)), joinHeard({heardShifted(0, 32, 0),
                                                       {{-1, 9990},
                                                        {-1, 10000},
                                                        {-1, 70000},
                                                        {-1, 130000},
                                                        {-1, 140000},
                                                        {-1, 140010},
                                                        {33, 140200}},
                                                       heardShifted(34, 99, -130000)}));
    EXPECT_EQ(f.UndoGroup(), 1);
    EXPECT_TRUE(f.UndoLogEmpty());
    EXPECT_EQ(capture(f), o.pristine());
}

// Records of three packets whose frames run on from one record to the next, as a
// recorder writes them.
t::BuiltRecording threePacketRecords(int count) {
    std::vector<t::Record> records;
    for (int i = 0; i < count; ++i) {
        records.push_back(
            t::Record::audio(900, t::speechPayload(kSpeech, static_cast<std::size_t>(i) * 30, 3)));
    }
    t::RecordingPlan plan;
    plan.chunks.push_back(t::audioChunk(std::move(records)));
    return t::buildRecording(plan);
}

// The frames a splice mark in front of a payload carries; nothing without a mark.
std::optional<std::vector<t::G723Frame>> markedFrames(const Bytes& payload) {
    const std::size_t size = rec::spliceMarkSize(payload.data(), payload.size());
    if (size == 0) {
        return std::nullopt;
    }
    std::vector<t::G723Frame> frames;
    EXPECT_TRUE(
        rec::forEachPacketFrame(payload.data(), size, [&](const std::uint8_t* f, std::size_t n) {
            frames.emplace_back(f, f + n);
        }));
    return frames;
}

// Every audio payload through ReadNext, splice marks included.
std::vector<Bytes> rawAudio(CEditFile& f) {
    f.SeekAudio(0);
    std::vector<Bytes> out;
    const std::uint8_t* data = nullptr;
    std::uint32_t length = 0, delay = 0;
    std::int32_t chunkEnd = 0;
    while (f.ReadNext(kAudio, &data, &length, &delay, &chunkEnd) >= 0) {
        if (data != nullptr && length != 0) {
            out.emplace_back(data, data + length);
        }
    }
    return out;
}

TEST(EditDeletePrimitives, AnAudioGapThatDropsAPacketMarksTheSpeechAfterIt) {
    // Splitting a record of three packets at 450 ms keeps the first packet before the gap
    // and the third after it: the speech after the gap no longer follows on, and its mark
    // carries the frames before its packet where it was recorded. Split elsewhere, the
    // two halves still follow on.
    const struct {
        std::uint32_t at;
        bool marked;
    } cases[] = {{2 * 900 + 450, true}, {2 * 900 + 300, false}, {2 * 900 + 100, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        Opened o(threePacketRecords(6));
        ASSERT_TRUE(o.ok());
        CEditFile& f = o.file();
        f.InsertGap(kAudio, c.at, 1000, 1);
        const std::vector<Bytes> audio = rawAudio(f);
        std::size_t marks = 0;
        for (const Bytes& payload : audio) {
            if (const auto frames = markedFrames(payload)) {
                ++marks;
                // The third packet of record 2 starts at frame 80.
                EXPECT_EQ(*frames, t::speechFrames(kSpeech, rec::kSpliceMarkFrames,
                                                   80 - rec::kSpliceMarkFrames));
            }
        }
        EXPECT_EQ(marks, c.marked ? 1u : 0u);
        EXPECT_EQ(f.StreamDuration(kAudio), 6 * 900u + 1000);
        EXPECT_EQ(f.UndoGroup(), 1);
        EXPECT_EQ(capture(f), o.pristine());
    }
}

struct WalkCase {
    const char* name;
    std::uint32_t t;
    int packets;            // of the payload that are included
    std::uint32_t duration; // ms they hold
};

void PrintTo(const WalkCase& c, std::ostream* os) {
    *os << c.name << " t=" << c.t;
}

class EditDeletePacketWalk : public testing::TestWithParam<WalkCase> {};

// Three packets of 300 ms: a packet counts when at most half of it lies past t.
TEST_P(EditDeletePacketWalk, IncludesAPacketWhenAtMostHalfOfItIsOver) {
    const WalkCase& c = GetParam();
    const Bytes three = audioPayload(0, 3);
    const std::vector<std::uint32_t> bounds = packetBounds(three);
    ASSERT_EQ(bounds.size(), 4u);
    ASSERT_EQ(bounds.back(), three.size());
    const norvi::PacketSpan span =
        CEditFile::PacketWalk(three.data(), static_cast<std::uint32_t>(three.size()), c.t);
    EXPECT_EQ(span.bytes, bounds[static_cast<std::size_t>(c.packets)]);
    EXPECT_EQ(span.duration, c.duration);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EditDeletePacketWalk,
    testing::Values(WalkCase{"Nothing", 0, 0, 0}, WalkCase{"JustOverHalf", 149, 0, 0},
                    WalkCase{"ExactlyHalf", 150, 1, 300}, WalkCase{"OnePacket", 300, 1, 300},
                    WalkCase{"SecondJustOverHalf", 449, 1, 300},
                    WalkCase{"SecondExactlyHalf", 450, 2, 600},
                    WalkCase{"SecondLessThanHalf", 451, 2, 600}, WalkCase{"All", 900, 3, 900},
                    WalkCase{"BeyondTheEnd", 5000, 3, 900}),
    [](const testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });

TEST(EditDeletePrimitives, PacketWalkStopsAtWhatIsNotAPacket) {
    const Bytes packet = audioPayload(0);
    const auto size = static_cast<std::uint32_t>(packet.size());
    // A broken magic ends the walk after the first packet.
    Bytes broken = audioPayload(0, 3);
    broken[size] = 0;
    EXPECT_EQ(
        CEditFile::PacketWalk(broken.data(), static_cast<std::uint32_t>(broken.size()), 900).bytes,
        size);
    // Fewer than 11 bytes after the last packet are not a packet.
    Bytes tail = packet;
    tail.insert(tail.end(), {0xCD, 0xAB, 0, 0, 0, 0, 30, 0, 0, 0});
    const norvi::PacketSpan s =
        CEditFile::PacketWalk(tail.data(), static_cast<std::uint32_t>(tail.size()), 900);
    EXPECT_EQ(s.bytes, size);
    EXPECT_EQ(s.duration, 300u);
    // A 30 ms packet: half is 15 ms.
    const Bytes small = t::speechPayload(kSpeech, 0, 2, 1);
    const std::vector<std::uint32_t> bounds = packetBounds(small);
    ASSERT_EQ(bounds.size(), 3u);
    const auto smallSize = static_cast<std::uint32_t>(small.size());
    EXPECT_EQ(CEditFile::PacketWalk(small.data(), smallSize, 45).bytes, bounds[2]);
    EXPECT_EQ(CEditFile::PacketWalk(small.data(), smallSize, 44).bytes, bounds[1]);
    EXPECT_EQ(CEditFile::PacketWalk(small.data(), smallSize, 15).bytes, bounds[1]);
    EXPECT_EQ(CEditFile::PacketWalk(small.data(), smallSize, 14).bytes, 0u);
    EXPECT_EQ(CEditFile::PacketWalk(nullptr, 0, 300).bytes, 0u);
}

struct Piece {
    std::uint16_t delay = 0;
    int packets = 0; // of the record's payload, counted from `first`
    int first = 0;
    bool operator==(const Piece&) const = default;
};

void PrintTo(const Piece& p, std::ostream* os) {
    *os << p.delay << "ms[" << p.first << "+" << p.packets << "]";
}

struct SplitCase {
    const char* name;
    int record;      // 0: one packet, 300 ms; 1: three packets, 900 ms
    std::uint32_t e; // offset into it
    std::vector<Piece> expected;
};

void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.name << " e=" << c.e;
}

class EditDeleteSplitAudio : public testing::TestWithParam<SplitCase> {};

TEST_P(EditDeleteSplitAudio, PadsTheSplitWithSilence) {
    const SplitCase& c = GetParam();
    Opened o(audioRecords({1, 3}, 2));
    ASSERT_TRUE(o.ok());
    CEditFile& f = o.file();
    ASSERT_TRUE(f.Expand(kAudio, 0));
    const rec::RecordRef old = (*f.Chunk(kAudio, 0)->records)[c.record];
    Bytes payload;
    ASSERT_TRUE(f.ReadPayload(old, payload));
    const std::vector<std::uint32_t> bounds = packetBounds(payload);
    ASSERT_EQ(bounds.back(), payload.size());
    const auto packetAt = [&](std::uint64_t byte) {
        const auto it = std::find(bounds.begin(), bounds.end(), byte);
        EXPECT_NE(it, bounds.end()) << "byte " << byte << " is inside a packet";
        return static_cast<int>(it - bounds.begin());
    };

    EXPECT_EQ(f.SplitAudio(0, c.record, c.e, 1), c.expected.size() > 1 ? 0u : 1u);
    const rec::RecordList& refs = *f.Chunk(kAudio, 0)->records;
    std::vector<Piece> pieces;
    const std::size_t count = refs.size() - 1; // the other record stays
    for (std::size_t i = static_cast<std::size_t>(c.record);
         i < static_cast<std::size_t>(c.record) + count; ++i) {
        const rec::RecordRef& r = refs[i];
        Piece p{r.delay, 0, 0};
        if (r.length != 0) {
            EXPECT_EQ(r.handle, old.handle);
            p.first = packetAt(r.offset - old.offset);
            p.packets = packetAt(r.offset - old.offset + r.length) - p.first;
        }
        pieces.push_back(p);
    }
    EXPECT_EQ(pieces, c.expected);
    expectListsConsistent(f);
    EXPECT_EQ(f.StreamDuration(kAudio), 1200u);
    if (c.expected.size() > 1) {
        EXPECT_EQ(f.UndoGroup(), 1);
    }
    EXPECT_TRUE(f.UndoLogEmpty());
    EXPECT_EQ(capture(f), o.pristine());
}

INSTANTIATE_TEST_SUITE_P(
    Table, EditDeleteSplitAudio,
    testing::Values(
        SplitCase{"At5ms", 0, 5, {{5, 0, 0}, {10, 0, 0}, {285, 1, 0}}},
        SplitCase{"At10ms", 0, 10, {{10, 0, 0}, {10, 0, 0}, {280, 1, 0}}},
        SplitCase{"At11ms", 0, 11, {{1, 0, 0}, {10, 0, 0}, {10, 0, 0}, {279, 1, 0}}},
        SplitCase{"InTheMiddle", 0, 150, {{140, 0, 0}, {10, 0, 0}, {10, 0, 0}, {140, 0, 0}}},
        SplitCase{"NearTheEnd", 0, 290, {{280, 1, 0}, {10, 0, 0}, {10, 0, 0}}},
        SplitCase{"LessThan10msBeforeTheEnd", 0, 295, {{285, 1, 0}, {10, 0, 0}, {5, 0, 0}}},
        SplitCase{"ThreePackets", 1, 460, {{450, 2, 0}, {10, 0, 0}, {10, 0, 0}, {430, 1, 2}}},
        SplitCase{"AtTheStart", 0, 0, {{300, 1, 0}}}, SplitCase{"AtTheEnd", 0, 300, {{300, 1, 0}}}),
    [](const testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

// ---- Properties on generated recordings ----

// What a screen deletion must leave, from the records before it (see DeleteScreen).
void expectScreenDeleted(const std::vector<ReadRecord>& before,
                         const std::vector<ReadRecord>& after, std::uint64_t length,
                         std::uint64_t a, std::uint64_t b, std::uint64_t newLength) {
    if (a >= length) {
        EXPECT_EQ(after, before);
        EXPECT_EQ(newLength, length);
        return;
    }
    std::uint64_t d = 0; // start of the record that covers a
    std::vector<ReadRecord> prefix, middle, suffix;
    for (const ReadRecord& r : before) {
        if (r.position <= a) {
            d = r.position;
            prefix.push_back(r);
        } else if (b < length && r.position <= b) {
            middle.push_back(r);
        } else if (b < length) {
            ReadRecord moved = r;
            moved.position -= b - a;
            suffix.push_back(moved);
        }
    }
    const std::uint64_t expectedLength = b < length ? length - (b - a) : d;
    if (expectedLength < 100) {
        EXPECT_EQ(newLength, 0u);
        EXPECT_TRUE(after.empty());
        return;
    }
    EXPECT_EQ(newLength, expectedLength);
    ASSERT_GE(after.size(), prefix.size() + suffix.size());
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), after.begin())) << "before the range";
    EXPECT_TRUE(std::equal(suffix.begin(), suffix.end(), after.end() - suffix.size()))
        << "after the range";
    // In the range: updates in their order, all applied at d. Those from the start of
    // the last key chunk before the end record on must all be there; earlier ones may go.
    std::size_t required = 0;
    for (std::size_t i = 0; i < middle.size(); ++i) {
        if (middle[i].key) {
            required = i;
        }
    }
    if (!suffix.empty() && suffix.front().key) {
        required = middle.size();
    }
    std::size_t next = 0;
    for (auto it = after.begin() + prefix.size(); it != after.end() - suffix.size(); ++it) {
        if (it->payload.empty()) {
            continue;
        }
        EXPECT_EQ(it->position, d);
        while (next < middle.size() && middle[next].payload != it->payload) {
            EXPECT_TRUE(next < required || middle[next].payload.empty())
                << "an update that no key chunk replaces was dropped";
            ++next;
        }
        ASSERT_LT(next, middle.size()) << "an update that was not in the range";
        EXPECT_EQ(it->key, middle[next].key);
        ++next;
    }
    for (; next < middle.size(); ++next) {
        EXPECT_TRUE(middle[next].payload.empty()) << "updates at the end of the range were dropped";
    }
}

// What an audio deletion must leave: the records before and after unchanged, at most a
// head, two silences and a tail between, each made of whole packets.
void expectAudioDeleted(const std::vector<ReadRecord>& before, const std::vector<ReadRecord>& after,
                        std::uint64_t length, std::uint64_t a, std::uint64_t b,
                        std::uint64_t newLength) {
    if (b >= length) {
        a = b - a > length ? 0 : a - (b - length);
        b = length;
    }
    if (a >= b) {
        EXPECT_EQ(after, before);
        return;
    }
    EXPECT_EQ(newLength, length - (b - a));
    std::vector<ReadRecord> prefix, suffix;
    for (const ReadRecord& r : before) {
        if (r.position <= a) {
            prefix.push_back(r);
        } else if (r.position - r.delay >= b) {
            ReadRecord moved = r;
            moved.position -= b - a;
            suffix.push_back(moved);
        }
    }
    ASSERT_GE(after.size(), prefix.size() + suffix.size());
    EXPECT_LE(after.size(), prefix.size() + suffix.size() + 4);
    // A new splice mark only in front of the first speech after the cut.
    bool first = true;
    for (std::size_t i = 0; i < after.size(); ++i) {
        const bool speech = !after[i].payload.empty() && after[i].position > a;
        if (i < prefix.size()) {
            EXPECT_EQ(after[i].spliced, prefix[i].spliced) << "at " << after[i].position;
        } else if (after.size() - i <= suffix.size() && !(speech && first)) {
            EXPECT_EQ(after[i].spliced, suffix[i - (after.size() - suffix.size())].spliced)
                << "at " << after[i].position;
        } else if (!(speech && first)) {
            EXPECT_FALSE(after[i].spliced) << "at " << after[i].position;
        }
        first = first && !speech;
    }
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), after.begin())) << "before the range";
    EXPECT_TRUE(std::equal(suffix.begin(), suffix.end(), after.end() - suffix.size()))
        << "after the range";
    for (auto it = after.begin() + prefix.size(); it != after.end() - suffix.size(); ++it) {
        EXPECT_NO_THROW(t::audioPayloadFrames(it->payload));
    }
    EXPECT_EQ(lastPosition(after), newLength);
}

struct Generated {
    std::uint32_t seed;
    std::uint32_t durationMs;
    std::uint32_t keyEvery;
};

void PrintTo(const Generated& g, std::ostream* os) {
    *os << "seed " << g.seed << ", " << g.durationMs << " ms, key chunk every " << g.keyEvery;
}

class EditDeleteProperties : public testing::TestWithParam<Generated> {
protected:
    static t::BuiltRecording make(const Generated& g) {
        t::RecordingOptions o;
        o.seed = g.seed;
        o.durationMs = g.durationMs;
        o.keyEvery = g.keyEvery;
        o.chunkSpanMs = 1000;
        o.audioStartMs = g.seed % 2 ? 0 : 700;
        return t::makeDistributionRecording(o);
    }
};

// Random ranges: inside, from the start, to or past the end, across many chunks.
std::pair<std::uint32_t, std::uint32_t> randomRange(std::mt19937& rng, std::uint32_t length) {
    const auto pick = [&](std::uint32_t lo, std::uint32_t hi) {
        return std::uniform_int_distribution<std::uint32_t>(lo, std::max(lo, hi))(rng);
    };
    switch (pick(0, 3)) {
    case 0: {
        const std::uint32_t a = pick(0, length);
        return {a, a + pick(1, 2500)};
    }
    case 1:
        return {0, pick(1, 3000)};
    case 2: {
        const std::uint32_t a = pick(length > 3000 ? length - 3000 : 0, length);
        return {a, length + pick(0, 2000)};
    }
    default: {
        const std::uint32_t a = pick(0, length);
        return {a, a + pick(2500, 9000)};
    }
    }
}

TEST_P(EditDeleteProperties, EveryDeletionIsExactAndUndoGivesBackTheRecording) {
    Opened o(make(GetParam()));
    ASSERT_TRUE(o.ok());
    CEditFile& f = o.file();
    const FileState pristine = o.pristine();
    std::mt19937 rng(GetParam().seed);
    int groups = 0;
    for (int step = 0; step < 14; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const std::uint64_t screenLength = f.StreamDuration(kScreen);
        const std::uint64_t audioLength = f.StreamDuration(kAudio);
        const auto [a, b] = randomRange(rng, static_cast<std::uint32_t>(f.TotalDuration()));
        const std::vector<ReadRecord> screen = listStream(f, kScreen);
        const std::vector<ReadRecord> audio = listStream(f, kAudio);
        const std::uint32_t counter = f.ChangeCounter();
        const int which = std::uniform_int_distribution<int>(0, 2)(rng);
        SCOPED_TRACE("delete " +
                     std::string(which == 0   ? "screen"
                                 : which == 1 ? "audio"
                                              : "both") +
                     " [" + std::to_string(a) + ", " + std::to_string(b) + ")");
        if (which != 1) {
            f.DeleteScreen(a, b, 1);
        }
        if (which != 0) {
            // In the screen's group when it made one, as one user operation would.
            f.DeleteAudio(a, b, which == 2 && f.ChangeCounter() != counter ? 0 : 1);
        }
        groups += f.ChangeCounter() != counter ? 1 : 0;
        expectListsConsistent(f);
        const std::vector<ReadRecord> screenAfter = listStream(f, kScreen);
        const std::vector<ReadRecord> audioAfter = listStream(f, kAudio);
        expectReadAsListed(f, kScreen, screenAfter);
        expectReadAsListed(f, kAudio, audioAfter);
        if (which != 1) {
            expectScreenDeleted(screen, screenAfter, screenLength, a, b, f.StreamDuration(kScreen));
        } else {
            EXPECT_EQ(screenAfter, screen);
        }
        if (which != 0) {
            expectAudioDeleted(audio, audioAfter, audioLength, a, b, f.StreamDuration(kAudio));
        } else {
            EXPECT_EQ(audioAfter, audio);
        }
        if (which == 2 && b < screenLength && b < audioLength) {
            EXPECT_EQ(f.StreamDuration(kScreen), screenLength - (b - a));
            EXPECT_EQ(f.StreamDuration(kAudio), audioLength - (b - a));
        }
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
    }
    for (int i = 0; i < groups; ++i) {
        EXPECT_EQ(f.UndoGroup(), 1);
    }
    EXPECT_EQ(f.ChangeCounter(), 0u);
    EXPECT_EQ(capture(f), pristine);
}

TEST_P(EditDeleteProperties, DeletingFromBothStreamsShortensBothExactly) {
    Opened o(make(GetParam()));
    ASSERT_TRUE(o.ok());
    CEditFile& f = o.file();
    const FileState pristine = o.pristine();
    std::mt19937 rng(GetParam().seed * 7919u);
    for (int trial = 0; trial < 8; ++trial) {
        const std::uint64_t length = f.StreamDuration(kScreen);
        ASSERT_EQ(f.StreamDuration(kAudio), length);
        const std::uint32_t a = std::uniform_int_distribution<std::uint32_t>(
            0, static_cast<std::uint32_t>(length) - 2)(rng);
        const std::uint32_t b = std::uniform_int_distribution<std::uint32_t>(
            a + 1, static_cast<std::uint32_t>(length) - 1)(rng);
        SCOPED_TRACE("[" + std::to_string(a) + ", " + std::to_string(b) + ")");
        ASSERT_EQ(f.DeleteScreen(a, b, 1), 1);
        ASSERT_EQ(f.DeleteAudio(a, b, 0), 1);
        EXPECT_EQ(f.StreamDuration(kScreen), length - (b - a));
        EXPECT_EQ(f.StreamDuration(kAudio), length - (b - a));
        EXPECT_EQ(lastPosition(readStream(f, kScreen)), length - (b - a));
        EXPECT_EQ(lastPosition(readStream(f, kAudio)), length - (b - a));
        EXPECT_EQ(f.UndoGroup(), 1);
        EXPECT_EQ(f.ChangeCounter(), 0u);
    }
    EXPECT_EQ(capture(f), pristine);
}

INSTANTIATE_TEST_SUITE_P(Seeds, EditDeleteProperties,
                         testing::Values(Generated{1, 24000, 5}, Generated{2, 30000, 3},
                                         Generated{3, 20000, 0}, Generated{4, 27000, 2}),
                         [](const testing::TestParamInfo<Generated>& info) {
                             return "Seed" + std::to_string(info.param.seed);
                         });

} // namespace
