/*
 * Turns a resource script into a list of typed, numbered byte blobs. Non-blank lines that are not
 * comments are split into tokens up front, then a Compiler walks them once with a shared cursor:
 * each statement picks a handler, and block handlers pull further lines through the same cursor
 * until a lone "end". Handlers build their data and file it under kind and number, while paths of
 * named files go into the caller's input list. Toolbars are matched with their bitmaps after the
 * last statement, so either may come first. A problem in the script's content is thrown as a
 * ScriptError and ends the whole compile.
 */
#include "ResourceScript.h"

#include "PixImage.h"
#include "platform/ByteOrder.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <utility>

namespace norvi::rc {

namespace {

// Resource kinds as the loading side numbers them.
constexpr std::uint16_t kBitmap = 2;
constexpr std::uint16_t kIcon = 3;
constexpr std::uint16_t kMenu = 4;
constexpr std::uint16_t kDialog = 5;
constexpr std::uint16_t kText = 6;
constexpr std::uint16_t kAccelerator = 9;
constexpr std::uint16_t kToolbar = 241;

// Written as the first 16-bit value of the menu, accelerator and toolbar data, ahead of any count.
// Texts, bitmaps, icons and dialogs carry no such version.
constexpr std::uint16_t kMenuVersion = 1;
constexpr std::uint16_t kAcceleratorVersion = 1;
constexpr std::uint16_t kToolbarVersion = 1;
// The top-level menu counts as depth 1, so a popup line inside a menu at depth 8 is refused.
constexpr int kMaxMenuDepth = 8;

// Used for the wording of the duplicate-definition error, so the names match the script's keywords
// except that a single text is called "text".
const char* kindName(std::uint16_t type) {
    switch (type) {
    case kBitmap:
        return "bitmap";
    case kIcon:
        return "icon";
    case kMenu:
        return "menu";
    case kDialog:
        return "dialog";
    case kText:
        return "text";
    case kAccelerator:
        return "accelerators";
    case kToolbar:
        return "toolbar";
    default:
        return "resource";
    }
}

// The quoted flag keeps a text such as "end" apart from the bare keyword end; code that looks for
// keywords has to test it as well as the characters.
struct Token {
    bool quoted = false;
    std::string text;
};

// Lines built by compile() hold at least one token, because blank and comment lines are dropped
// first. The handlers rely on this when they read tokens[0] without a size check.
struct Line {
    int number = 0;
    std::vector<Token> tokens;

    // True just for a line made of this one bare word, so "end 5" or a quoted "end" does not close
    // a block.
    bool is(const char* word) const {
        return tokens.size() == 1 && !tokens[0].quoted && tokens[0].text == word;
    }
};

// Carries the script line to blame. compile() catches it and puts the script path and line in
// front of the message, so throwers give just the reason.
class ScriptError {
public:
    ScriptError(int line, std::string message) : line(line), message(std::move(message)) {}
    int line;
    std::string message;
};

// Strict UTF-8 check: rejects overlong forms, surrogates, code points above U+10FFFF and sequences
// cut off by the end of the text. An empty text passes.
bool validUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto lead = static_cast<unsigned char>(s[i]);
        int trail = 0;
        // Range allowed for the next trailing byte. Some lead bytes narrow it for the first
        // trailing byte, which is where overlong forms and out-of-range code points show.
        unsigned char low = 0x80, high = 0xBF;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            // Leads 0xC0 and 0xC1 are left out because they could only encode ASCII in two bytes.
            trail = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            trail = 2;
            // After 0xE0 a second byte below 0xA0 would be overlong, and after 0xED one above 0x9F
            // would be a surrogate. E0 80 80 therefore fails at its second byte.
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            trail = 3;
            // The same idea for four bytes: F0 needs at least 0x90 to avoid an overlong form, and
            // F4 at most 0x8F to stay within U+10FFFF.
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        ++i;
        for (int k = 0; k < trail; ++k, ++i) {
            if (i >= s.size()) {
                return false;
            }
            const auto b = static_cast<unsigned char>(s[i]);
            if (b < low || b > high) {
                return false;
            }
            // The narrowed range applies to the first trailing byte alone; later ones take the
            // full 0x80 to 0xBF.
            low = 0x80;
            high = 0xBF;
        }
    }
    return true;
}

// Splits a line into bare words and quoted texts ("\\", "\"", "\n", "\t" escapes).
std::vector<Token> tokenize(const std::string& text, int lineNo) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        // A carriage return counts as blank, so scripts with CRLF line ends work although the file
        // is opened in binary mode.
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        Token token;
        if (c == '"') {
            token.quoted = true;
            ++i;
            bool closed = false;
            while (i < text.size()) {
                const char d = text[i++];
                if (d == '"') {
                    closed = true;
                    break;
                }
                if (d != '\\') {
                    token.text += d;
                    continue;
                }
                // A backslash as the last character leaves the text unclosed, so it ends in the
                // closing-quote error below instead of reading past the end.
                if (i >= text.size()) {
                    break;
                }
                switch (const char e = text[i++]) {
                case '\\':
                case '"':
                    token.text += e;
                    break;
                case 'n':
                    token.text += '\n';
                    break;
                case 't':
                    token.text += '\t';
                    break;
                default:
                    throw ScriptError(lineNo, std::string("unknown escape \\") + e +
                                                  " (use \\\\, \\\", \\n or \\t)");
                }
            }
            if (!closed) {
                throw ScriptError(lineNo, "text has no closing quote");
            }
            // Checked after the escapes are resolved, on the bytes that will be stored. Bare words
            // are not checked here.
            if (!validUtf8(token.text)) {
                throw ScriptError(lineNo, "text is not valid UTF-8");
            }
            // Keeps "a""b" from being read as two tokens without a gap between them.
            if (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r') {
                throw ScriptError(lineNo, "a closing quote must be followed by a space");
            }
        } else {
            // Words end at blanks alone, so "=" must stand apart: 5 = "Hi" gives three tokens,
            // while 5="Hi" fails on the quote inside a word. A # after the start of a line is an
            // ordinary character too, not a comment.
            while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r') {
                if (text[i] == '"') {
                    throw ScriptError(lineNo, "a quote inside a word");
                }
                token.text += text[i++];
            }
        }
        tokens.push_back(std::move(token));
    }
    return tokens;
}

// Accepts plain decimal digits that make up the whole token. Signs, hex prefixes and trailing
// characters fail because parsing must stop exactly at the end; "0x10" stops at the x. Quoted
// numbers are refused as well.
std::uint32_t number(const Token& token, int lineNo, std::uint32_t max, const char* what) {
    // Parsed in 64 bits so that a value just over the 32-bit range, such as 4294967296, is read
    // correctly and then refused by the comparison with max. Anything beyond 64 bits is reported
    // through ec.
    std::uint64_t v = 0;
    const std::string& s = token.text;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (token.quoted || s.empty() || ec != std::errc() || end != s.data() + s.size() || v > max) {
        throw ScriptError(lineNo, std::string(what) + " must be a number from 0 to " +
                                      std::to_string(max) + ", not \"" + s + "\"");
    }
    return static_cast<std::uint32_t>(v);
}

// Checks that the token exists before reading it, so it may be called on lines whose length has
// not been verified. The full 32-bit range is allowed, 0 included.
std::uint32_t resourceNumber(const Line& line, std::size_t index) {
    if (line.tokens.size() <= index) {
        throw ScriptError(line.number, "missing the resource number");
    }
    return number(line.tokens[index], line.number, std::numeric_limits<std::uint32_t>::max(),
                  "a resource number");
}

using byteorder::appendU16;
using byteorder::appendU32;

// Names are case-sensitive and come without modifiers. One character must be an upper-case letter
// or a digit, so "F" is the letter key while "F1" to "F24" are function keys.
bool validKeyName(const std::string& key) {
    static const std::set<std::string> kNamed = {"Del",    "Ins",  "Home",  "End",    "PgUp",
                                                 "PgDown", "Left", "Right", "Up",     "Down",
                                                 "Space",  "Tab",  "Esc",   "Return", "Backspace"};
    if (key.size() == 1) {
        return (key[0] >= 'A' && key[0] <= 'Z') || (key[0] >= '0' && key[0] <= '9');
    }
    // Refusing a leading zero gives each function key one spelling, which the duplicate check in
    // accelerators() depends on. "F05" falls through to the name list and is not found there.
    if (key.size() >= 2 && key[0] == 'F' && key[1] != '0') {
        int n = 0;
        const auto [end, ec] = std::from_chars(key.data() + 1, key.data() + key.size(), n);
        if (ec == std::errc() && end == key.data() + key.size()) {
            return n >= 1 && n <= 24;
        }
    }
    return kNamed.count(key) != 0;
}

// Holds the state of one compile: the read position, the resources found so far and what the final
// toolbar check needs. An instance serves one run() followed by one take(), since neither resets
// that state.
class Compiler {
public:
    Compiler(std::filesystem::path folder, std::vector<std::string>& inputs)
        : folder_(std::move(folder)), inputs_(inputs) {}

    // Keeps a pointer to the lines for next(), so the vector must stay alive and unchanged while
    // this runs; handlers also hold references to its elements.
    void run(const std::vector<Line>& lines) {
        lines_ = &lines;
        while (pos_ < lines.size()) {
            // The cursor moves past the statement's first line before the handler starts, so a
            // block handler's first next() returns the line after it.
            statement(lines[pos_++]);
        }
        checkToolbars();
    }

    // Moves the data out, leaving the map with emptied entries. The map's key order yields the
    // sorting by kind and then number that the header promises.
    std::vector<CompiledResource> take() {
        std::vector<CompiledResource> out;
        for (auto& [key, resource] : resources_) {
            out.push_back(std::move(resource));
        }
        return out;
    }

private:
    // What a toolbar demands of the bitmap with the same number, kept until all bitmaps are known.
    // The line is stored so that a late error still points at the toolbar statement.
    struct ToolbarCheck {
        std::uint32_t id;
        int line;
        int width;
        int height;
        std::size_t buttons;
    };

    // Numbers must be unique within a kind, not across kinds: menu 5 and text 5 can coexist, while
    // a second menu 5 fails and names the line of the first.
    void add(std::uint16_t type, std::uint32_t id, std::vector<std::uint8_t> data, int line) {
        const auto key = std::make_pair(type, id);
        if (const auto found = resources_.find(key); found != resources_.end()) {
            throw ScriptError(line, std::string(kindName(type)) + " " + std::to_string(id) +
                                        " is defined twice (first at line " +
                                        std::to_string(found->second.line) + ")");
        }
        resources_.emplace(key, CompiledResource{type, id, std::move(data), line});
    }

    // Hands out the next line of a block and advances the shared cursor. Running out of lines is
    // blamed on the line that opened the block, since the end of the file says nothing about which
    // "end" is absent.
    const Line& next(int openedAt, const char* block) {
        if (pos_ >= lines_->size()) {
            throw ScriptError(openedAt, std::string(block) + " has no \"end\"");
        }
        return (*lines_)[pos_++];
    }

    // Resolves relative names against the script's folder, not the working directory. It also
    // records the path as an input before anyone opens it, so a file that then fails to open is
    // listed too.
    std::string inputPath(const Token& token) {
        std::filesystem::path p(token.text);
        if (p.is_relative()) {
            p = folder_ / p;
        }
        inputs_.push_back(p.string());
        return p.string();
    }

    void statement(const Line& line) {
        const Token& head = line.tokens[0];
        if (head.quoted) {
            throw ScriptError(line.number, "expected a keyword");
        }
        const std::string& word = head.text;
        if (word == "texts") {
            expectArgs(line, 1, "texts");
            texts(line);
        } else if (word == "menu") {
            expectArgs(line, 2, "menu NUMBER");
            menu(line);
        } else if (word == "accelerators") {
            expectArgs(line, 2, "accelerators NUMBER");
            accelerators(line);
        } else if (word == "toolbar") {
            expectArgs(line, 3, "toolbar NUMBER WIDTHxHEIGHT");
            toolbar(line);
        } else if (word == "bitmap" || word == "icon") {
            // The one statement form with a variable length: keyword, number and one or more
            // files.
            if (line.tokens.size() < 3) {
                throw ScriptError(line.number, word + " NUMBER FILE... needs at least one file");
            }
            images(line, word == "icon");
        } else if (word == "dialog") {
            expectArgs(line, 3, "dialog NUMBER FILE");
            dialog(line);
        } else {
            throw ScriptError(line.number,
                              "unknown statement \"" + word +
                                  "\" (texts, menu, accelerators, toolbar, bitmap, icon, dialog)");
        }
    }

    // The count includes the keyword itself, so "menu NUMBER" is 2.
    static void expectArgs(const Line& line, std::size_t count, const char* form) {
        if (line.tokens.size() != count) {
            throw ScriptError(line.number, std::string("expected: ") + form);
        }
    }

    void texts(const Line& open) {
        for (;;) {
            const Line& line = next(open.number, "texts");
            if (line.is("end")) {
                return;
            }
            if (line.tokens.size() != 3 || line.tokens[1].quoted || line.tokens[1].text != "=" ||
                !line.tokens[2].quoted) {
                throw ScriptError(line.number, "expected: NUMBER = \"TEXT\"");
            }
            const std::uint32_t id = resourceNumber(line, 0);
            const std::string& text = line.tokens[2].text;
            // Stored as raw UTF-8 bytes without a terminator. An empty text gives a resource with
            // no data at all, which writeSource() handles separately.
            add(kText, id, std::vector<std::uint8_t>(text.begin(), text.end()), line.number);
        }
    }

    // Appends one menu level to out: a 16-bit item count, then the items in script order. A popup
    // is an item followed directly by its own level in the same form, so a reader has to walk the
    // data recursively.
    void menuItems(const Line& open, int depth, std::vector<std::uint8_t>& out) {
        if (depth > kMaxMenuDepth) {
            throw ScriptError(open.number,
                              "menus nest at most " + std::to_string(kMaxMenuDepth) + " deep");
        }
        // Items are collected apart from out because their count goes first and is not known until
        // "end".
        std::vector<std::uint8_t> items;
        std::uint32_t count = 0;
        for (;;) {
            const Line& line = next(open.number, depth == 1 ? "menu" : "popup");
            if (line.is("end")) {
                break;
            }
            // The count is stored in 16 bits; a larger one would no longer match the items that
            // follow.
            if (++count > 0xFFFF) {
                throw ScriptError(line.number, "too many items in one menu");
            }
            const std::string& word = line.tokens[0].text;
            if (line.is("separator")) {
                // Same fields as putItem() writes, with kind 1, command 0 and text length 0: 8
                // bytes in all.
                items.push_back(1);
                items.push_back(0);
                appendU32(items, 0);
                appendU16(items, 0);
            } else if (word == "item" && !line.tokens[0].quoted) {
                if (line.tokens.size() != 3 || !line.tokens[2].quoted) {
                    throw ScriptError(line.number, "expected: item COMMAND \"TEXT\"");
                }
                const std::uint32_t command =
                    number(line.tokens[1], line.number, 0xFFFFFFFF, "a command");
                // 0 is what separators and popups store in the command field.
                if (command == 0) {
                    throw ScriptError(line.number, "a menu command must not be 0");
                }
                putItem(items, 0, command, line.tokens[2].text, line.number);
            } else if (word == "popup" && !line.tokens[0].quoted) {
                if (line.tokens.size() != 2 || !line.tokens[1].quoted) {
                    throw ScriptError(line.number, "expected: popup \"TEXT\"");
                }
                putItem(items, 2, 0, line.tokens[1].text, line.number);
                // The nested call consumes lines up to the popup's own "end", then this loop goes
                // on with the next sibling. The popup line is passed as the opener for its error
                // messages.
                menuItems(line, depth + 1, items);
            } else {
                throw ScriptError(line.number,
                                  "expected item, separator, popup or end inside a menu");
            }
        }
        appendU16(out, count);
        out.insert(out.end(), items.begin(), items.end());
    }

    // Item layout: kind, a zero byte, 32-bit command, 16-bit text length, text. The length counts
    // UTF-8 bytes, not characters. For example, item 100 "Open" takes 1 + 1 + 4 + 2 + 4 = 12
    // bytes.
    static void putItem(std::vector<std::uint8_t>& out, std::uint8_t kind, std::uint32_t command,
                        const std::string& text, int lineNo) {
        if (text.size() > 0xFFFF) {
            throw ScriptError(lineNo, "menu text is too long");
        }
        out.push_back(kind);
        out.push_back(0);
        appendU32(out, command);
        appendU16(out, static_cast<std::uint32_t>(text.size()));
        out.insert(out.end(), text.begin(), text.end());
    }

    void menu(const Line& open) {
        const std::uint32_t id = resourceNumber(open, 1);
        std::vector<std::uint8_t> data;
        appendU16(data, kMenuVersion);
        menuItems(open, 1, data);
        add(kMenu, id, std::move(data), open.number);
    }

    // Data is a version, a 16-bit count and one entry per binding: modifier bits, key name length,
    // 32-bit command, key name. Ctrl+O = 2110 becomes the bytes 2 and 1, the command, then "O", 7
    // bytes in total.
    void accelerators(const Line& open) {
        const std::uint32_t id = resourceNumber(open, 1);
        std::vector<std::uint8_t> entries;
        std::set<std::pair<std::uint8_t, std::string>> seen;
        std::uint32_t count = 0;
        for (;;) {
            const Line& line = next(open.number, "accelerators");
            if (line.is("end")) {
                break;
            }
            if (line.tokens.size() != 3 || line.tokens[0].quoted || line.tokens[1].text != "=") {
                throw ScriptError(line.number,
                                  "expected: KEYS = COMMAND (for example Ctrl+O = 2110)");
            }
            std::uint8_t modifiers = 0;
            std::string rest = line.tokens[0].text;
            // Peels modifiers off the front. For Ctrl+Shift+S, Ctrl sets bit 2 and Shift bit 1,
            // leaving modifiers 3 and the key "S". A plus at the very start or end stops the loop,
            // so "Ctrl+" reaches the key check whole and is refused there.
            for (;;) {
                const auto plus = rest.find('+');
                if (plus == std::string::npos || plus == 0 || plus + 1 == rest.size()) {
                    break;
                }
                const std::string mod = rest.substr(0, plus);
                const std::uint8_t bit = mod == "Shift"  ? 1
                                         : mod == "Ctrl" ? 2
                                         : mod == "Alt"  ? 4
                                                         : 0;
                if (bit == 0) {
                    throw ScriptError(line.number,
                                      "unknown modifier \"" + mod + "\" (Ctrl, Alt, Shift)");
                }
                if (modifiers & bit) {
                    throw ScriptError(line.number, "modifier \"" + mod + "\" given twice");
                }
                modifiers |= bit;
                rest = rest.substr(plus + 1);
            }
            if (!validKeyName(rest)) {
                throw ScriptError(line.number, "unknown key \"" + rest + "\"");
            }
            // Compared after parsing, so Ctrl+Shift+S and Shift+Ctrl+S count as the same keys.
            if (!seen.emplace(modifiers, rest).second) {
                throw ScriptError(line.number, "keys " + line.tokens[0].text + " are bound twice");
            }
            const std::uint32_t command =
                number(line.tokens[2], line.number, 0xFFFFFFFF, "a command");
            if (command == 0) {
                throw ScriptError(line.number, "an accelerator command must not be 0");
            }
            if (++count > 0xFFFF) {
                throw ScriptError(line.number, "too many accelerators in one table");
            }
            entries.push_back(modifiers);
            // Fits one byte, as the longest name validKeyName() accepts has 9 characters.
            entries.push_back(static_cast<std::uint8_t>(rest.size()));
            appendU32(entries, command);
            entries.insert(entries.end(), rest.begin(), rest.end());
        }
        std::vector<std::uint8_t> data;
        appendU16(data, kAcceleratorVersion);
        appendU16(data, count);
        data.insert(data.end(), entries.begin(), entries.end());
        add(kAccelerator, id, std::move(data), open.number);
    }

    // Data is five 16-bit fields or groups: version, button width, button height, item count and
    // the commands, with 0 for a separator.
    void toolbar(const Line& open) {
        const std::uint32_t id = resourceNumber(open, 1);
        const std::string& size = open.tokens[2].text;
        const auto x = size.find('x');
        if (open.tokens[2].quoted || x == std::string::npos) {
            throw ScriptError(open.number, "toolbar size is WIDTHxHEIGHT, for example 16x16");
        }
        // Splitting at the first x leaves strict checking to number(): "x16" fails on an empty
        // width and "16x16x2" on the height "16x2".
        const std::uint32_t width =
            number(Token{false, size.substr(0, x)}, open.number, 0xFFFF, "a button width");
        const std::uint32_t height =
            number(Token{false, size.substr(x + 1)}, open.number, 0xFFFF, "a button height");
        if (width == 0 || height == 0) {
            throw ScriptError(open.number, "toolbar buttons need a size above 0");
        }
        std::vector<std::uint16_t> commands;
        for (;;) {
            const Line& line = next(open.number, "toolbar");
            if (line.is("end")) {
                break;
            }
            // Commands may be spread freely over lines, but "end" needs a line of its own; after a
            // command it would be read as a bad number.
            for (const Token& token : line.tokens) {
                commands.push_back(static_cast<std::uint16_t>(
                    number(token, line.number, 0xFFFF, "a toolbar command (0 separates)")));
            }
        }
        if (commands.size() > 0xFFFF) {
            throw ScriptError(open.number, "too many toolbar items");
        }
        std::vector<std::uint8_t> data;
        appendU16(data, kToolbarVersion);
        appendU16(data, width);
        appendU16(data, height);
        appendU16(data, static_cast<std::uint32_t>(commands.size()));
        std::size_t buttons = 0;
        for (const std::uint16_t command : commands) {
            appendU16(data, command);
            // Separators have no picture, so they are left out of the count compared with the
            // bitmap.
            buttons += command != 0 ? 1 : 0;
        }
        add(kToolbar, id, std::move(data), open.number);
        toolbars_.push_back(ToolbarCheck{id, open.number, static_cast<int>(width),
                                         static_cast<int>(height), buttons});
    }

    // Gathers the images of all named files in the order given, which is also their left-to-right
    // order in a bitmap. A bitmap becomes one strip, an icon one file with an entry per image.
    void images(const Line& line, bool icon) {
        const std::uint32_t id = resourceNumber(line, 1);
        std::vector<PixImage> all;
        for (std::size_t i = 2; i < line.tokens.size(); ++i) {
            std::string error;
            if (!readPixFile(inputPath(line.tokens[i]), all, error)) {
                throw ScriptError(line.number, error);
            }
        }
        if (icon) {
            for (const PixImage& image : all) {
                // The icon format stores each side in a single byte, with 0 standing for 256, so
                // larger images cannot be described.
                if (image.width > 256 || image.height > 256) {
                    throw ScriptError(line.number, "icon images are at most 256 by 256");
                }
            }
            add(kIcon, id, encodeIcon(all), line.number);
            return;
        }
        int width = 0;
        for (const PixImage& image : all) {
            // Equal heights and no transparent pixels are what encodeBitmap() requires of its
            // caller.
            if (image.height != all.front().height) {
                throw ScriptError(line.number, "the images of bitmap " + std::to_string(id) +
                                                   " differ in height (" +
                                                   std::to_string(all.front().height) + " and " +
                                                   std::to_string(image.height) + ")");
            }
            if (std::any_of(image.pixels.begin(), image.pixels.end(),
                            [](Pixel p) { return (p >> 24) == 0; })) {
                throw ScriptError(line.number, "bitmap " + std::to_string(id) +
                                                   " uses the colour none; bitmaps are opaque "
                                                   "(pick a key colour)");
            }
            width += image.width;
        }
        // Remembers the size of the joined strip for checkToolbars(), which could not easily get
        // it back from the encoded bytes.
        bitmapSizes_[id] = {width, all.front().height};
        add(kBitmap, id, encodeBitmap(all), line.number);
    }

    // Stores the template byte for byte. The checks merely recognise the document by its start and
    // its tags; the XML is not parsed, so malformed markup inside can still pass.
    void dialog(const Line& line) {
        const std::uint32_t id = resourceNumber(line, 1);
        const std::string path = inputPath(line.tokens[2]);
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            throw ScriptError(line.number, path + ": cannot open the dialog template");
        }
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string_view body(text);
        // A byte order mark and leading blanks are skipped in the view used for checking; the
        // stored text keeps them.
        if (body.starts_with("\xEF\xBB\xBF")) {
            body.remove_prefix(3);
        }
        // For a file of nothing but blanks the search returns npos, and min() turns that into
        // removing the whole view.
        body.remove_prefix(std::min(body.find_first_not_of(" \t\r\n"), body.size()));
        if (!validUtf8(text) || !(body.starts_with("<?xml") || body.starts_with("<ui")) ||
            body.find("<ui") == std::string_view::npos ||
            body.find("</ui>") == std::string_view::npos) {
            throw ScriptError(line.number, path + ": not a Qt Designer .ui document");
        }
        add(kDialog, id, std::vector<std::uint8_t>(text.begin(), text.end()), line.number);
    }

    // Has to run after the last statement, when all bitmap sizes are known. A 16x16 toolbar with
    // 2110 2111 0 2112 has three buttons and so needs a bitmap of the same number measuring
    // exactly 48x16.
    void checkToolbars() {
        for (const ToolbarCheck& t : toolbars_) {
            const auto found = bitmapSizes_.find(t.id);
            if (found == bitmapSizes_.end()) {
                throw ScriptError(t.line, "toolbar " + std::to_string(t.id) + " needs bitmap " +
                                              std::to_string(t.id));
            }
            const auto [width, height] = found->second;
            if (height != t.height || static_cast<std::size_t>(width) != t.buttons * t.width) {
                throw ScriptError(
                    t.line, "bitmap " + std::to_string(t.id) + " is " + std::to_string(width) +
                                "x" + std::to_string(height) + "; toolbar " + std::to_string(t.id) +
                                " needs " + std::to_string(t.buttons) + " images of " +
                                std::to_string(t.width) + "x" + std::to_string(t.height));
            }
        }
    }

    std::filesystem::path folder_;
    // Owned by the ResourceScript, which must outlive the compiler; paths go straight into its
    // list and so remain there after a failure.
    std::vector<std::string>& inputs_;
    const std::vector<Line>* lines_ = nullptr;
    // Index of the next unread line, shared by run() and all block handlers.
    std::size_t pos_ = 0;
    std::map<std::pair<std::uint16_t, std::uint32_t>, CompiledResource> resources_;
    std::map<std::uint32_t, std::pair<int, int>> bitmapSizes_;
    std::vector<ToolbarCheck> toolbars_;
};

} // namespace

// Starts afresh on each call. On failure no resources remain, but inputs() still lists the script
// and the files reached so far.
bool ResourceScript::compile(const std::string& scriptPath) {
    resources_.clear();
    inputs_.assign(1, scriptPath);
    error_.clear();
    std::ifstream in(scriptPath, std::ios::binary);
    if (!in) {
        error_ = scriptPath + ": cannot open the script";
        return false;
    }
    try {
        std::vector<Line> lines;
        std::string raw;
        int lineNo = 0;
        while (std::getline(in, raw)) {
            // Skipped lines are counted too, so reported numbers match the script as seen in an
            // editor.
            ++lineNo;
            const auto first = raw.find_first_not_of(" \t\r");
            if (first == std::string::npos || raw[first] == '#') {
                continue;
            }
            // Each line is tokenized alone, so a quoted text cannot run over a line end. Quoting
            // errors anywhere are thus reported before any statement is carried out.
            lines.push_back(Line{lineNo, tokenize(raw, lineNo)});
        }
        Compiler compiler(std::filesystem::path(scriptPath).parent_path(), inputs_);
        compiler.run(lines);
        resources_ = compiler.take();
    } catch (const ScriptError& e) {
        error_ = scriptPath + ":" + std::to_string(e.line) + ": " + e.message;
        resources_.clear();
        return false;
    }
    return true;
}

} // namespace norvi::rc
