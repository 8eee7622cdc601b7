// Screen codec speed: decoding keys and typical updates, finding what changed, encoding.
// Screens are synthetic desktops: a gradient wallpaper, windows of text drawn from a fixed
// set of glyphs, a task bar; the worst case is a screen of noise.
#include "screencodec/ScreenCodec.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <random>
#include <vector>

namespace {

using norvi::screen::Image;
using norvi::screen::ScreenDecoder;
using norvi::screen::ScreenEncoder;
using Parts = std::vector<std::vector<std::uint8_t>>;

constexpr std::uint32_t kGlyphW = 7, kGlyphH = 13, kGlyphs = 96;

void fill(Image& image, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
          std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    for (std::uint32_t row = y; row < y + h && row < image.height; ++row) {
        for (std::uint32_t col = x; col < x + w && col < image.width; ++col) {
            std::uint8_t* p = image.row(row) + std::size_t{col} * 3;
            p[0] = b;
            p[1] = g;
            p[2] = r;
        }
    }
}

struct Font {
    std::vector<std::uint8_t> bits; // kGlyphs glyphs of kGlyphW x kGlyphH, 1 = ink

    Font() : bits(kGlyphs * kGlyphW * kGlyphH) {
        std::mt19937 rng(11);
        for (auto& b : bits) {
            b = rng() % 4 == 0;
        }
    }
    void draw(Image& image, std::uint32_t x, std::uint32_t y, std::uint32_t glyph) const {
        const std::uint8_t* g = bits.data() + (glyph % kGlyphs) * kGlyphW * kGlyphH;
        for (std::uint32_t row = 0; row < kGlyphH && y + row < image.height; ++row) {
            for (std::uint32_t col = 0; col < kGlyphW && x + col < image.width; ++col) {
                std::uint8_t* p = image.row(y + row) + std::size_t{x + col} * 3;
                const std::uint8_t v = g[row * kGlyphW + col] ? 30 : 250;
                p[0] = p[1] = p[2] = v;
            }
        }
    }
};

const Font& font() {
    static const Font f;
    return f;
}

void window(Image& image, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
            std::uint32_t seed) {
    fill(image, x, y, w, 24, 160, 90, 40);
    fill(image, x, y + 24, w, h - 24, 250, 250, 250);
    std::mt19937 rng(seed);
    for (std::uint32_t line = y + 32; line + kGlyphH < y + h; line += kGlyphH + 3) {
        const std::uint32_t length = 20 + rng() % ((w - 16) / kGlyphW - 20);
        for (std::uint32_t c = 0; c < length; ++c) {
            font().draw(image, x + 8 + c * kGlyphW, line, rng());
        }
    }
}

Image desktop(std::uint32_t w, std::uint32_t h) {
    Image image(w, h);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = image.row(y) + std::size_t{x} * 3;
            p[0] = static_cast<std::uint8_t>(120 + y * 100 / h);
            p[1] = static_cast<std::uint8_t>(60 + x * 60 / w);
            p[2] = 30;
        }
    }
    window(image, w / 10, h / 10, w / 2, h / 2, 1);
    window(image, w / 3, h / 4, w / 2, h * 2 / 3, 2);
    fill(image, 0, h - 40, w, 40, 60, 60, 60);
    return image;
}

Image noise(std::uint32_t w, std::uint32_t h) {
    Image image(w, h);
    std::mt19937 rng(5);
    for (auto& b : image.pixels) {
        b = static_cast<std::uint8_t>(rng());
    }
    return image;
}

std::size_t totalBytes(const Parts& parts) {
    std::size_t n = 0;
    for (const auto& p : parts) {
        n += p.size();
    }
    return n;
}

void applyAll(ScreenDecoder& decoder, const Parts& parts, benchmark::State& state) {
    for (const auto& p : parts) {
        if (!decoder.apply(p.data(), p.size())) {
            state.SkipWithError("payload refused");
            return;
        }
    }
}

// A 1920x1080 key: the whole screen decoded from its payloads.
void decodeKey(benchmark::State& state, const Image& frame) {
    ScreenEncoder encoder(frame.width, frame.height);
    const Parts parts = encoder.encode(frame, true);
    ScreenDecoder decoder;
    for (auto _ : state) {
        applyAll(decoder, parts, state);
        benchmark::ClobberMemory();
    }
    if (decoder.image() != frame) {
        state.SkipWithError("decoded image differs");
    }
    state.counters["payloads"] = static_cast<double>(parts.size());
    state.counters["payload_kB"] = static_cast<double>(totalBytes(parts)) / 1024;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.pixels.size()));
}

void BM_DecodeKeyDesktop1080p(benchmark::State& state) {
    decodeKey(state, desktop(1920, 1080));
}
void BM_DecodeKeyNoise1080p(benchmark::State& state) {
    decodeKey(state, noise(1920, 1080));
}

// Update records of a session, decoded in order, over and over. The session goes forward
// through the frames and back to the start, so that each round starts from the image the
// records were made against (moves are relative). Counts records per second.
void decodeUpdates(benchmark::State& state, const Image& start, const std::vector<Image>& frames) {
    ScreenEncoder encoder(start.width, start.height);
    ScreenDecoder decoder;
    for (const auto& p : encoder.encode(start, true)) {
        decoder.apply(p.data(), p.size());
    }
    std::vector<const Image*> round;
    for (const Image& f : frames) {
        round.push_back(&f);
    }
    for (std::size_t i = frames.size() - 1; i-- > 0;) {
        round.push_back(&frames[i]);
    }
    round.push_back(&start);
    std::vector<std::vector<std::uint8_t>> records;
    for (const Image* f : round) {
        for (auto& p : encoder.encode(*f, false)) {
            records.push_back(std::move(p));
        }
    }
    std::size_t bytes = 0;
    for (const auto& r : records) {
        bytes += r.size();
    }
    for (auto _ : state) {
        for (const auto& r : records) {
            if (!decoder.apply(r.data(), r.size())) {
                state.SkipWithError("payload refused");
                return;
            }
        }
    }
    if (decoder.image() != start) {
        state.SkipWithError("decoded image differs");
    }
    state.counters["bytes_per_record"] = static_cast<double>(bytes) / records.size();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records.size()));
}

// One glyph typed per record into a line of a 1920x1080 text window.
void BM_DecodeTypedText(benchmark::State& state) {
    Image frame = desktop(1920, 1080);
    const Image start = frame;
    std::vector<Image> frames;
    for (std::uint32_t c = 0; c < 100; ++c) {
        font().draw(frame, 1920 / 3 + 8 + c * kGlyphW, 1080 / 4 + 40 + 5 * 16, c * 7);
        frames.push_back(frame);
    }
    decodeUpdates(state, start, frames);
}

// A 640x480 window dragged 8 pixels right and 4 down per record over the desktop.
void BM_DecodeMovedWindow(benchmark::State& state) {
    const Image background = desktop(1920, 1080);
    Image panel(640, 480);
    window(panel, 0, 0, 640, 480, 9);
    std::vector<Image> frames;
    Image start = background;
    for (std::uint32_t i = 0; i <= 40; ++i) {
        Image frame = background;
        for (std::uint32_t y = 0; y < 480; ++y) {
            std::memcpy(frame.row(200 + i * 4 + y) + std::size_t{300 + i * 8} * 3, panel.row(y),
                        640 * 3);
        }
        (i == 0 ? start : frames.emplace_back()) = frame;
    }
    decodeUpdates(state, start, frames);
}

// Change detection and encoding of a small change on a 1280x800 screen: two frames that
// differ by one glyph, encoded in turn.
void BM_EncodeTypedGlyph1280x800(benchmark::State& state) {
    const Image a = desktop(1280, 800);
    Image b = a;
    font().draw(b, 500, 300, 3);
    ScreenEncoder encoder(1280, 800);
    encoder.encode(a, true);
    bool flip = false;
    for (auto _ : state) {
        benchmark::DoNotOptimize(encoder.encode(flip ? a : b, false));
        flip = !flip;
    }
}

// The same with nothing changed: the cost of looking.
void BM_EncodeNoChange1280x800(benchmark::State& state) {
    const Image a = desktop(1280, 800);
    const Image copy = a;
    ScreenEncoder encoder(1280, 800);
    encoder.encode(a, true);
    for (auto _ : state) {
        benchmark::DoNotOptimize(encoder.encode(copy, false));
    }
}

// Encoding the dragged window of BM_DecodeMovedWindow: change detection, the move search
// and the few uncovered pixels. Two positions in turn.
void BM_EncodeMovedWindow(benchmark::State& state) {
    const Image background = desktop(1920, 1080);
    Image panel(640, 480);
    window(panel, 0, 0, 640, 480, 9);
    Image frames[2] = {background, background};
    for (std::uint32_t i = 0; i < 2; ++i) {
        for (std::uint32_t y = 0; y < 480; ++y) {
            std::memcpy(frames[i].row(200 + i * 4 + y) + std::size_t{300 + i * 8} * 3, panel.row(y),
                        640 * 3);
        }
    }
    ScreenEncoder encoder(1920, 1080);
    encoder.encode(frames[0], true);
    std::size_t i = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(encoder.encode(frames[i++ % 2], false));
    }
}

// A 640x480 video playing: new noise in the window every frame, where the move search finds
// nothing and gives up within its budget.
void BM_EncodeVideoWindow(benchmark::State& state) {
    Image frames[2] = {desktop(1920, 1080), desktop(1920, 1080)};
    std::mt19937 rng(3);
    for (Image& f : frames) {
        for (std::uint32_t y = 300; y < 780; ++y) {
            for (std::size_t x = 600 * 3; x < 1240 * 3; ++x) {
                f.row(y)[x] = static_cast<std::uint8_t>(rng());
            }
        }
    }
    ScreenEncoder encoder(1920, 1080);
    encoder.encode(frames[0], true);
    std::size_t i = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(encoder.encode(frames[i++ % 2], false));
    }
}

void BM_EncodeKeyDesktop1080p(benchmark::State& state) {
    const Image frame = desktop(1920, 1080);
    ScreenEncoder encoder(1920, 1080);
    for (auto _ : state) {
        benchmark::DoNotOptimize(encoder.encode(frame, true));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.pixels.size()));
}

BENCHMARK(BM_DecodeKeyDesktop1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeKeyNoise1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeTypedText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeMovedWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeTypedGlyph1280x800)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeNoChange1280x800)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeMovedWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeVideoWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeKeyDesktop1080p)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
