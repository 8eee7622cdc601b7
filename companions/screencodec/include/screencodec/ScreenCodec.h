// The screen stream's payloads: lossless updates of one 24-bit screen image.
// The format is described in this folder's README.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace norvi::screen {

// Memory for pixels. A screen's worth is taken in whole huge pages where the system allows
// it: touching fresh memory a 4 KiB page at a time costs a fault per page, which on virtual
// machines costs more than the decoding. allocatePixels throws std::bad_alloc.
void* allocatePixels(std::size_t bytes);
void freePixels(void* p) noexcept;

// The allocator of pixel buffers. A buffer that grows leaves its new bytes as they are: the
// decoder writes them all before they are used, so clearing them first would be wasted.
template <typename T> struct PixelAllocator {
    using value_type = T;
    PixelAllocator() = default;
    template <typename U> PixelAllocator(const PixelAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(allocatePixels(n * sizeof(T))); }
    void deallocate(T* p, std::size_t) noexcept { freePixels(p); }
    template <typename U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <typename U, typename... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <typename U> bool operator==(const PixelAllocator<U>&) const noexcept { return true; }
};
using Pixels = std::vector<std::uint8_t, PixelAllocator<std::uint8_t>>;

// A 24-bit image, rows top-down, 3 bytes per pixel in B, G, R order, no row padding.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Pixels pixels; // width * height * 3

    Image() = default;
    // Starts black.
    Image(std::uint32_t w, std::uint32_t h)
        : width(w), height(h), pixels(std::size_t{w} * h * 3, std::uint8_t{0}) {}
    std::uint8_t* row(std::uint32_t y) { return pixels.data() + std::size_t{y} * width * 3; }
    const std::uint8_t* row(std::uint32_t y) const {
        return pixels.data() + std::size_t{y} * width * 3;
    }
    bool operator==(const Image&) const = default;
};

// Largest payload a record can carry.
inline constexpr std::size_t kMaxPayload = 0xFFFFF;
// Largest image width and height the decoder accepts and the encoder makes.
inline constexpr std::uint32_t kMaxDimension = 8192;

// Turns a sequence of frames into record payloads.
class ScreenEncoder {
public:
    // Throws std::invalid_argument for a size of 0 or above kMaxDimension.
    explicit ScreenEncoder(std::uint32_t width, std::uint32_t height);
    ~ScreenEncoder();
    ScreenEncoder(const ScreenEncoder& other);
    ScreenEncoder& operator=(const ScreenEncoder& other);
    ScreenEncoder(ScreenEncoder&&) noexcept;
    ScreenEncoder& operator=(ScreenEncoder&&) noexcept;

    // The payloads that turn the image the decoder holds into frame: a key update (the first
    // record of a key chunk) rebuilds the whole image; otherwise only the changed rectangles
    // are sent, and nothing when nothing changed. No payload exceeds kMaxPayload: a large
    // update comes as several payloads, to be stored as records with delay 0 after the first.
    // The first frame is always sent as a key update. Throws std::invalid_argument for a
    // frame of another size than the encoder's or with a pixel buffer of the wrong length.
    std::vector<std::vector<std::uint8_t>> encode(const Image& frame, bool key);

    // Lowers the payload limit (tests and fuzz seeds split small images this way); it never
    // goes below what one image row needs nor above kMaxPayload.
    void setPayloadLimit(std::size_t limit);
    std::size_t payloadLimit() const { return payloadLimit_; }

private:
    struct Work;
    struct WorkDeleter {
        void operator()(Work* work) const;
    };

    Image previous_;
    bool hasPrevious_ = false;
    std::size_t payloadLimit_ = kMaxPayload;
    std::unique_ptr<Work, WorkDeleter> work_; // compression context and buffers, made on use
};

// Applies payloads to its image. Not thread-safe: one decoder per stream being played.
class ScreenDecoder {
public:
    ScreenDecoder();
    ~ScreenDecoder();
    ScreenDecoder(const ScreenDecoder& other);
    ScreenDecoder& operator=(const ScreenDecoder& other);
    ScreenDecoder(ScreenDecoder&&) noexcept;
    ScreenDecoder& operator=(ScreenDecoder&&) noexcept;

    // Clears the image before a key chunk's first record (IsScreenReset): all pixels become
    // 0, the size stays.
    void reset();
    // Applies one payload; false for a damaged or hostile one, which leaves the image as it
    // was. The first key update sets the image size.
    bool apply(const std::uint8_t* data, std::size_t length);
    const Image& image() const { return image_; }

private:
    struct Work;
    struct WorkDeleter {
        void operator()(Work* work) const;
    };
    bool applyChecked(const std::uint8_t* data, std::size_t length);
    void applyMoves();

    Image image_;
    std::unique_ptr<Work, WorkDeleter> work_; // decompression context and scratch, made on use
};

// The screen description, bytes 9-34 of a chunk header: key or continuation chunk (bytes
// 9 and 10 as the readers test them) and the image size.
void writeScreenDescription(std::uint8_t* chunkHeader, std::uint32_t width, std::uint32_t height,
                            bool key);
// False when the bytes carry no image size (not written by writeScreenDescription, or a size
// of 0 or above kMaxDimension).
bool readScreenDescription(const std::uint8_t* chunkHeader, std::uint32_t* width,
                           std::uint32_t* height);

} // namespace norvi::screen
