// Finds what changed between two frames and packs it into payloads under the limit.
//
// Change detection works on bands of 16 rows cut into tiles of 64 pixels: an unchanged row
// costs one memcmp, a changed row is compared tile by tile, and every dirty tile keeps the
// exact bounds of its changed pixels. Runs of dirty tiles in a band become rectangles, and a
// rectangle grows downwards while the next band has a run over the same tiles.
//
// Large changed regions are searched for moved content (a dragged window, a scrolled view):
// a detailed strip of the new frame is looked up in the old one, and each vector found is
// tried on blocks of the region. Blocks that match become moves; what they leave is found
// by comparing again. A wrong guess costs only size, never correctness.
#include "Wire.h"
#include "screencodec/ScreenCodec.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <zstd.h>

namespace norvi::screen {

using namespace wire;

namespace {

constexpr std::uint32_t kTileWidth = 64;
constexpr std::uint32_t kBandHeight = 16;
// Beyond this many rectangles (noise all over the screen) each band becomes one rectangle:
// a few more unchanged pixels cost less than a huge rectangle table.
constexpr std::size_t kCoarseAbove = 4096;

struct Box {
    std::uint32_t x0 = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t y0 = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t x1 = 0, y1 = 0; // exclusive; x1 == 0 means empty

    bool empty() const { return x1 == 0; }
    void add(const Box& o) {
        x0 = std::min(x0, o.x0);
        y0 = std::min(y0, o.y0);
        x1 = std::max(x1, o.x1);
        y1 = std::max(y1, o.y1);
    }
    Rect rect() const { return Rect{x0, y0, x1 - x0, y1 - y0}; }
};

// Dirty tiles first..last (inclusive) of one band and the bounds of their changes.
struct Run {
    std::uint32_t first = 0, last = 0;
    Box box;
};

// The dirty tiles of each band, looking only inside area.
std::vector<std::vector<Run>> dirtyRuns(const Image& before, const Image& after, const Rect& area) {
    const std::uint32_t right = area.x + area.w;
    const std::size_t areaOffset = std::size_t{area.x} * 3;
    const std::size_t areaBytes = std::size_t{area.w} * 3;
    const std::uint32_t firstTile = area.x / kTileWidth;
    const std::uint32_t endTile = (right + kTileWidth - 1) / kTileWidth;
    const std::uint32_t bands = (after.height + kBandHeight - 1) / kBandHeight;
    std::vector<std::vector<Run>> runs(bands);
    std::vector<Box> boxes(endTile);
    for (std::uint32_t band = area.y / kBandHeight; band * kBandHeight < area.y + area.h; ++band) {
        const std::uint32_t top = std::max(area.y, band * kBandHeight);
        const std::uint32_t bottom = std::min(area.y + area.h, (band + 1) * kBandHeight);
        bool dirty = false;
        for (std::uint32_t y = top; y < bottom; ++y) {
            const std::uint8_t* a = before.row(y);
            const std::uint8_t* b = after.row(y);
            if (std::memcmp(a + areaOffset, b + areaOffset, areaBytes) == 0) {
                continue;
            }
            if (!dirty) {
                std::fill(boxes.begin(), boxes.end(), Box{});
                dirty = true;
            }
            for (std::uint32_t t = firstTile; t < endTile; ++t) {
                const std::uint32_t x = std::max(area.x, t * kTileWidth);
                const std::uint32_t x1 = std::min(right, (t + 1) * kTileWidth);
                const std::size_t offset = std::size_t{x} * 3;
                const std::size_t length = std::size_t{x1 - x} * 3;
                if (std::memcmp(a + offset, b + offset, length) == 0) {
                    continue;
                }
                std::size_t firstByte = 0;
                while (a[offset + firstByte] == b[offset + firstByte]) {
                    ++firstByte;
                }
                std::size_t lastByte = length - 1;
                while (a[offset + lastByte] == b[offset + lastByte]) {
                    --lastByte;
                }
                boxes[t].add(Box{x + static_cast<std::uint32_t>(firstByte / 3), y,
                                 x + static_cast<std::uint32_t>(lastByte / 3) + 1, y + 1});
            }
        }
        if (!dirty) {
            continue;
        }
        for (std::uint32_t t = firstTile; t < endTile; ++t) {
            if (boxes[t].empty()) {
                continue;
            }
            std::vector<Run>& list = runs[band];
            if (!list.empty() && list.back().last + 1 == t) {
                list.back().last = t;
                list.back().box.add(boxes[t]);
            } else {
                list.push_back(Run{t, t, boxes[t]});
            }
        }
    }
    return runs;
}

std::vector<Rect> mergeRuns(const std::vector<std::vector<Run>>& runs, bool coarse) {
    std::vector<Rect> out;
    std::vector<Run> open; // rectangles that reached the band before, by first tile
    std::vector<Run> next;
    for (const std::vector<Run>& bandRuns : runs) {
        std::vector<Run> band = bandRuns;
        if (coarse && band.size() > 1) {
            Run whole{band.front().first, band.back().last, band.front().box};
            for (const Run& r : band) {
                whole.box.add(r.box);
            }
            band.assign(1, whole);
        }
        next.clear();
        std::size_t i = 0;
        for (const Run& run : band) {
            while (i < open.size() && open[i].first < run.first) {
                out.push_back(open[i++].box.rect());
            }
            if (i < open.size() && open[i].first == run.first && open[i].last == run.last) {
                Run grown = open[i++];
                grown.box.add(run.box);
                next.push_back(grown);
            } else {
                next.push_back(run);
            }
        }
        for (; i < open.size(); ++i) {
            out.push_back(open[i].box.rect());
        }
        open.swap(next);
    }
    for (const Run& r : open) {
        out.push_back(r.box.rect());
    }
    std::sort(out.begin(), out.end(),
              [](const Rect& a, const Rect& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    return out;
}

std::vector<Rect> changedRects(const Image& before, const Image& after, const Rect& area) {
    const std::vector<std::vector<Run>> runs = dirtyRuns(before, after, area);
    std::vector<Rect> rects = mergeRuns(runs, false);
    if (rects.size() > kCoarseAbove) {
        rects = mergeRuns(runs, true);
    }
    return rects;
}

// Move search.
constexpr std::uint32_t kProbe = 32;         // pixels of a looked-up strip
constexpr int kProbeEdges = 8;               // colour changes along it, at least
constexpr std::uint32_t kBlock = 16;         // side of a block tried under a vector
constexpr std::size_t kMoveRegion = 64 * 32; // smallest region searched for moves
constexpr std::size_t kMaxRegions = 4;       // largest regions searched
constexpr std::size_t kMaxVectors = 4;       // more matches: the strip is not telling
// Positions looked at per frame, at most (a 1920x1080 area four times over); a screen full
// of video finds nothing and must not cost more than this.
constexpr std::size_t kSearchBudget = 8u << 20;

struct Vector {
    std::int32_t dx = 0, dy = 0; // content moved by this much
    bool operator==(const Vector&) const = default;
};

const std::uint8_t* pixel(const Image& image, std::uint32_t x, std::uint32_t y) {
    return image.row(y) + std::size_t{x} * 3;
}

// A strip of row y in r, from x = from on, that changed and has enough detail to be found
// again.
bool findProbe(const Image& before, const Image& after, const Rect& r, std::uint32_t from,
               std::uint32_t y, std::uint32_t& probeX) {
    for (std::uint32_t x = from; x + kProbe <= r.x + r.w; ++x) {
        const std::uint8_t* p = pixel(after, x, y);
        if (std::memcmp(p, p + 3, 3) == 0 || std::memcmp(p, pixel(before, x, y), kProbe * 3) == 0) {
            continue;
        }
        int edges = 0;
        for (std::uint32_t i = 0; i + 1 < kProbe; ++i) {
            edges += std::memcmp(p + i * 3, p + i * 3 + 3, 3) != 0;
        }
        if (edges >= kProbeEdges) {
            probeX = x;
            return true;
        }
    }
    return false;
}

// Where the strip at (px, py) of the new frame was in the old one, within the regions.
void lookUp(const Image& before, const Image& after, std::uint32_t px, std::uint32_t py,
            const std::vector<Rect>& regions, std::vector<Vector>& vectors) {
    const std::uint8_t* probe = pixel(after, px, py);
    std::uint64_t head = 0;
    std::memcpy(&head, probe, sizeof head);
    std::vector<Vector> found;
    for (const Rect& s : regions) {
        for (std::uint32_t y = s.y; y < s.y + s.h; ++y) {
            const std::uint8_t* row = before.row(y);
            for (std::uint32_t x = s.x; x + kProbe <= s.x + s.w; ++x) {
                std::uint64_t v = 0;
                std::memcpy(&v, row + std::size_t{x} * 3, sizeof v);
                if (v != head || std::memcmp(row + std::size_t{x} * 3, probe, kProbe * 3) != 0 ||
                    (x == px && y == py)) {
                    continue;
                }
                const Vector d{static_cast<std::int32_t>(px) - static_cast<std::int32_t>(x),
                               static_cast<std::int32_t>(py) - static_cast<std::int32_t>(y)};
                if (std::find(found.begin(), found.end(), d) == found.end()) {
                    found.push_back(d);
                    if (found.size() > kMaxVectors) {
                        return;
                    }
                }
            }
        }
    }
    for (const Vector& d : found) {
        if (std::find(vectors.begin(), vectors.end(), d) == vectors.end()) {
            vectors.push_back(d);
        }
    }
}

// Whether the new frame's r equals the old frame's r moved back by d.
bool matches(const Image& before, const Image& after, const Rect& r, Vector d) {
    const std::int64_t sx = std::int64_t{r.x} - d.dx;
    const std::int64_t sy = std::int64_t{r.y} - d.dy;
    if (sx < 0 || sy < 0 || sx + r.w > after.width || sy + r.h > after.height) {
        return false;
    }
    for (std::uint32_t y = 0; y < r.h; ++y) {
        if (std::memcmp(
                pixel(after, r.x, r.y + y),
                pixel(before, static_cast<std::uint32_t>(sx), static_cast<std::uint32_t>(sy) + y),
                std::size_t{r.w} * 3) != 0) {
            return false;
        }
    }
    return true;
}

// The blocks of region r that d explains, as rectangles; and how many pixels they hold.
// With taken (one flag per block of r, row by row), blocks already explained are skipped and
// the new ones flagged.
std::vector<Rect> explainedBy(const Image& before, const Image& after, const Rect& r, Vector d,
                              std::size_t& pixels, std::vector<std::uint8_t>* taken = nullptr) {
    std::vector<std::vector<Run>> runs;
    pixels = 0;
    std::size_t index = 0;
    for (std::uint32_t y = r.y; y < r.y + r.h; y += kBlock) {
        std::vector<Run>& band = runs.emplace_back();
        std::uint32_t column = 0;
        for (std::uint32_t x = r.x; x < r.x + r.w; x += kBlock, ++column, ++index) {
            const Rect block{x, y, std::min(kBlock, r.x + r.w - x),
                             std::min(kBlock, r.y + r.h - y)};
            if ((taken != nullptr && (*taken)[index] != 0) || !matches(before, after, block, d)) {
                continue;
            }
            if (taken != nullptr) {
                (*taken)[index] = 1;
            }
            pixels += std::size_t{block.w} * block.h;
            const Box box{block.x, block.y, block.x + block.w, block.y + block.h};
            if (!band.empty() && band.back().last + 1 == column) {
                band.back().last = column;
                band.back().box.add(box);
            } else {
                band.push_back(Run{column, column, box});
            }
        }
    }
    return mergeRuns(runs, false);
}

// Widens a move's rectangle within the region while whole edge lines still match.
void grow(const Image& before, const Image& after, const Rect& region, Vector d, Rect& to) {
    while (to.x > region.x && matches(before, after, Rect{to.x - 1, to.y, 1, to.h}, d)) {
        --to.x;
        ++to.w;
    }
    while (to.x + to.w < region.x + region.w &&
           matches(before, after, Rect{to.x + to.w, to.y, 1, to.h}, d)) {
        ++to.w;
    }
    while (to.y > region.y && matches(before, after, Rect{to.x, to.y - 1, to.w, 1}, d)) {
        --to.y;
        ++to.h;
    }
    while (to.y + to.h < region.y + region.h &&
           matches(before, after, Rect{to.x, to.y + to.h, to.w, 1}, d)) {
        ++to.h;
    }
}

// Takes k's area off r where what is left is still a rectangle (k spans r across one side).
void trimAgainst(Rect& r, const Rect& k) {
    const std::uint32_t rx1 = r.x + r.w, ry1 = r.y + r.h, kx1 = k.x + k.w, ky1 = k.y + k.h;
    if (r.x >= rx1 || k.x >= kx1 || rx1 <= k.x || kx1 <= r.x || ry1 <= k.y || ky1 <= r.y) {
        return; // empty or apart
    }
    if (k.x <= r.x && kx1 >= rx1) { // k spans r's width: cut rows
        if (k.y <= r.y && ky1 >= ry1) {
            r.w = r.h = 0;
        } else if (k.y <= r.y) {
            r.h = ry1 - ky1;
            r.y = ky1;
        } else if (ky1 >= ry1) {
            r.h = k.y - r.y;
        }
    } else if (k.y <= r.y && ky1 >= ry1) { // k spans r's height: cut columns
        if (k.x <= r.x) {
            r.w = rx1 - kx1;
            r.x = kx1;
        } else if (kx1 >= rx1) {
            r.w = k.x - r.x;
        }
    }
}

std::vector<Move> findMoves(const Image& before, const Image& after,
                            const std::vector<Rect>& changed) {
    std::vector<Rect> regions;
    Box all;
    for (const Rect& r : changed) {
        all.add(Box{r.x, r.y, r.x + r.w, r.y + r.h});
        if (r.w >= kProbe && std::size_t{r.w} * r.h >= kMoveRegion) {
            regions.push_back(r);
        }
    }
    std::vector<Move> moves;
    if (regions.empty()) {
        return moves;
    }
    std::sort(regions.begin(), regions.end(), [](const Rect& a, const Rect& b) {
        return std::size_t{a.w} * a.h > std::size_t{b.w} * b.h;
    });
    if (regions.size() > kMaxRegions) {
        regions.resize(kMaxRegions);
    }
    // A moved window leaves many changed rectangles (text lines of different lengths); what
    // moved is looked for, and tried, over the box around all of them.
    const Rect box = all.rect();
    const std::size_t boxArea = std::size_t{box.w} * box.h;
    const std::vector<Rect> searched =
        boxArea <= kSearchBudget / 2 ? std::vector<Rect>{box} : regions;
    std::size_t searchCost = 0;
    for (const Rect& r : searched) {
        searchCost += std::size_t{r.w} * r.h;
    }

    // Strips at a few places of each large region, since one may straddle the edge of what
    // moved. A region is done once a vector explains half of it or two strips found nothing
    // new; the search ends when three strips found nothing at all (a playing video).
    std::vector<Vector> vectors;
    std::size_t budget = kSearchBudget;
    std::size_t fruitless = 0;
    for (const Rect& r : regions) {
        std::size_t explained = 0;
        const std::size_t area = std::size_t{r.w} * r.h;
        for (const Vector& d : vectors) {
            std::size_t pixels = 0;
            explainedBy(before, after, r, d, pixels);
            explained = std::max(explained, pixels);
        }
        std::size_t regionFruitless = 0;
        for (const std::uint32_t y : {r.y + r.h / 2, r.y + r.h / 4, r.y + r.h * 3 / 4}) {
            for (const std::uint32_t from : {r.x, r.x + r.w / 3, r.x + r.w * 2 / 3}) {
                std::uint32_t x = 0;
                if (explained * 2 >= area || budget < searchCost || regionFruitless >= 2 ||
                    (vectors.empty() && fruitless >= 3) ||
                    !findProbe(before, after, r, from, y, x)) {
                    continue;
                }
                budget -= searchCost;
                const std::size_t known = vectors.size();
                lookUp(before, after, x, y, searched, vectors);
                if (vectors.size() == known) {
                    ++regionFruitless;
                    ++fruitless;
                }
                for (std::size_t i = known; i < vectors.size(); ++i) {
                    std::size_t pixels = 0;
                    explainedBy(before, after, r, vectors[i], pixels);
                    explained = std::max(explained, pixels);
                }
            }
        }
    }

    // The vectors that explain most of the box become moves, each for the blocks that no
    // better one explains.
    std::vector<std::pair<std::size_t, Vector>> ranked;
    for (const Vector& d : vectors) {
        std::size_t pixels = 0;
        if (vectors.size() > 1) {
            explainedBy(before, after, box, d, pixels);
        }
        ranked.emplace_back(pixels, d);
    }
    std::sort(ranked.begin(), ranked.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::uint8_t> taken(std::size_t{(box.w + kBlock - 1) / kBlock} *
                                    ((box.h + kBlock - 1) / kBlock));
    for (const auto& [unused, d] : ranked) {
        std::vector<std::uint8_t> trial = taken;
        std::size_t pixels = 0;
        const std::vector<Rect> rects = explainedBy(before, after, box, d, pixels, &trial);
        if (pixels < kMoveRegion / 2) {
            continue;
        }
        taken.swap(trial);
        std::vector<Rect> grown = rects;
        for (Rect& to : grown) {
            grow(before, after, box, d, to);
        }
        // Grown rectangles of one vector may overlap: the larger keeps the overlap.
        std::sort(grown.begin(), grown.end(),
                  [](const Rect& a, const Rect& b) { return a.bytes() > b.bytes(); });
        std::vector<Rect> kept;
        for (Rect to : grown) {
            for (const Rect& k : kept) {
                trimAgainst(to, k);
            }
            if (to.w != 0 && to.h != 0) {
                kept.push_back(to);
                moves.push_back(Move{static_cast<std::uint32_t>(std::int64_t{to.x} - d.dx),
                                     static_cast<std::uint32_t>(std::int64_t{to.y} - d.dy), to});
            }
        }
    }
    // Keep the largest when there are too many to be worth their table.
    if (moves.size() > kMaxMoves) {
        std::sort(moves.begin(), moves.end(),
                  [](const Move& a, const Move& b) { return a.to.bytes() > b.to.bytes(); });
        moves.resize(kMaxMoves);
    }
    return moves;
}

void copyRect(const Image& from, const Rect& r, Image& to) {
    for (std::uint32_t y = 0; y < r.h; ++y) {
        std::memcpy(to.row(r.y + y) + std::size_t{r.x} * 3,
                    from.row(r.y + y) + std::size_t{r.x} * 3, std::size_t{r.w} * 3);
    }
}

std::size_t totalBytes(const std::vector<Rect>& rects) {
    std::size_t sum = 0;
    for (const Rect& r : rects) {
        sum += r.bytes();
    }
    return sum;
}

// Splits a group that came out too large in two of about equal pixel bytes, cutting a
// rectangle between rows where needed.
void halve(const std::vector<Rect>& group, std::vector<Rect>& first, std::vector<Rect>& second) {
    const std::size_t half = totalBytes(group) / 2;
    std::size_t sum = 0;
    bool cut = false;
    for (const Rect& r : group) {
        if (cut) {
            second.push_back(r);
            continue;
        }
        if (sum + r.bytes() <= half) {
            first.push_back(r);
            sum += r.bytes();
            continue;
        }
        const std::uint32_t rows =
            static_cast<std::uint32_t>((half - sum) / (std::size_t{r.w} * 3));
        if (rows > 0) {
            first.push_back(Rect{r.x, r.y, r.w, rows});
        }
        second.push_back(Rect{r.x, r.y + rows, r.w, r.h - rows});
        cut = true;
    }
    // Both halves must hold something, or the split would not make progress.
    if (first.empty()) {
        Rect& front = second.front();
        if (front.h > 1) {
            first.push_back(Rect{front.x, front.y, front.w, 1});
            ++front.y;
            --front.h;
        } else {
            first.push_back(front);
            second.erase(second.begin());
        }
    }
    if (second.empty()) {
        Rect& back = first.back();
        if (back.h > 1) {
            second.push_back(Rect{back.x, back.y + back.h - 1, back.w, 1});
            --back.h;
        } else {
            second.push_back(back);
            first.pop_back();
        }
    }
}

// One row of the image, with every move beside it, always fits.
std::size_t smallestLimit(std::uint32_t width) {
    return kHeadSize + kMaxMoves * kMoveSize + kRectSize +
           ZSTD_compressBound(std::size_t{width} * 3);
}

} // namespace

struct ScreenEncoder::Work {
    ZSTD_CCtx* context = nullptr;
    std::vector<std::uint8_t> gathered; // the rectangles' pixels, row after row
    std::vector<std::uint8_t> output;   // one payload, before it is copied out at its size

    Work() : context(ZSTD_createCCtx()) {
        if (context == nullptr) {
            throw std::bad_alloc();
        }
        // The checksum lets the decoder refuse a damaged payload instead of drawing garbage.
        ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, kZstdLevel);
        ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
        ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 1);
    }
    ~Work() { ZSTD_freeCCtx(context); }
    Work(const Work&) = delete;
    Work& operator=(const Work&) = delete;

    std::vector<std::uint8_t> build(const Image& frame, const std::vector<Move>& moves,
                                    const std::vector<Rect>& rects, bool key);
    // The payloads of one update, split under limit.
    std::vector<std::vector<std::uint8_t>> pack(const Image& frame, const std::vector<Move>& moves,
                                                const std::vector<Rect>& rects, bool key,
                                                std::size_t limit);
};

std::vector<std::uint8_t> ScreenEncoder::Work::build(const Image& frame,
                                                     const std::vector<Move>& moves,
                                                     const std::vector<Rect>& rects, bool key) {
    const std::size_t raw = totalBytes(rects);
    const std::uint8_t* source = nullptr;
    if (rects.size() == 1 && rects[0] == Rect{0, 0, frame.width, frame.height}) {
        source = frame.pixels.data();
    } else {
        gathered.resize(raw);
        std::uint8_t* to = gathered.data();
        for (const Rect& r : rects) {
            const std::size_t rowBytes = std::size_t{r.w} * 3;
            for (std::uint32_t y = 0; y < r.h; ++y) {
                std::memcpy(to, frame.row(r.y + y) + std::size_t{r.x} * 3, rowBytes);
                to += rowBytes;
            }
        }
        source = gathered.data();
    }
    const std::size_t head = kHeadSize + moves.size() * kMoveSize + rects.size() * kRectSize;
    output.resize(head + (rects.empty() ? 0 : ZSTD_compressBound(raw)));
    std::uint8_t* out = output.data();
    out[kTagAt] = kTag;
    out[kFlagsAt] = key ? kFlagKey : 0;
    putU16(out + kWidthAt, frame.width);
    putU16(out + kHeightAt, frame.height);
    putU16(out + kMovesAt, static_cast<std::uint32_t>(moves.size()));
    putU16(out + kRectsAt, static_cast<std::uint32_t>(rects.size()));
    putU32(out + kRawAt, static_cast<std::uint32_t>(raw));
    std::uint8_t* p = out + kHeadSize;
    for (const Move& m : moves) {
        putU16(p, m.fromX);
        putU16(p + 2, m.fromY);
        putU16(p + 4, m.to.x);
        putU16(p + 6, m.to.y);
        putU16(p + 8, m.to.w);
        putU16(p + 10, m.to.h);
        p += kMoveSize;
    }
    for (const Rect& r : rects) {
        putU16(p, r.x);
        putU16(p + 2, r.y);
        putU16(p + 4, r.w);
        putU16(p + 6, r.h);
        p += kRectSize;
    }
    std::size_t packed = 0;
    if (!rects.empty()) {
        packed = ZSTD_compress2(context, out + head, output.size() - head, source, raw);
        if (ZSTD_isError(packed)) {
            throw std::runtime_error(std::string("screen encoder: ") + ZSTD_getErrorName(packed));
        }
    }
    return std::vector<std::uint8_t>(out, out + head + packed);
}

void ScreenEncoder::WorkDeleter::operator()(Work* work) const {
    delete work;
}

ScreenEncoder::ScreenEncoder(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension) {
        throw std::invalid_argument("screen encoder: image size " + std::to_string(width) + "x" +
                                    std::to_string(height) + " out of range");
    }
    previous_.width = width;
    previous_.height = height;
}

ScreenEncoder::~ScreenEncoder() = default;
ScreenEncoder::ScreenEncoder(ScreenEncoder&&) noexcept = default;
ScreenEncoder& ScreenEncoder::operator=(ScreenEncoder&&) noexcept = default;

// The compression state is per encoder; a copy makes its own when it first needs it.
ScreenEncoder::ScreenEncoder(const ScreenEncoder& other)
    : previous_(other.previous_), hasPrevious_(other.hasPrevious_),
      payloadLimit_(other.payloadLimit_) {}

ScreenEncoder& ScreenEncoder::operator=(const ScreenEncoder& other) {
    previous_ = other.previous_;
    hasPrevious_ = other.hasPrevious_;
    payloadLimit_ = other.payloadLimit_;
    return *this;
}

void ScreenEncoder::setPayloadLimit(std::size_t limit) {
    payloadLimit_ = std::clamp(limit, smallestLimit(previous_.width), kMaxPayload);
}

std::vector<std::vector<std::uint8_t>> ScreenEncoder::encode(const Image& frame, bool key) {
    if (frame.width != previous_.width || frame.height != previous_.height ||
        frame.pixels.size() != std::size_t{frame.width} * frame.height * 3) {
        throw std::invalid_argument("screen encoder: frame does not match the image size");
    }
    key = key || !hasPrevious_;
    // Until this update is complete the remembered image is not the decoder's: should
    // anything below fail, the next frame goes out as a key.
    hasPrevious_ = false;
    std::vector<Move> moves;
    std::vector<Rect> rects;
    if (key) {
        rects.push_back(Rect{0, 0, frame.width, frame.height});
    } else {
        rects = changedRects(previous_, frame, Rect{0, 0, frame.width, frame.height});
        moves = findMoves(previous_, frame, rects);
        if (!moves.empty()) {
            // The moved blocks equal the frame already; compare again for what is left,
            // which lies within the box around what changed.
            Box changed;
            for (const Rect& r : rects) {
                changed.add(Box{r.x, r.y, r.x + r.w, r.y + r.h});
            }
            for (const Move& m : moves) {
                copyRect(frame, m.to, previous_);
            }
            rects = changedRects(previous_, frame, changed.rect());
        }
    }
    std::vector<std::vector<std::uint8_t>> parts;
    if (!rects.empty() || !moves.empty()) {
        if (!work_) {
            work_.reset(new Work);
        }
        parts = work_->pack(frame, moves, rects, key, payloadLimit_);
    }
    // The decoder now holds frame: remember it, copying only what changed.
    if (key) {
        previous_ = frame;
    } else {
        for (const Rect& r : rects) {
            copyRect(frame, r, previous_);
        }
    }
    hasPrevious_ = true;
    return parts;
}

std::vector<std::vector<std::uint8_t>> ScreenEncoder::Work::pack(const Image& frame,
                                                                 const std::vector<Move>& moves,
                                                                 const std::vector<Rect>& rects,
                                                                 bool key, std::size_t limit) {
    std::vector<std::vector<std::uint8_t>> parts;
    // Rectangles per payload stay few enough that the table leaves room for pixels.
    const std::size_t maxRects = std::min(kMaxRects, limit / (2 * kRectSize));
    std::size_t target = limit; // pixel bytes per part, before compression
    if (rects.size() <= maxRects) {
        std::vector<std::uint8_t> whole = build(frame, moves, rects, key);
        if (whole.size() <= limit) {
            parts.push_back(std::move(whole));
            return parts;
        }
        // Aim below the limit by what this update compressed to.
        target = static_cast<std::size_t>(static_cast<double>(totalBytes(rects)) * 0.9 *
                                          static_cast<double>(limit) /
                                          static_cast<double>(whole.size()));
    }
    // Greedy groups of about target bytes, cut between rows.
    std::vector<std::vector<Rect>> groups(1);
    std::size_t groupBytes = 0;
    for (const Rect& r : rects) {
        const std::size_t rowBytes = std::size_t{r.w} * 3;
        std::uint32_t y = r.y;
        std::uint32_t left = r.h;
        while (left > 0) {
            std::size_t rows = target > groupBytes ? (target - groupBytes) / rowBytes : 0;
            if (rows == 0 && !groups.back().empty()) {
                groups.emplace_back();
                groupBytes = 0;
                continue;
            }
            rows = std::clamp<std::size_t>(rows, 1, left);
            groups.back().push_back(Rect{r.x, y, r.w, static_cast<std::uint32_t>(rows)});
            groupBytes += rows * rowBytes;
            y += static_cast<std::uint32_t>(rows);
            left -= static_cast<std::uint32_t>(rows);
            if (groups.back().size() == maxRects) {
                groups.emplace_back();
                groupBytes = 0;
            }
        }
    }
    if (groups.back().empty()) {
        groups.pop_back();
    }
    // Only the first part is the key, and only the first carries the moves: they read the
    // image before any of the update's pixels land.
    bool first = true;
    const std::vector<Move> none;
    std::vector<std::vector<Rect>> pending(groups.rbegin(), groups.rend());
    while (!pending.empty()) {
        std::vector<Rect> group = std::move(pending.back());
        pending.pop_back();
        if (group.size() <= maxRects) {
            std::vector<std::uint8_t> payload =
                build(frame, first ? moves : none, group, key && first);
            if (payload.size() <= limit) {
                parts.push_back(std::move(payload));
                first = false;
                continue;
            }
        }
        if (group.size() == 1 && group[0].h == 1) {
            // Cannot happen: the limit always leaves room for one row.
            throw std::logic_error("screen encoder: one row does not fit a payload");
        }
        std::vector<Rect> head;
        std::vector<Rect> tail;
        halve(group, head, tail);
        pending.push_back(std::move(tail));
        pending.push_back(std::move(head));
    }
    return parts;
}

} // namespace norvi::screen
