// Dubbing speech from any audio file through the engine's DubFromWave.
#include "norvitools/AudioDubbing.h"

#include "EngineLibrary.h"
#include "ScratchFiles.h"
#include "platform/ByteOrder.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "speechcodec/LoadAudio.h"
#include "speechcodec/Wave.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

namespace norvi::tool {

namespace {

constexpr std::uint32_t kPacketMs = kDubPacketMs;
constexpr std::uint32_t kBytesPerMs = 8; // 8 kHz, one byte per µ-law sample

// Packs a sample into sign, three exponent bits and four mantissa bits, then inverts them all. For
// 1000 the biased value is 1132, whose top bit 0x400 gives exponent 3; 1132 >> 6 is 17, so the
// mantissa is 1 and the result is ~0x31 = 0xCE. A zero sample gives 0xFF.
std::uint8_t muLaw(std::int16_t sample) {
    constexpr int kBias = 0x84;
    constexpr int kClip = 32635;
    int v = sample;
    const int sign = v < 0 ? 0x80 : 0;
    // The clip leaves room for the bias: 32635 + 132 is 32767, so bit 14 is the highest that can
    // be set. The negation is done in int, where -32768 has a positive counterpart.
    v = std::min(sign != 0 ? -v : v, kClip) + kBias;
    int exponent = 7;
    for (int mask = 0x4000; (v & mask) == 0 && exponent > 0; mask >>= 1) {
        --exponent;
    }
    const int mantissa = (v >> (exponent + 3)) & 0x0F;
    return static_cast<std::uint8_t>(~(sign | (exponent << 4) | mantissa));
}

using byteorder::getU16;
using byteorder::getU32;

// A µ-law wave of the form dubbing reads directly: the format chunk first and the sample
// data right after it, with sizes that agree, so that the data length the engine derives
// from the sizes is the real one.
struct MuLawWave {
    // Counted from the start of the file to the first sample, past all headers.
    std::uint64_t dataOffset = 0;
    std::uint32_t dataBytes = 0;
};

// False means only that the file is not of this plain form, and the caller then tries the general
// loader. The fields of wave may already be set when it returns false, so they count only after
// true.
bool readMuLawWave(const std::u16string& path, MuLawWave* wave) {
    const os::FileHandle file = os::openFile(path, {});
    if (file == os::kInvalidFile) {
        return false;
    }
    std::uint8_t head[20];
    std::size_t done = 0;
    bool ok = os::readAt(file, 0, head, sizeof head, &done) && done == sizeof head &&
              std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0 &&
              std::memcmp(head + 12, "fmt ", 4) == 0;
    const std::uint32_t riffSize = ok ? getU32(head + 4) : 0;
    const std::uint32_t formatSize = ok ? getU32(head + 16) : 0;
    // The upper limit keeps the next read inside the buffer, which has room for 64 bytes of format
    // and the 8-byte header of the chunk after it.
    ok = ok && riffSize > 12 && formatSize >= 16 && formatSize <= 64 && formatSize % 2 == 0;
    std::uint8_t format[64 + 8];
    ok = ok && os::readAt(file, 20, format, formatSize + 8, &done) && done == formatSize + 8;
    const std::int64_t size = os::fileSize(file);
    os::closeFile(file);
    if (!ok || getU16(format) != 7 || getU16(format + 2) != 1 || getU32(format + 4) != 8000 ||
        getU16(format + 14) != 8) {
        return false;
    }
    const std::uint8_t* data = format + formatSize;
    // 12 bytes of RIFF header, 8 of format chunk header, the format itself and 8 of data chunk
    // header: 44 for a 16-byte format.
    wave->dataOffset = 28 + formatSize;
    wave->dataBytes = getU32(data + 4);
    // The RIFF size counts everything after its own field, which is 20 bytes of headers plus
    // format and data: 8036 for a 16-byte format and 8000 samples. A wave with further chunks
    // after the data fails this test and takes the loader's way.
    return std::memcmp(data, "data", 4) == 0 && wave->dataBytes > 0 &&
           riffSize - formatSize - 20 == wave->dataBytes &&
           wave->dataOffset + wave->dataBytes <= static_cast<std::uint64_t>(size);
}

std::string fileNameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Dubbing writes its dubbed-audio file beside the wave, named after it with ".nra": a
// wave goes there directly only when that cannot replace a file of the user's and the
// folder takes new files.
bool dubsInPlace(const std::string& file) {
    const std::string name = fileNameOf(file);
    // At least one character must stand before the extension. Other spellings such as ".Wav" are
    // not dubbed in place but through a temporary copy.
    if (name.size() < 5 || (name.compare(name.size() - 4, 4, ".wav") != 0 &&
                            name.compare(name.size() - 4, 4, ".WAV") != 0)) {
        return false;
    }
    const std::string dubbed = file.substr(0, file.size() - 3) + "nra";
    const std::string folder = os::toNative(os::folderOf(os::fromNative(file)));
    return !os::fileExists(os::fromNative(dubbed)) && ::access(folder.c_str(), W_OK) == 0;
}

// Writes samples as an 8 kHz µ-law mono wave at a new "~U" name in the temporary folder.
// Empty string or why not.
std::string writeDubbingWave(const std::vector<std::uint8_t>& samples, ScratchFiles* scratch,
                             std::u16string* path) {
    *path = scratch->create(u".wav");
    if (path->empty()) {
        return std::string("cannot create a temporary file: ") + std::strerror(errno);
    }
    // Dubbing writes its dubbed-audio file beside the wave.
    const std::u16string dubbed = path->substr(0, path->size() - 3) + u"nra";
    // Tested before the name is handed to scratch, so that a file which was already there is not
    // registered as one of this run's own.
    if (os::fileExists(dubbed)) {
        return "cannot create a temporary file: " + os::toNative(dubbed) + " exists";
    }
    scratch->add(dubbed);
    const auto count = static_cast<std::uint32_t>(samples.size());
    const auto head = speech::waveHeader(8000, 1, count, speech::WaveFormat::MuLaw8);
    std::vector<std::uint8_t> bytes(head.begin(), head.end());
    bytes.insert(bytes.end(), samples.begin(), samples.end());
    os::OpenOptions options;
    options.access = os::Access::ReadWrite;
    const os::FileHandle file = os::openFile(*path, options);
    std::size_t done = 0;
    const bool ok = file != os::kInvalidFile &&
                    os::writeAt(file, 0, bytes.data(), bytes.size(), &done) && done == bytes.size();
    // Saved before the file is closed, since closing may change errno.
    const int error = errno;
    os::closeFile(file);
    return ok ? std::string()
              : std::string("cannot write a temporary file: ") + std::strerror(error);
}

} // namespace

// Finds or makes a µ-law wave for the engine, then dubs it over the range. The result starts as
// kDubSourceUnusable, so each early return reports that the engine was never asked; after the
// engine call it is 0 or the engine's own code.
std::string dubFromAudio(IEditor* editor, std::uint32_t start, std::uint32_t end,
                         const std::string& file, std::int32_t* result) {
    *result = kDubSourceUnusable;
    // The order is tested first because the unsigned difference would wrap to a huge length if end
    // lay before start.
    if (end <= start || end - start < kPacketMs) {
        return "the range is shorter than one audio packet (" + std::to_string(kPacketMs) + " ms)";
    }
    const std::size_t wantedBytes = static_cast<std::size_t>(end - start) * kBytesPerMs;
    const std::u16string given = os::fromNative(file);
    // Lives to the end of the function, because a temporary wave must still exist while the engine
    // reads it.
    ScratchFiles scratch;
    std::u16string wave;
    MuLawWave muLawWave;
    std::vector<std::uint8_t> samples;
    if (readMuLawWave(given, &muLawWave)) {
        if (muLawWave.dataBytes < kPacketMs * kBytesPerMs) {
            return file + ": holds less than " + std::to_string(kPacketMs) + " ms of sound";
        }
        if (dubsInPlace(file)) {
            wave = given;
        } else {
            // Only as much as the range can take is copied: a range of 2000 ms needs 16000 bytes
            // at most. The wave path stays empty, which sends these samples to a temporary file
            // below.
            samples.resize(std::min<std::size_t>(muLawWave.dataBytes, wantedBytes));
            const os::FileHandle handle = os::openFile(given, {});
            std::size_t done = 0;
            const bool ok =
                handle != os::kInvalidFile &&
                os::readAt(handle, muLawWave.dataOffset, samples.data(), samples.size(), &done) &&
                done == samples.size();
            os::closeFile(handle);
            if (!ok) {
                return file + ": cannot be read";
            }
        }
    } else {
        speech::Pcm pcm;
        // The byte count also serves as a sample count here, since each µ-law byte holds one
        // sample.
        if (const std::string problem = speech::loadAudio(file, &pcm, wantedBytes);
            !problem.empty()) {
            return file + ": " + problem;
        }
        if (pcm.size() < kPacketMs * kBytesPerMs) {
            return file + ": holds less than " + std::to_string(kPacketMs) + " ms of sound";
        }
        samples.reserve(pcm.size());
        for (const std::int16_t s : pcm) {
            samples.push_back(muLaw(s));
        }
    }
    if (wave.empty()) {
        if (const std::string problem = writeDubbingWave(samples, &scratch, &wave);
            !problem.empty()) {
            return problem;
        }
    }
    // The added one is for the terminating null that c_str() passes along.
    if (wave.size() + 1 > os::kMaxPath) {
        return file + ": the path is longer than " + std::to_string(os::kMaxPath - 1) +
               " characters";
    }
    *result = editor->DubFromWave(start, end, wave.c_str());
    if (*result == 0) {
        return {};
    }
    if (*result == kDubSourceUnusable) {
        *result = -1; // the engine's own failure, not the source's
    }
    const std::string reason = EngineLibrary::errorText(editor->GetEditError());
    return reason.empty() ? file + ": cannot be dubbed" : reason;
}

} // namespace norvi::tool

// The C entry point for callers outside this library: the status is returned and the reason goes
// into the caller's buffer, which may be null. Running out of memory becomes a status as well, so
// that this exception does not cross the C boundary.
extern "C" __attribute__((visibility("default"))) std::int32_t
NorviDubFromAudio(norvi::IEditor* editor, std::uint32_t start, std::uint32_t end, const char* file,
                  char* reason, std::size_t reasonBytes) try {
    std::string why;
    std::int32_t result = norvi::tool::kDubSourceUnusable;
    if (editor == nullptr || file == nullptr) {
        why = "nothing to dub";
    } else {
        why = norvi::tool::dubFromAudio(editor, start, end, file, &result);
    }
    if (reason != nullptr && reasonBytes > 0) {
        // A long reason is cut to fit with its terminator: a buffer of 20 bytes takes 19 of text.
        // After success the reason is an empty string.
        const std::size_t n = std::min(why.size(), reasonBytes - 1);
        std::memcpy(reason, why.data(), n);
        reason[n] = 0;
    }
    return result;
} catch (const std::bad_alloc&) {
    if (reason != nullptr && reasonBytes > 0) {
        // Uses a literal and no std::string, as another allocation could fail too. strncpy adds no
        // terminator when the text fills its count, hence the next line.
        std::strncpy(reason, "out of memory", reasonBytes - 1);
        reason[reasonBytes - 1] = 0;
    }
    return norvi::tool::kDubSourceUnusable;
}
