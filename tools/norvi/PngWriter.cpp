#include "PngWriter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <system_error>
#include <thread>
#include <zlib.h>

namespace norvi::tool {

namespace {

// PNG numbers are big-endian.
void putBig32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 24));
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// Appends a chunk of type with its length and CRC (over type and data).
void putChunk(std::vector<std::uint8_t>& out, const char (&type)[5], const std::uint8_t* data,
              std::size_t length) {
    putBig32(out, static_cast<std::uint32_t>(length));
    const std::size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    if (length != 0) {
        out.insert(out.end(), data, data + length);
    }
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32_z(crc, out.data() + typeAt, 4 + length);
    putBig32(out, static_cast<std::uint32_t>(crc));
}

// Filter type 2 (Up): each byte less the byte above it.
constexpr std::uint8_t kFilterUp = 2;

// Rows [first, end) of image, filtered and deflated as one piece of the picture's zlib
// stream: raw deflate blocks that end byte-aligned (a sync flush) unless last, so that the
// pieces of all strips joined make one stream.
struct Strip {
    std::uint32_t first = 0, end = 0;
    bool last = false;
    std::vector<std::uint8_t> deflated;
    uLong adler = 0;          // of the filtered rows
    std::size_t filtered = 0; // their length
    bool ok = false;
};

void deflateStrip(const screen::Image& image, Strip* strip) {
    z_stream stream{};
    // Level 1: screens compress well once filtered, and the picture commands are called once
    // per file by file managers.
    if (deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return;
    }
    const std::size_t rowBytes = std::size_t{image.width} * 3;
    std::vector<std::uint8_t> row(rowBytes + 1);
    const std::vector<std::uint8_t> blank(rowBytes, 0);
    std::array<std::uint8_t, 1 << 16> piece;
    strip->adler = adler32(0L, Z_NULL, 0);
    bool ok = true;
    for (std::uint32_t y = strip->first; y < strip->end && ok; ++y) {
        // PNG keeps red first; the image keeps blue first.
        const std::uint8_t* from = image.row(y);
        const std::uint8_t* above = y == 0 ? blank.data() : image.row(y - 1);
        row[0] = kFilterUp;
        for (std::size_t x = 0; x < rowBytes; x += 3) {
            row[x + 1] = static_cast<std::uint8_t>(from[x + 2] - above[x + 2]);
            row[x + 2] = static_cast<std::uint8_t>(from[x + 1] - above[x + 1]);
            row[x + 3] = static_cast<std::uint8_t>(from[x] - above[x]);
        }
        strip->adler = adler32_z(strip->adler, row.data(), row.size());
        strip->filtered += row.size();
        stream.next_in = row.data();
        stream.avail_in = static_cast<uInt>(row.size());
        const int flush = y + 1 < strip->end ? Z_NO_FLUSH : (strip->last ? Z_FINISH : Z_SYNC_FLUSH);
        int rc = Z_OK;
        do {
            stream.next_out = piece.data();
            stream.avail_out = static_cast<uInt>(piece.size());
            rc = deflate(&stream, flush);
            strip->deflated.insert(strip->deflated.end(), piece.data(),
                                   piece.data() + (piece.size() - stream.avail_out));
        } while (rc == Z_OK && (stream.avail_out == 0 || flush == Z_FINISH));
        ok = flush == Z_FINISH ? rc == Z_STREAM_END : (rc == Z_OK || rc == Z_BUF_ERROR);
    }
    deflateEnd(&stream);
    strip->ok = ok;
}

} // namespace

std::vector<std::uint8_t> encodePng(const screen::Image& image) {
    const std::size_t rowBytes = std::size_t{image.width} * 3;
    // zlib counts in 32 bits: larger pictures than a screen are refused, not cut short.
    if (image.width == 0 || image.height == 0 || (rowBytes + 1) * image.height > 0x40000000u) {
        return {};
    }
    // Deflating a screen takes longer than everything else the picture commands do: strips
    // of the picture are deflated side by side (each without the strip above as its
    // dictionary, which costs a little size).
    constexpr std::uint32_t kMinStripRows = 64;
    const std::uint32_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::uint32_t count =
        std::clamp<std::uint32_t>(image.height / kMinStripRows, 1, std::min(cores, 4u));
    std::vector<Strip> strips(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        strips[i].first = static_cast<std::uint32_t>(std::uint64_t{image.height} * i / count);
        strips[i].end = static_cast<std::uint32_t>(std::uint64_t{image.height} * (i + 1) / count);
        strips[i].last = i + 1 == count;
    }
    {
        std::vector<std::jthread> helpers;
        for (std::uint32_t i = 1; i < count; ++i) {
            try {
                helpers.emplace_back(deflateStrip, std::cref(image), &strips[i]);
            } catch (const std::system_error&) {
                deflateStrip(image, &strips[i]); // no thread to be had: here then
            }
        }
        deflateStrip(image, &strips[0]);
    }
    // The zlib stream: its head (deflate, 32 KiB window, fastest), the strips' blocks, and
    // the Adler-32 of all filtered rows.
    std::vector<std::uint8_t> idat = {0x78, 0x01};
    uLong adler = adler32(0L, Z_NULL, 0);
    for (const Strip& strip : strips) {
        if (!strip.ok) {
            return {};
        }
        idat.insert(idat.end(), strip.deflated.begin(), strip.deflated.end());
        adler = adler32_combine(adler, strip.adler, static_cast<z_off_t>(strip.filtered));
    }
    putBig32(idat, static_cast<std::uint32_t>(adler));

    std::vector<std::uint8_t> out;
    out.reserve(idat.size() + 64);
    static constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P',  'N',  'G',
                                                               '\r', '\n', 0x1a, '\n'};
    out.insert(out.end(), kSignature.begin(), kSignature.end());
    std::vector<std::uint8_t> header;
    putBig32(header, image.width);
    putBig32(header, image.height);
    // 8 bits per sample, colour type 2 (RGB), deflate, adaptive filtering, no interlace.
    header.insert(header.end(), {8, 2, 0, 0, 0});
    putChunk(out, "IHDR", header.data(), header.size());
    putChunk(out, "IDAT", idat.data(), idat.size());
    putChunk(out, "IEND", nullptr, 0);
    return out;
}

} // namespace norvi::tool
