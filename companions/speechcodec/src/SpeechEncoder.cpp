/*
 * Turns 16-bit PCM into G.723.1 frames through libavcodec, then groups finished frames into binary
 * packets. Samples passed to encode() go to the codec one whole frame at a time, and a remainder
 * waits in pending_ for the next call or for finish(), which pads it with silence. buildPackets()
 * is independent of the encoder: it checks the frames it is given and lays them out behind
 * little-endian headers.
 */
#include "speechcodec/SpeechEncoder.h"

#include "AvSupport.h"

#include <algorithm>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace norvi::speech {

struct SpeechEncoder::Impl {
    av::CodecContextPtr ctx;
    av::FramePtr frame{av_frame_alloc()};
    av::PacketPtr packet{av_packet_alloc()};
    // Running timestamp in samples, carried across calls so that successive frames stay
    // contiguous.
    std::int64_t pts = 0;
};

SpeechEncoder::SpeechEncoder() : impl_(std::make_unique<Impl>()) {
    if (!impl_->frame || !impl_->packet) {
        error_ = "out of memory";
        return;
    }
    impl_->ctx = av::openG723(true, &error_);
}

SpeechEncoder::~SpeechEncoder() = default;

bool SpeechEncoder::encodeFrame(const std::int16_t* samples, std::vector<Frame>* out) {
    AVFrame* f = impl_->frame.get();
    // Unref resets every field, so it must come before the setup below; av_frame_get_buffer()
    // sizes its allocation from the format, sample count and channel layout.
    av_frame_unref(f);
    f->nb_samples = kFrameSamples;
    f->format = AV_SAMPLE_FMT_S16;
    f->sample_rate = kSampleRate;
    av_channel_layout_default(&f->ch_layout, 1);
    int rc = av_frame_get_buffer(f, 0);
    if (rc >= 0) {
        std::copy_n(samples, kFrameSamples, reinterpret_cast<std::int16_t*>(f->data[0]));
        f->pts = impl_->pts;
        impl_->pts += kFrameSamples;
        rc = avcodec_send_frame(impl_->ctx.get(), f);
    }
    av_frame_unref(f);
    // One frame may yield zero or more packets, so drain until EAGAIN, which means the codec wants
    // more input and is the success exit. Any other negative code, including one from the steps
    // above, falls through to the error.
    while (rc >= 0) {
        rc = avcodec_receive_packet(impl_->ctx.get(), impl_->packet.get());
        if (rc == AVERROR(EAGAIN)) {
            return true;
        }
        if (rc >= 0) {
            const AVPacket* p = impl_->packet.get();
            out->emplace_back(p->data, p->data + p->size);
            av_packet_unref(impl_->packet.get());
        }
    }
    error_ = "G.723.1 encoding failed: " + av::errorText(rc);
    return false;
}

std::vector<Frame> SpeechEncoder::encode(std::span<const std::int16_t> pcm) {
    std::vector<Frame> out;
    if (!ok()) {
        return out;
    }
    out.reserve((pending_.size() + pcm.size()) / kFrameSamples);
    std::size_t at = 0;
    if (!pending_.empty()) {
        // Top up the held samples to one frame at most. With 240-sample frames, 100 held and 500
        // new, take is 140; the loop below then encodes 240 more and 120 are held.
        const std::size_t take = std::min(pcm.size(), kFrameSamples - pending_.size());
        pending_.insert(pending_.end(), pcm.begin(), pcm.begin() + take);
        at = take;
        if (pending_.size() < static_cast<std::size_t>(kFrameSamples)) {
            return out;
        }
        if (!encodeFrame(pending_.data(), &out)) {
            return {};
        }
        pending_.clear();
    }
    // at never exceeds pcm.size(), so the unsigned subtraction cannot wrap.
    for (; pcm.size() - at >= static_cast<std::size_t>(kFrameSamples); at += kFrameSamples) {
        if (!encodeFrame(pcm.data() + at, &out)) {
            return {};
        }
    }
    pending_.assign(pcm.begin() + at, pcm.end());
    return out;
}

std::vector<Frame> SpeechEncoder::finish() {
    std::vector<Frame> out;
    if (!ok() || pending_.empty()) {
        return out;
    }
    // The codec is not sent a null flush frame, so it is not put into draining mode here.
    pending_.resize(kFrameSamples, 0);
    if (!encodeFrame(pending_.data(), &out)) {
        out.clear();
    }
    pending_.clear();
    return out;
}

namespace {

// Keeps only the low 16 bits, low byte first: 0x1234 becomes 34 12. Callers must keep values below
// 65536.
void appendLe16(std::vector<std::uint8_t>& out, std::size_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

} // namespace

// Returns an empty string on success, otherwise an error text with payloads left empty, since all
// checks precede the first packet.
std::string buildPackets(std::span<const Frame> frames,
                         std::vector<std::vector<std::uint8_t>>* payloads, int framesPerPacket) {
    payloads->clear();
    // 1000 items of the longest frame (36 bytes + 2 for the offset) still fit a 16-bit size.
    if (framesPerPacket < 1 || framesPerPacket > 1000) {
        return "frames per packet must be 1 to 1000, not " + std::to_string(framesPerPacket);
    }
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].empty() || frames[i].size() != frameSizeOf(frames[i][0])) {
            return "frame " + std::to_string(i) + " is " + std::to_string(frames[i].size()) +
                   " bytes, which its frame type bits do not allow";
        }
    }
    const std::size_t per = static_cast<std::size_t>(framesPerPacket);
    // The last packet may be short: 7 frames at 3 per packet give 3, 3 and 1.
    for (std::size_t first = 0; first < frames.size(); first += per) {
        const auto items = frames.subspan(first, std::min(per, frames.size() - first));
        const std::size_t count = items.size();
        std::size_t size = kPacketHeadSize + 2 * count;
        for (const Frame& f : items) {
            size += kFrameItemHeadSize + f.size();
        }
        std::vector<std::uint8_t> packet;
        packet.reserve(size);
        appendLe16(packet, kPacketMagic);
        appendLe16(packet, size);
        appendLe16(packet, count);
        appendLe16(packet, count * kFrameMs);
        appendLe16(packet, 0);
        // Offsets count from the packet start, so the first item lies just past the header and the
        // 2-byte-per-item table.
        std::size_t offset = kPacketHeadSize + 2 * count;
        for (const Frame& f : items) {
            appendLe16(packet, offset);
            offset += kFrameItemHeadSize + f.size();
        }
        for (const Frame& f : items) {
            for (std::size_t value : {std::size_t{1}, std::size_t{0}, std::size_t{1}, f.size(),
                                      kFrameItemHeadSize, std::size_t{0}}) {
                appendLe16(packet, value);
            }
            packet.insert(packet.end(), f.begin(), f.end());
        }
        payloads->push_back(std::move(packet));
    }
    return {};
}

} // namespace norvi::speech
