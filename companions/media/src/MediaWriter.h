// Encodes screen images and speech into a media file with FFmpeg's libraries, following
// the profile's settings (the codec each profile codec name gets is in this folder's
// README).
#pragma once

#include "ProfileReader.h"
#include "screencodec/ScreenCodec.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace norvi::media {

// The file types the converter writes, chosen by the output's extension.
enum class Container {
    Asf,  // .wmv, .asf: the profile's Windows Media codecs
    Mp4,  // .mp4: H.264 (libx264) and AAC
    WebM, // .webm: VP9 (libvpx) and Opus (libopus)
};

// The container for an output path; false for an extension the converter does not write.
bool containerFor(std::u16string_view path, Container* container);

class MediaWriter {
public:
    MediaWriter();
    ~MediaWriter(); // abandons an unfinished file (the caller deletes it)
    MediaWriter(const MediaWriter&) = delete;
    MediaWriter& operator=(const MediaWriter&) = delete;

    // Creates path as a file of the container with one video and one audio stream, with
    // the profile's bit rates, frame size and rate and key-frame spacing. Empty, or why not.
    std::string open(const std::string& path, Container container, const ProfileSettings& settings);
    // The next video frame: image scaled to the profile's frame size; null for black.
    std::string writeVideo(const screen::Image* image);
    // Speech: 8 kHz mono samples, in order.
    std::string writeAudio(std::span<const std::int16_t> samples);
    // Flushes both encoders and writes the file's index. Empty, or why not.
    std::string finish();

    // Size the frames are encoded at: the profile's, made even.
    std::uint32_t width() const;
    std::uint32_t height() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace norvi::media
