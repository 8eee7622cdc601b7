// Reads the profile document the export writes beside its output (UTF-16 XML, as the
// media runtime saves it) into the values the converter encodes with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace norvi::media {

struct VideoSettings {
    std::uint32_t subtype = 0; // four-character code of the codec
    std::string codec;         // its name, for messages
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int64_t frameTime = 0;     // 100-ns units per frame
    std::uint32_t bitRate = 0;      // bits per second
    std::uint32_t bufferWindow = 0; // ms
    std::int64_t keySpacing = 0;    // 100-ns units; 0 lets the encoder choose
    std::uint32_t quality = 0;
};

struct AudioSettings {
    std::uint32_t formatTag = 0;
    std::string codec;
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;
    std::uint32_t bitRate = 0;
};

struct ProfileSettings {
    VideoSettings video;
    AudioSettings audio;
};

// Empty when the document describes one video and one audio stream with values the
// converter can encode, else why not in a few words. Any bytes are safe to pass.
std::string readProfileDocument(const std::uint8_t* data, std::size_t size,
                                ProfileSettings* settings);

} // namespace norvi::media
