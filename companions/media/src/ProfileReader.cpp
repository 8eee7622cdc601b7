/*
 * Reads a UTF-16 little-endian XML profile with pugixml into the encoder settings.
 * readProfileDocument checks the document as a whole and passes each stream to readVideo or
 * readAudio by its major type; both fetch their values through number, which enforces a range. The
 * first problem ends the reading and comes back as a short text, and an empty text means success.
 * After a failure the settings may be partly filled in and must not be used.
 */
#include "ProfileReader.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pugixml.hpp>

namespace norvi::media {

namespace {

constexpr std::uint32_t kMaxSide = 8192;

// Strict about the text: a missing attribute, an empty one, trailing characters as in "12px" and a
// value outside min to max all give false, and value then keeps its old content.
bool number(const pugi::xml_node& node, const char* name, std::int64_t min, std::int64_t max,
            std::int64_t* value) {
    const pugi::xml_attribute a = node.attribute(name);
    if (!a) {
        return false;
    }
    const char* text = a.value();
    char* end = nullptr;
    // strtoll reports overflow only through errno and never clears it, so an old error has to be
    // removed first.
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || v < min || v > max) {
        return false;
    }
    *value = v;
    return true;
}

// For the narrower fields. The caller's range must fit into T, as the cast does not check it. The
// inner call passes a 64-bit pointer and so picks the plain overload above rather than this
// template.
template <typename T>
bool number(const pugi::xml_node& node, const char* name, std::int64_t min, std::int64_t max,
            T* value) {
    std::int64_t v = 0;
    if (!number(node, name, min, max, &v)) {
        return false;
    }
    *value = static_cast<T>(v);
    return true;
}

// Puts the first character into the lowest byte: "WMV2" becomes 0x32564D57. Text that is not
// exactly four characters long gives 0.
std::uint32_t fourCC(const char* text) {
    if (std::strlen(text) != 4) {
        return 0;
    }
    return static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 8) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(text[3])) << 24);
}

std::string readVideo(const pugi::xml_node& stream, VideoSettings* v) {
    const pugi::xml_node type = stream.child("wmmediatype");
    const pugi::xml_node info = type.child("videoinfoheader");
    const pugi::xml_node bitmap = info.child("bitmapinfoheader");
    const pugi::xml_node props = stream.child("videomediaprops");
    // In pugixml a lookup below a missing node yields another null node, so one test after all
    // four lookups is enough.
    if (!type || !info || !bitmap || !props) {
        return "its video stream has no media type";
    }
    v->subtype = fourCC(type.attribute("subtype").value());
    v->codec = type.attribute("codec").value();
    if (!number(bitmap, "lwidth", 2, kMaxSide, &v->width) ||
        !number(bitmap, "lheight", 2, kMaxSide, &v->height)) {
        return "its video frame size is missing or out of range";
    }
    // From 1 to 60 frames a second.
    if (!number(info, "avgtimeperframe", 10000000 / 60, 10000000, &v->frameTime)) {
        return "its video frame rate is missing or out of range";
    }
    if (!number(stream, "bitrate", 1000, 100000000, &v->bitRate) ||
        !number(stream, "bufferwindow", 0, 3600000, &v->bufferWindow)) {
        return "its video bit rate is missing or out of range";
    }
    // Up to one hour in 100-ns units. Zero is accepted, and openEncoders then uses its own
    // interval.
    if (!number(props, "maxkeyframespacing", 0, std::int64_t{3600} * 10000000, &v->keySpacing) ||
        !number(props, "quality", 0, 100, &v->quality)) {
        return "its video key-frame spacing or quality is missing or out of range";
    }
    return {};
}

std::string readAudio(const pugi::xml_node& stream, AudioSettings* a) {
    const pugi::xml_node type = stream.child("wmmediatype");
    const pugi::xml_node wave = type.child("waveformatex");
    if (!type || !wave) {
        return "its audio stream has no media type";
    }
    a->codec = type.attribute("codec").value();
    if (!number(wave, "wFormatTag", 1, 0xFFFF, &a->formatTag) ||
        !number(wave, "nSamplesPerSec", 8000, 96000, &a->sampleRate) ||
        !number(wave, "nChannels", 1, 2, &a->channels) ||
        !number(stream, "bitrate", 1000, 1000000, &a->bitRate)) {
        return "its audio format is missing or out of range";
    }
    return {};
}

} // namespace

std::string readProfileDocument(const std::uint8_t* data, std::size_t size,
                                ProfileSettings* settings) {
    // UTF-16 takes two bytes a unit, so an odd length cannot be a whole document.
    if (data == nullptr || size < 2 || size % 2 != 0) {
        return "is not a profile document";
    }
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed =
        doc.load_buffer(data, size, pugi::parse_default, pugi::encoding_utf16_le);
    const pugi::xml_node profile = doc.child("profile");
    if (!parsed || !profile) {
        return "is not a profile document";
    }
    int audio = 0, video = 0;
    for (const pugi::xml_node& stream : profile.children("streamconfig")) {
        // A missing attribute reads as an empty string and ends up in the unknown-type branch.
        const std::string kind = stream.attribute("majortype").value();
        std::string problem;
        if (kind == "video") {
            ++video;
            problem = readVideo(stream, &settings->video);
        } else if (kind == "audio") {
            ++audio;
            problem = readAudio(stream, &settings->audio);
        } else {
            problem = "it names a stream of unknown type";
        }
        if (!problem.empty()) {
            return problem;
        }
    }
    // A second stream of the same kind has overwritten the first by now; the counts make sure that
    // such a document is refused, as is one that lacks a kind.
    if (audio != 1 || video != 1) {
        return "it does not describe one audio and one video stream";
    }
    return {};
}

} // namespace norvi::media
