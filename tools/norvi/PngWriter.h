// PNG pictures of a screen image, written with zlib alone: the picture commands start without
// the video libraries.
#pragma once

#include "screencodec/ScreenCodec.h"

#include <cstdint>
#include <vector>

namespace norvi::tool {

// The bytes of a PNG picture (8-bit RGB, not interlaced) of image, whose rows keep blue
// first. Empty when image is empty or zlib fails. Rows are filtered by their difference to
// the row above, which suits screens: most rows repeat the one above them. Strips of a large
// picture are compressed on threads of their own.
std::vector<std::uint8_t> encodePng(const screen::Image& image);

} // namespace norvi::tool
