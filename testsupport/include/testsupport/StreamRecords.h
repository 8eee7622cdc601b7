#pragma once

// What a reader delivers of a stream, record by record, for comparing streams in tests.

#include "engine/IReadFile.h"
#include "testsupport/RecordingBuilder.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <ostream>
#include <vector>

namespace norvi::test {

struct StreamRecord {
    std::vector<uint8_t> payload; // without a splice mark in front
    uint64_t position = 0;        // end of the record in its stream
    // The payload had a splice mark in front. Not part of equality: the tests of where
    // the engine marks splices look at it themselves.
    bool spliced = false;
    bool operator==(const StreamRecord& o) const {
        return payload == o.payload && position == o.position;
    }
};
using StreamRecords = std::vector<StreamRecord>;

void PrintTo(const StreamRecord& r, std::ostream* os);

// The records with a payload, from the reader's current place to the end of the stream.
StreamRecords readStreamRecords(IReadFile& file, int32_t kind);

// The same from the start of the stream: seeking past the end puts the screen reader on
// the first chunk, seeking audio to 0 on the first record.
StreamRecords readWholeStream(IReadFile& file, int32_t kind);

// The records with a payload of one stream of a built recording, where the builder put
// them.
StreamRecords builtStreamRecords(const BuiltRecording& built, uint8_t stream);

// Equal streams; otherwise says from which record on they differ and shows a few.
::testing::AssertionResult sameStream(const StreamRecords& got, const StreamRecords& want);

} // namespace norvi::test
