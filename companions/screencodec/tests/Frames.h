// Small synthetic screens for the codec tests, and a reader of the payload head as the README
// describes it (kept apart from the codec's own, so the two can disagree).
#pragma once

#include "screencodec/ScreenCodec.h"

#include <cstdint>
#include <random>
#include <vector>
#include <zstd.h>

namespace norvi::screen::test {

// The members stand in the byte order that fillRect stores, blue first: Color{0, 0, 200} is red.
struct Color {
    std::uint8_t b = 0, g = 0, r = 0;
};

// Clips at the right and bottom edges, so a rectangle may hang over them and only the part inside
// is drawn. The sums x + w and y + h must fit in 32 bits.
inline void fillRect(Image& image, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                     std::uint32_t h, Color c) {
    for (std::uint32_t row = y; row < y + h && row < image.height; ++row) {
        for (std::uint32_t col = x; col < x + w && col < image.width; ++col) {
            std::uint8_t* p = image.row(row) + std::size_t{col} * 3;
            p[0] = c.b;
            p[1] = c.g;
            p[2] = c.r;
        }
    }
}

inline Image solid(std::uint32_t w, std::uint32_t h, Color c) {
    Image image(w, h);
    fillRect(image, 0, 0, w, h, c);
    return image;
}

// Random bytes in a rectangle: incompressible, like a photo or video in a window.
inline void noiseRect(Image& image, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                      std::uint32_t h, std::uint32_t seed) {
    // The standard fixes the output of mt19937 for a given seed, so the same call draws the same
    // bytes on every platform.
    std::mt19937 rng(seed);
    for (std::uint32_t row = y; row < y + h && row < image.height; ++row) {
        for (std::uint32_t col = x; col < x + w && col < image.width; ++col) {
            std::uint8_t* p = image.row(row) + std::size_t{col} * 3;
            const std::uint32_t v = rng();
            p[0] = static_cast<std::uint8_t>(v);
            p[1] = static_cast<std::uint8_t>(v >> 8);
            p[2] = static_cast<std::uint8_t>(v >> 16);
        }
    }
}

inline Image noise(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
    Image image(w, h);
    noiseRect(image, 0, 0, w, h, seed);
    return image;
}

// A line of "text": glyph cells of 6x10 with random dark pixels on the background.
inline void textLine(Image& image, std::uint32_t x, std::uint32_t y, std::uint32_t glyphs,
                     std::uint32_t seed) {
    std::mt19937 rng(seed);
    for (std::uint32_t g = 0; g < glyphs; ++g) {
        // A glyph uses columns 1 to 4 and rows 1 to 8 of its cell, which leaves a blank border.
        // Each of the 32 pixels takes a draw even where fillRect clips it, so text cut off by an
        // edge keeps its pattern in the visible part.
        for (std::uint32_t row = 1; row < 9; ++row) {
            for (std::uint32_t col = 1; col < 5; ++col) {
                if (rng() % 3 == 0) {
                    fillRect(image, x + g * 6 + col, y + row, 1, 1, Color{20, 20, 20});
                }
            }
        }
    }
}

// A desktop: background, two windows with title bars and some text.
inline Image desktop(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
    Image image = solid(w, h, Color{128, 128, 0});
    // Drawn back to front: the second window covers part of the first. In a 1x1 image the window
    // sizes round down to 0 and only the background is left.
    fillRect(image, w / 8, h / 8, w / 2, h / 2, Color{240, 240, 240});
    fillRect(image, w / 8, h / 8, w / 2, 6, Color{160, 60, 20});
    fillRect(image, w / 3, h / 3, w / 2, h / 2, Color{250, 250, 250});
    // The condition guards an unsigned subtraction: at w = 1, 0 - 8 would wrap to a huge count. At
    // w = 40 the result is (20 - 8) / 6 = 2 glyphs.
    const std::uint32_t glyphs = w / 2 > 8 ? (w / 2 - 8) / 6 : 0;
    // Lines are 12 pixels apart: a height of 30 gets one line, a height of 300 gets twelve.
    for (std::uint32_t line = 0; (line + 1) * 12 < h / 2; ++line) {
        textLine(image, w / 3 + 4, h / 3 + 8 + line * 12, glyphs, seed + line);
    }
    return image;
}

// The payload head, read by the README's description.
struct Head {
    // Set by readHead only once both tables fit in the payload. While it is false the two lists
    // are empty, though the other fields may already be filled.
    bool valid = false;
    std::uint8_t tag = 0, flags = 0;
    std::uint32_t width = 0, height = 0, raw = 0;
    struct Rect {
        std::uint32_t x, y, w, h;
        bool operator==(const Rect&) const = default;
    };
    struct Move {
        std::uint32_t fromX, fromY;
        Rect to;
        bool operator==(const Move&) const = default;
    };
    std::vector<Move> moves;
    std::vector<Rect> rects;
    bool key() const { return (flags & 1) != 0; }
};

// Low byte first: 0x80, 0x07 reads as 128 + 7 * 256 = 1920.
inline std::uint32_t le16(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0] | (p[1] << 8));
}

inline Head readHead(const std::vector<std::uint8_t>& payload) {
    Head head;
    if (payload.size() < 14) {
        return head;
    }
    const std::uint8_t* p = payload.data();
    head.tag = p[0];
    head.flags = p[1];
    head.width = le16(p + 2);
    head.height = le16(p + 4);
    const std::uint32_t moves = le16(p + 6);
    const std::uint32_t rects = le16(p + 8);
    head.raw = le16(p + 10) | (le16(p + 12) << 16);
    // One move and one rectangle need 14 + 12 + 8 = 34 bytes. Whatever follows the tables is the
    // body, which is not examined here.
    if (payload.size() < 14 + std::size_t{moves} * 12 + std::size_t{rects} * 8) {
        return head;
    }
    p += 14;
    for (std::uint32_t i = 0; i < moves; ++i, p += 12) {
        head.moves.push_back(
            {le16(p), le16(p + 2), {le16(p + 4), le16(p + 6), le16(p + 8), le16(p + 10)}});
    }
    for (std::uint32_t i = 0; i < rects; ++i, p += 8) {
        head.rects.push_back({le16(p), le16(p + 2), le16(p + 4), le16(p + 6)});
    }
    head.valid = true;
    return head;
}

// A payload built by hand from the README: head, moves, rectangles, then the body.
inline std::vector<std::uint8_t>
handPayload(std::uint8_t tag, std::uint8_t flags, std::uint32_t width, std::uint32_t height,
            const std::vector<Head::Move>& moves, const std::vector<Head::Rect>& rects,
            std::uint32_t raw, const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> out;
    auto put16 = [&](std::uint32_t v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    out.push_back(tag);
    out.push_back(flags);
    put16(width);
    put16(height);
    // The counts come from the lists, so a false count has to be patched into the bytes
    // afterwards. Other values are not checked, which lets tests build payloads that must be
    // refused.
    put16(static_cast<std::uint32_t>(moves.size()));
    put16(static_cast<std::uint32_t>(rects.size()));
    put16(raw & 0xFFFF);
    put16(raw >> 16);
    for (const Head::Move& m : moves) {
        put16(m.fromX);
        put16(m.fromY);
        put16(m.to.x);
        put16(m.to.y);
        put16(m.to.w);
        put16(m.to.h);
    }
    for (const Head::Rect& r : rects) {
        put16(r.x);
        put16(r.y);
        put16(r.w);
        put16(r.h);
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// ZSTD_compressBound gives enough room for any input of this size, and the one-shot call stores
// the content size in the frame. A zstd error yields an empty vector.
inline std::vector<std::uint8_t> zstdFrame(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> out(ZSTD_compressBound(bytes.size()));
    const std::size_t n = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 1);
    out.resize(ZSTD_isError(n) ? 0 : n);
    return out;
}

// Stops at the first refused part, with the earlier ones already applied. An empty list succeeds,
// which suits an unchanged frame, for which the encoder returns no parts.
inline bool applyAll(ScreenDecoder& decoder, const std::vector<std::vector<std::uint8_t>>& parts) {
    for (const std::vector<std::uint8_t>& part : parts) {
        if (!decoder.apply(part.data(), part.size())) {
            return false;
        }
    }
    return true;
}

} // namespace norvi::screen::test
