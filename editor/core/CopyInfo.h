// The copy-info document: how one editor tells the others what it put in the shared
// copy slot. Written to a file in the per-user runtime folder and sent as text.
#pragma once

#include "XmlDoc.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace norvi::editor {

// The copy slot's fields that the document carries.
struct CopyInfo {
    std::u16string fileName; // the temporary recording holding the copied range
    std::uint32_t processId = 0;
    std::uint32_t windowHandle = 0;
    std::int32_t audio = 0;
    std::int32_t video = 0;
};

// The slot's file name buffer, terminator included.
inline constexpr std::size_t kCopySlotFileCapacity = 1024;

inline constexpr std::u16string_view kCopyInfoDocumentName = u"zaDovuvoCopy.xml";

// Bits of the fields a reading took.
enum CopyInfoField : unsigned {
    kCopyInfoFileName = 1,
    kCopyInfoProcessId = 2,
    kCopyInfoWindowHandle = 4,
    kCopyInfoAudio = 8,
    kCopyInfoVideo = 16,
};

struct CopyInfoRead {
    unsigned fields = 0; // CopyInfoField bits
    // Why a FileName element that was found was not taken; empty otherwise.
    std::u16string refused;
};

// The document's file in the per-user runtime folder; empty when there is no such folder.
std::u16string CopyInfoPath();

// Builds the document of info in doc (which is cleared first).
void BuildCopyInfo(CXmlDoc& doc, const CopyInfo& info);

// Builds the document and saves it to path, replacing an earlier one. *text receives the
// document text for the other editors also when saving fails.
bool WriteCopyInfo(const CopyInfo& info, std::u16string_view path, std::u16string* text);

// Takes the fields present in the document into info, each only after the one found
// before it; the fields not found keep their values.
CopyInfoRead ReadCopyInfoText(std::u16string_view text, CopyInfo& info);
// Nothing is taken when the file cannot be read.
CopyInfoRead ReadCopyInfoFile(std::u16string_view path, CopyInfo& info);

// Decimal text as a signed 32-bit number: leading blanks, a sign, digits up to the first
// other character; 0 without digits, clamped when out of range.
std::int32_t ParseSigned32(std::u16string_view text);

// Whether path can name a slot file: a name made by the unique-name function ("~U" ...
// ".tmp") directly in this process's temporary folder. A document's file name is outside
// input; only such a file is deleted on its word.
bool IsSlotFilePath(std::u16string_view path);

} // namespace norvi::editor
