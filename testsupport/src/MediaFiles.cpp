/*
 * Writes small raw videos and reads back pictures and media properties through the libav
 * libraries. writeRawVideo() passes frames from a callback through the raw video encoder into a
 * NUT file, readPngFile() decodes a single picture into packed RGB, and probeMediaFile() reports
 * container, duration and codecs. Failures in libav come back as false or as a result left at its
 * defaults, not as exceptions.
 */
#include "testsupport/MediaFiles.h"

#include "testsupport/FileBytes.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace norvi::test {

// Each step runs only while ok still holds, so after a failure control falls through to the common
// cleanup. The video has 10 frames a second: frame 15 is shown at 1.5 s.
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
    // The extra round with i == frames sends a null frame, which tells the encoder to hand out
    // what it still holds.
    for (int i = 0; ok && i <= frames; ++i) {
        AVFrame* send = nullptr;
        if (i < frames) {
            // The encoder may still refer to the buffer of the frame before; this call then gives
            // us a copy to draw in. The filler must step by linesize, which can exceed width * 3.
            ok = av_frame_make_writable(frame) == 0;
            if (ok) {
                fill(i, frame->data[0], frame->linesize[0]);
            }
            frame->pts = i;
            send = frame;
        }
        ok = ok && avcodec_send_frame(encoder, send) == 0;
        while (ok && avcodec_receive_packet(encoder, packet) == 0) {
            // Writing the header may have changed the stream's time base, so it is read here and
            // not assumed to be 1/10.
            av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            ok = av_interleaved_write_frame(format, packet) == 0;
        }
    }
    // A trailer may only follow a header that was written, which ok guarantees.
    ok = ok && av_write_trailer(format) == 0;
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&encoder);
    avio_closep(&format->pb);
    avformat_free_context(format);
    return ok;
}

// Throws if the file cannot be read. Data that does not decode, or decodes to something other than
// 8-bit RGB, gives a picture without pixels.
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
                // Rows in the frame can have padding at the end. Copying width * 3 bytes drops it,
                // so a picture 5 pixels wide gets 15 bytes a row.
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
    // On failure avformat_open_input has already freed the context, so there is nothing to close.
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) != 0) {
        return f;
    }
    avformat_find_stream_info(format, nullptr);
    f.format = format->iformat->name;
    // The duration is in microseconds: 2500000 becomes 2.5 s. An unknown duration is a negative
    // marker and becomes 0.
    f.duration = format->duration > 0 ? format->duration / 1e6 : 0;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters* p = format->streams[i]->codecpar;
        // The empty() tests make the first stream of each kind win.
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
