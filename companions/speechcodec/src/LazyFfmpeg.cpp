// FFmpeg loaded on first use. Every program that can play or edit a recording links the speech
// coder, but most of them start without coding any speech: loading libavcodec and the
// libraries it pulls in (well over a hundred) before main costs more than anything they do at
// start-up. So the coder calls these functions of ours instead, each of which loads its
// FFmpeg library the first time it is called and goes on to the real function.
//
// The FFmpeg declarations are made hidden here, so that these definitions stay inside the
// program or library that links the coder and never stand in for FFmpeg in another one.
// The C library's headers come first: they keep their own visibility.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <math.h>
#include <mutex>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#pragma GCC visibility push(hidden)
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}
#pragma GCC visibility pop

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>

namespace {

enum Library { kAvUtil, kAvCodec, kAvFormat, kSwResample, kLibraryCount };

// The file names of the versions the coder was built against.
constexpr const char* kFileNames[kLibraryCount] = {
    "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
    "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
    "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR),
};

// The function name in library, loading the library the first time. FFmpeg is a dependency
// of the installed programs as much as the C library is: a program that cannot load it stops
// as the loader would have stopped it at start-up, naming what is missing.
void* resolve(Library library, const char* name) {
    static std::once_flag loaded[kLibraryCount];
    static void* handles[kLibraryCount];
    std::call_once(loaded[library], [library] {
        handles[library] = dlopen(kFileNames[library], RTLD_NOW | RTLD_LOCAL);
    });
    void* function = handles[library] != nullptr ? dlsym(handles[library], name) : nullptr;
    if (function == nullptr) {
        std::fprintf(stderr, "cannot load %s from %s: %s\n", name, kFileNames[library], dlerror());
        std::abort();
    }
    return function;
}

} // namespace

// Each function resolves the real one once (a thread-safe static) and calls it.
#define NORVI_LAZY(library, result, name, parameters, arguments)                                   \
    extern "C" result name parameters {                                                            \
        static const auto real = reinterpret_cast<decltype(&::name)>(resolve(library, #name));     \
        return real arguments;                                                                     \
    }

// clang-format off
NORVI_LAZY(kAvUtil, int, av_channel_layout_compare,
           (const AVChannelLayout* a, const AVChannelLayout* b), (a, b))
NORVI_LAZY(kAvUtil, int, av_channel_layout_copy,
           (AVChannelLayout * to, const AVChannelLayout* from), (to, from))
NORVI_LAZY(kAvUtil, void, av_channel_layout_default, (AVChannelLayout * layout, int channels),
           (layout, channels))
NORVI_LAZY(kAvUtil, void, av_channel_layout_uninit, (AVChannelLayout * layout), (layout))
NORVI_LAZY(kAvUtil, AVFrame*, av_frame_alloc, (void), ())
NORVI_LAZY(kAvUtil, void, av_frame_free, (AVFrame **frame), (frame))
NORVI_LAZY(kAvUtil, int, av_frame_get_buffer, (AVFrame * frame, int align), (frame, align))
NORVI_LAZY(kAvUtil, void, av_frame_unref, (AVFrame * frame), (frame))
NORVI_LAZY(kAvUtil, void, av_free, (void* pointer), (pointer))
NORVI_LAZY(kAvUtil, void, av_freep, (void* pointer), (pointer))
NORVI_LAZY(kAvUtil, void, av_log_set_level, (int level), (level))
NORVI_LAZY(kAvUtil, void*, av_malloc, (size_t size), (size))
NORVI_LAZY(kAvUtil, int, av_opt_set, (void* object, const char* name, const char* value, int flags),
           (object, name, value, flags))
NORVI_LAZY(kAvUtil, int, av_strerror, (int error, char* text, size_t size), (error, text, size))

NORVI_LAZY(kAvCodec, int, av_new_packet, (AVPacket * packet, int size), (packet, size))
NORVI_LAZY(kAvCodec, AVPacket*, av_packet_alloc, (void), ())
NORVI_LAZY(kAvCodec, void, av_packet_free, (AVPacket **packet), (packet))
NORVI_LAZY(kAvCodec, void, av_packet_unref, (AVPacket * packet), (packet))
NORVI_LAZY(kAvCodec, AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec))
NORVI_LAZY(kAvCodec, const AVCodecDescriptor*, avcodec_descriptor_get, (enum AVCodecID id), (id))
NORVI_LAZY(kAvCodec, const AVCodec*, avcodec_find_decoder_by_name, (const char* name), (name))
NORVI_LAZY(kAvCodec, const AVCodec*, avcodec_find_encoder_by_name, (const char* name), (name))
NORVI_LAZY(kAvCodec, void, avcodec_free_context, (AVCodecContext** context), (context))
NORVI_LAZY(kAvCodec, int, avcodec_open2,
           (AVCodecContext* context, const AVCodec* codec, AVDictionary** options),
           (context, codec, options))
NORVI_LAZY(kAvCodec, int, avcodec_parameters_to_context,
           (AVCodecContext* context, const AVCodecParameters* parameters), (context, parameters))
NORVI_LAZY(kAvCodec, int, avcodec_receive_frame, (AVCodecContext* context, AVFrame* frame),
           (context, frame))
NORVI_LAZY(kAvCodec, int, avcodec_receive_packet, (AVCodecContext* context, AVPacket* packet),
           (context, packet))
NORVI_LAZY(kAvCodec, int, avcodec_send_frame, (AVCodecContext* context, const AVFrame* frame),
           (context, frame))
NORVI_LAZY(kAvCodec, int, avcodec_send_packet, (AVCodecContext* context, const AVPacket* packet),
           (context, packet))

NORVI_LAZY(kAvFormat, int, av_find_best_stream,
           (AVFormatContext* context, enum AVMediaType type, int wanted, int related,
            const AVCodec** decoder, int flags),
           (context, type, wanted, related, decoder, flags))
NORVI_LAZY(kAvFormat, int, av_read_frame, (AVFormatContext* context, AVPacket* packet),
           (context, packet))
NORVI_LAZY(kAvFormat, AVFormatContext*, avformat_alloc_context, (void), ())
NORVI_LAZY(kAvFormat, void, avformat_close_input, (AVFormatContext** context), (context))
NORVI_LAZY(kAvFormat, int, avformat_find_stream_info,
           (AVFormatContext* context, AVDictionary** options), (context, options))
NORVI_LAZY(kAvFormat, void, avformat_free_context, (AVFormatContext* context), (context))
NORVI_LAZY(kAvFormat, int, avformat_open_input,
           (AVFormatContext** context, const char* url, const AVInputFormat* format,
            AVDictionary** options),
           (context, url, format, options))
NORVI_LAZY(kAvFormat, AVIOContext*, avio_alloc_context,
           (unsigned char* buffer, int size, int writable, void* opaque,
            int (*read)(void*, uint8_t*, int), int (*write)(void*, uint8_t*, int),
            int64_t (*seek)(void*, int64_t, int)),
           (buffer, size, writable, opaque, read, write, seek))
NORVI_LAZY(kAvFormat, void, avio_context_free, (AVIOContext** context), (context))

NORVI_LAZY(kSwResample, int, swr_alloc_set_opts2,
           (struct SwrContext** context, AVChannelLayout* outLayout,
            enum AVSampleFormat outFormat, int outRate, AVChannelLayout* inLayout,
            enum AVSampleFormat inFormat, int inRate, int logOffset, void* logContext),
           (context, outLayout, outFormat, outRate, inLayout, inFormat, inRate, logOffset,
            logContext))
NORVI_LAZY(kSwResample, int, swr_convert,
           (struct SwrContext* context, uint8_t** out, int outCount, const uint8_t** in,
            int inCount),
           (context, out, outCount, in, inCount))
NORVI_LAZY(kSwResample, void, swr_free, (struct SwrContext** context), (context))
NORVI_LAZY(kSwResample, int, swr_get_out_samples, (struct SwrContext* context, int samples),
           (context, samples))
NORVI_LAZY(kSwResample, int, swr_init, (struct SwrContext* context), (context))
// clang-format on
