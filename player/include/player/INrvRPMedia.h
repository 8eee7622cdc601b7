// The player's media interface: thumbnails, speech as PCM and speech levels.
#pragma once

#include <cstdint>

namespace norvi::nqt {

class INrvRPMedia {
public:
    // A complete 80 × 60 24-bit bitmap file (14454 bytes, size also written to *size) of
    // the thumbnail at exactly timeMs, or null. The buffer is overwritten by the next call.
    virtual const std::uint8_t* GetThumbnail(std::uint32_t timeMs, std::uint32_t* size) = 0;
    // Speech to 16-bit mono PCM through the audio library; release with ATReleaseMem.
    virtual void* ConvertToPcm(std::uintptr_t kind, const void* data, std::uintptr_t length,
                               std::uint32_t* ioLength, std::uint32_t* ioValue,
                               std::uint32_t* ioRate) = 0;
    // One level per 125 ms of [from, to) of the screen timeline, at most 8000.
    virtual const std::uint16_t* GetVolumeLevels(std::uint32_t from, std::uint32_t to,
                                                 std::uint32_t* count) = 0;

protected:
    ~INrvRPMedia() = default;
};

} // namespace norvi::nqt
