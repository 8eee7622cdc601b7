/*
 * Turns a range of an 8 kHz mono mu-law wave file into a file of G.723.1 packets behind a fixed
 * header. Both public entry points run the same request check and then hand over to one routine,
 * which validates the wave, limits the range to the samples present and only then creates the
 * output. Samples are read in pieces, expanded to 16 bits, encoded frame by frame, collected ten
 * frames to a packet and written in batches. The header goes out twice, because length and
 * duration are known only after the last batch. Failures come back as nonzero kWave codes, success
 * as 0.
 */
#include "WaveEncoder.h"

#include "G7231Codec.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "recording/Format.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <vector>

namespace norvi {

namespace {

constexpr std::uint64_t kBytesPerMs = 8; // 8000 one-byte samples per second
constexpr std::size_t kBlockBytes = cG7231Codec::kFrameSamples;
// Must stay a multiple of kBlockBytes: the read loop carries no leftover bytes from one piece to
// the next, so any other size would lose samples at each piece boundary.
constexpr std::size_t kReadPiece = 24000; // 3 s, whole blocks
constexpr std::size_t kItemsPerPacket = 10;
constexpr std::uint32_t kPacketMs = kItemsPerPacket * rec::kFrameMs;
constexpr std::size_t kPacketsPerBatch = 100; // 30 s per write
constexpr std::size_t kItemHead = 12;
constexpr std::uint16_t kMuLawTag = 7;

// Owns an open handle and closes it on every way out of the scope, early error returns included.
// Copying is disabled because two owners would close the same handle twice.
class FileCloser {
public:
    explicit FileCloser(os::FileHandle h) : h_(h) {}
    ~FileCloser() {
        if (h_ != os::kInvalidFile) {
            os::closeFile(h_);
        }
    }
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;
    os::FileHandle get() const { return h_; }

private:
    os::FileHandle h_;
};

// A partial read counts as failure here. The sample loop calls os::readAt directly instead, since
// a short read there just ends the recording.
bool readExactly(os::FileHandle h, std::uint64_t offset, void* buffer, std::size_t length) {
    std::size_t done = 0;
    return os::readAt(h, offset, buffer, length, &done) && done == length;
}

bool writeExactly(os::FileHandle h, std::uint64_t offset, const void* data, std::size_t length) {
    std::size_t done = 0;
    return os::writeAt(h, offset, data, length, &done) && done == length;
}

// The text may stand anywhere in the path, and mixed case such as ".Wav" is refused. A match in a
// folder name passes here, so DubbedPathFor has to cope with it.
bool hasWaveName(std::u16string_view path) {
    return path.find(u".wav") != std::u16string_view::npos ||
           path.find(u".WAV") != std::u16string_view::npos;
}

// Where the samples are. Every size comes from the header but is held to what the file
// really has, so that a damaged header neither reads past the end nor sizes a buffer.
struct SampleData {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// Walks the fixed layout: 12 bytes of RIFF head, the format chunk, then the head of the next
// chunk. Fills out only when it returns 0. A file that ends inside one of these heads gives
// kWaveBadName.
std::int32_t checkWave(os::FileHandle h, SampleData* out) {
    const std::int64_t fileSize = os::fileSize(h);
    if (fileSize < 0) {
        return kWaveCannotOpen;
    }
    std::uint8_t riff[12];
    if (!readExactly(h, 0, riff, sizeof riff)) {
        return kWaveBadName;
    }
    if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) {
        return kWaveUnsupported;
    }
    const std::uint32_t riffSize = rec::getU32(riff + 4);
    if (riffSize <= 12) {
        return kWaveBadSize;
    }
    std::uint8_t chunk[8];
    if (!readExactly(h, 12, chunk, sizeof chunk)) {
        return kWaveBadName;
    }
    if (std::memcmp(chunk, "fmt ", 4) != 0) {
        return kWaveUnsupported;
    }
    const std::uint32_t formatSize = rec::getU32(chunk + 4);
    // The 16 bytes read next must belong to the format chunk. A longer chunk is accepted, and its
    // extra bytes are skipped when dataHead is computed.
    if (formatSize < 16) {
        return kWaveUnsupported;
    }
    std::uint8_t format[16];
    if (!readExactly(h, 20, format, sizeof format)) {
        return kWaveBadName;
    }
    // The rest of the code relies on exactly this format: one byte per sample and 8 bytes per
    // millisecond turn times directly into file offsets.
    if (rec::getU16(format) != kMuLawTag || rec::getU16(format + 2) != 1 ||
        rec::getU32(format + 4) != 8000 || rec::getU16(format + 14) != 8) {
        return kWaveUnsupported;
    }
    // The chunk after the format is the sample data, whatever its name.
    const std::uint64_t dataHead = 20 + std::uint64_t{formatSize};
    if (!readExactly(h, dataHead, chunk, sizeof chunk)) {
        return kWaveBadName;
    }
    if (rec::getU32(chunk + 4) == 0) {
        return kWaveBadSize;
    }
    out->offset = dataHead + sizeof chunk;
    // The RIFF size counts "WAVE" (4), two chunk heads (8 each) and the format bytes besides the
    // samples, hence the 20. With riffSize 8036 and formatSize 16, 8000 sample bytes remain.
    // Signed 64-bit arithmetic lets an oversized formatSize go negative, and the clamp below turns
    // that into 0, which encode then reports as kWaveBadRange.
    const std::int64_t claimed = std::int64_t{riffSize} - formatSize - 20;
    const std::int64_t present = fileSize - static_cast<std::int64_t>(out->offset);
    out->length = static_cast<std::uint64_t>(std::max<std::int64_t>(0, std::min(claimed, present)));
    return 0;
}

void putHeader(std::uint8_t* h, const std::uint8_t* callerBytes, std::uint32_t fileLength,
               std::uint32_t duration) {
    std::memset(h, 0, kDubbedHeaderSize);
    std::memcpy(h, kDubbedMagic, 4);
    rec::putU32(h + 4, kDubbedFormat);
    rec::putU32(h + 8, fileLength);
    // When given, callerBytes must point to at least 8 readable bytes, which are copied unchanged.
    // With null the field stays zero from the memset.
    if (callerBytes != nullptr) {
        std::memcpy(h + 12, callerBytes, 8);
    }
    rec::putU32(h + 20, duration);
    rec::putU32(h + 25, 1);
}

// One packet of items (frames) in the audio packet layout.
void appendPacket(std::vector<std::uint8_t>& out,
                  const std::array<std::array<std::uint8_t, cG7231Codec::kMaxFrameBytes>,
                                   kItemsPerPacket>& frames,
                  const std::array<std::uint16_t, kItemsPerPacket>& lengths) {
    // Stores the low byte first and keeps just 16 bits, so sizes and offsets in a packet must stay
    // below 65536.
    const auto put16 = [&out](std::size_t v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    std::size_t size = rec::kPacketHead + 2 * kItemsPerPacket;
    for (std::uint16_t n : lengths) {
        size += kItemHead + n;
    }
    put16(rec::kPacketMagic);
    put16(size);
    put16(kItemsPerPacket);
    put16(kPacketMs);
    put16(0);
    // Offsets count from the start of the packet, and the first item follows the offset table.
    // With 24-byte frames each item takes 12 + 24 = 36 bytes, so successive offsets are 36 apart.
    std::size_t offset = rec::kPacketHead + 2 * kItemsPerPacket;
    for (std::uint16_t n : lengths) {
        put16(offset);
        offset += kItemHead + n;
    }
    for (std::size_t i = 0; i < kItemsPerPacket; ++i) {
        // These six words are the 12 bytes of kItemHead. Adding or dropping one without changing
        // that constant would make the offsets and the packet size wrong.
        for (std::size_t v : {std::size_t{1}, std::size_t{0}, std::size_t{1},
                              std::size_t{lengths[i]}, kItemHead, std::size_t{0}}) {
            put16(v);
        }
        out.insert(out.end(), frames[i].begin(), frames[i].begin() + lengths[i]);
    }
}

std::int32_t encode(const char16_t* wavePath, const std::u16string& outputPath, std::uint32_t start,
                    std::uint32_t end, const std::uint8_t* callerBytes) {
    const std::u16string wave = os::wideString(wavePath);
    FileCloser in(os::openFile(wave, os::OpenOptions{}));
    if (in.get() == os::kInvalidFile) {
        return kWaveCannotOpen;
    }
    SampleData data;
    if (const std::int32_t rc = checkWave(in.get(), &data); rc != 0) {
        return rc;
    }
    // Times are widened to 64 bits before multiplying, because a large 32-bit millisecond value
    // times 8 would overflow.
    const std::uint64_t first = std::uint64_t{start} * kBytesPerMs;
    if (first >= data.length) {
        return kWaveBadRange;
    }
    // An end past the recording is cut to its length rather than refused; only a start at or
    // beyond the end of the samples is an error.
    const std::uint64_t last = std::min(std::uint64_t{end} * kBytesPerMs, data.length);

    // Creating the output must never truncate the input.
    if (outputPath.empty() || outputPath == wave || os::sameFile(outputPath, wave)) {
        return kWaveCannotCreate;
    }
    // Creation comes after all checks on the wave and the range, so a refused request leaves an
    // existing output file as it was.
    FileCloser out(os::openFile(outputPath, os::OpenOptions{os::Access::ReadWrite, os::ShareRead,
                                                            os::Disposition::CreateAlways, false}));
    if (out.get() == os::kInvalidFile) {
        return kWaveCannotCreate;
    }

    try {
        std::vector<std::uint8_t> batch;
        batch.reserve(50000);
        std::vector<std::uint8_t> piece(kReadPiece);
        std::array<std::int16_t, kBlockBytes> samples{};
        std::array<std::array<std::uint8_t, cG7231Codec::kMaxFrameBytes>, kItemsPerPacket> frames{};
        std::array<std::uint16_t, kItemsPerPacket> lengths{};
        // One codec serves the whole range, because G.723.1 carries state from frame to frame; a
        // fresh one per packet would break the continuity of the sound.
        cG7231Codec codec;
        if (codec.Initialise(cG7231Codec::kMode63NoVad) != 1) {
            return kWaveNoMemory;
        }

        std::uint8_t header[kDubbedHeaderSize];
        // Reserves the header's space and describes an empty recording: length of the header
        // alone, duration 0. This is what remains in the file if encoding returns early.
        putHeader(header, callerBytes, kDubbedHeaderSize, 0);
        if (!writeExactly(out.get(), 0, header, sizeof header)) {
            return kWaveWriteFailed;
        }
        std::uint64_t written = kDubbedHeaderSize; // where the next batch goes
        std::uint64_t packets = 0;
        std::size_t items = 0;

        std::uint64_t at = first;
        while (at < last) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(kReadPiece, last - at));
            std::size_t got = 0;
            if (!os::readAt(in.get(), data.offset + at, piece.data(), want, &got)) {
                return kWaveCannotOpen;
            }
            at += got;
            // A block short of 240 bytes is dropped.
            for (std::size_t b = 0; b + kBlockBytes <= got; b += kBlockBytes) {
                for (std::size_t i = 0; i < kBlockBytes; ++i) {
                    samples[i] = MuLawToLinear(piece[b + i]);
                }
                const std::int32_t n = codec.EncodeFrame(samples.data(), frames[items].data());
                if (n <= 0) {
                    return kWaveNoMemory;
                }
                lengths[items] = static_cast<std::uint16_t>(n);
                // The frame just encoded stays in its slot until all ten are filled; then the
                // packet is built and the slots are reused from 0.
                if (++items < kItemsPerPacket) {
                    continue;
                }
                appendPacket(batch, frames, lengths);
                items = 0;
                if (++packets % kPacketsPerBatch == 0) {
                    if (!writeExactly(out.get(), written, batch.data(), batch.size())) {
                        return kWaveWriteFailed;
                    }
                    written += batch.size();
                    batch.clear();
                }
            }
            // Without this exit, a read that returns nothing would repeat forever, since at would
            // no longer advance.
            if (got < want) {
                break; // the file ended early
            }
        }
        // Items short of a packet are dropped.
        if (!batch.empty()) {
            if (!writeExactly(out.get(), written, batch.data(), batch.size())) {
                return kWaveWriteFailed;
            }
            written += batch.size();
        }
        // Duration counts whole packets, not the requested range. For 1000 to 2000 ms, 8000 bytes
        // give 33 full blocks, hence 3 packets and 900 ms.
        putHeader(header, callerBytes, static_cast<std::uint32_t>(written),
                  static_cast<std::uint32_t>(packets * kPacketMs));
        if (!writeExactly(out.get(), 0, header, sizeof header)) {
            return kWaveWriteFailed;
        }
    } catch (const std::bad_alloc&) {
        return kWaveNoMemory;
    }
    return 0;
}

// The checks that come before the wave is opened.
std::int32_t checkRequest(const char16_t* wavePath, std::uint32_t start, std::uint32_t end) {
    if (start >= end) {
        return kWaveBadRange;
    }
    // The null test must come first, because hasWaveName builds a string view, which needs a valid
    // terminated string.
    if (wavePath == nullptr || *wavePath == 0 || !hasWaveName(wavePath)) {
        return kWaveBadName;
    }
    return 0;
}

} // namespace

// Mu-law bytes are stored inverted, so the bits are flipped first. The bias 0x84 is added before
// the shift and taken off afterwards. Code 0xFF gives 0; code 0x00 gives exponent 7, magnitude 252
// << 7 = 32256 and the result -32124.
std::int16_t MuLawToLinear(std::uint8_t code) {
    const int u = static_cast<std::uint8_t>(~code);
    const int exponent = (u >> 4) & 0x07;
    const int magnitude = (((u & 0x0F) << 3) + 0x84) << exponent;
    return static_cast<std::int16_t>((u & 0x80) != 0 ? 0x84 - magnitude : magnitude - 0x84);
}

std::u16string DubbedPathFor(std::u16string_view wavePath) {
    const std::size_t dot = wavePath.rfind(u'.');
    const std::size_t slash = wavePath.rfind(u'/');
    // A dot before the last slash belongs to a folder, so "/a.b/talk" has no extension and yields
    // an empty string. "/a/talk.wav" becomes "/a/talk.nra".
    if (dot == std::u16string_view::npos || (slash != std::u16string_view::npos && dot < slash)) {
        return {};
    }
    std::u16string out(wavePath.substr(0, dot + 1));
    out += u"nra";
    return out;
}

std::int32_t EncodeWave(const char16_t* wavePath, std::uint32_t start, std::uint32_t end,
                        const std::uint8_t* callerBytes) {
    if (const std::int32_t rc = checkRequest(wavePath, start, end); rc != 0) {
        return rc;
    }
    const std::u16string output = DubbedPathFor(wavePath);
    if (output.empty()) {
        return kWaveBadName; // ".wav" only in a folder name
    }
    return encode(wavePath, output, start, end, callerBytes);
}

std::int32_t EncodeWaveTo(const char16_t* wavePath, const char16_t* outputPath, std::uint32_t start,
                          std::uint32_t end, const std::uint8_t* callerBytes) {
    if (const std::int32_t rc = checkRequest(wavePath, start, end); rc != 0) {
        return rc;
    }
    // The output name is used as given, with no extension required. An empty one comes back as
    // kWaveCannotCreate, but only after the wave and the range have passed their checks.
    return encode(wavePath, os::wideString(outputPath), start, end, callerBytes);
}

} // namespace norvi
