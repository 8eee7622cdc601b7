/*
 * Opens G.723.1 encoders and decoders, with FFmpeg's log silenced first; any failure returns null
 * with the reason in *error, and the owning pointer frees a half-built context.
 */
#include "AvSupport.h"

#include "speechcodec/Speech.h"

#include <mutex>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

namespace norvi::speech::av {

void quietCodecLog() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

CodecContextPtr openG723(bool encoder, std::string* error) {
    quietCodecLog();
    const AVCodec* codec =
        encoder ? avcodec_find_encoder_by_name("g723_1") : avcodec_find_decoder_by_name("g723_1");
    if (!codec) {
        *error = std::string("libavcodec has no G.723.1 ") + (encoder ? "encoder" : "decoder");
        return nullptr;
    }
    CodecContextPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx) {
        *error = "out of memory";
        return nullptr;
    }
    ctx->sample_rate = kSampleRate;
    av_channel_layout_default(&ctx->ch_layout, 1);
    // An encoder must be told its sample format and bit rate before it is opened; a decoder
    // reports its format with each frame instead.
    if (encoder) {
        ctx->sample_fmt = AV_SAMPLE_FMT_S16;
        ctx->bit_rate = kBitRate;
    }
    if (const int rc = avcodec_open2(ctx.get(), codec, nullptr); rc < 0) {
        *error = "cannot open the G.723.1 " + std::string(encoder ? "encoder" : "decoder") + ": " +
                 errorText(rc);
        return nullptr;
    }
    // The codec sets frame_size while opening, so it can only be checked here; 240 samples are 30
    // ms at 8 kHz.
    if (encoder && ctx->frame_size != kFrameSamples) {
        *error = "the G.723.1 encoder takes " + std::to_string(ctx->frame_size) +
                 " samples per frame, not 240";
        return nullptr;
    }
    return ctx;
}

} // namespace norvi::speech::av
