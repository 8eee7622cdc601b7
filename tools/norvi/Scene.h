// A synthetic desktop for `norvi make`: windows open, move and close, text is typed line
// by line and scrolls, a mouse pointer travels, and now and then nothing happens. Same
// seed, same pictures.
#pragma once

#include "screencodec/ScreenCodec.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace norvi::tool {

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool empty() const { return w <= 0 || h <= 0; }
    Rect united(const Rect& o) const;
    Rect clipped(int width, int height) const;
};

class DesktopScene {
public:
    DesktopScene(std::uint32_t width, std::uint32_t height, std::uint32_t seed);

    // Moves the scene on by ms and redraws what changed.
    void advance(std::uint32_t ms);
    const screen::Image& frame() const { return frame_; }

private:
    struct Window {
        Rect box;
        std::uint32_t color;
        std::string title;
        std::vector<std::string> lines;
        int scroll = 0;       // first line shown
        bool picture = false; // a photograph rather than text
        std::uint32_t seed = 0;
    };
    enum class Activity { Idle, Open, Type, Move, Scroll, Close };

    void startActivity();
    void step(std::uint32_t ms);
    void dirty(const Rect& r);
    void redraw(const Rect& r);
    void drawWindow(const Window& w, const Rect& clip);
    void drawText(int x, int y, const std::string& text, std::uint32_t color, const Rect& clip);
    void fill(const Rect& r, std::uint32_t color, const Rect& clip);
    void texture(const Rect& r, int originX, int originY, std::uint32_t seed, int grain,
                 const Rect& clip);
    void drawPointer(const Rect& clip);
    Rect pointerRect() const;
    Rect taskbarRect() const;
    Rect bodyRect(const Window& w) const;
    int visibleLines(const Window& w) const;
    std::string randomLine();

    std::uint32_t width_;
    std::uint32_t height_;
    std::mt19937 random_;
    screen::Image frame_;
    std::vector<Window> windows_; // back to front
    std::vector<Rect> dirty_;
    Activity activity_ = Activity::Idle;
    std::uint32_t activityLeft_ = 0; // ms
    std::uint32_t sinceTick_ = 0;    // ms since the activity last acted
    int pointerX_ = 0, pointerY_ = 0;
    int targetX_ = 0, targetY_ = 0;
    int moveDx_ = 0, moveDy_ = 0;
    std::string typing_; // rest of the line being typed
    std::uint64_t clockMs_ = 0;
    std::uint32_t windowsMade_ = 0;
};

} // namespace norvi::tool
