// Media files for the tests through FFmpeg's libraries: videos as a screen-capture program
// would leave them, and the pictures the tools write.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace norvi::test {

// Fills the RGB24 pixels of frame `index` (rows of width * 3 bytes, `stride` bytes apart).
using FrameFiller = std::function<void(int index, std::uint8_t* rgb, int stride)>;

// Writes `frames` frames at 10 per second as lossless raw video in a NUT file. False when
// FFmpeg refuses any step.
bool writeRawVideo(const std::string& path, int frames, int width, int height,
                   const FrameFiller& fill);

// The pixels of a picture, RGB24, top row first, rows without padding.
struct RgbPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

// Reads a PNG file of 8-bit RGB; an empty picture when it is none.
RgbPicture readPngFile(const std::string& path);

// What libavformat finds in a media file: container, codecs of the first video and audio
// streams, the picture size and the duration in seconds. Empty when it cannot be opened.
struct MediaFileInfo {
    std::string format;
    std::string videoCodec, audioCodec;
    int width = 0, height = 0;
    double duration = 0;
};
MediaFileInfo probeMediaFile(const std::string& path);

} // namespace norvi::test
