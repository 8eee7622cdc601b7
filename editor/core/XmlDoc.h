// The editor's small XML document: the whole text plus an index of its elements, edited
// in place so that elements can be found, read and added without rebuilding anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norvi::editor {

class CXmlDoc {
public:
    // Record number in the element index; 0 is none.
    using Pos = std::uint32_t;

    enum : std::uint32_t {
        kNoEndTag = 1, // closed by recovery: the record covers the start tag only
    };

    // One element, in characters of the text. Lengths are full width, so no tag of an
    // outside text is too long for its field.
    struct ElementRecord {
        std::size_t start = 0;  // offset of its "<"
        std::size_t length = 0; // start tag to the end of the end tag
        std::size_t startTagLength = 0;
        std::size_t endTagLength = 0; // 0 for an empty-element tag or without end tag
        std::uint32_t flags = 0;
        Pos parent = 0;
        Pos firstChild = 0;
        Pos previousSibling = 0;
        Pos nextSibling = 0;
    };

    CXmlDoc();

    // Replaces the text (null: an empty document), rebuilds the index and resets the
    // positions. True when the parse recorded no problem.
    bool ParseText(const char16_t* text);
    bool ParseText(std::u16string_view text);

    // Reads the file as UTF-8 and parses it; false (empty document, the system's error
    // text as result) when it cannot be read.
    bool LoadFile(std::u16string_view path);
    // Writes the text as UTF-8 without byte-order mark. The file is replaced through a
    // temporary file beside it, so a failed write leaves the previous one.
    bool SaveFile(std::u16string_view path);

    // Searches the children of the main element after the current child.
    bool FindChild(std::u16string_view name);
    bool StepIn();
    bool StepOut();

    // Adds an element after the main element (the new main) or after the current child
    // (the new child). False for a name that would not parse back as one element name.
    bool InsertElement(std::u16string_view name, std::u16string_view content = {});
    bool InsertChildElement(std::u16string_view name, std::u16string_view content = {});
    bool SetAttribute(Pos element, std::u16string_view name, std::u16string_view value);

    // The decoded content of the current child element.
    std::u16string ChildText() const;

    const std::u16string& Text() const { return text_; }
    // The note of the last file operation and the first problem of the last parse.
    std::u16string ResultText() const;

    Pos ParentPosition() const { return parent_; }
    Pos MainPosition() const { return main_; }
    Pos ChildPosition() const { return child_; }

    // Number of records including the none record 0.
    std::size_t RecordCount() const { return elements_.size(); }
    // Null for none or a number that is not a record.
    const ElementRecord* Element(Pos element) const;
    std::u16string ElementName(Pos element) const;

    static std::u16string EscapeText(std::u16string_view text);
    static std::u16string EscapeAttribute(std::u16string_view text);
    // Replaces the five named entities and character references; other "&" stay.
    static std::u16string DecodeText(std::u16string_view text);

private:
    void parse();
    void recordProblem(std::u16string problem);
    bool validElement(Pos element) const { return element != 0 && element < elements_.size(); }
    std::u16string_view nameAt(std::size_t start) const;
    std::size_t endOf(Pos element) const;
    Pos lastChildOf(Pos parent) const;
    Pos firstElementAt(Pos parent) const;
    // Turns an empty-element tag or an element without end tag into start and end tag.
    void openUp(Pos element);
    // Inserts an element after `after` (or as the last child of `parent` when 0).
    Pos insertAfter(Pos parent, Pos after, std::u16string_view name, std::u16string_view content);
    // Moves records behind an edit that ended at `at` (old offsets) and grows those that
    // enclose it.
    void shiftRecords(std::size_t at, std::ptrdiff_t delta, Pos skip);

    std::u16string text_;
    std::u16string fileNote_;
    std::u16string parseProblem_;
    std::vector<ElementRecord> elements_;
    // Where a comment or the like that never ends runs to the end of the text; an element
    // added to a text without elements goes before it, or it would swallow the element.
    std::size_t openTail_ = 0;
    Pos parent_ = 0;
    Pos main_ = 0;
    Pos child_ = 0;
};

} // namespace norvi::editor
