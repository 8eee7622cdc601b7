/*
 * Checks HostImage against payloads from the real encoder: frames are encoded, fed in through
 * decode(), brought to the bitmap by finish(), and the bitmap is compared with the frame that went
 * in. An update builds on the frame encoded before it, so the image has to be given the payloads
 * in the order the encoder made them. Together the tests fix which calls may change the bitmap and
 * which must leave it alone, such as a decode without a finish or a payload that is refused.
 */
#include "HostImage.h"

#include "platform/Raster.h"
#include "screencodec/ScreenCodec.h"

#include <cstring>
#include <gtest/gtest.h>

namespace norvi::host {
namespace {

constexpr os::ColorRef kBackground = 0x808000;

// Pixels are stored blue first, though the arguments come red first: 200, 10, 20 is stored as the
// bytes 20, 10, 200 and reads back from the bitmap as os::rgb(200, 10, 20).
screen::Image uniform(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g,
                      std::uint8_t b) {
    screen::Image image(w, h);
    for (std::size_t p = 0; p < image.pixels.size(); p += 3) {
        image.pixels[p] = b;
        image.pixels[p + 1] = g;
        image.pixels[p + 2] = r;
    }
    return image;
}

// Payloads of a key image and then of updates, as a recording holds them.
class Stream {
public:
    Stream(std::uint32_t w, std::uint32_t h) : encoder_(w, h) {}
    std::vector<std::uint8_t> next(const screen::Image& frame, bool key) {
        auto payloads = encoder_.encode(frame, key);
        // next() hands back a single payload, so a frame that the encoder splits would lose its
        // other parts; the check reports that. The line below keeps front() from being called on
        // an empty list.
        EXPECT_EQ(payloads.size(), 1u);
        return payloads.empty() ? std::vector<std::uint8_t>{} : payloads.front();
    }

private:
    screen::ScreenEncoder encoder_;
};

bool decode(HostImage& image, const std::vector<std::uint8_t>& payload) {
    return image.decode(payload.data(), static_cast<std::uint32_t>(payload.size()));
}

os::ColorRef centre(HostImage& image) {
    os::Bitmap* b = image.bitmap();
    return b->pixel(b->width() / 2, b->height() / 2);
}

TEST(HostImage, StartsWithADefaultBitmapSelectedInItsContext) {
    HostImage image;
    ASSERT_NE(image.bitmap(), nullptr);
    EXPECT_EQ(image.bitmap()->width(), HostImage::kDefaultWidth);
    EXPECT_EQ(image.bitmap()->height(), HostImage::kDefaultHeight);
    EXPECT_EQ(image.context()->selected(), image.bitmap());
}

TEST(HostImage, FinishCopiesTheDecodedScreenPixelForPixel) {
    HostImage image;
    screen::Image frame(33, 17); // odd width: the bitmap pads its rows
    for (std::size_t i = 0; i < frame.pixels.size(); ++i) {
        // 33 pixels of three bytes are 99 bytes, so i / 99 is the row. The first byte of row 1 is
        // 99 * 7 + 1 = 694, which the cast cuts to 182. Neighbouring bytes differ by 7 or more, so
        // swapped channels or a row read from the wrong offset show up.
        frame.pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 99);
    }
    Stream stream(33, 17);
    ASSERT_TRUE(decode(image, stream.next(frame, true)));
    image.finish();
    os::Bitmap* bitmap = image.bitmap();
    ASSERT_EQ(bitmap->width(), 33);
    ASSERT_EQ(bitmap->height(), 17);
    EXPECT_EQ(image.context()->selected(), bitmap);
    for (int y = 0; y < 17; ++y) {
        for (int x = 0; x < 33; ++x) {
            const std::uint8_t* p = frame.row(static_cast<std::uint32_t>(y)) + 3 * x;
            ASSERT_EQ(bitmap->pixel(x, y), os::rgb(p[2], p[1], p[0])) << x << "," << y;
        }
    }
}

TEST(HostImage, TheBitmapChangesOnlyWhenAFinishFollowsADecode) {
    HostImage image;
    Stream stream(64, 48);
    ASSERT_TRUE(decode(image, stream.next(uniform(64, 48, 200, 10, 20), true)));
    image.finish();
    EXPECT_EQ(centre(image), os::rgb(200, 10, 20));

    // Decoding alone does not show; the player decodes many records between presents.
    ASSERT_TRUE(decode(image, stream.next(uniform(64, 48, 1, 2, 3), false)));
    EXPECT_EQ(centre(image), os::rgb(200, 10, 20));
    image.finish();
    EXPECT_EQ(centre(image), os::rgb(1, 2, 3));

    // The player clears the image to its background and presents it: the clear stays until
    // the next decode.
    image.bitmap()->fill({0, 0, 64, 48}, kBackground);
    image.finish();
    EXPECT_EQ(centre(image), kBackground);
    ASSERT_TRUE(decode(image, stream.next(uniform(64, 48, 4, 5, 6), false)));
    image.finish();
    EXPECT_EQ(centre(image), os::rgb(4, 5, 6));
}

TEST(HostImage, ResetForgetsTheScreenSoOnlyAKeyRebuildsIt) {
    HostImage image;
    Stream stream(40, 30);
    ASSERT_TRUE(decode(image, stream.next(uniform(40, 30, 9, 9, 9), true)));
    image.finish();
    image.reset();
    // The encoder still knows the 9, 9, 9 frame and makes an ordinary update. It is refused
    // because reset() dropped the screen it builds on, not because the payload is damaged.
    const auto update = stream.next(uniform(40, 30, 7, 7, 7), false);
    EXPECT_FALSE(decode(image, update)); // an update before any key
    image.finish();
    EXPECT_EQ(centre(image), os::rgb(9, 9, 9)); // the bitmap keeps what it showed
    EXPECT_EQ(image.refusedPayloads(), 1u);

    ASSERT_TRUE(decode(image, stream.next(uniform(40, 30, 8, 8, 8), true)));
    image.finish();
    EXPECT_EQ(centre(image), os::rgb(8, 8, 8));
}

TEST(HostImage, RefusedPayloadsLeaveScreenAndBitmapAsTheyWere) {
    HostImage image;
    Stream stream(40, 30);
    ASSERT_TRUE(decode(image, stream.next(uniform(40, 30, 50, 60, 70), true)));
    image.finish();
    // An intact update would turn the screen to 1, 1, 1, so a partly applied payload would show in
    // the colour checked below.
    auto damaged = stream.next(uniform(40, 30, 1, 1, 1), false);
    damaged.resize(damaged.size() - 3); // the zstd frame is cut short
    std::vector<std::uint8_t> garbage(100, 0xEE);
    std::vector<std::uint8_t> tooShort = {0xB1};
    for (const auto* payload : {&damaged, &garbage, &tooShort}) {
        EXPECT_FALSE(decode(image, *payload));
        image.finish();
        EXPECT_EQ(centre(image), os::rgb(50, 60, 70));
    }
    EXPECT_FALSE(image.decode(nullptr, 10));
    // The three payloads of the loop are counted, the null pointer is not.
    EXPECT_EQ(image.refusedPayloads(), 3u);
    // Looks at the decoded screen itself, since a damaged one would stay out of sight in the
    // bitmap until a later finish copies it.
    EXPECT_EQ(image.decoded(), uniform(40, 30, 50, 60, 70));
}

TEST(HostImage, AKeyOfAnotherSizeReplacesTheBitmapInTheContext) {
    HostImage image;
    Stream small(20, 10);
    ASSERT_TRUE(decode(image, small.next(uniform(20, 10, 1, 1, 1), true)));
    image.finish();
    os::Bitmap* first = image.bitmap();
    // An encoder is made for one size, so the new size needs a second one, whose first payload has
    // to be a key.
    Stream large(50, 40);
    ASSERT_TRUE(decode(image, large.next(uniform(50, 40, 2, 2, 2), true)));
    image.finish();
    os::Bitmap* second = image.bitmap();
    EXPECT_EQ(second->width(), 50);
    EXPECT_EQ(second->height(), 40);
    EXPECT_EQ(image.context()->selected(), second);
    EXPECT_EQ(centre(image), os::rgb(2, 2, 2));
    // The replaced bitmap stays usable for one more round: a caller may still hold it.
    EXPECT_EQ(first->width(), 20);
}

// Compares row by row and only width * 3 bytes of each, because the bitmap may pad its rows; the
// padding holds no pixels and need not match.
bool bitmapShows(HostImage& image, const screen::Image& frame) {
    os::Bitmap* bitmap = image.bitmap();
    if (bitmap->width() != int(frame.width) || bitmap->height() != int(frame.height)) {
        return false;
    }
    for (std::uint32_t y = 0; y < frame.height; ++y) {
        if (std::memcmp(bitmap->row(int(y)), frame.row(y), std::size_t{frame.width} * 3) != 0) {
            return false;
        }
    }
    return true;
}

// Frames of a desktop: a textured window that is dragged about and a line that is typed.
screen::Image desktop(int step) {
    screen::Image frame(200, 150);
    for (std::uint32_t y = 0; y < 150; ++y) {
        for (std::uint32_t x = 0; x < 200; ++x) {
            std::uint8_t* p = frame.row(y) + 3 * x;
            p[0] = 90;
            p[1] = static_cast<std::uint8_t>(40 + y / 3);
            p[2] = 20;
        }
    }
    // The window is 90 by 50 and has to stay inside the 200 by 150 frame, as nothing clips it. At
    // step 11 it starts at 87, 49 and ends before 177, 99; from step 15 on it would run over the
    // right edge (10 + 105 + 90 = 205).
    const int wx = 10 + 7 * step;
    const int wy = 5 + 4 * step;
    for (int y = 0; y < 50; ++y) {
        for (int x = 0; x < 90; ++x) {
            std::uint8_t* p = frame.row(std::uint32_t(wy + y)) + 3 * (wx + x);
            // The texture depends on the place within the window, not within the frame, so the
            // same pixels turn up shifted by 7, 4 in the next step and can be encoded as a move.
            p[0] = static_cast<std::uint8_t>(x * 13 + y * 7);
            p[1] = static_cast<std::uint8_t>(x * y);
            p[2] = static_cast<std::uint8_t>(255 - x);
        }
    }
    // Three more white pixels with each step, in row 140 below the window's path: a small change
    // that is no move.
    for (int c = 0; c < step * 3; ++c) {
        std::uint8_t* p = frame.row(140) + 3 * (5 + c);
        p[0] = p[1] = p[2] = 255;
    }
    return frame;
}

TEST(HostImage, AfterEveryFinishTheBitmapShowsTheDecodedScreen) {
    HostImage image;
    screen::ScreenEncoder encoder(200, 150);
    int moves = 0;
    for (int step = 0; step < 12; ++step) {
        SCOPED_TRACE(step);
        const screen::Image frame = desktop(step);
        // The key at step 7 comes in the middle of the stream, so the switch from updates to a key
        // and back is covered too. A frame may come as several payloads; finish() follows the last
        // of them.
        for (const auto& payload : encoder.encode(frame, step == 0 || step == 7)) {
            ASSERT_TRUE(decode(image, payload));
            // Bytes 6 and 7 are read as one number, low byte first: 2 and 1 would give 2 + 256 =
            // 258. The sum only has to show that moves occurred, so that the test does not pass on
            // plain pixel updates alone.
            moves += payload[6] | payload[7] << 8;
        }
        image.finish();
        ASSERT_TRUE(bitmapShows(image, frame));
    }
    EXPECT_GT(moves, 0) << "the dragged window should come as moves";
}

TEST(HostImage, OnlyChangedAreasAreCopiedUntilTheBitmapIsHandedOutForDrawing) {
    HostImage image;
    Stream stream(64, 48);
    screen::Image frame = uniform(64, 48, 10, 20, 30);
    ASSERT_TRUE(decode(image, stream.next(frame, true)));
    image.finish();
    // A mark the screen does not have: a finish after a small update leaves it.
    image.bitmap()->setPixel(0, 0, os::rgb(1, 1, 1));
    for (std::uint32_t y = 30; y < 34; ++y) {
        // Changes the blue byte of column 40 in rows 30 to 33, well away from the mark at 0, 0. A
        // finish that copied the whole screen would wipe the mark out.
        frame.row(y)[3 * 40] = 99;
    }
    ASSERT_TRUE(decode(image, stream.next(frame, false)));
    image.finish();
    EXPECT_EQ(image.bitmap()->pixel(0, 0), os::rgb(1, 1, 1));
    EXPECT_EQ(image.bitmap()->pixel(40, 31), os::rgb(10, 20, 99));

    // Handed out for drawing (the player clears it): the next finish copies everything.
    image.handedOutForDrawing();
    image.bitmap()->fill({0, 0, 64, 48}, kBackground);
    image.finish(); // nothing decoded yet: the fill stays
    EXPECT_EQ(centre(image), kBackground);
    // Only one pixel differs from the last decoded frame, yet the fill has painted over all the
    // others, so copying just the changed area would leave the background showing.
    frame.row(2)[3 * 2] = 7;
    ASSERT_TRUE(decode(image, stream.next(frame, false)));
    image.finish();
    EXPECT_TRUE(bitmapShows(image, frame));
}

TEST(HostImage, OptionsAreRecorded) {
    HostImage image;
    EXPECT_FALSE(image.option(39).has_value());
    image.setOption(39, 1);
    image.setOption(40, 0);
    image.setOption(145, 3);
    // Set a second time, so the later value has to win. Option 40 is set to 0 to tell a stored
    // zero from an option never set.
    image.setOption(39, 5);
    EXPECT_EQ(image.option(39), 5);
    EXPECT_EQ(image.option(40), 0);
    EXPECT_EQ(image.option(145), 3);
}

} // namespace
} // namespace norvi::host
