// Record-stream reader through which the player consumes a recording.
#pragma once

#include <cstdint>

namespace norvi {

enum StreamKind : std::int32_t { kScreenStream = 1, kAudioStream = 2 };

// Eight operations in this slot order and no destructor slot; implementations add their
// own virtual destructor after them. Times are milliseconds.
class IReadFile {
public:
    virtual std::int32_t Open(const char16_t* path) = 0;
    // Next record of stream kind: payload pointer (valid until the next read of that
    // kind), length and delay. Returns the payload's offset in the reader's buffer, or -1
    // at the end. Crossing a chunk boundary alone returns 0 with no payload, delay 0 and
    // *chunkEnd set.
    virtual std::int32_t ReadNext(std::int32_t kind, const std::uint8_t** data,
                                  std::uint32_t* length, std::uint32_t* delay,
                                  std::int32_t* chunkEnd) = 0;
    virtual std::uint32_t GetLength() = 0;
    virtual std::uint32_t SeekImage(std::uint32_t time) = 0;
    virtual std::uint32_t SeekAudio(std::uint32_t time) = 0;
    virtual std::uint32_t GetVersion() = 0;
    virtual std::uint32_t GetAudioOffset() = 0;
    virtual std::int32_t IsScreenReset() = 0;

protected:
    ~IReadFile() = default;
};

} // namespace norvi
