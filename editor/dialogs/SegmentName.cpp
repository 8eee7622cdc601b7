#include "SegmentName.h"

#include <QStringDecoder>
#include <algorithm>
#include <cstring>

namespace norvi::editor {

namespace {

// The UTF-16 units of the bytes without trailing zero units, or empty when they are not
// well-formed text: odd length, a zero or control unit inside, a lone surrogate.
QString utf16Reading(const char* bytes, int length) {
    if (length < 2 || length % 2 != 0)
        return {};
    QString text;
    for (int i = 0; i + 1 < length; i += 2) {
        const auto low = static_cast<unsigned char>(bytes[i]);
        const auto high = static_cast<unsigned char>(bytes[i + 1]);
        text.append(QChar(char16_t(low | (high << 8))));
    }
    while (!text.isEmpty() && text.back().unicode() == 0)
        text.chop(1);
    if (text.isEmpty())
        return {};
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        if (unit < 0x20 && unit != u'\t')
            return {};
        if (QChar::isHighSurrogate(unit)) {
            if (i + 1 >= text.size() || !QChar::isLowSurrogate(text.at(i + 1).unicode()))
                return {};
            ++i;
        } else if (QChar::isLowSurrogate(unit)) {
            return {};
        }
    }
    return text;
}

// The 8-bit text up to its first zero, when it is valid in the system code page.
bool eightBitReading(const char* bytes, int length, QString* text) {
    const int end = static_cast<int>(std::find(bytes, bytes + length, '\0') - bytes);
    QStringDecoder decoder(QStringDecoder::Utf8);
    *text = decoder(QByteArrayView(bytes, end));
    return !decoder.hasError();
}

} // namespace

bool nameBytesLookUtf16(const char* bytes, int length) {
    if (utf16Reading(bytes, length).isEmpty())
        return false;
    // 8-bit text is followed by zeros only; Latin text in UTF-16 has zero high bytes
    // between its characters, and other UTF-16 text rarely is valid 8-bit text.
    const int end = static_cast<int>(std::find(bytes, bytes + length, '\0') - bytes);
    const bool zerosAfter = std::all_of(bytes + end, bytes + length, [](char c) { return c == 0; });
    const bool controls = std::any_of(bytes, bytes + end, [](char c) {
        return static_cast<unsigned char>(c) < 0x20 && c != '\t';
    });
    QString narrow;
    return !(zerosAfter && !controls && eightBitReading(bytes, length, &narrow));
}

QString segmentNameText(const SegmentRecord& record) {
    const int length = std::min<int>(record.nameLength, sizeof record.name);
    if (length == 0)
        return {};
    if (nameBytesLookUtf16(record.name, length))
        return utf16Reading(record.name, length);
    QString text;
    eightBitReading(record.name, length, &text);
    return text;
}

int storeSegmentName(SegmentRecord& record, const QString& text, std::uint32_t version) {
    const int length = static_cast<int>(std::min<qsizetype>(text.size() * 2, 255));
    if (version >= kUtf16NamesVersion) {
        std::memcpy(record.name, text.utf16(), static_cast<std::size_t>(length));
    } else {
        QByteArray bytes = text.normalized(QString::NormalizationForm_C).toUtf8();
        // The field holds the text and its zero: cut at a character boundary.
        const int room = static_cast<int>(sizeof record.name) - 1;
        if (bytes.size() > room) {
            int cut = room;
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

} // namespace norvi::editor
