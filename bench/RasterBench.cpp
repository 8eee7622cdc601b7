// Raster speed on the player's paint path: exporting the host's 1280 × 800 image as a DIB,
// scaling it into view windows of typical sizes, copying at equal size, and the 80 × 60
// thumbnail capture.
#include "platform/Raster.h"

#include <benchmark/benchmark.h>
#include <random>
#include <vector>

namespace {

using namespace norvi::os;

constexpr int kImageW = 1280;
constexpr int kImageH = 800;

// A desktop-like picture: flat areas with some detail, so no path is helped by
// uniformity.
void paintDesktop(Bitmap& b) {
    std::mt19937 rng(3);
    b.fill({0, 0, b.width(), b.height()}, rgb(0, 128, 128));
    for (int i = 0; i < 200; ++i) {
        const int x = int(rng() % unsigned(b.width()));
        const int y = int(rng() % unsigned(b.height()));
        b.fill({x, y, x + int(rng() % 300), y + int(rng() % 200)}, rng() & 0xFFFFFF);
    }
}

// One screen update as the player paints it: GetDIBits of the host image, then
// StretchDIBits onto the window's client area.
void BM_PaintImage(benchmark::State& state) {
    const int bits = int(state.range(0));
    const int viewW = int(state.range(1));
    const int viewH = int(state.range(2));
    Bitmap image(kImageW, kImageH, bits);
    paintDesktop(image);
    Bitmap view(viewW, viewH, 32);
    DeviceContext dc;
    dc.select(&view);
    BitmapInfoHeader info;
    info.bitCount = std::uint16_t(bits);
    getDIBits(image, 0, 0, nullptr, info);
    std::vector<std::uint8_t> dib(info.sizeImage);
    for (auto _ : state) {
        getDIBits(image, 0, kImageH, dib.data(), info);
        stretchDIBits(dc, {0, 0, viewW, viewH}, {0, 0, kImageW, kImageH}, dib.data(), info);
        benchmark::DoNotOptimize(view.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PaintImage)
    ->ArgNames({"bits", "w", "h"})
    ->Args({32, 1280, 800})  // equal size
    ->Args({24, 1280, 800})  // equal size with conversion
    ->Args({32, 1000, 625})  // preview slightly smaller
    ->Args({32, 640, 400})   // half size
    ->Args({32, 1920, 1200}) // larger than the image
    ->Unit(benchmark::kMicrosecond);

// The back-buffer route: the image scaled to the screen, then the screen to the window.
void BM_StretchBlt(benchmark::State& state) {
    const int dstW = int(state.range(0));
    const int dstH = int(state.range(1));
    Bitmap image(kImageW, kImageH, 32);
    paintDesktop(image);
    Bitmap target(dstW, dstH, 32);
    DeviceContext from, to;
    from.select(&image);
    to.select(&target);
    for (auto _ : state) {
        to.stretchBlt({0, 0, dstW, dstH}, from, {0, 0, kImageW, kImageH});
        benchmark::DoNotOptimize(target.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StretchBlt)
    ->ArgNames({"w", "h"})
    ->Args({80, 60}) // thumbnail capture
    ->Args({1920, 1080})
    ->Args({900, 560})
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
