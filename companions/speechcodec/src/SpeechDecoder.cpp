#include "speechcodec/SpeechDecoder.h"

#include "AvSupport.h"
#include "platform/ByteOrder.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <iterator>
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

std::int16_t toS16(float v) {
    return static_cast<std::int16_t>(std::clamp(std::lround(v * 32768.0f), -32768L, 32767L));
}

// Fresh states tried on a straying packet: warmed on this many of the frames before it.
constexpr std::size_t kWarmFrames[] = {10, 20};
constexpr std::size_t kRecentFrames = 20;
constexpr double kStrayDb = 1.0;
// About -50 dBFS: in a pause the state carries too little to go astray.
constexpr double kQuietLevel = 100;
// Samples at full scale in one packet that tell output gone astray.
constexpr std::size_t kRailedSamples = 24;
constexpr std::size_t kLevelHistory = 10;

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

    std::deque<Frame> recent;  // the last frames fed, to warm a fresh state
    std::deque<double> levels; // of the last packets that were not quiet
    bool watching = false;     // since a break, until a quiet packet
    double anchor = -1;        // the level held to while watching; < 0: not yet known
    double lastLevel = -1;     // of the packet decoded last

    // Appends one frame's 240 samples; false when the coder refused it (silence then).
    bool decodeFrame(AVCodecContext* ctx, std::span<const std::uint8_t> coded, Pcm* out);
    void startWatch(double level) {
        watching = true;
        anchor = level >= kQuietLevel ? level : -1;
    }
};

SpeechDecoder::SpeechDecoder() : impl_(std::make_unique<Impl>()) {}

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

void SpeechDecoder::markBreak() {
    ++stats_.breaks;
    Impl& m = *impl_;
    // The level heard before the break is held to; after a pause, the first packet's.
    m.startWatch(m.lastLevel);
}

void SpeechDecoder::decodePacket(std::span<const std::span<const std::uint8_t>> items, Pcm* out) {
    Impl& m = *impl_;
    const std::size_t start = out->size();
    if (!open()) {
        out->resize(start + items.size() * kFrameSamples, 0);
        stats_.damagedFrames += items.size();
        return;
    }
    for (const auto& item : items) {
        ++(m.decodeFrame(m.ctx.get(), item, out) ? stats_.frames : stats_.damagedFrames);
    }
    const auto produced = [&] {
        return std::span<const std::int16_t>(out->data() + start, out->size() - start);
    };
    double level = levelOf(produced());
    if (!m.watching && railedSamples(produced()) >= kRailedSamples) {
        // Full scale out of a running stream: a break that nobody marked. Hold to the
        // quietest recent level, from before the output ran away.
        ++stats_.breaks;
        m.startWatch(m.levels.empty() ? -1 : *std::min_element(m.levels.begin(), m.levels.end()));
    }
    if (m.watching) {
        // Fresh states warmed on the frames before this packet, each with its output.
        struct Candidate {
            av::CodecContextPtr ctx;
            Pcm pcm;
            double level = 0;
        };
        if (m.anchor < 0) {
            m.anchor = level;
        }
        std::vector<Candidate> candidates;
        if (dbApart(level, m.anchor) > kStrayDb) {
            std::size_t tried = 0;
            for (const std::size_t want : kWarmFrames) {
                const std::size_t warm = std::min(want, m.recent.size());
                if (warm == tried) {
                    continue;
                }
                tried = warm;
                Candidate c;
                std::string why;
                c.ctx = av::openG723(false, &why);
                if (!c.ctx) {
                    break;
                }
                for (auto it = m.recent.end() - static_cast<std::ptrdiff_t>(warm);
                     it != m.recent.end(); ++it) {
                    m.decodeFrame(c.ctx.get(), *it, &c.pcm);
                }
                c.pcm.clear();
                for (const auto& item : items) {
                    m.decodeFrame(c.ctx.get(), item, &c.pcm);
                }
                c.level = levelOf(c.pcm);
                candidates.push_back(std::move(c));
            }
        }
        bool redecoded = false;
        for (Candidate& c : candidates) {
            if (dbApart(c.level, m.anchor) < dbApart(level, m.anchor)) {
                std::copy(c.pcm.begin(), c.pcm.end(),
                          out->begin() + static_cast<std::ptrdiff_t>(start));
                m.ctx = std::move(c.ctx);
                level = c.level;
                redecoded = true;
            }
        }
        stats_.redecoded += redecoded ? 1 : 0;
        if (level < kQuietLevel) {
            m.watching = false;
            m.anchor = -1;
        }
    }
    for (const auto& item : items) {
        m.recent.emplace_back(item.begin(), item.end());
    }
    while (m.recent.size() > kRecentFrames) {
        m.recent.pop_front();
    }
    if (level >= kQuietLevel) {
        m.levels.push_back(level);
        if (m.levels.size() > kLevelHistory) {
            m.levels.pop_front();
        }
    }
    m.lastLevel = level;
}

Pcm SpeechDecoder::decode(std::span<const std::uint8_t> payload) {
    Pcm pcm;
    std::size_t at = 0;
    while (at < payload.size()) {
        const auto rest = payload.subspan(at);
        if (rest.size() <= kPacketHeadSize || byteorder::getU16(rest.data() + 0) != kPacketMagic) {
            ++stats_.damagedTails;
            markBreak();
            break;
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
            markBreak();
            break;
        }
        const auto items = frameItems(rest.first(size), count);
        if (items.empty()) {
            ++stats_.damagedPackets;
            if (timed) {
                pcm.resize(pcm.size() + count * kFrameSamples, 0);
            }
            markBreak();
        } else {
            pcm.reserve(pcm.size() + items.size() * kFrameSamples);
            decodePacket(items, &pcm);
        }
        at += size;
    }
    return pcm;
}

} // namespace norvi::speech
