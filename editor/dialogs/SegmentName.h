// Names of segments and markers: the record's 8-bit name bytes shown as text, and text
// stored back into a record the way the recording's version expects.
#pragma once

#include "engine/SegmentRecord.h"

#include <QString>
#include <cstdint>

namespace norvi::editor {

// From this recording version on, names are stored as UTF-16 bytes.
inline constexpr std::uint32_t kUtf16NamesVersion = 2306;
// The name box takes at most this many characters.
inline constexpr int kMaxNameChars = 127;

// True when the bytes read as UTF-16 text rather than as 8-bit text.
bool nameBytesLookUtf16(const char* bytes, int length);

// The record's name (nameLength bytes) as text; UTF-16 when the bytes look like it, else
// 8-bit text in the system code page (UTF-8), up to its first zero.
QString segmentNameText(const SegmentRecord& record);

// Stores text as the record's name and returns the name length, 2 bytes per character and
// at most 255. Before kUtf16NamesVersion the text is stored as composed 8-bit text with
// its terminating zero, else as its UTF-16 bytes. Bytes past the name length stay.
int storeSegmentName(SegmentRecord& record, const QString& text, std::uint32_t version);

// The first of the count records in list other than except whose name reads as the same text
// as record's,
// whichever way each is stored (names from older files are 8-bit text, typed names of newer
// recordings UTF-16); composed and decomposed forms count as the same. Null when none.
const SegmentRecord* findSameName(SegmentRecord* const* list, std::int32_t count,
                                  const SegmentRecord& record, const SegmentRecord* except);

} // namespace norvi::editor
