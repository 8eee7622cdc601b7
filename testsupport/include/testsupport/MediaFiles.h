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

// What libavformat finds in a media file: the container, the first video and audio
// stream's codec and the frame size, and the lengths. Empty names when it cannot be opened.
struct MediaProbe {
    std::string format; // libavformat's name, "asf", "mov,mp4,m4a,3gp,3g2,mj2", ...
    std::string videoCodec, audioCodec;
    int width = 0, height = 0;
    double seconds = 0;      // the container's duration
    double videoSeconds = 0; // the video stream's, else 0
    double audioSeconds = 0; // the audio stream's, else 0
};
MediaProbe probeMediaFile(const std::string& path);

} // namespace norvi::test
