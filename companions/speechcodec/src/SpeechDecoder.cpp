#include "speechcodec/SpeechDecoder.h"

#include "AvSupport.h"
#include "platform/ByteOrder.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <iterator>
#include <optional>
#include <vector>

namespace norvi::speech {
namespace {

// Frame items of a packet whose size already fits the payload; empty when the offset
// table or an item breaks the layout (a packet with no items is no speech either).
std::vector<std::span<const std::uint8_t>> frameItems(std::span<const std::uint8_t> packet,
                                                      std::size_t count) {
    std::vector<std::span<const std::uint8_t>> items;
    std::size_t expected = kPacketHeadSize + 2 * count;
    if (count == 0 || expected > packet.size()) {
        return {};
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (byteorder::getU16(packet.data() + kPacketHeadSize + 2 * i) != expected ||
            expected + kFrameItemHeadSize > packet.size()) {
            return {};
        }
        const std::size_t n = byteorder::getU16(packet.data() + expected + 6);
        const std::size_t data = expected + kFrameItemHeadSize;
        if (byteorder::getU16(packet.data() + expected) != 1 ||
            byteorder::getU16(packet.data() + expected + 2) != 0 ||
            byteorder::getU16(packet.data() + expected + 4) != 1 ||
            byteorder::getU16(packet.data() + expected + 8) != kFrameItemHeadSize ||
            byteorder::getU16(packet.data() + expected + 10) != 0 || n == 0 ||
            data + n > packet.size() || frameSizeOf(packet[data]) != n) {
            return {};
        }
        items.push_back(packet.subspan(data, n));
        expected = data + n;
    }
    if (expected != packet.size()) {
        return {};
    }
    return items;
}

// The frames a splice mark carries after its head: a u16 count, then that many frame items
// laid out as in a packet. Nothing when they break that layout.
std::optional<std::deque<Frame>> primingFrames(std::span<const std::uint8_t> mark) {
    if (mark.size() < kPacketHeadSize + 2) {
        return std::nullopt;
    }
    const std::size_t count = byteorder::getU16(mark.data() + kPacketHeadSize);
    std::size_t at = kPacketHeadSize + 2;
    std::deque<Frame> frames;
    for (std::size_t i = 0; i < count; ++i) {
        if (at + kFrameItemHeadSize > mark.size()) {
            return std::nullopt;
        }
        const std::uint8_t* head = mark.data() + at;
        const std::size_t n = byteorder::getU16(head + 6);
        const std::size_t data = at + kFrameItemHeadSize;
        if (byteorder::getU16(head) != 1 || byteorder::getU16(head + 2) != 0 ||
            byteorder::getU16(head + 4) != 1 || byteorder::getU16(head + 8) != kFrameItemHeadSize ||
            byteorder::getU16(head + 10) != 0 || n == 0 || data + n > mark.size() ||
            frameSizeOf(mark[data]) != n) {
            return std::nullopt;
        }
        frames.emplace_back(mark.begin() + static_cast<std::ptrdiff_t>(data),
                            mark.begin() + static_cast<std::ptrdiff_t>(data + n));
        at = data + n;
    }
    if (at != mark.size()) {
        return std::nullopt;
    }
    return frames;
}

// The spectral envelope a speech frame codes (its LSP indices, the 24 bits after the frame
// type); 0 for frames without one.
std::uint32_t envelopeOf(const Frame& f) {
    if (f.size() < 20) {
        return 0;
    }
    return (std::uint32_t{f[0]} >> 2) | (std::uint32_t{f[1]} << 6) | (std::uint32_t{f[2]} << 14) |
           ((std::uint32_t{f[3]} & 3) << 22);
}

// Most frames of a carry an envelope that one of b's carries: the same steady sound.
bool sameSound(const std::deque<Frame>& a, const std::deque<Frame>& b) {
    std::vector<std::uint32_t> known;
    for (const Frame& f : b) {
        if (const std::uint32_t e = envelopeOf(f)) {
            known.push_back(e);
        }
    }
    std::size_t same = 0;
    for (const Frame& f : a) {
        const std::uint32_t e = envelopeOf(f);
        same += e != 0 && std::find(known.begin(), known.end(), e) != known.end() ? 1 : 0;
    }
    return !a.empty() && 2 * same > a.size();
}

std::int16_t toS16(float v) {
    return static_cast<std::int16_t>(std::clamp(std::lround(v * 32768.0f), -32768L, 32767L));
}

// Fresh states tried on a straying packet: warmed on this many of the frames before it.
constexpr std::size_t kWarmFrames[] = {10, 20};
constexpr std::size_t kRecentFrames = 20;
// The last frames of a splice mark's history whose level the speech after it is held to.
constexpr std::size_t kAnchorFrames = 3;
// How far that level may be from the sound's own after the frames a mark carries.
constexpr double kPrimeErrorDb = 8;
// Frames before a splice weighed against those a mark carries.
constexpr std::size_t kPrimeFrames = 32;
constexpr double kStrayDb = 1.0;
// About -50 dBFS: in a pause the state carries too little to go astray.
constexpr double kQuietLevel = 100;
// Samples at full scale in one packet that tell output gone astray.
constexpr std::size_t kRailedSamples = 24;
constexpr std::size_t kLevelHistory = 10;
// Two decodings this close (difference to signal) carry no memory of their states.
constexpr double kAgreeDb = -30;
// Drift the level guard takes out; beyond it the sound itself has changed.
constexpr double kGuardDb = 9;
constexpr double kGuardBandDb = 0.5;
// Frames that follow each other this close in level make a steady sound.
constexpr double kSteadyDb = 6;

double levelOf(std::span<const std::int16_t> pcm) {
    double sum = 0;
    for (const std::int16_t s : pcm) {
        sum += double(s) * s;
    }
    return pcm.empty() ? 0 : std::sqrt(sum / double(pcm.size()));
}

double dbApart(double a, double b) {
    return std::abs(20 * std::log10((a + 1) / (b + 1)));
}

// How far b is from a: the level of their difference against a's, in dB.
double differenceDb(std::span<const std::int16_t> a, std::span<const std::int16_t> b) {
    double diff = 0, sig = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        const double d = double(a[i]) - b[i];
        diff += d * d;
        sig += double(a[i]) * a[i];
    }
    return 10 * std::log10((diff + 1) / (sig + 1));
}

std::size_t railedSamples(std::span<const std::int16_t> pcm) {
    return static_cast<std::size_t>(std::count_if(
        pcm.begin(), pcm.end(), [](std::int16_t s) { return s == 32767 || s == -32768; }));
}

} // namespace

struct SpeechDecoder::Impl {
    // Made on the first packet: programs create decoders when they open a recording, and
    // the coder's libraries are loaded on first use.
    av::CodecContextPtr ctx;
    av::FramePtr frame;
    av::PacketPtr packet;

    // A decoder state tried on a packet, with what it made of it.
    struct Candidate {
        av::CodecContextPtr ctx;
        Pcm pcm;
        double level = 0;
    };
    // Speech cut off by a splice: the state it left, its last frames, the level that state
    // gave its last packet and the level heard (held to, when it was).
    struct Parked {
        av::CodecContextPtr ctx;
        std::deque<Frame> frames;
        double level = 0;
        double heard = 0;
    };

    std::deque<Frame> recent;  // the last frames fed, to warm a fresh state
    std::deque<double> levels; // of the last packets that were not quiet
    // The state the last splice cut off, tried once at the next one.
    std::optional<Parked> parked;
    // Frames that came before the speech after the next splice where it was recorded, as
    // its splice mark carries them; empty: it starts its own stream there.
    std::optional<std::deque<Frame>> primer;
    bool started = false;  // frames were decoded
    bool spliced = false;  // the next packet does not follow on
    bool settling = false; // the first packet after a seek: not held yet
    bool watching = false; // since a break, until a quiet packet or agreement
    double anchor = -1;    // the level held to while watching; < 0: not yet known
    double lastLevel = -1; // of the packet decoded last
    // The last frames decoded and the level of the last kAnchorFrames of them as heard: what
    // a mark's frames are weighed against.
    std::deque<Frame> heard;
    double heardTail = -1;
    double lastRaw = -1; // the same before the level guard
    // The level the speech after the last mark that carried frames is expected at (from
    // the end of the warming on them); < 0: none known.
    double primedLevel = -1;
    double gain = 1; // of the level guard at the end of the last frame

    // Appends one frame's 240 samples; false when the coder refused it (silence then).
    bool decodeFrame(AVCodecContext* ctx, std::span<const std::uint8_t> coded, Pcm* out);
    // A fresh state warmed on the last `warm` of frames, then run over the items.
    std::optional<Candidate> tryFresh(const std::deque<Frame>& frames, std::size_t warm,
                                      std::span<const std::span<const std::uint8_t>> items);
    // The first packet after a splice, decoded into pcm (which holds the running state's
    // decoding of it).
    void resolveSplice(std::span<const std::span<const std::uint8_t>> items, Pcm* pcm,
                       double* level);
    // The same for a splice whose mark carries the frames before the speech.
    void resolvePrimed(std::span<const std::span<const std::uint8_t>> items, Pcm* pcm,
                       double* level);
    // A packet while watching, decoded and its frames added to recent: decoded again
    // from fresh states when it strays from the anchor.
    void holdPacket(std::span<const std::span<const std::uint8_t>> items,
                    std::span<std::int16_t> pcm, DecodeStats* stats);
    void guardLevel(std::span<std::int16_t> pcm);
    void startWatch(double level) {
        watching = true;
        anchor = level >= kQuietLevel ? level : -1;
    }
};

SpeechDecoder::SpeechDecoder() : SpeechDecoder(true) {}

SpeechDecoder::SpeechDecoder(bool shadowed) : impl_(std::make_unique<Impl>()) {
    if (shadowed) {
        bare_.reset(new SpeechDecoder(false));
    }
}

bool SpeechDecoder::open() {
    Impl& m = *impl_;
    if (m.ctx || !ok()) {
        return ok();
    }
    m.frame.reset(av_frame_alloc());
    m.packet.reset(av_packet_alloc());
    if (!m.frame || !m.packet) {
        error_ = "out of memory";
        return false;
    }
    m.ctx = av::openG723(false, &error_);
    if (bare_) {
        bare_->open();
    }
    return ok();
}

SpeechDecoder::~SpeechDecoder() = default;

bool SpeechDecoder::Impl::decodeFrame(AVCodecContext* c, std::span<const std::uint8_t> coded,
                                      Pcm* out) {
    const std::size_t start = out->size();
    bool decoded = false;
    AVPacket* p = packet.get();
    av_packet_unref(p);
    int rc = av_new_packet(p, static_cast<int>(coded.size()));
    if (rc >= 0) {
        std::copy(coded.begin(), coded.end(), p->data);
        rc = avcodec_send_packet(c, p);
        av_packet_unref(p);
    }
    AVFrame* f = frame.get();
    while (rc >= 0 && (rc = avcodec_receive_frame(c, f)) >= 0) {
        const int n = f->nb_samples;
        if (f->format == AV_SAMPLE_FMT_S16 || f->format == AV_SAMPLE_FMT_S16P) {
            const auto* s = reinterpret_cast<const std::int16_t*>(f->data[0]);
            out->insert(out->end(), s, s + n);
            decoded = true;
        } else if (f->format == AV_SAMPLE_FMT_FLT || f->format == AV_SAMPLE_FMT_FLTP) {
            const auto* s = reinterpret_cast<const float*>(f->data[0]);
            std::transform(s, s + n, std::back_inserter(*out), toS16);
            decoded = true;
        }
        av_frame_unref(f);
    }
    // A frame is 30 ms whatever the coder made of it, so that later speech keeps its time.
    out->resize(start + kFrameSamples, 0);
    return decoded;
}

std::optional<SpeechDecoder::Impl::Candidate>
SpeechDecoder::Impl::tryFresh(const std::deque<Frame>& frames, std::size_t warm,
                              std::span<const std::span<const std::uint8_t>> items) {
    Candidate c;
    std::string why;
    c.ctx = av::openG723(false, &why);
    if (!c.ctx) {
        return std::nullopt;
    }
    warm = std::min(warm, frames.size());
    for (auto it = frames.end() - static_cast<std::ptrdiff_t>(warm); it != frames.end(); ++it) {
        decodeFrame(c.ctx.get(), *it, &c.pcm);
    }
    c.pcm.clear();
    for (const auto& item : items) {
        decodeFrame(c.ctx.get(), item, &c.pcm);
    }
    c.level = levelOf(c.pcm);
    return c;
}

bool SpeechDecoder::followsOn(const std::deque<Frame>& before) {
    // The frames a mark carries end with the ones just decoded, but for a few that a cut
    // left out: decoding those goes on as the encoder did, with nothing to hear of them.
    Impl& m = *impl_;
    for (std::size_t left = 0; left < before.size(); ++left) {
        const std::size_t n = std::min(before.size() - left, m.heard.size());
        const auto end = before.end() - static_cast<std::ptrdiff_t>(left);
        if (n == 0 || !std::equal(end - static_cast<std::ptrdiff_t>(n), end,
                                  m.heard.end() - static_cast<std::ptrdiff_t>(n))) {
            continue;
        }
        Pcm unheard;
        for (auto it = end; it != before.end(); ++it) {
            m.decodeFrame(m.ctx.get(), *it, &unheard);
            m.recent.push_back(*it);
            m.heard.push_back(*it);
        }
        while (m.recent.size() > kRecentFrames) {
            m.recent.pop_front();
        }
        while (m.heard.size() > kPrimeFrames) {
            m.heard.pop_front();
        }
        return true;
    }
    return false;
}

void SpeechDecoder::markBreak() {
    if (bare_) {
        bare_->markBreak();
    }
    noteBreak();
}

void SpeechDecoder::noteBreak() {
    ++stats_.breaks;
    Impl& m = *impl_;
    if (m.started) {
        m.spliced = true;
    } else {
        // Somewhere in a stream (a seek), with nothing before to go on. A state with no
        // past is the encoder's at the stream's start; inside it, it starts too quiet on
        // sound that was going on and catches up within a packet: the level it reaches
        // in the second packet is held to.
        m.startWatch(-1);
        m.settling = true;
    }
}

void SpeechDecoder::Impl::resolveSplice(std::span<const std::span<const std::uint8_t>> items,
                                        Pcm* pcm, double* level) {
    // The state before the splice belongs to other speech. When this speech resumes
    // where the splice before cut it off (speech put in between), the state that splice
    // left is this speech's own: it is kept, and tried once, at the next splice, beside
    // fresh ones warmed on the frames before it (the hold it was under may have left it
    // drifting); the level heard there is held to.
    std::optional<Candidate> resumed;
    double resumedApart = 0;
    std::optional<Parked> earlier = std::move(parked);
    const auto railed = [](const Candidate& c) { return railedSamples(c.pcm) >= kRailedSamples; };
    if (earlier && earlier->heard >= kQuietLevel) {
        std::vector<Candidate> tried(1);
        tried[0].ctx = std::move(earlier->ctx);
        for (const auto& item : items) {
            decodeFrame(tried[0].ctx.get(), item, &tried[0].pcm);
        }
        tried[0].level = levelOf(tried[0].pcm);
        for (const std::size_t warm : kWarmFrames) {
            if (auto c = tryFresh(earlier->frames, warm, items)) {
                tried.push_back(std::move(*c));
            }
        }
        for (Candidate& c : tried) {
            const double apart = dbApart(c.level, earlier->heard);
            if (!railed(c) && (!resumed || apart < resumedApart)) {
                resumedApart = apart;
                resumed = std::move(c);
            }
        }
    }
    parked = Parked{std::move(ctx), recent, lastRaw, lastLevel};
    // Otherwise the speech before the splice is the best guess of its level; its state is
    // parked, so fresh ones warmed on its last frames go on from it. A state without any
    // past is the one for speech that starts a recording. After a pause nothing tells a
    // level: the state warmed longest goes on, as the one before the pause would have.
    std::optional<Candidate> best;
    for (const std::size_t warm : {std::size_t{0}, kWarmFrames[0], kWarmFrames[1]}) {
        if (lastLevel < kQuietLevel && warm != kWarmFrames[1]) {
            continue;
        }
        auto c = tryFresh(recent, warm, items);
        // Output gone to full scale only when nothing else is left.
        if (c && (!best || (railed(*best) != railed(*c) ? railed(*best)
                                                        : dbApart(c->level, lastLevel) <
                                                              dbApart(best->level, lastLevel)))) {
            best = std::move(c);
        }
    }
    // Resumed speech keeps its level, or keeps it better than the other states keep theirs
    // and is not far off.
    const double bestApart =
        best && !railed(*best) && lastLevel >= kQuietLevel ? dbApart(best->level, lastLevel) : 1e9;
    if (resumed &&
        (resumedApart <= kStrayDb || (resumedApart <= kGuardDb && resumedApart < bestApart))) {
        ctx = std::move(resumed->ctx);
        *pcm = std::move(resumed->pcm);
        *level = resumed->level;
        recent = std::move(earlier->frames);
        startWatch(earlier->heard);
        return;
    }
    if (best) {
        ctx = std::move(best->ctx);
        *pcm = std::move(best->pcm);
        *level = best->level;
    } else {
        std::string why;
        ctx = av::openG723(false, &why);
        pcm->assign(pcm->size(), 0);
        *level = 0;
    }
    // After a pause, the level this speech starts with is the best there is.
    startWatch(lastLevel >= kQuietLevel ? lastLevel : *level);
}

void SpeechDecoder::Impl::resolvePrimed(std::span<const std::span<const std::uint8_t>> items,
                                        Pcm* pcm, double* level) {
    std::deque<Frame> before = std::move(*primer);
    primer.reset();
    primedLevel = -1;
    // The same steady sound going on from before the splice: states warmed on what was
    // just heard are as good as any, and the level heard is the truer one.
    if (started && heardTail >= kQuietLevel && sameSound(before, heard)) {
        resolveSplice(items, pcm, level);
        return;
    }
    // Speech that resumes where the splice before cut it off (the state parked there has
    // decoded the very frames this speech follows), or the same steady sound: the state
    // parked there goes on, and the level heard there is its own.
    std::optional<Parked> earlier;
    bool resumes = false;
    if (parked && parked->ctx && started && !before.empty()) {
        const std::size_t n = std::min(parked->frames.size(), before.size());
        resumes = n != 0 &&
                  std::equal(parked->frames.end() - static_cast<std::ptrdiff_t>(n),
                             parked->frames.end(), before.end() - static_cast<std::ptrdiff_t>(n));
        if (resumes || sameSound(before, parked->frames)) {
            earlier = std::move(parked);
        }
    }
    parked.reset();
    if (started) {
        parked = Parked{std::move(ctx), recent, lastRaw, lastLevel};
    }
    watching = false;
    anchor = -1;
    const auto railed = [](const Candidate& c) { return railedSamples(c.pcm) >= kRailedSamples; };
    const auto take = [&](Candidate& c, std::deque<Frame> frames, double target) {
        ctx = std::move(c.ctx);
        *pcm = std::move(c.pcm);
        *level = c.level;
        recent = std::move(frames);
        if (target >= 0) {
            startWatch(target);
        }
    };
    std::optional<Candidate> resumed;
    if (earlier && earlier->heard >= kQuietLevel) {
        resumed = Candidate{std::move(earlier->ctx), {}, 0};
        for (const auto& item : items) {
            decodeFrame(resumed->ctx.get(), item, &resumed->pcm);
        }
        resumed->level = levelOf(resumed->pcm);
        if (railed(*resumed)) {
            resumed.reset();
        } else if (resumes && dbApart(resumed->level, earlier->heard) <= kStrayDb) {
            take(*resumed, std::move(earlier->frames), earlier->heard);
            return;
        }
    }
    // A fresh state warmed on the frames that came before: where those are the start of
    // their stream it is the encoder's own state, else it starts near it. A steady sound
    // keeps a state's error for long, so the level it reaches at the end of the warming
    // is that sound's level only to within a few dB.
    std::string why;
    Candidate best{av::openG723(false, &why), {}, 0};
    if (!best.ctx) {
        pcm->assign(items.size() * kFrameSamples, 0);
        *level = 0;
        return;
    }
    Pcm warm;
    for (const Frame& f : before) {
        decodeFrame(best.ctx.get(), f, &warm);
    }
    for (const auto& item : items) {
        decodeFrame(best.ctx.get(), item, &best.pcm);
    }
    best.level = levelOf(best.pcm);
    double target = -1;
    if (resumed) {
        target = earlier->heard;
    } else if (!before.empty()) {
        // A state that went on to full scale ran past the sound's level: the level before
        // it did is the nearer one.
        std::size_t end = before.size();
        while (end > kAnchorFrames &&
               railedSamples(std::span(warm).subspan((end - kAnchorFrames) * kFrameSamples,
                                                     kAnchorFrames * kFrameSamples)) != 0) {
            --end;
        }
        const std::size_t tail = std::min<std::size_t>(kAnchorFrames, end);
        target =
            levelOf(std::span(warm).subspan((end - tail) * kFrameSamples, tail * kFrameSamples));
        // The same steady sound going on from before the splice: the level heard there is
        // the truer one.
        if (heardTail >= kQuietLevel && sameSound(before, heard)) {
            target = heardTail;
        }
    }
    if (target >= kQuietLevel) {
        // The state warmed for a length that comes closest to the level goes on.
        for (const std::size_t n : kWarmFrames) {
            if (n >= before.size()) {
                continue;
            }
            if (auto c = tryFresh(before, n, items);
                c && !railed(*c) &&
                (railed(best) || dbApart(c->level, target) < dbApart(best.level, target))) {
                best = std::move(*c);
            }
        }
    }
    primedLevel = target;
    if (resumed && (dbApart(resumed->level, target) <= kStrayDb ||
                    dbApart(resumed->level, target) < dbApart(best.level, target))) {
        take(*resumed, std::move(before), target);
        return;
    }
    take(best, std::move(before), target);
}

void SpeechDecoder::Impl::holdPacket(std::span<const std::span<const std::uint8_t>> items,
                                     std::span<std::int16_t> pcm, DecodeStats* stats) {
    if (anchor < 0) {
        anchor = levelOf(pcm) >= kQuietLevel ? levelOf(pcm) : -1;
    }
    const std::deque<Frame> before(
        recent.begin(),
        recent.end() - static_cast<std::ptrdiff_t>(std::min(items.size(), recent.size())));
    double level = levelOf(pcm);
    std::optional<Candidate> shorter;
    bool redecoded = false;
    std::size_t tried = 0;
    for (const std::size_t want : kWarmFrames) {
        const std::size_t warm = std::min(want, before.size());
        if (warm == tried) {
            continue;
        }
        tried = warm;
        auto c = tryFresh(before, warm, items);
        if (!c) {
            break;
        }
        if (shorter && railedSamples(shorter->pcm) == 0 &&
            differenceDb(shorter->pcm, c->pcm) < kAgreeDb) {
            // States warmed on different stretches agree: they no longer matter, the
            // speech has taken over from them (or they both start where it did). The
            // running one may still differ; the longer warmed goes on.
            std::copy(c->pcm.begin(), c->pcm.end(), pcm.begin());
            ctx = std::move(c->ctx);
            watching = false;
            anchor = -1;
            stats->redecoded += 1;
            return;
        }
        if (anchor >= 0 && dbApart(c->level, anchor) < dbApart(level, anchor) &&
            dbApart(level, anchor) > kStrayDb) {
            std::copy(c->pcm.begin(), c->pcm.end(), pcm.begin());
            shorter.emplace(Candidate{nullptr, c->pcm, c->level});
            ctx = std::move(c->ctx);
            level = c->level;
            redecoded = true;
        } else {
            shorter = std::move(c);
        }
    }
    stats->redecoded += redecoded ? 1 : 0;
}

void SpeechDecoder::Impl::guardLevel(std::span<std::int16_t> pcm) {
    // What the fresh states leave of the drift: each frame of a steady sound brought back
    // near the level held to, the gain gliding from frame to frame so that no step is
    // heard. Speech, whose level leaps from frame to frame, is left as it is.
    bool steady = true;
    for (std::size_t at = kFrameSamples; at + kFrameSamples <= pcm.size(); at += kFrameSamples) {
        steady = steady && dbApart(levelOf(pcm.subspan(at - kFrameSamples, kFrameSamples)),
                                   levelOf(pcm.subspan(at, kFrameSamples))) <= kSteadyDb;
    }
    for (std::size_t at = 0; at + kFrameSamples <= pcm.size(); at += kFrameSamples) {
        const auto frame = pcm.subspan(at, kFrameSamples);
        const double level = levelOf(frame);
        double want = 1;
        if (steady && anchor >= kQuietLevel && level >= kQuietLevel) {
            // Within kGuardBandDb of the anchor is the sound's own life; past it, it
            // is brought back to that band.
            const double apart = 20 * std::log10(anchor / level);
            if (std::abs(apart) <= kGuardDb && std::abs(apart) > kGuardBandDb) {
                want = std::pow(10.0, (apart - std::copysign(kGuardBandDb, apart)) / 20);
            }
        }
        for (std::size_t i = 0; i < frame.size(); ++i) {
            const double g = gain + (want - gain) * double(i + 1) / double(frame.size());
            frame[i] =
                static_cast<std::int16_t>(std::clamp(std::lround(frame[i] * g), -32768L, 32767L));
        }
        gain = want;
    }
}

void SpeechDecoder::decodePacket(std::span<const std::span<const std::uint8_t>> items, Pcm* out) {
    Impl& m = *impl_;
    const std::size_t start = out->size();
    if (!open()) {
        out->resize(start + items.size() * kFrameSamples, 0);
        stats_.damagedFrames += items.size();
        return;
    }
    const bool splice = m.spliced && (m.started || m.primer);
    m.spliced = false;
    if (splice) {
        Pcm pcm(items.size() * kFrameSamples, 0);
        double level = 0;
        if (m.primer) {
            m.resolvePrimed(items, &pcm, &level);
        } else {
            m.resolveSplice(items, &pcm, &level);
        }
        out->insert(out->end(), pcm.begin(), pcm.end());
        stats_.frames += items.size();
    } else {
        for (const auto& item : items) {
            ++(m.decodeFrame(m.ctx.get(), item, out) ? stats_.frames : stats_.damagedFrames);
            m.recent.emplace_back(item.begin(), item.end());
        }
        if (m.watching && !m.settling) {
            m.holdPacket(items, std::span(*out).subspan(start), &stats_);
        }
        while (m.recent.size() > kRecentFrames) {
            m.recent.pop_front();
        }
    }
    m.lastRaw = levelOf(std::span(*out).subspan(start));
    if ((m.watching && !m.settling) || m.gain != 1) {
        m.guardLevel(std::span(*out).subspan(start));
    }
    m.settling = false;
    const auto produced = [&] {
        return std::span<const std::int16_t>(out->data() + start, out->size() - start);
    };
    double level = levelOf(produced());
    if (splice) {
        for (const auto& item : items) {
            m.recent.emplace_back(item.begin(), item.end());
        }
        while (m.recent.size() > kRecentFrames) {
            m.recent.pop_front();
        }
    } else if (!m.watching && railedSamples(produced()) >= kRailedSamples) {
        // Full scale out of a running stream: a break that nobody marked. Hold to the
        // quietest recent level, from before the output ran away, from the next packet.
        ++stats_.breaks;
        m.startWatch(m.levels.empty() ? -1 : *std::min_element(m.levels.begin(), m.levels.end()));
    }
    if (m.watching && level < kQuietLevel) {
        m.watching = false;
        m.anchor = -1;
    }
    if (level >= kQuietLevel) {
        m.levels.push_back(level);
        if (m.levels.size() > kLevelHistory) {
            m.levels.pop_front();
        }
    }
    for (const auto& item : items) {
        m.heard.emplace_back(item.begin(), item.end());
    }
    while (m.heard.size() > kPrimeFrames) {
        m.heard.pop_front();
    }
    const auto tail = produced();
    m.heardTail = levelOf(tail.last(std::min(tail.size(), kAnchorFrames * kFrameSamples)));
    m.lastLevel = level;
    m.started = true;
}

Pcm SpeechDecoder::decode(std::span<const std::uint8_t> payload) {
    Pcm pcm;
    std::size_t at = 0;
    bool stop = false;
    while (at < payload.size() && !stop) {
        const auto rest = payload.subspan(at);
        const std::size_t start = pcm.size();
        const std::size_t used = step(rest, &pcm, &stop);
        if (bare_) {
            // The same packet into the bare-mark decoder, a mark without what it carries.
            std::vector<std::uint8_t> bare(
                rest.begin(),
                rest.begin() + static_cast<std::ptrdiff_t>(stop ? rest.size() : used));
            if (used > kPacketHeadSize && byteorder::getU16(bare.data() + 4) == 0 &&
                byteorder::getU16(bare.data() + 6) == 0) {
                bare.resize(kPacketHeadSize);
                bare[2] = kPacketHeadSize;
                bare[3] = 0;
            }
            const Pcm other = bare_->decode(bare);
            if (pcm.size() > start) {
                choose(std::span(pcm).subspan(start), other);
            }
        }
        at += used;
    }
    return pcm;
}

void SpeechDecoder::choose(std::span<std::int16_t> pcm, const Pcm& bare) {
    if (!primedSeen_ || bare.size() != pcm.size()) {
        return;
    }
    const Impl& m = *impl_;
    // Full scale that the bare-mark handling does not reach is a state gone astray, and
    // so is a packet far from the level expected after the mark while that is watched.
    const std::size_t railedHere = railedSamples(pcm), railedBare = railedSamples(bare);
    bool takeBare = onBare_;
    if (railedHere != railedBare) {
        takeBare = railedBare < railedHere;
    } else if (m.watching && m.primedLevel >= kQuietLevel) {
        const double here = dbApart(levelOf(pcm), m.primedLevel);
        const double there = dbApart(levelOf(bare), m.primedLevel);
        takeBare = onBare_ ? there <= here + kStrayDb : there + kStrayDb < here;
    }
    if (takeBare == onBare_) {
        if (takeBare) {
            std::copy(bare.begin(), bare.end(), pcm.begin());
        }
        return;
    }
    // From one to the other across the first frame, so that no step is heard.
    const std::size_t fade = std::min<std::size_t>(pcm.size(), kFrameSamples);
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        const double to = i < fade ? double(i + 1) / double(fade) : 1;
        const double a = takeBare ? pcm[i] : bare[i], b = takeBare ? bare[i] : pcm[i];
        pcm[i] = static_cast<std::int16_t>(std::lround(a + (b - a) * to));
    }
    onBare_ = takeBare;
}

std::size_t SpeechDecoder::step(std::span<const std::uint8_t> rest, Pcm* out, bool* stop) {
    Pcm& pcm = *out;

    if (rest.size() >= kPacketHeadSize && byteorder::getU16(rest.data() + 0) == kPacketMagic &&
        byteorder::getU16(rest.data() + 4) == 0 && byteorder::getU16(rest.data() + 6) == 0 &&
        byteorder::getU16(rest.data() + 2) >= kPacketHeadSize &&
        byteorder::getU16(rest.data() + 2) <= rest.size()) {
        // A packet without frames: the speech after it does not follow on. What it
        // carries past its head are the frames that speech followed where it was
        // recorded; a bare head says nothing of them.
        const std::size_t size = byteorder::getU16(rest.data() + 2);
        ++stats_.splices;
        std::optional<std::deque<Frame>> frames;
        if (size > kPacketHeadSize) {
            frames = primingFrames(rest.first(size));
            stats_.damagedPackets += frames ? 0 : 1;
        }
        Impl& m = *impl_;
        if (frames && !frames->empty() && m.started && m.ctx && followsOn(*frames)) {
            return size;
        }
        noteBreak();
        impl_->primer = std::move(frames);
        if (impl_->primer) {
            impl_->spliced = true;
            impl_->settling = false;
            primedSeen_ = true;
            onBare_ = false;
        }
        return size;
    }
    if (rest.size() <= kPacketHeadSize || byteorder::getU16(rest.data() + 0) != kPacketMagic) {
        ++stats_.damagedTails;
        noteBreak();
        *stop = true;
        return 0;
    }
    ++stats_.packets;
    const std::size_t size = byteorder::getU16(rest.data() + 2);
    const std::size_t count = byteorder::getU16(rest.data() + 4);
    // A damaged packet's length in time is believed only when its head agrees with
    // itself: duration 30 ms per item and room for the offset table.
    const bool timed = byteorder::getU16(rest.data() + 6) == count * kFrameMs &&
                       size >= kPacketHeadSize + 2 * count;
    if (size < kPacketHeadSize || size > rest.size()) {
        // No way to the next packet: what this one claims is silence, the rest is lost.
        ++stats_.damagedPackets;
        if (timed) {
            pcm.resize(pcm.size() + count * kFrameSamples, 0);
        }
        noteBreak();
        *stop = true;
        return 0;
    }
    const auto items = frameItems(rest.first(size), count);
    if (items.empty()) {
        ++stats_.damagedPackets;
        if (timed) {
            pcm.resize(pcm.size() + count * kFrameSamples, 0);
        }
        noteBreak();
    } else {
        pcm.reserve(pcm.size() + items.size() * kFrameSamples);
        decodePacket(items, &pcm);
    }
    return size;
}

} // namespace norvi::speech
