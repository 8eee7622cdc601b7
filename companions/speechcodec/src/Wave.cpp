/*
 * Writes wave files in pieces or at once, and reads 16-bit PCM ones back whole. WaveWriter needs
 * open(), then write() calls, then close(): open() puts down a header with sizes of 0, write()
 * counts the samples, and close() goes back to put the true sizes in. Results are texts, empty for
 * success, and a writer keeps its first error in error_ until the next open(). readWave() walks
 * the chunks of a file until it has the samples.
 */
#include "speechcodec/Wave.h"

#include "platform/ByteOrder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace norvi::speech {
namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatMuLaw = 7;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

using byteorder::getU16;
using byteorder::getU32;
using byteorder::putU16;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

std::string systemError(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

std::array<std::uint8_t, kWaveHeaderSize> waveHeader(std::uint32_t rate, std::uint16_t channels,
                                                     std::uint32_t dataBytes, WaveFormat format) {
    const bool pcm = format == WaveFormat::Pcm16;
    const std::uint32_t bits = pcm ? 16 : 8;
    // Bytes for one sample of every channel: stereo Pcm16 gives 2 * 16 / 8 = 4, and stereo at 8
    // bits gives 2.
    const std::uint32_t blockAlign = std::uint32_t{channels} * bits / 8;
    std::array<std::uint8_t, kWaveHeaderSize> h{};
    std::memcpy(h.data(), "RIFF", 4);
    // The RIFF size leaves out the eight bytes taken by the tag and by this field itself.
    byteorder::putU32(h.data() + 4, static_cast<std::uint32_t>(kWaveHeaderSize - 8) + dataBytes);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    byteorder::putU32(h.data() + 16, 16);
    putU16(h.data() + 20, pcm ? kFormatPcm : kFormatMuLaw);
    putU16(h.data() + 22, channels);
    byteorder::putU32(h.data() + 24, rate);
    byteorder::putU32(h.data() + 28, rate * blockAlign);
    putU16(h.data() + 32, blockAlign);
    putU16(h.data() + 34, bits);
    std::memcpy(h.data() + 36, "data", 4);
    byteorder::putU32(h.data() + 40, dataBytes);
    return h;
}

WaveWriter::~WaveWriter() = default;

std::string WaveWriter::open(const std::filesystem::path& path, int rate, int channels) {
    // Only close() fills in the sizes, so a file still open from before is let go with its sizes
    // at 0.
    file_.reset();
    samples_ = 0;
    error_.clear();
    // The header holds the channel count in 16 bits, hence the upper limit.
    if (rate <= 0 || channels < 1 || channels > 0xFFFF) {
        return error_ = "bad rate or channel count";
    }
    channels_ = channels;
    rate_ = rate;
    // The sizes stay 0 until close() knows them.
    const auto h =
        waveHeader(static_cast<std::uint32_t>(rate), static_cast<std::uint16_t>(channels), 0);
    file_.reset(std::fopen(path.c_str(), "wb"));
    if (!file_) {
        return error_ = systemError("cannot create");
    }
    if (std::fwrite(h.data(), 1, h.size(), file_.get()) != h.size()) {
        file_.reset();
        return error_ = systemError("cannot be written");
    }
    return {};
}

bool WaveWriter::write(std::span<const std::int16_t> samples) {
    if (!file_ || !error_.empty()) {
        if (error_.empty()) {
            error_ = "not open";
        }
        return false;
    }
    // samples_ stays within kMaxSamples, so the subtraction cannot wrap, and close() relies on the
    // limit when it narrows samples_ * 2 to 32 bits. Checking first means that a refused span
    // writes nothing.
    if (samples.size() > kMaxSamples - samples_) {
        error_ = "too long for a wave file";
        return false;
    }
    // Little-endian whatever the host's byte order.
    std::uint8_t piece[16384];
    for (std::size_t at = 0; at < samples.size();) {
        // A piece holds 16384 / 2 = 8192 samples, so 10000 samples go out as 8192 and then 1808.
        const std::size_t n = std::min(sizeof piece / 2, samples.size() - at);
        for (std::size_t i = 0; i < n; ++i) {
            putU16(piece + 2 * i, static_cast<std::uint16_t>(samples[at + i]));
        }
        if (std::fwrite(piece, 1, 2 * n, file_.get()) != 2 * n) {
            error_ = systemError("cannot be written");
            return false;
        }
        at += n;
    }
    samples_ += samples.size();
    return true;
}

std::string WaveWriter::close() {
    if (!file_) {
        return error_.empty() ? "not open" : error_;
    }
    // Only the total has to be whole frames; a single write() may end in the middle of one.
    if (error_.empty() && samples_ % static_cast<std::uint64_t>(channels_) != 0) {
        error_ = "the samples are not a whole number of frames of every channel";
    }
    if (error_.empty()) {
        const auto h =
            waveHeader(static_cast<std::uint32_t>(rate_), static_cast<std::uint16_t>(channels_),
                       static_cast<std::uint32_t>(samples_ * 2));
        // The new header is as long as the one from open(), so it replaces that one and leaves the
        // samples alone. The flush brings out a late write error while it can still be reported.
        if (std::fseek(file_.get(), 0, SEEK_SET) != 0 ||
            std::fwrite(h.data(), 1, h.size(), file_.get()) != h.size() ||
            std::fflush(file_.get()) != 0) {
            error_ = systemError("cannot be written");
        }
    }
    // release() takes the file away from file_, so it is closed once and here, where the result
    // can be checked. A failed close is reported only if there was no earlier error.
    if (std::fclose(file_.release()) != 0 && error_.empty()) {
        error_ = systemError("cannot be written");
    }
    return error_;
}

std::string writeWave(const std::filesystem::path& path, std::span<const std::int16_t> samples,
                      int rate, int channels) {
    // Checked before open(), which would empty a file that already exists. A channel count below 1
    // is left for open() to refuse.
    if (channels > 0 && samples.size() % static_cast<std::size_t>(channels) != 0) {
        return "the samples are not a whole number of frames of every channel";
    }
    WaveWriter writer;
    if (std::string e = writer.open(path, rate, channels); !e.empty()) {
        return e;
    }
    // The result can be ignored, because a failure stays in error_ and close() returns it.
    writer.write(samples);
    return writer.close();
}

namespace {

// Takes the chunks in file order and ends at the first data chunk, so the format chunk has to come
// before it. Other chunks are read and passed over. at counts the bytes consumed so far.
std::string read(const std::filesystem::path& path, Wave* wave) {
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        return systemError("cannot open");
    }
    std::error_code ec;
    const std::uint64_t fileSize = std::filesystem::file_size(path, ec);
    std::uint8_t head[12];
    if (ec || std::fread(head, 1, sizeof head, file.get()) != sizeof head ||
        std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) {
        return "not a RIFF/WAVE file";
    }
    std::uint64_t at = sizeof head;
    bool haveFormat = false;
    for (;;) {
        std::uint8_t chunk[8];
        if (std::fread(chunk, 1, sizeof chunk, file.get()) != sizeof chunk) {
            return haveFormat ? "no data chunk" : "no format chunk";
        }
        at += sizeof chunk;
        const std::uint32_t size = getU32(chunk + 4);
        // Done before the body is allocated, so that a size field cannot ask for more memory than
        // the file has bytes left.
        if (size > fileSize - at) {
            return "a chunk passes the end of the file";
        }
        std::vector<std::uint8_t> body(size);
        if (std::fread(body.data(), 1, size, file.get()) != size) {
            return systemError("cannot be read");
        }
        at += size;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16) {
                return "short format chunk";
            }
            std::uint32_t tag = getU16(body.data());
            if (tag == kFormatExtensible && size >= 26) {
                tag = getU16(body.data() + 24); // the sub-format GUID starts with the tag
            }
            wave->channels = static_cast<int>(getU16(body.data() + 2));
            wave->rate = static_cast<int>(getU32(body.data() + 4));
            // A rate of 2^31 or more turns negative in the cast to int and is refused here too.
            if (tag != kFormatPcm || getU16(body.data() + 14) != 16 || wave->channels == 0 ||
                wave->rate <= 0) {
                return "not 16-bit PCM";
            }
            if (wave->rate < kMinInputRate || wave->rate > kMaxInputRate) {
                return "its sample rate (" + std::to_string(wave->rate) + " Hz) is outside " +
                       std::to_string(kMinInputRate) + " to " + std::to_string(kMaxInputRate) +
                       " Hz";
            }
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) {
                return "data before the format chunk";
            }
            const std::size_t frameBytes = 2 * static_cast<std::size_t>(wave->channels);
            // Keeps whole frames only: 10 bytes of stereo give 10 / 4 = 2 frames, so 4 samples,
            // and the last two bytes are dropped.
            wave->samples.resize(size / frameBytes * static_cast<std::size_t>(wave->channels));
            for (std::size_t i = 0; i < wave->samples.size(); ++i) {
                wave->samples[i] = static_cast<std::int16_t>(getU16(body.data() + 2 * i));
            }
            return {};
        }
        // Chunks are padded to an even length.
        if ((size & 1) && std::fgetc(file.get()) != EOF) {
            // Counted only if the byte was there, as a file may end without it.
            ++at;
        }
    }
}

} // namespace

std::string readWave(const std::filesystem::path& path, Wave* wave) {
    *wave = Wave{};
    // The buffers are sized from the file, so a large one can exhaust the memory. The caller then
    // gets a text like for the other failures, and an empty wave.
    try {
        return read(path, wave);
    } catch (const std::bad_alloc&) {
        *wave = Wave{};
        return "out of memory";
    }
}

} // namespace norvi::speech
