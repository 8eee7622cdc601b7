/*
 * Turns screen payloads into a bitmap that can be drawn. Each accepted decode updates the
 * decoder's picture and widens one dirty rectangle; finish then copies that area into the bitmap,
 * so several payloads can share one copy. A change of picture size replaces the bitmap and forces
 * a full copy.
 */
#include "HostImage.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace norvi::host {

HostImage::HostImage() : bitmap_(std::make_unique<os::Bitmap>(kDefaultWidth, kDefaultHeight, 24)) {
    context_.select(bitmap_.get());
}

namespace {

// Low byte first: 0x34, 0x12 gives 0x1234.
std::uint16_t u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// The smallest rectangle around both. Empty ones are skipped, or the initial {0, 0, 0, 0} would
// stretch {10, 10, 20, 20} to the top left corner.
os::Rect unite(const os::Rect& a, const os::Rect& b) {
    if (a.empty()) {
        return b;
    }
    if (b.empty()) {
        return a;
    }
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

// Payload head: tag, flags (bit 0 key), width, height, move count, rectangle count, pixel
// bytes; then the moves (source x, y, x, y, width, height) and rectangles (x, y, w, h).
constexpr std::size_t kHead = 14;
constexpr std::size_t kMove = 12;
constexpr std::size_t kRectangle = 8;

} // namespace

// The bitmap keeps its last picture; finish leaves it alone until a new payload marks something
// dirty.
void HostImage::reset() {
    decoder_ = screen::ScreenDecoder();
    dirty_ = {};
}

bool HostImage::decode(const std::uint8_t* data, std::uint32_t length) {
    if (data == nullptr || length == 0) {
        return false;
    }
    // A refused payload is counted and adds nothing to the dirty area.
    if (!decoder_.apply(data, length)) {
        ++refused_;
        return false;
    }
    addChanged(data, length);
    return true;
}

void HostImage::addChanged(const std::uint8_t* data, std::uint32_t length) {
    const screen::Image& image = decoder_.image();
    const os::Rect whole{0, 0, static_cast<int>(image.width), static_cast<int>(image.height)};
    const std::size_t moves = length >= kHead ? u16(data + 6) : 0;
    const std::size_t rectangles = length >= kHead ? u16(data + 8) : 0;
    // Two moves and one rectangle need 14 + 24 + 8 = 46 bytes. A payload too short for its own
    // counts marks the whole picture instead of being read past its end.
    if (length < kHead || (data[1] & 1) != 0 ||
        length < kHead + moves * kMove + rectangles * kRectangle) {
        dirty_ = whole; // a key rebuilds everything
        return;
    }
    const auto area = [&](const std::uint8_t* p) {
        const int x = u16(p);
        const int y = u16(p + 2);
        return os::Rect{x, y, x + u16(p + 4), y + u16(p + 6)};
    };
    for (std::size_t m = 0; m < moves; ++m) {
        // Skips the 4 bytes of the source position; moving pixels changes only where they land.
        dirty_ = unite(dirty_, area(data + kHead + m * kMove + 4)); // the target of the move
    }
    for (std::size_t r = 0; r < rectangles; ++r) {
        dirty_ = unite(dirty_, area(data + kHead + moves * kMove + r * kRectangle));
    }
}

void HostImage::finish() {
    const screen::Image& image = decoder_.image();
    if (dirty_.empty() || image.width == 0 || image.height == 0) {
        return;
    }
    const int width = static_cast<int>(image.width);
    const int height = static_cast<int>(image.height);
    os::Rect copy = dirty_;
    if (bitmap_->width() != width || bitmap_->height() != height) {
        // Kept alive because context_ still has it selected until the select below, and a pointer
        // from bitmap() thus outlasts one size change.
        previous_ = std::move(bitmap_);
        bitmap_ = std::make_unique<os::Bitmap>(width, height, 24);
        context_.select(bitmap_.get());
        stale_ = true;
    }
    // A new bitmap holds nothing of the earlier picture, so the dirty area alone would leave the
    // rest unfilled.
    if (stale_) {
        copy = {0, 0, width, height};
    }
    copy = {std::max(copy.left, 0), std::max(copy.top, 0), std::min(copy.right, width),
            std::min(copy.bottom, height)};
    dirty_ = {};
    stale_ = false;
    // Both are rows of B, G, R top-down; the bitmap pads its rows.
    std::lock_guard lock(bitmap_->mutex());
    // Three bytes a pixel: columns 10 to 14 skip 30 bytes and copy 12 in each row.
    const std::size_t offset = std::size_t(copy.left) * 3;
    const std::size_t bytes = std::size_t(copy.width()) * 3;
    for (int y = copy.top; y < copy.bottom; ++y) {
        std::memcpy(bitmap_->row(y) + offset, image.row(static_cast<std::uint32_t>(y)) + offset,
                    bytes);
    }
}

// Still owned here. finish writes the pixels under the bitmap's mutex, so a reader on another
// thread has to hold it too.
os::Bitmap* HostImage::bitmap() {
    return bitmap_.get();
}

// An empty result means the option has no entry, which differs from a stored 0.
std::optional<std::int32_t> HostImage::option(std::int32_t option) const {
    const auto it = options_.find(option);
    if (it == options_.end()) {
        return std::nullopt;
    }
    return it->second;
}

} // namespace norvi::host
