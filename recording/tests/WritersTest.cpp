// Both recording writers, checked on the bytes they leave on disk.

#include "platform/File.h"
#include "recording/OldPlayFile.h"
#include "recording/OldRecordFile.h"
#include "recording/RecordFile.h"
#include "testsupport/AudioPacket.h"
#include "testsupport/Bytes.h"
#include "testsupport/FileBytes.h"
#include "testsupport/FileSizeLimit.h"
#include "testsupport/RecordingBuilder.h"
#include "testsupport/TempDir.h"

#include <array>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

namespace nt = norvi::test;
namespace rec = norvi::rec;

using Bytes = std::vector<uint8_t>;

// ---- Reading a written file, independently of the product's readers ----

struct WrittenRecord {
    // Position of the 5-byte record header in the file, kept so that a test can look at single
    // header bytes and not just at the decoded fields.
    uint64_t offset = 0;
    uint8_t byte0 = 0;
    uint8_t type = 0;
    // Sixteen bits in the file, so a delay given as 70000 reads back as 4464.
    uint16_t delay = 0;
    // Twenty bits in the file, which puts the largest payload at 0xFFFFF bytes.
    uint32_t length = 0;
    Bytes payload;
};

struct WrittenChunk {
    uint64_t offset = 0;
    Bytes head; // the 36 header bytes
    // In the unit of the file's layout: milliseconds in a working file, centiseconds in a
    // distribution file. The durationField helpers below do the conversion for the expectations.
    uint32_t duration = 0;
    uint32_t bodyLength = 0;
    // 1 for screen and 2 for audio in a working file, which gives each stream its own chunks. A
    // distribution file mixes both in one chunk and stores 0.
    uint8_t kind = 0;
    std::vector<WrittenRecord> records;

    // The 26 bytes from 9 to 34, between the body length and the kind byte. This is the part that
    // a writer takes over from the header given to SetTemplate.
    Bytes description() const { return Bytes(head.begin() + 9, head.begin() + 35); }
};

struct WrittenFile {
    Bytes bytes;
    Bytes magic;
    uint32_t version = 0;
    uint32_t fileLength = 0;
    // Recorded time in centiseconds, in both layouts. Writers add it up from durations already
    // divided by 10 for each chunk, so it can be less than the summed milliseconds divided once.
    uint32_t total = 0;
    uint16_t markers = 0;
    // Number of segments plus one, so a file without segments holds 1 here. The marker field above
    // is a plain count.
    uint32_t segments = 0;
    uint32_t chunkCount = 0;
    uint32_t blockLength = 0;
    uint32_t blockReserved = 0;
    Bytes block;
    uint64_t firstChunk = 0;
    std::vector<WrittenChunk> chunks;
    // Set by following the chunks that the header counts, so bytes left behind them show as a
    // difference from the file size.
    uint64_t end = 0; // where the last chunk ends
};

[[noreturn]] void malformed(const std::string& what) {
    throw std::runtime_error("written file: " + what);
}

// Walks header, segment block, chunks and records; every structure must fit exactly.
WrittenFile walkFile(const std::string& path) {
    WrittenFile f;
    f.bytes = nt::readFileBytes(path);
    const std::span<const uint8_t> b = f.bytes;
    if (b.size() < nt::kFileHeaderBytes)
        malformed("shorter than its header");
    f.magic.assign(b.begin(), b.begin() + 4);
    f.version = nt::le32At(b, 4);
    f.fileLength = nt::le32At(b, 8);
    f.total = nt::le32At(b, 12);
    f.markers = nt::le16At(b, 22);
    f.segments = nt::le32At(b, 24);
    f.chunkCount = nt::le32At(b, 28);
    // Two 16-bit lengths at 32 and 34 tell how many bytes lie between the fixed header and what
    // follows. The writers tested here store zero in both, but the walk honours them.
    uint64_t pos = nt::kFileHeaderBytes + nt::le16At(b, 32) + nt::le16At(b, 34);
    // The block is there as soon as either field is non-zero. A file without segments still stores
    // 1 in the segment field and so still has a block. Its length and a reserved word, 8 bytes
    // together, come before its content.
    if (f.segments != 0 || f.markers != 0) {
        f.blockLength = nt::le32At(b, pos);
        f.blockReserved = nt::le32At(b, pos + 4);
        if (pos + 8 + f.blockLength > b.size())
            malformed("segment block passes the end");
        f.block.assign(b.begin() + pos + 8, b.begin() + pos + 8 + f.blockLength);
        pos += 8 + f.blockLength;
    }
    f.firstChunk = pos;
    // Follows the header's count and not the file size. A file with a half-written chunk at its
    // end can thus still be walked, and expectConsistent is what refuses the surplus.
    for (uint32_t i = 0; i < f.chunkCount; ++i) {
        if (pos + nt::kChunkHeaderBytes > b.size())
            malformed("chunk " + std::to_string(i) + " passes the end");
        WrittenChunk c;
        c.offset = pos;
        c.head.assign(b.begin() + pos, b.begin() + pos + nt::kChunkHeaderBytes);
        c.duration = nt::le32At(b, pos + 1);
        c.bodyLength = nt::le32At(b, pos + 5);
        c.kind = b[pos + 35];
        // Added up in 64 bits, so that a nonsensical 32-bit body length is seen to pass the end
        // and does not wrap to a small offset.
        const uint64_t bodyEnd = pos + nt::kChunkHeaderBytes + c.bodyLength;
        if (bodyEnd > b.size())
            malformed("body of chunk " + std::to_string(i) + " passes the end");
        uint64_t r = pos + nt::kChunkHeaderBytes;
        // Every round advances by at least the record header, so a record without payload cannot
        // hold up the loop. The records must use up the body exactly: fewer bytes left than a
        // header means a malformed file.
        while (r < bodyEnd) {
            if (bodyEnd - r < nt::kRecordHeaderBytes)
                malformed("stray bytes after the last record");
            WrittenRecord rec;
            rec.offset = r;
            rec.byte0 = b[r];
            rec.type = b[r] & 0x0F;
            rec.delay = nt::le16At(b, r + 1);
            // The length is split: its top four bits sit in the high nibble of byte 0, above the
            // type, and the low sixteen in bytes 3 and 4, low byte first. For 0x12345 these are 1,
            // 0x45 and 0x23, giving 0x10000 | 0x45 | 0x2300.
            rec.length = (uint32_t{b[r]} >> 4 << 16) | b[r + 3] | (uint32_t{b[r + 4]} << 8);
            const uint64_t payload = r + nt::kRecordHeaderBytes;
            if (payload + rec.length > bodyEnd)
                malformed("a record passes its chunk");
            rec.payload.assign(b.begin() + payload, b.begin() + payload + rec.length);
            c.records.push_back(std::move(rec));
            // Reads the length from the stored record, as the local one has just been moved from.
            r = payload + c.records.back().length;
        }
        f.chunks.push_back(std::move(c));
        pos = bodyEnd;
    }
    f.end = pos;
    return f;
}

// The header on disk describes exactly what is there.
void expectConsistent(const WrittenFile& f) {
    // Three ways to reach the file's length must agree: the header field, the size on disk and the
    // end of the last chunk. A surplus byte after the last chunk or a header left stale by a flush
    // fails here.
    EXPECT_EQ(f.fileLength, f.bytes.size());
    EXPECT_EQ(f.end, f.bytes.size());
    EXPECT_EQ(f.chunkCount, f.chunks.size());
}

// ---- Fixture material ----

Bytes pattern(size_t length, uint32_t seed) {
    Bytes out(length);
    // A xorshift generator: the same length and seed give the same bytes, so a test can rebuild a
    // payload to compare with and need not keep it. Adding 1 lets seed 0 start from 1, since a
    // state of zero would produce nothing but zeros.
    uint32_t x = seed * 2654435761u + 1;
    for (auto& v : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = static_cast<uint8_t>(x);
    }
    return out;
}

// One 300 ms audio payload of real speech.
Bytes speech(size_t packet) {
    // The packet number is turned into a position in the signal, so speech(0) and speech(1) come
    // from different places and a swapped record can be told apart. Tests call it again for the
    // expected value, relying on equal arguments giving equal bytes.
    return nt::speechPayload(nt::Signal::speech(7), packet * nt::kFramesPerPacket, 1);
}

// A chunk header whose every byte is distinct, so that any misplaced copy shows.
Bytes templateHeader() {
    // The bytes run from 0x80 to 0xA3, of which the description part, 9 to 34, is 0x89 to 0xA2.
    // Byte 0 is 0x80 while written chunks must start with 7, so copying the whole header would be
    // noticed too.
    Bytes h(36);
    for (size_t i = 0; i < h.size(); ++i)
        h[i] = static_cast<uint8_t>(0x80 + i);
    return h;
}

Bytes zeros(size_t n) {
    return Bytes(n, 0);
}

using norvi::test::FileSizeLimit;

// ---- What the two writers share ----

struct WorkingWriter {
    using Writer = rec::CRecordFile;
    // Read by the shared tests where the two layouts differ in more than a field value: the file's
    // first bytes, the number of chunks and the treatment of unknown record types.
    static constexpr bool kDistribution = false;
    static uint32_t add(Writer& w, uint8_t type, const uint8_t* data, uint32_t length,
                        uint32_t delay) {
        return w.AddRecord(type, data, length, delay);
    }
    static uint32_t addInPlace(Writer& w, uint8_t type, const uint8_t* data, uint32_t length,
                               uint32_t delay) {
        return w.AddRecordInPlace(type, data, length, delay);
    }
    // The argument 1 makes the screen time count into the file's total, as the shared tests
    // expect. What 0 does is tested with the working layout further down.
    static void flush(Writer& w) { w.Flush(1); }
    // Screen and audio are collected separately, and a chunk names the one stream it holds.
    static uint8_t chunkKind(uint8_t type) { return type; }
    static uint32_t durationField(uint32_t ms) { return ms; }
};

struct DistributionWriter {
    using Writer = rec::COldRecordFile;
    static constexpr bool kDistribution = true;
    static uint32_t add(Writer& w, uint8_t type, const uint8_t* data, uint32_t length,
                        uint32_t delay) {
        return w.AddRecord(type, data, length, delay);
    }
    static uint32_t addInPlace(Writer& w, uint8_t type, const uint8_t* data, uint32_t length,
                               uint32_t delay) {
        return w.AddRecordInPlace(type, data, length, delay);
    }
    static void flush(Writer& w) { w.Flush(); }
    // One chunk takes the records of both streams in the order they were added, so its kind byte
    // is 0 whatever the type.
    static uint8_t chunkKind(uint8_t) { return 0; }
    // Centiseconds, truncated: 1234 ms is stored as 123, and a chunk of 9 ms as 0.
    static uint32_t durationField(uint32_t ms) { return ms / 10; }
};

template <typename T> class BothWriters : public ::testing::Test {
protected:
    using Writer = typename T::Writer;
    // An empty payload is handed over as a null pointer with length 0, the form in which a caller
    // reports time passing without new data.
    uint32_t add(Writer& w, uint8_t type, const Bytes& payload, uint32_t delay) {
        return T::add(w, type, payload.empty() ? nullptr : payload.data(),
                      static_cast<uint32_t>(payload.size()), delay);
    }
    // The first four bytes tell the layouts apart: zeros in a working file, NQTF in a distribution
    // file.
    Bytes expectedMagic() const {
        return T::kDistribution ? Bytes{'N', 'Q', 'T', 'F'} : Bytes{0, 0, 0, 0};
    }
    // Belongs to the fixture, so it outlives the writers that are local to a test body, and their
    // destructors can still write into it.
    nt::TempDir dir;
};

using WriterKinds = ::testing::Types<WorkingWriter, DistributionWriter>;
// Gives the two instances readable names in the test output, where the framework would otherwise
// number them.
class WriterNames {
public:
    template <typename T> static std::string GetName(int) {
        return T::kDistribution ? "Distribution" : "Working";
    }
};
TYPED_TEST_SUITE(BothWriters, WriterKinds, WriterNames);

// Three ways of having no block must end alike: never set, null data with a length, and data with
// length 0. The counts 5 and 6 passed along have to be ignored together with the block, which
// leaves the segment field at 1 and the markers at 0.
TYPED_TEST(BothWriters, FileHeadWithoutSegmentBlockHoldsKilobyteOfZeros) {
    enum class Block { NotSet, NullData, ZeroLength };
    const Bytes someBlock = pattern(2000, 1);
    for (const Block block : {Block::NotSet, Block::NullData, Block::ZeroLength}) {
        SCOPED_TRACE(static_cast<int>(block));
        const std::string path = this->dir.path("head" + std::to_string(int(block)));
        {
            typename TypeParam::Writer w;
            if (block == Block::NullData)
                w.SetSegmentBlock(nullptr, 2000, 5, 6);
            if (block == Block::ZeroLength)
                w.SetSegmentBlock(someBlock.data(), 0, 5, 6);
            ASSERT_EQ(w.Create(nt::utf8ToUtf16(path).c_str()), 1);

            // Read while the writer is open and before a record is added, which shows that Create
            // itself puts a complete, valid file on disk.
            const WrittenFile head = walkFile(path);
            // 36 bytes of header, 8 of block length and reserved word, and 1024 of zeros. The
            // other tests use 1068 as the size of a file without chunks.
            EXPECT_EQ(head.bytes.size(), 1068u);
            EXPECT_EQ(head.magic, this->expectedMagic());
            // The version stored when SetVersion has not been called.
            EXPECT_EQ(head.version, 1792u);
            EXPECT_EQ(head.fileLength, 1068u);
            EXPECT_EQ(head.total, 0u);
            EXPECT_EQ(head.segments, 1u);
            EXPECT_EQ(head.markers, 0u);
            EXPECT_EQ(head.chunkCount, 0u);
            EXPECT_EQ(Bytes(head.bytes.begin() + 16, head.bytes.begin() + 22), zeros(6));
            EXPECT_EQ(Bytes(head.bytes.begin() + 32, head.bytes.begin() + 36), zeros(4));
            EXPECT_EQ(head.blockLength, 1024u);
            EXPECT_EQ(head.blockReserved, 0u);
            EXPECT_EQ(head.block, zeros(1024));

            const Bytes image = pattern(40, 2);
            EXPECT_EQ(this->add(w, nt::kScreenRecord, image, 100), 40u);
            TypeParam::flush(w);
        }
        const WrittenFile f = walkFile(path);
        expectConsistent(f);
        ASSERT_EQ(f.chunks.size(), 1u);
        EXPECT_EQ(f.chunks[0].offset, 1068u);
        // The added chunk takes 36 bytes of header and a body of 45: a 5-byte record header and 40
        // bytes of image.
        EXPECT_EQ(f.fileLength, 1068u + 36 + 45);
    }
}

// Version and block are set before Create because Create writes the head. The block is built at
// 1500 bytes, unlike the default of 1024, so both its stored length and the start of the first
// chunk show whether the given size is used.
TYPED_TEST(BothWriters, FileHeadCarriesGivenSegmentBlockAndVersion) {
    const Bytes block = nt::buildSegmentBlock(
        {{0, 12340, "Intro"}, {12340, 60000, std::string(255, 's')}}, {{5000, "look here"}}, 1500);
    const std::string path = this->dir.path("block.nrf");
    {
        typename TypeParam::Writer w;
        w.SetVersion(2307);
        // 3 announces the two segments, as the field is the count plus one, and 1 the single
        // marker. The writer stores both fields as given.
        w.SetSegmentBlock(block.data(), static_cast<uint32_t>(block.size()), 3, 1);
        ASSERT_EQ(w.Create(nt::utf8ToUtf16(path).c_str()), 1);
        this->add(w, nt::kScreenRecord, pattern(10, 3), 40);
    } // destruction flushes
    const WrittenFile f = walkFile(path);
    expectConsistent(f);
    EXPECT_EQ(f.magic, this->expectedMagic());
    EXPECT_EQ(f.version, 2307u);
    EXPECT_EQ(f.segments, 3u);
    EXPECT_EQ(f.markers, 1u);
    EXPECT_EQ(f.blockLength, 1500u);
    EXPECT_EQ(f.block, block);
    EXPECT_EQ(f.firstChunk, 44u + 1500);
    ASSERT_EQ(f.chunks.size(), 1u);
    EXPECT_EQ(f.chunks[0].offset, 44u + 1500);
}

// A record is worth storing if it has a payload or if time passes in it. The delay is judged by
// the 16 bits that get stored: 65536 leaves 0 and is dropped without a payload, while 70000 leaves
// 4464 and is kept.
TYPED_TEST(BothWriters, StoresOrDropsRecordsByPayloadAndDelay) {
    struct Case {
        // Also becomes part of the file name, so it must not contain a slash.
        const char* name;
        uint8_t type;
        size_t payload; // bytes of payload handed over
        bool nullData;  // data pointer null although payload > 0
        uint32_t delay;
        // The payload bytes accepted. It is 0 for a refused record but also for a stored one
        // without payload, so a caller cannot tell the two apart by it; hence the separate flag
        // below.
        uint32_t returned;
        bool stored;
        uint16_t storedDelay;
        // Checked against the raw bytes as well, so that a mistake shared by the writer and the
        // decoding in walkFile would not cancel out. 0xFFFFF is the largest length these twenty
        // bits can hold, and one byte more is refused, not cut.
        std::array<uint8_t, 3> lengthBytes; // byte 0 high nibble, bytes 3 and 4
    };
    const Case cases[] = {
        {"no payload, delay 0", 1, 0, false, 0, 0, false, 0, {}},
        {"null data with a length, delay 0", 1, 16, true, 0, 0, false, 0, {}},
        {"no payload, delay 65536 (low bits 0)", 2, 0, false, 65536, 0, false, 0, {}},
        {"no payload, delay 300", 1, 0, false, 300, 0, true, 300, {0, 0, 0}},
        {"null data with a length keeps its delay", 2, 16, true, 300, 0, true, 300, {0, 0, 0}},
        {"no payload, delay 70000", 1, 0, false, 70000, 0, true, 4464, {0, 0, 0}},
        {"payload, delay 0", 2, 3, false, 0, 3, true, 0, {0, 3, 0}},
        {"payload 0x10000", 1, 0x10000, false, 20, 0x10000, true, 20, {1, 0, 0}},
        {"payload 0x12345", 2, 0x12345, false, 65535, 0x12345, true, 65535, {1, 0x45, 0x23}},
        {"payload 0xFFFFF", 1, 0xFFFFF, false, 7, 0xFFFFF, true, 7, {0xF, 0xFF, 0xFF}},
        {"payload 0x100000 refused", 1, 0x100000, false, 7, 0, false, 0, {}},
        {"unknown kind", 3, 8, false, 7, 0, false, 0, {}},
    };
    for (const Case& c : cases) {
        if (TypeParam::kDistribution && c.type == 3)
            continue; // the distribution writer stores any type nibble
        SCOPED_TRACE(c.name);
        const std::string path = this->dir.path(std::string("drop-") + c.name);
        const Bytes payload = pattern(c.payload, c.delay + 1);
        {
            typename TypeParam::Writer w;
            ASSERT_EQ(w.Create(nt::utf8ToUtf16(path).c_str()), 1);
            EXPECT_EQ(TypeParam::add(w, c.type, c.nullData ? nullptr : payload.data(),
                                     static_cast<uint32_t>(c.payload), c.delay),
                      c.returned);
            TypeParam::flush(w);
        }
        const WrittenFile f = walkFile(path);
        expectConsistent(f);
        // With nothing accepted, the flush writes no chunk, not even an empty one, and the file
        // keeps the size Create gave it.
        if (!c.stored) {
            EXPECT_TRUE(f.chunks.empty());
            EXPECT_EQ(f.bytes.size(), 1068u);
            continue;
        }
        ASSERT_EQ(f.chunks.size(), 1u);
        const WrittenChunk& chunk = f.chunks[0];
        EXPECT_EQ(chunk.kind, TypeParam::chunkKind(c.type));
        // The duration adds up delays as stored, not as given: the 70000 ms case yields 4464 in a
        // working file and 446 in a distribution file.
        EXPECT_EQ(chunk.duration, TypeParam::durationField(c.storedDelay));
        ASSERT_EQ(chunk.records.size(), 1u);
        const WrittenRecord& r = chunk.records[0];
        EXPECT_EQ(r.type, c.type);
        EXPECT_EQ(r.byte0 >> 4, c.lengthBytes[0]);
        EXPECT_EQ(f.bytes[r.offset + 3], c.lengthBytes[1]);
        EXPECT_EQ(f.bytes[r.offset + 4], c.lengthBytes[2]);
        EXPECT_EQ(r.delay, c.storedDelay);
        // For null data with a length of 16 the pattern has 16 bytes, but the writer never
        // received them, so the stored record must be empty.
        EXPECT_EQ(r.payload, c.returned == 0 ? Bytes{} : payload);
        EXPECT_EQ(chunk.bodyLength, 5 + c.returned);
    }
}

TYPED_TEST(BothWriters, GrowsItsBufferForRecordsLargerThanIt) {
    // 2.4 MB of screen records in one chunk: past the first buffer and past a grown one.
    const std::vector<Bytes> images = {pattern(700000, 1), pattern(700000, 2), pattern(0xFFFFF, 3),
                                       pattern(5, 4)};
    const std::string path = this->dir.path("large.nrf");
    {
        typename TypeParam::Writer w;
        ASSERT_EQ(w.Create(nt::utf8ToUtf16(path).c_str()), 1);
        // No flush between the records, so they have to be held in memory together. Growing the
        // buffer must keep what is already in it, which the comparison of the earlier images
        // checks.
        for (const Bytes& image : images)
            EXPECT_EQ(this->add(w, nt::kScreenRecord, image, 100), image.size());
        TypeParam::flush(w);
    }
    const WrittenFile f = walkFile(path);
    expectConsistent(f);
    ASSERT_EQ(f.chunks.size(), 1u);
    ASSERT_EQ(f.chunks[0].records.size(), images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        EXPECT_EQ(f.chunks[0].records[i].delay, 100u);
        // Compared inside EXPECT_TRUE so that a failure prints the record number and not megabytes
        // of bytes.
        EXPECT_TRUE(f.chunks[0].records[i].payload == images[i]) << "record " << i;
    }
    EXPECT_EQ(f.chunks[0].duration, TypeParam::durationField(400));
}

TYPED_TEST(BothWriters, CreateInMissingFolderLeavesWriterWithoutFile) {
    const std::string missing = this->dir.path("no such folder/out.nrf");
    // A path too long for the interface is refused, never cut to a shorter one.
    const std::string tooLong = this->dir.path(std::string(300, 'x'));
    for (const std::string& path : {missing, tooLong}) {
        SCOPED_TRACE(path.size());
        typename TypeParam::Writer w;
        EXPECT_EQ(w.Create(nt::utf8ToUtf16(path).c_str()), 0);
        EXPECT_FALSE(w.isOpen());
        // After a failed Create the writer can still be used without harm: records are refused
        // with 0, and the flush and the destructor leave nothing behind.
        EXPECT_EQ(this->add(w, nt::kScreenRecord, pattern(10, 1), 100), 0u);
        EXPECT_EQ(this->add(w, nt::kAudioRecord, speech(0), 300), 0u);
        TypeParam::flush(w);
    }
    // Neither the missing folder nor a file under a shortened name may have appeared.
    EXPECT_TRUE(std::filesystem::is_empty(this->dir.dir()));
}

TYPED_TEST(BothWriters, CreateReplacesAnExistingFile) {
    const std::string path = this->dir.path("old.nrf");
    // Far longer than what is written afterwards, so a writer that overwrote in place without
    // truncating would leave 0xEE bytes behind its own data.
    nt::writeFileBytes(path, Bytes(100000, 0xEE));
    {
        typename TypeParam::Writer w;
        ASSERT_EQ(w.Create(nt::utf8ToUtf16(path).c_str()), 1);
        EXPECT_EQ(nt::readFileBytes(path).size(), 1068u);
        this->add(w, nt::kScreenRecord, pattern(50, 1), 100);
        this->add(w, nt::kAudioRecord, speech(0), 300);
        TypeParam::flush(w);
    }
    const WrittenFile f = walkFile(path);
    expectConsistent(f);
    EXPECT_EQ(f.block, zeros(1024));
    EXPECT_FALSE(f.chunks.empty());
}

// Every flush leaves a file whose header matches its content, while the writer is open;
// records not flushed yet are not on disk.
TYPED_TEST(BothWriters, HeaderOnDiskIsCurrentAfterEveryChunk) {
    const std::string path = this->dir.path("live.nrf");
    uint32_t expectedTotal = 0;
    {
        typename TypeParam::Writer w;
        ASSERT_EQ(w.Create(nt::utf8ToUtf16(path).c_str()), 1);
        // Chosen for the rounding: these chunks count 123, 100, 0 and 6000 centiseconds. The 9 ms
        // chunk adds nothing to the total but is still written and counted as a chunk.
        const uint32_t chunkMs[] = {1234, 1005, 9, 60000};
        for (size_t c = 0; c < std::size(chunkMs); ++c) {
            SCOPED_TRACE(c);
            const size_t sizeBefore = nt::readFileBytes(path).size();
            // The time is split over two records so that it matters where the division happens.
            // For the last chunk, dividing each record would give 5999 + 0 centiseconds in place
            // of 6000. The second record has no payload and is kept for its 4 ms.
            this->add(w, nt::kScreenRecord, pattern(3000, uint32_t(c)), chunkMs[c] - 4);
            this->add(w, nt::kScreenRecord, {}, 4);
            EXPECT_EQ(nt::readFileBytes(path).size(), sizeBefore);
            TypeParam::flush(w);
            // Each chunk is truncated before it is added. The first three give 123 + 100 + 0 =
            // 223, whereas their 2248 ms divided at once would be 224.
            expectedTotal += chunkMs[c] / 10;

            const WrittenFile f = walkFile(path);
            expectConsistent(f);
            EXPECT_EQ(f.chunks.size(), c + 1);
            EXPECT_EQ(f.total, expectedTotal);
            EXPECT_EQ(f.chunks.back().duration, TypeParam::durationField(chunkMs[c]));
        }
        // Pending at destruction: written by the destructor.
        this->add(w, nt::kScreenRecord, pattern(10, 9), 500);
    }
    const WrittenFile f = walkFile(path);
    expectConsistent(f);
    EXPECT_EQ(f.chunks.size(), 5u);
    EXPECT_EQ(f.total, expectedTotal + 50);
}

// A chunk that cannot be written stays in memory and the header on disk stays as it was;
// the next flush that succeeds writes it.
TYPED_TEST(BothWriters, FailedChunkWriteKeepsRecordsAndHeader) {
    const std::string path = this->dir.path("full.nrf");
    typename TypeParam::Writer w;
    ASSERT_EQ(w.Create(nt::utf8ToUtf16(path).c_str()), 1);
    const Bytes image = pattern(5000, 1);
    this->add(w, nt::kScreenRecord, image, 1000);
    {
        // The chunk needs 36 + 5005 bytes behind the 1068 already there, so it cannot fit in 2000.
        // The limit ends with this scope, which is what lets the later flush succeed.
        FileSizeLimit limit(2000);
        ASSERT_TRUE(limit.active());
        TypeParam::flush(w);
    }
    {
        // Checks the header fields without expectConsistent, since part of the chunk may have
        // reached the disk behind the length that the header states.
        const WrittenFile f = walkFile(path);
        EXPECT_EQ(f.fileLength, 1068u);
        EXPECT_EQ(f.chunkCount, 0u);
        EXPECT_EQ(f.total, 0u);
    }
    // Joins the record that is still held, so the next flush writes a single chunk of two records
    // with 1000 + 20 ms, or 102 cs. The remains of the failed attempt have to be overwritten for
    // the file to be consistent again.
    this->add(w, nt::kScreenRecord, {}, 20);
    TypeParam::flush(w);
    const WrittenFile f = walkFile(path);
    expectConsistent(f);
    ASSERT_EQ(f.chunks.size(), 1u);
    ASSERT_EQ(f.chunks[0].records.size(), 2u);
    EXPECT_TRUE(f.chunks[0].records[0].payload == image);
    EXPECT_EQ(f.total, 102u);
}

// Write-behind changes when bytes reach the disk, never which bytes: the same records and
// flushes leave the same file, also with chunks that outgrow the queue, and the file is
// complete as soon as WritePending returns.
// Write-behind and payloads written from where the caller keeps them leave the bytes that
// direct writing of copied payloads leaves.
TYPED_TEST(BothWriters, WriteBehindAndInPlacePayloadsLeaveTheSameFile) {
    // Payloads live as long as the writer, as AddRecordInPlace asks.
    std::vector<Bytes> payloads;
    for (uint32_t chunk = 0; chunk < 120; ++chunk) {
        // Every 40th chunk is larger than a whole batch of write-behind; sizes straddle the
        // shortest payload written in place.
        const bool large = chunk % 40 == 39;
        // Ordinary sizes run from 100 to 4503 bytes here and from 500 to 529 in the next line. The
        // large ones appear in chunks 39, 79 and 119, where two of 600000 bytes far exceed the 64
        // KiB given to SetWriteBehind.
        payloads.push_back(pattern(large ? 600000 : 100 + chunk * 37 % 9000, chunk));
        payloads.push_back(pattern(large ? 600000 : 500 + chunk % 30, chunk + 1));
        payloads.push_back(speech(chunk % 5));
    }
    // Writes the same sequence of calls each time; the two flags change only how the bytes get to
    // the file. The writer is local, so by the time this returns its destructor has flushed the
    // last record.
    const auto writeAll = [&](const std::string& path, bool behind, bool inPlace) {
        typename TypeParam::Writer w;
        const auto add = [&](uint8_t type, const Bytes& payload, uint32_t delay) {
            const auto* data = payload.empty() ? nullptr : payload.data();
            const auto length = static_cast<uint32_t>(payload.size());
            // Both ways of adding report the payload length, so the caller sees no difference
            // between a copied payload and one written from its place.
            EXPECT_EQ(inPlace ? TypeParam::addInPlace(w, type, data, length, delay)
                              : TypeParam::add(w, type, data, length, delay),
                      length);
        };
        const Bytes block = pattern(1500, 3);
        w.SetSegmentBlock(block.data(), 1500, 2, 1);
        EXPECT_EQ(w.Create(nt::utf8ToUtf16(path).c_str()), 1);
        if (behind)
            w.SetWriteBehind(64 << 10);
        const Bytes description = templateHeader();
        for (uint32_t chunk = 0; chunk < 120; ++chunk) {
            // Set before each chunk, alternating between a description and none, so that a queued
            // chunk which picked up a later template would differ from the directly written file.
            w.SetTemplate(chunk % 3 == 0 ? description.data() : nullptr);
            add(nt::kScreenRecord, payloads[chunk * 3], 100);
            add(nt::kScreenRecord, payloads[chunk * 3 + 1], 100);
            add(nt::kAudioRecord, payloads[chunk * 3 + 2], 300);
            add(nt::kScreenRecord, {}, 70);
            TypeParam::flush(w);
        }
        add(nt::kScreenRecord, payloads[1], 40); // left for the destructor
        if (behind) {
            EXPECT_TRUE(w.WritePending());
            // Everything flushed so far is on disk, the header included.
            expectConsistent(walkFile(path));
        }
    };
    const std::string direct = this->dir.path("direct.nrf");
    writeAll(direct, false, false);
    const WrittenFile expected = walkFile(direct);
    expectConsistent(expected);
    // The working layout splits each of the 120 flushes into a screen and an audio chunk and adds
    // a screen chunk for the last record: 240 + 1. The distribution layout writes one chunk for
    // each flush: 120 + 1.
    EXPECT_EQ(expected.chunks.size(), TypeParam::kDistribution ? 121u : 241u); // a chunk a stream
    for (const auto& [behind, inPlace] : {std::pair{true, false}, {false, true}, {true, true}}) {
        SCOPED_TRACE(std::string(behind ? "behind" : "direct") + (inPlace ? ", in place" : ""));
        // The same path for all three combinations, as Create replaces the file of the round
        // before.
        const std::string path = this->dir.path("other.nrf");
        writeAll(path, behind, inPlace);
        EXPECT_TRUE(nt::readFileBytes(path) == expected.bytes);
    }
}

// A full disk under write-behind: the failure is reported, and the header on disk never
// counts a chunk that is not there.
TYPED_TEST(BothWriters, WriteBehindReportsAFullDiskAndKeepsTheHeaderTrue) {
    // One chunk takes 36 + 5 + 50000 bytes, so at most 29 of the 60 fit behind the 1068 bytes of
    // the file head. The limit is reached in the middle of the thirtieth.
    constexpr uint32_t kLimit = 1500000;
    constexpr size_t kPayload = 50000;
    std::vector<Bytes> payloads;
    // Built before the writers and kept until the end of the test, since payloads added in place
    // are read from here when they are written, which may be long after the call.
    for (uint32_t chunk = 0; chunk < 60; ++chunk)
        payloads.push_back(pattern(kPayload, chunk));
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "copied");
        const std::string path = this->dir.path(inPlace ? "full-in-place.nrf" : "full.nrf");
        typename TypeParam::Writer w;
        ASSERT_EQ(w.Create(nt::utf8ToUtf16(path).c_str()), 1);
        // 4 MiB is more than the 60 chunks together, so failures may appear only once the queue is
        // written out. That is why the result is asked for after WritePending and not after each
        // flush.
        w.SetWriteBehind(4 << 20);
        {
            FileSizeLimit limit(kLimit);
            ASSERT_TRUE(limit.active());
            for (const Bytes& payload : payloads) {
                if (inPlace)
                    TypeParam::addInPlace(w, nt::kScreenRecord, payload.data(), kPayload, 100);
                else
                    this->add(w, nt::kScreenRecord, payload, 100);
                TypeParam::flush(w);
            }
            // Called while the limit is still in force; queued chunks written after its end would
            // succeed and the test would show nothing. The failure is also remembered, as
            // writeFailed reports it afterwards.
            EXPECT_FALSE(w.WritePending());
            EXPECT_TRUE(w.writeFailed());
        }
        // Read while the writer still exists, because its destructor flushes and the limit no
        // longer holds it back.
        const Bytes bytes = nt::readFileBytes(path);
        const uint32_t fileLength = nt::le32At(bytes, 8);
        const uint32_t chunkCount = nt::le32At(bytes, 28);
        EXPECT_LE(fileLength, bytes.size());
        EXPECT_LE(fileLength, kLimit);
        EXPECT_GT(chunkCount, 0u); // what was written before the disk filled is counted
        // Length and count must belong together: the header covers whole chunks only. Bytes of a
        // partly written chunk may lie behind that length, hence the comparison with the file size
        // above allows more.
        EXPECT_EQ(fileLength, 1068 + uint64_t{chunkCount} * (36 + 5 + kPayload));
    }
}

// ---- Working layout ----

class RecordFileTest : public ::testing::Test {
protected:
    static uint32_t addBytes(rec::CRecordFile& w, int32_t kind, const Bytes& payload,
                             uint32_t delay) {
        return w.AddRecord(kind, payload.empty() ? nullptr : payload.data(),
                           static_cast<uint32_t>(payload.size()), delay);
    }
    nt::TempDir dir;
};

// Records written from where they lie (a source chunk's body) leave the bytes that copies
// of them leave: unchanged runs as one piece, changed headers and empty records among them,
// chunks of nothing but such runs, with and without write-behind.
TEST_F(RecordFileTest, RecordsFromTheirSourceLeaveTheSameFile) {
    struct Source {
        int32_t kind;
        Bytes payload;
        // Where this differs from the delay below, the header in the source cannot be reused and
        // the writer has to make a new one; the payload can still come from its place.
        uint16_t storedDelay; // in the source's header
        uint16_t delay;       // given to the writer
    };
    std::vector<std::vector<Source>> chunks;
    for (uint32_t c = 0; c < 40; ++c) {
        std::vector<Source> records;
        for (uint32_t i = 0; i < 12; ++i) {
            // In every fourth chunk all twelve records are speech; in the others it is records 3,
            // 7 and 11. This gives runs of both streams that are interrupted by records of the
            // other one.
            const bool audio = c % 4 == 3 || i % 4 == 3; // every fourth chunk speech only
            const uint16_t stored = audio ? 300 : 100;
            // Now and then a header changes (time carried over) or the record is empty.
            const uint16_t delay = (i + c) % 5 == 0 ? stored + 30 : stored;
            records.push_back({audio ? nt::kAudioRecord : nt::kScreenRecord,
                               i % 7 == 6 ? Bytes{}
                               : audio    ? speech(i % 5)
                                          : pattern(20 + i * c * 53 % 3000, c + i),
                               stored, delay});
        }
        chunks.push_back(std::move(records));
    }
    // Each chunk's records back to back, as a source chunk holds them; kept until the
    // writers are gone.
    std::vector<Bytes> bodies;
    for (const auto& records : chunks) {
        Bytes& body = bodies.emplace_back();
        for (const Source& r : records) {
            // An offset and not a pointer, because the resize may move the body.
            const size_t at = body.size();
            body.resize(at + rec::kRecordHeaderSize);
            // Written with the stored delay and not the one given to the writer, so a writer that
            // copied every source header as it stands would leave a different file.
            rec::encodeRecordHeader(body.data() + at, static_cast<uint8_t>(r.kind),
                                    static_cast<uint32_t>(r.payload.size()), r.storedDelay);
            body.insert(body.end(), r.payload.begin(), r.payload.end());
        }
    }
    const auto writeAll = [&](const std::string& path, bool behind, bool fromSource) {
        rec::CRecordFile w;
        ASSERT_EQ(w.Create(nt::utf8ToUtf16(path).c_str()), 1);
        if (behind)
            w.SetWriteBehind(64 << 10);
        for (size_t c = 0; c < chunks.size(); ++c) {
            const uint8_t* at = bodies[c].data();
            for (const Source& r : chunks[c]) {
                const auto length = static_cast<uint32_t>(r.payload.size());
                // AddRecordFrom takes the address of the record's header in the source, with the
                // payload right behind it, but the length of the payload alone. The delay is
                // passed separately and decides over the one in that header.
                EXPECT_EQ(fromSource ? w.AddRecordFrom(r.kind, at, length, r.delay)
                                     : addBytes(w, r.kind, r.payload, r.delay),
                          length);
                // Advances in the copying run too, where it is not used; there the payload comes
                // from the separate vector.
                at += rec::kRecordHeaderSize + length;
            }
            w.Flush(1);
        }
        EXPECT_TRUE(w.WritePending());
    };
    const std::string copied = dir.path("copied.nrf");
    writeAll(copied, false, false);
    const WrittenFile expected = walkFile(copied);
    expectConsistent(expected);
    EXPECT_EQ(expected.chunks.size(), 70u); // 30 mixed chunks in two, 10 of speech only
    for (const bool behind : {false, true}) {
        SCOPED_TRACE(behind ? "behind" : "direct");
        const std::string path = dir.path(behind ? "behind.nrf" : "direct.nrf");
        writeAll(path, behind, true);
        EXPECT_TRUE(nt::readFileBytes(path) == expected.bytes);
    }
}

// The flush flag selects which audio-only flushes add to the total: with 1 just screen time counts
// and the total stays 0, with 0 the 1250 ms of speech count as 125 cs. The chunk itself is the
// same either way.
TEST_F(RecordFileTest, AudioOnlyFlushWritesAudioChunkAndCountsByFlag) {
    for (const int32_t countScreen : {1, 0}) {
        SCOPED_TRACE(countScreen);
        const std::string path = dir.path("audio" + std::to_string(countScreen));
        const Bytes tmpl = templateHeader();
        {
            rec::CRecordFile w;
            ASSERT_EQ(w.Create(nt::utf8ToUtf16(path).c_str()), 1);
            // Set on purpose although no screen record follows; the audio chunk's description must
            // still be zeros.
            w.SetTemplate(tmpl.data()); // screen chunks only
            EXPECT_EQ(addBytes(w, nt::kAudioRecord, speech(0), 300), speech(0).size());
            EXPECT_EQ(addBytes(w, nt::kAudioRecord, {}, 650), 0u);
            EXPECT_EQ(addBytes(w, nt::kAudioRecord, speech(1), 300), speech(1).size());
            w.Flush(countScreen);

            const WrittenFile f = walkFile(path);
            expectConsistent(f);
            ASSERT_EQ(f.chunks.size(), 1u);
            const WrittenChunk& c = f.chunks[0];
            EXPECT_EQ(c.head[0], 7);
            EXPECT_EQ(c.kind, 2);
            EXPECT_EQ(c.duration, 1250u);
            EXPECT_EQ(c.description(), zeros(26));
            ASSERT_EQ(c.records.size(), 3u);
            EXPECT_EQ(c.records[0].type, 2);
            EXPECT_EQ(c.records[0].payload, speech(0));
            EXPECT_EQ(c.records[1].payload, Bytes{});
            EXPECT_EQ(c.records[1].delay, 650);
            EXPECT_EQ(c.records[2].payload, speech(1));
            EXPECT_EQ(f.total, countScreen ? 0u : 125u);
        }
    }
}

// Follows five chunks through one writer to show what each setting affects: the template until it
// is cleared, the flag for a single flush. The audio chunk carries no description and adds nothing
// to the total.
TEST_F(RecordFileTest, ScreenChunkCarriesTemplateAndCountsIntoTotal) {
    const std::string path = dir.path("screen.nrf");
    const Bytes tmpl = templateHeader();
    rec::CRecordFile w;
    ASSERT_EQ(w.Create(nt::utf8ToUtf16(path).c_str()), 1);
    w.SetTemplate(tmpl.data());
    // Both streams pending: the screen chunk goes first.
    addBytes(w, nt::kAudioRecord, speech(0), 300);
    addBytes(w, nt::kScreenRecord, pattern(4000, 1), 1000);
    addBytes(w, nt::kScreenRecord, {}, 234);
    w.Flush(1);
    // Totals divide per chunk: 1239 ms count as 123 cs.
    addBytes(w, nt::kScreenRecord, pattern(10, 2), 1239);
    w.Flush(1);
    w.SetTemplate(nullptr);
    addBytes(w, nt::kScreenRecord, pattern(10, 3), 500);
    w.Flush(1);
    // Flushed with countScreen 0 the screen time does not count.
    addBytes(w, nt::kScreenRecord, pattern(10, 4), 800);
    // With no audio pending there is nothing to count in place of the screen time, so this chunk
    // is written but leaves the total alone.
    w.Flush(0);

    const WrittenFile f = walkFile(path);
    expectConsistent(f);
    ASSERT_EQ(f.chunks.size(), 5u);
    const Bytes described(tmpl.begin() + 9, tmpl.begin() + 35);
    const struct {
        uint8_t kind;
        uint32_t duration;
        Bytes description;
    } expected[] = {{1, 1234, described},
                    {2, 300, zeros(26)},
                    {1, 1239, described},
                    {1, 500, zeros(26)},
                    {1, 800, zeros(26)}};
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(f.chunks[i].head[0], 7);
        EXPECT_EQ(f.chunks[i].kind, expected[i].kind);
        EXPECT_EQ(f.chunks[i].duration, expected[i].duration);
        EXPECT_EQ(f.chunks[i].description(), expected[i].description);
    }
    // 1234, 1239 and 500 ms, each divided on its own. Dividing the sum of the first two would give
    // 247 in place of 246. The 300 ms of audio and the last 800 ms are left out.
    EXPECT_EQ(f.total, 123u + 123 + 50);
}

// Only audio records without payload that come before the first speech are affected, and only if
// the constructor was told so. Screen records are kept, and so is a pause between two pieces of
// speech.
TEST_F(RecordFileTest, DropLeadingEmptyAudioDropsOnlyBeforeFirstSpeech) {
    for (const bool drop : {false, true}) {
        SCOPED_TRACE(drop);
        const std::string path = dir.path(drop ? "drop" : "keep");
        {
            rec::CRecordFile w(drop);
            ASSERT_EQ(w.Create(nt::utf8ToUtf16(path).c_str()), 1);
            // Returns 0 whether the record is dropped or stored, so the difference can only be
            // seen in the file.
            EXPECT_EQ(addBytes(w, nt::kAudioRecord, {}, 500), 0u);
            EXPECT_EQ(addBytes(w, nt::kScreenRecord, {}, 400), 0u); // a still period stays
            EXPECT_EQ(addBytes(w, nt::kAudioRecord, {}, 2000), 0u);
            EXPECT_EQ(addBytes(w, nt::kAudioRecord, speech(0), 300), speech(0).size());
            EXPECT_EQ(addBytes(w, nt::kAudioRecord, {}, 200), 0u);
            EXPECT_EQ(addBytes(w, nt::kAudioRecord, speech(1), 300), speech(1).size());
        }
        const WrittenFile f = walkFile(path);
        expectConsistent(f);
        ASSERT_EQ(f.chunks.size(), 2u);
        ASSERT_EQ(f.chunks[0].kind, 1);
        ASSERT_EQ(f.chunks[0].records.size(), 1u);
        EXPECT_EQ(f.chunks[0].records[0].delay, 400);
        const WrittenChunk& audio = f.chunks[1];
        ASSERT_EQ(audio.kind, 2);
        std::vector<std::pair<uint16_t, size_t>> got;
        for (const WrittenRecord& r : audio.records)
            got.emplace_back(r.delay, r.payload.size());
        // Pairs of delay and payload size, in file order. Without dropping, the two early pauses
        // of 500 and 2000 ms stand in front; the 400 ms between them went to the screen chunk.
        std::vector<std::pair<uint16_t, size_t>> want = {
            {300, speech(0).size()}, {200, 0}, {300, speech(1).size()}};
        if (!drop)
            want.insert(want.begin(), {{500, 0}, {2000, 0}});
        EXPECT_EQ(got, want);
    }
}

TEST_F(RecordFileTest, WriteChunkAppendsHeldChunkAfterPendingRecords) {
    // Two chunks of a working-layout file, as an untouched clipboard entry holds them.
    nt::RecordingPlan plan;
    plan.layout = nt::Layout::Working;
    plan.chunks.push_back(nt::keyChunk(
        {nt::Record::screen(700, pattern(900, 1)), nt::Record::screen(555, pattern(20, 2))}));
    plan.chunks.push_back(nt::audioChunk({nt::Record::audio(300, speech(3))}));
    const nt::BuiltRecording source = nt::buildRecording(plan);
    // Cuts out a complete chunk, 36 header bytes and the body, which is the form WriteChunk takes.
    const auto chunkBytes = [&](size_t i) {
        const nt::BuiltChunk& c = source.chunks[i];
        return Bytes(source.bytes.begin() + c.offset,
                     source.bytes.begin() + c.offset + 36 + c.bodyLength);
    };
    const Bytes screenChunk = chunkBytes(0);
    const Bytes audioChunk = chunkBytes(1);

    // Held chunks go through write-behind too (a copy of them: the caller keeps its bytes).
    for (const bool behind : {false, true}) {
        SCOPED_TRACE(behind ? "write-behind" : "direct");
        const std::string path = dir.path(behind ? "behind.nrf" : "chunks.nrf");
        rec::CRecordFile w;
        ASSERT_EQ(w.Create(nt::utf8ToUtf16(path).c_str()), 1);
        if (behind)
            w.SetWriteBehind(1 << 20);
        // Left pending on purpose: WriteChunk has to flush it first, or the held chunk would get
        // ahead of time that was recorded earlier.
        addBytes(w, nt::kScreenRecord, pattern(30, 3), 2000);
        // The last argument is the chunk's screen time, 700 + 555 ms, which enters the total as
        // 125 cs. The return value is the size written, header included.
        EXPECT_EQ(w.WriteChunk(1, screenChunk.data(), uint32_t(screenChunk.size()), 1255),
                  screenChunk.size());
        EXPECT_EQ(w.WriteChunk(2, audioChunk.data(), uint32_t(audioChunk.size()), 300),
                  audioChunk.size());
        ASSERT_TRUE(w.WritePending());

        const WrittenFile f = walkFile(path);
        expectConsistent(f);
        ASSERT_EQ(f.chunks.size(), 3u);
        EXPECT_EQ(f.chunks[0].records.size(), 1u); // the pending record, flushed first
        EXPECT_EQ(f.chunks[0].duration, 2000u);
        const auto onDisk = [&](size_t i, size_t size) {
            return Bytes(f.bytes.begin() + f.chunks[i].offset,
                         f.bytes.begin() + f.chunks[i].offset + size);
        };
        // Byte for byte, so neither the header nor the description of a held chunk is rebuilt on
        // the way.
        EXPECT_EQ(onDisk(1, screenChunk.size()), screenChunk);
        EXPECT_EQ(onDisk(2, audioChunk.size()), audioChunk);
        EXPECT_EQ(f.total, 200u + 125); // audio chunks do not count
    }

    rec::CRecordFile closed;
    // A writer without a file accepts no chunk and says so with 0.
    EXPECT_EQ(closed.WriteChunk(1, screenChunk.data(), uint32_t(screenChunk.size()), 1255), 0u);
}

// Writers of separate files meet at the one named lock; neither may lose records.
TEST_F(RecordFileTest, ConcurrentWritersKeepEveryRecord) {
    constexpr int kRecords = 3000;
    const auto run = [&](const std::string& path, uint32_t seed) {
        rec::CRecordFile w;
        // Leaves the thread quietly; a file that was not created is noticed when the main thread
        // reads it.
        if (w.Create(nt::utf8ToUtf16(path).c_str()) != 1)
            return;
        for (int i = 0; i < kRecords; ++i) {
            // Lives for one round only, which is allowed because AddRecord copies the payload.
            // Lengths of 1 to 700 together with a seed for each record make a lost or exchanged
            // record visible.
            const Bytes p = pattern(1 + i % 700, seed + i);
            w.AddRecord(1 + i % 2, p.data(), uint32_t(p.size()), 10);
            // Twelve flushes, the last at record 2999, so nothing is left for the destructor.
            if (i % 250 == 249)
                w.Flush(1);
        }
    };
    std::thread a(run, dir.path("a.nrf"), 1);
    // The seeds of this thread start beyond the 3000 used by the other, so records that strayed
    // into the wrong file would not match.
    std::thread b(run, dir.path("b.nrf"), 100000);
    a.join();
    b.join();
    for (const auto& [name, seed] : {std::pair{"a.nrf", 1u}, std::pair{"b.nrf", 100000u}}) {
        SCOPED_TRACE(name);
        const WrittenFile f = walkFile(dir.path(name));
        expectConsistent(f);
        // Each flush writes screen before audio, so the order between the streams is lost while
        // the order within each is kept. Splitting by chunk kind restores two sequences that can
        // be compared.
        std::vector<Bytes> screen, audio;
        for (const WrittenChunk& c : f.chunks)
            for (const WrittenRecord& r : c.records)
                (c.kind == 1 ? screen : audio).push_back(r.payload);
        ASSERT_EQ(screen.size() + audio.size(), size_t{kRecords});
        for (int i = 0; i < kRecords; ++i) {
            // Even numbers were added as type 1 and odd ones as type 2, so record i is entry i / 2
            // of its stream: record 7 is the fourth audio record.
            const Bytes& got = (i % 2 == 0 ? screen : audio)[i / 2];
            ASSERT_EQ(got, pattern(1 + i % 700, seed + i)) << "record " << i;
        }
        // A flush holds 125 screen records, or 1250 ms, which divides evenly into 125 cs; twelve
        // of them make 1500 with no loss by truncation.
        EXPECT_EQ(f.total, 1500u); // 1500 screen records of 10 ms
    }
}

// ---- Distribution layout ----

TEST(OldRecordFileTest, MixedChunksInCentisecondsWithTemplate) {
    nt::TempDir dir;
    const std::string path = dir.path("saved.nrf");
    const std::u16string wpath = nt::utf8ToUtf16(path);
    const Bytes tmpl = templateHeader();
    const Bytes described(tmpl.begin() + 9, tmpl.begin() + 35);
    struct Written {
        uint8_t type;
        Bytes payload;
        uint16_t delay;
    };
    // The first chunk mixes the streams, includes a record with payload but no delay and one with
    // delay but no payload, and lasts 300 + 634 + 300 = 1234 ms. The last is shorter than a
    // centisecond.
    const std::vector<std::vector<Written>> chunks = {
        {{1, pattern(6000, 1), 0}, {2, speech(0), 300}, {1, {}, 634}, {2, speech(1), 300}},
        {{1, pattern(100, 2), 1005}},
        {{2, speech(2), 9}},
    };
    {
        rec::COldRecordFile w;
        w.SetVersion(2000);
        ASSERT_EQ(w.Create(wpath.c_str()), 1);
        for (size_t c = 0; c < chunks.size(); ++c) {
            // Set anew before each chunk; null for the last one clears the description.
            w.SetTemplate(c == 2 ? nullptr : tmpl.data());
            for (const Written& r : chunks[c])
                w.AddRecord(r.type, r.payload.empty() ? nullptr : r.payload.data(),
                            uint32_t(r.payload.size()), r.delay);
            w.Flush();
            // Shared for reading: the saved file can be read at every chunk boundary.
            rec::COldPlayFile reader;
            // Opened while the writer still has the file open and closed again at the end of the
            // round, so the writer must share the file for reading and have its header up to date
            // after each flush.
            EXPECT_EQ(reader.Open(wpath.c_str(), 0), 1);
            EXPECT_EQ(reader.chunkCount(), c + 1);
        }
        w.Flush(); // nothing pending: nothing written
    }
    const WrittenFile f = walkFile(path);
    expectConsistent(f);
    EXPECT_EQ(f.magic, (Bytes{'N', 'Q', 'T', 'F'}));
    EXPECT_EQ(f.version, 2000u);
    // 1234, 1005 and 9 ms give 123, 100 and 0 centiseconds, truncated chunk by chunk.
    EXPECT_EQ(f.total, 123u + 100 + 0);
    ASSERT_EQ(f.chunks.size(), chunks.size());
    const uint32_t durations[] = {123, 100, 0};
    for (size_t c = 0; c < chunks.size(); ++c) {
        SCOPED_TRACE(c);
        const WrittenChunk& chunk = f.chunks[c];
        EXPECT_EQ(chunk.head[0], 7);
        EXPECT_EQ(chunk.kind, 0);
        EXPECT_EQ(chunk.duration, durations[c]);
        EXPECT_EQ(chunk.description(), c == 2 ? zeros(26) : described);
        ASSERT_EQ(chunk.records.size(), chunks[c].size());
        for (size_t i = 0; i < chunks[c].size(); ++i) {
            // One chunk holds both types, so their order must be the order in which they were
            // added, unlike in the working layout.
            EXPECT_EQ(chunk.records[i].type, chunks[c][i].type);
            EXPECT_EQ(chunk.records[i].delay, chunks[c][i].delay);
            EXPECT_EQ(chunk.records[i].payload, chunks[c][i].payload);
        }
    }

    // The product's reader agrees with the walk.
    rec::COldPlayFile reader;
    ASSERT_EQ(reader.Open(wpath.c_str(), 0), 1);
    for (const auto& chunk : chunks) {
        for (const Written& want : chunk) {
            uint8_t type = 0;
            const uint8_t* data = nullptr;
            uint32_t length = 0, delay = 0;
            int32_t end = 0;
            // A positive result means that a record was delivered. Type, payload, length and delay
            // come back through the pointers.
            ASSERT_GT(reader.NextRecord(&type, &data, &length, &delay, &end), 0);
            EXPECT_EQ(type, want.type);
            EXPECT_EQ(delay, want.delay);
            EXPECT_EQ(Bytes(data, data + length), want.payload);
        }
        uint8_t type = 0;
        const uint8_t* data = nullptr;
        uint32_t length = 0, delay = 0;
        int32_t end = 0;
        // At the end of a chunk the reader stops once, returning 0 with the end flag set, and the
        // next call goes on with the following chunk. Callers that take the first 0 as the end of
        // the file would miss the rest.
        EXPECT_EQ(reader.NextRecord(&type, &data, &length, &delay, &end), 0);
        EXPECT_EQ(end, 1);
    }
}

} // namespace
