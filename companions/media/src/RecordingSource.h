// The records of a recording of either layout in time order, each with its stream
// position, through the project's readers.
#pragma once

#include "recording/OldPlayFile.h"
#include "recording/PlayFile.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace norvi::media {

struct SourceRecord {
    bool screen = false;
    std::uint64_t position = 0;            // ms: the end of the span the record covers
    std::span<const std::uint8_t> payload; // empty for a still period or silence
    bool screenReset = false;              // first record of a key chunk: clear the image
};

struct SourceInfo {
    std::uint32_t width = 0; // from the first screen chunk's description, 0 when none
    std::uint32_t height = 0;
    std::uint64_t durationMs = 0; // the later of the two streams' ends
    std::uint32_t version = 0;
};

class RecordingSource {
public:
    RecordingSource();
    ~RecordingSource();
    RecordingSource(const RecordingSource&) = delete;
    RecordingSource& operator=(const RecordingSource&) = delete;

    // Empty when the file opened as a recording of either layout, else why not.
    std::string open(const std::u16string& path);
    // The next record in time order; false at the end. The payload stays valid until the
    // next call.
    bool next(SourceRecord* record);

private:
    struct Cursor;
    bool nextDistribution(SourceRecord* record);
    bool nextWorking(SourceRecord* record);

    std::unique_ptr<rec::COldPlayFile> distribution_;
    std::unique_ptr<rec::CPlayFile> working_;
    std::uint64_t clock_ = 0;
    std::uint32_t screenChunk_ = UINT32_MAX; // distribution: chunk of the last screen record
    std::unique_ptr<Cursor> screen_;
    std::unique_ptr<Cursor> audio_;
    std::vector<std::uint8_t> held_; // payload of the last working-layout record
};

// Opens path and reads it through: its frame size (the first screen chunk's description,
// else the first screen image) and duration. Empty, or why it cannot be read.
std::string probeRecording(const std::u16string& path, SourceInfo* info);

} // namespace norvi::media
