// Speech of audio records to PCM for norviexportNRAToPCM, with a decoder state of its own
// that carries over from one record to the next.
#pragma once

#include "speechcodec/SpeechDecoder.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

namespace norvi::audio {

class Converter {
public:
    // Null when the decoder cannot be opened.
    static std::unique_ptr<Converter> create();

    enum class Kind { OldRecord = 1, PacketChain = 2 };
    // 8 kHz mono PCM of one record; empty when nothing could be decoded. A packet chain
    // decodes as far as it can be walked, damaged packets as silence of their length; a
    // record of the old layout decodes only when it is a packet chain without damage.
    speech::Pcm convert(Kind kind, std::span<const std::uint8_t> record);

private:
    Converter() = default;

    std::mutex mutex_;
    speech::SpeechDecoder decoder_;
};

} // namespace norvi::audio
