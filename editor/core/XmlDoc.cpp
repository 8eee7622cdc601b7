/*
 * Keeps an XML text with one record per element and edits the text in place, so untouched parts
 * keep their spelling. parse() links the records as parents, children and siblings, with record 0
 * standing for none. FindChild(), StepIn() and StepOut() move a cursor of parent_, main_ and
 * child_, at which the insert methods add. The records hold offsets into text_, so an edit must be
 * followed by shiftRecords() before they are used again. LoadFile() and SaveFile() convert whole
 * files, and ResultText() joins their note with the first parse problem.
 */
#include "XmlDoc.h"

#include "platform/File.h"
#include "platform/Path.h"
#include "platform/TempFiles.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>
#include <system_error>
#include <unordered_map>

namespace norvi::editor {

namespace {

constexpr std::size_t npos = std::u16string_view::npos;
constexpr std::u16string_view kLineBreak = u"\r\n";
// Record numbers are 32-bit; the none record takes one.
constexpr std::size_t kMaxRecords = std::numeric_limits<CXmlDoc::Pos>::max();

bool isBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// Characters that end a name inside a tag.
bool endsName(char16_t c) {
    return isBlank(c) || c == u'/' || c == u'>' || c == u'=' || c == u'[' || c == u']' ||
           c == u'<' || c == u'"' || c == u'\'';
}

// A name that parses back as exactly this name of a start tag or attribute.
bool isValidName(std::u16string_view name) {
    // With a leading "!" or "?" the tag would read back as a declaration or an instruction; the
    // characters refused below would cut the name short.
    if (name.empty() || name.front() == u'!' || name.front() == u'?') {
        return false;
    }
    for (const char16_t c : name) {
        if (endsName(c)) {
            return false;
        }
    }
    return true;
}

std::u16string number(std::size_t value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

std::u16string systemErrorText(int code) {
    // A failed call may leave errno at 0, which would read as success; EIO takes its place.
    return os::fromNative(
        std::error_code(code != 0 ? code : EIO, std::generic_category()).message());
}

enum class Markup { Text, StartTag, EmptyTag, EndTag, Comment, CData, Instruction, Declaration };

// One piece of markup as scanMarkup() finds it. For Text, end is just past the "<", so the
// caller's search goes on with the next character.
struct Token {
    Markup kind = Markup::Text;
    std::size_t end = 0; // one past the markup
    bool open = false;   // ran to the end of the text without its terminator
};

bool startsWith(std::u16string_view text, std::size_t pos, std::u16string_view prefix) {
    // Needs pos <= text.size(), because the unsigned subtraction would wrap otherwise.
    return text.size() - pos >= prefix.size() && text.compare(pos, prefix.size(), prefix) == 0;
}

Token untilTerminator(Markup kind, std::u16string_view text, std::size_t from,
                      std::u16string_view terminator) {
    // The callers pass the offset behind the opening mark, so "<!-->" is not taken for a complete
    // comment.
    const std::size_t found = text.find(terminator, from);
    if (found == npos) {
        return {kind, text.size(), true};
    }
    return {kind, found + terminator.size()};
}

// Classifies the markup that starts with the "<" at pos. A tag broken off by another "<"
// or by the end of the text is text; an unterminated comment, CDATA section, processing
// instruction or declaration runs to the end of the text.
Token scanMarkup(std::u16string_view text, std::size_t pos) {
    if (startsWith(text, pos, u"<!--")) {
        return untilTerminator(Markup::Comment, text, pos + 4, u"-->");
    }
    if (startsWith(text, pos, u"<![CDATA[")) {
        return untilTerminator(Markup::CData, text, pos + 9, u"]]>");
    }
    if (startsWith(text, pos, u"<?")) {
        return untilTerminator(Markup::Instruction, text, pos + 2, u"?>");
    }
    if (startsWith(text, pos, u"<!")) {
        // A document type's internal subset holds ">" inside its brackets.
        std::size_t depth = 0;
        for (std::size_t i = pos + 2; i < text.size(); ++i) {
            const char16_t c = text[i];
            if (c == u'[') {
                ++depth;
            } else if (c == u']') {
                // An unmatched "]" must not take the unsigned depth below 0, or no later ">" would
                // end the declaration.
                depth -= depth > 0 ? 1 : 0;
            } else if (c == u'>' && depth == 0) {
                return {Markup::Declaration, i + 1};
            }
        }
        return {Markup::Declaration, text.size(), true};
    }
    const bool endTag = startsWith(text, pos, u"</");
    std::size_t i = pos + (endTag ? 2 : 1);
    // A "<" at the end of the text or before a character that cannot begin a name, as in "a < b",
    // is plain text.
    if (!endTag && (i >= text.size() || endsName(text[i]))) {
        return {Markup::Text, pos + 1};
    }
    char16_t quote = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i];
        // Tested before the quotes, so a "<" breaks the tag off even inside a quoted value. This
        // also bounds the work: a failed scan stops at the next "<", where the caller's search
        // resumes, so no stretch is scanned again and again.
        if (c == u'<') {
            break;
        }
        if (quote != 0) {
            // Only the character that opened the quote closes it, and a ">" in between does not
            // end the tag.
            quote = c == quote ? 0 : quote;
        } else if (!endTag && (c == u'"' || c == u'\'')) {
            quote = c;
        } else if (c == u'>') {
            if (endTag) {
                return {Markup::EndTag, i + 1};
            }
            return {text[i - 1] == u'/' ? Markup::EmptyTag : Markup::StartTag, i + 1};
        }
    }
    return {Markup::Text, pos + 1};
}

void appendCode(std::u16string& out, char32_t code) {
    if (code < 0x10000) {
        out += static_cast<char16_t>(code);
    } else {
        // Beyond 16 bits a code becomes a surrogate pair: 0x1F600 leaves 0xF600, whose upper bits
        // 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
        code -= 0x10000;
        out += static_cast<char16_t>(0xD800 | (code >> 10));
        out += static_cast<char16_t>(0xDC00 | (code & 0x3FF));
    }
}

int digitValue(char16_t c, bool hex) {
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (hex && c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    if (hex && c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    return -1;
}

// Length of the character reference at text[i] == '&' and its code; 0 when there is none.
// Codes that are no character (0, surrogates, beyond U+10FFFF) are no reference: a zero
// would cut the decoded text short.
std::size_t characterReference(std::u16string_view text, std::size_t i, char32_t* code) {
    std::size_t j = i + 1;
    if (j >= text.size() || text[j] != u'#') {
        return 0;
    }
    ++j;
    const bool hex = j < text.size() && text[j] == u'x';
    j += hex ? 1 : 0;
    const std::size_t first = j;
    char32_t value = 0;
    // Reads up to seven digits although six are the limit, so that a longer run is noticed and
    // refused instead of being cut. Seven hexadecimal digits still fit into value.
    for (; j < text.size() && j - first < 7; ++j) {
        const int digit = digitValue(text[j], hex);
        if (digit < 0) {
            break;
        }
        value = value * (hex ? 16 : 10) + static_cast<char32_t>(digit);
    }
    const std::size_t digits = j - first;
    if (digits == 0 || digits > 6 || j >= text.size() || text[j] != u';' || value == 0 ||
        value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    *code = value;
    // For "&#65;" j stands on the semicolon at i + 4, which gives a length of 5.
    return j + 1 - i;
}

std::u16string escape(std::u16string_view text, bool attribute) {
    std::u16string out;
    out.reserve(text.size());
    for (const char16_t c : text) {
        switch (c) {
        case u'<':
            out += u"&lt;";
            break;
        case u'&':
            out += u"&amp;";
            break;
        case u'>':
            out += u"&gt;";
            break;
        case u'\'':
            // Attribute values get both quotes escaped, so the result fits between either kind; in
            // element text quotes have no meaning and stay.
            out += attribute ? u"&apos;" : u"'";
            break;
        case u'"':
            out += attribute ? u"&quot;" : u"\"";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

CXmlDoc::CXmlDoc() {
    // Creates record 0 and an empty cursor, which the other methods rely on.
    ParseText(nullptr);
}

bool CXmlDoc::ParseText(const char16_t* text) {
    // A string view must not be built from a null pointer, so null is read as an empty text.
    return ParseText(text == nullptr ? std::u16string_view() : std::u16string_view(text));
}

bool CXmlDoc::ParseText(std::u16string_view text) {
    text_.assign(text);
    fileNote_.clear();
    parse();
    return parseProblem_.empty();
}

void CXmlDoc::recordProblem(std::u16string problem) {
    // The first problem is kept, since later ones may be only its consequences.
    if (parseProblem_.empty()) {
        parseProblem_ = std::move(problem);
    }
}

// Returns a view into text_ that holds until the next edit, which is why openUp() copies the name
// before it changes the text.
std::u16string_view CXmlDoc::nameAt(std::size_t offset) const {
    std::size_t end = offset;
    while (end < text_.size() && !endsName(text_[end])) {
        ++end;
    }
    return std::u16string_view(text_).substr(offset, end - offset);
}

// Reads text_ from start to end with a stack of open elements. A start tag links a record behind
// the last one of its level; an end tag closes the innermost open element of its name, and those
// still open inside it become elements without end tag. Problems are noted and the reading goes
// on, so a text that is not well-formed still gets its records.
void CXmlDoc::parse() {
    parseProblem_.clear();
    parent_ = main_ = child_ = 0;
    elements_.clear();
    // An estimate that saves regrowing, not a limit.
    elements_.reserve(text_.size() / 64 + 8);
    elements_.emplace_back(); // none
    openTail_ = text_.size();
    if (text_.empty()) {
        recordProblem(u"Empty document");
        return;
    }

    // The stack of open elements; the innermost open element of each name is found
    // without walking the stack, so no arrangement of end tags costs more than linear time.
    struct Open {
        Pos element;
        Pos lastChild;
    };
    std::vector<Open> open;
    // The keys are views into text_, which does not change during the parse. Each list holds stack
    // indexes in rising order, so its last entry is the innermost open element of that name.
    std::unordered_map<std::u16string_view, std::vector<std::size_t>> openByName;
    Pos lastTop = 0;
    // Where the next sibling is to be linked: the last child of the innermost open element, or the
    // last top element when none is open.
    auto lastAtLevel = [&]() -> Pos& { return open.empty() ? lastTop : open.back().lastChild; };

    // Closes open[from...] as elements without end tag: each one shrinks to its start tag
    // and its children follow it as siblings, all under the element that stays open.
    auto closeUnended = [&](std::size_t from) {
        // With a, b and c open inside each other, an end tag for a calls this with from = 1: b
        // loses its child c, and both end up as children of a, b before c.
        const Pos outer = from == 0 ? 0 : open[from - 1].element;
        // The last of the flattened row is the innermost element's last child, or that element
        // itself when it has none.
        const Pos last = open.back().lastChild != 0 ? open.back().lastChild : open.back().element;
        for (std::size_t k = from; k < open.size(); ++k) {
            const Pos element = open[k].element;
            ElementRecord& record = elements_[element];
            record.length = record.startTagLength;
            record.endTagLength = 0;
            record.flags |= kNoEndTag;
            const Pos first = record.firstChild;
            if (first != 0) {
                record.firstChild = 0;
                // An open element is the last of its level, so its nextSibling is free to take
                // over the children.
                record.nextSibling = first;
                elements_[first].previousSibling = element;
                // Each element is moved once: its new parent never closes this way again.
                for (Pos c = first; c != 0; c = elements_[c].nextSibling) {
                    elements_[c].parent = outer;
                }
            }
            // The indexes being closed are the highest on the stack and so stand at the ends of
            // their lists; one pop per element removes just these.
            openByName[nameAt(record.start + 1)].pop_back();
        }
        open.resize(from);
        lastAtLevel() = last;
    };

    const std::u16string_view text = text_;
    std::size_t pos = 0;
    while ((pos = text.find(u'<', pos)) != npos) {
        Token token = scanMarkup(text, pos);
        if (token.open) {
            // Top elements added to a document without any must go before this offset, or the
            // unterminated markup would swallow them.
            openTail_ = pos;
        }
        // When the record numbers are used up, further start tags count as text.
        if ((token.kind == Markup::StartTag || token.kind == Markup::EmptyTag) &&
            elements_.size() >= kMaxRecords) {
            token = {Markup::Text, pos + 1};
        }
        if (token.kind == Markup::StartTag || token.kind == Markup::EmptyTag) {
            const Pos element = static_cast<Pos>(elements_.size());
            ElementRecord record;
            record.start = pos;
            record.startTagLength = token.end - pos;
            record.length = record.startTagLength;
            record.parent = open.empty() ? 0 : open.back().element;
            // Refers to lastTop or into the stack, not into elements_, so the push_back below does
            // not invalidate it.
            Pos& last = lastAtLevel();
            record.previousSibling = last;
            elements_.push_back(record);
            if (last != 0) {
                elements_[last].nextSibling = element;
            } else if (record.parent != 0) {
                elements_[record.parent].firstChild = element;
            }
            last = element;
            if (token.kind == Markup::StartTag) {
                open.push_back({element, 0});
                openByName[nameAt(pos + 1)].push_back(open.size() - 1);
            }
        } else if (token.kind == Markup::EndTag) {
            const std::u16string_view name = nameAt(pos + 2);
            const auto found = openByName.find(name);
            if (found == openByName.end() || found->second.empty()) {
                // Asked here as well as in recordProblem(), so that a text full of stray end tags
                // does not build a message for each.
                if (parseProblem_.empty()) {
                    recordProblem(u"No start tag for end tag '" + std::u16string(name) +
                                  u"' at offset " + number(pos));
                }
            } else {
                const std::size_t k = found->second.back();
                if (k + 1 < open.size()) {
                    if (parseProblem_.empty()) {
                        const ElementRecord& inner = elements_[open.back().element];
                        recordProblem(u"End tag '" + std::u16string(name) + u"' at offset " +
                                      number(pos) + u" does not match start tag '" +
                                      std::u16string(nameAt(inner.start + 1)) + u"' at offset " +
                                      number(inner.start));
                    }
                    // Afterwards the matching element is on top of the stack, as the lines below
                    // expect.
                    closeUnended(k + 1);
                }
                ElementRecord& record = elements_[open.back().element];
                // An element reaches from its "<" to just past its end tag; the end tag is also
                // kept as a length, so that both survive a shift of start.
                record.length = token.end - record.start;
                record.endTagLength = token.end - pos;
                found->second.pop_back();
                open.pop_back();
            }
        }
        pos = token.end;
    }
    if (!open.empty()) {
        const ElementRecord& inner = elements_[open.back().element];
        recordProblem(u"Element '" + std::u16string(nameAt(inner.start + 1)) + u"' at offset " +
                      number(inner.start) + u" not ended");
        // The elements still open all lose their inside and become a row at the top level.
        closeUnended(0);
    }
    if (elements_.size() == 1) {
        recordProblem(u"No root element");
    } else if (elements_[1].nextSibling != 0) {
        // Record 1 is the first element in the text and stands at the top level, so a sibling
        // means a second top element. A root without end tag gets here too when its children moved
        // up beside it, but the problem noted before then stays.
        recordProblem(u"Root element has sibling");
    }
}

// Replaces the document by the file's content. True means that the file was read, even when its
// text has a parse problem; ResultText() tells of that.
bool CXmlDoc::LoadFile(std::u16string_view path) {
    std::string bytes;
    int error = 0;
    bool ok = false;
    errno = 0;
    const os::FileHandle file =
        os::openFile(path, {os::Access::Read, os::ShareRead | os::ShareWrite});
    if (file == os::kInvalidFile) {
        error = errno;
    } else {
        const std::int64_t size = os::fileSize(file);
        // The size only saves regrowing. The loop below reads until no more bytes come, so a file
        // that grows meanwhile is still read to its end.
        if (size > 0) {
            bytes.reserve(static_cast<std::size_t>(size));
        }
        char buffer[65536];
        ok = true;
        for (;;) {
            std::size_t done = 0;
            errno = 0;
            if (!os::readAt(file, bytes.size(), buffer, sizeof buffer, &done)) {
                error = errno;
                ok = false;
                break;
            }
            if (done == 0) {
                break;
            }
            bytes.append(buffer, done);
        }
        os::closeFile(file);
    }
    if (!ok) {
        // The old document is dropped: parsing the empty text resets records and cursor, and its
        // "Empty document" is cleared so that ResultText() gives the system error alone.
        text_.clear();
        parse();
        parseProblem_.clear();
        fileNote_ = systemErrorText(error);
        return false;
    }
    text_ = os::fromNative(bytes);
    parse();
    fileNote_ = number(bytes.size()) + u" bytes to " + number(text_.size()) + u" wide chars";
    return true;
}

// Writes to a temporary file beside the target and replaces the target only once all bytes are
// written and synced. If a step before that fails, the target's content has not been touched and
// the temporary file is deleted.
bool CXmlDoc::SaveFile(std::u16string_view path) {
    if (path.empty()) {
        fileNote_ = systemErrorText(ENOENT);
        return false;
    }
    const std::string bytes = os::toNative(text_);
    // Through a link the file it points to is replaced; the link stays.
    const std::u16string target = os::resolveLinks(path);
    errno = 0;
    const std::u16string temp = os::makeUniqueFile(u"~U", os::folderOf(target));
    int error = errno;
    bool ok = !temp.empty();
    if (ok) {
        errno = 0;
        const os::FileHandle file = os::openFile(
            temp, {os::Access::ReadWrite, os::ShareNone, os::Disposition::CreateAlways});
        std::size_t done = 0;
        ok = file != os::kInvalidFile && os::writeAt(file, 0, bytes.data(), bytes.size(), &done) &&
             done == bytes.size() && os::syncFile(file);
        // Taken before closeFile(), which could change errno. A short write may leave it at 0,
        // which systemErrorText() turns into EIO.
        error = errno;
        if (file != os::kInvalidFile) {
            os::closeFile(file);
        }
        if (ok) {
            errno = 0;
            ok = os::adoptPermissions(temp, target) && os::replaceFile(temp, target);
            error = errno;
        }
        if (!ok) {
            os::deleteFile(temp);
        }
    }
    if (!ok) {
        fileNote_ = systemErrorText(error);
        return false;
    }
    fileNote_ = number(text_.size()) + u" wide chars to " + number(bytes.size()) + u" bytes";
    return true;
}

std::u16string CXmlDoc::ResultText() const {
    // With one part empty the other stands alone, without a comma.
    if (fileNote_.empty() || parseProblem_.empty()) {
        return fileNote_ + parseProblem_;
    }
    return fileNote_ + u", " + parseProblem_;
}

const CXmlDoc::ElementRecord* CXmlDoc::Element(Pos element) const {
    return validElement(element) ? &elements_[element] : nullptr;
}

std::u16string CXmlDoc::ElementName(Pos element) const {
    return validElement(element) ? std::u16string(nameAt(elements_[element].start + 1))
                                 : std::u16string();
}

std::size_t CXmlDoc::endOf(Pos element) const {
    return elements_[element].start + elements_[element].length;
}

CXmlDoc::Pos CXmlDoc::firstElementAt(Pos parent) const {
    if (parent != 0) {
        return elements_[parent].firstChild;
    }
    if (elements_.size() < 2) {
        return 0;
    }
    Pos first = 1; // the first element of the text is at the top
    while (elements_[first].previousSibling != 0) {
        first = elements_[first].previousSibling;
    }
    return first;
}

CXmlDoc::Pos CXmlDoc::lastChildOf(Pos parent) const {
    Pos last = firstElementAt(parent);
    while (last != 0 && elements_[last].nextSibling != 0) {
        last = elements_[last].nextSibling;
    }
    return last;
}

// Looks for the next child of main_ with this name, behind child_ or from the first child when
// child_ is 0. Repeated calls thus step through children of equal name. On failure child_ stays,
// so an earlier sibling is not found from here.
bool CXmlDoc::FindChild(std::u16string_view name) {
    if (main_ == 0) {
        // Without a main element the first one of the level is taken, and it stays chosen even
        // when the name is not found.
        main_ = firstElementAt(parent_);
        if (main_ == 0) {
            return false;
        }
    }
    Pos candidate = child_ != 0 ? elements_[child_].nextSibling : elements_[main_].firstChild;
    for (; candidate != 0; candidate = elements_[candidate].nextSibling) {
        if (nameAt(elements_[candidate].start + 1) == name) {
            child_ = candidate;
            return true;
        }
    }
    return false;
}

// Moves the cursor one level down. child_ may be 0; main_ is then 0 as well, and InsertElement()
// adds behind the last child of parent_.
bool CXmlDoc::StepIn() {
    if (main_ == 0) {
        return false;
    }
    parent_ = main_;
    main_ = child_;
    child_ = 0;
    return true;
}

bool CXmlDoc::StepOut() {
    if (parent_ == 0) {
        return false;
    }
    // Undoes StepIn(): the element just left becomes child_, so FindChild() goes on behind it.
    child_ = main_;
    main_ = parent_;
    parent_ = elements_[parent_].parent;
    return true;
}

// Corrects the records after the text changed by delta characters at offset at. With 6 characters
// inserted at 10, an element starting at 10 moves to 16, one from 0 to 20 now ends at 26, and one
// from 4 to 10 stays as it is, since it ends before the edit. Walks over all records, so each edit
// costs time in proportion to their number.
void CXmlDoc::shiftRecords(std::size_t at, std::ptrdiff_t delta, Pos skip) {
    if (openTail_ >= at) {
        openTail_ = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(openTail_) + delta);
    }
    for (Pos i = 1; i < elements_.size(); ++i) {
        if (i == skip) {
            continue;
        }
        ElementRecord& record = elements_[i];
        if (record.start >= at) {
            record.start =
                static_cast<std::size_t>(static_cast<std::ptrdiff_t>(record.start) + delta);
        } else if (record.start + record.length > at) {
            record.length =
                static_cast<std::size_t>(static_cast<std::ptrdiff_t>(record.length) + delta);
        }
    }
}

// Gives an element without end tag an inside, so that a child can be put there. Does nothing when
// it already has an end tag.
void CXmlDoc::openUp(Pos element) {
    ElementRecord& record = elements_[element];
    if (record.endTagLength != 0) {
        return;
    }
    const std::u16string endTag =
        std::u16string(kLineBreak) + u"</" + std::u16string(nameAt(record.start + 1)) + u">";
    const std::size_t tagEnd = record.start + record.startTagLength;
    if ((record.flags & kNoEndTag) == 0 && text_[tagEnd - 2] == u'/') {
        // "<name .../>" becomes "<name ...>", line break, "</name>".
        text_.replace(tagEnd - 2, 2, u">" + endTag);
        // One less than the end tag's text, because "/>" shrank to ">". The element's own lengths
        // are set below: it ended at the edit, and shiftRecords() does not grow such an element.
        shiftRecords(tagEnd, static_cast<std::ptrdiff_t>(endTag.size()) - 1, element);
        record.startTagLength -= 1;
    } else {
        text_.insert(tagEnd, endTag);
        shiftRecords(tagEnd, static_cast<std::ptrdiff_t>(endTag.size()), element);
    }
    // The line break belongs to the content, so it counts in length but not in endTagLength.
    record.endTagLength = endTag.size() - kLineBreak.size();
    record.length = record.startTagLength + endTag.size();
    record.flags &= ~kNoEndTag;
}

// Adds an element under parent, behind the sibling after, or behind the last child when after is
// 0, and returns its number. The text is changed first, then the old records are shifted, and the
// new record is linked in last.
CXmlDoc::Pos CXmlDoc::insertAfter(Pos parent, Pos after, std::u16string_view name,
                                  std::u16string_view content) {
    std::u16string element = u"<" + std::u16string(name);
    std::size_t startTagLength = 0;
    if (content.empty()) {
        element += u"/>";
        startTagLength = element.size();
    } else {
        element += u">";
        startTagLength = element.size();
        element += EscapeText(content) + u"</" + std::u16string(name) + u">";
    }

    const Pos previous = after != 0 ? after : lastChildOf(parent);
    std::size_t at = 0;
    if (previous != 0) {
        // Behind the whole previous sibling. That sibling ends at this offset and so does not
        // grow, while the parent, whose end tag follows, does.
        at = endOf(previous);
    } else if (parent != 0) {
        // Makes sure an end tag follows the start tag, so that the parent reaches past the
        // insertion and grows with it.
        openUp(parent);
        at = elements_[parent].start + elements_[parent].startTagLength;
    } else {
        at = openTail_;
    }
    // Every added element goes on its own line; the first one of an empty text needs none.
    const std::u16string inserted = text_.empty() ? element : std::u16string(kLineBreak) + element;
    text_.insert(at, inserted);
    // Comes before the new record is added, because that one is built with its final offset and
    // must not be shifted.
    shiftRecords(at, static_cast<std::ptrdiff_t>(inserted.size()), 0);

    const Pos added = static_cast<Pos>(elements_.size());
    ElementRecord record;
    // Skips the line break, which lies outside the element.
    record.start = at + inserted.size() - element.size();
    record.length = element.size();
    record.startTagLength = startTagLength;
    // The name plus the three characters of "</" and ">"; an empty element has no end tag.
    record.endTagLength = content.empty() ? 0 : name.size() + 3;
    record.parent = parent;
    record.previousSibling = previous;
    record.nextSibling = previous != 0 ? elements_[previous].nextSibling : 0;
    elements_.push_back(record);
    if (previous != 0) {
        elements_[previous].nextSibling = added;
    } else if (parent != 0) {
        elements_[parent].firstChild = added;
    }
    if (record.nextSibling != 0) {
        elements_[record.nextSibling].previousSibling = added;
    }
    return added;
}

// Adds behind main_ on its level, or last under parent_ when main_ is 0. The new element becomes
// main_, so repeated calls add in order. The content is escaped, so it goes in as text and not as
// markup.
bool CXmlDoc::InsertElement(std::u16string_view name, std::u16string_view content) {
    if (!isValidName(name) || elements_.size() >= kMaxRecords) {
        return false;
    }
    const Pos parent = main_ != 0 ? elements_[main_].parent : parent_;
    main_ = insertAfter(parent, main_, name, content);
    // The old child_ belonged to the previous main element.
    child_ = 0;
    return true;
}

bool CXmlDoc::InsertChildElement(std::u16string_view name, std::u16string_view content) {
    if (main_ == 0 || !isValidName(name) || elements_.size() >= kMaxRecords) {
        return false;
    }
    // Adds behind child_, or behind the last child when child_ is 0; main_ stays, so further calls
    // line up children.
    child_ = insertAfter(main_, child_, name, content);
    return true;
}

// Changes the value of the first attribute with this name, or adds the attribute behind the last
// one. Reads the start tag as loosely as scanMarkup() does, so stray characters and unquoted
// values are stepped over and kept.
bool CXmlDoc::SetAttribute(Pos element, std::u16string_view name, std::u16string_view value) {
    if (!validElement(element) || !isValidName(name)) {
        return false;
    }
    const ElementRecord& record = elements_[element];
    // Attributes end before ">" or "/>".
    std::size_t limit = record.start + record.startTagLength - 1;
    if (text_[limit - 1] == u'/') {
        --limit;
    }
    std::size_t i = record.start + 1 + nameAt(record.start + 1).size();
    // Follows the last thing read, so a new attribute lands behind the others and ahead of blanks
    // before the tag's end.
    std::size_t appendAt = i;
    std::size_t replaceFrom = npos, replaceTo = npos;
    std::u16string replacement;
    while (replaceFrom == npos) {
        while (i < limit && isBlank(text_[i])) {
            ++i;
        }
        if (i >= limit) {
            break;
        }
        const std::size_t nameStart = i;
        while (i < limit && !endsName(text_[i])) {
            ++i;
        }
        if (i == nameStart) {
            // A stray character; a quoted run is stepped over whole.
            const char16_t c = text_[i];
            const std::size_t close = c == u'"' || c == u'\'' ? text_.find(c, i + 1) : npos;
            // A quote that closes only beyond the tag is taken as a single stray character.
            i = close == npos || close >= limit ? i + 1 : close + 1;
            appendAt = i;
            continue;
        }
        const std::u16string_view attribute(text_.data() + nameStart, i - nameStart);
        const std::size_t nameEnd = i;
        std::size_t j = i;
        while (j < limit && isBlank(text_[j])) {
            ++j;
        }
        std::size_t valueStart = npos;
        if (j < limit && text_[j] == u'=') {
            ++j;
            while (j < limit && isBlank(text_[j])) {
                ++j;
            }
            valueStart = j;
            if (j < limit && (text_[j] == u'"' || text_[j] == u'\'')) {
                const std::size_t close = text_.find(text_[j], j + 1);
                j = close == npos || close >= limit ? limit : close + 1;
            } else {
                // Quotes inside an unquoted value still pair up, as when the tag was read.
                while (j < limit && !isBlank(text_[j])) {
                    if (text_[j] == u'"' || text_[j] == u'\'') {
                        const std::size_t close = text_.find(text_[j], j + 1);
                        j = close == npos || close >= limit ? limit : close;
                    }
                    ++j;
                }
                j = std::min(j, limit);
            }
            i = j;
        }
        appendAt = i;
        if (attribute == name) {
            const std::u16string quoted = u"\"" + EscapeAttribute(value) + u"\"";
            if (valueStart == npos) {
                // A name without a value gets "=" and the value put right behind it; nothing is
                // removed.
                replaceFrom = replaceTo = nameEnd;
                replacement = u"=" + quoted;
            } else {
                replaceFrom = valueStart;
                replaceTo = i;
                replacement = quoted;
            }
        }
    }
    if (replaceFrom == npos) {
        // For "<a/>" at offset 0 the limit is 2, before the slash. Setting x to 1 there adds 6
        // characters, and both length and startTagLength go from 4 to 10.
        replaceFrom = replaceTo = appendAt;
        replacement = u" " + std::u16string(name) + u"=\"" + EscapeAttribute(value) + u"\"";
    }
    const std::ptrdiff_t delta = static_cast<std::ptrdiff_t>(replacement.size()) -
                                 static_cast<std::ptrdiff_t>(replaceTo - replaceFrom);
    text_.replace(replaceFrom, replaceTo - replaceFrom, replacement);
    // The element encloses the edit, so it grows with its ancestors.
    shiftRecords(replaceTo, delta, 0);
    // shiftRecords() changes start and length only, so the start tag's length is corrected here.
    elements_[element].startTagLength =
        static_cast<std::size_t>(static_cast<std::ptrdiff_t>(record.startTagLength) + delta);
    return true;
}

// The text directly inside child_: nested elements, comments and instructions are left out,
// references are decoded and CDATA sections are copied as they stand. Empty when there is no child
// or it has no end tag.
std::u16string CXmlDoc::ChildText() const {
    if (!validElement(child_)) {
        return {};
    }
    const ElementRecord& record = elements_[child_];
    if (record.endTagLength == 0) {
        return {};
    }
    const std::size_t begin = record.start + record.startTagLength;
    const std::size_t end = record.start + record.length - record.endTagLength;
    // Markup is read within the content only.
    const std::u16string_view text = std::u16string_view(text_).substr(0, end);
    const std::u16string_view content = text.substr(begin);
    // Without any markup the content is a single run.
    if (content.find(u'<') == npos) {
        return DecodeText(content);
    }
    std::u16string out;
    Pos nested = record.firstChild;
    std::size_t run = begin;
    std::size_t pos = begin;
    while ((pos = text.find(u'<', pos)) != npos) {
        // Passes over records that start before this "<", so that the comparison below sees the
        // next possible one.
        while (nested != 0 && elements_[nested].start < pos) {
            nested = elements_[nested].nextSibling;
        }
        std::size_t next = 0;
        if (nested != 0 && elements_[nested].start == pos) {
            // Jumps over the nested element with all it holds. The record knows where it ends,
            // while scanMarkup() would find only its start tag.
            next = std::min(endOf(nested), end);
            nested = elements_[nested].nextSibling;
        } else {
            const Token token = scanMarkup(text, pos);
            if (token.kind == Markup::Text) {
                pos = token.end; // a stray "<" belongs to the text
                continue;
            }
            next = token.end;
            if (token.kind == Markup::CData) {
                // Each run is decoded by itself, so an "&" before markup cannot join with
                // characters behind it into a reference.
                out += DecodeText(text.substr(run, pos - run));
                const std::size_t inner = pos + 9;
                // An unterminated section has no "]]>" to take off. Asking for three characters
                // behind the opening keeps its own bracket from being counted.
                const bool closed = next >= inner + 3 && text.substr(next - 3, 3) == u"]]>";
                out += text.substr(inner, (closed ? next - 3 : next) - inner);
                run = pos = next;
                continue;
            }
        }
        out += DecodeText(text.substr(run, pos - run));
        run = pos = next;
    }
    out += DecodeText(text.substr(run));
    return out;
}

std::u16string CXmlDoc::EscapeText(std::u16string_view text) {
    return escape(text, false);
}

std::u16string CXmlDoc::EscapeAttribute(std::u16string_view text) {
    return escape(text, true);
}

// Replaces the five named references and the numeric ones in a single pass. Decoded characters are
// not looked at again, so "&amp;lt;" gives "&lt;" and not "<".
std::u16string CXmlDoc::DecodeText(std::u16string_view text) {
    static constexpr struct {
        std::u16string_view reference;
        char16_t character;
    } kNamed[] = {
        {u"&lt;", u'<'}, {u"&amp;", u'&'}, {u"&gt;", u'>'}, {u"&apos;", u'\''}, {u"&quot;", u'"'}};
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char16_t c = text[i];
        if (c != u'&') {
            out += c;
            ++i;
            continue;
        }
        std::size_t length = 0;
        for (const auto& named : kNamed) {
            if (startsWith(text, i, named.reference)) {
                out += named.character;
                length = named.reference.size();
                break;
            }
        }
        char32_t code = 0;
        if (length == 0 && (length = characterReference(text, i, &code)) != 0) {
            appendCode(out, code);
        }
        if (length == 0) {
            // An "&" that begins no known reference stays as it is, so unknown names pass through
            // unchanged.
            out += c;
            length = 1;
        }
        i += length;
    }
    return out;
}

} // namespace norvi::editor
