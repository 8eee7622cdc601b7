// Images described as text (".pix" files) and their encoding as bitmap and icon files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace norvi::rc {

// 0xAARRGGBB; alpha 0 is transparent.
using Pixel = std::uint32_t;
inline constexpr Pixel kTransparent = 0;

struct PixImage {
    int width = 0;
    int height = 0;
    std::vector<Pixel> pixels; // rows top to bottom
    int line = 0;              // where the image starts in its file

    Pixel at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Reads every image of a ".pix" file. On failure returns false with error set to
// "FILE:LINE: reason".
bool readPixFile(const std::string& path, std::vector<PixImage>& images, std::string& error);

// The images side by side, left to right, as a 24-bit bottom-up ".bmp" file. All images
// must have the same height and no transparent pixel (checked by the caller).
std::vector<std::uint8_t> encodeBitmap(const std::vector<PixImage>& images);

// One ".ico" file with an entry of 32 bits per pixel (with its mask) per image.
std::vector<std::uint8_t> encodeIcon(const std::vector<PixImage>& images);

} // namespace norvi::rc
