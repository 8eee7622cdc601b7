/*
 * Encodes and decodes G.723.1 speech through libavcodec, as mono at 8000 Hz. Each codec object
 * keeps one open context plus a frame and a packet that it reuses for every call, so consecutive
 * calls continue one stream and their order matters. Input is sent to the context first, then
 * output is drained until libavcodec answers EAGAIN, which means it wants more input. libavcodec
 * errors become exceptions through fail().
 */
#include "testsupport/G723Codec.h"

#include <algorithm>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

namespace norvi::test {
namespace {

std::string avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

[[noreturn]] void fail(const std::string& what, int code) {
    throw std::runtime_error("G.723.1: " + what + ": " + avError(code));
}

// The libav free functions take the address of a pointer and null it. Here that is the deleter's
// own copy, which does no harm to the unique_ptr.
struct ContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using ContextPtr = std::unique_ptr<AVCodecContext, ContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

ContextPtr openContext(const AVCodec* codec, bool encoder) {
    if (!codec)
        throw std::runtime_error(std::string("G.723.1: libavcodec has no ") +
                                 (encoder ? "encoder" : "decoder"));
    ContextPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx)
        throw std::runtime_error("G.723.1: out of memory");
    // Rate, layout and format have to be in place before avcodec_open2, which checks them and sets
    // up the codec from them.
    ctx->sample_rate = 8000;
    av_channel_layout_default(&ctx->ch_layout, 1);
    // The decoder picks its own sample format, which is why decode() handles both integer and
    // float output.
    if (encoder) {
        ctx->sample_fmt = AV_SAMPLE_FMT_S16;
        ctx->bit_rate = kG723BitRate;
    }
    if (int rc = avcodec_open2(ctx.get(), codec, nullptr); rc < 0)
        fail("cannot open codec", rc);
    return ctx;
}

int16_t toS16(float v) {
    const float scaled = v * 32768.0f;
    return static_cast<int16_t>(scaled > 32767.0f ? 32767 : scaled < -32768.0f ? -32768 : scaled);
}

} // namespace

struct G723Encoder::Impl {
    ContextPtr ctx;
    FramePtr frame{av_frame_alloc()};
    PacketPtr packet{av_packet_alloc()};
    // Counted in samples and kept between encode() calls, so timestamps keep rising through the
    // stream.
    int64_t pts = 0;
};

G723Encoder::G723Encoder() : impl_(std::make_unique<Impl>()) {
    impl_->ctx = openContext(avcodec_find_encoder_by_name("g723_1"), true);
    if (!impl_->frame || !impl_->packet)
        throw std::runtime_error("G.723.1: out of memory");
    // encode() copies exactly this many samples into each frame, so a codec with another frame
    // size is refused at once.
    if (impl_->ctx->frame_size != kG723SamplesPerFrame)
        throw std::runtime_error("G.723.1: unexpected encoder frame size");
}

G723Encoder::~G723Encoder() = default;

// Takes whole frames only; an empty span gives an empty result. The encoder is not flushed at the
// end, which leaves it open for the next call.
std::vector<G723Frame> G723Encoder::encode(std::span<const int16_t> pcm) {
    if (pcm.size() % kG723SamplesPerFrame != 0)
        throw std::invalid_argument("G.723.1: PCM is not a whole number of frames");
    std::vector<G723Frame> out;
    AVFrame* f = impl_->frame.get();
    for (size_t at = 0; at < pcm.size(); at += kG723SamplesPerFrame) {
        // The encoder may still hold a reference to the last buffer, so each round drops ours and
        // takes a new one. The unref also resets the fields, hence they are set again.
        av_frame_unref(f);
        f->nb_samples = kG723SamplesPerFrame;
        f->format = AV_SAMPLE_FMT_S16;
        f->sample_rate = 8000;
        av_channel_layout_default(&f->ch_layout, 1);
        if (int rc = av_frame_get_buffer(f, 0); rc < 0)
            fail("cannot allocate frame", rc);
        auto* dst = reinterpret_cast<int16_t*>(f->data[0]);
        std::copy_n(pcm.data() + at, kG723SamplesPerFrame, dst);
        f->pts = impl_->pts;
        impl_->pts += kG723SamplesPerFrame;
        if (int rc = avcodec_send_frame(impl_->ctx.get(), f); rc < 0)
            fail("encoding failed", rc);
        for (;;) {
            int rc = avcodec_receive_packet(impl_->ctx.get(), impl_->packet.get());
            if (rc == AVERROR(EAGAIN))
                break;
            if (rc < 0)
                fail("encoding failed", rc);
            // The bytes are copied out before the unref below releases the packet's data.
            out.emplace_back(impl_->packet->data, impl_->packet->data + impl_->packet->size);
            av_packet_unref(impl_->packet.get());
        }
    }
    av_frame_unref(f);
    return out;
}

struct G723Decoder::Impl {
    ContextPtr ctx;
    FramePtr frame{av_frame_alloc()};
    PacketPtr packet{av_packet_alloc()};
};

G723Decoder::G723Decoder() : impl_(std::make_unique<Impl>()) {
    impl_->ctx = openContext(avcodec_find_decoder_by_name("g723_1"), false);
    if (!impl_->frame || !impl_->packet)
        throw std::runtime_error("G.723.1: out of memory");
}

G723Decoder::~G723Decoder() = default;

std::vector<int16_t> G723Decoder::decode(std::span<const uint8_t> coded) {
    AVPacket* p = impl_->packet.get();
    av_packet_unref(p);
    if (int rc = av_new_packet(p, static_cast<int>(coded.size())); rc < 0)
        fail("cannot allocate packet", rc);
    // av_new_packet adds the zeroed padding that decoders may read past the end, which the
    // caller's span need not have.
    std::copy(coded.begin(), coded.end(), p->data);
    int rc = avcodec_send_packet(impl_->ctx.get(), p);
    // The decoder has its own reference by now. Releasing ours before the check keeps the packet
    // empty when fail() throws.
    av_packet_unref(p);
    if (rc < 0)
        fail("decoding failed", rc);
    std::vector<int16_t> pcm;
    AVFrame* f = impl_->frame.get();
    while ((rc = avcodec_receive_frame(impl_->ctx.get(), f)) == 0) {
        const int n = f->nb_samples;
        switch (f->format) {
        // With a single channel, planar and interleaved data look the same: all samples lie in
        // data[0].
        case AV_SAMPLE_FMT_S16:
        case AV_SAMPLE_FMT_S16P: {
            auto* s = reinterpret_cast<const int16_t*>(f->data[0]);
            pcm.insert(pcm.end(), s, s + n);
            break;
        }
        case AV_SAMPLE_FMT_FLT:
        case AV_SAMPLE_FMT_FLTP: {
            auto* s = reinterpret_cast<const float*>(f->data[0]);
            for (int k = 0; k < n; ++k)
                pcm.push_back(toS16(s[k]));
            break;
        }
        default:
            av_frame_unref(f);
            throw std::runtime_error("G.723.1: unexpected decoder sample format");
        }
        av_frame_unref(f);
    }
    // EAGAIN is the normal end of the drain; other codes are real failures.
    if (rc != AVERROR(EAGAIN))
        fail("decoding failed", rc);
    return pcm;
}

// A new decoder for each call keeps the state of earlier streams out of the result. Within the
// call the frames must be in stream order, because the decoder carries state from one to the next.
std::vector<int16_t> decodeG723(std::span<const G723Frame> frames) {
    G723Decoder decoder;
    std::vector<int16_t> pcm;
    for (const auto& frame : frames) {
        auto part = decoder.decode(frame);
        pcm.insert(pcm.end(), part.begin(), part.end());
    }
    return pcm;
}

} // namespace norvi::test
