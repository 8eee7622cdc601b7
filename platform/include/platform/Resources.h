// Numbered resources of a module (FindResourceW, LoadResource, LockResource, LoadStringW)
// and the layouts of the resource kinds.
//
// A module carries resources as one table returned by its export "NorviResources". A
// resource library is a shared library that holds nothing else; the running program may
// carry a table the same way (exported from the executable).
#pragma once

#include "platform/Module.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

extern "C" {

// One resource: its kind, its number and its bytes in the module's read-only data.
struct NorviResourceEntry {
    std::uint16_t type;
    std::uint32_t id;
    const unsigned char* data;
    std::size_t size;
};

struct NorviResourceTable {
    std::uint32_t version; // kResourceTableVersion
    std::uint32_t count;
    const NorviResourceEntry* entries;
};

using NorviResourcesFunction = const NorviResourceTable* (*)();

} // extern "C"

namespace norvi::os {

inline constexpr char kResourceExport[] = "NorviResources";
inline constexpr std::uint32_t kResourceTableVersion = 1;

// Resource kinds, numbered as the resource types of the platform they stand in for.
enum class ResourceType : std::uint16_t {
    Bitmap = 2,      // a complete ".bmp" file image, 24 bits per pixel, bottom-up
    Icon = 3,        // a complete ".ico" file image, one entry per size
    Menu = 4,        // decodeMenu
    Dialog = 5,      // a Qt Designer ".ui" document (UTF-8 XML)
    Text = 6,        // one text, UTF-8, no terminator
    Accelerator = 9, // decodeAccelerators
    Toolbar = 241,   // decodeToolbar: little-endian 16-bit words
};

// A resource's bytes, valid while its module stays loaded.
struct ResourceData {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;

    explicit operator bool() const { return data != nullptr; }
    std::span<const std::uint8_t> bytes() const { return {data, size}; }
};

// FindResourceW + LoadResource + LockResource: empty when the module has no resource of
// that kind and number, no table, or a table that is not of this layout.
ResourceData findResource(const Module& module, ResourceType type, std::uint32_t id);

// LoadStringW buffers hold 260 characters unless a caller says otherwise.
inline constexpr std::size_t kTextBuffer = 260;

// LoadStringW into a buffer of `bufferChars` characters: the text as UTF-16, cut to
// bufferChars - 1 characters (never inside a surrogate pair); empty when missing.
std::u16string loadText(const Module& module, std::uint32_t id,
                        std::size_t bufferChars = kTextBuffer);

// The resource modules of a component: its resource library and its own module. The
// resource module is the library when it loaded, else the fallback. Texts and bitmaps
// come from the resource module first and from the fallback when the resource module
// has nothing (an empty text counts as nothing); every other kind comes from the
// resource module only.
class ResourceModules {
public:
    ResourceModules() = default;
    ResourceModules(Module library, Module fallback);

    const Module& library() const { return library_; }
    const Module& fallback() const { return fallback_; }
    const Module& resourceModule() const { return library_ ? library_ : fallback_; }

    std::u16string text(std::uint32_t id, std::size_t bufferChars = kTextBuffer) const;
    ResourceData bitmap(std::uint32_t id) const;
    ResourceData find(ResourceType type, std::uint32_t id) const;

private:
    Module library_;
    Module fallback_;
};

// Toolbar resource: words 0 version, 1 button bitmap width, 2 height, 3 item count n,
// 4 .. 4 + n - 1 the command of each item (0 is a separator). The bitmap of the same
// number holds one image per non-separator item, side by side.
struct ToolbarResource {
    std::uint16_t version = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::vector<std::uint16_t> commands;

    std::size_t buttonCount() const;
};
// Empty when the bytes are too short for the words they announce.
std::optional<ToolbarResource> decodeToolbar(std::span<const std::uint8_t> bytes);

// Menu resource, little-endian: u16 version (1), then an item list. An item list is a
// u16 count followed by that many items; an item is u8 kind (0 command, 1 separator,
// 2 drop-down), u8 flags (0), u32 command (0 unless a command), u16 text length in bytes,
// the UTF-8 text, and for a drop-down its own item list. Texts may carry "&" before the
// mnemonic letter and "\t" before the shortcut shown at the right.
struct MenuItem {
    enum class Kind : std::uint8_t { Command = 0, Separator = 1, Popup = 2 };
    Kind kind = Kind::Command;
    std::uint32_t command = 0;
    std::u16string text;
    std::vector<MenuItem> items; // drop-down only
};
inline constexpr std::uint16_t kMenuVersion = 1;
inline constexpr int kMaxMenuDepth = 8;
// The top-level items; empty for damaged bytes (cut short, an unknown kind, nesting
// deeper than kMaxMenuDepth, bytes left over).
std::optional<std::vector<MenuItem>> decodeMenu(std::span<const std::uint8_t> bytes);

// Accelerator resource, little-endian: u16 version (1), u16 count, then per entry u8
// modifiers (kShift, kControl, kAlt), u8 key-name length, u32 command, the key name in
// ASCII: "A".."Z", "0".."9", "F1".."F24" or one of "Del", "Ins", "Home", "End", "PgUp",
// "PgDown", "Left", "Right", "Up", "Down", "Space", "Tab", "Esc", "Return",
// "Backspace" (the portable key names of common toolkits).
struct Accelerator {
    static constexpr std::uint8_t kShift = 1;
    static constexpr std::uint8_t kControl = 2;
    static constexpr std::uint8_t kAlt = 4;
    std::uint8_t modifiers = 0;
    std::string key;
    std::uint32_t command = 0;

    // "Ctrl+Alt+Shift+Key", the portable text of a key sequence.
    std::string sequence() const;
};
inline constexpr std::uint16_t kAcceleratorVersion = 1;
std::optional<std::vector<Accelerator>> decodeAccelerators(std::span<const std::uint8_t> bytes);

// Size of a bitmap resource, read from its file and info headers; empty when the bytes
// are not an uncompressed ".bmp" image whose pixels fit in them.
struct BitmapInfo {
    std::int32_t width = 0;
    std::int32_t height = 0; // positive: bottom-up rows
    std::uint16_t bitsPerPixel = 0;
    std::uint32_t pixelOffset = 0;
};
std::optional<BitmapInfo> decodeBitmapInfo(std::span<const std::uint8_t> bytes);

// The images of an icon resource, from its ".ico" directory; empty when the directory
// or an image it names lies outside the bytes.
struct IconImage {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
};
std::optional<std::vector<IconImage>> decodeIcon(std::span<const std::uint8_t> bytes);

} // namespace norvi::os
