// The speech coder that dubbing encodes with: 240 samples of 8 kHz 16-bit speech in, one
// packed G.723.1 frame out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace norvi {

namespace speech {
class SpeechEncoder;
}

class cG7231Codec {
public:
    static constexpr std::int32_t kMode63NoVad = 1; // 6.3 kbit/s, no voice activity detection
    static constexpr std::size_t kFrameSamples = 240;
    static constexpr std::size_t kMaxFrameBytes = 24;

    cG7231Codec();
    virtual ~cG7231Codec();
    cG7231Codec(const cG7231Codec&) = delete;
    cG7231Codec& operator=(const cG7231Codec&) = delete;

    // Starts a fresh coder; 1 when it is ready. Mode 1 is the only mode dubbing uses and
    // the only one offered: any other gives 0.
    std::int32_t Initialise(std::int32_t mode);
    // Codes kFrameSamples samples into out, which has room for kMaxFrameBytes. Returns the
    // packed length that the frame type bits of its first byte give (24, 20, 4 or 1), or
    // 0 when the coder is not initialised or fails. Coder state carries over between
    // frames.
    std::int32_t EncodeFrame(const std::int16_t* samples, std::uint8_t* out);

private:
    std::unique_ptr<speech::SpeechEncoder> encoder_;
};

} // namespace norvi
