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

namespace norvi::media {

class MediaWriter {
public:
    MediaWriter();
    ~MediaWriter(); // abandons an unfinished file (the caller deletes it)
    MediaWriter(const MediaWriter&) = delete;
    MediaWriter& operator=(const MediaWriter&) = delete;

    // Creates path as an ASF file with one video and one audio stream. Empty, or why not.
    std::string open(const std::string& path, const ProfileSettings& settings);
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

// Whether the encoders the profile asks for open with its settings; empty or why not.
std::string checkEncoders(const ProfileSettings& settings);

} // namespace norvi::media
