/*
 * Reads a capture region written as text, and blends a pointer picture into an image. The two jobs
 * share no state: parseArea walks the string once with a single position that number moves
 * forward, while drawPointer clips the picture to the image and then mixes it in place, pixel by
 * pixel.
 */
#include "author/ScreenSource.h"

#include <algorithm>

namespace norvi::author {

namespace {

// Digits at text[*at...] as a number no larger than limit; false when there are none.
bool number(const std::string& text, std::size_t* at, std::uint64_t limit, std::uint64_t* value) {
    const std::size_t from = *at;
    *value = 0;
    // The limit is checked after each digit, so a long run of digits stops before it can overflow:
    // with limit 1000, "1001" fails at its fourth digit.
    while (*at < text.size() && text[*at] >= '0' && text[*at] <= '9') {
        *value = *value * 10 + static_cast<std::uint64_t>(text[*at] - '0');
        if (*value > limit) {
            return false;
        }
        ++*at;
    }
    return *at > from;
}

} // namespace

std::optional<Area> parseArea(const std::string& text) {
    std::size_t at = 0;
    std::uint64_t w = 0, h = 0, x = 0, y = 0;
    constexpr std::uint64_t kMaxPlace = 1u << 20;
    if (!number(text, &at, screen::kMaxDimension, &w) || at == text.size() || text[at++] != 'x' ||
        !number(text, &at, screen::kMaxDimension, &h)) {
        return std::nullopt;
    }
    // The offset comes whole or not at all: "640x480" gives x 0 and y 0, "640x480+10+20" gives x
    // 10 and y 20, and "640x480+10" is refused.
    if (at < text.size()) {
        if (text[at++] != '+' || !number(text, &at, kMaxPlace, &x) || at == text.size() ||
            text[at++] != '+' || !number(text, &at, kMaxPlace, &y) || at != text.size()) {
            return std::nullopt;
        }
    }
    if (w == 0 || h == 0) {
        return std::nullopt;
    }
    return Area{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

void drawPointer(screen::Image* image, const std::uint32_t* argb, std::uint32_t width,
                 std::uint32_t height, std::int32_t x, std::int32_t y) {
    // Clipped in 64 bits. At x -3 drawing starts in column 0 with the picture's fourth pixel,
    // because x0 - x is 3.
    const std::int64_t x0 = std::max<std::int64_t>(x, 0);
    const std::int64_t y0 = std::max<std::int64_t>(y, 0);
    const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{x} + width, image->width);
    const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{y} + height, image->height);
    for (std::int64_t py = y0; py < y1; ++py) {
        std::uint8_t* out = image->row(static_cast<std::uint32_t>(py)) + x0 * 3;
        const std::uint32_t* in = argb + (py - y) * std::int64_t{width} + (x0 - x);
        for (std::int64_t px = x0; px < x1; ++px, out += 3, ++in) {
            const std::uint32_t p = *in;
            const std::uint32_t a = p >> 24;
            if (a == 0) {
                continue;
            }
            // With alpha 128 keep is 127, so a background of 200 adds (25400 + 127) / 255 = 100;
            // the 127 rounds to the nearest value.
            const std::uint32_t keep = 255 - a;
            // Premultiplied: colour + background * (1 - alpha).
            out[0] = static_cast<std::uint8_t>(
                std::min<std::uint32_t>(255, (p & 0xFF) + (out[0] * keep + 127) / 255));
            out[1] = static_cast<std::uint8_t>(
                std::min<std::uint32_t>(255, ((p >> 8) & 0xFF) + (out[1] * keep + 127) / 255));
            out[2] = static_cast<std::uint8_t>(
                std::min<std::uint32_t>(255, ((p >> 16) & 0xFF) + (out[2] * keep + 127) / 255));
        }
    }
}

} // namespace norvi::author
