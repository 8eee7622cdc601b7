// Byte layout of recording files: file header, segment block head, chunk header, record
// header, audio packets. All numbers little-endian, possibly unaligned.
#pragma once

#include "platform/ByteOrder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

namespace norvi::rec {

inline constexpr std::size_t kFileHeaderSize = 36;
inline constexpr std::size_t kChunkHeaderSize = 36;
inline constexpr std::size_t kRecordHeaderSize = 5;
inline constexpr std::size_t kExtendedRecordHead = 14; // 5 + ignored byte + delay + length
inline constexpr std::size_t kSegmentBlockHead = 8;
inline constexpr std::uint32_t kMinSegmentBlock = 1024;
inline constexpr std::uint32_t kMaxPayload = 0xFFFFF;
inline constexpr std::uint32_t kDefaultVersion = 0x700;
inline constexpr std::uint32_t kMaxReadableVersion = 0x903;
inline constexpr std::uint8_t kChunkTag = 7;
inline constexpr std::uint8_t kMagic[4] = {'N', 'Q', 'T', 'F'};

enum RecordType : std::uint8_t { kScreenRecord = 1, kAudioRecord = 2, kExtendedRecord = 8 };
enum ChunkKind : std::uint8_t { kMixedChunk = 0, kScreenChunk = 1, kAudioChunk = 2 };

using byteorder::getU16;
using byteorder::getU32;
using byteorder::putU16;
using byteorder::putU32;

// File header fields by offset.
namespace fh {
inline constexpr std::size_t kMagic = 0, kVersion = 4, kFileLength = 8, kDuration = 12,
                             kMarkers = 22, kSegments = 24, kChunks = 28, kOptional1 = 32,
                             kOptional2 = 34;
}
// Chunk header fields by offset.
namespace ch {
inline constexpr std::size_t kTag = 0, kDuration = 1, kBodyLength = 5, kDescription = 9,
                             kDescriptionLength = 26, kKind = 35;
}

inline bool hasMagic(const std::uint8_t* header) {
    return std::memcmp(header + fh::kMagic, kMagic, 4) == 0;
}

// A screen chunk continues the image of the chunk before it when byte 0 is 7, byte 9 is
// non-zero and byte 10 is zero; every other screen chunk is a key chunk.
inline bool isKeyChunk(const std::uint8_t* chunkHeader) {
    return !(chunkHeader[0] == kChunkTag && chunkHeader[9] != 0 && chunkHeader[10] == 0);
}

struct RecordHeader {
    std::uint8_t type = 0;    // low nibble of byte 0
    std::uint16_t delay = 0;  // ms
    std::uint32_t length = 0; // payload bytes, up to 0xFFFFF
};

inline RecordHeader decodeRecordHeader(const std::uint8_t* p) {
    RecordHeader h;
    h.type = p[0] & 0x0F;
    h.delay = getU16(p + 1);
    h.length = (static_cast<std::uint32_t>(p[0] >> 4) << 16) | p[3] |
               (static_cast<std::uint32_t>(p[4]) << 8);
    return h;
}

inline void encodeRecordHeader(std::uint8_t* p, std::uint8_t type, std::uint32_t length,
                               std::uint16_t delay) {
    p[0] = static_cast<std::uint8_t>((type & 0x0F) | ((length >> 12) & 0xF0));
    putU16(p + 1, delay);
    p[3] = static_cast<std::uint8_t>(length);
    p[4] = static_cast<std::uint8_t>(length >> 8);
}

// Extended record: after the 5-byte head, 1 ignored byte, u32 delay, u32 trailer length.
struct ExtendedRecord {
    std::uint32_t delay = 0;
    std::uint32_t trailer = 0;
};
inline ExtendedRecord decodeExtended(const std::uint8_t* p) {
    return ExtendedRecord{getU32(p + 6), getU32(p + 10)};
}

// Audio packet head.
inline constexpr std::uint16_t kPacketMagic = 0xABCD;
inline constexpr std::size_t kPacketHead = 10;
inline constexpr std::uint32_t kFrameMs = 30;

// A packet without frame items: 10 bytes, no frames, 0 ms. Every packet walk passes over
// it. The engine puts one in front of speech that does not follow on from the speech
// before it (a cut, inserted or pasted speech), so that a decoder starts over there. Its
// size may be larger: what follows the head (a u16 count, then frame items as a packet
// lays them out) are the frames that came before that speech where it was recorded.
inline constexpr std::uint8_t kSpliceMark[kPacketHead] = {0xCD, 0xAB, kPacketHead, 0, 0,
                                                          0,    0,    0,           0, 0};
// Bytes of the splice mark a payload starts with; 0 when it starts with none.
inline std::size_t spliceMarkSize(const std::uint8_t* payload, std::size_t length) {
    if (payload == nullptr || length < kPacketHead || getU16(payload) != kPacketMagic ||
        getU16(payload + 4) != 0 || getU16(payload + 6) != 0) {
        return 0;
    }
    const std::size_t size = getU16(payload + 2);
    return size >= kPacketHead && size <= length ? size : 0;
}
inline bool startsWithSpliceMark(const std::uint8_t* payload, std::size_t length) {
    return spliceMarkSize(payload, length) != 0;
}

// One coded speech frame.
using CodedFrame = std::vector<std::uint8_t>;
// Frames a splice mark carries at most: enough for a decoder to come near the state the
// speech after it had where it was recorded.
inline constexpr std::size_t kSpliceMarkFrames = 32;
// A frame item: u16 1, 0, 1, n, 12, 0, then the n bytes of one coded frame.
inline constexpr std::size_t kFrameItemHead = 12;

// Calls fn(frame, n) for each of the count frame items laid out from p + at up to
// p + size. False when an item breaks that layout or the items do not end at size.
template <class Fn>
bool forEachFrameItem(const std::uint8_t* p, std::size_t size, std::size_t at, std::size_t count,
                      Fn&& fn) {
    for (std::size_t i = 0; i < count; ++i) {
        if (at + kFrameItemHead > size) {
            return false;
        }
        const std::size_t n = getU16(p + at + 6);
        if (getU16(p + at) != 1 || getU16(p + at + 2) != 0 || getU16(p + at + 4) != 1 ||
            getU16(p + at + 8) != kFrameItemHead || n == 0 || at + kFrameItemHead + n > size) {
            return false;
        }
        fn(p + at + kFrameItemHead, n);
        at += kFrameItemHead + n;
    }
    return at == size;
}

// The frames of one packet of size bytes at p, or of the frames a splice mark carries.
template <class Fn> bool forEachPacketFrame(const std::uint8_t* p, std::size_t size, Fn&& fn) {
    if (size < kPacketHead || getU16(p) != kPacketMagic) {
        return false;
    }
    const std::size_t count = getU16(p + 4);
    if (count == 0 && getU16(p + 6) == 0) {
        return size == kPacketHead ||
               (size >= kPacketHead + 2 &&
                forEachFrameItem(p, size, kPacketHead + 2, getU16(p + kPacketHead), fn));
    }
    return forEachFrameItem(p, size, kPacketHead + 2 * count, count, fn);
}

// A splice mark that carries frames (oldest first, each one coded frame), as
// spliceMarkSize reads it.
template <class Frames> std::vector<std::uint8_t> buildSpliceMark(const Frames& frames) {
    std::vector<std::uint8_t> mark(kPacketHead + 2, 0);
    std::uint8_t item[kFrameItemHead] = {};
    putU16(item, 1);
    putU16(item + 4, 1);
    putU16(item + 8, kFrameItemHead);
    for (const auto& f : frames) {
        putU16(item + 6, static_cast<std::uint16_t>(f.size()));
        mark.insert(mark.end(), item, item + kFrameItemHead);
        mark.insert(mark.end(), f.begin(), f.end());
    }
    putU16(mark.data(), kPacketMagic);
    putU16(mark.data() + 2, static_cast<std::uint16_t>(mark.size()));
    putU16(mark.data() + kPacketHead, static_cast<std::uint16_t>(std::size(frames)));
    return mark;
}

// A chunk as a writer wrote it or a reader found it: where it starts and its header. Handed
// on so that whoever reads the file next need not read the headers again.
struct WrittenChunk {
    std::uint64_t offset = 0;
    std::uint8_t header[kChunkHeaderSize] = {};
};

} // namespace norvi::rec
