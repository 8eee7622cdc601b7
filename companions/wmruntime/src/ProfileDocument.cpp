/*
 * Renders a profile's state as indented XML text. The entry point walks the streams in order and
 * drives one Writer, which appends to a single string and tracks nesting depth. Each element has
 * to be opened, given its attributes, and then finished either as an empty element or as a start
 * tag that a later close balances. Small helpers turn numbers, four-character codes and property
 * bytes into attribute text, and the runtime's codec table is consulted just to name the codec
 * behind a media type.
 */
#include "ProfileDocument.h"

#include <cstring>

namespace norvi::wm {

namespace {

// Copies byte by byte without decoding, so the input must be ASCII. The callers here pass
// std::to_string results.
std::u16string widen(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// Makes text fit inside a double-quoted attribute, which is why the apostrophe can stay as it is.
// For example, a<b becomes a&lt;b.
std::u16string escaped(const std::u16string& text) {
    std::u16string out;
    for (const char16_t c : text) {
        switch (c) {
        case u'&':
            out += u"&amp;";
            break;
        case u'<':
            out += u"&lt;";
            break;
        case u'>':
            out += u"&gt;";
            break;
        case u'"':
            out += u"&quot;";
            break;
        default:
            // Control characters become numeric references, so a tab is written as &#9;. Written
            // raw, a tab or line break in an attribute would be turned into a space by an XML
            // parser.
            if (c < 0x20) {
                out += u"&#" + widen(std::to_string(static_cast<int>(c))) + u";";
            } else {
                out += c;
            }
        }
    }
    return out;
}

// Builds the text strictly front to back: attributes may be added only between open and endStart
// or endEmpty, and nothing checks this. Values are escaped but element and attribute names are
// not, so names must be plain literals.
class Writer {
public:
    void open(const char16_t* name) {
        indent();
        text_ += u"<";
        text_ += name;
    }
    void attr(const char16_t* name, const std::u16string& value) {
        text_ += u" ";
        text_ += name;
        text_ += u"=\"" + escaped(value) + u"\"";
    }
    template <typename N> void num(const char16_t* name, N value) {
        attr(name, widen(std::to_string(value)));
    }
    // Raises the depth so that children indent two spaces further; it needs a matching close.
    void endStart() {
        text_ += u">\n";
        ++depth_;
    }
    void endEmpty() { text_ += u"/>\n"; }
    void close(const char16_t* name) {
        // The depth drops before indenting so that the end tag lines up with its start tag.
        --depth_;
        indent();
        text_ += u"</";
        text_ += name;
        text_ += u">\n";
    }
    // Moves the text out, so this has to be the last call on the writer.
    std::u16string take() { return std::move(text_); }

private:
    void indent() { text_.append(static_cast<std::size_t>(depth_) * 2, u' '); }
    std::u16string text_;
    int depth_ = 0;
};

// Reads the lowest byte first, the order in which fourCC packs its arguments, so the code of
// kVideoWmv9 comes out as WMV3. A byte outside printable ASCII becomes a question mark, which
// keeps the result at four characters; code 0 gives four question marks.
std::u16string fourCCText(std::uint32_t code) {
    std::u16string out;
    for (int i = 0; i < 4; ++i) {
        const auto c = static_cast<char16_t>((code >> (8 * i)) & 0xFF);
        out += c >= 0x20 && c < 0x7F ? c : u'?';
    }
    return out;
}

// The first entry with this type and subtype wins. Without a match the name is empty, and the
// codec attribute is still written.
std::u16string codecName(const RuntimeConfig& config, MediaType type, std::uint32_t subtype) {
    for (const CodecEntry& c : config.codecs) {
        if (c.type == type && c.subtype == subtype) {
            return c.name;
        }
    }
    return {};
}

const char16_t* typeName(AttrType type) {
    switch (type) {
    case AttrType::Dword:
        return u"dword";
    case AttrType::String:
        return u"string";
    case AttrType::Binary:
        return u"binary";
    case AttrType::Bool:
        return u"bool";
    case AttrType::Qword:
        return u"qword";
    }
    // Reached for a value outside the enumeration, which SetProperty does not refuse. It agrees
    // with valueText, which writes such a value as hex.
    return u"binary";
}

// Numbers are written in decimal when the stored size fits the type, and everything else, strings
// included, as two hex digits per byte. The size test keeps the copies below from reading past the
// stored bytes.
std::u16string valueText(const Property& p) {
    if ((p.type == AttrType::Dword || p.type == AttrType::Bool) && p.value.size() == 4) {
        std::uint32_t v = 0;
        // The bytes are copied rather than cast because the vector holds plain bytes; they are
        // read in the machine's own byte order, as SetProperty received them.
        std::memcpy(&v, p.value.data(), 4);
        return widen(std::to_string(v));
    }
    if (p.type == AttrType::Qword && p.value.size() == 8) {
        std::uint64_t v = 0;
        std::memcpy(&v, p.value.data(), 8);
        return widen(std::to_string(v));
    }
    static const char digits[] = "0123456789abcdef";
    std::u16string hex;
    for (const std::uint8_t b : p.value) {
        // High half first, so the byte 0x3f gives 3f.
        hex += static_cast<char16_t>(digits[b >> 4]);
        hex += static_cast<char16_t>(digits[b & 15]);
    }
    return hex;
}

void rect(Writer& w, const char16_t* name, const WMRect& r) {
    w.open(name);
    w.num(u"left", r.left);
    w.num(u"top", r.top);
    w.num(u"right", r.right);
    w.num(u"bottom", r.bottom);
    w.endEmpty();
}

void mediaType(Writer& w, const WMMediaType& mt, const RuntimeConfig& config) {
    const bool audio = mt.majorType == MediaType::Audio;
    w.open(u"wmmediatype");
    // An audio subtype is a format tag and is written in decimal, so 0x0161 appears as 353; a
    // video subtype is written as its four characters.
    w.attr(u"subtype", audio ? widen(std::to_string(mt.subtype)) : fourCCText(mt.subtype));
    w.attr(u"codec", codecName(config, mt.majorType, mt.subtype));
    w.num(u"bfixedsizesamples", mt.fixedSizeSamples);
    w.num(u"btemporalcompression", mt.temporalCompression);
    w.num(u"lsamplesize", mt.sampleSize);
    w.endStart();
    if (audio) {
        const WMWaveFormat& f = mt.wave;
        w.open(u"waveformatex");
        w.num(u"wFormatTag", f.formatTag);
        w.num(u"nChannels", f.channels);
        w.num(u"nSamplesPerSec", f.samplesPerSec);
        w.num(u"nAvgBytesPerSec", f.avgBytesPerSec);
        w.num(u"nBlockAlign", f.blockAlign);
        w.num(u"wBitsPerSample", f.bitsPerSample);
        w.endEmpty();
    } else {
        const WMVideoInfoHeader& v = mt.video;
        w.open(u"videoinfoheader");
        w.num(u"dwbitrate", v.bitRate);
        w.num(u"dwbiterrorrate", v.bitErrorRate);
        w.num(u"avgtimeperframe", v.avgTimePerFrame);
        w.endStart();
        rect(w, u"rcsource", v.source);
        rect(w, u"rctarget", v.target);
        const WMBitmapInfoHeader& b = v.bitmap;
        w.open(u"bitmapinfoheader");
        w.num(u"dwsize", b.size);
        w.num(u"lwidth", b.width);
        w.num(u"lheight", b.height);
        w.num(u"wplanes", b.planes);
        w.num(u"wbitcount", b.bitCount);
        w.attr(u"dwcompression", fourCCText(b.compression));
        w.num(u"dwsizeimage", b.sizeImage);
        w.endEmpty();
        w.close(u"videoinfoheader");
    }
    w.close(u"wmmediatype");
}

} // namespace

std::u16string profileDocument(const ProfileState& profile, const RuntimeConfig& config) {
    Writer w;
    w.open(u"profile");
    w.num(u"version", profile.version);
    w.num(u"storageformat", 1);
    w.attr(u"name", profile.name);
    w.attr(u"description", profile.description);
    w.endStart();
    for (const StreamState& s : profile.streams) {
        const bool audio = s.type == MediaType::Audio;
        w.open(u"streamconfig");
        w.attr(u"majortype", audio ? u"audio" : u"video");
        w.num(u"streamnumber", s.number);
        w.attr(u"streamname", s.name);
        w.attr(u"inputname", s.connection);
        w.num(u"bitrate", s.bitRate);
        w.num(u"bufferwindow", s.bufferWindow);
        w.attr(u"language", s.language);
        w.endStart();
        if (!audio) {
            w.open(u"videomediaprops");
            w.num(u"maxkeyframespacing", s.keyFrameSpacing);
            w.num(u"quality", s.quality);
            w.endEmpty();
        }
        // The map is sorted by name, so the output does not depend on the order in which
        // properties were set: _PASSESUSED comes before _VBRENABLED.
        for (const auto& [name, p] : s.properties) {
            w.open(u"wmproperty");
            w.attr(u"name", name);
            w.attr(u"type", typeName(p.type));
            w.attr(u"value", valueText(p));
            w.endEmpty();
        }
        // AddStream refuses a stream without a media type, so this matters for a state filled in
        // some other way.
        if (s.hasMediaType) {
            mediaType(w, s.mediaType, config);
        }
        w.close(u"streamconfig");
    }
    w.close(u"profile");
    return w.take();
}

} // namespace norvi::wm
