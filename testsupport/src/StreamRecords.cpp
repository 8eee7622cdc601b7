/*
 * Collects one stream of a recording as payloads with absolute times, either by reading through
 * IReadFile or from the builder's own list, so that sameStream() can compare the two. Records
 * without payload are left out on both sides, but their delays still move the later times.
 */
#include "testsupport/StreamRecords.h"

#include "recording/Format.h"

#include <algorithm>
#include <climits>

namespace norvi::test {

// GoogleTest finds this by argument-dependent lookup and prints the size and time instead of raw
// bytes.
void PrintTo(const StreamRecord& r, std::ostream* os) {
    *os << r.payload.size() << " bytes at " << r.position;
}

StreamRecords readStreamRecords(IReadFile& file, int32_t kind) {
    StreamRecords out;
    uint64_t position = 0;
    // A reader that never ends is a fault the guard turns into a short stream.
    for (int guard = 0; guard < 10000000; ++guard) {
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        uint32_t delay = 0;
        int32_t chunkEnd = 0;
        if (file.ReadNext(kind, &data, &length, &delay, &chunkEnd) < 0) {
            break;
        }
        // Added before the payload test, so an empty record still counts: an empty one with delay
        // 300 and then a full one with delay 300 put the latter at 600.
        position += delay;
        if (data != nullptr && length != 0) {
            // A splice mark at the front of an audio payload is cut off and kept as the flag, so
            // the payload compares without it.
            const std::size_t skip = kind == kAudioStream ? rec::spliceMarkSize(data, length) : 0;
            const bool spliced = skip != 0;
            out.push_back({std::vector<uint8_t>(data + skip, data + length), position, spliced});
        }
    }
    return out;
}

StreamRecords readWholeStream(IReadFile& file, int32_t kind) {
    if (kind == kScreenStream) {
        file.SeekImage(UINT32_MAX);
    } else {
        file.SeekAudio(0);
    }
    return readStreamRecords(file, kind);
}

StreamRecords builtStreamRecords(const BuiltRecording& built, uint8_t stream) {
    StreamRecords out;
    for (const BuiltRecord& r : built.streamRecords(stream)) {
        if (r.payloadLength != 0) {
            const auto first = built.bytes.begin() + static_cast<std::ptrdiff_t>(r.payloadOffset);
            out.push_back({std::vector<uint8_t>(first, first + r.payloadLength), r.position});
        }
    }
    return out;
}

::testing::AssertionResult sameStream(const StreamRecords& got, const StreamRecords& want) {
    for (size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
        // The size tests come first and guard the indexing; a stream that ends early counts as a
        // difference at that index.
        if (i >= got.size() || i >= want.size() || !(got[i] == want[i])) {
            auto r = ::testing::AssertionFailure() << "records differ from #" << i << ":";
            // Shows up to six records from the first difference on, leaving a side blank once its
            // stream has ended.
            for (size_t k = i; k < i + 6; ++k) {
                r << "\n  read ";
                if (k < got.size()) {
                    r << got[k].payload.size() << " bytes at " << got[k].position;
                }
                r << " / expected ";
                if (k < want.size()) {
                    r << want[k].payload.size() << " bytes at " << want[k].position;
                }
            }
            return r << "\n  (" << got.size() << " read, " << want.size() << " expected)";
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace norvi::test
