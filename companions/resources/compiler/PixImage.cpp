/*
 * Parses a line-based text format of colour keys and pixel rows into images, and encodes such
 * images as a 24-bit bitmap or a 32-bit icon. The reader is a state machine whose palette serves
 * the whole file, and it delivers an image only once it has exactly width times height pixels. The
 * encoders rely on that and check nothing themselves. Pixels hold alpha in the top byte, then red,
 * green and blue; both encoders write rows from the bottom up, as the header they share implies.
 */
#include "PixImage.h"

#include "platform/ByteOrder.h"

#include <array>
#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>

namespace norvi::rc {

namespace {

// Also keeps width times height within an int: 1024 * 1024 is 1048576.
constexpr int kMaxSide = 1024;

// Removing '\r' lets files with CRLF line ends read the same as others. A line of blanks only
// becomes empty.
std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

std::vector<std::string> words(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> out;
    std::string w;
    while (in >> w) {
        out.push_back(w);
    }
    return out;
}

// The whole word must be a number from 1 to kMaxSide: "32x" stops before its end, while "0" and
// "1025" are out of range, and each gives no value.
std::optional<int> side(const std::string& s) {
    int v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || v < 1 || v > kMaxSide) {
        return std::nullopt;
    }
    return v;
}

// A colour is made opaque by setting the top byte: "#FF8000" gives 0xFFFF8000. The end check
// refuses words such as "#12345G", where parsing stops early.
std::optional<Pixel> colour(const std::string& s) {
    if (s == "none") {
        return kTransparent;
    }
    if (s.size() != 7 || s[0] != '#') {
        return std::nullopt;
    }
    std::uint32_t rgb = 0;
    const auto [end, ec] = std::from_chars(s.data() + 1, s.data() + 7, rgb, 16);
    if (ec != std::errc() || end != s.data() + 7) {
        return std::nullopt;
    }
    return 0xFF000000u | rgb;
}

using byteorder::appendU16;
using byteorder::appendU32;

// Writes the 40-byte BITMAPINFOHEADER. A positive height declares the rows bottom-up, so callers
// must write the last row first.
void putInfoHeader(std::vector<std::uint8_t>& out, int width, int height, int bits,
                   std::uint32_t imageSize) {
    appendU32(out, 40);
    appendU32(out, static_cast<std::uint32_t>(width));
    appendU32(out, static_cast<std::uint32_t>(height));
    appendU16(out, 1);
    appendU16(out, static_cast<std::uint32_t>(bits));
    appendU32(out, 0); // uncompressed
    appendU32(out, imageSize);
    // The field counts pixels per metre: 72 / 0.0254 is about 2835.
    appendU32(out, 2835); // 72 dots per inch
    appendU32(out, 2835);
    appendU32(out, 0);
    appendU32(out, 0);
}

} // namespace

// Appends to images without clearing it, so after a failure it may hold the images completed
// before the bad line.
bool readPixFile(const std::string& path, std::vector<PixImage>& images, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot open the image file";
        return false;
    }
    // Indexed by the key's character code; an empty entry is an undefined key. Colours must be
    // defined before the rows that use them, and several "colors" blocks add to the same table.
    std::array<std::optional<Pixel>, 128> palette{};
    enum class State { Top, Colors, Image } state = State::Top;
    PixImage current;
    std::string raw;
    int lineNo = 0;
    // Returns false so that callers can report and leave in one statement.
    auto fail = [&](const std::string& why) {
        error = path + ":" + std::to_string(lineNo) + ": " + why;
        return false;
    };
    while (std::getline(in, raw)) {
        ++lineNo;
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (state == State::Colors) {
            if (line == "end") {
                state = State::Top;
                continue;
            }
            const auto w = words(line);
            if (w.size() != 2 || w[0].size() != 1) {
                return fail("expected a colour: KEY #RRGGBB or KEY none");
            }
            const auto key = static_cast<unsigned char>(w[0][0]);
            // '#' is excluded because a row starting with it would be skipped as a comment, and
            // blanks because trim would cut them from a row's ends.
            if (key <= ' ' || key >= 127 || key == '#') {
                return fail("a colour key is one printable character other than '#'");
            }
            const auto c = colour(w[1]);
            if (!c) {
                return fail("bad colour \"" + w[1] + "\" (use #RRGGBB or none)");
            }
            if (palette[key]) {
                return fail(std::string("colour key '") + static_cast<char>(key) +
                            "' is defined twice");
            }
            palette[key] = *c;
            continue;
        }
        if (state == State::Image) {
            if (line == "end") {
                // Rows are added whole, so dividing by the width gives the row count; side() has
                // made sure that the width is not zero.
                if (static_cast<int>(current.pixels.size()) != current.width * current.height) {
                    return fail("image has " +
                                std::to_string(current.pixels.size() / current.width) +
                                " rows, expected " + std::to_string(current.height));
                }
                images.push_back(std::move(current));
                // A moved-from image has unspecified contents, so it is reset.
                current = PixImage{};
                state = State::Top;
                continue;
            }
            if (static_cast<int>(line.size()) != current.width) {
                return fail("row has " + std::to_string(line.size()) + " pixels, expected " +
                            std::to_string(current.width));
            }
            if (static_cast<int>(current.pixels.size()) >= current.width * current.height) {
                return fail("more rows than the image's height " + std::to_string(current.height));
            }
            for (const char ch : line) {
                const auto key = static_cast<unsigned char>(ch);
                // The range check comes first, since bytes of 128 and above would index past the
                // table.
                if (key >= palette.size() || !palette[key]) {
                    return fail(std::string("pixel '") + ch + "' has no colour");
                }
                current.pixels.push_back(*palette[key]);
            }
            continue;
        }
        const auto w = words(line);
        if (w.size() == 1 && w[0] == "colors") {
            state = State::Colors;
        } else if (w.size() == 3 && w[0] == "image") {
            const auto width = side(w[1]);
            const auto height = side(w[2]);
            if (!width || !height) {
                return fail("image size must be 1 to " + std::to_string(kMaxSide));
            }
            current = PixImage{*width, *height, {}, lineNo};
            current.pixels.reserve(static_cast<std::size_t>(*width) * *height);
            state = State::Image;
        } else {
            return fail("expected \"colors\" or \"image WIDTH HEIGHT\"");
        }
    }
    if (state != State::Top) {
        return fail("missing \"end\" at the end of the file");
    }
    if (images.empty()) {
        error = path + ": holds no image";
        return false;
    }
    return true;
}

// Joins the images from left to right into one strip. The height is the first image's, so all
// images must be of that height for at() to stay within their pixels.
std::vector<std::uint8_t> encodeBitmap(const std::vector<PixImage>& images) {
    int width = 0;
    for (const PixImage& image : images) {
        width += image.width;
    }
    const int height = images.empty() ? 0 : images.front().height;
    // Bitmap rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes and are stored as
    // 16.
    const std::uint32_t rowBytes = (static_cast<std::uint32_t>(width) * 3 + 3) / 4 * 4;
    const std::uint32_t imageSize = rowBytes * static_cast<std::uint32_t>(height);
    std::vector<std::uint8_t> out;
    out.reserve(54 + imageSize);
    out.push_back('B');
    out.push_back('M');
    // The pixel data starts after the 14-byte file header and the 40-byte info header, hence 54.
    appendU32(out, 54 + imageSize);
    appendU32(out, 0);
    appendU32(out, 54);
    putInfoHeader(out, width, height, 24, imageSize);
    for (int y = height - 1; y >= 0; --y) {
        std::size_t written = 0;
        for (const PixImage& image : images) {
            for (int x = 0; x < image.width; ++x) {
                const Pixel p = image.at(x, y);
                out.push_back(static_cast<std::uint8_t>(p));       // blue
                out.push_back(static_cast<std::uint8_t>(p >> 8));  // green
                out.push_back(static_cast<std::uint8_t>(p >> 16)); // red
                written += 3;
            }
        }
        out.resize(out.size() + (rowBytes - written), 0);
    }
    return out;
}

// The bodies are built first because the directory ahead of them has to state the size and offset
// of each.
std::vector<std::uint8_t> encodeIcon(const std::vector<PixImage>& images) {
    std::vector<std::vector<std::uint8_t>> bodies;
    for (const PixImage& image : images) {
        std::vector<std::uint8_t> body;
        // The mask has one bit a pixel in rows padded to 32 bits: 16 pixels take 4 bytes, 33 take
        // 8.
        const std::uint32_t maskRow = (static_cast<std::uint32_t>(image.width) + 31) / 32 * 4;
        const std::uint32_t colourBytes =
            static_cast<std::uint32_t>(image.width) * 4 * static_cast<std::uint32_t>(image.height);
        // An icon image's header counts the colour rows and the mask rows.
        putInfoHeader(body, image.width, image.height * 2, 32,
                      colourBytes + maskRow * static_cast<std::uint32_t>(image.height));
        for (int y = image.height - 1; y >= 0; --y) {
            for (int x = 0; x < image.width; ++x) {
                const Pixel p = image.at(x, y);
                // Written low byte first, the value lands as blue, green, red, alpha, the order
                // the format wants.
                appendU32(body, p);
            }
        }
        for (int y = image.height - 1; y >= 0; --y) {
            std::vector<std::uint8_t> row(maskRow, 0);
            for (int x = 0; x < image.width; ++x) {
                // A set bit marks a transparent pixel, the leftmost pixel in the highest bit: x =
                // 10 sets 0x20 in byte 1.
                if ((image.at(x, y) >> 24) == 0) {
                    row[static_cast<std::size_t>(x) / 8] |=
                        static_cast<std::uint8_t>(0x80 >> (x % 8));
                }
            }
            body.insert(body.end(), row.begin(), row.end());
        }
        bodies.push_back(std::move(body));
    }
    std::vector<std::uint8_t> out;
    appendU16(out, 0);
    appendU16(out, 1); // icon
    appendU16(out, static_cast<std::uint32_t>(images.size()));
    // A 6-byte header and 16 bytes for each entry come first, so with two images the first body
    // starts at 38.
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        // The size fields are one byte wide, and the format writes 256 as 0.
        out.push_back(static_cast<std::uint8_t>(images[i].width == 256 ? 0 : images[i].width));
        out.push_back(static_cast<std::uint8_t>(images[i].height == 256 ? 0 : images[i].height));
        out.push_back(0); // no palette
        out.push_back(0);
        appendU16(out, 1);  // planes
        appendU16(out, 32); // bits per pixel
        appendU32(out, static_cast<std::uint32_t>(bodies[i].size()));
        appendU32(out, offset);
        offset += static_cast<std::uint32_t>(bodies[i].size());
    }
    // Must follow the order of the directory entries, as their offsets were added up in that
    // order.
    for (const auto& body : bodies) {
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

} // namespace norvi::rc
