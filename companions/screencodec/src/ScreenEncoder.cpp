// Finds what changed between two frames and packs it into payloads under the limit.
//
// Change detection works on bands of 16 rows cut into tiles of 64 pixels: an unchanged row
// costs one memcmp, a changed row is compared tile by tile, and every dirty tile keeps the
// exact bounds of its changed pixels. Runs of dirty tiles in a band become rectangles, and a
// rectangle grows downwards while the next band has a run over the same tiles.
#include "Wire.h"
#include "screencodec/ScreenCodec.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <zstd.h>

namespace norvi::screen {

using namespace wire;

namespace {

constexpr std::uint32_t kTileWidth = 64;
constexpr std::uint32_t kBandHeight = 16;
// Beyond this many rectangles (noise all over the screen) each band becomes one rectangle:
// a few more unchanged pixels cost less than a huge rectangle table.
constexpr std::size_t kCoarseAbove = 4096;

struct Box {
    std::uint32_t x0 = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t y0 = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t x1 = 0, y1 = 0; // exclusive; x1 == 0 means empty

    bool empty() const { return x1 == 0; }
    void add(const Box& o) {
        x0 = std::min(x0, o.x0);
        y0 = std::min(y0, o.y0);
        x1 = std::max(x1, o.x1);
        y1 = std::max(y1, o.y1);
    }
    Rect rect() const { return Rect{x0, y0, x1 - x0, y1 - y0}; }
};

// Dirty tiles first..last (inclusive) of one band and the bounds of their changes.
struct Run {
    std::uint32_t first = 0, last = 0;
    Box box;
};

std::vector<std::vector<Run>> dirtyRuns(const Image& before, const Image& after) {
    const std::uint32_t width = after.width;
    const std::uint32_t height = after.height;
    const std::size_t rowBytes = std::size_t{width} * 3;
    const std::uint32_t tiles = (width + kTileWidth - 1) / kTileWidth;
    const std::uint32_t bands = (height + kBandHeight - 1) / kBandHeight;
    std::vector<std::vector<Run>> runs(bands);
    std::vector<Box> boxes(tiles);
    for (std::uint32_t band = 0; band < bands; ++band) {
        const std::uint32_t top = band * kBandHeight;
        const std::uint32_t bottom = std::min(height, top + kBandHeight);
        bool dirty = false;
        for (std::uint32_t y = top; y < bottom; ++y) {
            const std::uint8_t* a = before.row(y);
            const std::uint8_t* b = after.row(y);
            if (std::memcmp(a, b, rowBytes) == 0) {
                continue;
            }
            if (!dirty) {
                std::fill(boxes.begin(), boxes.end(), Box{});
                dirty = true;
            }
            for (std::uint32_t t = 0; t < tiles; ++t) {
                const std::uint32_t x = t * kTileWidth;
                const std::size_t offset = std::size_t{x} * 3;
                const std::size_t length = std::size_t{std::min(kTileWidth, width - x)} * 3;
                if (std::memcmp(a + offset, b + offset, length) == 0) {
                    continue;
                }
                std::size_t firstByte = 0;
                while (a[offset + firstByte] == b[offset + firstByte]) {
                    ++firstByte;
                }
                std::size_t lastByte = length - 1;
                while (a[offset + lastByte] == b[offset + lastByte]) {
                    --lastByte;
                }
                boxes[t].add(Box{x + static_cast<std::uint32_t>(firstByte / 3), y,
                                 x + static_cast<std::uint32_t>(lastByte / 3) + 1, y + 1});
            }
        }
        if (!dirty) {
            continue;
        }
        for (std::uint32_t t = 0; t < tiles; ++t) {
            if (boxes[t].empty()) {
                continue;
            }
            std::vector<Run>& list = runs[band];
            if (!list.empty() && list.back().last + 1 == t) {
                list.back().last = t;
                list.back().box.add(boxes[t]);
            } else {
                list.push_back(Run{t, t, boxes[t]});
            }
        }
    }
    return runs;
}

std::vector<Rect> mergeRuns(const std::vector<std::vector<Run>>& runs, bool coarse) {
    std::vector<Rect> out;
    std::vector<Run> open; // rectangles that reached the band before, by first tile
    std::vector<Run> next;
    for (const std::vector<Run>& bandRuns : runs) {
        std::vector<Run> band = bandRuns;
        if (coarse && band.size() > 1) {
            Run whole{band.front().first, band.back().last, band.front().box};
            for (const Run& r : band) {
                whole.box.add(r.box);
            }
            band.assign(1, whole);
        }
        next.clear();
        std::size_t i = 0;
        for (const Run& run : band) {
            while (i < open.size() && open[i].first < run.first) {
                out.push_back(open[i++].box.rect());
            }
            if (i < open.size() && open[i].first == run.first && open[i].last == run.last) {
                Run grown = open[i++];
                grown.box.add(run.box);
                next.push_back(grown);
            } else {
                next.push_back(run);
            }
        }
        for (; i < open.size(); ++i) {
            out.push_back(open[i].box.rect());
        }
        open.swap(next);
    }
    for (const Run& r : open) {
        out.push_back(r.box.rect());
    }
    std::sort(out.begin(), out.end(),
              [](const Rect& a, const Rect& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    return out;
}

std::vector<Rect> changedRects(const Image& before, const Image& after) {
    const std::vector<std::vector<Run>> runs = dirtyRuns(before, after);
    std::vector<Rect> rects = mergeRuns(runs, false);
    if (rects.size() > kCoarseAbove) {
        rects = mergeRuns(runs, true);
    }
    return rects;
}

std::size_t totalBytes(const std::vector<Rect>& rects) {
    std::size_t sum = 0;
    for (const Rect& r : rects) {
        sum += r.bytes();
    }
    return sum;
}

// Splits a group that came out too large in two of about equal pixel bytes, cutting a
// rectangle between rows where needed.
void halve(const std::vector<Rect>& group, std::vector<Rect>& first, std::vector<Rect>& second) {
    const std::size_t half = totalBytes(group) / 2;
    std::size_t sum = 0;
    bool cut = false;
    for (const Rect& r : group) {
        if (cut) {
            second.push_back(r);
            continue;
        }
        if (sum + r.bytes() <= half) {
            first.push_back(r);
            sum += r.bytes();
            continue;
        }
        const std::uint32_t rows =
            static_cast<std::uint32_t>((half - sum) / (std::size_t{r.w} * 3));
        if (rows > 0) {
            first.push_back(Rect{r.x, r.y, r.w, rows});
        }
        second.push_back(Rect{r.x, r.y + rows, r.w, r.h - rows});
        cut = true;
    }
    // Both halves must hold something, or the split would not make progress.
    if (first.empty()) {
        Rect& front = second.front();
        if (front.h > 1) {
            first.push_back(Rect{front.x, front.y, front.w, 1});
            ++front.y;
            --front.h;
        } else {
            first.push_back(front);
            second.erase(second.begin());
        }
    }
    if (second.empty()) {
        Rect& back = first.back();
        if (back.h > 1) {
            second.push_back(Rect{back.x, back.y + back.h - 1, back.w, 1});
            --back.h;
        } else {
            second.push_back(back);
            first.pop_back();
        }
    }
}

std::size_t smallestLimit(std::uint32_t width) {
    return kHeadSize + kRectSize + ZSTD_compressBound(std::size_t{width} * 3);
}

} // namespace

struct ScreenEncoder::Work {
    ZSTD_CCtx* context = nullptr;
    std::vector<std::uint8_t> gathered; // the rectangles' pixels, row after row
    std::vector<std::uint8_t> output;   // one payload, before it is copied out at its size

    Work() : context(ZSTD_createCCtx()) {
        if (context == nullptr) {
            throw std::bad_alloc();
        }
        // The checksum lets the decoder refuse a damaged payload instead of drawing garbage.
        ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, kZstdLevel);
        ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
        ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 1);
    }
    ~Work() { ZSTD_freeCCtx(context); }
    Work(const Work&) = delete;
    Work& operator=(const Work&) = delete;

    std::vector<std::uint8_t> build(const Image& frame, const std::vector<Rect>& rects, bool key);
};

std::vector<std::uint8_t> ScreenEncoder::Work::build(const Image& frame,
                                                     const std::vector<Rect>& rects, bool key) {
    const std::size_t raw = totalBytes(rects);
    const std::uint8_t* source = nullptr;
    if (rects.size() == 1 && rects[0] == Rect{0, 0, frame.width, frame.height}) {
        source = frame.pixels.data();
    } else {
        gathered.resize(raw);
        std::uint8_t* to = gathered.data();
        for (const Rect& r : rects) {
            const std::size_t rowBytes = std::size_t{r.w} * 3;
            for (std::uint32_t y = 0; y < r.h; ++y) {
                std::memcpy(to, frame.row(r.y + y) + std::size_t{r.x} * 3, rowBytes);
                to += rowBytes;
            }
        }
        source = gathered.data();
    }
    const std::size_t head = kHeadSize + rects.size() * kRectSize;
    output.resize(head + ZSTD_compressBound(raw));
    std::uint8_t* out = output.data();
    out[kTagAt] = kTag;
    out[kFlagsAt] = key ? kFlagKey : 0;
    putU16(out + kWidthAt, frame.width);
    putU16(out + kHeightAt, frame.height);
    putU16(out + kCountAt, static_cast<std::uint32_t>(rects.size()));
    putU32(out + kRawAt, static_cast<std::uint32_t>(raw));
    std::uint8_t* p = out + kHeadSize;
    for (const Rect& r : rects) {
        putU16(p, r.x);
        putU16(p + 2, r.y);
        putU16(p + 4, r.w);
        putU16(p + 6, r.h);
        p += kRectSize;
    }
    const std::size_t packed =
        ZSTD_compress2(context, out + head, output.size() - head, source, raw);
    if (ZSTD_isError(packed)) {
        throw std::runtime_error(std::string("screen encoder: ") + ZSTD_getErrorName(packed));
    }
    return std::vector<std::uint8_t>(out, out + head + packed);
}

void ScreenEncoder::WorkDeleter::operator()(Work* work) const {
    delete work;
}

ScreenEncoder::ScreenEncoder(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension) {
        throw std::invalid_argument("screen encoder: image size " + std::to_string(width) + "x" +
                                    std::to_string(height) + " out of range");
    }
    previous_.width = width;
    previous_.height = height;
}

ScreenEncoder::~ScreenEncoder() = default;
ScreenEncoder::ScreenEncoder(ScreenEncoder&&) noexcept = default;
ScreenEncoder& ScreenEncoder::operator=(ScreenEncoder&&) noexcept = default;

// The compression state is per encoder; a copy makes its own when it first needs it.
ScreenEncoder::ScreenEncoder(const ScreenEncoder& other)
    : previous_(other.previous_), hasPrevious_(other.hasPrevious_),
      payloadLimit_(other.payloadLimit_) {}

ScreenEncoder& ScreenEncoder::operator=(const ScreenEncoder& other) {
    previous_ = other.previous_;
    hasPrevious_ = other.hasPrevious_;
    payloadLimit_ = other.payloadLimit_;
    return *this;
}

void ScreenEncoder::setPayloadLimit(std::size_t limit) {
    payloadLimit_ = std::clamp(limit, smallestLimit(previous_.width), kMaxPayload);
}

std::vector<std::vector<std::uint8_t>> ScreenEncoder::encode(const Image& frame, bool key) {
    if (frame.width != previous_.width || frame.height != previous_.height ||
        frame.pixels.size() != std::size_t{frame.width} * frame.height * 3) {
        throw std::invalid_argument("screen encoder: frame does not match the image size");
    }
    key = key || !hasPrevious_;
    const std::vector<Rect> rects = key ? std::vector<Rect>{Rect{0, 0, frame.width, frame.height}}
                                        : changedRects(previous_, frame);
    std::vector<std::vector<std::uint8_t>> parts;
    if (rects.empty()) {
        return parts;
    }
    if (!work_) {
        work_.reset(new Work);
    }
    const std::size_t limit = payloadLimit_;
    const std::size_t raw = totalBytes(rects);
    // Rectangles per payload stay few enough that the table leaves room for pixels.
    const std::size_t maxRects = std::min(kMaxRects, limit / (2 * kRectSize));

    std::size_t target = limit; // pixel bytes per part, before compression
    if (rects.size() <= maxRects) {
        std::vector<std::uint8_t> whole = work_->build(frame, rects, key);
        if (whole.size() <= limit) {
            parts.push_back(std::move(whole));
        } else {
            // Aim below the limit by what this update compressed to.
            target = static_cast<std::size_t>(static_cast<double>(raw) * 0.9 *
                                              static_cast<double>(limit) /
                                              static_cast<double>(whole.size()));
        }
    }
    if (parts.empty()) {
        // Greedy groups of about target bytes, cut between rows.
        std::vector<std::vector<Rect>> groups(1);
        std::size_t groupBytes = 0;
        for (const Rect& r : rects) {
            const std::size_t rowBytes = std::size_t{r.w} * 3;
            std::uint32_t y = r.y;
            std::uint32_t left = r.h;
            while (left > 0) {
                std::size_t rows = target > groupBytes ? (target - groupBytes) / rowBytes : 0;
                if (rows == 0 && !groups.back().empty()) {
                    groups.emplace_back();
                    groupBytes = 0;
                    continue;
                }
                rows = std::clamp<std::size_t>(rows, 1, left);
                groups.back().push_back(Rect{r.x, y, r.w, static_cast<std::uint32_t>(rows)});
                groupBytes += rows * rowBytes;
                y += static_cast<std::uint32_t>(rows);
                left -= static_cast<std::uint32_t>(rows);
                if (groups.back().size() == maxRects) {
                    groups.emplace_back();
                    groupBytes = 0;
                }
            }
        }
        if (groups.back().empty()) {
            groups.pop_back();
        }
        // Only the first part is the key: the parts after it fill in the rest.
        bool keyPending = key;
        std::vector<std::vector<Rect>> pending(groups.rbegin(), groups.rend());
        while (!pending.empty()) {
            std::vector<Rect> group = std::move(pending.back());
            pending.pop_back();
            if (group.size() <= maxRects) {
                std::vector<std::uint8_t> payload = work_->build(frame, group, keyPending);
                if (payload.size() <= limit) {
                    parts.push_back(std::move(payload));
                    keyPending = false;
                    continue;
                }
            }
            if (group.size() == 1 && group[0].h == 1) {
                // Cannot happen: the limit always leaves room for one row.
                throw std::logic_error("screen encoder: one row does not fit a payload");
            }
            std::vector<Rect> first;
            std::vector<Rect> second;
            halve(group, first, second);
            pending.push_back(std::move(second));
            pending.push_back(std::move(first));
        }
    }

    // The decoder now holds frame: remember it, copying only what changed.
    if (key) {
        previous_ = frame;
    } else {
        for (const Rect& r : rects) {
            for (std::uint32_t y = 0; y < r.h; ++y) {
                std::memcpy(previous_.row(r.y + y) + std::size_t{r.x} * 3,
                            frame.row(r.y + y) + std::size_t{r.x} * 3, std::size_t{r.w} * 3);
            }
        }
    }
    hasPrevious_ = true;
    return parts;
}

} // namespace norvi::screen
