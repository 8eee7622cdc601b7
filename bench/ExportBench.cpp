// Export speed: `norvi export` of a long `norvi make` recording (1280 x 800 desktop work with
// speech) through the converter, against FFmpeg's libraries encoding the same pictures and
// speech with the same encoders and settings, in the same run, for each file type; and the
// peak memory of `norvi export` on a longer recording.
//
//   bench_export [--minutes N (10, 0 skips)] [--memory-minutes N (60, 0 skips)]
//                [--types wmv,mp4,webm]
//
// What is timed:
// - converter: the whole `norvi export IN OUT` process, wall clock: start-up, the profile,
//   the converter's pass over the recording for its size and length, reading, screen and
//   speech decoding, encoding and writing, the rename.
// - FFmpeg: in this process, wall clock: reading the recording and decoding its screen and
//   speech with the same code the converter uses (the project's readers, screen codec and
//   speech decoder; work both sides must do), then a plain libswscale / libswresample /
//   libavcodec / libavformat loop: the same encoders, bit rates, frame size and rate, key
//   spacing, rate-control buffer, threads and encoder options, taken from the profile
//   document that `norvi export` writes for this recording.
// Peak memory is the process's maximum resident set (wait4).
#include "ProfileReader.h"
#include "RecordingSource.h"
#include "export/WMVProfile.h"
#include "export/WMVSettingSink.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "screencodec/ScreenCodec.h"
#include "speechcodec/SpeechTimeline.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Makes a synthetic recording, exports it to each chosen file type twice, once in a norvi child
// process and once with FfmpegEncode in this process, and prints both times and their ratio. The
// profile built by exportProfile goes to the FFmpeg side, so both encode with the same settings.
// ffmpegExport pulls the records in order, turns them into pictures at fixed frame times and a
// stream of speech samples, and hands both to one encoder object. That object must be opened first
// and finished last. A second pass in main uses only the child process, on a longer recording, and
// reports its peak memory.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace norvi;

// The link is resolved to the real binary, so norvi and wmvcore.so are looked for beside this
// program whatever the working directory is.
std::string programFolder() {
    return fs::canonical("/proc/self/exe").parent_path().string();
}

// A default value means failure, which is what the early returns in runNorvi hand back. The
// figures count only when ok is true.
struct ProcessRun {
    bool ok = false;
    double seconds = 0;
    long peakKb = 0;
};

// norvi with args, its output dropped; wall time and peak memory.
ProcessRun runNorvi(std::vector<std::string> args) {
    const std::string program = programFolder() + "/norvi";
    // The program's name becomes argv[0]. It has to go in before the pointers below are collected,
    // because inserting moves the strings.
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    // The argument list must end with a null pointer. The other entries point into args, which
    // stays alive until the child has ended.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ProcessRun run;
    pid_t pid = 0;
    // The clock starts before the spawn, so process start-up is part of the time.
    const auto start = Clock::now();
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return run;
    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this one child, so the peak of an earlier, larger export cannot
    // leak into this figure. Linux reports it in kilobytes.
    if (::wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.peakKb = usage.ru_maxrss;
    // A process ended by a signal has no exit code, so WIFEXITED is asked before the code is
    // compared.
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// The profile `norvi export` writes for a recording of this size with no options.
bool exportProfile(std::uint32_t width, std::uint32_t height, const std::string& folder,
                   media::ProfileSettings* settings) {
    exporter::CExportSettings keys;
    keys.SetInt(exporter::kKeyWidth, static_cast<std::int32_t>(width));
    keys.SetInt(exporter::kKeyHeight, static_cast<std::int32_t>(height));
    // These two values have to agree with what norvi export uses without options, or the two sides
    // would encode with different settings.
    keys.SetInt(exporter::kKeyKeyInterval, 4);
    keys.SetInt(exporter::kKeyBitRate, 1000);
    const std::u16string path = os::fromNative(folder + "/settings.prx");
    // SaveToFile takes no path, so the target has to be among the settings before the profile is
    // built. The same path is opened below to read the document back.
    keys.SetString(exporter::kKeyProfilePath, path.c_str());
    exporter::CWMVProfile profile(os::fromNative(programFolder() + "/wmvcore.so"));
    profile.SetSettings(&keys, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
    profile.BuildInitial();
    profile.SaveToFile();
    const os::FileHandle file = os::openFile(path, {});
    if (file == os::kInvalidFile)
        return false;
    // A negative size is raised to 0, since converting it to an unsigned size would ask for a huge
    // buffer.
    std::vector<std::uint8_t> bytes(
        static_cast<std::size_t>(std::max<std::int64_t>(os::fileSize(file), 0)));
    std::size_t got = 0;
    os::readAt(file, 0, bytes.data(), bytes.size(), &got);
    os::closeFile(file);
    // Only the bytes really read are parsed. The reader answers with an empty string on success
    // and a description of the problem otherwise.
    const std::string problem = media::readProfileDocument(bytes.data(), got, settings);
    if (!problem.empty())
        std::fprintf(stderr, "bench_export: the profile: %s\n", problem.c_str());
    return problem.empty();
}

// --- The FFmpeg side ------------------------------------------------------------------

struct Encoder {
    // FFmpeg's own names: the muxer's short name, then the names of the video and audio encoders.
    const char* format;
    const char* video;
    const char* audio;
};

// Whatever is neither mp4 nor webm gets the Windows Media set, which is how "wmv" arrives there
// without a test of its own.
Encoder encoderFor(const std::string& type) {
    if (type == "mp4")
        return {"mp4", "libx264", "aac"};
    if (type == "webm")
        return {"webm", "libvpx-vp9", "libopus"};
    return {"asf", "wmv2", "wmav2"};
}

// Picks the lowest supported rate that is not below the wanted one. From 48000, 24000 and 16000
// with 22050 wanted, 48000 is replaced by 24000 and 16000 is passed over. If no rate is high
// enough the first entry stays, and an encoder without a list takes the wanted rate as it is.
int nearestRate(const AVCodec* codec, int wanted) {
    if (!codec->supported_samplerates)
        return wanted;
    int best = codec->supported_samplerates[0];
    for (const int* r = codec->supported_samplerates; *r; ++r)
        if (*r >= wanted && (best < wanted || *r < best))
            best = *r;
    return best;
}

// Owns one output file with a video and an audio stream. Call open, then video and audio in any
// mix, then finish once. The pointers start as null, so the destructor can clean up after an open
// that stopped halfway.
class FfmpegEncode {
public:
    ~FfmpegEncode() {
        if (format_) {
            // finish closes the file and sets pb to null, so it is closed here only when the run
            // ended early. Freeing the format context also frees its two streams.
            if (format_->pb)
                avio_closep(&format_->pb);
            avformat_free_context(format_);
        }
        avcodec_free_context(&v_);
        avcodec_free_context(&a_);
        sws_freeContext(sws_);
        swr_free(&swr_);
        if (fifo_)
            av_audio_fifo_free(fifo_);
        av_frame_free(&vf_);
        av_frame_free(&af_);
        av_packet_free(&pkt_);
    }

    bool open(const std::string& path, const std::string& type, const media::ProfileSettings& s) {
        const Encoder e = encoderFor(type);
        if (avformat_alloc_output_context2(&format_, nullptr, e.format, path.c_str()) < 0)
            return false;
        const AVCodec* vc = avcodec_find_encoder_by_name(e.video);
        const AVCodec* ac = avcodec_find_encoder_by_name(e.audio);
        v_ = avcodec_alloc_context3(vc);
        a_ = avcodec_alloc_context3(ac);
        // YUV420P halves the colour planes in both directions, so odd sizes are rounded up to even
        // ones: 1281 becomes 1282 and 800 stays 800.
        v_->width = int((s.video.width + 1) & ~1u);
        v_->height = int((s.video.height + 1) & ~1u);
        v_->pix_fmt = AV_PIX_FMT_YUV420P;
        // frameTime counts units of 100 ns. A value of 1000000 gives 1000000/10000000, reduced to
        // 1/10 s, and so 10 frames a second. With one frame as the time base, timestamps are plain
        // frame numbers.
        AVRational frame = {int(s.video.frameTime), 10000000};
        av_reduce(&frame.num, &frame.den, frame.num, frame.den, INT32_MAX);
        v_->time_base = frame;
        v_->framerate = av_inv_q(frame);
        v_->bit_rate = s.video.bitRate;
        v_->rc_max_rate = std::int64_t{s.video.bitRate} * 3 / 2;
        // The buffer holds the bits of bufferWindow milliseconds, but at least one second's worth.
        // At 1000000 bit/s a window of 3000 gives 3000000 bits, and one of 500 counts as 1000. The
        // product is taken in 64 bits because it can exceed 32.
        v_->rc_buffer_size = int(
            std::max<std::int64_t>(std::int64_t{s.video.bitRate} *
                                       std::max<std::uint32_t>(s.video.bufferWindow, 1000) / 1000,
                                   s.video.bitRate));
        v_->max_b_frames = 0;
        // Both values are in 100 ns units, so the quotient is a number of frames: 40000000 /
        // 1000000 puts a key frame every 40 frames. The clamp keeps it between 1 and 600, and a
        // spacing of 0 means 12.
        v_->gop_size =
            s.video.keySpacing == 0
                ? 12
                : int(std::clamp<std::int64_t>(s.video.keySpacing / s.video.frameTime, 1, 600));
        if (type == "wmv") {
            // The screen codec's settings.
            v_->mb_decision = FF_MB_DECISION_RD;
            v_->qmin = 1;
        } else {
            v_->thread_count = 4;
        }
        // The encoders' private options are read by avcodec_open2, so they have to be set before
        // it.
        if (type == "mp4")
            av_opt_set_int(v_->priv_data, "rc-lookahead", 10, 0);
        if (type == "webm") {
            av_opt_set(v_->priv_data, "deadline", "realtime", 0);
            av_opt_set_int(v_->priv_data, "cpu-used", 8, 0);
            av_opt_set_int(v_->priv_data, "row-mt", 1, 0);
            av_opt_set_int(v_->priv_data, "lag-in-frames", 0, 0);
        }
        a_->sample_fmt = ac->sample_fmts ? ac->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
        a_->sample_rate = nearestRate(ac, int(s.audio.sampleRate));
        av_channel_layout_default(&a_->ch_layout, int(s.audio.channels));
        a_->bit_rate = s.audio.bitRate;
        // One tick is one sample, which lets apts_ count samples.
        a_->time_base = {1, a_->sample_rate};
        // Containers that keep the codec headers in the file header need them from the encoder up
        // front, not inside the packets. The flag works only if set before the encoder is opened.
        if (format_->oformat->flags & AVFMT_GLOBALHEADER) {
            v_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
            a_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        }
        if (avcodec_open2(v_, vc, nullptr) < 0 || avcodec_open2(a_, ac, nullptr) < 0)
            return false;
        vs_ = avformat_new_stream(format_, nullptr);
        as_ = avformat_new_stream(format_, nullptr);
        // The parameters are copied after the encoders are opened, because opening fills in the
        // codec headers that the muxer writes.
        avcodec_parameters_from_context(vs_->codecpar, v_);
        avcodec_parameters_from_context(as_->codecpar, a_);
        // These time bases are only a wish: avformat_write_header may replace them, which is why
        // drain rescales every timestamp.
        vs_->time_base = v_->time_base;
        as_->time_base = a_->time_base;
        // The input side describes the decoded speech: mono, 16 bits, 8000 samples a second.
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        if (swr_alloc_set_opts2(&swr_, &a_->ch_layout, a_->sample_fmt, a_->sample_rate, &mono,
                                AV_SAMPLE_FMT_S16, 8000, 0, nullptr) < 0 ||
            swr_init(swr_) < 0)
            return false;
        fifo_ = av_audio_fifo_alloc(a_->sample_fmt, a_->ch_layout.nb_channels, a_->sample_rate);
        pkt_ = av_packet_alloc();
        vf_ = av_frame_alloc();
        af_ = av_frame_alloc();
        vf_->format = AV_PIX_FMT_YUV420P;
        vf_->width = v_->width;
        vf_->height = v_->height;
        if (av_frame_get_buffer(vf_, 0) < 0)
            return false;
        // The header comes last, since it needs both streams complete and an open file.
        return avio_open(&format_->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 &&
               avformat_write_header(format_, nullptr) >= 0;
    }

    // Each call is one frame time, so an unchanged picture has to be sent again for every frame it
    // stays visible.
    bool video(const screen::Image& image) {
        // The encoder may still hold the previous frame's buffer. This call copies it when it is
        // shared, so that drawing the new picture cannot alter a frame waiting to be encoded.
        av_frame_make_writable(vf_);
        if (image.width == 0) {
            // Before the first picture a black frame is sent: 16 is black in the brightness plane
            // and 128 is neutral in the two colour planes, which have half as many rows.
            for (int p = 0; p < 3; ++p)
                std::memset(vf_->data[p], p == 0 ? 16 : 128,
                            std::size_t(vf_->linesize[p]) *
                                (p == 0 ? vf_->height : (vf_->height + 1) / 2));
        } else {
            // The scaler is made for the first real picture and then kept, so later pictures are
            // taken to have the same size.
            if (!sws_)
                sws_ = sws_getContext(int(image.width), int(image.height), AV_PIX_FMT_BGR24,
                                      vf_->width, vf_->height, AV_PIX_FMT_YUV420P, SWS_BICUBIC,
                                      nullptr, nullptr, nullptr);
            const std::uint8_t* src[1] = {image.pixels.data()};
            const int stride[1] = {int(image.width * 3)};
            sws_scale(sws_, src, stride, 0, int(image.height), vf_->data, vf_->linesize);
        }
        vf_->pts = vpts_++;
        return avcodec_send_frame(v_, vf_) >= 0 && drain(v_, vs_);
    }

    // Resamples the speech, queues it and encodes it in frames of the size the encoder asks for.
    // With flush the samples argument is ignored, and what the resampler and the queue still hold
    // is sent.
    bool audio(std::span<const std::int16_t> samples, bool flush) {
        const std::uint8_t* src[1] = {reinterpret_cast<const std::uint8_t*>(samples.data())};
        const int count = int(samples.size());
        // An upper bound that includes samples held back inside the resampler, so the output
        // buffer is large enough for the conversion below.
        const int outMax = swr_get_out_samples(swr_, count);
        if (outMax > 0) {
            std::uint8_t** out = nullptr;
            int line = 0;
            av_samples_alloc_array_and_samples(&out, &line, a_->ch_layout.nb_channels, outMax,
                                               a_->sample_fmt, 0);
            const int got =
                swr_convert(swr_, out, outMax, flush ? nullptr : src, flush ? 0 : count);
            if (got > 0)
                av_audio_fifo_write(fifo_, reinterpret_cast<void**>(out), got);
            av_freep(&out[0]);
            av_freep(&out);
        }
        // A frame size of 0 means the encoder accepts any length, and 1024 is used then.
        const int frameSize = a_->frame_size > 0 ? a_->frame_size : 1024;
        // What does not fill a frame waits for the next call. With frames of 1024, 2500 queued
        // samples give two frames and leave 452, which a flush sends as a last frame with 572
        // samples of silence.
        while (av_audio_fifo_size(fifo_) >= frameSize || (flush && av_audio_fifo_size(fifo_) > 0)) {
            const int n = std::min(frameSize, av_audio_fifo_size(fifo_));
            // Each frame gets a new buffer, as the encoder may still hold the last one.
            // Unreferencing also clears the fields, so they are all set again.
            av_frame_unref(af_);
            af_->nb_samples = frameSize;
            af_->format = a_->sample_fmt;
            af_->sample_rate = a_->sample_rate;
            av_channel_layout_copy(&af_->ch_layout, &a_->ch_layout);
            av_frame_get_buffer(af_, 0);
            // The silence has to be written before the samples are read over it, so that only the
            // unfilled end of a short frame keeps it.
            av_samples_set_silence(af_->data, 0, frameSize, a_->ch_layout.nb_channels,
                                   a_->sample_fmt);
            av_audio_fifo_read(fifo_, reinterpret_cast<void**>(af_->data), n);
            af_->pts = apts_;
            apts_ += frameSize;
            if (avcodec_send_frame(a_, af_) < 0 || !drain(a_, as_))
                return false;
        }
        return true;
    }

    // The order matters: the last speech goes to the encoder first, then a null frame makes each
    // encoder give up what it holds, and only then can the trailer be written and the file closed.
    bool finish() {
        if (!audio({}, true))
            return false;
        for (auto [c, s] : {std::pair{v_, vs_}, std::pair{a_, as_}}) {
            avcodec_send_frame(c, nullptr);
            if (!drain(c, s))
                return false;
        }
        return av_write_trailer(format_) >= 0 && avio_closep(&format_->pb) >= 0;
    }

private:
    // Writes the packets that are ready. EAGAIN means the encoder wants more input and EOF that it
    // is empty after a flush, so both count as success.
    bool drain(AVCodecContext* c, AVStream* s) {
        for (;;) {
            const int r = avcodec_receive_packet(c, pkt_);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return true;
            if (r < 0)
                return false;
            // Converts from encoder ticks to the ticks the muxer chose: with 1/10 s and 1/1000 s,
            // timestamp 7 becomes 700.
            av_packet_rescale_ts(pkt_, c->time_base, s->time_base);
            pkt_->stream_index = s->index;
            // The muxer orders the packets of both streams by time. It also takes over the
            // packet's data and leaves pkt_ blank, ready for the next round.
            if (av_interleaved_write_frame(format_, pkt_) < 0)
                return false;
        }
    }

    AVFormatContext* format_ = nullptr;
    AVCodecContext* v_ = nullptr;
    AVCodecContext* a_ = nullptr;
    // Both streams belong to format_ and are not freed separately.
    AVStream* vs_ = nullptr;
    AVStream* as_ = nullptr;
    SwsContext* sws_ = nullptr;
    SwrContext* swr_ = nullptr;
    AVAudioFifo* fifo_ = nullptr;
    AVFrame* vf_ = nullptr;
    AVFrame* af_ = nullptr;
    AVPacket* pkt_ = nullptr;
    // Next timestamps, in frames for video and in samples for audio.
    std::int64_t vpts_ = 0, apts_ = 0;
};

// The recording's pictures at every frame time and its speech, decoded as the converter
// decodes them, encoded by FFmpeg's libraries. Wall seconds, negative on failure.
double ffmpegExport(const std::string& in, const std::string& out, const std::string& type,
                    const media::ProfileSettings& s, std::uint64_t durationMs) {
    const auto start = Clock::now();
    FfmpegEncode enc;
    if (!enc.open(out, type, s))
        return -1;
    media::RecordingSource source;
    if (!source.open(os::fromNative(in)).empty())
        return -1;
    bool ok = true;
    // The callback notes a failed encode in ok as well, which stops the record loop below.
    speech::SpeechTimeline speech([&](std::span<const std::int16_t> pcm) {
        ok = ok && enc.audio(pcm, false);
        return ok;
    });
    screen::ScreenDecoder screen;
    const std::uint64_t frameTime = std::uint64_t(s.video.frameTime);
    // Rounded up, so the last partial frame time is covered: 1050 ms at 100 ms a frame gives 11
    // frames. A recording of length 0 still gets one.
    const std::uint64_t frames =
        std::max<std::uint64_t>(1, (durationMs * 10000 + frameTime - 1) / frameTime);
    std::uint64_t frame = 0;
    const auto frameMs = [&](std::uint64_t k) { return k * frameTime / 10000; };
    media::SourceRecord record;
    while (ok && source.next(&record)) {
        // Frames due before this record show the picture as it was until then, so they are encoded
        // before the record is applied. For a record at 250 ms those are the frames up to 200 ms.
        // A frame at exactly the record's time waits and shows the change.
        while (ok && frame < frames && frameMs(frame) < record.position) {
            ok = enc.video(screen.image());
            ++frame;
        }
        if (record.screen) {
            // The reset goes first, so that a payload in the same record is applied to the cleared
            // decoder.
            if (record.screenReset)
                screen.reset();
            if (!record.payload.empty())
                screen.apply(record.payload.data(), record.payload.size());
        } else {
            speech.addRecord(record.position, record.payload);
        }
    }
    // After the last record its picture is held until the end of the recording.
    while (ok && frame < frames) {
        ok = enc.video(screen.image());
        ++frame;
    }
    // The speech is ended at the time where the video ends, and before enc.finish, which closes
    // the file and could take no more samples.
    ok = ok && speech.finish(frameMs(frames)) && enc.finish();
    if (!ok)
        return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Splits at commas and drops empty items, so "wmv,,mp4," gives wmv and mp4. A missing comma counts
// as one at the end of the text, which moves start past the end and stops the loop.
std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        if (comma > start)
            out.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

// The speed table; false when the recording cannot be made or read.
bool speed(const std::string& folder, int minutes, const std::vector<std::string>& types,
           int* status) {
    const std::string in = folder + "/talk.nrf";
    std::printf("making a %d min 1280 x 800 recording with norvi make ...\n", minutes);
    std::fflush(stdout);
    if (!runNorvi({"make", in, "--duration", std::to_string(minutes * 60)}).ok) {
        std::fprintf(stderr, "bench_export: norvi make failed\n");
        return false;
    }
    media::SourceInfo info;
    media::ProfileSettings settings;
    if (!media::probeRecording(os::fromNative(in), &info).empty() ||
        !exportProfile(info.width, info.height, folder, &settings)) {
        std::fprintf(stderr, "bench_export: cannot read the recording or build its profile\n");
        return false;
    }
    // Frame time and key spacing are in 100 ns units, hence the 1e7: a frame time of 1000000
    // prints as 10.0 frames/s.
    std::printf("profile: %ux%u, %.1f frames/s, video %u kbit/s, key every %.0f s; audio %u Hz "
                "%u ch %u kbit/s\n\n",
                settings.video.width, settings.video.height, 1e7 / double(settings.video.frameTime),
                settings.video.bitRate / 1000, double(settings.video.keySpacing) / 1e7,
                settings.audio.sampleRate, settings.audio.channels, settings.audio.bitRate / 1000);
    std::printf("%-5s %14s %14s %8s %16s\n", "type", "converter s", "FFmpeg s", "ratio",
                "converter peak MB");
    for (const std::string& type : types) {
        const std::string converted = folder + "/converted." + type;
        const std::string direct = folder + "/direct." + type;
        // No type is passed, so the output's extension is all that tells norvi which one is
        // wanted.
        const ProcessRun run = runNorvi({"export", in, converted});
        const double ffmpeg = ffmpegExport(in, direct, type, settings, info.durationMs);
        // One failed type marks the whole run as failed through status, but the remaining types
        // are still measured.
        if (!run.ok || ffmpeg < 0) {
            std::printf("%-5s failed (converter %s, FFmpeg %s)\n", type.c_str(),
                        run.ok ? "ok" : "failed", ffmpeg < 0 ? "failed" : "ok");
            *status = 1;
            continue;
        }
        // A ratio above 1 means the converter took longer than FFmpeg.
        std::printf("%-5s %14.2f %14.2f %8.2f %16.1f\n", type.c_str(), run.seconds, ffmpeg,
                    run.seconds / ffmpeg, double(run.peakKb) / 1024);
        std::printf("      sizes: converter %.1f MB, FFmpeg %.1f MB\n",
                    double(fs::file_size(converted)) / 1e6, double(fs::file_size(direct)) / 1e6);
        std::fflush(stdout);
        fs::remove(converted);
        fs::remove(direct);
    }
    fs::remove(in);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    int minutes = 10;
    int memoryMinutes = 60;
    std::vector<std::string> types = {"wmv", "mp4", "webm"};
    // Options come in pairs of name and value. A value that is not a number reads as 0, which
    // skips that pass.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--minutes")
            minutes = std::atoi(argv[i + 1]);
        else if (option == "--memory-minutes")
            memoryMinutes = std::atoi(argv[i + 1]);
        else if (option == "--types")
            types = split(argv[i + 1]);
        else {
            std::fprintf(
                stderr,
                "usage: bench_export [--minutes N] [--memory-minutes N] [--types wmv,mp4,webm]\n");
            return 2;
        }
    }
    // mkdtemp replaces the X characters in place, so this must be a writable array.
    char pattern[] = "/tmp/norvi-bench-export-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("bench_export");
        return 1;
    }
    const std::string folder = pattern;
    int status = 0;
    // Only a recording or profile that cannot be made ends the program here. A failed type comes
    // back in status, and the memory pass still runs.
    if (minutes > 0 && !speed(folder, minutes, types, &status))
        return 1;
    // Comparing these peaks with those of the shorter recording above shows whether the
    // converter's memory grows with the length.
    if (memoryMinutes > 0) {
        const std::string longIn = folder + "/long.nrf";
        std::printf("\nmaking a %d min recording for the peak memory ...\n", memoryMinutes);
        std::fflush(stdout);
        if (!runNorvi({"make", longIn, "--duration", std::to_string(memoryMinutes * 60)}).ok) {
            std::fprintf(stderr, "bench_export: norvi make failed\n");
            return 1;
        }
        std::printf("%-5s %14s %16s\n", "type", "converter s", "peak MB");
        for (const std::string& type : types) {
            const std::string out = folder + "/long." + type;
            const ProcessRun run = runNorvi({"export", longIn, out});
            if (!run.ok) {
                std::printf("%-5s failed\n", type.c_str());
                status = 1;
                continue;
            }
            std::printf("%-5s %14.2f %16.1f\n", type.c_str(), run.seconds,
                        double(run.peakKb) / 1024);
            std::fflush(stdout);
            fs::remove(out);
        }
    }
    // Also takes what was not removed one by one, such as the long recording, the profile document
    // and the output of a failed export.
    fs::remove_all(folder);
    return status;
}
