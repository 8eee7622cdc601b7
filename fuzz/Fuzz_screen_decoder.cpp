// Screen payloads on arbitrary bytes. The input is a list of entries: one control byte (bit 0:
// clear the image first), a 24-bit little-endian length, then that many payload bytes (fewer
// at the end of the input). A refused payload must leave the image exactly as it was; an
// accepted one must leave a well-formed image, which the encoder must then reproduce from
// the image before it.
#include "screencodec/ScreenCodec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using norvi::screen::Image;

// Images up to this many pixels are compared in full and re-encoded.
constexpr std::size_t kCheckedPixels = 256 * 256;

bool wellFormed(const Image& image) {
    if (image.pixels.empty()) {
        return image.width == 0 && image.height == 0;
    }
    return image.width >= 1 && image.height >= 1 && image.width <= norvi::screen::kMaxDimension &&
           image.height <= norvi::screen::kMaxDimension &&
           image.pixels.size() == std::size_t{image.width} * image.height * 3;
}

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

void reencode(const Image& before, const Image& after) {
    norvi::screen::ScreenEncoder encoder(after.width, after.height);
    norvi::screen::ScreenDecoder decoder;
    for (const Image* frame : {&before, &after}) {
        for (const auto& payload : encoder.encode(*frame, frame == &before)) {
            check(payload.size() <= norvi::screen::kMaxPayload);
            check(decoder.apply(payload.data(), payload.size()));
        }
        check(decoder.image() == *frame);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    norvi::screen::ScreenDecoder decoder;
    std::size_t at = 0;
    while (size - at >= 4) {
        const std::uint8_t control = data[at];
        std::size_t length = data[at + 1] | (data[at + 2] << 8) | (data[at + 3] << 16);
        at += 4;
        if (length > size - at) {
            length = size - at;
        }
        if ((control & 1) != 0) {
            decoder.reset();
        }
        const Image& image = decoder.image();
        const bool small = std::size_t{image.width} * image.height <= kCheckedPixels;
        const Image before = small ? image : Image();
        const std::uint32_t width = image.width, height = image.height;
        const bool accepted = decoder.apply(data + at, length);
        check(wellFormed(image));
        if (!accepted) {
            check(image.width == width && image.height == height);
            check(!small || image == before);
        } else if (small && std::size_t{image.width} * image.height <= kCheckedPixels &&
                   !before.pixels.empty() && before.width == image.width &&
                   before.height == image.height) {
            reencode(before, image);
        }
        at += length;
    }
    return 0;
}
