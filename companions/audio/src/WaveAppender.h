// The output file of the wav: device, 8 kHz mono 16-bit. Its header is rewritten with
// every append, so that the file is a valid wave file at any moment, even if the process
// dies. An existing file of this format is continued; any other existing file is refused
// and left as it is.
#pragma once

#include "platform/File.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace norvi::audio {

class WaveAppender {
public:
    ~WaveAppender();
    WaveAppender(const WaveAppender&) = delete;
    WaveAppender& operator=(const WaveAppender&) = delete;

    enum class OpenError { None, Busy, NotOurFormat, Failed };
    // Opens path for appending; the file is held unshared, so a second open fails with
    // Busy. *why says what went wrong.
    static std::unique_ptr<WaveAppender> open(const std::string& path, OpenError* error,
                                              std::string* why);

    // Appends samples and completes the header. After the first failure (a full disk, or
    // the 4 GiB a wave file can hold) nothing more is written; false tells so.
    bool append(std::span<const std::int16_t> samples);
    void close();

private:
    WaveAppender() = default;
    bool writeSizes();

    os::FileHandle file_ = os::kInvalidFile;
    std::uint64_t dataBytes_ = 0;
    bool failed_ = false;
};

} // namespace norvi::audio
