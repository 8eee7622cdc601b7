// The host's screen image: the decoder of screen payloads and the bitmap that the player
// fetches, selected in a memory context.
#pragma once

#include "platform/Raster.h"
#include "screencodec/ScreenCodec.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

namespace norvi::host {

class HostImage {
public:
    // Size of the bitmap before the first key update gives the recording's size.
    static constexpr int kDefaultWidth = 640;
    static constexpr int kDefaultHeight = 480;

    HostImage();
    HostImage(const HostImage&) = delete;
    HostImage& operator=(const HostImage&) = delete;

    // Forgets the decoded screen; the bitmap keeps what it shows.
    void reset();
    // Applies one screen payload to the decoded screen. False when the payload is refused
    // (damaged, or an update before any key); the screen is then unchanged.
    bool decode(const std::uint8_t* data, std::uint32_t length);
    // Brings the bitmap up to the decoded screen when something was decoded since the last
    // finish, so that a bitmap cleared in between keeps its fill until the next decode.
    // Only what the decoded payloads changed is copied, unless the bitmap was handed out
    // for drawing. A screen of another size replaces the bitmap.
    void finish();

    os::DeviceContext* context() { return &context_; }
    os::Bitmap* bitmap();
    // The bitmap was handed out for drawing (the player clears it to its background): the
    // next finish copies the whole screen.
    void handedOutForDrawing() { stale_ = true; }

    void setOption(std::int32_t option, std::int32_t value) { options_[option] = value; }
    std::optional<std::int32_t> option(std::int32_t option) const;

    std::uint64_t refusedPayloads() const { return refused_; }
    const screen::Image& decoded() const { return decoder_.image(); }

private:
    // Adds what a payload that the decoder took changed to dirty_.
    void addChanged(const std::uint8_t* data, std::uint32_t length);

    screen::ScreenDecoder decoder_;
    os::Rect dirty_;    // decoded since the last finish; empty when nothing was
    bool stale_ = true; // the bitmap may differ from the screen outside dirty_
    std::unique_ptr<os::Bitmap> bitmap_;
    // The bitmap a resize replaced: a caller may still hold it from its last fetch.
    std::unique_ptr<os::Bitmap> previous_;
    os::DeviceContext context_;
    std::map<std::int32_t, std::int32_t> options_;
    std::uint64_t refused_ = 0;
};

} // namespace norvi::host
