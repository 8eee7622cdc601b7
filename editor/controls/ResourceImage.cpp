/*
 * Turns raw resource bytes into Qt images, icons and strings. Bitmap and icon bytes must pass the
 * platform decoder before a Qt reader sees them, and a failure at either stage yields a null or
 * empty value rather than an error.
 */
#include "ResourceImage.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

namespace norvi::editor {

QImage resourceBitmap(const os::ResourceModules& modules, std::uint32_t id) {
    const os::ResourceData data = modules.bitmap(id);
    if (!data || !os::decodeBitmapInfo(data.bytes()))
        return {};
    QImage image;
    if (!image.loadFromData(data.data, static_cast<int>(data.size), "BMP"))
        return {};
    return image;
}

QString resourceText(const os::ResourceModules& modules, std::uint32_t id) {
    return QString::fromStdU16String(modules.text(id));
}

QImage maskedImage(const QImage& image, QColor transparent) {
    // The conversion gives each pixel 32 bits with alpha, which the QRgb row access below relies
    // on, and leaves the caller's image untouched.
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    // Alpha is masked off on both sides, so a pixel matches by red, green and blue alone.
    const QRgb key = transparent.rgb() & RGB_MASK;
    for (int y = 0; y < out.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            if ((row[x] & RGB_MASK) == key)
                row[x] = 0;
        }
    }
    return out;
}

QIcon resourceIcon(const os::ResourceModules& modules, std::uint32_t id) {
    const os::ResourceData data = modules.find(os::ResourceType::Icon, id);
    QIcon icon;
    if (!data || !os::decodeIcon(data.bytes()))
        return icon;
    QByteArray bytes(reinterpret_cast<const char*>(data.data), static_cast<qsizetype>(data.size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "ICO");
    for (int i = 0; i < reader.imageCount(); ++i) {
        if (!reader.jumpToImage(i))
            break;
        const QImage image = reader.read();
        // A picture that cannot be read is left out and the icon keeps the others.
        if (!image.isNull())
            icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

} // namespace norvi::editor
