/*
 * Looks up resources in the table a loaded module exports and decodes the little-endian byte
 * formats they are stored in. Lookups go through findResource, which hands back pointer and size
 * without decoding; loadText turns such data into UTF-16, and ResourceModules repeats text and
 * bitmap lookups in a second module when the first yields nothing. The decode functions take plain
 * byte spans and do no lookup themselves. Toolbars, menus and accelerators are read in sequence
 * through Reader, while bitmaps and icons are read at fixed offsets. A failed decode gives
 * nullopt, not a partial result.
 */
#include "platform/Resources.h"

#include "platform/ByteOrder.h"
#include "platform/Path.h"

#include <cstring>
#include <limits>

namespace norvi::os {

namespace {

// Null means the module has no usable table: no export, a null result, another version, or entries
// missing although count is not zero. An empty table with null entries is accepted, since the
// search loop never touches them.
const NorviResourceTable* tableOf(const Module& module) {
    const auto get = module.function<NorviResourcesFunction>(kResourceExport);
    if (get == nullptr) {
        return nullptr;
    }
    const NorviResourceTable* table = get();
    if (table == nullptr || table->version != kResourceTableVersion ||
        (table->count != 0 && table->entries == nullptr)) {
        return nullptr;
    }
    return table;
}

// Little-endian reader that refuses to run past its bytes.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool u8(std::uint8_t& v) {
        if (!has(1)) {
            return false;
        }
        v = bytes_[pos_++];
        return true;
    }
    bool u16(std::uint16_t& v) {
        if (!has(2)) {
            return false;
        }
        v = byteorder::getU16(&bytes_[pos_]);
        pos_ += 2;
        return true;
    }
    bool u32(std::uint32_t& v) {
        if (!has(4)) {
            return false;
        }
        v = byteorder::getU32(&bytes_[pos_]);
        pos_ += 4;
        return true;
    }
    // The view points into the reader's bytes and copies nothing, so callers convert or copy it
    // before keeping it. A length of zero succeeds with an empty view.
    bool text(std::size_t length, std::string_view& out) {
        if (!has(length)) {
            return false;
        }
        out = std::string_view(reinterpret_cast<const char*>(bytes_.data() + pos_), length);
        pos_ += length;
        return true;
    }
    bool atEnd() const { return pos_ == bytes_.size(); }

private:
    // pos_ never passes the end because each read checks here first, so the subtraction cannot
    // wrap. Comparing pos_ + n with the size instead could overflow for a large n.
    bool has(std::size_t n) const { return bytes_.size() - pos_ >= n; }

    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

// Reads a count and then that many items, depth first: a popup's own list follows directly after
// its text, before its next sibling. On failure items may be partly filled, so the caller has to
// discard it.
bool readMenuItems(Reader& reader, int depth, std::vector<MenuItem>& items) {
    if (depth > kMaxMenuDepth) {
        return false;
    }
    std::uint16_t count = 0;
    if (!reader.u16(count)) {
        return false;
    }
    items.reserve(count);
    for (std::uint16_t i = 0; i < count; ++i) {
        std::uint8_t kind = 0;
        std::uint8_t flags = 0;
        std::uint32_t command = 0;
        std::uint16_t length = 0;
        std::string_view text;
        if (!reader.u8(kind) || !reader.u8(flags) || !reader.u32(command) || !reader.u16(length) ||
            !reader.text(length, text)) {
            return false;
        }
        // Checked before the cast, so that no number above Popup becomes a Kind.
        if (kind > static_cast<std::uint8_t>(MenuItem::Kind::Popup)) {
            return false;
        }
        MenuItem item;
        item.kind = static_cast<MenuItem::Kind>(kind);
        item.command = command;
        item.text = fromNative(text);
        if (item.kind == MenuItem::Kind::Popup && !readMenuItems(reader, depth + 1, item.items)) {
            return false;
        }
        items.push_back(std::move(item));
    }
    return true;
}

} // namespace

// A linear search in which the first match wins. Entries with null data are passed over, so a
// later entry with the same type and id can still be found. The result points at the module's own
// data.
ResourceData findResource(const Module& module, ResourceType type, std::uint32_t id) {
    const NorviResourceTable* table = tableOf(module);
    if (table == nullptr) {
        return {};
    }
    const auto wanted = static_cast<std::uint16_t>(type);
    for (std::uint32_t i = 0; i < table->count; ++i) {
        const NorviResourceEntry& entry = table->entries[i];
        if (entry.type == wanted && entry.id == id && entry.data != nullptr) {
            return {entry.data, entry.size};
        }
    }
    return {};
}

std::u16string loadText(const Module& module, std::uint32_t id, std::size_t bufferChars) {
    const ResourceData data = findResource(module, ResourceType::Text, id);
    // A zero bufferChars has to leave here, or bufferChars - 1 below would wrap to a huge limit.
    if (!data || bufferChars == 0) {
        return {};
    }
    std::u16string text =
        fromNative(std::string_view(reinterpret_cast<const char*>(data.data), data.size));
    // One unit of bufferChars is held back: with 4, a text of 5 units is cut to 3, or to 2 if the
    // third is the first half of a surrogate pair.
    if (text.size() > bufferChars - 1) {
        text.resize(bufferChars - 1);
        // Half a pair would be a character of its own in the caller's hands.
        if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF) {
            text.pop_back();
        }
    }
    return text;
}

ResourceModules::ResourceModules(Module library, Module fallback)
    : library_(std::move(library)), fallback_(std::move(fallback)) {}

std::u16string ResourceModules::text(std::uint32_t id, std::size_t bufferChars) const {
    std::u16string text = loadText(resourceModule(), id, bufferChars);
    // An empty text counts as not found, so an entry that exists but is empty also leads to the
    // fallback.
    if (text.empty() && library_) {
        text = loadText(fallback_, id, bufferChars);
    }
    return text;
}

ResourceData ResourceModules::bitmap(std::uint32_t id) const {
    ResourceData data = findResource(resourceModule(), ResourceType::Bitmap, id);
    if (!data && library_) {
        data = findResource(fallback_, ResourceType::Bitmap, id);
    }
    return data;
}

// Unlike text and bitmap, this asks one module and never turns to the fallback.
ResourceData ResourceModules::find(ResourceType type, std::uint32_t id) const {
    return findResource(resourceModule(), type, id);
}

// Zero entries in commands are not counted: 5, 0, 7 gives 2.
std::size_t ToolbarResource::buttonCount() const {
    std::size_t n = 0;
    for (const std::uint16_t command : commands) {
        n += command != 0 ? 1 : 0;
    }
    return n;
}

std::optional<ToolbarResource> decodeToolbar(std::span<const std::uint8_t> bytes) {
    Reader reader(bytes);
    ToolbarResource toolbar;
    std::uint16_t count = 0;
    // Four 16-bit fields come before the commands, so a toolbar with 3 commands needs 8 + 6 = 14
    // bytes.
    if (!reader.u16(toolbar.version) || !reader.u16(toolbar.width) || !reader.u16(toolbar.height) ||
        !reader.u16(count)) {
        return std::nullopt;
    }
    toolbar.commands.resize(count);
    for (std::uint16_t& command : toolbar.commands) {
        if (!reader.u16(command)) {
            return std::nullopt;
        }
    }
    return toolbar;
}

std::optional<std::vector<MenuItem>> decodeMenu(std::span<const std::uint8_t> bytes) {
    Reader reader(bytes);
    std::uint16_t version = 0;
    std::vector<MenuItem> items;
    // The top level counts as depth 1. Bytes left over after the last item make the whole menu
    // invalid.
    if (!reader.u16(version) || version != kMenuVersion || !readMenuItems(reader, 1, items) ||
        !reader.atEnd()) {
        return std::nullopt;
    }
    return items;
}

// The modifier order is fixed whatever the bits: kControl and kShift with key S give
// "Ctrl+Shift+S".
std::string Accelerator::sequence() const {
    std::string out;
    if (modifiers & kControl) {
        out += "Ctrl+";
    }
    if (modifiers & kAlt) {
        out += "Alt+";
    }
    if (modifiers & kShift) {
        out += "Shift+";
    }
    return out + key;
}

std::optional<std::vector<Accelerator>> decodeAccelerators(std::span<const std::uint8_t> bytes) {
    Reader reader(bytes);
    std::uint16_t version = 0;
    std::uint16_t count = 0;
    if (!reader.u16(version) || version != kAcceleratorVersion || !reader.u16(count)) {
        return std::nullopt;
    }
    std::vector<Accelerator> table;
    table.reserve(count);
    for (std::uint16_t i = 0; i < count; ++i) {
        Accelerator accelerator;
        std::uint8_t length = 0;
        std::string_view key;
        // The key's length is stored before the command but its text after it, so these reads must
        // keep this order. An empty key rejects the whole table.
        if (!reader.u8(accelerator.modifiers) || !reader.u8(length) ||
            !reader.u32(accelerator.command) || !reader.text(length, key) || key.empty()) {
            return std::nullopt;
        }
        accelerator.key = std::string(key);
        table.push_back(std::move(accelerator));
    }
    if (!reader.atEnd()) {
        return std::nullopt;
    }
    return table;
}

std::optional<BitmapInfo> decodeBitmapInfo(std::span<const std::uint8_t> bytes) {
    // 14-byte file header, then at least the 40-byte info header.
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M' ||
        byteorder::getU32(bytes.data() + 14) < 40) {
        return std::nullopt;
    }
    BitmapInfo info;
    info.pixelOffset = byteorder::getU32(bytes.data() + 10);
    info.width = static_cast<std::int32_t>(byteorder::getU32(bytes.data() + 18));
    info.height = static_cast<std::int32_t>(byteorder::getU32(bytes.data() + 22));
    info.bitsPerPixel = byteorder::getU16(bytes.data() + 28);
    const std::uint32_t compression = byteorder::getU32(bytes.data() + 30);
    // Accepts one plane, uncompressed, 24 or 32 bits. Height may be negative, which in this format
    // means rows stored top down; the smallest 32-bit value is refused because negating it below
    // would overflow.
    if (byteorder::getU16(bytes.data() + 26) != 1 || compression != 0 || info.width <= 0 ||
        info.height == 0 || info.height == std::numeric_limits<std::int32_t>::min() ||
        (info.bitsPerPixel != 24 && info.bitsPerPixel != 32)) {
        return std::nullopt;
    }
    // Rows are padded to whole 4-byte units: width 5 at 24 bits is 120 bits, (120 + 31) / 32 = 4
    // units, so 16 bytes.
    const std::uint64_t rowBytes =
        (static_cast<std::uint64_t>(info.width) * info.bitsPerPixel + 31) / 32 * 4;
    const std::uint64_t rows =
        static_cast<std::uint64_t>(info.height < 0 ? -info.height : info.height);
    // The offset is checked first so that the subtraction cannot wrap. The product fits in 64
    // bits, as a row stays below 2^33 bytes and rows below 2^31.
    if (info.pixelOffset < 54 || info.pixelOffset > bytes.size() ||
        rowBytes * rows > bytes.size() - info.pixelOffset) {
        return std::nullopt;
    }
    return info;
}

std::optional<std::vector<IconImage>> decodeIcon(std::span<const std::uint8_t> bytes) {
    // ICONDIR: reserved 0, type 1, count; then 16 bytes per image.
    if (bytes.size() < 6 || byteorder::getU16(bytes.data() + 0) != 0 ||
        byteorder::getU16(bytes.data() + 2) != 1) {
        return std::nullopt;
    }
    const std::size_t count = byteorder::getU16(bytes.data() + 4);
    if (count == 0 || bytes.size() < 6 + 16 * count) {
        return std::nullopt;
    }
    std::vector<IconImage> images;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = 6 + 16 * i;
        IconImage image;
        // A size byte cannot hold 256, so the format stores it as 0.
        image.width = bytes[at] == 0 ? 256 : bytes[at];
        image.height = bytes[at + 1] == 0 ? 256 : bytes[at + 1];
        image.size = byteorder::getU32(bytes.data() + at + 8);
        image.offset = byteorder::getU32(bytes.data() + at + 12);
        // One image that is empty or reaches outside the bytes rejects the whole icon. Testing
        // offset before subtracting it keeps the remainder from wrapping.
        if (image.size == 0 || image.offset > bytes.size() ||
            image.size > bytes.size() - image.offset) {
            return std::nullopt;
        }
        images.push_back(image);
    }
    return images;
}

} // namespace norvi::os
