/*
 * Writes and reads a small SOAP-style XML document carrying the five fields of CopyInfo.
 * BuildCopyInfo lays the document out and WriteCopyInfo saves it, while the text reader and the
 * file reader both end in the same helper, which walks the document with its cursor. The writer's
 * field order and the reader's search order must agree. A reading reports as bits which fields it
 * took, so a caller can tell a field that was absent from one that held 0.
 */
#include "CopyInfo.h"

#include "platform/Path.h"
#include "platform/TempFiles.h"

#include <limits>
#include <string>

namespace norvi::editor {

namespace {

// No reader checks the namespace; it only has to stay the same.
constexpr std::u16string_view kSoapNamespace = u"urn:norvi:copy-info";
constexpr std::u16string_view kSiteName = u"norvi.win2";

std::u16string decimal(std::uint32_t value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

// A fixed list, so the blanks skipped before a number do not depend on the locale.
bool isSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

CopyInfoRead readCopyInfo(CXmlDoc& doc, CopyInfo& info) {
    CopyInfoRead read;
    // Each call moves the cursor for the next one, and || stops at the first failure. Without a
    // CopyInfo element inside SOAP:Body the result has no bits set and info is untouched.
    if (!doc.FindChild(u"SOAP:Body") || !doc.StepIn() || !doc.FindChild(u"CopyInfo") ||
        !doc.StepIn()) {
        return read;
    }
    // Each search goes on after the element found last, so the order of the fields matters.
    if (doc.FindChild(u"FileName")) {
        std::u16string name = doc.ChildText();
        // The capacity counts the terminator, so 1023 characters are the most that fit and 1024
        // are refused. A refusal only leaves the name and its bit alone; the fields after it are
        // still read.
        if (name.size() >= kCopySlotFileCapacity) {
            read.refused = u"FileName of " + decimal(static_cast<std::uint32_t>(name.size())) +
                           u" characters does not fit the copy slot";
        } else if (name.find(u'\0') != std::u16string::npos) {
            read.refused = u"FileName holds a zero character";
        } else {
            info.fileName = std::move(name);
            read.fields |= kCopyInfoFileName;
        }
    }
    if (doc.FindChild(u"ProcessID")) {
        info.processId = static_cast<std::uint32_t>(ParseSigned32(doc.ChildText()));
        read.fields |= kCopyInfoProcessId;
    }
    if (doc.FindChild(u"WindowHandle")) {
        info.windowHandle = static_cast<std::uint32_t>(ParseSigned32(doc.ChildText()));
        read.fields |= kCopyInfoWindowHandle;
    }
    if (doc.FindChild(u"Audio")) {
        info.audio = ParseSigned32(doc.ChildText());
        read.fields |= kCopyInfoAudio;
    }
    if (doc.FindChild(u"Video")) {
        info.video = ParseSigned32(doc.ChildText());
        read.fields |= kCopyInfoVideo;
    }
    return read;
}

} // namespace

std::u16string CopyInfoPath() {
    const std::string folder = os::runtimeFolder();
    if (folder.empty()) {
        return {};
    }
    return os::fromNative(folder) + u"/" + std::u16string(kCopyInfoDocumentName);
}

void BuildCopyInfo(CXmlDoc& doc, const CopyInfo& info) {
    doc.ParseText(nullptr);
    doc.InsertElement(u"SOAP:Envelope");
    doc.SetAttribute(doc.MainPosition(), u"xmlns:SOAP", kSoapNamespace);
    doc.StepIn();
    doc.InsertElement(u"SOAP:Header");
    doc.StepIn();
    doc.InsertElement(u"SecurityContext");
    doc.InsertChildElement(u"UserName");
    doc.InsertChildElement(u"Password");
    doc.InsertChildElement(u"SiteName", kSiteName);
    // Leaves SOAP:Header, so that SOAP:Body becomes its sibling. Without this step Body would land
    // inside the header, where the reader does not look.
    doc.StepOut();
    doc.InsertElement(u"SOAP:Body");
    doc.StepIn();
    doc.InsertElement(u"CopyInfo");
    // These go in the order in which readCopyInfo searches. If Audio came before ProcessID, the
    // reader would already be past it after finding ProcessID and would miss it.
    doc.InsertChildElement(u"FileName", info.fileName);
    doc.InsertChildElement(u"ProcessID", decimal(info.processId));
    doc.InsertChildElement(u"WindowHandle", decimal(info.windowHandle));
    doc.InsertChildElement(u"Audio", decimal(static_cast<std::uint32_t>(info.audio)));
    doc.InsertChildElement(u"Video", decimal(static_cast<std::uint32_t>(info.video)));
}

bool WriteCopyInfo(const CopyInfo& info, std::u16string_view path, std::u16string* text) {
    CXmlDoc doc;
    BuildCopyInfo(doc, info);
    if (text != nullptr) {
        *text = doc.Text();
    }
    return doc.SaveFile(path);
}

CopyInfoRead ReadCopyInfoText(std::u16string_view text, CopyInfo& info) {
    CXmlDoc doc;
    doc.ParseText(text);
    return readCopyInfo(doc, info);
}

CopyInfoRead ReadCopyInfoFile(std::u16string_view path, CopyInfo& info) {
    CXmlDoc doc;
    if (!doc.LoadFile(path)) {
        return {};
    }
    return readCopyInfo(doc, info);
}

std::int32_t ParseSigned32(std::u16string_view text) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    // Held in 64 bits so that digits can run past the 32-bit range before clamping. The check in
    // the loop lets it grow to 2147483648 * 10 + 9 at most, however long the text is.
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        // Past the range the value no longer changes the clamped result.
        if (value <= -kMin) {
            value = value * 10 + (text[i] - u'0');
        }
    }
    value = negative ? -value : value;
    // "2147483648" is cut to 2147483647, while "-2147483648" fits exactly. " -12abc" gives -12.
    return static_cast<std::int32_t>(value > kMax ? kMax : value < kMin ? kMin : value);
}

bool IsSlotFilePath(std::u16string_view path) {
    const std::size_t slash = path.rfind(u'/');
    if (slash == std::u16string_view::npos || path.find(u'\0') != std::u16string_view::npos) {
        return false;
    }
    const std::u16string_view name = path.substr(slash + 1);
    // The prefix and the ending make up 6 characters, so at least one more must stand between
    // them: "~U.tmp" is refused and "~U1.tmp" passes.
    if (name.size() <= 6 || !name.starts_with(u"~U") || !name.ends_with(u".tmp")) {
        return false;
    }
    return os::folderOf(path) == os::tempFolder();
}

} // namespace norvi::editor
