// What the norvi tool reads from a recording: its structure, its figures, its records.
#pragma once

#include "recording/Format.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace norvi::tool {

enum class Layout { Distribution, Working };

const char* layoutName(Layout layout);

struct SegmentInfo {
    std::uint64_t startMs = 0;
    std::uint64_t endMs = 0;
    std::string name;
};

struct MarkerInfo {
    std::uint64_t timeMs = 0;
    std::string text;
};

struct RecordingInfo {
    Layout layout = Layout::Distribution;
    std::uint32_t version = 0;
    std::uint64_t fileLength = 0;
    std::uint64_t durationMs = 0; // header total x 10
    std::uint64_t screenMs = 0;
    std::uint64_t audioMs = 0;
    std::uint32_t chunks = 0;
    std::uint64_t records = 0;
    std::vector<SegmentInfo> segments;
    std::vector<MarkerInfo> markers;
};

// Checks that path is a recording whose chunks all fit in the file. Returns an empty
// string and sets *layout when it is sound, else the reason in a few words. With warning
// given, a file that the readers take as far as it holds (a header that claims more
// chunks or a greater length than the file has, a last chunk cut short) is accepted and
// *warning says what is missing in one line; otherwise it is refused.
// *chunks (when not null) receives the place and header of every chunk whose header the
// file holds, for a reader that would otherwise read them again.
std::string checkStructure(const std::u16string& path, Layout* layout,
                           std::string* warning = nullptr,
                           std::vector<rec::WrittenChunk>* chunks = nullptr);

// Reads the figures of a recording that checkStructure accepted. Empty string or reason.
std::string readInfo(const std::u16string& path, Layout layout, RecordingInfo* info);

// One JSON object on one line.
std::string infoJson(const RecordingInfo& info);
std::string infoText(const std::string& path, const RecordingInfo& info);

// A line per chunk and per record, in file order. Empty string or reason.
std::string dumpRecording(const std::u16string& path, Layout layout, std::ostream& out);

// h:mm:ss.t
std::string formatTime(std::uint64_t ms);

} // namespace norvi::tool
