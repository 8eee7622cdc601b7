// Frame sequences through the encoder and decoder come back pixel for pixel; updates carry
// only what changed; large updates are split under the payload limit into parts that apply
// on their own.
#include "Frames.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

namespace norvi::screen::test {
namespace {

using Parts = std::vector<std::vector<std::uint8_t>>;

struct Step {
    std::string name;
    std::function<void(Image&, int)> change;
};

// A screen session: each step changes the frame a few times; the decoder must follow.
TEST(ScreenRoundTrip, FrameSequencesReproduceEveryFrame) {
    const std::vector<Step> steps = {
        {"moving rectangle",
         [](Image& f, int i) {
             fillRect(f, 3 + i * 5, 4 + i * 2, 20, 12, Color{0, 0, 200});
         }},
        {"typed text", [](Image& f, int i) { textLine(f, 10 + i * 6, 40, 1, 100 + i); }},
        {"text lines", [](Image& f, int i) { textLine(f, 2, 2 + i * 12, 15, 7 * i); }},
        {"nothing", [](Image&, int) {}},
        {"same pixels in a new buffer", [](Image& f, int) { f = Image(f); }},
        {"full change", [](Image& f, int i) { f = desktop(f.width, f.height, 50 + i); }},
        {"noise window", [](Image& f, int i) { noiseRect(f, 30, 20, 40, 30, i); }},
        {"last pixel",
         [](Image& f, int i) {
             fillRect(f, f.width - 1, f.height - 1, 1, 1, Color{1, 2, std::uint8_t(i)});
         }},
    };
    for (const auto& [w, h] : {std::pair{97u, 61u}, std::pair{128u, 64u}, std::pair{1u, 1u}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        ScreenEncoder encoder(w, h);
        ScreenDecoder decoder;
        Image frame = desktop(w, h, 1);
        ASSERT_TRUE(applyAll(decoder, encoder.encode(frame, true)));
        ASSERT_EQ(decoder.image(), frame);
        for (const Step& step : steps) {
            for (int i = 0; i < 3; ++i) {
                SCOPED_TRACE(step.name + " " + std::to_string(i));
                const Image before = frame;
                step.change(frame, i);
                const Parts parts = encoder.encode(frame, false);
                // No payload exactly when nothing changed.
                EXPECT_EQ(parts.empty(), frame == before);
                for (const auto& p : parts) {
                    EXPECT_FALSE(readHead(p).key());
                }
                ASSERT_TRUE(applyAll(decoder, parts));
                ASSERT_EQ(decoder.image(), frame);
            }
        }
    }
}

// Random changes at random places, with keys now and then, on sizes around the tile grid.
TEST(ScreenRoundTrip, RandomChangesOnOddSizes) {
    std::mt19937 rng(7);
    for (const auto& [w, h] : {std::pair{1u, 40u}, std::pair{40u, 1u}, std::pair{63u, 15u},
                               std::pair{65u, 17u}, std::pair{130u, 49u}, std::pair{300u, 200u}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        ScreenEncoder encoder(w, h);
        ScreenDecoder decoder;
        Image frame = desktop(w, h, 3);
        for (int step = 0; step < 60; ++step) {
            const int changes = static_cast<int>(rng() % 4);
            for (int c = 0; c < changes; ++c) {
                const std::uint32_t x = rng() % w, y = rng() % h;
                const std::uint32_t cw = 1 + rng() % (w - x), ch = 1 + rng() % (h - y);
                switch (rng() % 3) {
                case 0:
                    noiseRect(frame, x, y, cw, ch, rng());
                    break;
                case 1:
                    fillRect(frame, x, y, cw, ch, Color{std::uint8_t(rng()), 3, 9});
                    break;
                default:
                    // Drag a piece of the screen somewhere else.
                    const std::uint32_t tx = rng() % (w - cw + 1), ty = rng() % (h - ch + 1);
                    const Image source = frame;
                    for (std::uint32_t row = 0; row < ch; ++row) {
                        std::copy_n(source.row(y + row) + x * 3, cw * 3,
                                    frame.row(ty + row) + tx * 3);
                    }
                }
            }
            const bool key = step == 0 || rng() % 10 == 0;
            if (key) {
                decoder.reset();
            }
            ASSERT_TRUE(applyAll(decoder, encoder.encode(frame, key))) << "step " << step;
            ASSERT_EQ(decoder.image(), frame) << "step " << step;
        }
    }
}

// The rectangles hug the changed pixels, also across tile and band borders.
TEST(ScreenRoundTrip, UpdatesCarryTightRectangles) {
    struct Case {
        std::string name;
        std::function<void(Image&)> change;
        std::vector<Head::Rect> rects;
    };
    const std::vector<Case> cases = {
        {"one pixel",
         [](Image& f) {
             fillRect(f, 37, 21, 1, 1, Color{9, 9, 9});
         },
         {{37, 21, 1, 1}}},
        {"across a tile border",
         [](Image& f) {
             fillRect(f, 63, 5, 2, 1, Color{9, 9, 9});
         },
         {{63, 5, 2, 1}}},
        {"across a band border",
         [](Image& f) {
             fillRect(f, 10, 15, 3, 2, Color{9, 9, 9});
         },
         {{10, 15, 3, 2}}},
        {"two far apart in one band",
         [](Image& f) {
             fillRect(f, 2, 3, 4, 4, Color{9, 9, 9});
             fillRect(f, 150, 8, 5, 2, Color{9, 9, 9});
         },
         {{2, 3, 4, 4}, {150, 8, 5, 2}}},
        {"a column over the whole height",
         [](Image& f) {
             fillRect(f, 5, 0, 1, f.height, Color{9, 9, 9});
         },
         {{5, 0, 1, 100}}},
        {"one channel of one pixel",
         [](Image& f) { f.row(99)[3 * 199 + 2] ^= 1; },
         {{199, 99, 1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenEncoder encoder(200, 100);
        Image frame = solid(200, 100, Color{128, 128, 0});
        encoder.encode(frame, true);
        c.change(frame);
        const Parts parts = encoder.encode(frame, false);
        ASSERT_EQ(parts.size(), 1u);
        const Head head = readHead(parts[0]);
        ASSERT_TRUE(head.valid);
        EXPECT_EQ(head.tag, 0xB1);
        EXPECT_FALSE(head.key());
        EXPECT_EQ(head.width, 200u);
        EXPECT_EQ(head.height, 100u);
        EXPECT_EQ(head.rects, c.rects);
    }
}

// A dragged window or a scrolled view travels as a move of what the decoder already holds,
// plus the few pixels the move uncovers.
TEST(ScreenRoundTrip, MovedContentTravelsAsMoves) {
    struct Case {
        std::string name;
        std::function<void(Image&)> change;
        std::int32_t dx, dy;
        std::size_t uncovered; // pixels no move can explain
    };
    auto drag = [](std::uint32_t fromX, std::uint32_t fromY, std::uint32_t toX, std::uint32_t toY) {
        return [=](Image& f) {
            Image panel(140, 90);
            fillRect(panel, 0, 0, 140, 8, Color{160, 60, 20});
            fillRect(panel, 0, 8, 140, 82, Color{250, 250, 250});
            for (std::uint32_t line = 0; line < 6; ++line) {
                textLine(panel, 4, 12 + line * 12, 22, 40 + line);
            }
            Image background = desktop(f.width, f.height, 1);
            f = background;
            for (std::uint32_t y = 0; y < 90; ++y) {
                std::copy_n(panel.row(y), 140 * 3, f.row(toY + y) + toX * 3);
            }
            (void)fromX;
            (void)fromY;
        };
    };
    const std::vector<Case> cases = {
        {"window dragged right and down", drag(40, 30, 52, 37), 12, 7, 140 * 90 - 128 * 83},
        {"window dragged left and up", drag(40, 30, 31, 22), -9, -8, 140 * 90 - 131 * 82},
        {"window dragged far", drag(40, 30, 200, 150), 160, 120, 140 * 90},
        {"view scrolled up",
         [](Image& f) {
             const Image old = f;
             for (std::uint32_t y = 30; y + 12 < 190; ++y) {
                 std::copy_n(old.row(y + 12) + 20 * 3, 260 * 3, f.row(y) + 20 * 3);
             }
             fillRect(f, 20, 178, 260, 12, Color{250, 250, 250});
             textLine(f, 22, 178, 40, 77);
         },
         0, -12, 260 * 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The start frame: the window (or text) at its first place.
        Image frame = desktop(400, 300, 1);
        if (c.dx != 0) {
            drag(0, 0, 40, 30)(frame);
        } else {
            fillRect(frame, 20, 30, 260, 160, Color{250, 250, 250});
            for (std::uint32_t line = 0; line < 13; ++line) {
                textLine(frame, 22, 30 + line * 12, 40, 60 + line);
            }
        }
        ScreenEncoder encoder(400, 300);
        ScreenDecoder decoder;
        ASSERT_TRUE(applyAll(decoder, encoder.encode(frame, true)));
        c.change(frame);
        const Parts parts = encoder.encode(frame, false);
        ASSERT_TRUE(applyAll(decoder, parts));
        EXPECT_EQ(decoder.image(), frame);
        ASSERT_EQ(parts.size(), 1u);
        const Head head = readHead(parts[0]);
        ASSERT_FALSE(head.moves.empty());
        // The content that moved goes by its vector; other moves may fill uncovered flat
        // areas from elsewhere.
        std::size_t moved = 0;
        for (const Head::Move& m : head.moves) {
            if (std::int32_t(m.to.x) - std::int32_t(m.fromX) == c.dx &&
                std::int32_t(m.to.y) - std::int32_t(m.fromY) == c.dy) {
                moved += std::size_t{m.to.w} * m.to.h;
            }
        }
        EXPECT_GE(moved, 130u * 80);
        std::size_t sent = 0;
        for (const Head::Rect& r : head.rects) {
            sent += std::size_t{r.w} * r.h;
        }
        EXPECT_LE(sent, c.uncovered + 16 * (140 + 90));
    }
}

TEST(ScreenRoundTrip, KeysRebuildTheWholeImage) {
    ScreenEncoder encoder(50, 40);
    Image frame = desktop(50, 40, 1);
    // The first frame is a key even when asked for an update.
    Parts parts = encoder.encode(frame, false);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_TRUE(readHead(parts[0]).key());
    EXPECT_EQ(readHead(parts[0]).rects, (std::vector<Head::Rect>{{0, 0, 50, 40}}));

    // A key applies to any image, also one of another size, and to a cleared one.
    ScreenDecoder decoder;
    ScreenEncoder other(70, 20);
    ASSERT_TRUE(applyAll(decoder, other.encode(noise(70, 20, 1), true)));
    ASSERT_TRUE(applyAll(decoder, parts));
    EXPECT_EQ(decoder.image(), frame);
    decoder.reset();
    EXPECT_EQ(decoder.image(), Image(50, 40));
    ASSERT_TRUE(applyAll(decoder, encoder.encode(frame, true)));
    EXPECT_EQ(decoder.image(), frame);

    // An unchanged frame asked for as a key still sends the whole image.
    EXPECT_EQ(encoder.encode(frame, true).size(), 1u);
}

TEST(ScreenRoundTrip, EncoderRefusesFramesOfAnotherSize) {
    EXPECT_THROW(ScreenEncoder(0, 10), std::invalid_argument);
    EXPECT_THROW(ScreenEncoder(10, kMaxDimension + 1), std::invalid_argument);
    ScreenEncoder encoder(20, 10);
    EXPECT_THROW(encoder.encode(Image(21, 10), true), std::invalid_argument);
    Image shortPixels(20, 10);
    shortPixels.pixels.pop_back();
    EXPECT_THROW(encoder.encode(shortPixels, true), std::invalid_argument);
}

// Copies go their own way: a copied decoder and encoder continue from the same state.
TEST(ScreenRoundTrip, CopiesContinueIndependently) {
    ScreenEncoder encoder(40, 30);
    ScreenDecoder decoder;
    Image frame = desktop(40, 30, 2);
    ASSERT_TRUE(applyAll(decoder, encoder.encode(frame, true)));
    ScreenEncoder encoderCopy = encoder;
    ScreenDecoder decoderCopy = decoder;
    fillRect(frame, 5, 5, 3, 3, Color{1, 1, 1});
    ASSERT_TRUE(applyAll(decoderCopy, encoderCopy.encode(frame, false)));
    EXPECT_EQ(decoderCopy.image(), frame);
    EXPECT_NE(decoder.image(), frame);
    ASSERT_TRUE(applyAll(decoder, encoder.encode(frame, false)));
    EXPECT_EQ(decoder.image(), frame);
}

// Checks that every part is under the limit, only the first is a key, and each applies on its
// own: after the first, the parts are applied in reverse order and each changes exactly its
// own rectangles.
void checkSplit(const Parts& parts, std::size_t limit, bool key, const Image& before,
                const Image& after) {
    ASSERT_GT(parts.size(), 1u);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        EXPECT_LE(parts[i].size(), limit) << "part " << i;
        EXPECT_EQ(readHead(parts[i]).key(), key && i == 0) << "part " << i;
    }
    ScreenDecoder decoder;
    ScreenEncoder seed(before.width, before.height);
    ASSERT_TRUE(applyAll(decoder, seed.encode(before, true)));
    ASSERT_TRUE(decoder.apply(parts[0].data(), parts[0].size()));
    for (std::size_t i = parts.size() - 1; i >= 1; --i) {
        Image expected = decoder.image();
        for (const Head::Rect& r : readHead(parts[i]).rects) {
            for (std::uint32_t y = r.y; y < r.y + r.h; ++y) {
                std::copy_n(after.row(y) + r.x * 3, r.w * 3, expected.row(y) + r.x * 3);
            }
        }
        ASSERT_TRUE(decoder.apply(parts[i].data(), parts[i].size())) << "part " << i;
        ASSERT_EQ(decoder.image(), expected) << "part " << i;
    }
    EXPECT_EQ(decoder.image(), after);
}

TEST(ScreenRoundTrip, LargeUpdatesSplitUnderTheRecordLimit) {
    // 1024 x 700 of noise: 2.1 MB that does not compress.
    ScreenEncoder encoder(1024, 700);
    const Image first = noise(1024, 700, 1);
    const Parts key = encoder.encode(first, true);
    SCOPED_TRACE("key");
    checkSplit(key, kMaxPayload, true, desktop(1024, 700, 1), first);

    const Image second = noise(1024, 700, 2);
    const Parts update = encoder.encode(second, false);
    SCOPED_TRACE("update");
    checkSplit(update, kMaxPayload, false, first, second);
}

TEST(ScreenRoundTrip, LoweredLimitSplitsSmallImages) {
    ScreenEncoder encoder(96, 64);
    encoder.setPayloadLimit(2000);
    EXPECT_EQ(encoder.payloadLimit(), 2000u);
    const Image first = noise(96, 64, 3);
    checkSplit(encoder.encode(first, true), 2000, true, desktop(96, 64, 2), first);

    // Sparse changes inside noise: the update's rectangle still carries noise.
    Image second = first;
    for (std::uint32_t y = 0; y < 64; y += 2) {
        for (std::uint32_t x = 0; x < 96; x += 3) {
            fillRect(second, x, y, 1, 1, Color{0, 0, 0});
        }
    }
    checkSplit(encoder.encode(second, false), 2000, false, first, second);

    // A dragged window of noise: the first part carries the move, the rest the pixels.
    Image dragged = noise(96, 64, 8);
    ScreenEncoder mover(96, 64);
    mover.setPayloadLimit(2000);
    mover.encode(dragged, true);
    const Image beforeDrag = dragged;
    for (std::uint32_t y = 0; y < 40; ++y) {
        std::copy_n(beforeDrag.row(y + 10) + 10 * 3, 60 * 3, dragged.row(y + 14) + 16 * 3);
    }
    noiseRect(dragged, 0, 0, 96, 12, 99);
    const Parts dragParts = mover.encode(dragged, false);
    ASSERT_GT(dragParts.size(), 1u);
    EXPECT_FALSE(readHead(dragParts[0]).moves.empty());
    for (std::size_t i = 1; i < dragParts.size(); ++i) {
        EXPECT_TRUE(readHead(dragParts[i]).moves.empty()) << i;
    }
    checkSplit(dragParts, 2000, false, beforeDrag, dragged);

    // The limit never goes below one row of the image.
    encoder.setPayloadLimit(1);
    EXPECT_GT(encoder.payloadLimit(), 96u * 3);
    const Image third = noise(96, 64, 4);
    checkSplit(encoder.encode(third, false), encoder.payloadLimit(), false, second, third);
    encoder.setPayloadLimit(kMaxPayload + 1);
    EXPECT_EQ(encoder.payloadLimit(), kMaxPayload);
}

// A checkerboard of dirty tiles makes more rectangles than one payload's table may hold.
TEST(ScreenRoundTrip, ManyRectanglesSpreadOverParts) {
    ScreenEncoder encoder(320, 1024);
    encoder.setPayloadLimit(2000);
    ASSERT_EQ(encoder.payloadLimit(), 2000u);
    const Image first = solid(320, 1024, Color{128, 128, 0});
    encoder.encode(first, true);
    Image second = first;
    for (std::uint32_t band = 0; band < 64; ++band) {
        for (std::uint32_t tile = band % 2; tile < 5; tile += 2) {
            fillRect(second, tile * 64 + band % 7, band * 16 + 3, 2, 1, Color{1, 2, 3});
        }
    }
    const Parts parts = encoder.encode(second, false);
    std::size_t rects = 0;
    for (const auto& p : parts) {
        rects += readHead(p).rects.size();
    }
    EXPECT_EQ(rects, 160u);
    EXPECT_GT(rects, 2000u / 16); // more than one payload may hold
    checkSplit(parts, 2000, false, first, second);
}

} // namespace
} // namespace norvi::screen::test
