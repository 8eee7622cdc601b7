#include "platform/Raster.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace norvi::os {

namespace {

// Weights of one destination pixel sum to a power of two exactly, so a uniform area stays
// uniform. Horizontal weights have 13 bits so that three weighted channels fit side by side
// in one 64-bit word (21 bits each); vertical weights have 14.
constexpr int kHorizontalBits = 13;
constexpr int kVerticalBits = 14;
constexpr int kFieldBits = 21;
constexpr std::uint64_t kFieldMask = (std::uint64_t(1) << kFieldBits) - 1;
// The horizontal pass hands 8 fraction bits per channel to the vertical pass.
constexpr int kHorizontalShift = kHorizontalBits - 8;
constexpr int kVerticalShift = kVerticalBits + 8;

// Pixels of a source image, whichever its row order: row(y) is image row y from the top.
struct SourceView {
    const std::uint8_t* base = nullptr;
    std::ptrdiff_t stride = 0;
    int bytesPerPixel = 4;
    int width = 0;
    int height = 0;
    const std::uint8_t* row(int y) const { return base + std::ptrdiff_t(y) * stride; }
};

struct TargetView {
    std::uint8_t* base = nullptr;
    std::ptrdiff_t stride = 0;
    int bytesPerPixel = 4;
    std::uint8_t* row(int y) const { return base + std::ptrdiff_t(y) * stride; }
};

SourceView viewOf(const Bitmap& b) {
    return {b.data(), std::ptrdiff_t(b.stride()), b.bitsPerPixel() / 8, b.width(), b.height()};
}

TargetView targetOf(Bitmap& b) {
    return {b.data(), std::ptrdiff_t(b.stride()), b.bitsPerPixel() / 8};
}

Rect intersect(const Rect& a, const Rect& b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom)};
}

// Copies n pixels between rows of possibly different depths; the pad byte of a 32-bit
// pixel is written as 0.
void copyPixels(std::uint8_t* to, int toBytes, const std::uint8_t* from, int fromBytes, int n) {
    if (toBytes == fromBytes) {
        std::memmove(to, from, std::size_t(n) * std::size_t(toBytes));
    } else if (toBytes == 4) {
        for (int i = 0; i < n; ++i, to += 4, from += 3) {
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
            to[3] = 0;
        }
    } else {
        for (int i = 0; i < n; ++i, to += 3, from += 4) {
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
        }
    }
}

// For each destination index of one axis: the source pixels it covers and their weights.
// Source and destination lengths are both scaled to the product of the two, so every
// overlap is an exact integer before it is normalised. Every index gets the same number
// of taps (zero weights pad the short ones) so that the inner loops have a fixed length.
struct Axis {
    int lo = 0; // covered destination indices [lo, hi), relative to the destination origin
    int hi = 0;
    int taps = 0;
    std::vector<int> first;               // first source pixel of each covered index
    std::vector<std::uint16_t> weights;   // taps per covered index
    std::vector<std::int64_t> begin, end; // scaled source interval of each index

    // Destination indices [from, to) relative to the destination rectangle's origin; the
    // covered ones are those whose source area overlaps the image.
    void build(int weightBits, int srcOrigin, int srcLength, int dstLength, int imageLength,
               int from, int to) {
        const std::int64_t one = std::int64_t(1) << weightBits;
        const std::int64_t dl = dstLength;
        const std::int64_t sl = srcLength;
        const std::int64_t limit = std::int64_t(imageLength) * dl;
        begin.clear();
        end.clear();
        lo = hi = from;
        taps = 0;
        for (int d = from; d < to; ++d) {
            const std::int64_t a = std::max<std::int64_t>(std::int64_t(srcOrigin) * dl + d * sl, 0);
            const std::int64_t b = std::min(std::int64_t(srcOrigin) * dl + (d + 1) * sl, limit);
            if (a >= b) {
                if (begin.empty()) {
                    lo = hi = d + 1; // before the image; after it nothing more is covered
                    continue;
                }
                break;
            }
            begin.push_back(a);
            end.push_back(b);
            hi = d + 1;
            taps = std::max(taps, int((b - 1) / dl - a / dl + 1));
        }
        const std::size_t n = begin.size();
        first.assign(n, 0);
        weights.assign(n * std::size_t(taps), 0);
        for (std::size_t i = 0; i < n; ++i) {
            const std::int64_t a = begin[i];
            const std::int64_t b = end[i];
            const std::int64_t total = b - a;
            const int p0 = int(a / dl);
            const int p1 = int((b - 1) / dl);
            // Keep all taps inside the image: a window near the end starts earlier, with
            // leading zero weights.
            const int start = std::min(p0, imageLength - taps);
            first[i] = start;
            std::uint16_t* w = weights.data() + i * std::size_t(taps);
            // Cumulative rounding spreads the rounding error and sums to one exactly.
            std::int64_t covered = 0;
            std::uint32_t given = 0;
            for (int p = p0; p <= p1; ++p) {
                covered += std::min(b, (p + 1) * dl) - std::max(a, std::int64_t(p) * dl);
                const auto upTo = std::uint32_t((covered * one + total / 2) / total);
                w[p - start] = std::uint16_t(upTo - given);
                given = upTo;
            }
        }
    }
};

struct Scratch {
    Axis x;
    Axis y;
    std::vector<std::uint16_t> rows;   // horizontally scaled source rows, a ring of y.taps
    std::vector<int> rowOf;            // source row held by each ring slot, -1 for none
    std::vector<std::uint32_t> sums;   // one destination row being summed
    std::vector<std::uint64_t> spread; // one source row, channels in 21-bit fields
};

// The player paints on every screen update; keeping the tables per thread avoids
// reallocating them for each paint.
Scratch& scratch() {
    thread_local Scratch s;
    return s;
}

// B, G and R of n pixels into fields 0, 1 and 2 of a word each: then one multiplication
// weighs all three channels, and sums of weights up to 2^13 cannot carry between fields.
void spreadRow(const std::uint8_t* p, int bytesPerPixel, int n, std::uint64_t* out) {
    for (int i = 0; i < n; ++i, p += bytesPerPixel) {
        out[i] = std::uint64_t(p[0]) | (std::uint64_t(p[1]) << kFieldBits) |
                 (std::uint64_t(p[2]) << (2 * kFieldBits));
    }
}

inline void unspread(std::uint64_t sum, std::uint16_t* out) {
    constexpr std::uint64_t half =
        (std::uint64_t(1) << (kHorizontalShift - 1)) *
        (1 | (std::uint64_t(1) << kFieldBits) | (std::uint64_t(1) << (2 * kFieldBits)));
    sum += half;
    out[0] = std::uint16_t((sum & kFieldMask) >> kHorizontalShift);
    out[1] = std::uint16_t(((sum >> kFieldBits) & kFieldMask) >> kHorizontalShift);
    out[2] = std::uint16_t((sum >> (2 * kFieldBits)) >> kHorizontalShift);
}

// src: spread pixels from source column origin on; out: 3 values per destination pixel.
template <int Taps>
void scaleRowFixed(const std::uint64_t* src, int origin, const Axis& x, std::uint16_t* out) {
    const std::size_t n = x.first.size();
    const std::uint16_t* w = x.weights.data();
    for (std::size_t j = 0; j < n; ++j, w += Taps, out += 3) {
        const std::uint64_t* p = src + (x.first[j] - origin);
        std::uint64_t sum = 0;
        for (int k = 0; k < Taps; ++k) {
            sum += w[k] * p[k];
        }
        unspread(sum, out);
    }
}

void scaleRowAny(const std::uint64_t* src, int origin, const Axis& x, std::uint16_t* out) {
    const std::size_t n = x.first.size();
    const int taps = x.taps;
    const std::uint16_t* w = x.weights.data();
    for (std::size_t j = 0; j < n; ++j, w += taps, out += 3) {
        const std::uint64_t* p = src + (x.first[j] - origin);
        std::uint64_t sum = 0;
        for (int k = 0; k < taps; ++k) {
            sum += w[k] * p[k];
        }
        unspread(sum, out);
    }
}

void scaleRow(const std::uint64_t* src, int origin, const Axis& x, std::uint16_t* out) {
    switch (x.taps) {
    case 1:
        return scaleRowFixed<1>(src, origin, x, out);
    case 2:
        return scaleRowFixed<2>(src, origin, x, out);
    case 3:
        return scaleRowFixed<3>(src, origin, x, out);
    case 4:
        return scaleRowFixed<4>(src, origin, x, out);
    default:
        return scaleRowAny(src, origin, x, out);
    }
}

// Plain loops over whole rows, which the compiler turns into vector code.
void accumulate(std::uint32_t* sums, const std::uint16_t* row, std::uint16_t w, std::size_t n,
                bool firstRow) {
    if (firstRow) {
        for (std::size_t i = 0; i < n; ++i) {
            sums[i] = std::uint32_t(w) * row[i];
        }
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            sums[i] += std::uint32_t(w) * row[i];
        }
    }
}

template <int DstBytes>
void storeRow(std::uint8_t* dst, const std::uint32_t* sums, std::size_t columns) {
    constexpr std::uint32_t half = 1u << (kVerticalShift - 1);
    for (std::size_t j = 0; j < columns; ++j, dst += DstBytes, sums += 3) {
        dst[0] = std::uint8_t((sums[0] + half) >> kVerticalShift);
        dst[1] = std::uint8_t((sums[1] + half) >> kVerticalShift);
        dst[2] = std::uint8_t((sums[2] + half) >> kVerticalShift);
        if constexpr (DstBytes == 4) {
            dst[3] = 0;
        }
    }
}

// Draws src of the image onto dst of the target, limited to clip (which lies inside the
// target bitmap). Each destination pixel becomes the area-weighted mean of the source
// pixels it covers; parts of src outside the image contribute nothing.
void drawScaled(const SourceView& image, const Rect& src, const TargetView& target, const Rect& dst,
                const Rect& clip) {
    const Rect area = intersect(dst, clip);
    if (area.empty() || src.empty()) {
        return;
    }
    if (src.width() == dst.width() && src.height() == dst.height()) {
        // One source pixel per destination pixel: plain row copies.
        const int dx = src.left - dst.left;
        const int dy = src.top - dst.top;
        const Rect copy = intersect(area, {-dx, -dy, image.width - dx, image.height - dy});
        for (int y = copy.top; y < copy.bottom; ++y) {
            copyPixels(target.row(y) + std::size_t(copy.left) * std::size_t(target.bytesPerPixel),
                       target.bytesPerPixel,
                       image.row(y + dy) +
                           std::size_t(copy.left + dx) * std::size_t(image.bytesPerPixel),
                       image.bytesPerPixel, copy.width());
        }
        return;
    }

    Scratch& s = scratch();
    s.x.build(kHorizontalBits, src.left, src.width(), dst.width(), image.width,
              area.left - dst.left, area.right - dst.left);
    s.y.build(kVerticalBits, src.top, src.height(), dst.height(), image.height, area.top - dst.top,
              area.bottom - dst.top);
    if (s.x.first.empty() || s.y.first.empty()) {
        return;
    }
    const std::size_t columns = s.x.first.size();
    const std::size_t slots = std::size_t(s.y.taps);
    s.rows.resize(slots * columns * 3);
    s.rowOf.assign(slots, -1);
    s.sums.resize(columns * 3);
    // Source columns the horizontal pass reads.
    const int readFrom = s.x.first.front();
    const int readTo = s.x.first.back() + s.x.taps;
    s.spread.resize(std::size_t(readTo - readFrom));
    const std::size_t left = std::size_t(dst.left + s.x.lo) * std::size_t(target.bytesPerPixel);

    for (std::size_t i = 0; i < s.y.first.size(); ++i) {
        const std::uint16_t* w = s.y.weights.data() + i * slots;
        bool firstRow = true;
        for (std::size_t k = 0; k < slots; ++k) {
            if (w[k] == 0) {
                continue;
            }
            // Source rows needed by successive destination rows never go backwards, so a
            // ring of y.taps rows computes each one once.
            const int sy = s.y.first[i] + int(k);
            const std::size_t slot = std::size_t(sy) % slots;
            std::uint16_t* h = s.rows.data() + slot * columns * 3;
            if (s.rowOf[slot] != sy) {
                spreadRow(image.row(sy) + std::size_t(readFrom) * std::size_t(image.bytesPerPixel),
                          image.bytesPerPixel, readTo - readFrom, s.spread.data());
                scaleRow(s.spread.data(), readFrom, s.x, h);
                s.rowOf[slot] = sy;
            }
            accumulate(s.sums.data(), h, w[k], columns * 3, firstRow);
            firstRow = false;
        }
        std::uint8_t* out = target.row(dst.top + s.y.lo + int(i)) + left;
        if (target.bytesPerPixel == 3) {
            storeRow<3>(out, s.sums.data(), columns);
        } else {
            storeRow<4>(out, s.sums.data(), columns);
        }
    }
}

bool validDibHeader(const BitmapInfoHeader& info) {
    return info.size >= sizeof(BitmapInfoHeader) && info.width > 0 && info.height != 0 &&
           info.compression == 0 && (info.bitCount == 24 || info.bitCount == 32);
}

} // namespace

Bitmap::Bitmap(int width, int height, int bitsPerPixel)
    : width_(width), height_(height), bits_(bitsPerPixel) {
    if (width < 0 || height < 0) {
        throw std::invalid_argument("bitmap size is negative");
    }
    if (bitsPerPixel != 24 && bitsPerPixel != 32) {
        throw std::invalid_argument("bitmap depth must be 24 or 32 bits");
    }
    stride_ = dibStride(width, bitsPerPixel);
    pixels_.assign(stride_ * std::size_t(height), 0);
}

ColorRef Bitmap::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) {
        return 0xFFFFFFFF; // CLR_INVALID
    }
    std::lock_guard lock(mutex_);
    const std::uint8_t* p = row(y) + std::size_t(x) * std::size_t(bits_ / 8);
    return rgb(p[2], p[1], p[0]);
}

void Bitmap::setPixel(int x, int y, ColorRef colour) {
    fill({x, y, x + 1, y + 1}, colour);
}

void Bitmap::fill(const Rect& r, ColorRef colour) {
    const Rect area = intersect(r, {0, 0, width_, height_});
    if (area.empty()) {
        return;
    }
    const std::uint8_t px[4] = {std::uint8_t(colour >> 16), std::uint8_t(colour >> 8),
                                std::uint8_t(colour), 0};
    const int bytes = bits_ / 8;
    std::lock_guard lock(mutex_);
    std::uint8_t* first = row(area.top) + std::size_t(area.left) * std::size_t(bytes);
    for (int x = 0; x < area.width(); ++x) {
        std::memcpy(first + std::size_t(x) * std::size_t(bytes), px, std::size_t(bytes));
    }
    const std::size_t length = std::size_t(area.width()) * std::size_t(bytes);
    for (int y = area.top + 1; y < area.bottom; ++y) {
        std::memcpy(row(y) + std::size_t(area.left) * std::size_t(bytes), first, length);
    }
}

Size screenSize() {
    constexpr Size fallback{1920, 1080};
    const char* text = std::getenv("NORVI_SCREEN_SIZE");
    if (text == nullptr) {
        return fallback;
    }
    const std::string_view s(text);
    const auto cross = s.find_first_of("xX");
    if (cross == std::string_view::npos) {
        return fallback;
    }
    // Both parts must be whole positive numbers within what a bitmap can hold.
    auto number = [](std::string_view part, int& out) {
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
        return ec == std::errc() && end == part.data() + part.size() && out > 0 && out <= 32767;
    };
    Size size;
    if (!number(s.substr(0, cross), size.width) || !number(s.substr(cross + 1), size.height)) {
        return fallback;
    }
    return size;
}

Bitmap* DeviceContext::select(Bitmap* bitmap) {
    Bitmap* previous = bitmap_;
    bitmap_ = bitmap;
    return previous;
}

void DeviceContext::save() {
    saved_.push_back({clipped_, clip_, brush_});
}

void DeviceContext::restore() {
    if (saved_.empty()) {
        return;
    }
    const State s = saved_.back();
    saved_.pop_back();
    clipped_ = s.clipped;
    clip_ = s.clip;
    brush_ = s.brush;
}

void DeviceContext::setClip(const Rect& r) {
    clipped_ = true;
    clip_ = r;
}

void DeviceContext::clearClip() {
    clipped_ = false;
    clip_ = {};
}

Rect DeviceContext::clipRect() const {
    if (bitmap_ == nullptr) {
        return {};
    }
    const Rect whole{0, 0, bitmap_->width(), bitmap_->height()};
    return clipped_ ? intersect(whole, clip_) : whole;
}

bool DeviceContext::patBlt(const Rect& r) {
    return fillRect(r, brush_);
}

bool DeviceContext::fillRect(const Rect& r, ColorRef colour) {
    if (bitmap_ == nullptr) {
        return false;
    }
    bitmap_->fill(intersect(r, clipRect()), colour);
    return true;
}

bool DeviceContext::stretchBlt(const Rect& dst, const DeviceContext& source, const Rect& src) {
    Bitmap* to = bitmap_;
    const Bitmap* from = source.bitmap_;
    if (to == nullptr || from == nullptr || dst.empty() || src.empty()) {
        return false;
    }
    if (to == from) {
        // Drawing a bitmap onto itself: take the source region first so that writes do not
        // feed later reads.
        std::lock_guard lock(to->mutex());
        const Rect have = intersect(src, {0, 0, from->width(), from->height()});
        if (have.empty()) {
            return true;
        }
        Bitmap copy(have.width(), have.height(), from->bitsPerPixel());
        for (int y = have.top; y < have.bottom; ++y) {
            copyPixels(copy.row(y - have.top), copy.bitsPerPixel() / 8,
                       from->row(y) +
                           std::size_t(have.left) * std::size_t(from->bitsPerPixel() / 8),
                       from->bitsPerPixel() / 8, have.width());
        }
        const Rect shifted{src.left - have.left, src.top - have.top, src.right - have.left,
                           src.bottom - have.top};
        drawScaled(viewOf(copy), shifted, targetOf(*to), dst, clipRect());
        return true;
    }
    std::scoped_lock lock(to->mutex(), from->mutex());
    drawScaled(viewOf(*from), src, targetOf(*to), dst, clipRect());
    return true;
}

int getDIBits(const Bitmap& bitmap, int start, int lines, void* bits, BitmapInfoHeader& info) {
    if (bits == nullptr || info.bitCount == 0) {
        const int depth =
            (info.bitCount == 24 || info.bitCount == 32) ? info.bitCount : bitmap.bitsPerPixel();
        info.size = sizeof(BitmapInfoHeader);
        info.width = bitmap.width();
        info.height = bitmap.height();
        info.planes = 1;
        info.bitCount = std::uint16_t(depth);
        info.compression = 0;
        info.sizeImage =
            std::uint32_t(dibStride(bitmap.width(), depth) * std::size_t(bitmap.height()));
        return bitmap.height();
    }
    // The caller sized bits from info; a header that does not describe this bitmap would
    // make us write past that buffer.
    if ((info.bitCount != 24 && info.bitCount != 32) || info.width != bitmap.width() ||
        info.height != bitmap.height() || info.compression != 0 || start < 0 || lines <= 0 ||
        start >= bitmap.height()) {
        return 0;
    }
    lines = std::min(lines, bitmap.height() - start);
    const int bytes = info.bitCount / 8;
    const std::size_t stride = dibStride(bitmap.width(), info.bitCount);
    const std::size_t used = std::size_t(bitmap.width()) * std::size_t(bytes);
    auto* out = static_cast<std::uint8_t*>(bits);
    std::lock_guard lock(bitmap.mutex());
    for (int i = 0; i < lines; ++i, out += stride) {
        // DIB line 0 is the bottom row of the bitmap.
        const int y = bitmap.height() - 1 - (start + i);
        copyPixels(out, bytes, bitmap.row(y), bitmap.bitsPerPixel() / 8, bitmap.width());
        std::memset(out + used, 0, stride - used);
    }
    return lines;
}

int stretchDIBits(DeviceContext& context, const Rect& dst, const Rect& src, const void* bits,
                  const BitmapInfoHeader& info) {
    Bitmap* target = context.selected();
    if (target == nullptr || bits == nullptr || !validDibHeader(info) || dst.empty() ||
        src.empty()) {
        return 0;
    }
    SourceView image;
    image.width = info.width;
    image.height = info.height > 0 ? info.height : -info.height;
    image.bytesPerPixel = info.bitCount / 8;
    const auto stride = std::ptrdiff_t(dibStride(info.width, info.bitCount));
    const auto* base = static_cast<const std::uint8_t*>(bits);
    if (info.height > 0) {
        image.base = base + std::ptrdiff_t(image.height - 1) * stride;
        image.stride = -stride;
    } else {
        image.base = base;
        image.stride = stride;
    }
    const Rect have = intersect(src, {0, 0, image.width, image.height});
    if (have.empty()) {
        return 0;
    }
    std::lock_guard lock(target->mutex());
    drawScaled(image, src, targetOf(*target), dst, context.clipRect());
    return have.height();
}

} // namespace norvi::os
