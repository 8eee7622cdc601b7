/*
 * Walks a recording from front to back with fixed offsets: file header, two optional areas,
 * optional segment block, then chunks and the records in them. Every position it returns counts
 * from the start of the file. It throws when a chunk lacks its mark or its records don't end
 * exactly at the chunk's end.
 */
#pragma once

// Reads a recording's bytes straight from the format description, to check what the
// builder reports without using its code.

#include "testsupport/Bytes.h"

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace norvi::test {

struct WalkedRecord {
    size_t chunk = 0;
    size_t offset = 0;
    uint8_t type = 0;
    uint32_t delay = 0;
    uint32_t length = 0; // payload bytes (0 for type 8)
    size_t payloadOffset = 0;
};

struct WalkedChunk {
    size_t offset = 0;
    // Unit depends on the layout: centiseconds in a distribution file, milliseconds in a working
    // file.
    uint32_t duration = 0;
    uint32_t body = 0;
    uint8_t byte9 = 0, byte10 = 0, kind = 0;
};

struct Walked {
    size_t firstChunk = 0;
    uint32_t blockLength = 0;
    std::vector<WalkedChunk> chunks;
    std::vector<WalkedRecord> records;
};

inline Walked walkRecording(std::span<const uint8_t> b) {
    Walked w;
    size_t pos = 36 + le16At(b, 32) + le16At(b, 34);
    // Either count being nonzero means a block is present. With 1024 bytes and no optional areas
    // the first chunk is at 36 + 8 + 1024 = 1068.
    if (le32At(b, 24) != 0 || le16At(b, 22) != 0) {
        w.blockLength = le32At(b, pos);
        pos += 8 + w.blockLength;
    }
    w.firstChunk = pos;
    const bool distribution = le32At(b, 0) == 0x4654514E; // "NQTF"
    for (uint32_t c = 0; c < le32At(b, 28); ++c) {
        WalkedChunk ch{pos,        le32At(b, pos + 1), le32At(b, pos + 5),
                       b[pos + 9], b[pos + 10],        b[pos + 35]};
        if (b[pos] != 7)
            throw std::runtime_error("chunk mark is not 7");
        const size_t end = pos + 36 + ch.body;
        size_t p = pos + 36;
        while (p + 5 <= end) {
            WalkedRecord r;
            r.chunk = c;
            r.offset = p;
            r.type = b[p] & 0x0F;
            // Type 8 has a 14-byte head with 32-bit delay and size, in distribution files only;
            // elsewhere it is read like other types.
            if (distribution && r.type == 8) {
                r.delay = le32At(b, p + 6);
                r.payloadOffset = p + 14;
                p += 14 + le32At(b, p + 10);
            } else {
                r.delay = le16At(b, p + 1);
                r.length = ((b[p] >> 4) << 16) | b[p + 3] | (b[p + 4] << 8);
                r.payloadOffset = p + 5;
                p += 5 + r.length;
            }
            w.records.push_back(r);
        }
        // Also catches one to four stray bytes, too few for a record head.
        if (p != end)
            throw std::runtime_error("records overrun their chunk");
        w.chunks.push_back(ch);
        pos = end;
    }
    return w;
}

} // namespace norvi::test
