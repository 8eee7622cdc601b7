// Audio record payloads (chains of audio packets) to 8 kHz mono PCM.
#pragma once

#include "speechcodec/Speech.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>

namespace norvi::speech {

// What decoding met so far. Damage never stops decoding; it becomes silence where its
// length is known and is left out where it is not.
struct DecodeStats {
    std::uint64_t packets = 0;        // walked, damaged ones included
    std::uint64_t damagedPackets = 0; // a head, offset, item or length that breaks the layout
    std::uint64_t frames = 0;         // frame items decoded
    std::uint64_t damagedFrames = 0;  // frame items the coder refused: 30 ms of silence each
    std::uint64_t damagedTails = 0;   // payload ends that are no packet: dropped
    std::uint64_t breaks = 0;         // places where the coded stream does not follow on
    std::uint64_t splices = 0;        // of them, marked by a packet without frames
    std::uint64_t redecoded = 0;      // packets decoded again from a fresh coder state
    std::uint64_t damage() const { return damagedPackets + damagedFrames + damagedTails; }
};

class SpeechDecoder {
public:
    SpeechDecoder();
    ~SpeechDecoder();
    SpeechDecoder(const SpeechDecoder&) = delete;
    SpeechDecoder& operator=(const SpeechDecoder&) = delete;

    // Empty when the decoder works, else why not; a decoder that does not work returns
    // silence for every packet it can walk. The coder is opened on the first packet (its
    // libraries are loaded on first use), so a coder that cannot be opened shows here only
    // from then on.
    const std::string& error() const { return error_; }
    bool ok() const { return error_.empty(); }

    // PCM of one payload: 240 samples per frame item. Packets are walked by their size up
    // to the first place that is no packet head (no magic, fewer than 11 bytes left, or a
    // size that does not fit); a packet whose offsets, items or lengths break the layout is
    // silence of its 30 ms per frame item. Coder state carries over between calls, so the
    // records of one stream decode as one signal.
    //
    // The coder state is the encoder's only while the frames follow on from the stream's
    // start. After a splice (a cut, inserted speech) it is not, and with strongly periodic
    // sound (a steady tone) the difference grows with every pitch period until the output
    // is full-scale noise: encoders that do not limit their pitch gains rely on the
    // decoder following them exactly. The engine marks every splice with a packet without
    // frames in front of the speech after it. There the decoder starts over: speech that
    // resumes where the splice before cut it off gets back the state it had then; other
    // speech goes on from fresh states warmed on the frames before the splice, and is held
    // to the level heard before it. While held (until a quiet packet, or until states
    // warmed on different stretches agree, as they soon do for speech), a packet that
    // strays from that level is decoded again from fresh states warmed on the frames
    // before it, and a steady sound's remaining drift is taken out of its level. Output
    // that reaches full scale without a mark is taken for an unmarked splice.
    //
    // A mark may carry, past its 10-byte head (a u16 count, then frame items laid out as in
    // a packet), the frames that came before the speech where it was recorded. There the
    // decoder starts from a fresh state warmed on them: the encoder's own state when they
    // reach back to its stream's start (none: the speech starts its stream), else one near
    // it, held to the level heard before the splice when it is that close, else to the
    // level the warming reached. A mark whose frames break that layout is a bare mark.
    // From the first mark with frames, a second decoder takes every mark as bare; its
    // packet is heard instead where this one reaches full scale and it does not, or, while
    // held, where it comes nearer the level the warming reached.
    Pcm decode(std::span<const std::uint8_t> payload);

    // The next frames do not follow the ones decoded so far (as a splice mark says).
    void markBreak();

    const DecodeStats& stats() const { return stats_; }

    // Opens the coder now rather than on the first packet, loading its libraries: for
    // playback, whose clock runs from its start and whose first sound must not wait for
    // them. False when the coder does not work.
    bool open();

private:
    struct Impl;
    // shadowed: beside it runs a decoder that takes every mark as a bare one.
    explicit SpeechDecoder(bool shadowed);
    // Walks the packet or mark at the start of rest into pcm; the bytes it took. stop: the
    // rest of the payload is no packet.
    std::size_t step(std::span<const std::uint8_t> rest, Pcm* pcm, bool* stop);
    // Of this packet as decoded here and as the bare-mark decoder made it, the safer one
    // into pcm.
    void choose(std::span<std::int16_t> pcm, const Pcm& bare);
    // Whether speech whose mark carries these frames goes on from the frames decoded last;
    // if so, the frames between are decoded unheard.
    bool followsOn(const std::deque<Frame>& before);
    void noteBreak();
    void decodePacket(std::span<const std::span<const std::uint8_t>> items, Pcm* out);

    std::unique_ptr<Impl> impl_;
    // Frames a mark carries can warm a state that runs away where the bare-mark handling
    // would not (a steady tone from an encoder that does not limit its pitch gains):
    // from the first such mark on, its decoding of each packet stands beside this one's.
    std::unique_ptr<SpeechDecoder> bare_;
    bool primedSeen_ = false; // a mark carried frames: the two may differ
    bool onBare_ = false;     // the last packet was the bare-mark decoder's
    DecodeStats stats_;
    std::string error_;
};

} // namespace norvi::speech
