/*
 * Turns BGR pictures and 8 kHz mono speech into a media file with one video and one audio stream.
 * open has to succeed first: it picks and opens the encoders, prepares the conversion buffers and
 * writes the header. After that writeVideo scales a picture into one reused frame, while
 * writeAudio sends samples through a resampler into a FIFO from which frames of the encoder's size
 * are cut. Both paths end in drain, which moves finished packets to the muxer. finish empties the
 * resampler, the FIFO and the encoders in that order and then writes the trailer. The state they
 * share sits in Impl, whose destructor also releases a half-opened or unfinished file.
 */
#include "MediaWriter.h"

#include "wmruntime/CodecTable.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <vector>

namespace norvi::media {

namespace {

constexpr int kSpeechRate = 8000;

// av_strerror fills in a generic text even for a code it does not know, so the message has
// something after the colon in that case too.
std::string avError(const char* what, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return std::string(what) + ": " + text;
}

// The 4:2:0 pictures used here store colour at half width and height, so both sides must be even.
// An odd side grows by one: 801 becomes 802, while 800 stays 800.
std::uint32_t even(std::uint32_t v) {
    return (v + 1) & ~1u;
}

struct EncoderNames {
    const char* video = nullptr;
    const char* audio = nullptr;
};

// The encoders of a container for the profile's codecs; a null name when the profile's
// codec is not one the converter has.
EncoderNames encodersFor(Container container, const ProfileSettings& s) {
    // MP4 and WebM have fixed encoders whatever codecs the profile names; only the ASF case goes
    // on to look at the profile, and only there can a name come back null.
    switch (container) {
    case Container::Mp4:
        return {"libx264", "aac"};
    case Container::WebM:
        return {"libvpx-vp9", "libopus"};
    case Container::Asf:
        break;
    }
    const bool wmv = s.video.subtype == wm::kVideoWmv9 || s.video.subtype == wm::kVideoWmv9Screen;
    return {wmv ? "wmv2" : nullptr, s.audio.formatTag == wm::kAudioTagWma9 ? "wmav2" : nullptr};
}

const char* formatName(Container container) {
    switch (container) {
    case Container::Mp4:
        return "mp4";
    case Container::WebM:
        return "webm";
    case Container::Asf:
        break;
    }
    return "asf";
}

struct Encoders {
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    // avcodec_free_context accepts a pointer that is still null, so this also cleans up when
    // openEncoders stopped between the two allocations.
    ~Encoders() {
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
    }
};

// The encoder's rate nearest to wanted (Opus has only a few).
int supportedRate(const AVCodec* codec, int wanted) {
    // A null list means that the encoder states no restriction, so the wanted rate is passed on
    // unchanged.
    if (codec->supported_samplerates == nullptr) {
        return wanted;
    }
    int best = codec->supported_samplerates[0];
    // The list ends with a zero. The loop settles on the lowest rate that is not below wanted:
    // from 48000, 24000, 16000, 12000 and 8000, a wanted 22050 gives 24000 and 44100 gives 48000.
    for (const int* r = codec->supported_samplerates; *r != 0; ++r) {
        if (*r >= wanted && (best < wanted || *r < best)) {
            best = *r;
        }
    }
    // If wanted is above all the listed rates, no entry passes the test and the first one is
    // returned.
    return best;
}

// Returns an empty string on success, else the reason. On failure e may already hold one or both
// contexts; they stay with e and are freed by its destructor.
std::string openEncoders(Container container, const ProfileSettings& s, bool globalHeader,
                         Encoders* e) {
    const EncoderNames names = encodersFor(container, s);
    if (names.video == nullptr) {
        return "the profile's video codec \"" + s.video.codec + "\" is not one this converter has";
    }
    if (names.audio == nullptr) {
        return "the profile's audio codec \"" + s.audio.codec + "\" is not one this converter has";
    }
    // Looked up by encoder name rather than codec id, so a build with several encoders for one
    // codec still uses the intended one. The result is null when the FFmpeg build lacks it.
    const AVCodec* vc = avcodec_find_encoder_by_name(names.video);
    const AVCodec* ac = avcodec_find_encoder_by_name(names.audio);
    if (vc == nullptr || ac == nullptr) {
        return std::string("FFmpeg here lacks the encoder ") + (vc ? names.audio : names.video);
    }
    e->video = avcodec_alloc_context3(vc);
    e->audio = avcodec_alloc_context3(ac);
    if (e->video == nullptr || e->audio == nullptr) {
        return "out of memory";
    }
    AVCodecContext* v = e->video;
    v->width = static_cast<int>(even(s.video.width));
    v->height = static_cast<int>(even(s.video.height));
    v->pix_fmt = AV_PIX_FMT_YUV420P;
    // frameTime counts 100-ns units, 10000000 to the second. A value of 2000000 is reduced to 1/5,
    // which gives a time base of a fifth of a second and, inverted, a frame rate of 5.
    AVRational frame = {static_cast<int>(s.video.frameTime), 10000000};
    av_reduce(&frame.num, &frame.den, frame.num, frame.den, INT32_MAX);
    v->time_base = frame;
    v->framerate = av_inv_q(frame);
    v->bit_rate = s.video.bitRate;
    // The average is the profile's; peaks of half as much again fit the buffer window.
    v->rc_max_rate = std::int64_t{s.video.bitRate} * 3 / 2;
    // The buffer size is in bits: 500000 bits a second with a window of 3000 ms gives 1500000. A
    // window below 1000 ms counts as one full second.
    v->rc_buffer_size = static_cast<int>(std::max<std::int64_t>(
        std::int64_t{s.video.bitRate} * std::max<std::uint32_t>(s.video.bufferWindow, 1000) / 1000,
        s.video.bitRate));
    // Without B-frames no picture depends on a later one, so packets leave the encoder in the
    // order the frames went in.
    v->max_b_frames = 0;
    // Both values are in 100-ns units, so the quotient is a number of frames: 80000000 / 2000000
    // is a key frame every 40 frames. frameTime must not be zero here; the profile reader refuses
    // such a value.
    const std::int64_t keyFrames = s.video.keySpacing / s.video.frameTime;
    // A spacing of zero selects 12 frames. A spacing shorter than one frame divides to 0 and is
    // raised to 1, and long ones stop at 600.
    v->gop_size = s.video.keySpacing == 0
                      ? 12
                      : static_cast<int>(std::clamp<std::int64_t>(keyFrames, 1, 600));
    if (container == Container::Asf && s.video.subtype == wm::kVideoWmv9Screen) {
        // Screen content: sharp edges and flat areas reward the slower decisions.
        v->mb_decision = FF_MB_DECISION_RD;
        // FFmpeg's usual lower limit for the quantiser is 2; allowing 1 lets text and flat areas
        // be coded more finely.
        v->qmin = 1;
    }
    if (container != Container::Asf) {
        // Each encoder thread and look-ahead frame holds pictures: a few of them keep the
        // memory bounded whatever the machine, at little cost in speed at these rates.
        v->thread_count = 4;
    }
    if (container == Container::Mp4) {
        // Options in priv_data belong to the particular encoder and have to be set before
        // avcodec_open2 reads them.
        av_opt_set_int(v->priv_data, "rc-lookahead", 10, 0);
    }
    if (container == Container::WebM) {
        // Screen content at a few frames a second: the fastest settings keep the picture.
        av_opt_set(v->priv_data, "deadline", "realtime", 0);
        av_opt_set_int(v->priv_data, "cpu-used", 8, 0);
        av_opt_set_int(v->priv_data, "row-mt", 1, 0);
        // With no lag the encoder does not hold pictures back to look ahead.
        av_opt_set_int(v->priv_data, "lag-in-frames", 0, 0);
    }
    AVCodecContext* a = e->audio;
    // The first listed sample format is taken, with planar float when there is no list. The
    // resampler in open is built from this field, so any choice here is followed there.
    a->sample_fmt = ac->sample_fmts != nullptr ? ac->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
    a->sample_rate = supportedRate(ac, static_cast<int>(s.audio.sampleRate));
    av_channel_layout_default(&a->ch_layout, static_cast<int>(s.audio.channels));
    a->bit_rate = s.audio.bitRate;
    // One tick per sample, which is why audioPts can simply count samples.
    a->time_base = {1, a->sample_rate};
    // Some containers keep the codec set-up data once in the file header instead of in the stream.
    // The flag must be set before the encoders open, since they produce that data while opening.
    if (globalHeader) {
        v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        a->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    if (const int r = avcodec_open2(v, vc, nullptr); r < 0) {
        return avError("the video encoder refuses the profile's settings", r);
    }
    if (const int r = avcodec_open2(a, ac, nullptr); r < 0) {
        return avError("the audio encoder refuses the profile's settings", r);
    }
    return {};
}

} // namespace

// Holds all FFmpeg objects of one output file. Pointers start out null and are filled by open step
// by step, so the destructor copes with an open that stopped anywhere. The two streams belong to
// format and are not freed separately.
struct MediaWriter::Impl {
    AVFormatContext* format = nullptr;
    Encoders enc;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    SwsContext* scaler = nullptr;
    // The source size that scaler was built for; writeVideo compares it with each picture to see
    // whether the scaler still fits.
    std::uint32_t scalerWidth = 0, scalerHeight = 0;
    SwrContext* resampler = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* videoFrame = nullptr;
    AVFrame* audioFrame = nullptr;
    AVPacket* packet = nullptr;
    // The number of the next video frame, in units of one frame time; audioPts below is the number
    // of the next audio sample at the encoder's rate.
    std::int64_t videoPts = 0;
    std::int64_t audioPts = 0;
    // Set once open has got through; finish refuses to run without it, because a trailer needs a
    // header before it.
    bool headerWritten = false;
    bool finished = false;

    ~Impl() {
        // avformat_free_context does not close a file opened with avio_open, so that comes first,
        // while pb can still be reached. After a successful finish pb is already null. No trailer
        // is written here.
        if (format != nullptr) {
            if (format->pb != nullptr) {
                avio_closep(&format->pb);
            }
            avformat_free_context(format);
        }
        sws_freeContext(scaler);
        swr_free(&resampler);
        if (fifo != nullptr) {
            av_audio_fifo_free(fifo);
        }
        av_frame_free(&videoFrame);
        av_frame_free(&audioFrame);
        av_packet_free(&packet);
    }

    // Takes packets until the encoder wants more input (EAGAIN) or, after a flush, has no more
    // (EOF); both are normal ends. The one packet object is reused, as the muxer takes over its
    // contents on writing.
    std::string drain(AVCodecContext* codec, AVStream* stream) {
        for (;;) {
            const int r = avcodec_receive_packet(codec, packet);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) {
                return {};
            }
            if (r < 0) {
                return avError("encoding failed", r);
            }
            // The muxer may have chosen another time base for the stream when the header was
            // written. Frame 3 at a fifth of a second becomes 600 in a stream that counts
            // milliseconds.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // The muxer holds packets back as needed to store the two streams in time order, so
            // video and audio calls need not alternate exactly.
            if (const int w = av_interleaved_write_frame(format, packet); w < 0) {
                return avError("cannot be written", w);
            }
        }
    }

    // Speech samples (null: what the resampler still holds) into the encoder's format.
    std::string resample(const std::uint8_t** src, int count) {
        // An upper bound that includes samples the resampler kept from earlier calls; swr_convert
        // may deliver fewer, and got is what counts.
        const int outMax = swr_get_out_samples(resampler, count);
        if (outMax <= 0) {
            return {};
        }
        std::uint8_t** out = nullptr;
        int lineSize = 0;
        if (av_samples_alloc_array_and_samples(&out, &lineSize, enc.audio->ch_layout.nb_channels,
                                               outMax, enc.audio->sample_fmt, 0) < 0) {
            return "out of memory";
        }
        const int got = swr_convert(resampler, out, outMax, src, count);
        const bool ok =
            got >= 0 && av_audio_fifo_write(fifo, reinterpret_cast<void**>(out), got) == got;
        // The sample planes share one block that starts at out[0], and the pointer array is a
        // second allocation. Both are released here whether or not the conversion worked.
        av_freep(&out[0]);
        av_freep(&out);
        return ok ? std::string() : "cannot convert the speech";
    }

    std::string encodeAudioFrames(bool flush) {
        AVCodecContext* a = enc.audio;
        // A frame size of zero means that the encoder takes frames of any length; 1024 samples are
        // used then.
        const int frameSize = a->frame_size > 0 ? a->frame_size : 1024;
        // Without flush, a remainder shorter than a frame waits in the FIFO for the next call.
        // With 2500 samples and a frame size of 1024, two frames go out and 452 samples stay; with
        // flush they form a third frame, followed by 572 samples of silence.
        while (av_audio_fifo_size(fifo) >= frameSize || (flush && av_audio_fifo_size(fifo) > 0)) {
            const int n = std::min(frameSize, av_audio_fifo_size(fifo));
            // The encoder may still refer to the previous frame's samples, so each round drops
            // that buffer and gets a new one instead of writing over it.
            av_frame_unref(audioFrame);
            audioFrame->nb_samples = frameSize;
            audioFrame->format = a->sample_fmt;
            audioFrame->sample_rate = a->sample_rate;
            av_channel_layout_copy(&audioFrame->ch_layout, &a->ch_layout);
            if (av_frame_get_buffer(audioFrame, 0) < 0) {
                return "out of memory";
            }
            // A short last frame is filled up with silence.
            av_samples_set_silence(audioFrame->data, 0, frameSize, a->ch_layout.nb_channels,
                                   a->sample_fmt);
            if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(audioFrame->data), n) != n) {
                return "audio buffering failed";
            }
            audioFrame->pts = audioPts;
            // Advances by the full frame even when part of it is silence, because the padded
            // length is what was encoded.
            audioPts += frameSize;
            if (const int r = avcodec_send_frame(a, audioFrame); r < 0) {
                return avError("audio encoding failed", r);
            }
            if (std::string p = drain(a, audioStream); !p.empty()) {
                return p;
            }
        }
        return {};
    }
};

MediaWriter::MediaWriter() : impl_(std::make_unique<Impl>()) {}
MediaWriter::~MediaWriter() = default;

// Zero until open has created the video encoder, as is height.
std::uint32_t MediaWriter::width() const {
    return impl_->enc.video ? static_cast<std::uint32_t>(impl_->enc.video->width) : 0;
}
std::uint32_t MediaWriter::height() const {
    return impl_->enc.video ? static_cast<std::uint32_t>(impl_->enc.video->height) : 0;
}

bool containerFor(std::u16string_view path, Container* container) {
    const std::size_t dot = path.rfind(u'.');
    const std::size_t slash = path.rfind(u'/');
    // A dot before the last slash belongs to a folder name: "/a.b/film" has no extension.
    if (dot == std::u16string_view::npos || (slash != std::u16string_view::npos && dot < slash)) {
        return false;
    }
    std::string ext;
    for (const char16_t c : path.substr(dot + 1)) {
        // Lowers ASCII letters only, so "MP4" matches "mp4". Any character outside ASCII becomes a
        // question mark, which none of the known extensions contains.
        ext += c < 0x80 ? static_cast<char>(c >= u'A' && c <= u'Z' ? c + 32 : c) : '?';
    }
    if (ext == "wmv" || ext == "asf") {
        *container = Container::Asf;
    } else if (ext == "mp4") {
        *container = Container::Mp4;
    } else if (ext == "webm") {
        *container = Container::WebM;
    } else {
        // The caller's container is left as it was.
        return false;
    }
    return true;
}

std::string MediaWriter::open(const std::string& path, Container container,
                              const ProfileSettings& settings) {
    Impl& m = *impl_;
    // Problems come back as one line of ours; FFmpeg's own log would only repeat them.
    av_log_set_level(AV_LOG_QUIET);
    if (const int r =
            avformat_alloc_output_context2(&m.format, nullptr, formatName(container), path.c_str());
        r < 0) {
        return avError("cannot start the file", r);
    }
    // The muxer decides whether set-up data goes into the header, so the output context has to
    // exist before the encoders are opened.
    const bool global = (m.format->oformat->flags & AVFMT_GLOBALHEADER) != 0;
    if (std::string p = openEncoders(container, settings, global, &m.enc); !p.empty()) {
        return p;
    }
    m.videoStream = avformat_new_stream(m.format, nullptr);
    m.audioStream = avformat_new_stream(m.format, nullptr);
    m.packet = av_packet_alloc();
    m.videoFrame = av_frame_alloc();
    m.audioFrame = av_frame_alloc();
    // Room for one second of sound to begin with; av_audio_fifo_write enlarges the FIFO when more
    // arrives.
    m.fifo = av_audio_fifo_alloc(m.enc.audio->sample_fmt, m.enc.audio->ch_layout.nb_channels,
                                 m.enc.audio->sample_rate);
    if (m.videoStream == nullptr || m.audioStream == nullptr || m.packet == nullptr ||
        m.videoFrame == nullptr || m.audioFrame == nullptr || m.fifo == nullptr) {
        return "out of memory";
    }
    // Has to follow the opening of the encoders, since the set-up data copied into the stream does
    // not exist before that.
    avcodec_parameters_from_context(m.videoStream->codecpar, m.enc.video);
    avcodec_parameters_from_context(m.audioStream->codecpar, m.enc.audio);
    // Only a proposal: avformat_write_header may replace it, and drain therefore converts every
    // timestamp.
    m.videoStream->time_base = m.enc.video->time_base;
    m.audioStream->time_base = m.enc.audio->time_base;

    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    // Goes from 16-bit mono at the speech rate to the encoder's own layout, format and rate, so
    // the FIFO holds samples ready for encoding.
    if (swr_alloc_set_opts2(&m.resampler, &m.enc.audio->ch_layout, m.enc.audio->sample_fmt,
                            m.enc.audio->sample_rate, &mono, AV_SAMPLE_FMT_S16, kSpeechRate, 0,
                            nullptr) < 0 ||
        swr_init(m.resampler) < 0) {
        return "cannot convert the speech to the profile's audio format";
    }

    // av_frame_get_buffer works out the plane sizes from the format, width and height, so these
    // must be set first.
    m.videoFrame->format = AV_PIX_FMT_YUV420P;
    m.videoFrame->width = m.enc.video->width;
    m.videoFrame->height = m.enc.video->height;
    if (av_frame_get_buffer(m.videoFrame, 0) < 0) {
        return "out of memory";
    }
    // The output file is created only here; a profile or encoder problem found above leaves
    // nothing on disk.
    if (const int r = avio_open(&m.format->pb, path.c_str(), AVIO_FLAG_WRITE); r < 0) {
        return avError("cannot be written", r);
    }
    if (const int r = avformat_write_header(m.format, nullptr); r < 0) {
        return avError("cannot be written", r);
    }
    m.headerWritten = true;
    return {};
}

std::string MediaWriter::writeVideo(const screen::Image* image) {
    Impl& m = *impl_;
    // The encoder may still hold a reference to the last picture. In that case this call gives the
    // frame a buffer of its own, so that drawing the next picture does not alter the earlier one.
    if (av_frame_make_writable(m.videoFrame) < 0) {
        return "out of memory";
    }
    if (image == nullptr || image->width == 0 || image->height == 0) {
        // Black: Y 16, chroma neutral.
        for (int plane = 0; plane < 3; ++plane) {
            // The two chroma planes have half the rows of the luma plane.
            const int h = plane == 0 ? m.videoFrame->height : (m.videoFrame->height + 1) / 2;
            std::memset(m.videoFrame->data[plane], plane == 0 ? 16 : 128,
                        static_cast<std::size_t>(m.videoFrame->linesize[plane]) * h);
        }
    } else {
        // Screen images may change size during a recording. The scaler is rebuilt only then and is
        // otherwise kept from frame to frame.
        if (m.scaler == nullptr || m.scalerWidth != image->width ||
            m.scalerHeight != image->height) {
            sws_freeContext(m.scaler);
            m.scaler =
                sws_getContext(static_cast<int>(image->width), static_cast<int>(image->height),
                               AV_PIX_FMT_BGR24, m.videoFrame->width, m.videoFrame->height,
                               AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
            m.scalerWidth = image->width;
            m.scalerHeight = image->height;
            if (m.scaler == nullptr) {
                return "cannot convert the screen image";
            }
        }
        const std::uint8_t* src[1] = {image->pixels.data()};
        // Rows are packed at three bytes a pixel without padding: a width of 641 gives 1923 bytes.
        // The pixel buffer must hold height such rows.
        const int stride[1] = {static_cast<int>(image->width * 3)};
        sws_scale(m.scaler, src, stride, 0, static_cast<int>(image->height), m.videoFrame->data,
                  m.videoFrame->linesize);
    }
    // Time advances by exactly one frame for each successful conversion, so the caller must supply
    // a picture for every frame time, repeated ones too. At five frames a second the tenth call
    // gets number 9, shown at 1.8 seconds.
    m.videoFrame->pts = m.videoPts++;
    if (const int r = avcodec_send_frame(m.enc.video, m.videoFrame); r < 0) {
        return avError("video encoding failed", r);
    }
    return m.drain(m.enc.video, m.videoStream);
}

std::string MediaWriter::writeAudio(std::span<const std::int16_t> samples) {
    Impl& m = *impl_;
    // Returns before the resampler is reached, because a call with no samples is how finish
    // empties it.
    if (samples.empty()) {
        return {};
    }
    const std::uint8_t* src[1] = {reinterpret_cast<const std::uint8_t*>(samples.data())};
    if (std::string p = m.resample(src, static_cast<int>(samples.size())); !p.empty()) {
        return p;
    }
    return m.encodeAudioFrames(false);
}

std::string MediaWriter::finish() {
    Impl& m = *impl_;
    if (!m.headerWritten || m.finished) {
        return "nothing to finish";
    }
    // Set before the work starts, so a finish that fails halfway cannot be run again on encoders
    // that are already flushed.
    m.finished = true;
    // What the resampler still holds, then the encoders' delayed packets.
    if (std::string p = m.resample(nullptr, 0); !p.empty()) {
        return p;
    }
    if (std::string p = m.encodeAudioFrames(true); !p.empty()) {
        return p;
    }
    for (auto [codec, stream] :
         {std::pair{m.enc.video, m.videoStream}, std::pair{m.enc.audio, m.audioStream}}) {
        // A null frame tells the encoder that no more input follows; drain then receives the
        // delayed packets up to EOF. No frame can be sent to it afterwards.
        avcodec_send_frame(codec, nullptr);
        if (std::string p = m.drain(codec, stream); !p.empty()) {
            return p;
        }
    }
    // Comes after the last packet, since it also writes out packets still queued for interleaving.
    if (const int r = av_write_trailer(m.format); r < 0) {
        return avError("cannot be written", r);
    }
    // Read before closing, as avio_closep frees the context and clears pb. This catches a write
    // error from earlier on, even when the close itself reports none.
    const int flushed = m.format->pb->error;
    if (const int r = avio_closep(&m.format->pb); r < 0 || flushed < 0) {
        return avError("cannot be written", r < 0 ? r : flushed);
    }
    return {};
}

} // namespace norvi::media
