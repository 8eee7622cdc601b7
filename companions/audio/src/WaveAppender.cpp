/*
 * Extends a wave file in place and keeps the sizes in its header in step with the samples. open
 * creates the file or checks and adopts an existing one, and append then writes samples first and
 * sizes second, so a break between the two leaves a header that counts too little rather than too
 * much. dataBytes_ ties the methods together: it is both the next write position after the header
 * and the size the header states.
 */
#include "WaveAppender.h"

#include "platform/Path.h"
#include "speechcodec/Wave.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace norvi::audio {
namespace {

constexpr std::size_t kHeaderBytes = speech::kWaveHeaderSize;
constexpr std::uint32_t kRate = 8000;
// The size field at offset 4 holds the data size plus 36 and must fit 32 bits, so the data may
// reach 4294967259 bytes at most.
constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;

std::array<std::uint8_t, kHeaderBytes> header(std::uint32_t dataBytes) {
    return speech::waveHeader(kRate, 1, dataBytes);
}

} // namespace

WaveAppender::~WaveAppender() {
    close();
}

std::unique_ptr<WaveAppender> WaveAppender::open(const std::string& path, OpenError* error,
                                                 std::string* why) {
    *error = OpenError::Failed;
    const std::u16string wide = os::fromNative(path);
    os::OpenOptions options;
    options.access = os::Access::ReadWrite;
    options.share = os::ShareNone;
    options.disposition = os::Disposition::OpenExisting;
    os::FileHandle file = os::openFile(wide, options);
    // Only a missing file is created. Any other error, such as a busy file, falls through with
    // errno from the first open.
    if (file == os::kInvalidFile && errno == ENOENT) {
        options.disposition = os::Disposition::CreateNew;
        file = os::openFile(wide, options);
    }
    if (file == os::kInvalidFile) {
        // Kept at once, because building the message could change errno.
        const int e = errno;
        if (e == EBUSY) {
            *error = OpenError::Busy;
            *why = path + " is in use by another playback";
        } else {
            *why = path + ": " + std::strerror(e);
        }
        return nullptr;
    }
    // From here the object owns the handle, so each early return below closes the file through the
    // destructor.
    std::unique_ptr<WaveAppender> out(new WaveAppender);
    out->file_ = file;
    const std::int64_t size = os::fileSize(file);
    if (size < 0) {
        *why = path + ": cannot read its size";
        return nullptr;
    }
    if (size == 0) {
        const auto h = header(0);
        std::size_t done = 0;
        if (!os::writeAt(file, 0, h.data(), h.size(), &done) || done != h.size()) {
            *why = path + ": cannot write the wave header";
            return nullptr;
        }
        *error = OpenError::None;
        return out;
    }
    // Continue only a file this device writes: the same 44-byte header, any sizes.
    std::array<std::uint8_t, kHeaderBytes> h{};
    std::size_t done = 0;
    const auto expected = header(0);
    // Bytes 4 to 7 and 40 to 43 are the two sizes and are not compared. A file shorter than the
    // header fails the length check, which also keeps the subtraction of kHeaderBytes below from
    // wrapping.
    if (!os::readAt(file, 0, h.data(), h.size(), &done) || done != h.size() ||
        std::memcmp(h.data(), expected.data(), 4) != 0 ||
        std::memcmp(h.data() + 8, expected.data() + 8, 32) != 0) {
        *error = OpenError::NotOurFormat;
        *why = path + " exists and is no 8 kHz mono 16-bit wave file of this device; it is "
                      "left as it is";
        return nullptr;
    }
    // A writer that died between appending and rewriting the sizes leaves samples the
    // header does not count yet: the real size decides, in whole samples.
    const std::uint64_t present = static_cast<std::uint64_t>(size) - kHeaderBytes;
    // A file of 1045 bytes has 1001 after the header; clearing the lowest bit gives 1000, and the
    // next append overwrites the odd byte.
    out->dataBytes_ = std::min(present, kMaxDataBytes) & ~std::uint64_t{1};
    if (!out->writeSizes()) {
        *why = path + ": cannot update the wave header";
        return nullptr;
    }
    *error = OpenError::None;
    return out;
}

// Rewrites just the two size fields: for 1000 data bytes, 1036 at offset 4 and 1000 at offset 40.
// The cast loses nothing while dataBytes_ stays within kMaxDataBytes.
bool WaveAppender::writeSizes() {
    const auto h = header(static_cast<std::uint32_t>(dataBytes_));
    std::size_t done = 0;
    return os::writeAt(file_, 4, h.data() + 4, 4, &done) && done == 4 &&
           os::writeAt(file_, 40, h.data() + 40, 4, &done) && done == 4;
}

bool WaveAppender::append(std::span<const std::int16_t> samples) {
    if (failed_ || file_ == os::kInvalidFile) {
        return false;
    }
    if (samples.empty()) {
        return true;
    }
    const std::uint64_t bytes = samples.size_bytes();
    // A block that would pass the limit is refused whole, and the file keeps what it had.
    if (dataBytes_ + bytes > kMaxDataBytes) {
        failed_ = true;
        return false;
    }
    // Samples are little-endian on this machine, as a wave file stores them.
    std::size_t done = 0;
    if (!os::writeAt(file_, kHeaderBytes + dataBytes_, samples.data(), bytes, &done) ||
        done != bytes) {
        failed_ = true;
        return false;
    }
    // Counted only after a complete write, so the header never includes a block that was cut
    // short.
    dataBytes_ += bytes;
    if (!writeSizes()) {
        failed_ = true;
        return false;
    }
    return true;
}

void WaveAppender::close() {
    if (file_ != os::kInvalidFile) {
        os::closeFile(file_);
        file_ = os::kInvalidFile;
    }
}

} // namespace norvi::audio
