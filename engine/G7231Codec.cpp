/*
 * Turns blocks of 240 samples into single packed speech frames through an encoder it owns.
 * Initialise has to succeed before EncodeFrame gives anything but 0, and it can be called again to
 * start over.
 */
#include "G7231Codec.h"

#include "speechcodec/SpeechEncoder.h"

#include <algorithm>
#include <new>
#include <span>

namespace norvi {

static_assert(cG7231Codec::kFrameSamples == speech::kFrameSamples);

cG7231Codec::cG7231Codec() = default;
// Defined here because the header only forward-declares the encoder that the unique_ptr has to
// delete.
cG7231Codec::~cG7231Codec() = default;

std::int32_t cG7231Codec::Initialise(std::int32_t mode) {
    // Dropped first, so that a refused mode or a failed start leaves no old coder in use.
    encoder_.reset();
    if (mode != kMode63NoVad) {
        return 0;
    }
    auto encoder =
        std::unique_ptr<speech::SpeechEncoder>(new (std::nothrow) speech::SpeechEncoder());
    if (!encoder || !encoder->ok()) {
        return 0;
    }
    encoder_ = std::move(encoder);
    return 1;
}

std::int32_t cG7231Codec::EncodeFrame(const std::int16_t* samples, std::uint8_t* out) {
    if (!encoder_ || samples == nullptr || out == nullptr) {
        return 0;
    }
    const std::vector<speech::Frame> frames =
        encoder_->encode(std::span<const std::int16_t>(samples, kFrameSamples));
    // One frame per call, of the length its type bits give: anything else is a coder fault.
    if (frames.size() != 1 || frames[0].empty() ||
        frames[0].size() != speech::frameSizeOf(frames[0][0]) ||
        frames[0].size() > kMaxFrameBytes) {
        return 0;
    }
    std::copy(frames[0].begin(), frames[0].end(), out);
    return static_cast<std::int32_t>(frames[0].size());
}

} // namespace norvi
