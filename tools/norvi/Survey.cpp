/*
 * Checks, summarises and lists recordings in two layouts. checkStructure walks the raw header,
 * segment block and chunk headers by itself and reports which layout it found; readInfo and
 * dumpRecording take that layout as an argument and use it to choose between COldPlayFile and
 * CPlayFile. The two layouts keep time differently: a distribution file has one clock shared by
 * its records, a working file has one per stream. infoJson and infoText then format the
 * RecordingInfo that readInfo filled. Functions that can fail return an empty string on success
 * and otherwise the reason as text.
 */
#include "Survey.h"

#include "platform/File.h"
#include "platform/Path.h"
#include "recording/Format.h"
#include "recording/OldPlayFile.h"
#include "recording/PlayFile.h"
#include "recording/SegmentBlock.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace norvi::tool {

using namespace norvi::rec;

const char* layoutName(Layout layout) {
    return layout == Layout::Distribution ? "distribution" : "working";
}

// Hours are not wrapped and tenths are cut, not rounded: 3725450 ms gives "1:02:05.4".
std::string formatTime(std::uint64_t ms) {
    char text[48];
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu.%llu",
                  static_cast<unsigned long long>(ms / 3600000),
                  static_cast<unsigned long long>(ms / 60000 % 60),
                  static_cast<unsigned long long>(ms / 1000 % 60),
                  static_cast<unsigned long long>(ms / 100 % 10));
    return text;
}

// An empty result means the file is accepted. *layout is set as soon as the start of the header is
// recognised, so it can be set even when a later check refuses the file. Passing a warning string
// makes the check lenient: chunks that do not fit are then described there instead of being
// returned as a refusal.
std::string checkStructure(const std::u16string& path, Layout* layout, std::string* warning) {
    if (warning != nullptr) {
        warning->clear();
    }
    struct stat st {};
    if (::stat(os::toNative(path).c_str(), &st) != 0) {
        return std::string("cannot open: ") + std::strerror(errno);
    }
    // Asked before opening, so that a folder gets its own message rather than whatever error the
    // open would give.
    if (S_ISDIR(st.st_mode)) {
        return "is a folder, not a recording";
    }
    // Sharing for writing lets a file be checked while a recorder still has it open.
    const os::FileHandle file = os::openFile(path, {.access = os::Access::Read,
                                                    .share = os::ShareRead | os::ShareWrite,
                                                    .disposition = os::Disposition::OpenExisting});
    if (file == os::kInvalidFile) {
        return std::string("cannot open: ") + std::strerror(errno);
    }
    // Closes the handle on each of the many returns below.
    struct Closer {
        os::FileHandle f;
        ~Closer() { os::closeFile(f); }
    } closer{file};

    std::uint8_t header[kFileHeaderSize] = {};
    std::size_t got = 0;
    // A read can succeed and still deliver fewer bytes, so the count is compared as well.
    const bool whole = os::readAt(file, 0, header, sizeof header, &got) && got == sizeof header;
    // The size after the header: a recorder writes a chunk before the header that counts it,
    // so a file being recorded never looks cut short.
    const std::int64_t size = os::fileSize(file);
    if (!whole || size < static_cast<std::int64_t>(kFileHeaderSize)) {
        return "shorter than the 36-byte file header (" +
               std::to_string(std::max<std::int64_t>(size, 0)) + " bytes)";
    }
    // The magic marks a distribution file, four zero bytes in its place a working file. The
    // version limit applies to the distribution layout alone.
    if (hasMagic(header)) {
        const std::uint32_t version = getU32(header + fh::kVersion);
        if (version > kMaxReadableVersion) {
            return "version " + std::to_string(version) +
                   " is above 2307, the newest this program reads";
        }
        *layout = Layout::Distribution;
    } else if (getU32(header + fh::kMagic) == 0) {
        *layout = Layout::Working;
    } else {
        return "not a recording (no \"NQTF\" at its start)";
    }

    // The smaller of the declared and the real length bounds all that follows. With 1000 declared
    // and 1200 present, the last 200 bytes are not looked at; with 1200 declared and 1000 present,
    // the limit is 1000.
    const std::uint64_t limit =
        std::min<std::uint64_t>(getU32(header + fh::kFileLength), static_cast<std::uint64_t>(size));
    // The two optional parts follow the header directly, and their lengths move the start of
    // whatever comes next. The sum is 64 bits wide, so adding 32-bit lengths from the file further
    // down cannot wrap.
    std::uint64_t position =
        kFileHeaderSize + getU16(header + fh::kOptional1) + getU16(header + fh::kOptional2);
    // The segment block exists when there is at least one segment or marker; with neither, the
    // chunks start right here. A block that does not fit is refused even in lenient mode, because
    // the position of the first chunk depends on its length.
    if (getU32(header + fh::kSegments) != 0 || getU16(header + fh::kMarkers) != 0) {
        std::uint8_t head[kSegmentBlockHead] = {};
        if (position + kSegmentBlockHead > limit ||
            !os::readAt(file, position, head, sizeof head, &got) || got != sizeof head) {
            return "the segment block's head at offset " + std::to_string(position) +
                   " passes the end of the file";
        }
        const std::uint32_t length = getU32(head);
        // The stored length does not count the block's own head, so both are added.
        position += kSegmentBlockHead + std::uint64_t{length};
        if (position > limit) {
            return "the segment block of " + std::to_string(length) +
                   " bytes passes the end of the file";
        }
    }
    const std::uint32_t declared = getU32(header + fh::kChunks);
    std::string damage;     // what does not fit, in the words of the refusal
    std::uint32_t held = 0; // chunks whose header fits: the readers read these
    bool cut = false;       // the last of them ends past the file
    // Hops from chunk header to chunk header without reading the bodies, and stops at the first
    // that does not fit, since the next position is then unknown.
    for (std::uint32_t i = 0; i < declared; ++i) {
        std::uint8_t chunk[kChunkHeaderSize] = {};
        if (position + kChunkHeaderSize > limit ||
            !os::readAt(file, position, chunk, sizeof chunk, &got) || got != sizeof chunk) {
            damage = "chunk " + std::to_string(i + 1) + " of " + std::to_string(declared) +
                     " at offset " + std::to_string(position) + " does not fit in the file (" +
                     std::to_string(limit) + " bytes)";
            break;
        }
        // Counted before the body is checked. If 5 chunks are declared and the body of the third
        // passes the end, held is 3 and cut is true; if the header of the third is already
        // missing, held is 2 and cut stays false.
        ++held;
        const std::uint64_t end = position + kChunkHeaderSize + getU32(chunk + ch::kBodyLength);
        if (end > limit) {
            damage = "chunk " + std::to_string(i + 1) + " of " + std::to_string(declared) +
                     " at offset " + std::to_string(position) +
                     " does not fit in the file: it ends at " + std::to_string(end) +
                     ", the file holds " + std::to_string(limit) + " bytes";
            cut = true;
            break;
        }
        position = end;
    }
    // Strict callers get the damage as the refusal, or an empty string when all declared chunks
    // fit.
    if (warning == nullptr) {
        return damage;
    }
    // The readers take such a file as far as it holds; so do the callers that ask.
    std::string said;
    // Joins several findings into one sentence with "; " between them.
    const auto add = [&said](const std::string& part) {
        said += (said.empty() ? "" : "; ") + part;
    };
    if (getU32(header + fh::kFileLength) > static_cast<std::uint64_t>(size)) {
        add("its header gives a length of " + std::to_string(getU32(header + fh::kFileLength)) +
            " bytes, the file has " + std::to_string(size));
    }
    if (!damage.empty()) {
        // A cut chunk is reported with its offsets; when a whole header is missing, the two counts
        // say more.
        add(cut ? damage
                : "its header claims " + std::to_string(declared) + " chunks, the file holds " +
                      std::to_string(held));
    }
    if (!said.empty()) {
        *warning = "warning: " + said + "; read as far as it holds";
    }
    // Success even with a warning set, so a lenient caller has to look at *warning too.
    return {};
}

namespace {

// Every record of a distribution-layout file in file order with its file offset and the
// clock at it (the sum of all delays so far); onChunk hears of each chunk before its
// records.
template <typename OnChunk, typename OnRecord>
void walkRecords(COldPlayFile& reader, OnChunk&& onChunk, OnRecord&& onRecord) {
    std::uint64_t clock = 0;
    // Starts at -1 so that chunk 0 is announced as well; 64 signed bits hold that and any 32-bit
    // index.
    std::int64_t announced = -1;
    for (;;) {
        // The chunk and the offset are taken before NextRecord, which moves the reader past the
        // record they belong to.
        const std::uint32_t chunk = reader.currentChunk();
        if (chunk < reader.chunkCount() && static_cast<std::int64_t>(chunk) != announced) {
            onChunk(chunk);
            announced = chunk;
        }
        const std::uint64_t offset = reader.currentFileOffset();
        std::uint8_t type = 0;
        const std::uint8_t* data = nullptr;
        std::uint32_t length = 0, delay = 0;
        std::int32_t chunkEnd = 0;
        const std::int32_t r = reader.NextRecord(&type, &data, &length, &delay, &chunkEnd);
        // A negative result ends the walk; the end of the file and a failure are not told apart
        // here.
        if (r < 0) {
            return;
        }
        // A chunk end without a record. Going round again lets the next chunk be announced before
        // its first record is read.
        if (r == 0 && chunkEnd) {
            continue;
        }
        // The delay is added first, so a record's clock includes its own delay: delays of 40 and
        // 60 give clocks of 40 and 100.
        clock += delay;
        onRecord(type, data, length, delay, clock, offset);
    }
}

void readSegments(const std::uint8_t* block, std::uint32_t length, std::uint32_t segments,
                  std::uint32_t markers, RecordingInfo* info) {
    // Times in the block are hundredths of a second and become milliseconds, so 150 turns into
    // 1500. They are widened to 64 bits before the multiplication, which could overflow 32 bits.
    // Entries are appended, so the caller must start with empty lists, as readInfo does.
    const SegmentBlockContent content = parseSegmentBlock(block, length, segments, markers);
    for (const SegmentEntry& s : content.segments) {
        info->segments.push_back(
            {std::uint64_t{s.startCs} * 10, std::uint64_t{s.endCs} * 10, nameText(s.name)});
    }
    for (const MarkerEntry& m : content.markers) {
        info->markers.push_back({std::uint64_t{m.timeCs} * 10, nameText(m.text)});
    }
}

} // namespace

// The result is reset first, so after a failed open *info holds the layout and defaults, not
// values from an earlier call. The file is read through to its last record, because the stream
// times and the record count come from the records and not from the header.
std::string readInfo(const std::u16string& path, Layout layout, RecordingInfo* info) {
    *info = RecordingInfo{};
    info->layout = layout;
    std::uint32_t blockLength = 0, segments = 0, markers = 0;
    if (layout == Layout::Distribution) {
        COldPlayFile reader;
        if (!reader.Open(path.c_str(), 0)) {
            return "cannot be read as a recording";
        }
        const std::uint8_t* header = reader.header();
        info->version = reader.GetVersion();
        info->fileLength = getU32(header + fh::kFileLength);
        info->durationMs = std::uint64_t{getU32(header + fh::kDuration)} * 10;
        info->chunks = reader.chunkCount();
        // Each stream's time is the shared clock at its last record. Delays of 100 (screen), 50
        // (audio) and 30 (screen) give 180 ms of screen and 150 ms of audio. Records of other
        // types add to the count and to the clock but set neither time.
        walkRecords(
            reader, [](std::uint32_t) {},
            [info](std::uint8_t type, const std::uint8_t*, std::uint32_t, std::uint32_t,
                   std::uint64_t clock, std::uint64_t) {
                ++info->records;
                if (type == kScreenRecord) {
                    info->screenMs = clock;
                } else if (type == kAudioRecord) {
                    info->audioMs = clock;
                }
            });
        const std::uint8_t* block = reader.GetSegmentBlock(&blockLength, &segments, &markers);
        readSegments(block, blockLength, segments, markers, info);
        return {};
    }

    CPlayFile reader;
    if (!reader.Open(path.c_str())) {
        return "cannot be read as a recording";
    }
    const std::uint8_t* header = reader.header();
    info->version = reader.GetVersion();
    info->fileLength = getU32(header + fh::kFileLength);
    info->durationMs = std::uint64_t{getU32(header + fh::kDuration)} * 10;
    info->chunks = getU32(header + fh::kChunks);
    // Here each stream is read to its end separately and sums its own delays. Screen delays of 100
    // and 30 with an audio delay of 50 give 130 ms and 50 ms, independent of how the records
    // interleave in the file.
    for (std::int32_t kind : {kScreenStream, kAudioStream}) {
        std::uint64_t sum = 0;
        for (;;) {
            const std::uint8_t* data = nullptr;
            std::uint32_t length = 0, delay = 0;
            std::int32_t chunkEnd = 0;
            const std::int32_t r = reader.ReadNext(kind, &data, &length, &delay, &chunkEnd);
            if (r < 0) {
                break;
            }
            // Skipped as a bare chunk end when nothing at all came with it. A zero result that
            // carries a delay, length or data is still counted, so its delay is not lost from the
            // sum.
            if (r == 0 && chunkEnd && delay == 0 && length == 0 && data == nullptr) {
                continue;
            }
            ++info->records;
            sum += delay;
        }
        (kind == kScreenStream ? info->screenMs : info->audioMs) = sum;
    }
    const std::uint8_t* block = reader.GetSegmentBlock(&blockLength, &segments, &markers);
    readSegments(block, blockLength, segments, markers, info);
    return {};
}

namespace {

// Names are UTF-8 text here (as read by nameText).
void appendJsonString(std::string& out, const std::string& text) {
    out += '"';
    // Unsigned, so that the bytes of multi-byte UTF-8 characters, 0x80 and up, are not taken for
    // control characters and pass through unchanged.
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", c);
                out += esc;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

// Keeps each name on its own line of the text output: a line feed, tab or other ASCII control
// character becomes "?". UTF-8 bytes are left alone.
std::string printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        out += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
    }
    return out;
}

} // namespace

std::string infoJson(const RecordingInfo& info) {
    std::string out = "{\"layout\":\"";
    out += layoutName(info.layout);
    out += "\",\"version\":" + std::to_string(info.version);
    out += ",\"file_length\":" + std::to_string(info.fileLength);
    out += ",\"duration_ms\":" + std::to_string(info.durationMs);
    out += ",\"screen_ms\":" + std::to_string(info.screenMs);
    out += ",\"audio_ms\":" + std::to_string(info.audioMs);
    out += ",\"chunks\":" + std::to_string(info.chunks);
    out += ",\"records\":" + std::to_string(info.records);
    out += ",\"segments\":[";
    for (std::size_t i = 0; i < info.segments.size(); ++i) {
        const SegmentInfo& s = info.segments[i];
        // The comma goes before each entry but the first, so an empty list comes out as [].
        out += i ? ",{" : "{";
        out += "\"start_ms\":" + std::to_string(s.startMs);
        out += ",\"end_ms\":" + std::to_string(s.endMs) + ",\"name\":";
        appendJsonString(out, s.name);
        out += "}";
    }
    out += "],\"markers\":[";
    for (std::size_t i = 0; i < info.markers.size(); ++i) {
        const MarkerInfo& m = info.markers[i];
        out += i ? ",{" : "{";
        out += "\"time_ms\":" + std::to_string(m.timeMs) + ",\"text\":";
        appendJsonString(out, m.text);
        out += "}";
    }
    out += "]}";
    return out;
}

std::string infoText(const std::string& path, const RecordingInfo& info) {
    std::string out;
    const auto line = [&out](const char* label, const std::string& value) {
        char head[24];
        // Pads the label to 13 columns so the values line up. The longest label, "File length:",
        // has 12 characters and keeps one space; a longer one would need a wider column.
        std::snprintf(head, sizeof head, "%-13s", label);
        out += head + value + "\n";
    };
    line("File:", path);
    line("Layout:",
         std::string(layoutName(info.layout)) + ", version " + std::to_string(info.version));
    line("File length:", std::to_string(info.fileLength) + " bytes");
    line("Duration:",
         formatTime(info.durationMs) + " (" + std::to_string(info.durationMs) + " ms)");
    line("Screen:", formatTime(info.screenMs) + " (" + std::to_string(info.screenMs) + " ms)");
    line("Audio:", formatTime(info.audioMs) + " (" + std::to_string(info.audioMs) + " ms)");
    line("Chunks:", std::to_string(info.chunks));
    line("Records:", std::to_string(info.records));
    line("Segments:", std::to_string(info.segments.size()));
    for (const SegmentInfo& s : info.segments) {
        out += "  " + formatTime(s.startMs) + " - " + formatTime(s.endMs) + "  " +
               printable(s.name) + "\n";
    }
    line("Markers:", std::to_string(info.markers.size()));
    for (const MarkerInfo& m : info.markers) {
        out += "  " + formatTime(m.timeMs) + "  " + printable(m.text) + "\n";
    }
    return out;
}

namespace {

const char* chunkKindName(std::uint8_t kind) {
    switch (kind) {
    case kMixedChunk:
        return "mixed";
    case kScreenChunk:
        return "screen";
    case kAudioChunk:
        return "audio";
    default:
        return "other";
    }
}

const char* streamName(std::uint8_t type) {
    return type == kScreenRecord ? "screen" : type == kAudioRecord ? "audio" : "other";
}

// One line of the working-layout dump, held back until it can be sorted into file order.
struct Line {
    std::uint64_t offset;
    int order; // chunk line before its records
    std::string text;
};

// The index is printed from 0, while the messages of checkStructure count chunks from 1. The unit
// is passed in because chunk durations are printed in "cs" for distribution files and in "ms" for
// working files.
std::string chunkLine(std::uint32_t index, std::uint64_t offset, const std::uint8_t* header,
                      const char* unit) {
    char text[160];
    // Mixed and unknown kinds count as screen chunks here; audio chunks alone get neither "key"
    // nor "continuation".
    const bool screenish = header[ch::kKind] != kAudioChunk;
    std::snprintf(text, sizeof text, "chunk %u offset %llu kind %s duration %u%s body %u%s", index,
                  static_cast<unsigned long long>(offset), chunkKindName(header[ch::kKind]),
                  getU32(header + ch::kDuration), unit, getU32(header + ch::kBodyLength),
                  screenish ? (isKeyChunk(header) ? " key" : " continuation") : "");
    return text;
}

// A record with a length but no data is marked as past its chunk. One of length 0 has no data to
// miss and gets no mark.
std::string recordLine(std::uint64_t offset, const char* stream, std::uint32_t delay,
                       std::uint32_t length, bool hasData, std::uint64_t position) {
    char text[160];
    std::snprintf(text, sizeof text, "  %llu %s delay %u length %u%s position %llu",
                  static_cast<unsigned long long>(offset), stream, delay, length,
                  hasData || length == 0 ? "" : " (past its chunk)",
                  static_cast<unsigned long long>(position));
    return text;
}

} // namespace

std::string dumpRecording(const std::u16string& path, Layout layout, std::ostream& out) {
    if (layout == Layout::Distribution) {
        COldPlayFile reader;
        if (!reader.Open(path.c_str(), 0)) {
            return "cannot be read as a recording";
        }
        // The walk already follows file order, so lines go straight to the output without being
        // collected.
        walkRecords(
            reader,
            [&](std::uint32_t chunk) {
                out << chunkLine(chunk, reader.chunk(chunk).offset, reader.chunk(chunk).header,
                                 "cs")
                    << '\n';
            },
            [&](std::uint8_t type, const std::uint8_t* data, std::uint32_t length,
                std::uint32_t delay, std::uint64_t clock, std::uint64_t offset) {
                // In this layout every stream's position is the shared clock.
                out << recordLine(offset, streamName(type), delay, length, data != nullptr, clock)
                    << '\n';
            });
        return {};
    }

    CPlayFile reader;
    if (!reader.Open(path.c_str())) {
        return "cannot be read as a recording";
    }
    // CPlayFile delivers one stream after the other, so the lines of both are gathered first and
    // memory use grows with the number of records.
    std::vector<Line> lines;
    for (std::int32_t kind : {kScreenStream, kAudioStream}) {
        // Chunk numbers are per stream in this layout, so the screen and audio chunks each start
        // from 0 in the dump.
        for (std::uint32_t i = 0; i < reader.chunkCount(kind); ++i) {
            const ChunkEntry* e = reader.chunk(kind, i);
            lines.push_back({e->offset, 0, chunkLine(i, e->offset, e->header, "ms")});
        }
        std::uint64_t position = 0;
        for (;;) {
            // Fetched before ReadNext, which may step to another chunk; the record's offset is
            // worked out from the chunk it was read from.
            const std::uint32_t chunk = reader.currentChunk(kind);
            const std::uint8_t* data = nullptr;
            std::uint32_t length = 0, delay = 0;
            std::int32_t chunkEnd = 0;
            const std::int32_t r = reader.ReadNext(kind, &data, &length, &delay, &chunkEnd);
            if (r < 0) {
                break;
            }
            if (r == 0 && chunkEnd && delay == 0 && length == 0 && data == nullptr) {
                continue;
            }
            position += delay;
            // r is the payload's offset inside the chunk; its record header is 5 bytes before.
            const std::uint64_t offset = reader.chunk(kind, chunk)->offset +
                                         static_cast<std::uint64_t>(r) - kRecordHeaderSize;
            // With a chunk at 1000 and r of 20, the record is listed at 1015. Order 1 places it
            // after a chunk line of the same offset.
            lines.push_back({offset, 1,
                             recordLine(offset, kind == kScreenStream ? "screen" : "audio", delay,
                                        length, data != nullptr, position)});
        }
    }
    // The offset decides, then the order field; lines equal in both keep the sequence in which
    // they were added.
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
        return a.offset != b.offset ? a.offset < b.offset : a.order < b.order;
    });
    for (const Line& l : lines) {
        out << l.text << '\n';
    }
    return {};
}

} // namespace norvi::tool
