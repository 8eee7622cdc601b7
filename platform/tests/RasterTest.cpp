/*
 * Tests drawing in memory: bitmaps of 24 and 32 bits, a device context that fills and scales into
 * the bitmap selected into it, the exchange of pixels with device-independent bitmap (DIB) memory,
 * and the screen size. A colour carries red in its low byte while pixels are stored blue first,
 * and rectangles leave out their right and bottom edges. Simple scaling ratios are checked against
 * exact pixels, and other geometries against a slow floating-point mean that serves as the
 * reference. Random pictures come from fixed seeds, so a failure can be repeated.
 */
#include "platform/Raster.h"

#include "ScopedEnv.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace norvi::os {
namespace {

constexpr ColorRef kBackground = 0x808000; // red 0, green 128, blue 128

std::uint8_t redOf(ColorRef c) {
    return std::uint8_t(c);
}
std::uint8_t greenOf(ColorRef c) {
    return std::uint8_t(c >> 8);
}
// For kBackground, 0x808000 shifted right by 16 leaves 0x80, which is 128; the casts in these
// three helpers cut off whatever lies above the wanted byte.
std::uint8_t blueOf(ColorRef c) {
    return std::uint8_t(c >> 16);
}

// The same seed and size give the same picture at either depth, because pixels are set in a fixed
// order and the generator's sequence is laid down by the standard. The mask keeps the unused top
// byte zero, so values can be compared with pixel() directly.
void fillRandom(Bitmap& b, unsigned seed) {
    std::mt19937 rng(seed);
    for (int y = 0; y < b.height(); ++y) {
        for (int x = 0; x < b.width(); ++x) {
            b.setPixel(x, y, rng() & 0xFFFFFF);
        }
    }
}

// Every pixel of b inside r has colour inside, every other one has colour outside.
::testing::AssertionResult paintedExactly(const Bitmap& b, const Rect& r, ColorRef inside,
                                          ColorRef outside) {
    for (int y = 0; y < b.height(); ++y) {
        for (int x = 0; x < b.width(); ++x) {
            // Left and top belong to the rectangle, right and bottom do not. An empty or inverted
            // rectangle therefore contains no pixel, and the whole bitmap must then have the
            // outside colour.
            const bool in = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
            const ColorRef want = in ? inside : outside;
            if (b.pixel(x, y) != want) {
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << ") is " << std::hex << b.pixel(x, y)
                       << ", expected " << want;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// Area-weighted mean of the source pixels under destination pixel (dx, dy), in floating
// point: the definition the integer scaler must meet within rounding.
struct Mean {
    // covered stays false when no source pixel lies under the destination pixel; the colour sums
    // then mean nothing and the pixel must be left untouched.
    double b = 0, g = 0, r = 0;
    bool covered = false;
};
Mean referencePixel(const Bitmap& s, const Rect& src, const Rect& dst, int dx, int dy) {
    // Source pixels per destination pixel, so above 1 when shrinking: 40 onto 25 gives 1.6, and
    // destination column 1 then covers the source from 1.6 to 3.2.
    const double sx = double(src.width()) / dst.width();
    const double sy = double(src.height()) / dst.height();
    // Cut to the bitmap, so that only real pixels count. With a source from -5 to 15 on 16 columns
    // the step is 1.25: column 3 covers -1.25 to 0 and is left with nothing, column 4 covers 0 to
    // 1.25.
    const double x0 = std::max(0.0, src.left + (dx - dst.left) * sx);
    const double x1 = std::min(double(s.width()), src.left + (dx - dst.left + 1) * sx);
    const double y0 = std::max(0.0, src.top + (dy - dst.top) * sy);
    const double y1 = std::min(double(s.height()), src.top + (dy - dst.top + 1) * sy);
    Mean m;
    // Also keeps the division by total below from dividing by zero.
    if (x0 >= x1 || y0 >= y1) {
        return m;
    }
    double total = 0;
    // Rounding outwards visits every source pixel that is touched even in part. For a span from
    // 1.6 to 3.2 these are pixels 1, 2 and 3, with weights 0.4, 1 and 0.2.
    for (int y = int(std::floor(y0)); y < int(std::ceil(y1)); ++y) {
        const double wy = std::min(y1, y + 1.0) - std::max(y0, double(y));
        for (int x = int(std::floor(x0)); x < int(std::ceil(x1)); ++x) {
            const double w = wy * (std::min(x1, x + 1.0) - std::max(x0, double(x)));
            const ColorRef c = s.pixel(x, y);
            m.b += w * blueOf(c);
            m.g += w * greenOf(c);
            m.r += w * redOf(c);
            total += w;
        }
    }
    // Divides by the weight actually gathered, not by the full area, so a pixel half beyond the
    // edge of the source does not turn darker.
    m.b /= total;
    m.g /= total;
    m.r /= total;
    m.covered = true;
    return m;
}

::testing::AssertionResult matchesReference(const Bitmap& out, const Bitmap& s, const Rect& src,
                                            const Rect& dst, ColorRef untouched) {
    for (int y = 0; y < out.height(); ++y) {
        for (int x = 0; x < out.width(); ++x) {
            const ColorRef got = out.pixel(x, y);
            const bool inDst = x >= dst.left && x < dst.right && y >= dst.top && y < dst.bottom;
            // Outside the destination the empty Mean has covered false, so both kinds of untouched
            // pixel go through the same check.
            const Mean m = inDst ? referencePixel(s, src, dst, x, y) : Mean{};
            if (!m.covered) {
                if (got != untouched) {
                    return ::testing::AssertionFailure()
                           << "pixel (" << x << ", " << y << ") should be untouched";
                }
                continue;
            }
            // The scaler works in whole numbers, so each channel may be off by up to 1 from the
            // exact mean.
            if (std::abs(blueOf(got) - m.b) > 1.0 || std::abs(greenOf(got) - m.g) > 1.0 ||
                std::abs(redOf(got) - m.r) > 1.0) {
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << ") is " << std::hex << got << std::dec
                       << ", expected about r " << m.r << " g " << m.g << " b " << m.b;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// --- Bitmap ---------------------------------------------------------------------------

TEST(BitmapTest, RowsArePaddedAndPixelsStoredBlueFirst) {
    struct Case {
        int width, bits;
        std::size_t stride;
    };
    // A row is rounded up to a multiple of 4 bytes: 81 pixels of 3 bytes are 243 and become 244, a
    // single pixel takes 4. At 32 bits there is nothing to round.
    for (const Case& c :
         {Case{80, 24, 240}, Case{81, 24, 244}, Case{1, 24, 4}, Case{3, 24, 12}, Case{5, 32, 20}}) {
        Bitmap b(c.width, 2, c.bits);
        EXPECT_EQ(b.stride(), c.stride) << c.width << " x " << c.bits;
        EXPECT_EQ(b.pixel(c.width - 1, 1), 0u) << "starts black";
        // Three different values, so that any swap of channels shows.
        b.setPixel(c.width - 1, 1, rgb(0x11, 0x22, 0x33));
        // Address of the last pixel in the second row, where a wrong row length or pixel size
        // would point to the wrong place.
        const std::uint8_t* p = b.row(1) + std::size_t(c.width - 1) * std::size_t(c.bits / 8);
        EXPECT_EQ(p[0], 0x33);
        EXPECT_EQ(p[1], 0x22);
        EXPECT_EQ(p[2], 0x11);
        EXPECT_EQ(b.pixel(c.width - 1, 1), rgb(0x11, 0x22, 0x33));
    }
}

TEST(BitmapTest, RefusesBadShapes) {
    EXPECT_THROW(Bitmap(4, 4, 16), std::invalid_argument);
    EXPECT_THROW(Bitmap(-1, 4), std::invalid_argument);
    EXPECT_THROW(Bitmap(4, -1), std::invalid_argument);
    Bitmap empty(0, 0);
    empty.fill({0, 0, 10, 10}, 0xFFFFFF); // nothing to fill, nothing touched
    // Reading outside the bitmap gives all bits set, which cannot be mistaken for a colour because
    // those use only the low 24 bits.
    EXPECT_EQ(empty.pixel(0, 0), 0xFFFFFFFFu);
}

TEST(BitmapTest, OutsidePixelsAreIgnored) {
    Bitmap b(3, 3, 24);
    for (auto [x, y] : {std::pair{-1, 0}, std::pair{0, -1}, std::pair{3, 0}, std::pair{0, 3}}) {
        b.setPixel(x, y, 0xFFFFFF);
        EXPECT_EQ(b.pixel(x, y), 0xFFFFFFFFu);
    }
    // The empty rectangle makes this a check of all nine pixels: the ignored writes must not have
    // wrapped round into a neighbouring row.
    EXPECT_TRUE(paintedExactly(b, {}, 0, 0));
}

TEST(BitmapTest, FillIsClippedToTheBitmap) {
    struct Case {
        // painted is the part of r that lies on the 5 by 4 bitmap, so {3, 3, 100, 100} becomes {3,
        // 3, 5, 4}.
        Rect r;
        Rect painted;
    };
    for (const Case& c : {
             Case{{1, 1, 3, 2}, {1, 1, 3, 2}}, Case{{-5, -5, 2, 2}, {0, 0, 2, 2}},
             Case{{3, 3, 100, 100}, {3, 3, 5, 4}}, Case{{-1, -1, 100, 100}, {0, 0, 5, 4}},
             Case{{6, 0, 9, 3}, {}}, Case{{2, 2, 1, 3}, {}}, // inverted: empty
         }) {
        for (int bits : {24, 32}) {
            Bitmap b(5, 4, bits);
            b.fill(c.r, kBackground);
            EXPECT_TRUE(paintedExactly(b, c.painted, kBackground, 0))
                << c.r.left << "," << c.r.top << "," << c.r.right << "," << c.r.bottom;
        }
    }
}

// --- DeviceContext fills ------------------------------------------------------------------

TEST(DeviceContextTest, DrawingNeedsASelectedBitmap) {
    DeviceContext dc;
    EXPECT_FALSE(dc.patBlt({0, 0, 1, 1}));
    EXPECT_FALSE(dc.fillRect({0, 0, 1, 1}, 0));
    EXPECT_TRUE(dc.clipRect().empty());
    Bitmap a(2, 2), b(2, 2);
    // select hands back the bitmap that was selected before, which is null the first time.
    EXPECT_EQ(dc.select(&a), nullptr);
    EXPECT_EQ(dc.select(&b), &a);
    EXPECT_EQ(dc.selected(), &b);
    DeviceContext other;
    // Both sides need a bitmap: here the source has none, in the next line the target.
    EXPECT_FALSE(dc.stretchBlt({0, 0, 2, 2}, other, {0, 0, 2, 2}));
    EXPECT_FALSE(other.stretchBlt({0, 0, 2, 2}, dc, {0, 0, 2, 2}));
}

TEST(DeviceContextTest, FillsStayInsideTheClip) {
    struct Case {
        Rect clip; // none when empty
        Rect fill;
        Rect painted;
    };
    for (const Case& c : {
             Case{{}, {2, 1, 6, 5}, {2, 1, 6, 5}},
             Case{{0, 0, 4, 4}, {2, 1, 6, 5}, {2, 1, 4, 4}},
             Case{{-3, -3, 20, 20}, {-1, -1, 20, 20}, {0, 0, 8, 6}},
             Case{{6, 0, 8, 6}, {0, 0, 4, 4}, {}},
         }) {
        Bitmap b(8, 6);
        DeviceContext dc;
        dc.select(&b);
        // An empty clip in the table means that setClip is not called at all, not that everything
        // is clipped away.
        if (!c.clip.empty()) {
            dc.setClip(c.clip);
        }
        // True even when nothing lies inside the clip, as in the last case; being fully clipped is
        // no failure.
        EXPECT_TRUE(dc.fillRect(c.fill, rgb(9, 8, 7)));
        EXPECT_TRUE(paintedExactly(b, c.painted, rgb(9, 8, 7), 0));
    }
}

TEST(DeviceContextTest, SaveAndRestoreKeepClipAndBrush) {
    Bitmap b(8, 8, 24);
    DeviceContext dc;
    dc.select(&b);
    dc.setBrush(rgb(1, 2, 3));
    dc.setClip({0, 0, 2, 2});
    // The two saves are nested, and each restore undoes the latest one still open.
    dc.save();
    dc.setBrush(kBackground);
    // A new clip replaces the old one and is not cut down to it; otherwise the fill of all 8 by 8
    // pixels further down would stop at 2 by 2.
    dc.setClip({0, 0, 8, 8});
    dc.save();
    dc.clearClip();
    dc.setBrush(0xFFFFFF);
    dc.restore(); // back to the background brush, whole-bitmap clip
    EXPECT_EQ(dc.brush(), kBackground);
    EXPECT_TRUE(dc.patBlt({0, 0, 8, 8}));
    EXPECT_TRUE(paintedExactly(b, {0, 0, 8, 8}, kBackground, 0));
    dc.restore(); // first brush and small clip
    EXPECT_EQ(dc.brush(), rgb(1, 2, 3));
    EXPECT_TRUE(dc.patBlt({0, 0, 8, 8}));
    // With the small clip back in force only columns and rows 0 and 1 are painted, so (1, 1)
    // changes while (2, 2) keeps the earlier fill.
    EXPECT_EQ(b.pixel(1, 1), rgb(1, 2, 3));
    EXPECT_EQ(b.pixel(2, 2), kBackground);
    dc.restore(); // nothing saved: no change
    EXPECT_EQ(dc.brush(), rgb(1, 2, 3));
    EXPECT_EQ(dc.clipRect().right, 2);
}

// The player clears its image: brush, save, clip to the bitmap, pattern fill, restore.
TEST(DeviceContextTest, ClearScreenSequenceFillsTheWholeImageAndRestoresTheContext) {
    Bitmap image(64, 40);
    // Random contents make any pixel that the fill misses stand out.
    fillRandom(image, 1);
    DeviceContext dc;
    dc.select(&image);
    dc.setClip({10, 10, 20, 20});
    dc.setBrush(0xFFFFFF);
    dc.save();
    dc.setBrush(kBackground);
    // Replaces the clip from 10 to 20 set above. The caller's clip must not limit the clearing,
    // and it must be back after restore.
    dc.setClip({0, 0, image.width(), image.height()});
    EXPECT_TRUE(dc.patBlt({0, 0, image.width(), image.height()}));
    dc.restore();
    EXPECT_TRUE(paintedExactly(image, {0, 0, 64, 40}, kBackground, 0));
    EXPECT_EQ(dc.brush(), 0xFFFFFFu);
    EXPECT_EQ(dc.clipRect().left, 10);
    EXPECT_EQ(dc.clipRect().bottom, 20);
}

// --- stretchBlt -------------------------------------------------------------------------

TEST(StretchBltTest, EqualSizesCopyExactlyBetweenDepths) {
    for (int fromBits : {24, 32}) {
        for (int toBits : {24, 32}) {
            Bitmap from(13, 7, fromBits);
            fillRandom(from, 7);
            Bitmap to(20, 10, toBits);
            DeviceContext s, d;
            s.select(&from);
            d.select(&to);
            // Both rectangles are 10 by 6, so no scaling takes place. The target starts at (5, 2)
            // and the source at (3, 1), which is where the offsets of 2 and 1 in the comparison
            // come from.
            ASSERT_TRUE(d.stretchBlt({5, 2, 15, 8}, s, {3, 1, 13, 7}));
            for (int y = 0; y < 10; ++y) {
                for (int x = 0; x < 20; ++x) {
                    const bool in = x >= 5 && x < 15 && y >= 2 && y < 8;
                    ASSERT_EQ(to.pixel(x, y), in ? from.pixel(x - 2, y - 1) : 0u)
                        << fromBits << "->" << toBits << " at " << x << "," << y;
                }
            }
            if (toBits == 32) {
                // Byte 3 of pixel (6, 3), which lies inside the copied area: the fourth byte must
                // stay 0 whichever depth the source has.
                EXPECT_EQ(to.row(3)[4 * 6 + 3], 0) << "pad byte";
            }
        }
    }
}

TEST(StretchBltTest, TwoToOneGivesTheRoundedMeanOfEachBlock) {
    Bitmap from(8, 6, 24);
    fillRandom(from, 3);
    Bitmap to(4, 3);
    DeviceContext s, d;
    s.select(&from);
    d.select(&to);
    ASSERT_TRUE(d.stretchBlt({0, 0, 4, 3}, s, {0, 0, 8, 6}));
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            int sum[3] = {0, 0, 0};
            for (int k = 0; k < 4; ++k) {
                // k runs through the 2 by 2 block, the remainder giving the column and the
                // quotient the row: k = 3 is the pixel at (2x + 1, 2y + 1).
                const ColorRef c = from.pixel(2 * x + k % 2, 2 * y + k / 2);
                sum[0] += redOf(c);
                sum[1] += greenOf(c);
                sum[2] += blueOf(c);
            }
            // Adding 2 before dividing by 4 rounds halves up: a sum of 6 gives 2, a sum of 5 gives
            // 1.
            const ColorRef want =
                rgb(std::uint8_t((sum[0] + 2) / 4), std::uint8_t((sum[1] + 2) / 4),
                    std::uint8_t((sum[2] + 2) / 4));
            EXPECT_EQ(to.pixel(x, y), want) << x << "," << y;
        }
    }
}

TEST(StretchBltTest, UniformColourStaysUniformAtAnyScale) {
    struct Case {
        int sw, sh, dw, dh;
    };
    // Mixes ratios that do not divide evenly with very strong shrinking and growing. The weights
    // of a target pixel must add up exactly, or else 255 would slip to 254 or run over.
    for (const Case& c : {Case{3, 3, 2, 2}, Case{1280, 800, 80, 60}, Case{7, 5, 13, 11},
                          Case{1280, 800, 1000, 700}, Case{1000, 1, 3, 1}, Case{1, 1, 9, 9}}) {
        Bitmap from(c.sw, c.sh, 24);
        from.fill({0, 0, c.sw, c.sh}, rgb(255, 1, 128));
        Bitmap to(c.dw, c.dh);
        DeviceContext s, d;
        s.select(&from);
        d.select(&to);
        ASSERT_TRUE(d.stretchBlt({0, 0, c.dw, c.dh}, s, {0, 0, c.sw, c.sh}));
        EXPECT_TRUE(paintedExactly(to, {0, 0, c.dw, c.dh}, rgb(255, 1, 128), 0))
            << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
    }
}

TEST(StretchBltTest, GradientStaysMonotoneAtThreeToTwo) {
    Bitmap from(90, 3, 32);
    for (int x = 0; x < 90; ++x) {
        // One column at a time: red rises by 2 and green falls by 1 per column. At column 89 they
        // are 178 and 166, so neither wraps.
        from.fill({x, 0, x + 1, 3}, rgb(std::uint8_t(x * 2), std::uint8_t(255 - x), 0));
    }
    Bitmap to(60, 2, 32);
    DeviceContext s, d;
    s.select(&from);
    d.select(&to);
    ASSERT_TRUE(d.stretchBlt({0, 0, 60, 2}, s, {0, 0, 90, 3}));
    // Each target column covers one and a half source columns, so whole and half weights take
    // turns. Weights given to the wrong neighbour would show as a step backwards.
    for (int x = 1; x < 60; ++x) {
        EXPECT_GE(redOf(to.pixel(x, 0)), redOf(to.pixel(x - 1, 0))) << x;
        EXPECT_LE(greenOf(to.pixel(x, 1)), greenOf(to.pixel(x - 1, 1))) << x;
    }
    EXPECT_TRUE(matchesReference(to, from, {0, 0, 90, 3}, {0, 0, 60, 2}, 0));
}

TEST(StretchBltTest, IntegerUpScalingRepeatsPixels) {
    Bitmap from(3, 2, 24);
    fillRandom(from, 5);
    Bitmap to(9, 8, 24);
    DeviceContext s, d;
    s.select(&from);
    d.select(&to);
    ASSERT_TRUE(d.stretchBlt({0, 0, 9, 8}, s, {0, 0, 3, 2}));
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 9; ++x) {
            // Every source pixel grows into a block of 3 by 4 without blending at the borders:
            // target (5, 6) comes from source (1, 1).
            ASSERT_EQ(to.pixel(x, y), from.pixel(x / 3, y / 4)) << x << "," << y;
        }
    }
}

// Arbitrary sizes and placements against the floating-point definition: rounding at most 1.
TEST(StretchBltTest, MatchesTheAreaMeanForAnyGeometry) {
    // Source and target rectangles may reach beyond their bitmaps. What has no source pixel under
    // it keeps the background colour.
    struct Case {
        int sw, sh; // source bitmap
        Rect src;
        int dw, dh; // target bitmap
        Rect dst;
        Rect clip; // none when empty
    };
    const Case cases[] = {
        {40, 30, {0, 0, 40, 30}, 17, 13, {0, 0, 17, 13}, {}},           // odd down-scale
        {10, 10, {2, 3, 9, 8}, 23, 19, {1, 2, 22, 17}, {}},             // up-scale of a part
        {64, 40, {0, 0, 64, 40}, 64, 40, {0, 0, 40, 25}, {}},           // 1.6 : 1
        {20, 20, {0, 0, 20, 20}, 16, 16, {-4, -4, 20, 20}, {}},         // destination off the top
        {20, 20, {0, 0, 20, 20}, 16, 16, {0, 0, 12, 12}, {3, 2, 7, 9}}, // clipped target
        {20, 20, {-5, 10, 15, 30}, 16, 16, {0, 0, 16, 16}, {}},         // source beyond the bitmap
        {5, 4, {0, 0, 5, 4}, 31, 3, {0, 0, 31, 3}, {}}, // stretch one way, shrink other
    };
    for (const Case& c : cases) {
        for (int bits : {24, 32}) {
            Bitmap from(c.sw, c.sh, bits);
            fillRandom(from, unsigned(c.sw * 31 + c.dw));
            // 56 - bits turns 24 into 32 and 32 into 24, so each geometry is also converted
            // between the depths in both directions.
            Bitmap to(c.dw, c.dh, 56 - bits);
            // A known colour, so that pixels which must not be written can be told from drawn
            // ones.
            to.fill({0, 0, c.dw, c.dh}, kBackground);
            DeviceContext s, d;
            s.select(&from);
            d.select(&to);
            Rect dst = c.dst;
            if (!c.clip.empty()) {
                d.setClip(c.clip);
            }
            ASSERT_TRUE(d.stretchBlt(dst, s, c.src));
            // The reference knows no clip: compare only inside it, and check outside is kept.
            Bitmap expected(c.dw, c.dh, 32);
            expected.fill({0, 0, c.dw, c.dh}, kBackground);
            for (int y = 0; y < c.dh; ++y) {
                for (int x = 0; x < c.dw; ++x) {
                    const bool clipped = !c.clip.empty() && (x < c.clip.left || x >= c.clip.right ||
                                                             y < c.clip.top || y >= c.clip.bottom);
                    if (clipped) {
                        EXPECT_EQ(to.pixel(x, y), kBackground) << x << "," << y;
                        to.setPixel(x, y, kBackground); // keep the reference check below simple
                    }
                }
            }
            if (c.clip.empty()) {
                EXPECT_TRUE(matchesReference(to, from, c.src, dst, kBackground))
                    << c.sw << "x" << c.sh << " bits " << bits;
            } else {
                // Inside the clip the pixels are those of the unclipped drawing.
                Bitmap whole(c.dw, c.dh, 32);
                whole.fill({0, 0, c.dw, c.dh}, kBackground);
                DeviceContext w;
                w.select(&whole);
                // Drawn again without a clip to get the expected pixels. A clip may only hide
                // pixels; if the scaler began its steps at the edge of the clip instead of the
                // edge of the target rectangle, the two pictures would differ.
                ASSERT_TRUE(w.stretchBlt(dst, s, c.src));
                for (int y = c.clip.top; y < c.clip.bottom; ++y) {
                    for (int x = c.clip.left; x < c.clip.right; ++x) {
                        EXPECT_EQ(to.pixel(x, y), whole.pixel(x, y)) << x << "," << y;
                    }
                }
                // Ties the comparison above to the definition, as two equal pictures could both be
                // wrong.
                EXPECT_TRUE(matchesReference(whole, from, c.src, dst, kBackground));
            }
        }
    }
}

TEST(StretchBltTest, DrawingABitmapOntoItselfReadsTheOriginal) {
    Bitmap b(8, 8, 24);
    fillRandom(b, 9);
    Bitmap original(8, 8, 24);
    // Copies 8 whole rows, padding included; this works because both bitmaps have the same size
    // and depth and so the same row length.
    std::memcpy(original.data(), b.data(), b.stride() * 8);
    DeviceContext dc;
    dc.select(&b);
    // Overlapping shift by one pixel right and down.
    ASSERT_TRUE(dc.stretchBlt({1, 1, 8, 8}, dc, {0, 0, 7, 7}));
    // Row 0 and column 0 are not part of the target and are left out.
    for (int y = 1; y < 8; ++y) {
        for (int x = 1; x < 8; ++x) {
            // A plain copy from the top left would read pixels it has just written: (2, 2) would
            // take the new value of (1, 1), which came from (0, 0).
            ASSERT_EQ(b.pixel(x, y), original.pixel(x - 1, y - 1)) << x << "," << y;
        }
    }
}

TEST(StretchBltTest, RefusesEmptyRectangles) {
    Bitmap a(4, 4), b(4, 4);
    DeviceContext s, d;
    s.select(&a);
    d.select(&b);
    EXPECT_FALSE(d.stretchBlt({0, 0, 0, 4}, s, {0, 0, 4, 4}));
    // An inverted source, left 4 and right 2, is refused and does not mirror the picture.
    EXPECT_FALSE(d.stretchBlt({0, 0, 4, 4}, s, {4, 0, 2, 4}));
}

// --- getDIBits / stretchDIBits -------------------------------------------------------------

TEST(GetDIBitsTest, HeaderOnlyDescribesTheBitmap) {
    struct Case {
        int width, height, bitmapBits, askBits;
        int wantBits;
        std::uint32_t sizeImage;
    };
    // The image size is the padded row length times the height: 80 pixels at 24 bits make 240
    // bytes, and 60 rows 14400. Asking for 0 bits gives the bitmap's own depth.
    for (const Case& c : {Case{80, 60, 32, 24, 24, 14400}, Case{81, 60, 32, 24, 24, 244 * 60},
                          Case{81, 3, 24, 0, 24, 244 * 3}, Case{7, 2, 32, 0, 32, 56}}) {
        Bitmap b(c.width, c.height, c.bitmapBits);
        BitmapInfoHeader info;
        info.bitCount = std::uint16_t(c.askBits);
        // Without a buffer no pixels are copied, only the header is filled in, and the result is
        // the height.
        EXPECT_EQ(getDIBits(b, 0, c.height, nullptr, info), c.height);
        EXPECT_EQ(info.size, 40u);
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.planes, 1);
        EXPECT_EQ(info.bitCount, c.wantBits);
        EXPECT_EQ(info.sizeImage, c.sizeImage);
    }
}

TEST(GetDIBitsTest, ScanLinesCountFromTheBottomAndRowsArePadded) {
    struct Case {
        int bitmapBits, dibBits, start, lines;
        int copied;
    };
    const int width = 81, height = 5;
    for (const Case& c : {Case{32, 24, 0, 5, 5}, Case{24, 24, 0, 5, 5}, Case{24, 32, 0, 5, 5},
                          Case{32, 24, 1, 2, 2}, Case{32, 24, 3, 10, 2}, Case{24, 32, 4, 1, 1}}) {
        Bitmap b(width, height, c.bitmapBits);
        fillRandom(b, 11);
        BitmapInfoHeader info;
        info.width = width;
        info.height = height;
        info.bitCount = std::uint16_t(c.dibBits);
        const std::size_t stride = dibStride(width, c.dibBits);
        // The filler shows which bytes were written. The 16 extra bytes make sure there is one to
        // look at behind the last line even when all five are copied.
        std::vector<std::uint8_t> bits(stride * height + 16, 0xEE);
        ASSERT_EQ(getDIBits(b, c.start, c.lines, bits.data(), info), c.copied);
        const int bytes = c.dibBits / 8;
        for (int i = 0; i < c.copied; ++i) {
            const std::uint8_t* line = bits.data() + std::size_t(i) * stride;
            const int y = height - 1 - (c.start + i);
            for (int x = 0; x < width; ++x) {
                const std::uint8_t* p = line + std::size_t(x) * std::size_t(bytes);
                ASSERT_EQ(rgb(p[2], p[1], p[0]), b.pixel(x, y)) << "line " << i << " x " << x;
            }
            // Padding must be cleared, not left as it was. At 24 bits this is the one byte at 243,
            // at 32 bits there is none.
            for (std::size_t k = std::size_t(width) * std::size_t(bytes); k < stride; ++k) {
                EXPECT_EQ(line[k], 0) << "padding of line " << i;
            }
        }
        EXPECT_EQ(bits[std::size_t(c.copied) * stride], 0xEE) << "wrote past the lines asked";
    }
}

TEST(GetDIBitsTest, RefusesBadArguments) {
    Bitmap b(8, 4, 32);
    std::vector<std::uint8_t> bits(dibStride(8, 32) * 4);
    struct Case {
        int width, height, bitCount, start, lines;
    };
    // Each case breaks one rule: wrong width, wrong height, negative height, unsupported depth,
    // start below 0, start behind the last line (which is 3), and no lines at all.
    for (const Case& c :
         {Case{7, 4, 24, 0, 4}, Case{8, 5, 24, 0, 4}, Case{8, -4, 24, 0, 4}, Case{8, 4, 16, 0, 4},
          Case{8, 4, 24, -1, 4}, Case{8, 4, 24, 4, 1}, Case{8, 4, 24, 0, 0}}) {
        BitmapInfoHeader info;
        info.width = c.width;
        info.height = c.height;
        info.bitCount = std::uint16_t(c.bitCount);
        EXPECT_EQ(getDIBits(b, c.start, c.lines, bits.data(), info), 0)
            << c.width << " " << c.height << " " << c.bitCount << " " << c.start << " " << c.lines;
    }
}

TEST(StretchDIBitsTest, RoundTripThroughGetDIBits) {
    for (int bitmapBits : {24, 32}) {
        for (int dibBits : {24, 32}) {
            Bitmap from(81, 61, bitmapBits);
            fillRandom(from, 13);
            BitmapInfoHeader info;
            info.bitCount = std::uint16_t(dibBits);
            // Asks for the header first: it fills in the width, the height and the image size, and
            // the buffer in the next line is made to that size.
            getDIBits(from, 0, 0, nullptr, info);
            std::vector<std::uint8_t> bits(info.sizeImage);
            ASSERT_EQ(getDIBits(from, 0, 61, bits.data(), info), 61);

            // The opposite depth again, so that one of the two steps always has to convert.
            Bitmap to(81, 61, 56 - bitmapBits);
            DeviceContext d;
            d.select(&to);
            ASSERT_EQ(stretchDIBits(d, {0, 0, 81, 61}, {0, 0, 81, 61}, bits.data(), info), 61);
            for (int y = 0; y < 61; ++y) {
                for (int x = 0; x < 81; ++x) {
                    ASSERT_EQ(to.pixel(x, y), from.pixel(x, y)) << x << "," << y;
                }
            }
            // Scaled, it agrees with scaling the bitmap itself.
            Bitmap viaDib(40, 30), viaBlt(40, 30);
            DeviceContext a, b, s;
            a.select(&viaDib);
            b.select(&viaBlt);
            s.select(&from);
            ASSERT_GT(stretchDIBits(a, {0, 0, 40, 30}, {0, 0, 81, 61}, bits.data(), info), 0);
            ASSERT_TRUE(b.stretchBlt({0, 0, 40, 30}, s, {0, 0, 81, 61}));
            // Byte for byte, so both ways must scale alike, down to the rounding. The targets have
            // the same shape, which makes their rows comparable as one block.
            ASSERT_EQ(std::memcmp(viaDib.data(), viaBlt.data(), viaDib.stride() * 30), 0);
        }
    }
}

TEST(StretchDIBitsTest, TopDownAndBottomUpShowTheSamePicture) {
    // Two rows, 2 pixels, 24 bits: red above blue as seen.
    const std::uint8_t bottomUp[] = {255, 0, 0,   255, 0, 0,   0, 0,  // bottom row: blue
                                     0,   0, 255, 0,   0, 255, 0, 0}; // top row: red
    const std::uint8_t topDown[] = {0,   0, 255, 0,   0, 255, 0, 0,   // top row: red
                                    255, 0, 0,   255, 0, 0,   0, 0};  // bottom row: blue
    struct Case {
        const std::uint8_t* bits;
        int height;
    };
    // A negative height says that the top row comes first in memory, a positive one that the
    // bottom row does. Both arrays are laid out for 24 bits, with two bytes of padding after the
    // six of each row.
    for (const Case& c : {Case{bottomUp, 2}, Case{topDown, -2}}) {
        BitmapInfoHeader info;
        info.width = 2;
        info.height = c.height;
        Bitmap to(2, 4);
        DeviceContext d;
        d.select(&to);
        // The result counts the source lines, 2, not the 4 rows drawn. Each line is doubled in
        // height, so red fills the upper two rows and blue the lower two.
        ASSERT_EQ(stretchDIBits(d, {0, 0, 2, 4}, {0, 0, 2, 2}, c.bits, info), 2);
        EXPECT_TRUE(paintedExactly(to, {0, 0, 2, 2}, rgb(255, 0, 0), rgb(0, 0, 255)));
        // The source rectangle counts from the top of the picture too.
        Bitmap top(1, 1);
        d.select(&top);
        // Bottom right pixel of the picture, blue in both layouts. Counting rows as they lie in
        // memory would give red for the bottom-up one.
        ASSERT_EQ(stretchDIBits(d, {0, 0, 1, 1}, {1, 1, 2, 2}, c.bits, info), 1);
        EXPECT_EQ(top.pixel(0, 0), rgb(0, 0, 255));
    }
}

TEST(StretchDIBitsTest, RefusesWhatItCannotDraw) {
    // Room for 4 by 4 pixels even at 32 bits, so a refusal is not about the buffer.
    std::vector<std::uint8_t> bits(64);
    Bitmap to(4, 4);
    DeviceContext d;
    d.select(&to);
    BitmapInfoHeader good;
    good.width = 4;
    good.height = 4;
    // Shows first that the unspoiled header is accepted; each refusal below is then due to the one
    // thing that was changed.
    EXPECT_EQ(stretchDIBits(d, {0, 0, 4, 4}, {0, 0, 4, 4}, bits.data(), good), 4);
    struct Case {
        const char* what;
        void (*spoil)(BitmapInfoHeader&);
    };
    for (const Case& c : {
             Case{"8 bits", [](BitmapInfoHeader& h) { h.bitCount = 8; }},
             Case{"compressed", [](BitmapInfoHeader& h) { h.compression = 1; }},
             Case{"no width", [](BitmapInfoHeader& h) { h.width = 0; }},
             Case{"no height", [](BitmapInfoHeader& h) { h.height = 0; }},
             Case{"short header", [](BitmapInfoHeader& h) { h.size = 12; }},
         }) {
        // A fresh copy each round, so the changes do not add up.
        BitmapInfoHeader info = good;
        c.spoil(info);
        EXPECT_EQ(stretchDIBits(d, {0, 0, 4, 4}, {0, 0, 4, 4}, bits.data(), info), 0) << c.what;
    }
    EXPECT_EQ(stretchDIBits(d, {0, 0, 4, 4}, {0, 0, 4, 4}, nullptr, good), 0);
    // The picture ends at 4, so the source rectangle shares no pixel with it and no lines are
    // drawn.
    EXPECT_EQ(stretchDIBits(d, {0, 0, 4, 4}, {4, 4, 8, 8}, bits.data(), good), 0) << "outside";
    DeviceContext none;
    EXPECT_EQ(stretchDIBits(none, {0, 0, 4, 4}, {0, 0, 4, 4}, bits.data(), good), 0);
}

// --- screen size --------------------------------------------------------------------------

TEST(ScreenSizeTest, ComesFromTheEnvironmentWhenValid) {
    struct Case {
        const char* value;
        int width, height;
    };
    // Both numbers must be above 0, joined by x or X, with nothing after them. Everything else
    // falls back to 1920 by 1080 as a whole, and a number too large for an int is rejected, not
    // wrapped.
    for (const Case& c :
         {Case{nullptr, 1920, 1080}, Case{"1280x800", 1280, 800}, Case{"640X480", 640, 480},
          Case{"", 1920, 1080}, Case{"1280", 1920, 1080}, Case{"0x10", 1920, 1080},
          Case{"-5x10", 1920, 1080}, Case{"12x10y", 1920, 1080}, Case{"x", 1920, 1080},
          Case{"99999999999x10", 1920, 1080}}) {
        // The variable changes in every round, so the size has to be read anew on each call; a
        // remembered value would fail from the second case on.
        test::ScopedEnv env("NORVI_SCREEN_SIZE", c.value);
        const Size s = screenSize();
        EXPECT_EQ(s.width, c.width) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(s.height, c.height) << (c.value ? c.value : "(unset)");
        // A context with no bitmap selected reports the width of the screen.
        EXPECT_EQ(DeviceContext().deviceSize().width, c.width);
    }
}

} // namespace
} // namespace norvi::os
