// Where the recorder's pictures come from: the X11 screen (XcbScreenSource.h) or, in
// tests, a scripted one. A source hands out the same image each time, brought up to date.
#pragma once

#include "screencodec/ScreenCodec.h"

#include <cstdint>
#include <optional>
#include <string>

namespace norvi::author {

// A rectangle of the screen in pixels.
struct Area {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Area&) const = default;
};

// "WxH+X+Y" (X and Y may be omitted: +0+0); nullopt when the text is not one.
std::optional<Area> parseArea(const std::string& text);

class ScreenSource {
public:
    virtual ~ScreenSource() = default;
    virtual std::uint32_t width() const = 0;
    virtual std::uint32_t height() const = 0;
    // Brings the image up to the screen as it is now and returns it (valid until the next
    // call); *changed is false when the image is certainly the one of the call before.
    // Null when the screen can no longer be read, with error() saying why.
    virtual const screen::Image* grab(bool* changed) = 0;
    virtual std::string error() const = 0;
};

// Draws a pointer image (premultiplied ARGB, 32 bits a pixel in native order, as the X
// server hands it out) with its top left corner at (x, y) into a 24-bit image, clipped to
// the image.
void drawPointer(screen::Image* image, const std::uint32_t* argb, std::uint32_t width,
                 std::uint32_t height, std::int32_t x, std::int32_t y);

} // namespace norvi::author
