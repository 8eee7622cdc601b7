#include "speechcodec/SpeechDecoder.h"

#include "AvSupport.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

namespace norvi::speech {
namespace {

std::uint16_t le16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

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
        if (le16(packet, kPacketHeadSize + 2 * i) != expected ||
            expected + kFrameItemHeadSize > packet.size()) {
            return {};
        }
        const std::size_t n = le16(packet, expected + 6);
        const std::size_t data = expected + kFrameItemHeadSize;
        if (le16(packet, expected) != 1 || le16(packet, expected + 2) != 0 ||
            le16(packet, expected + 4) != 1 || le16(packet, expected + 8) != kFrameItemHeadSize ||
            le16(packet, expected + 10) != 0 || n == 0 || data + n > packet.size() ||
            frameSizeOf(packet[data]) != n) {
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

} // namespace

struct SpeechDecoder::Impl {
    av::CodecContextPtr ctx;
    av::FramePtr frame{av_frame_alloc()};
    av::PacketPtr packet{av_packet_alloc()};
};

SpeechDecoder::SpeechDecoder() : impl_(std::make_unique<Impl>()) {
    if (!impl_->frame || !impl_->packet) {
        error_ = "out of memory";
        return;
    }
    impl_->ctx = av::openG723(false, &error_);
}

SpeechDecoder::~SpeechDecoder() = default;

void SpeechDecoder::decodeFrame(std::span<const std::uint8_t> coded, Pcm* out) {
    const std::size_t start = out->size();
    bool decoded = false;
    if (ok()) {
        AVPacket* p = impl_->packet.get();
        av_packet_unref(p);
        int rc = av_new_packet(p, static_cast<int>(coded.size()));
        if (rc >= 0) {
            std::copy(coded.begin(), coded.end(), p->data);
            rc = avcodec_send_packet(impl_->ctx.get(), p);
            av_packet_unref(p);
        }
        AVFrame* f = impl_->frame.get();
        while (rc >= 0 && (rc = avcodec_receive_frame(impl_->ctx.get(), f)) >= 0) {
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
    }
    // A frame is 30 ms whatever the coder made of it, so that later speech keeps its time.
    out->resize(start + kFrameSamples, 0);
    ++(decoded ? stats_.frames : stats_.damagedFrames);
}

Pcm SpeechDecoder::decode(std::span<const std::uint8_t> payload) {
    Pcm pcm;
    std::size_t at = 0;
    while (at < payload.size()) {
        const auto rest = payload.subspan(at);
        if (rest.size() <= kPacketHeadSize || le16(rest, 0) != kPacketMagic) {
            ++stats_.damagedTails;
            break;
        }
        ++stats_.packets;
        const std::size_t size = le16(rest, 2);
        const std::size_t count = le16(rest, 4);
        // A damaged packet's length in time is believed only when its head agrees with
        // itself: duration 30 ms per item and room for the offset table.
        const bool timed = le16(rest, 6) == count * kFrameMs && size >= kPacketHeadSize + 2 * count;
        if (size < kPacketHeadSize || size > rest.size()) {
            // No way to the next packet: what this one claims is silence, the rest is lost.
            ++stats_.damagedPackets;
            if (timed) {
                pcm.resize(pcm.size() + count * kFrameSamples, 0);
            }
            break;
        }
        const auto items = frameItems(rest.first(size), count);
        if (items.empty()) {
            ++stats_.damagedPackets;
            if (timed) {
                pcm.resize(pcm.size() + count * kFrameSamples, 0);
            }
        } else {
            pcm.reserve(pcm.size() + items.size() * kFrameSamples);
            for (const auto& item : items) {
                decodeFrame(item, &pcm);
            }
        }
        at += size;
    }
    return pcm;
}

} // namespace norvi::speech
