/*
 * Converts between a record's raw name bytes and text, and finds records with equal names. Reading
 * judges the encoding from the bytes themselves, while storing picks it from the recording
 * version. Comparison therefore goes through decoded text, not bytes.
 */
#include "SegmentName.h"

#include "recording/SegmentBlock.h"

#include <algorithm>
#include <cstring>

namespace norvi::editor {

bool nameBytesLookUtf16(const char* bytes, int length) {
    return rec::nameBytesLookUtf16({bytes, static_cast<std::size_t>(std::max(length, 0))});
}

QString segmentNameText(const SegmentRecord& record) {
    const int length = std::min<int>(record.nameLength, sizeof record.name);
    return QString::fromStdString(rec::nameText({record.name, static_cast<std::size_t>(length)}));
}

int storeSegmentName(SegmentRecord& record, const QString& text, std::uint32_t version) {
    // The length counts UTF-16 bytes in both branches. "Intro" gives 10: an older recording gets 5
    // text bytes and zeros in bytes 5 to 9, a newer one 10 bytes of UTF-16.
    const int length = static_cast<int>(std::min<qsizetype>(text.size() * 2, 255));
    if (version >= kUtf16NamesVersion) {
        std::memcpy(record.name, text.utf16(), static_cast<std::size_t>(length));
    } else {
        QByteArray bytes = text.normalized(QString::NormalizationForm_C).toUtf8();
        // The field holds the text and its zero: cut at a character boundary.
        const int room = static_cast<int>(sizeof record.name) - 1;
        if (bytes.size() > room) {
            int cut = room;
            // bytes[cut] is the first byte to be dropped. While it is a UTF-8 continuation byte
            // (10xxxxxx), the cut would split a character, so it moves back to that character's
            // lead byte.
            while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80)
                --cut;
            bytes.truncate(cut);
        }
        std::memcpy(record.name, bytes.constData(), static_cast<std::size_t>(bytes.size()));
        // Zero from the terminator to the name length, so that no rest of an earlier,
        // longer name is kept as part of this one.
        const int zeroTo = std::max<int>(static_cast<int>(bytes.size()) + 1, length);
        std::memset(
            record.name + bytes.size(), 0,
            static_cast<std::size_t>(std::min<int>(zeroTo, sizeof record.name) - bytes.size()));
    }
    record.nameLength = static_cast<std::uint8_t>(length);
    return length;
}

const SegmentRecord* findSameName(SegmentRecord* const* list, std::int32_t count,
                                  const SegmentRecord& record, const SegmentRecord* except) {
    const QString text = segmentNameText(record).normalized(QString::NormalizationForm_C);
    // A null list or null entries are passed over, giving no match.
    for (std::int32_t i = 0; list && i < count; ++i) {
        if (list[i] && list[i] != except &&
            segmentNameText(*list[i]).normalized(QString::NormalizationForm_C) == text)
            return list[i];
    }
    return nullptr;
}

} // namespace norvi::editor
