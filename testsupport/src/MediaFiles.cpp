#include "testsupport/MediaFiles.h"

#include "testsupport/FileBytes.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace norvi::test {

bool writeAudioFile(const std::string& path, const char* encoderName, int rate,
                    const std::vector<std::int16_t>& samples) {
    const AVCodec* codec = avcodec_find_encoder_by_name(encoderName);
    AVFormatContext* format = nullptr;
    if (codec == nullptr ||
        avformat_alloc_output_context2(&format, nullptr, nullptr, path.c_str()) < 0) {
        return false;
    }
    AVCodecContext* encoder = avcodec_alloc_context3(codec);
    AVSampleFormat sampleFormat = AV_SAMPLE_FMT_S16;
    if (codec->sample_fmts != nullptr) {
        sampleFormat = codec->sample_fmts[0];
        for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f) {
            if (*f == AV_SAMPLE_FMT_S16 || *f == AV_SAMPLE_FMT_S16P) {
                sampleFormat = *f;
                break;
            }
        }
    }
    encoder->sample_fmt = sampleFormat;
    encoder->sample_rate = rate;
    av_channel_layout_default(&encoder->ch_layout, 1);
    encoder->time_base = {1, rate};
    if (format->oformat->flags & AVFMT_GLOBALHEADER) {
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    AVStream* stream = avformat_new_stream(format, nullptr);
    bool ok = stream != nullptr && avcodec_open2(encoder, codec, nullptr) == 0 &&
              avcodec_parameters_from_context(stream->codecpar, encoder) >= 0;
    if (ok) {
        stream->time_base = encoder->time_base;
    }
    ok = ok && avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 &&
         avformat_write_header(format, nullptr) >= 0;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    const auto drain = [&](AVFrame* f) {
        if (avcodec_send_frame(encoder, f) < 0) {
            return false;
        }
        while (avcodec_receive_packet(encoder, packet) >= 0) {
            av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if (av_interleaved_write_frame(format, packet) < 0) {
                return false;
            }
        }
        return true;
    };
    const int perFrame = encoder->frame_size > 0 ? encoder->frame_size : 1024;
    for (std::size_t at = 0; ok && at < samples.size(); at += perFrame) {
        const int n = static_cast<int>(std::min<std::size_t>(perFrame, samples.size() - at));
        frame->nb_samples = n;
        frame->format = sampleFormat;
        frame->sample_rate = rate;
        av_channel_layout_default(&frame->ch_layout, 1);
        ok = av_frame_get_buffer(frame, 0) == 0;
        for (int i = 0; ok && i < n; ++i) {
            const std::int16_t v = samples[at + i];
            switch (sampleFormat) {
            case AV_SAMPLE_FMT_S16:
            case AV_SAMPLE_FMT_S16P:
                reinterpret_cast<std::int16_t*>(frame->data[0])[i] = v;
                break;
            case AV_SAMPLE_FMT_S32:
            case AV_SAMPLE_FMT_S32P:
                reinterpret_cast<std::int32_t*>(frame->data[0])[i] = std::int32_t{v} << 16;
                break;
            case AV_SAMPLE_FMT_FLT:
            case AV_SAMPLE_FMT_FLTP:
                reinterpret_cast<float*>(frame->data[0])[i] = float(v) / 32768.0f;
                break;
            default:
                ok = false;
            }
        }
        frame->pts = static_cast<std::int64_t>(at);
        ok = ok && drain(frame);
        av_frame_unref(frame);
    }
    ok = ok && drain(nullptr) && av_write_trailer(format) >= 0;
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&encoder);
    if (format->pb != nullptr) {
        avio_closep(&format->pb);
    }
    avformat_free_context(format);
    return ok;
}

bool writeRawVideo(const std::string& path, int frames, int width, int height,
                   const FrameFiller& fill) {
    AVFormatContext* format = nullptr;
    if (avformat_alloc_output_context2(&format, nullptr, "nut", path.c_str()) < 0) {
        return false;
    }
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_RAWVIDEO);
    AVStream* stream = avformat_new_stream(format, nullptr);
    AVCodecContext* encoder = avcodec_alloc_context3(codec);
    encoder->width = width;
    encoder->height = height;
    encoder->pix_fmt = AV_PIX_FMT_RGB24;
    encoder->time_base = {1, 10};
    bool ok = stream != nullptr && avcodec_open2(encoder, codec, nullptr) == 0 &&
              avcodec_parameters_from_context(stream->codecpar, encoder) >= 0;
    if (ok) {
        stream->time_base = {1, 10};
    }
    ok = ok && avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 &&
         avformat_write_header(format, nullptr) >= 0;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    frame->format = AV_PIX_FMT_RGB24;
    frame->width = width;
    frame->height = height;
    ok = ok && av_frame_get_buffer(frame, 0) == 0;
    for (int i = 0; ok && i <= frames; ++i) {
        AVFrame* send = nullptr;
        if (i < frames) {
            ok = av_frame_make_writable(frame) == 0;
            if (ok) {
                fill(i, frame->data[0], frame->linesize[0]);
            }
            frame->pts = i;
            send = frame;
        }
        ok = ok && avcodec_send_frame(encoder, send) == 0;
        while (ok && avcodec_receive_packet(encoder, packet) == 0) {
            av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            ok = av_interleaved_write_frame(format, packet) == 0;
        }
    }
    ok = ok && av_write_trailer(format) == 0;
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&encoder);
    avio_closep(&format->pb);
    avformat_free_context(format);
    return ok;
}

RgbPicture readPngFile(const std::string& path) {
    const std::vector<std::uint8_t> bytes = readFileBytes(path);
    RgbPicture picture;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PNG);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    if (!bytes.empty() && avcodec_open2(decoder, codec, nullptr) == 0 &&
        av_new_packet(packet, static_cast<int>(bytes.size())) == 0) {
        std::memcpy(packet->data, bytes.data(), bytes.size());
        if (avcodec_send_packet(decoder, packet) == 0 &&
            avcodec_receive_frame(decoder, frame) == 0 && frame->format == AV_PIX_FMT_RGB24) {
            picture.width = frame->width;
            picture.height = frame->height;
            for (int y = 0; y < frame->height; ++y) {
                const std::uint8_t* row = frame->data[0] + y * frame->linesize[0];
                picture.rgb.insert(picture.rgb.end(), row, row + frame->width * 3);
            }
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    return picture;
}

MediaFileInfo probeMediaFile(const std::string& path) {
    MediaFileInfo f;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) != 0) {
        return f;
    }
    avformat_find_stream_info(format, nullptr);
    f.format = format->iformat->name;
    f.duration = format->duration > 0 ? format->duration / 1e6 : 0;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters* p = format->streams[i]->codecpar;
        if (p->codec_type == AVMEDIA_TYPE_VIDEO && f.videoCodec.empty()) {
            f.videoCodec = avcodec_get_name(p->codec_id);
            f.width = p->width;
            f.height = p->height;
        } else if (p->codec_type == AVMEDIA_TYPE_AUDIO && f.audioCodec.empty()) {
            f.audioCodec = avcodec_get_name(p->codec_id);
        }
    }
    avformat_close_input(&format);
    return f;
}

} // namespace norvi::test
