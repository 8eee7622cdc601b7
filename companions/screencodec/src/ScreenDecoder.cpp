// Applies screen payloads. Everything is checked before the image is touched: the head, every
// rectangle against the image, the zstd frame's declared size against the rectangles, and
// the decompression is bounded by that size into a scratch buffer.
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
    std::vector<std::uint8_t> scratch;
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
    const std::size_t count = getU16(data + kCountAt);
    const std::size_t raw = getU32(data + kRawAt);
    const std::size_t imageBytes = std::size_t{width} * height * 3;
    if (count == 0 || raw > imageBytes || length - kHeadSize <= count * kRectSize) {
        return false;
    }

    if (!work_) {
        work_.reset(new Work);
    }
    Work& work = *work_;
    work.rects.clear();
    std::size_t sum = 0;
    const std::uint8_t* p = data + kHeadSize;
    for (std::size_t i = 0; i < count; ++i, p += kRectSize) {
        const Rect r{getU16(p), getU16(p + 2), getU16(p + 4), getU16(p + 6)};
        if (r.w == 0 || r.h == 0 || r.x + r.w > width || r.y + r.h > height) {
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

    // Exactly one zstd frame that declares exactly the rectangles' bytes.
    const std::uint8_t* body = p;
    const std::size_t bodyLength = length - static_cast<std::size_t>(body - data);
    if (ZSTD_getFrameContentSize(body, bodyLength) != raw ||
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

    if (key) {
        const Rect whole{0, 0, width, height};
        if (count == 1 && work.rects[0] == whole) {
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

} // namespace norvi::screen
