/*
 * Packs coded G.723.1 frames into audio packets and takes such packets apart again. A packet is a
 * 10-byte head, a table of 16-bit offsets with one entry per frame, then the frames, each behind a
 * head of its own. The builder and the parser share the same constants, so a layout change has to
 * be made in both. The parser accepts only the exact layout the builder writes and throws on any
 * deviation.
 */
#include "testsupport/AudioPacket.h"

#include "testsupport/Bytes.h"
#include "testsupport/SpeechFrames.h"

#include <stdexcept>
#include <string>

namespace norvi::test {
namespace {

// Five 16-bit fields: magic, packet size, frame count, duration in ms and a zero.
constexpr size_t kPacketHeadBytes = 10;
// Word 3 is a placeholder: the builder writes the frame's length there, and the parser reads it
// from byte 6 of the item and leaves it out of the comparison.
constexpr uint16_t kItemHead[6] = {1, 0, 1, 0 /* n */, 12, 0};

// Positions count from the start of the whole payload, so callers add the packet's own start to
// offsets inside it.
[[noreturn]] void bad(const std::string& what, size_t at) {
    throw std::runtime_error("audio payload: " + what + " at byte " + std::to_string(at));
}

} // namespace

std::vector<uint8_t> buildAudioPacket(std::span<const G723Frame> frames) {
    const size_t f = frames.size();
    size_t size = kPacketHeadBytes + 2 * f;
    for (const auto& frame : frames) {
        if (frame.empty() || frame.size() != g723FrameSize(frame[0]))
            throw std::invalid_argument("frame length does not match its frame type bits");
        size += kFrameItemHeadBytes + frame.size();
    }
    // Either field can overflow first: 2185 one-byte frames still fit the size field, but their
    // 65550 ms exceed 65535.
    if (size > 0xFFFF || 30 * f > 0xFFFF)
        throw std::invalid_argument("audio packet too large for its 16-bit fields");

    std::vector<uint8_t> out;
    out.reserve(size);
    appendLe16(out, kAudioPacketMagic);
    appendLe16(out, static_cast<uint16_t>(size));
    appendLe16(out, static_cast<uint16_t>(f));
    appendLe16(out, static_cast<uint16_t>(kG723FrameMs * f));
    appendLe16(out, 0);
    // Offsets count from the packet's start; with two frames the table ends at 10 + 4, so the
    // first entry is 14.
    size_t itemOffset = kPacketHeadBytes + 2 * f;
    for (const auto& frame : frames) {
        appendLe16(out, static_cast<uint16_t>(itemOffset));
        itemOffset += kFrameItemHeadBytes + frame.size();
    }
    for (const auto& frame : frames) {
        for (int k = 0; k < 6; ++k)
            appendLe16(out, k == 3 ? static_cast<uint16_t>(frame.size()) : kItemHead[k]);
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

// firstFrame counts frames, not packets: to continue a signal in a further payload, advance it by
// packets * framesPerPacket. Zero packets give an empty payload.
std::vector<uint8_t> speechPayload(const Signal& signal, size_t firstFrame, int packets,
                                   int framesPerPacket) {
    if (packets < 0 || framesPerPacket < 1)
        throw std::invalid_argument("speechPayload: bad packet or frame count");
    const size_t perPacket = static_cast<size_t>(framesPerPacket);
    const auto frames = speechFrames(signal, perPacket * static_cast<size_t>(packets), firstFrame);
    std::vector<uint8_t> out;
    for (size_t p = 0; p < static_cast<size_t>(packets); ++p) {
        const auto packet = buildAudioPacket(std::span(frames).subspan(p * perPacket, perPacket));
        out.insert(out.end(), packet.begin(), packet.end());
    }
    return out;
}

std::vector<G723Frame> audioPayloadFrames(std::span<const uint8_t> payload) {
    std::vector<G723Frame> frames;
    size_t at = 0;
    while (at < payload.size()) {
        const auto rest = payload.subspan(at);
        if (rest.size() < kPacketHeadBytes)
            bad("truncated packet head", at);
        if (le16At(rest, 0) != kAudioPacketMagic)
            bad("bad magic", at);
        const size_t size = le16At(rest, 2);
        const size_t count = le16At(rest, 4);
        // The lower bound keeps the offset table inside the packet and makes each pass advance by
        // at least 10 bytes, so the loop ends.
        if (size > rest.size() || size < kPacketHeadBytes + 2 * count)
            bad("bad packet size", at);
        if (le16At(rest, 6) != kG723FrameMs * count || le16At(rest, 8) != 0)
            bad("bad duration or reserved field", at);
        const auto packet = rest.first(size);
        size_t expected = kPacketHeadBytes + 2 * count;
        // Items must follow each other without gaps: expected is where the previous item ended,
        // and the table entry has to agree.
        for (size_t i = 0; i < count; ++i) {
            if (le16At(packet, kPacketHeadBytes + 2 * i) != expected)
                bad("bad frame offset", at + kPacketHeadBytes + 2 * i);
            if (expected + kFrameItemHeadBytes > size)
                bad("truncated frame item", at + expected);
            const size_t n = le16At(packet, expected + 6);
            for (int k = 0; k < 6; ++k)
                if (k != 3 && le16At(packet, expected + 2 * k) != kItemHead[k])
                    bad("bad frame item head", at + expected);
            const size_t data = expected + kFrameItemHeadBytes;
            // The order matters: the first two tests ensure that packet[data] exists before its
            // type bits are read.
            if (n == 0 || data + n > size || g723FrameSize(packet[data]) != n)
                bad("bad frame length", at + expected);
            frames.emplace_back(packet.begin() + data, packet.begin() + data + n);
            expected = data + n;
        }
        if (expected != size)
            bad("packet size does not match its frames", at);
        at += size;
    }
    return frames;
}

// One decoder runs across all packets of the payload, but each call starts a new one, so decoder
// state doesn't carry over between payloads.
std::vector<int16_t> decodeAudioPayload(std::span<const uint8_t> payload) {
    return decodeG723(audioPayloadFrames(payload));
}

} // namespace norvi::test
