// A resource library for the toolbar tests: toolbars, bitmaps and texts built in code,
// among them the damaged ones the resource compiler would refuse.
#include "platform/Resources.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

void put16(Bytes& b, unsigned v) {
    b.push_back(static_cast<unsigned char>(v & 0xFF));
    b.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}
void put32(Bytes& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

Bytes toolbar(unsigned width, unsigned height, unsigned announced,
              const std::vector<unsigned>& commands) {
    Bytes b;
    put16(b, 1);
    put16(b, width);
    put16(b, height);
    put16(b, announced);
    for (unsigned c : commands)
        put16(b, c);
    return b;
}

// A 24-bit bottom-up ".bmp": images of 16x16 side by side, image i filled with colours[i]
// and its top-left pixel in the strip background #C0C0C0.
Bytes strip(const std::vector<std::uint32_t>& colours) {
    const int width = 16 * static_cast<int>(colours.size());
    const int height = 16;
    const int stride = (width * 3 + 3) & ~3;
    Bytes b{'B', 'M'};
    put32(b, static_cast<std::uint32_t>(54 + stride * height));
    put32(b, 0);
    put32(b, 54);
    put32(b, 40);
    put32(b, static_cast<std::uint32_t>(width));
    put32(b, static_cast<std::uint32_t>(height));
    put16(b, 1);
    put16(b, 24);
    put32(b, 0);
    put32(b, static_cast<std::uint32_t>(stride * height));
    put32(b, 2835);
    put32(b, 2835);
    put32(b, 0);
    put32(b, 0);
    for (int row = height - 1; row >= 0; --row) {
        Bytes line;
        for (int x = 0; x < width; ++x) {
            std::uint32_t rgb = colours[static_cast<std::size_t>(x / 16)];
            if (row == 0 && x % 16 == 0)
                rgb = 0xC0C0C0;
            line.push_back(static_cast<unsigned char>(rgb & 0xFF));
            line.push_back(static_cast<unsigned char>((rgb >> 8) & 0xFF));
            line.push_back(static_cast<unsigned char>((rgb >> 16) & 0xFF));
        }
        line.resize(static_cast<std::size_t>(stride), 0);
        b.insert(b.end(), line.begin(), line.end());
    }
    return b;
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

struct Fixture {
    std::vector<std::pair<NorviResourceEntry, Bytes>> items;
    std::vector<NorviResourceEntry> entries;
    NorviResourceTable table{};

    void add(std::uint16_t type, std::uint32_t id, Bytes bytes) {
        items.push_back({NorviResourceEntry{type, id, nullptr, 0}, std::move(bytes)});
    }

    Fixture() {
        constexpr std::uint16_t kToolbar = 241, kBitmap = 2, kText = 6;
        // Two buttons around a separator.
        add(kToolbar, 300, toolbar(16, 16, 3, {2110, 0, 2112}));
        add(kBitmap, 300, strip({0xFF0000, 0x0000FF}));
        // Announces more items than it holds.
        add(kToolbar, 301, toolbar(16, 16, 5, {2110, 2112}));
        add(kBitmap, 301, strip({0xFF0000, 0x0000FF}));
        // Three buttons, two images.
        add(kToolbar, 302, toolbar(16, 16, 3, {2110, 2112, 2117}));
        add(kBitmap, 302, strip({0xFF0000, 0x0000FF}));
        // No bitmap.
        add(kToolbar, 303, toolbar(16, 16, 1, {2110}));
        add(kText, 2110, text("Open from the fixture"));
        add(kText, 2112, text("Save from the fixture"));
        // A link label without its target.
        add(kText, 17567, text("Home"));
        // A description too long for the widest About box.
        add(kText, 15092,
            text("A description of the program that goes on and on, far longer than any "
                 "single line of the About box could hold, so that it has to wrap."));
        for (auto& [entry, bytes] : items) {
            entry.data = bytes.data();
            entry.size = bytes.size();
            entries.push_back(entry);
        }
        table = {norvi::os::kResourceTableVersion, static_cast<std::uint32_t>(entries.size()),
                 entries.data()};
    }
};

} // namespace

extern "C" __attribute__((visibility("default"))) const NorviResourceTable* NorviResources() {
    static const Fixture fixture;
    return &fixture.table;
}
