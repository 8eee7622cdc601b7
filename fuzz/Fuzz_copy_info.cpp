// The copy-info document arrives as text from other editors: parsing any text must keep the
// element index consistent, and a rebuilt document must read back the same fields.
#include "CopyInfo.h"
#include "XmlDoc.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string text(size / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    }
    norvi::editor::CXmlDoc doc;
    doc.ParseText(std::u16string_view(text));

    norvi::editor::CopyInfo info;
    norvi::editor::ReadCopyInfoText(text, info);
    norvi::editor::CXmlDoc rebuilt;
    norvi::editor::BuildCopyInfo(rebuilt, info);
    norvi::editor::CopyInfo again;
    norvi::editor::ReadCopyInfoText(rebuilt.Text(), again);
    if (again.fileName != info.fileName || again.audio != info.audio || again.video != info.video ||
        again.processId != info.processId || again.windowHandle != info.windowHandle) {
        std::abort();
    }
    return 0;
}
