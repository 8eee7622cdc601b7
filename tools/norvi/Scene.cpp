/*
 * Simulates a busy desktop and keeps a picture of it in frame_. advance cuts time into short
 * steps; each step moves the clock, the pointer and the current activity, and records the
 * rectangles it changed. Only then are those rectangles repainted from the final state, so a step
 * must record both the old and the new place of whatever moves. An activity runs until
 * activityLeft_ is used up and then picks its successor through startActivity. The last entry of
 * windows_ is the topmost window and the one that activities work on.
 */
#include "Scene.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace norvi::tool {

namespace {

constexpr int kScale = 2;          // glyph pixels per font pixel
constexpr int kCellW = 6 * kScale; // 5 columns and a gap
constexpr int kCellH = 9 * kScale; // 7 rows and a gap
constexpr int kTitleH = 24;
constexpr int kBorder = 2;
constexpr int kTaskbarH = 30;
constexpr int kPointerW = 14, kPointerH = 19; // the widest row is 13 pixels
// Checked once per step and restarted from zero, so in 10 ms steps a character comes every 90 ms.
constexpr std::uint32_t kTypeIntervalMs = 85;
constexpr std::uint32_t kScrollIntervalMs = 160;
constexpr int kPointerSpeed = 12; // pixels per 10 ms

// Colours are 0xRRGGBB; fill turns them into the frame's blue-first bytes.
constexpr std::uint32_t kTaskbar = 0x20242B, kTaskbarText = 0xE8E8E8;
constexpr std::uint32_t kBody = 0xFCFCFA, kText = 0x1E2430, kBorderColor = 0x5A5F6A;

// A letter-like 5x7 pattern per character: a few strokes chosen by the character, so that
// typed lines read as text from a distance.
std::uint8_t glyphRow(unsigned char c, int row) {
    if (c == ' ') {
        return 0;
    }
    // The hash makes a character look the same each time. 'a' gets left, right, middle and bottom:
    // two stems with bars in rows 3 and 6.
    std::uint32_t h = c * 2654435761u;
    h ^= h >> 15;
    const bool left = h & 1, right = h & 2, top = h & 4, middle = h & 8, bottom = h & 16,
               centre = h & 32, hook = h & 64;
    std::uint8_t bits = 0;
    // Without a right or centre stroke the left one is drawn regardless, so each glyph has a stem.
    if (left || (!right && !centre)) {
        bits |= 0x10;
    }
    if (right) {
        bits |= 0x01;
    }
    if (centre) {
        bits |= 0x04;
    }
    // A glyph without a top bar gets a bottom one, so there is a full-width bar in at least one of
    // the two rows before the trimming below.
    if ((row == 0 && top) || (row == 3 && middle) || (row == 6 && (bottom || !top))) {
        bits = 0x1F;
    }
    // Drops the outer columns of the top two rows, which rounds a top bar from 0x1F to 0x0E.
    if (hook && row < 2) {
        bits &= 0x0E;
    }
    if (c >= '0' && c <= '9' && (row == 0 || row == 6)) {
        bits = 0x0E;
    }
    return bits;
}

} // namespace

// The smallest rectangle around both, including any gap between them; an empty operand adds
// nothing, so its position cannot stretch the result.
Rect Rect::united(const Rect& o) const {
    if (empty()) {
        return o;
    }
    if (o.empty()) {
        return *this;
    }
    const int x0 = std::min(x, o.x), y0 = std::min(y, o.y);
    const int x1 = std::max(x + w, o.x + o.w), y1 = std::max(y + h, o.y + o.h);
    return {x0, y0, x1 - x0, y1 - y0};
}

// Sizes stop at zero when nothing is left inside. {-5, 10, 20, 20} in a large frame becomes {0,
// 10, 15, 20}.
Rect Rect::clipped(int width, int height) const {
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + w, width), y1 = std::min(y + h, height);
    return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

// The whole frame is painted once here, since advance repaints only what changed. The pointer is
// placed first because redraw draws it. The first window opens after 400 ms.
DesktopScene::DesktopScene(std::uint32_t width, std::uint32_t height, std::uint32_t seed)
    : width_(width), height_(height), random_(seed), frame_(width, height) {
    pointerX_ = targetX_ = static_cast<int>(width) / 2;
    pointerY_ = targetY_ = static_cast<int>(height) / 2;
    redraw({0, 0, static_cast<int>(width), static_cast<int>(height)});
    activity_ = Activity::Open;
    activityLeft_ = 400;
}

void DesktopScene::advance(std::uint32_t ms) {
    // Small steps keep motion smooth whatever the frame interval.
    while (ms > 0) {
        // 33 ms runs as steps of 10, 10, 10 and 3.
        const std::uint32_t slice = std::min<std::uint32_t>(ms, 10);
        step(slice);
        ms -= slice;
    }
    // Overlapping rectangles are simply painted again: drawing is opaque and depends only on the
    // state, so the pixels come out the same.
    for (const Rect& r : dirty_) {
        redraw(r);
    }
    dirty_.clear();
}

void DesktopScene::dirty(const Rect& r) {
    const Rect c = r.clipped(static_cast<int>(width_), static_cast<int>(height_));
    if (!c.empty()) {
        dirty_.push_back(c);
    }
}

Rect DesktopScene::taskbarRect() const {
    return {0, static_cast<int>(height_) - kTaskbarH, static_cast<int>(width_), kTaskbarH};
}

Rect DesktopScene::pointerRect() const {
    return {pointerX_, pointerY_, kPointerW, kPointerH};
}

// The title height already includes the top border, so only the sides and the bottom lose one
// more: a 400x300 box has a 396x274 body.
Rect DesktopScene::bodyRect(const Window& w) const {
    return {w.box.x + kBorder, w.box.y + kTitleH, w.box.w - 2 * kBorder,
            w.box.h - kTitleH - kBorder};
}

int DesktopScene::visibleLines(const Window& w) const {
    // Takes off 4 pixels of margin above and below. A body 214 high holds (214 - 8) / 18 = 11
    // lines; a very low one still counts as one.
    return std::max(1, (bodyRect(w).h - 8) / kCellH);
}

std::string DesktopScene::randomLine() {
    static const char* const kWords[] = {
        "open",   "file",  "the",    "report", "save",   "value",  "return",  "for",
        "while",  "if",    "result", "window", "select", "play",   "record",  "time",
        "insert", "print", "update", "screen", "audio",  "marker", "segment", "end"};
    // An indent of 0, 4, 8 or 12 spaces, then two to eight words, about one in six of them ending
    // like a call, such as "value(42);".
    std::string line(static_cast<std::size_t>(random_() % 4) * 4, ' ');
    const int words = 2 + static_cast<int>(random_() % 7);
    for (int i = 0; i < words; ++i) {
        line += kWords[random_() % (sizeof kWords / sizeof kWords[0])];
        line += random_() % 6 == 0 ? "(" + std::to_string(random_() % 100) + ");" : " ";
    }
    return line;
}

void DesktopScene::startActivity() {
    sinceTick_ = 0;
    const std::uint32_t roll = random_() % 100;
    // Opening is forced while there is no window, because typing, moving, scrolling and closing
    // all use windows_.back(). Closing needs two windows, so once the first is open the list never
    // empties again.
    if (windows_.empty() || (windows_.size() < 4 && roll < 12)) {
        activity_ = Activity::Open;
        activityLeft_ = 400;
        return;
    }
    // One roll is shared out in bands: below 45 types, to 59 moves, to 69 scrolls, to 75 closes,
    // the rest idles. With a single window the closing band falls through to idling.
    if (roll < 45) {
        activity_ = Activity::Type;
        activityLeft_ = 3000 + random_() % 9000;
        typing_ = randomLine();
    } else if (roll < 60) {
        activity_ = Activity::Move;
        activityLeft_ = 1200;
        Window& top = windows_.back();
        // The pointer first has to reach the middle of the title bar; moveDx_ and moveDy_ hold the
        // drag still to be done after that.
        targetX_ = top.box.x + top.box.w / 2;
        targetY_ = top.box.y + kTitleH / 2;
        moveDx_ = static_cast<int>(random_() % 301) - 150;
        moveDy_ = static_cast<int>(random_() % 201) - 100;
    } else if (roll < 70) {
        activity_ = Activity::Scroll;
        activityLeft_ = 800 + random_() % 1500;
    } else if (roll < 76 && windows_.size() > 1) {
        activity_ = Activity::Close;
        activityLeft_ = 300;
    } else {
        // A pause: someone reads or thinks; at most the pointer drifts.
        activity_ = Activity::Idle;
        activityLeft_ = 1000 + random_() % 5000;
        targetX_ = static_cast<int>(random_() % width_);
        targetY_ = static_cast<int>(random_() % (height_ - kTaskbarH));
    }
}

void DesktopScene::step(std::uint32_t ms) {
    const std::uint64_t before = clockMs_ / 1000;
    clockMs_ += ms;
    if (clockMs_ / 1000 != before) {
        // The clock changes only with the whole second. Its eight characters take 96 pixels from
        // width - 110, which this strip covers.
        dirty({static_cast<int>(width_) - 120, static_cast<int>(height_) - kTaskbarH, 120,
               kTaskbarH});
    }

    // The pointer glides towards its target.
    if (pointerX_ != targetX_ || pointerY_ != targetY_) {
        dirty(pointerRect());
        // The last stride is cut to what remains, so the pointer lands exactly on its target; the
        // Move activity waits for that equality.
        const auto approach = [](int& v, int target) {
            v += std::clamp(target - v, -kPointerSpeed, kPointerSpeed);
        };
        approach(pointerX_, targetX_);
        approach(pointerY_, targetY_);
        dirty(pointerRect());
    }

    sinceTick_ += ms;
    // The counter is unsigned: subtracting past zero would wrap and the activity would hardly ever
    // end.
    if (activityLeft_ <= ms) {
        activityLeft_ = 0;
    } else {
        activityLeft_ -= ms;
    }
    switch (activity_) {
    case Activity::Open:
        // The window appears when the delay ends, not when the activity is chosen.
        if (activityLeft_ == 0) {
            Window w;
            const int maxW = static_cast<int>(width_) - 40, maxH = static_cast<int>(height_) - 80;
            w.box.w = std::min(maxW, 360 + static_cast<int>(random_() % 420));
            w.box.h = std::min(maxH, 240 + static_cast<int>(random_() % 300));
            // max keeps the modulus above zero when the window takes all the room. On a 1920 wide
            // screen a 400 wide window starts between 20 and 1499.
            w.box.x = 20 + static_cast<int>(random_() % std::max(1, maxW - w.box.w));
            w.box.y = 20 + static_cast<int>(random_() % std::max(1, maxH - w.box.h));
            static const std::uint32_t kTitles[] = {0x3D6FB6, 0x2E8B57, 0x8B4A62, 0xB8862B};
            w.color = kTitles[windowsMade_ % 4];
            w.picture = random_() % 4 == 0;
            w.seed = random_();
            w.title = (w.picture ? "Picture " : "Document ") + std::to_string(++windowsMade_);
            const int lines = static_cast<int>(random_() % 6);
            for (int i = 0; i < lines; ++i) {
                w.lines.push_back(randomLine());
            }
            dirty(w.box);
            dirty(taskbarRect());
            // startActivity comes after this so that it already counts the new window.
            windows_.push_back(std::move(w));
            startActivity();
        }
        break;
    case Activity::Type: {
        Window& w = windows_.back();
        targetX_ = w.box.x + w.box.w - 40;
        targetY_ = w.box.y + w.box.h - 30;
        if (sinceTick_ >= kTypeIntervalMs) {
            sinceTick_ = 0;
            if (w.lines.empty()) {
                w.lines.emplace_back();
            }
            std::string& line = w.lines.back();
            const int maxChars = (bodyRect(w).w - 12) / kCellW;
            // A full line drops what is left of typing_ and starts on new text. A 396 wide body
            // takes (396 - 12) / 12 = 32 characters.
            if (typing_.empty() || static_cast<int>(line.size()) >= maxChars) {
                w.lines.emplace_back();
                typing_ = randomLine();
                // Keeps the last line in view. If the page does not scroll, the new line is still
                // empty and nothing needs repainting.
                if (static_cast<int>(w.lines.size()) - w.scroll > visibleLines(w)) {
                    ++w.scroll; // the page scrolls up by a line
                    dirty(bodyRect(w));
                }
            } else {
                line += typing_.front();
                typing_.erase(typing_.begin());
                const Rect body = bodyRect(w);
                // With 14 lines and scroll at 3 the last line is in row 10, the bottom one of 11.
                const int row = static_cast<int>(w.lines.size()) - 1 - w.scroll;
                // Only the new character's cell is repainted. The offsets 6 and 4 must match those
                // in drawWindow, or the character would be drawn outside the recorded cell.
                dirty({body.x + 6 + (static_cast<int>(line.size()) - 1) * kCellW,
                       body.y + 4 + row * kCellH, kCellW, kCellH});
            }
        }
        if (activityLeft_ == 0) {
            startActivity();
        }
        break;
    }
    case Activity::Move: {
        Window& w = windows_.back();
        if (pointerX_ == targetX_ && pointerY_ == targetY_ && (moveDx_ != 0 || moveDy_ != 0)) {
            // Dragging by the title bar: the window follows the pointer.
            const int dx = std::clamp(moveDx_, -6, 6), dy = std::clamp(moveDy_, -6, 6);
            const Rect old = w.box;
            w.box.x = std::clamp(w.box.x + dx, 0, static_cast<int>(width_) - w.box.w);
            w.box.y = std::clamp(w.box.y + dy, 0, static_cast<int>(height_) - kTaskbarH - w.box.h);
            moveDx_ -= dx;
            moveDy_ -= dy;
            // Covers the window's new place and the desktop it uncovers.
            dirty(old.united(w.box));
            dirty(pointerRect());
            // Follows the distance the window really moved, which the screen edge may have cut
            // short, so the pointer keeps its spot on the title bar.
            pointerX_ += w.box.x - old.x;
            pointerY_ += w.box.y - old.y;
            // Moving the target along keeps the pointer from gliding back and lets the next step
            // go on dragging.
            targetX_ = pointerX_;
            targetY_ = pointerY_;
            dirty(pointerRect());
        }
        if (activityLeft_ == 0) {
            startActivity();
        }
        break;
    }
    case Activity::Scroll: {
        Window& w = windows_.back();
        if (sinceTick_ >= kScrollIntervalMs) {
            sinceTick_ = 0;
            w.lines.push_back(randomLine());
            // A page with room left just fills up; a full one moves by the line added.
            if (static_cast<int>(w.lines.size()) - w.scroll > visibleLines(w)) {
                ++w.scroll;
            }
            dirty(bodyRect(w));
        }
        if (activityLeft_ == 0) {
            startActivity();
        }
        break;
    }
    case Activity::Close:
        if (activityLeft_ == 0) {
            // Recorded before pop_back, while the window's box can still be read.
            dirty(windows_.back().box);
            dirty(taskbarRect());
            windows_.pop_back();
            startActivity();
        }
        break;
    case Activity::Idle:
        if (activityLeft_ == 0) {
            startActivity();
        }
        break;
    }
}

void DesktopScene::fill(const Rect& r, std::uint32_t color, const Rect& clip) {
    // The overlap with clip is the only bounds check before writing to the frame, so clip itself
    // must lie inside it; redraw sees to that.
    const Rect c = Rect{std::max(r.x, clip.x), std::max(r.y, clip.y),
                        std::min(r.x + r.w, clip.x + clip.w) - std::max(r.x, clip.x),
                        std::min(r.y + r.h, clip.y + clip.h) - std::max(r.y, clip.y)};
    if (c.empty()) {
        return;
    }
    const std::uint8_t b = color & 0xFF, g = (color >> 8) & 0xFF, red = (color >> 16) & 0xFF;
    std::uint8_t* first = frame_.row(static_cast<std::uint32_t>(c.y)) + c.x * 3;
    for (int x = 0; x < c.w; ++x) {
        first[3 * x] = b;
        first[3 * x + 1] = g;
        first[3 * x + 2] = red;
    }
    // The other rows are copies of the first, which is cheaper than setting each pixel.
    for (int y = c.y + 1; y < c.y + c.h; ++y) {
        std::memcpy(frame_.row(static_cast<std::uint32_t>(y)) + c.x * 3, first,
                    static_cast<std::size_t>(c.w) * 3);
    }
}

// Photographs and wallpaper: smooth shapes with fine grain, which compress like real
// pictures do rather than like flat colour. Pixels depend on the position inside the
// picture, so a picture moves with its window.
void DesktopScene::texture(const Rect& r, int originX, int originY, std::uint32_t seed, int grain,
                           const Rect& clip) {
    const Rect c = Rect{std::max(r.x, clip.x), std::max(r.y, clip.y),
                        std::min(r.x + r.w, clip.x + clip.w) - std::max(r.x, clip.x),
                        std::min(r.y + r.h, clip.y + clip.h) - std::max(r.y, clip.y)};
    if (c.empty()) {
        return;
    }
    // Shifts the horizontal swell, so that pictures with different seeds differ in shape as well
    // as in grain.
    const int phase = static_cast<int>(seed % 997);
    // A smooth swell, tabled once: sin per pixel would dominate a redraw.
    static const std::vector<int> wave = [] {
        // One full period in 1024 entries: the mask 1023 below wraps the index without a visible
        // seam, and needs the size to stay a power of two.
        std::vector<int> table(1024);
        for (std::size_t i = 0; i < table.size(); ++i) {
            const double a = 2 * M_PI * static_cast<double>(i) / 1024.0;
            table[i] = static_cast<int>(60 + 55 * std::sin(a) + 15 * std::sin(3 * a));
        }
        return table;
    }();
    // A pixel depends only on its place in the picture and the seed, not on clip, so a partly
    // repainted area joins its surroundings.
    for (int y = c.y; y < c.y + c.h; ++y) {
        std::uint8_t* p = frame_.row(static_cast<std::uint32_t>(y)) + c.x * 3;
        const int v = y - originY;
        for (int x = c.x; x < c.x + c.w; ++x, p += 3) {
            const int u = x - originX;
            // Unsigned: the hash wraps by design.
            std::uint32_t h = static_cast<std::uint32_t>(u) * 73856093u ^
                              static_cast<std::uint32_t>(v) * 19349663u ^ seed * 83492791u;
            h ^= h >> 13;
            h *= 0x5bd1e995u;
            h ^= h >> 15;
            const int noise =
                static_cast<int>(h % static_cast<std::uint32_t>(2 * grain + 1)) - grain;
            // The second swell runs twice as fast down the picture, at half strength, and u / 3
            // slants it. Bright spots can pass 255 once the blue offset is added, hence the
            // clamps.
            const int base = 60 + wave[static_cast<std::size_t>(u + phase) & 1023] +
                             wave[static_cast<std::size_t>(v * 2 + u / 3) & 1023] / 2;
            p[0] = static_cast<std::uint8_t>(std::clamp(base + 40 + noise, 0, 255));
            p[1] = static_cast<std::uint8_t>(std::clamp(base + 10 + noise, 0, 255));
            p[2] = static_cast<std::uint8_t>(std::clamp(base - 20 + noise, 0, 255));
        }
    }
}

void DesktopScene::drawText(int x, int y, const std::string& text, std::uint32_t color,
                            const Rect& clip) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int gx = x + static_cast<int>(i) * kCellW;
        // Cells wholly outside clip are skipped before any glyph is worked out; fill cuts those
        // that straddle its edge.
        if (gx >= clip.x + clip.w || gx + kCellW <= clip.x || y >= clip.y + clip.h ||
            y + kCellH <= clip.y) {
            continue;
        }
        for (int row = 0; row < 7; ++row) {
            const std::uint8_t bits = glyphRow(static_cast<unsigned char>(text[i]), row);
            for (int col = 0; col < 5; ++col) {
                // Bit 0x10 is the leftmost column; each set bit becomes a 2x2 block.
                if (bits & (0x10 >> col)) {
                    fill({gx + col * kScale, y + row * kScale, kScale, kScale}, color, clip);
                }
            }
        }
    }
}

void DesktopScene::drawWindow(const Window& w, const Rect& clip) {
    // The border colour fills the whole box; title and body then cover all but a 2 pixel edge.
    fill(w.box, kBorderColor, clip);
    fill({w.box.x + kBorder, w.box.y + kBorder, w.box.w - 2 * kBorder, kTitleH - kBorder}, w.color,
         clip);
    drawText(w.box.x + 10, w.box.y + 5, w.title, 0xFFFFFF, clip);
    const Rect body = bodyRect(w);
    if (w.picture) {
        // Raising the origin by 18 pixels per scrolled line makes the picture scroll like text.
        texture(body, body.x, body.y - w.scroll * kCellH, w.seed, 6, clip);
        return;
    }
    fill(body, kBody, clip);
    const Rect inner = {body.x, body.y, body.w, body.h};
    // Text is held to the body as well as to clip, because drawText does not stop at the window's
    // edge.
    const Rect textClip = {std::max(clip.x, inner.x), std::max(clip.y, inner.y),
                           std::min(clip.x + clip.w, inner.x + inner.w) - std::max(clip.x, inner.x),
                           std::min(clip.y + clip.h, inner.y + inner.h) -
                               std::max(clip.y, inner.y)};
    if (textClip.empty()) {
        return;
    }
    const int shown = visibleLines(w);
    for (int i = 0; i < shown; ++i) {
        const int line = w.scroll + i;
        if (line >= static_cast<int>(w.lines.size())) {
            break;
        }
        drawText(body.x + 6, body.y + 4 + i * kCellH, w.lines[static_cast<std::size_t>(line)],
                 kText, textClip);
    }
}

void DesktopScene::drawPointer(const Rect& clip) {
    // An arrow: a widening black wedge with a white edge.
    for (int row = 0; row < kPointerH; ++row) {
        // Rows 0 to 12 widen from 1 to 13 pixels; below them a tail runs down to the right, 4, 3,
        // 2 and then 1 pixel wide.
        const int width = row < 13 ? row + 1 : std::max(1, 4 - (row - 13));
        const int x0 = row < 13 ? 0 : 4 + (row - 13);
        fill({pointerX_ + x0, pointerY_ + row, width, 1}, 0xFFFFFF, clip);
        if (width > 2) {
            fill({pointerX_ + x0 + 1, pointerY_ + row, width - 2, 1}, 0x000000, clip);
        }
    }
}

void DesktopScene::redraw(const Rect& r) {
    const int w = static_cast<int>(width_), h = static_cast<int>(height_);
    const Rect clip = r.clipped(w, h);
    if (clip.empty()) {
        return;
    }
    // Desktop: a textured wallpaper.
    texture({0, 0, w, h}, 0, 0, 7, 1, clip);
    // Painted from the bottom up, so later windows cover earlier ones, and the taskbar and pointer
    // drawn afterwards cover them all.
    for (const Window& win : windows_) {
        drawWindow(win, clip);
    }
    // Taskbar with a button per window and a clock.
    fill({0, h - kTaskbarH, w, kTaskbarH}, kTaskbar, clip);
    for (std::size_t i = 0; i < windows_.size(); ++i) {
        const int x = 8 + static_cast<int>(i) * 150;
        fill({x, h - kTaskbarH + 4, 140, kTaskbarH - 8}, windows_[i].color, clip);
        drawText(x + 6, h - kTaskbarH + 7, windows_[i].title, kTaskbarText, clip);
    }
    const std::uint64_t s = clockMs_ / 1000;
    char clock[16];
    std::snprintf(clock, sizeof clock, "%02u:%02u:%02u", static_cast<unsigned>(s / 3600 % 24),
                  static_cast<unsigned>(s / 60 % 60), static_cast<unsigned>(s % 60));
    drawText(w - 110, h - kTaskbarH + 7, clock, kTaskbarText, clip);
    drawPointer(clip);
}

} // namespace norvi::tool
