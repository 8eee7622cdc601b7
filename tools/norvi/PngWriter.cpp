#include "PngWriter.h"

#include "recording/LargeBuffer.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>
#include <zlib.h>

namespace norvi::tool {

namespace {

// PNG numbers are big-endian.
void putBig32(std::uint8_t* to, std::uint32_t value) {
    to[0] = static_cast<std::uint8_t>(value >> 24);
    to[1] = static_cast<std::uint8_t>(value >> 16);
    to[2] = static_cast<std::uint8_t>(value >> 8);
    to[3] = static_cast<std::uint8_t>(value);
}

// A chunk's length and type, before its data.
std::array<std::uint8_t, 8> chunkHead(const char (&type)[5], std::size_t length) {
    std::array<std::uint8_t, 8> head{};
    putBig32(head.data(), static_cast<std::uint32_t>(length));
    std::memcpy(head.data() + 4, type, 4);
    return head;
}

// The CRC of a chunk covers its type and data.
uLong chunkCrc(const char (&type)[5], const std::uint8_t* data, std::size_t length) {
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(type), 4);
    return length == 0 ? crc : crc32_z(crc, data, length);
}

bool putChunk(const PngSink& sink, const char (&type)[5], const std::uint8_t* data,
              std::size_t length) {
    const std::array<std::uint8_t, 8> head = chunkHead(type, length);
    std::array<std::uint8_t, 4> crc{};
    putBig32(crc.data(), static_cast<std::uint32_t>(chunkCrc(type, data, length)));
    const os::WritePiece pieces[] = {
        {head.data(), head.size()}, {data, length}, {crc.data(), crc.size()}};
    return sink(pieces, 3);
}

// One block of memory for all strips: zlib's state of each (through its allocation hooks)
// and their output buffers. Fresh memory costs a fault per page it is touched in; one block
// in large pages costs a few.
class Arena {
public:
    explicit Arena(std::size_t bytes)
        : block_(rec::allocateLarge(bytes)), size_(block_ ? bytes : 0) {}

    // bytes from the block, or null when it is used up.
    std::uint8_t* take(std::size_t bytes) {
        const std::size_t at = (used_ + 63) / 64 * 64;
        if (at > size_ || size_ - at < bytes) {
            return nullptr;
        }
        used_ = at + bytes;
        return block_.get() + at;
    }
    bool holds(const void* p) const {
        const auto* b = static_cast<const std::uint8_t*>(p);
        return block_ && b >= block_.get() && b < block_.get() + size_;
    }

    // zlib's hooks: what the block cannot hold comes from the heap.
    static voidpf allocate(voidpf self, uInt items, uInt size) {
        const std::size_t bytes = std::size_t{items} * size;
        std::uint8_t* p = static_cast<Arena*>(self)->take(bytes);
        return p != nullptr ? p : std::malloc(bytes);
    }
    static void release(voidpf self, voidpf p) {
        if (!static_cast<Arena*>(self)->holds(p)) {
            std::free(p);
        }
    }

private:
    rec::LargeBuffer block_;
    std::size_t size_ = 0;
    std::size_t used_ = 0;
};

// What deflateInit2 asks for at level 1 with a 32 KiB window and memLevel 8: the window,
// two hash tables and the pending buffer, 64 KiB each, and the state itself.
constexpr std::size_t kZlibStateBytes = 4 * 65536 + 16384;

// Filter type 2 (Up): each byte less the byte above it.
constexpr std::uint8_t kFilterUp = 2;

// Rows [first, end) of image, filtered and deflated as one piece of the picture's zlib
// stream: raw deflate blocks that end byte-aligned (a sync flush) unless last, so that the
// pieces of all strips joined make one stream. Each piece becomes one IDAT chunk. Everything
// a strip needs is allocated before the strips start, on the calling thread: the strips'
// threads then only compress, and the output buffer, large enough for the worst case, is
// left unfilled so that only the pages the output reaches are ever touched.
struct Strip {
    std::uint32_t first = 0, end = 0;
    bool last = false;
    z_stream stream{};
    bool open = false;
    std::uint8_t* out = nullptr; // the chunk's data, in the arena unless grown
    std::unique_ptr<std::uint8_t[]> grown;
    std::size_t capacity = 0, used = 0;
    std::unique_ptr<std::uint8_t[]> row; // one filtered row
    uLong adler = 0;                     // of the filtered rows
    std::size_t filtered = 0;            // their length
    uLong crc = 0;                       // of the chunk so far
    bool ok = false;

    Strip() = default;
    Strip(const Strip&) = delete; // zlib keeps the stream's address
    Strip& operator=(const Strip&) = delete;
    ~Strip() {
        if (open) {
            deflateEnd(&stream);
        }
    }

    // The most output the strip's rows can make: the bound holds for one finishing call;
    // the sync flush and the zlib head and check value of the stream's ends need a little
    // more.
    std::size_t outputBound(std::size_t rowBytes) const {
        return compressBound(static_cast<uLong>((rowBytes + 1) * (end - first))) + 64;
    }

    bool prepare(std::size_t rowBytes, std::size_t head, Arena& arena) {
        stream.zalloc = &Arena::allocate;
        stream.zfree = &Arena::release;
        stream.opaque = &arena;
        // Level 1: screens compress well once filtered, and the picture commands are called
        // once per file by file managers.
        if (deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            return false;
        }
        open = true;
        capacity = std::max<std::size_t>(
            outputBound(rowBytes),
            deflateBound(&stream, static_cast<uLong>((rowBytes + 1) * (end - first))) + 64);
        out = arena.take(capacity);
        if (out == nullptr) {
            grown.reset(new std::uint8_t[capacity]);
            out = grown.get();
        }
        row.reset(new std::uint8_t[rowBytes + 1]);
        used = head;
        return true;
    }

    // Room for more output when the bound fell short after all.
    bool grow() {
        const std::size_t larger = capacity * 2;
        std::unique_ptr<std::uint8_t[]> bigger(new (std::nothrow) std::uint8_t[larger]);
        if (!bigger) {
            return false;
        }
        std::memcpy(bigger.get(), out, used);
        grown = std::move(bigger);
        out = grown.get();
        capacity = larger;
        return true;
    }
};

void deflateStrip(const screen::Image& image, Strip* strip) {
    const std::size_t rowBytes = std::size_t{image.width} * 3;
    std::uint8_t* row = strip->row.get();
    z_stream& stream = strip->stream;
    strip->adler = adler32(0L, Z_NULL, 0);
    bool ok = true;
    for (std::uint32_t y = strip->first; y < strip->end && ok; ++y) {
        // PNG keeps red first; the image keeps blue first. The row above the first is black.
        const std::uint8_t* from = image.row(y);
        row[0] = kFilterUp;
        if (y == 0) {
            for (std::size_t x = 0; x < rowBytes; x += 3) {
                row[x + 1] = from[x + 2];
                row[x + 2] = from[x + 1];
                row[x + 3] = from[x];
            }
        } else {
            const std::uint8_t* above = image.row(y - 1);
            for (std::size_t x = 0; x < rowBytes; x += 3) {
                row[x + 1] = static_cast<std::uint8_t>(from[x + 2] - above[x + 2]);
                row[x + 2] = static_cast<std::uint8_t>(from[x + 1] - above[x + 1]);
                row[x + 3] = static_cast<std::uint8_t>(from[x] - above[x]);
            }
        }
        strip->adler = adler32_z(strip->adler, row, rowBytes + 1);
        strip->filtered += rowBytes + 1;
        stream.next_in = row;
        stream.avail_in = static_cast<uInt>(rowBytes + 1);
        const int flush = y + 1 < strip->end ? Z_NO_FLUSH : (strip->last ? Z_FINISH : Z_SYNC_FLUSH);
        for (;;) {
            // The check value of the last strip follows its blocks.
            const std::size_t room = strip->capacity - strip->used - 4;
            stream.next_out = strip->out + strip->used;
            stream.avail_out = static_cast<uInt>(std::min<std::size_t>(room, 1u << 30));
            const int rc = deflate(&stream, flush);
            strip->used += room - stream.avail_out;
            const bool done = flush == Z_FINISH ? rc == Z_STREAM_END
                                                : stream.avail_in == 0 && stream.avail_out != 0;
            if (done || (rc != Z_OK && rc != Z_BUF_ERROR)) {
                ok = done;
                break;
            }
            if (stream.avail_out == 0 && !strip->grow()) {
                ok = false;
                break;
            }
        }
    }
    strip->crc = chunkCrc("IDAT", strip->out, strip->used);
    strip->ok = ok;
}

} // namespace

bool encodePng(const screen::Image& image, const PngSink& sink) {
    const std::size_t rowBytes = std::size_t{image.width} * 3;
    // zlib counts in 32 bits: larger pictures than a screen are refused, not cut short.
    if (image.width == 0 || image.height == 0 || (rowBytes + 1) * image.height > 0x40000000u ||
        image.pixels.size() < rowBytes * image.height) {
        return false;
    }
    // Deflating a screen takes longer than everything else the picture commands do: strips
    // of the picture are deflated side by side (each without the strip above as its
    // dictionary, which costs a little size).
    // A strip is worth a thread from a quarter megabyte on: a thumbnail is one strip.
    constexpr std::size_t kMinStripBytes = std::size_t{256} << 10;
    const std::uint32_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t byRows = image.height;
    const std::size_t bySize = (rowBytes + 1) * image.height / kMinStripBytes;
    const std::uint32_t count = static_cast<std::uint32_t>(
        std::clamp<std::size_t>(std::min(byRows, bySize), 1, std::min(cores, 4u)));
    // The arena outlives the strips, whose zlib states it holds.
    std::unique_ptr<Arena> arena;
    const std::unique_ptr<Strip[]> strips(new Strip[count]);
    std::size_t arenaBytes = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        Strip& strip = strips[i];
        strip.first = static_cast<std::uint32_t>(std::uint64_t{image.height} * i / count);
        strip.end = static_cast<std::uint32_t>(std::uint64_t{image.height} * (i + 1) / count);
        strip.last = i + 1 == count;
        arenaBytes += kZlibStateBytes + strip.outputBound(rowBytes) + 128;
    }
    arena = std::make_unique<Arena>(arenaBytes);
    for (std::uint32_t i = 0; i < count; ++i) {
        Strip& strip = strips[i];
        // The zlib stream's head (deflate, 32 KiB window, fastest) opens the first strip.
        if (!strip.prepare(rowBytes, i == 0 ? 2 : 0, *arena)) {
            return false;
        }
        if (i == 0) {
            strip.out[0] = 0x78;
            strip.out[1] = 0x01;
        }
    }

    static constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P',  'N',  'G',
                                                               '\r', '\n', 0x1a, '\n'};
    std::array<std::uint8_t, 13> header{};
    putBig32(header.data(), image.width);
    putBig32(header.data() + 4, image.height);
    // 8 bits per sample, colour type 2 (RGB), deflate, adaptive filtering, no interlace.
    const std::array<std::uint8_t, 5> format = {8, 2, 0, 0, 0};
    std::copy(format.begin(), format.end(), header.begin() + 8);

    std::vector<std::jthread> helpers(count);
    for (std::uint32_t i = 1; i < count; ++i) {
        try {
            helpers[i] = std::jthread(deflateStrip, std::cref(image), &strips[i]);
        } catch (const std::system_error&) {
            deflateStrip(image, &strips[i]); // no thread to be had: here then
        }
    }
    const os::WritePiece signature{kSignature.data(), kSignature.size()};
    bool ok = sink(&signature, 1) && putChunk(sink, "IHDR", header.data(), header.size());
    deflateStrip(image, &strips[0]);
    // Each strip is written as soon as it and those above it are done, while the others
    // still compress; the Adler-32 of all filtered rows ends the last one.
    uLong adler = adler32(0L, Z_NULL, 0);
    for (std::uint32_t i = 0; i < count && ok; ++i) {
        if (helpers[i].joinable()) {
            helpers[i].join();
        }
        Strip& strip = strips[i];
        ok = strip.ok;
        if (!ok) {
            break;
        }
        adler = adler32_combine(adler, strip.adler, static_cast<z_off_t>(strip.filtered));
        if (strip.last) {
            putBig32(strip.out + strip.used, static_cast<std::uint32_t>(adler));
            strip.crc = crc32_z(strip.crc, strip.out + strip.used, 4);
            strip.used += 4;
        }
        const std::array<std::uint8_t, 8> head = chunkHead("IDAT", strip.used);
        std::array<std::uint8_t, 4> crc{};
        putBig32(crc.data(), static_cast<std::uint32_t>(strip.crc));
        const os::WritePiece pieces[] = {
            {head.data(), head.size()}, {strip.out, strip.used}, {crc.data(), crc.size()}};
        ok = sink(pieces, 3);
    }
    return ok && putChunk(sink, "IEND", nullptr, 0);
}

} // namespace norvi::tool
