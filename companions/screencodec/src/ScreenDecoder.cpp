// Applies screen payloads. Everything is checked before the image is touched: the head, every
// move and rectangle against the image, the zstd frame's declared size against the
// rectangles; the decompression is bounded by that size into a scratch buffer.
#include "Wire.h"
#include "screencodec/ScreenCodec.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <zstd.h>

namespace norvi::screen {

using namespace wire;

struct ScreenDecoder::Work {
    ZSTD_DCtx* context = nullptr;
    Pixels scratch;                  // decompressed pixels
    std::vector<std::uint8_t> moved; // sources of several moves
    std::vector<Move> moves;
    std::vector<Rect> rects;

    Work() : context(ZSTD_createDCtx()) {
        if (context == nullptr) {
            throw std::bad_alloc();
        }
    }
    ~Work() { ZSTD_freeDCtx(context); }
    Work(const Work&) = delete;
    Work& operator=(const Work&) = delete;
};

void ScreenDecoder::WorkDeleter::operator()(Work* work) const {
    delete work;
}

ScreenDecoder::ScreenDecoder() = default;
ScreenDecoder::~ScreenDecoder() = default;
ScreenDecoder::ScreenDecoder(ScreenDecoder&&) noexcept = default;
ScreenDecoder& ScreenDecoder::operator=(ScreenDecoder&&) noexcept = default;

// The scratch state is per decoder; a copy makes its own when it first needs it.
ScreenDecoder::ScreenDecoder(const ScreenDecoder& other) : image_(other.image_) {}

ScreenDecoder& ScreenDecoder::operator=(const ScreenDecoder& other) {
    image_ = other.image_;
    return *this;
}

void ScreenDecoder::reset() {
    std::fill(image_.pixels.begin(), image_.pixels.end(), std::uint8_t{0});
}

bool ScreenDecoder::apply(const std::uint8_t* data, std::size_t length) {
    // Every allocation happens before the image changes, so running out of memory on a
    // hostile size is one more rejected payload.
    try {
        return applyChecked(data, length);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

namespace {

bool inside(const Rect& r, std::uint32_t width, std::uint32_t height) {
    return r.w != 0 && r.h != 0 && r.x + r.w <= width && r.y + r.h <= height;
}

void copyRows(Image& image, std::uint32_t fromX, std::uint32_t fromY, const Rect& to,
              std::uint32_t y) {
    std::memmove(image.row(to.y + y) + std::size_t{to.x} * 3,
                 image.row(fromY + y) + std::size_t{fromX} * 3, std::size_t{to.w} * 3);
}

} // namespace

bool ScreenDecoder::applyChecked(const std::uint8_t* data, std::size_t length) {
    if (data == nullptr || length < kHeadSize || data[kTagAt] != kTag) {
        return false;
    }
    const std::uint8_t flags = data[kFlagsAt];
    if ((flags & ~kFlagKey) != 0) {
        return false;
    }
    const bool key = (flags & kFlagKey) != 0;
    const std::uint32_t width = getU16(data + kWidthAt);
    const std::uint32_t height = getU16(data + kHeightAt);
    if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension) {
        return false;
    }
    // An update only fits the image it was made against.
    if (!key && (image_.pixels.empty() || width != image_.width || height != image_.height)) {
        return false;
    }
    const std::size_t moveCount = getU16(data + kMovesAt);
    const std::size_t rectCount = getU16(data + kRectsAt);
    const std::size_t raw = getU32(data + kRawAt);
    const std::size_t imageBytes = std::size_t{width} * height * 3;
    const std::size_t tables = kHeadSize + moveCount * kMoveSize + rectCount * kRectSize;
    // A key rebuilds from nothing, so it has nothing to move.
    if ((key && moveCount != 0) || moveCount + rectCount == 0 || raw > imageBytes ||
        length < tables) {
        return false;
    }

    if (!work_) {
        work_.reset(new Work);
    }
    Work& work = *work_;
    work.moves.clear();
    work.rects.clear();
    const std::uint8_t* p = data + kHeadSize;
    for (std::size_t i = 0; i < moveCount; ++i, p += kMoveSize) {
        const Move m{getU16(p), getU16(p + 2),
                     Rect{getU16(p + 4), getU16(p + 6), getU16(p + 8), getU16(p + 10)}};
        if (!inside(m.to, width, height) ||
            !inside(Rect{m.fromX, m.fromY, m.to.w, m.to.h}, width, height)) {
            return false;
        }
        work.moves.push_back(m);
    }
    std::size_t sum = 0;
    for (std::size_t i = 0; i < rectCount; ++i, p += kRectSize) {
        const Rect r{getU16(p), getU16(p + 2), getU16(p + 4), getU16(p + 6)};
        if (!inside(r, width, height)) {
            return false;
        }
        sum += r.bytes();
        if (sum > raw) {
            return false;
        }
        work.rects.push_back(r);
    }
    if (sum != raw) {
        return false;
    }

    // Pixels come as exactly one zstd frame that declares exactly the rectangles' bytes;
    // a payload of moves alone ends after its tables.
    const std::uint8_t* body = p;
    const std::size_t bodyLength = length - tables;
    if (rectCount == 0) {
        if (bodyLength != 0) {
            return false;
        }
    } else {
        if (bodyLength == 0 || ZSTD_getFrameContentSize(body, bodyLength) != raw ||
            ZSTD_findFrameCompressedSize(body, bodyLength) != bodyLength) {
            return false;
        }
        if (work.scratch.size() < raw) {
            work.scratch.resize(raw);
        }
        const std::size_t produced =
            ZSTD_decompressDCtx(work.context, work.scratch.data(), raw, body, bodyLength);
        if (ZSTD_isError(produced) || produced != raw) {
            return false;
        }
    }

    if (key) {
        const Rect whole{0, 0, width, height};
        if (rectCount == 1 && work.rects[0] == whole) {
            // The common key: take the scratch as the image instead of copying it.
            work.scratch.resize(raw);
            std::swap(work.scratch, image_.pixels);
            image_.width = width;
            image_.height = height;
            return true;
        }
        // A key split over several payloads: what this part does not cover starts cleared
        // and comes with the parts that follow.
        if (width != image_.width || height != image_.height ||
            image_.pixels.size() != imageBytes) {
            image_ = Image(width, height);
        } else {
            reset();
        }
    }
    applyMoves();
    const std::uint8_t* source = work.scratch.data();
    for (const Rect& r : work.rects) {
        const std::size_t rowBytes = std::size_t{r.w} * 3;
        for (std::uint32_t y = 0; y < r.h; ++y) {
            std::memcpy(image_.row(r.y + y) + std::size_t{r.x} * 3, source, rowBytes);
            source += rowBytes;
        }
    }
    return true;
}

// Moves read the image as it was before the payload. One move (the usual dragged window or
// scrolled view) is copied in place in the order that reads each row before it is
// overwritten; several go through a buffer.
void ScreenDecoder::applyMoves() {
    Work& work = *work_;
    if (work.moves.size() == 1) {
        const Move& m = work.moves[0];
        if (m.to.y > m.fromY) {
            for (std::uint32_t y = m.to.h; y-- > 0;) {
                copyRows(image_, m.fromX, m.fromY, m.to, y);
            }
        } else {
            for (std::uint32_t y = 0; y < m.to.h; ++y) {
                copyRows(image_, m.fromX, m.fromY, m.to, y);
            }
        }
        return;
    }
    std::size_t total = 0;
    for (const Move& m : work.moves) {
        total += m.to.bytes();
    }
    work.moved.resize(total);
    std::uint8_t* at = work.moved.data();
    for (const Move& m : work.moves) {
        for (std::uint32_t y = 0; y < m.to.h; ++y) {
            std::memcpy(at, image_.row(m.fromY + y) + std::size_t{m.fromX} * 3,
                        std::size_t{m.to.w} * 3);
            at += std::size_t{m.to.w} * 3;
        }
    }
    at = work.moved.data();
    for (const Move& m : work.moves) {
        for (std::uint32_t y = 0; y < m.to.h; ++y) {
            std::memcpy(image_.row(m.to.y + y) + std::size_t{m.to.x} * 3, at,
                        std::size_t{m.to.w} * 3);
            at += std::size_t{m.to.w} * 3;
        }
    }
}

} // namespace norvi::screen
