// Bitmaps and texts of the resource modules as Qt values.
#pragma once

#include "platform/Resources.h"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QString>
#include <cstdint>

namespace norvi::editor {

// Bitmap id (resource module first, then the fallback) decoded from its ".bmp" bytes; a
// null image when missing or damaged.
QImage resourceBitmap(const os::ResourceModules& modules, std::uint32_t id);

// Icon id with every picture its ".ico" bytes hold; an empty icon when missing or damaged.
QIcon resourceIcon(const os::ResourceModules& modules, std::uint32_t id);

// Text id; empty when neither module has it.
QString resourceText(const os::ResourceModules& modules, std::uint32_t id);

// The image with every pixel of colour `transparent` made fully transparent: the mask
// through which the picture is copied onto the background.
QImage maskedImage(const QImage& image, QColor transparent);

} // namespace norvi::editor
