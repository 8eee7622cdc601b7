#include "recording/Conversion.h"

#include "recording/OldPlayFile.h"
#include "recording/OldRecordFile.h"
#include "recording/PlayFile.h"
#include "recording/RecordFile.h"

#include <algorithm>
#include <mutex>
#include <type_traits>

namespace norvi::rec {

namespace {

constexpr std::uint32_t kMaxScreenPayload = 0xFFFFF;
constexpr std::uint32_t kMaxAudioPayload = 0x7FFFF;
// Longer delays than a record can hold are carried by empty records of this length, so
// that positions survive pauses of more than 65,535 ms.
constexpr std::uint64_t kGapPiece = 60000;

// inPlace: data is a payload in the source's mapping, right after its record header.
template <typename Writer, typename Kind>
void addRecord(Writer& writer, Kind kind, const std::uint8_t* data, std::uint32_t length,
               std::uint64_t delay, bool inPlace = false) {
    while (delay > 0xFFFF) {
        writer.AddRecord(kind, nullptr, 0, static_cast<std::uint32_t>(kGapPiece));
        delay -= kGapPiece;
    }
    if constexpr (std::is_same_v<Writer, CRecordFile>) {
        if (inPlace && data != nullptr) {
            writer.AddRecordFrom(kind, data - kRecordHeaderSize, length,
                                 static_cast<std::uint32_t>(delay));
            return;
        }
    }
    writer.AddRecord(kind, data, length, static_cast<std::uint32_t>(delay));
}

} // namespace

std::int32_t ConvertToWorking(const char16_t* source, const char16_t* target,
                              bool dropLeadingSilence, const ProgressFn& progress,
                              std::vector<WrittenChunk>* written,
                              const std::vector<WrittenChunk>* sourceChunks) {
    COldPlayFile reader;
    reader.SetKnownChunks(sourceChunks);
    if (!reader.Open(source, 0)) {
        return 0;
    }
    CRecordFile writer(dropLeadingSilence);
    std::uint32_t blockLength = 0, segments = 0, markers = 0;
    const std::uint8_t* block = reader.GetSegmentBlock(&blockLength, &segments, &markers);
    writer.SetSegmentBlock(block, blockLength, segments, markers);
    writer.SetVersion(reader.GetVersion());
    if (!writer.Create(target)) {
        return 0;
    }
    writer.SetWriteBehind(CRecordFile::kWriteBehind);
    writer.ReserveSpace(reader.dataLength());
    writer.SetChunkLog(written);

    std::uint64_t screenCarry = 0; // audio time since the last screen record
    std::uint64_t audioCarry = 0;  // screen time since the last audio record
    bool firstAudio = true;
    std::uint32_t chunkIndex = 0;
    std::uint8_t chunkHeader[kChunkHeaderSize];
    // Held a source chunk at a time: other writers wait a chunk at most.
    std::unique_lock<CRecordFile> held(writer);
    for (;;) {
        std::uint8_t type = 0;
        const std::uint8_t* data = nullptr;
        std::uint32_t length = 0, delay = 0;
        std::int32_t chunkEnd = 0;
        const std::int32_t r = reader.NextRecord(&type, &data, &length, &delay, &chunkEnd);
        if (r < 0) {
            break;
        }
        if (r == 0 && chunkEnd) {
            if (reader.GetChunkHeader(chunkIndex, chunkHeader)) {
                writer.SetTemplate(chunkHeader);
            }
            ++chunkIndex;
            if (screenCarry > 0) {
                addRecord(writer, kScreenStream, nullptr, 0, screenCarry);
            }
            screenCarry = 0;
            writer.Flush(1);
            if (writer.writeFailed()) {
                return 0; // a copy that lacks records is no copy
            }
            held.unlock();
            if (progress) {
                progress(reader.currentFileOffset(), reader.dataLength());
            }
            held.lock();
            continue;
        }
        // Records in the source's mapping are written from there: the reader lives until
        // the writer has written everything. An empty record keeps its place there too
        // (data then points past its header), so that runs of records stay one piece.
        const bool inPlace = reader.payloadsStay();
        if (type == kScreenRecord) {
            if (data == nullptr || length == 0 || length > kMaxScreenPayload) {
                length = 0;
            }
            addRecord(writer, kScreenStream, length || inPlace ? data : nullptr, length,
                      delay + screenCarry, inPlace);
            screenCarry = 0;
            audioCarry += delay;
        } else if (type == kAudioRecord) {
            if (data == nullptr || length == 0 || length > kMaxAudioPayload) {
                length = 0;
            }
            if (firstAudio && audioCarry > 2300) {
                addRecord(writer, kAudioStream, nullptr, 0, audioCarry);
                addRecord(writer, kAudioStream, length || inPlace ? data : nullptr, length, delay,
                          inPlace);
            } else {
                addRecord(writer, kAudioStream, length || inPlace ? data : nullptr, length,
                          delay + audioCarry, inPlace);
            }
            audioCarry = 0;
            firstAudio = false;
            screenCarry += delay;
        } else {
            // A record of no known stream still takes its time in both.
            screenCarry += delay;
            audioCarry += delay;
        }
    }
    if (reader.GetChunkHeader(chunkIndex, chunkHeader)) {
        writer.SetTemplate(chunkHeader);
    }
    if (screenCarry != 0) {
        addRecord(writer, kScreenStream, nullptr, 0, screenCarry);
    }
    if (audioCarry != 0) {
        addRecord(writer, kAudioStream, nullptr, 0, audioCarry);
    }
    writer.Flush(1);
    return writer.WritePending() ? 1 : 0;
}

namespace {

// One stream of a working-layout file read ahead by one record.
struct StreamCursor {
    CPlayFile& file;
    std::int32_t kind;
    const std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    std::uint64_t position = 0; // of the pending record
    bool pending = false;
    bool ended = false;
    bool lastOfChunk = false;    // the pending record ends its chunk
    bool boundaryBefore = false; // a chunk ended before the pending record

    // Reads one step: a record, or a bare chunk boundary (boundaryBefore, no record).
    void step() {
        pending = false;
        lastOfChunk = false;
        std::uint32_t delay = 0;
        std::int32_t chunkEnd = 0;
        const std::int32_t r = file.ReadNext(kind, &data, &length, &delay, &chunkEnd);
        if (r < 0) {
            ended = true;
            return;
        }
        if (r == 0 && chunkEnd && data == nullptr && length == 0 && delay == 0) {
            boundaryBefore = true;
            return;
        }
        position += delay;
        pending = true;
        lastOfChunk = chunkEnd != 0;
    }
    // Reads up to the next record or the end.
    void next() {
        boundaryBefore = false;
        do {
            step();
        } while (!pending && !ended);
    }
};

} // namespace

std::int32_t ConvertToDistribution(const char16_t* source, const char16_t* target,
                                   const ProgressFn& progress) {
    CPlayFile reader;
    if (!reader.Open(source)) {
        return 0;
    }
    // Working-layout files carry no magic; anything else (a distribution-layout file
    // above all) would be read as chunks of no stream and come out empty.
    if (getU32(reader.header() + fh::kMagic) != 0) {
        return 0;
    }
    COldRecordFile writer;
    std::uint32_t blockLength = 0, segments = 0, markers = 0;
    const std::uint8_t* block = reader.GetSegmentBlock(&blockLength, &segments, &markers);
    writer.SetSegmentBlock(block, blockLength, segments, markers);
    writer.SetVersion(reader.GetVersion());
    if (!writer.Create(target)) {
        return 0;
    }
    writer.SetWriteBehind(COldRecordFile::kWriteBehind);
    writer.ReserveSpace(getU32(reader.header() + fh::kFileLength));
    const std::uint64_t total =
        std::max(reader.duration(kScreenStream), reader.duration(kAudioStream));
    std::uint64_t written = 0; // position of the last record written

    StreamCursor screen{reader, kScreenStream};
    StreamCursor audio{reader, kAudioStream};
    const auto write = [&](StreamCursor& c, std::uint8_t type) {
        writer.AddRecord(type, c.data, c.length, static_cast<std::uint32_t>(c.position - written));
        written = c.position;
    };
    audio.next();

    // Every screen chunk becomes one output chunk with its screen description; the audio
    // that falls into its time goes with it.
    for (std::uint32_t i = 0; i < reader.chunkCount(kScreenStream); ++i) {
        writer.SetTemplate(reader.chunk(kScreenStream, i)->header);
        do {
            screen.step();
            if (!screen.pending) {
                break;
            }
            while (audio.pending && audio.position < screen.position) {
                write(audio, kAudioRecord);
                audio.next();
            }
            write(screen, kScreenRecord);
        } while (!screen.lastOfChunk);
        while (audio.pending && audio.position <= screen.position) {
            write(audio, kAudioRecord);
            audio.next();
        }
        writer.Flush();
        if (writer.writeFailed()) {
            return 0;
        }
        if (progress) {
            progress(written, total);
        }
    }

    // Audio beyond the screen stream: a chunk per audio chunk, at most 60 s each.
    writer.SetTemplate(nullptr);
    std::uint64_t chunkStart = written;
    while (audio.pending) {
        const bool endsChunk = audio.lastOfChunk;
        write(audio, kAudioRecord);
        audio.next();
        if (endsChunk || audio.boundaryBefore || written - chunkStart >= kGapPiece) {
            writer.Flush();
            chunkStart = written;
        }
    }
    if (written < total) {
        addRecord(writer, kScreenRecord, nullptr, 0, total - written);
        writer.Flush();
    }
    writer.Flush();
    if (!writer.WritePending()) {
        return 0;
    }
    if (progress) {
        progress(total, total);
    }
    return 1;
}

} // namespace norvi::rec
