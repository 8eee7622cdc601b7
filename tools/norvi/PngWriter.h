// PNG pictures of a screen image, written with zlib alone: the picture commands start without
// the video libraries.
#pragma once

#include "platform/File.h"
#include "screencodec/ScreenCodec.h"

#include <cstddef>
#include <functional>

namespace norvi::tool {

// Takes the picture's bytes in order, a few pieces at a time; false stops the writing.
using PngSink = std::function<bool(const os::WritePiece* pieces, std::size_t count)>;

// Writes a PNG picture (8-bit RGB, not interlaced) of image, whose rows keep blue first,
// through sink. False when image is empty or too large, zlib fails or sink refuses. Rows are
// filtered by their difference to the row above, which suits screens: most rows repeat the
// one above them. Strips of a large picture are compressed on threads of their own, each
// into one buffer that goes to sink as it is, as a chunk of the picture's data.
bool encodePng(const screen::Image& image, const PngSink& sink);

} // namespace norvi::tool
