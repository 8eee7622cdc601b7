// Damaged and hostile payloads are refused and leave the image as it was.
#include "Frames.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace norvi::screen::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Three bytes per pixel, each with the same value: 15 pixels give the 45 bytes that a 5x3
// rectangle needs.
Bytes rgbBytes(std::size_t pixels, std::uint8_t value) {
    return Bytes(pixels * 3, value);
}

// A frame of zeros that claims a huge content size in few bytes.
Bytes bombFrame(std::size_t size) {
    // The one-shot call inside zstdFrame records the content size in the frame header, so the
    // claim can be read before anything is expanded.
    return zstdFrame(Bytes(size, 0));
}

// A frame written by the streaming API, which leaves out the content size.
Bytes frameWithoutSize(const Bytes& bytes) {
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    Bytes out(ZSTD_compressBound(bytes.size()) + 64);
    ZSTD_outBuffer o{out.data(), out.size(), 0};
    ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
    // Feeding the input with ZSTD_e_continue first starts the frame while its length is still
    // unknown. A single ZSTD_e_end call with the whole input would let zstd work out the size and
    // write it to the header.
    ZSTD_compressStream2(cctx, &o, &in, ZSTD_e_continue);
    ZSTD_compressStream2(cctx, &o, &in, ZSTD_e_end);
    ZSTD_freeCCtx(cctx);
    out.resize(o.pos);
    return out;
}

// Each test starts with a decoder that already shows frame_ and with update_, a genuine payload
// for it that has not been applied. Damage goes into copies of update_ or into payloads built by
// hand.
class DamagedPayload : public ::testing::Test {
protected:
    static constexpr std::uint32_t kW = 40, kH = 30;

    void SetUp() override {
        frame_ = desktop(kW, kH, 4);
        ScreenEncoder encoder(kW, kH);
        // The key must land first, because an update only changes an image the decoder already
        // holds. A fatal failure in SetUp keeps the test body from running.
        ASSERT_TRUE(applyAll(decoder_, encoder.encode(frame_, true)));
        Image next = frame_;
        fillRect(next, 3, 4, 5, 6, Color{1, 2, 3});
        const auto parts = encoder.encode(next, false);
        ASSERT_EQ(parts.size(), 1u);
        update_ = parts[0];
    }

    void expectRefused(const Bytes& payload, const std::string& what) {
        SCOPED_TRACE(what);
        // Taken as a copy, so that even a partial change by apply shows in the comparison below.
        const Image before = decoder_.image();
        EXPECT_FALSE(decoder_.apply(payload.data(), payload.size()));
        EXPECT_EQ(decoder_.image(), before);
    }

    Image frame_;
    ScreenDecoder decoder_;
    Bytes update_;
};

TEST_F(DamagedPayload, EveryTruncationIsRefused) {
    // The cuts run from the empty payload to one byte short of the full size, so they fall in the
    // head, the tables and the body. One decoder can take them all because a refusal must leave
    // its image unchanged.
    for (std::size_t n = 0; n < update_.size(); ++n) {
        expectRefused(Bytes(update_.begin(), update_.begin() + n), std::to_string(n) + " bytes");
    }
    const Image before = decoder_.image();
    EXPECT_FALSE(decoder_.apply(nullptr, 0));
    EXPECT_EQ(decoder_.image(), before);
    // The untouched payload still applies afterwards.
    EXPECT_TRUE(decoder_.apply(update_.data(), update_.size()));
}

TEST_F(DamagedPayload, HostileHeadsAndBodiesAreRefused) {
    const Bytes pixels15 = rgbBytes(15, 7);
    const Bytes body15 = zstdFrame(pixels15);
    struct Case {
        std::string name;
        Bytes payload;
    };
    // Changes one byte of the genuine update. The head is little-endian, so offsets 7 and 9 are
    // the high bytes of the move and rectangle counts: 0x10 there claims at least 4096 entries,
    // which is 49152 bytes of moves or 32768 bytes of rectangles.
    auto patched = [&](std::size_t at, std::uint8_t value) {
        Bytes p = update_;
        p[at] = value;
        return p;
    };
    // Fills in a matching tag, flags and image size, so that a case is wrong only in the
    // rectangles, raw size or body it passes.
    auto update = [&](std::vector<Head::Rect> rects, std::uint32_t raw, Bytes body) {
        return handPayload(0xB1, 0, kW, kH, {}, rects, raw, body);
    };
    Bytes trailing = update_;
    trailing.push_back(0);
    // The second frame is whole as well: a decoder that stopped after the first and ignored the
    // rest would accept this.
    Bytes twoFrames = update({{0, 0, 5, 3}}, 45, body15);
    twoFrames.insert(twoFrames.end(), body15.begin(), body15.end());
    Bytes flipped = update_;
    flipped[flipped.size() / 2 + 10] ^= 0x40;
    Bytes badChecksum = update_;
    badChecksum.back() ^= 1;

    // The image is 40x30 and a 5x3 rectangle needs 45 bytes. Several cases sit just past a limit:
    // 38 + 5 = 43 and 36 + 5 = 41 exceed the width, 28 + 3 = 31 the height. In 16-bit arithmetic
    // 0xFFFF + 5 would wrap to 4 and look inside. Rectangles, raw size and frame must all agree:
    // raw size 48 matches its 16-pixel frame but not the rectangle, while the 5x2 rectangle
    // matches raw size 30 but not its 45-byte frame.
    const std::vector<Case> cases = {
        {"wrong tag", patched(0, 0x42)},
        {"later version", patched(0, 0xB2)},
        {"unknown flag", patched(1, 0x02)},
        {"width of another image", patched(2, kW + 1)},
        {"height of another image", patched(4, kH - 1)},
        {"no rectangles", patched(8, 0)},
        {"more rectangles than bytes", patched(9, 0x10)},
        {"more moves than bytes", patched(7, 0x10)},
        {"nothing to do", handPayload(0xB1, 0, kW, kH, {}, {}, 0, {})},
        {"move from outside", handPayload(0xB1, 0, kW, kH, {{38, 0, {0, 0, 5, 3}}}, {}, 0, {})},
        {"move to outside", handPayload(0xB1, 0, kW, kH, {{0, 0, {0, 28, 5, 3}}}, {}, 0, {})},
        {"empty move", handPayload(0xB1, 0, kW, kH, {{0, 0, {1, 1, 0, 3}}}, {}, 0, {})},
        {"moves with a stray body",
         handPayload(0xB1, 0, kW, kH, {{0, 0, {1, 1, 5, 3}}}, {}, 0, Bytes{1, 2})},
        {"moves with pixel bytes but no rectangles",
         handPayload(0xB1, 0, kW, kH, {{0, 0, {1, 1, 5, 3}}}, {}, 45, body15)},
        {"key with a move",
         handPayload(0xB1, 1, kW, kH, {{0, 0, {1, 1, 5, 3}}}, {{0, 0, 5, 3}}, 45, body15)},
        {"raw size one more", update({{0, 0, 5, 3}}, 46, body15)},
        {"raw size one less", update({{0, 0, 5, 3}}, 44, body15)},
        {"pixel bytes beyond the rectangles",
         update({{0, 0, 5, 3}}, 48, zstdFrame(rgbBytes(16, 7)))},
        {"frame of another size", update({{0, 0, 5, 2}}, 30, body15)},
        {"rectangle past the right edge", update({{36, 0, 5, 3}}, 45, body15)},
        {"rectangle past the bottom", update({{0, 28, 5, 3}}, 45, body15)},
        {"rectangle at 0xFFFF", update({{0xFFFF, 0, 5, 3}}, 45, body15)},
        {"empty rectangle", update({{0, 0, 0, 3}, {0, 0, 5, 3}}, 45, body15)},
        {"raw size beyond the image", update({{0, 0, 5, 3}}, kW * kH * 3 + 3, body15)},
        {"zstd bomb", update({{0, 0, 5, 3}}, 45, bombFrame(16u << 20))},
        {"bomb without a declared size",
         update({{0, 0, 5, 3}}, 45, frameWithoutSize(Bytes(1 << 20, 0)))},
        {"honest frame without a declared size",
         update({{0, 0, 5, 3}}, 45, frameWithoutSize(pixels15))},
        {"no frame", update({{0, 0, 5, 3}}, 45, Bytes{1})},
        {"garbage frame", update({{0, 0, 5, 3}}, 45, Bytes(40, 0x5A))},
        {"trailing byte", trailing},
        {"two frames", twoFrames},
        {"flipped body byte", flipped},
        {"bad checksum", badChecksum},
        {"key wider than the limit", handPayload(0xB1, 1, kMaxDimension + 1, 1, {}, {{0, 0, 5, 1}},
                                                 15, zstdFrame(rgbBytes(5, 1)))},
        {"key of width 0",
         handPayload(0xB1, 1, 0, 10, {}, {{0, 0, 5, 1}}, 15, zstdFrame(rgbBytes(5, 1)))},
        {"key with a rectangle outside",
         handPayload(0xB1, 1, 4, 4, {}, {{0, 0, 5, 1}}, 15, zstdFrame(rgbBytes(5, 1)))},
        {"huge key with a bomb",
         handPayload(0xB1, 1, kMaxDimension, kMaxDimension, {}, {{0, 0, kMaxDimension, 1}},
                     kMaxDimension * 3, bombFrame(32u << 20))},
    };
    for (const Case& c : cases) {
        expectRefused(c.payload, c.name);
    }
    // The hand-made reference payload is sound: only the damage above is refused.
    const Bytes sound = update({{0, 0, 5, 3}}, 45, body15);
    ASSERT_TRUE(decoder_.apply(sound.data(), sound.size()));
    // Byte 14 of row 2 is the last byte of the 5x3 rectangle: pixel 4 starts at 4 * 3 = 12 and its
    // third byte is 14.
    EXPECT_EQ(decoder_.image().row(2)[14], 7);
}

TEST(DamagedPayloadWithoutKey, UpdateBeforeAnyKeyIsRefused) {
    ScreenEncoder encoder(20, 10);
    // This key is never given to a decoder; it only brings the encoder to the point where the next
    // call yields an update.
    encoder.encode(solid(20, 10, Color{1, 1, 1}), true);
    Image next = solid(20, 10, Color{1, 1, 1});
    fillRect(next, 0, 0, 2, 2, Color{9, 9, 9});
    const auto parts = encoder.encode(next, false);
    ASSERT_EQ(parts.size(), 1u);
    ScreenDecoder decoder;
    EXPECT_FALSE(decoder.apply(parts[0].data(), parts[0].size()));
    EXPECT_EQ(decoder.image(), Image());
    // A reset must not count as a key: the decoder still has no image for the update to change.
    decoder.reset();
    EXPECT_FALSE(decoder.apply(parts[0].data(), parts[0].size()));
    EXPECT_EQ(decoder.image(), Image());
}

// A payload written by hand from the README applies as described: rectangles in order, each
// row by row, the part of a key that no rectangle covers cleared.
TEST(HandMadePayload, FollowsTheDescribedLayout) {
    ScreenDecoder decoder;
    Bytes pixels = rgbBytes(6, 0);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<std::uint8_t>(i + 1);
    }
    const Bytes key = handPayload(0xB1, 1, 4, 3, {}, {{1, 1, 3, 1}, {0, 2, 1, 3 - 2}, {3, 2, 1, 1}},
                                  15, zstdFrame(Bytes(pixels.begin(), pixels.begin() + 15)));
    ASSERT_TRUE(decoder.apply(key.data(), key.size()));
    Image expected(4, 3);
    // The rectangles take 9 + 3 + 3 = 15 bytes. Values 1 to 9 fill pixels 1 to 3 of row 1, from
    // byte offset 3; 10 to 12 open row 2, and 13 to 15 go to its last pixel, at offset 3 * 3 = 9.
    std::copy_n(pixels.begin(), 9, expected.row(1) + 3);
    std::copy_n(pixels.begin() + 9, 3, expected.row(2));
    std::copy_n(pixels.begin() + 12, 3, expected.row(2) + 9);
    EXPECT_EQ(decoder.image(), expected);
}

// Moves read the image as it was before the payload: two moves that swap regions swap them,
// and a move onto itself shifted by one pixel or one row copies without smearing.
TEST(HandMadePayload, MovesReadTheImageBeforeThePayload) {
    ScreenEncoder encoder(8, 6);
    const Image start = noise(8, 6, 9);
    ScreenDecoder decoder;
    ASSERT_TRUE(applyAll(decoder, encoder.encode(start, true)));
    auto region = [](const Image& image, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                     std::uint32_t h) {
        Image out(w, h);
        for (std::uint32_t row = 0; row < h; ++row) {
            std::copy_n(image.row(y + row) + x * 3, w * 3, out.row(row));
        }
        return out;
    };
    // Applying these moves one after the other in place would fail: the second would read 4, 3
    // after the first had overwritten it, and 0, 0 would get its own pixels back.
    const Bytes swap =
        handPayload(0xB1, 0, 8, 6, {{0, 0, {4, 3, 3, 2}}, {4, 3, {0, 0, 3, 2}}}, {}, 0, {});
    ASSERT_TRUE(decoder.apply(swap.data(), swap.size()));
    EXPECT_EQ(region(decoder.image(), 4, 3, 3, 2), region(start, 0, 0, 3, 2));
    EXPECT_EQ(region(decoder.image(), 0, 0, 3, 2), region(start, 4, 3, 3, 2));

    // Source and destination overlap to the right, left, down, up and diagonally, so no single
    // copy direction works in place: copying forwards smears a shift to the right, copying
    // backwards a shift to the left.
    for (const Head::Move& m : std::vector<Head::Move>{{0, 0, {1, 0, 7, 6}},
                                                       {1, 0, {0, 0, 7, 6}},
                                                       {0, 0, {0, 1, 8, 5}},
                                                       {0, 1, {0, 0, 8, 5}},
                                                       {0, 0, {1, 1, 7, 5}}}) {
        SCOPED_TRACE(std::to_string(m.to.x) + "," + std::to_string(m.to.y));
        const Image before = decoder.image();
        const Bytes shift = handPayload(0xB1, 0, 8, 6, {m}, {}, 0, {});
        ASSERT_TRUE(decoder.apply(shift.data(), shift.size()));
        EXPECT_EQ(region(decoder.image(), m.to.x, m.to.y, m.to.w, m.to.h),
                  region(before, m.fromX, m.fromY, m.to.w, m.to.h));
    }
}

} // namespace
} // namespace norvi::screen::test
