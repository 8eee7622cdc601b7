// Bitmaps and drawing contexts (CreateCompatibleBitmap, CreateCompatibleDC, SelectObject,
// PatBlt, StretchBlt/StretchDIBits in HALFTONE mode, GetDIBits, GetDeviceCaps).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace norvi::os {

// COLORREF: 0x00BBGGRR.
using ColorRef = std::uint32_t;
constexpr ColorRef rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return ColorRef(r) | (ColorRef(g) << 8) | (ColorRef(b) << 16);
}

struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool empty() const { return right <= left || bottom <= top; }
};

// BITMAPINFOHEADER, byte for byte (40 bytes, little-endian fields).
#pragma pack(push, 1)
struct BitmapInfoHeader {
    std::uint32_t size = 40;
    std::int32_t width = 0;
    std::int32_t height = 0; // positive: bottom-up rows
    std::uint16_t planes = 1;
    std::uint16_t bitCount = 24;
    std::uint32_t compression = 0; // BI_RGB
    std::uint32_t sizeImage = 0;
    std::int32_t xPelsPerMeter = 0;
    std::int32_t yPelsPerMeter = 0;
    std::uint32_t clrUsed = 0;
    std::uint32_t clrImportant = 0;
};
// BITMAPFILEHEADER (14 bytes).
struct BitmapFileHeader {
    std::uint16_t type = 0x4D42; // "BM"
    std::uint32_t size = 0;
    std::uint16_t reserved1 = 0;
    std::uint16_t reserved2 = 0;
    std::uint32_t offBits = 54;
};
#pragma pack(pop)
static_assert(sizeof(BitmapInfoHeader) == 40);
static_assert(sizeof(BitmapFileHeader) == 14);

// Bytes of one DIB row: width × bits rounded up to 32 bits.
constexpr std::size_t dibStride(int width, int bitCount) {
    return ((std::size_t(width) * std::size_t(bitCount) + 31) / 32) * 4;
}

// A device-dependent bitmap: top-down rows of BGR (24 bits) or BGRX (32 bits) pixels,
// each row padded to 4 bytes. Its mutex guards the pixels when a bitmap is drawn from
// one thread and shown from another (the player paints a window's surface on its timer
// thread while the window's own thread presents it).
class Bitmap {
public:
    // Pixels start black. Throws std::invalid_argument for a negative size or a depth
    // other than 24 or 32.
    Bitmap(int width, int height, int bitsPerPixel = 32);
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    int bitsPerPixel() const { return bits_; }
    std::size_t stride() const { return stride_; }
    std::uint8_t* row(int y) { return pixels_.data() + std::size_t(y) * stride_; }
    const std::uint8_t* row(int y) const { return pixels_.data() + std::size_t(y) * stride_; }
    std::uint8_t* data() { return pixels_.data(); }
    const std::uint8_t* data() const { return pixels_.data(); }

    ColorRef pixel(int x, int y) const;
    void setPixel(int x, int y, ColorRef colour);
    // Fills the intersection of r with the bitmap.
    void fill(const Rect& r, ColorRef colour);

    std::recursive_mutex& mutex() const { return mutex_; }

private:
    int width_;
    int height_;
    int bits_;
    std::size_t stride_;
    std::vector<std::uint8_t> pixels_;
    mutable std::recursive_mutex mutex_;
};

// Size of the screen that memory contexts are compatible with (GetDeviceCaps HORZRES,
// VERTRES): NORVI_SCREEN_SIZE="WxH" when set, else 1920 × 1080.
struct Size {
    int width = 0;
    int height = 0;
};
Size screenSize();

// A memory device context. Drawing goes to the selected bitmap and is clipped to the
// clip rectangle (the whole bitmap when none is set).
class DeviceContext {
public:
    DeviceContext() = default;
    DeviceContext(const DeviceContext&) = delete;
    DeviceContext& operator=(const DeviceContext&) = delete;

    // SelectObject: returns the previously selected bitmap (may be null).
    Bitmap* select(Bitmap* bitmap);
    Bitmap* selected() const { return bitmap_; }

    // SaveDC/RestoreDC for the state that exists here: the clip rectangle and the brush.
    void save();
    void restore();
    void setClip(const Rect& r);
    void clearClip();
    // Where drawing lands: the clip rectangle within the selected bitmap (empty without one).
    Rect clipRect() const;
    // CreateSolidBrush + SelectObject; PatBlt(PATCOPY) fills with it.
    void setBrush(ColorRef colour) { brush_ = colour; }
    ColorRef brush() const { return brush_; }
    bool patBlt(const Rect& r);
    bool fillRect(const Rect& r, ColorRef colour);

    // GetDeviceCaps(HORZRES/VERTRES).
    Size deviceSize() const { return screenSize(); }

    // StretchBlt in HALFTONE mode with SRCCOPY: area-averaging scale of src's region
    // onto this context's region; a plain copy when the sizes agree. False when either
    // side has no bitmap.
    bool stretchBlt(const Rect& dst, const DeviceContext& source, const Rect& src);

private:
    struct State {
        bool clipped;
        Rect clip;
        ColorRef brush;
    };

    Bitmap* bitmap_ = nullptr;
    bool clipped_ = false;
    Rect clip_;
    ColorRef brush_ = 0xFFFFFF;
    std::vector<State> saved_;
};

// GetDIBits (DIB_RGB_COLORS): copies scan lines [start, start + lines) counted from the
// bottom of the bitmap into bits as a bottom-up DIB of info.bitCount bits (24 or 32;
// 0 fills in the header only), converting as needed. Returns the lines copied, 0 on bad
// arguments. With bits null only the header (width, height, bitCount, sizeImage) is
// filled from the bitmap. With bits, info must describe the bitmap (its width and height,
// height positive): bits is written as info describes, so a mismatch is refused.
int getDIBits(const Bitmap& bitmap, int start, int lines, void* bits, BitmapInfoHeader& info);

// StretchDIBits in HALFTONE mode with SRCCOPY: draws the source rectangle of a DIB
// (info describes it; bottom-up when height > 0; 24 or 32 bits) onto dst of the context,
// area-averaging. src is in picture coordinates (y = 0 is the top row as seen, whatever
// the row order). Returns the number of source lines drawn, 0 on failure.
int stretchDIBits(DeviceContext& context, const Rect& dst, const Rect& src, const void* bits,
                  const BitmapInfoHeader& info);

} // namespace norvi::os
