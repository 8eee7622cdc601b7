// norvi import: a video (a screen capture) becomes a recording. Decoded frames are diffed
// into screen updates at the video's own times; its audio, or another file's, becomes
// G.723.1 speech.
#include "ImportCommand.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "ProgressBar.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "platform/TempFiles.h"
#include "recording/Format.h"
#include "recording/OldRecordFile.h"
#include "screencodec/ScreenCodec.h"
#include "speechcodec/LoadAudio.h"
#include "speechcodec/SpeechEncoder.h"

namespace norvi::tool {

namespace {

// Turns a video into a file of timed records, grouped into one-second chunks. runImport encodes
// the whole sound into speech packets first, then pulls decoded pictures from VideoFrames one at a
// time and writes screen records, slipping in speech packets as their end times come up. Its
// closures share the time of the last record, the next packet and the open chunk, so records have
// to be added in rising time order. The output goes to a temporary file, which replaces the target
// only after a successful commit.
constexpr std::uint64_t kChunkMs = 1000;
constexpr std::uint64_t kKeyIntervalMs = 10000;
constexpr std::uint64_t kPacketMs = 300;
constexpr std::uint32_t kMaxSide = 8192;

std::string avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Frames of the first video stream of a file, as images with their time in ms.
class VideoFrames {
public:
    // FFmpeg's free functions accept null, so this also cleans up after an open that stopped half
    // way.
    ~VideoFrames() {
        sws_freeContext(scaler_);
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        avcodec_free_context(&decoder_);
        avformat_close_input(&format_);
    }

    // Empty on success, else the reason.
    std::string open(const std::string& path) {
        int rc = avformat_open_input(&format_, path.c_str(), nullptr, nullptr);
        if (rc < 0) {
            return "cannot be opened: " + avError(rc);
        }
        if ((rc = avformat_find_stream_info(format_, nullptr)) < 0) {
            return "cannot be read: " + avError(rc);
        }
        const AVCodec* codec = nullptr;
        stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        if (stream_ < 0 || codec == nullptr) {
            return "holds no video this program can decode";
        }
        decoder_ = avcodec_alloc_context3(codec);
        if (decoder_ == nullptr ||
            avcodec_parameters_to_context(decoder_, format_->streams[stream_]->codecpar) < 0 ||
            (rc = avcodec_open2(decoder_, codec, nullptr)) < 0) {
            return "its video cannot be decoded";
        }
        if (decoder_->width <= 0 || decoder_->height <= 0 ||
            decoder_->width > static_cast<int>(kMaxSide) ||
            decoder_->height > static_cast<int>(kMaxSide)) {
            return "its picture size is not one a recording can hold";
        }
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        const AVStream* s = format_->streams[stream_];
        // The container's length is in microseconds: 2500000 / 1000 gives 2500 ms. The stream's
        // own length is the fallback; with neither, the length stays 0 and the records and speech
        // alone decide the end.
        if (format_->duration > 0) {
            durationMs_ = static_cast<std::uint64_t>(format_->duration / (AV_TIME_BASE / 1000));
        } else if (s->duration > 0) {
            durationMs_ =
                static_cast<std::uint64_t>(av_rescale_q(s->duration, s->time_base, {1, 1000}));
        }
        return {};
    }

    std::uint32_t width() const { return static_cast<std::uint32_t>(decoder_->width); }
    std::uint32_t height() const { return static_cast<std::uint32_t>(decoder_->height); }
    std::uint64_t durationMs() const { return durationMs_; }

    // The next frame; false at the end. *error says why when it is a failure.
    bool next(screen::Image* image, std::uint64_t* ms, std::string* error) {
        for (;;) {
            // The decoder is asked for a picture before it gets more data, because one packet may
            // yield none, one or several. Only EAGAIN, its request for input, leads on to reading
            // a packet.
            int rc = avcodec_receive_frame(decoder_, frame_);
            if (rc == 0) {
                return convert(image, ms, error);
            }
            if (rc == AVERROR_EOF) {
                // *error stays untouched here, which is how the caller tells the end of the video
                // from a failure.
                return false;
            }
            if (rc != AVERROR(EAGAIN)) {
                *error = "its video cannot be decoded: " + avError(rc);
                return false;
            }
            if (flushed_) {
                return false;
            }
            rc = av_read_frame(format_, packet_);
            if (rc < 0) {
                // A null packet tells the decoder that no more input comes, so the loop goes round
                // again to collect the pictures it still holds back. flushed_ keeps a later EAGAIN
                // from reading on past the end.
                flushed_ = true;
                avcodec_send_packet(decoder_, nullptr);
                continue;
            }
            if (packet_->stream_index == stream_) {
                avcodec_send_packet(decoder_, packet_);
            }
            av_packet_unref(packet_);
        }
    }

private:
    bool convert(screen::Image* image, std::uint64_t* ms, std::string* error) {
        const AVStream* s = format_->streams[stream_];
        std::int64_t pts = frame_->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE) {
            pts = 0;
        }
        // Times count from the stream's own start. With a time base of 1/90000, a start of 9000
        // and a picture at 99000, the difference of 90000 becomes 1000 ms. A picture before the
        // start is placed at 0.
        const std::int64_t start = s->start_time == AV_NOPTS_VALUE ? 0 : s->start_time;
        const std::int64_t t = av_rescale_q(pts - start, s->time_base, {1, 1000});
        *ms = t < 0 ? 0 : static_cast<std::uint64_t>(t);
        if (frame_->width != decoder_->width || frame_->height != decoder_->height) {
            *error = "its picture size changes part way";
            return false;
        }
        // Only the pixel format changes, not the size. The call may free the old context and
        // return a new one, so scaler_ must take the result.
        scaler_ = sws_getCachedContext(
            scaler_, frame_->width, frame_->height, static_cast<AVPixelFormat>(frame_->format),
            frame_->width, frame_->height, AV_PIX_FMT_BGR24, SWS_POINT, nullptr, nullptr, nullptr);
        if (scaler_ == nullptr) {
            *error = "its pictures cannot be converted";
            return false;
        }
        *image = screen::Image(width(), height());
        std::uint8_t* planes[4] = {image->pixels.data(), nullptr, nullptr, nullptr};
        int strides[4] = {static_cast<int>(width() * 3), 0, 0, 0};
        sws_scale(scaler_, frame_->data, frame_->linesize, 0, frame_->height, planes, strides);
        av_frame_unref(frame_);
        return true;
    }

    AVFormatContext* format_ = nullptr;
    AVCodecContext* decoder_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* scaler_ = nullptr;
    int stream_ = -1;
    bool flushed_ = false;
    std::uint64_t durationMs_ = 0;
};

} // namespace

int runImport(const std::vector<std::string>& args, std::string* usageError) {
    std::vector<std::string> files;
    std::string audioFile;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--audio") {
            if (i + 1 == args.size()) {
                *usageError = "--audio needs an audio file";
                return 2;
            }
            audioFile = args[++i];
        } else if (!args[i].empty() && args[i][0] == '-') {
            *usageError = "unknown option " + args[i];
            return 2;
        } else {
            files.push_back(args[i]);
        }
    }
    if (files.size() != 2) {
        *usageError = "expects VIDEO and OUT";
        return 2;
    }
    const std::string& video = files[0];
    const std::string& out = files[1];
    const auto fail = [](const std::string& name, const std::string& reason) {
        std::fprintf(stderr, "norvi: %s: %s\n", name.c_str(), reason.c_str());
        return 1;
    };
    const std::u16string outPath = os::fromNative(out);
    // Checked before any work, since the finished recording replaces OUT and would destroy the
    // input.
    if (os::sameFile(os::fromNative(video), outPath) ||
        (!audioFile.empty() && os::sameFile(os::fromNative(audioFile), outPath))) {
        return fail(out, "is an input file; choose another output file");
    }

    VideoFrames frames;
    std::string problem = frames.open(video);
    if (!problem.empty()) {
        return fail(video, problem);
    }

    // Speech: the given file, else the video's own sound, else silence.
    const std::string& audioSource = audioFile.empty() ? video : audioFile;
    speech::Pcm sound;
    const std::string soundProblem = speech::loadAudio(audioSource, &sound);
    // Sound that cannot be loaded is an error only when --audio named the file. A video without
    // usable sound goes on and gets no speech packets.
    if (!soundProblem.empty() && !audioFile.empty()) {
        return fail(audioFile, soundProblem);
    }

    // The temporary file sits in the output's own folder, so the final replacement does not have
    // to move data between file systems.
    const std::u16string temp = os::makeUniqueFile(u"~U", os::folderOf(outPath));
    if (temp.empty()) {
        return fail(out, std::string("cannot be written: ") + std::strerror(errno));
    }
    bool ok = false;
    {
        rec::COldRecordFile writer;
        if (!writer.Create(temp.c_str())) {
            os::deleteFile(temp);
            return fail(out, std::string("cannot be written: ") + std::strerror(errno));
        }
        screen::ScreenEncoder encoder(frames.width(), frames.height());
        ProgressBar bar("importing");
        std::uint64_t last = 0; // time of the last record written
        // Each record stores its delay after the one before: with last at 900, a record at 1200
        // gets 300. The subtraction is unsigned, so a time earlier than last would wrap to a huge
        // delay.
        const auto add = [&](std::uint8_t type, const std::vector<std::uint8_t>& payload,
                             std::uint64_t at) {
            writer.AddRecord(type, payload.data(), static_cast<std::uint32_t>(payload.size()),
                             static_cast<std::uint32_t>(at - last));
            last = at;
        };

        // Speech packets in time order, taken as the screen goes.
        std::vector<std::vector<std::uint8_t>> packets;
        if (soundProblem.empty() && !sound.empty()) {
            // Whole packets: the last one is filled up with silence.
            const std::size_t samples = static_cast<std::size_t>(kPacketMs) * 8;
            // Rounds up to packets of 300 * 8 = 2400 samples: 5000 samples become (5000 + 2399) /
            // 2400 = 3 packets, or 7200 samples.
            sound.resize((sound.size() + samples - 1) / samples * samples, 0);
            speech::SpeechEncoder speechEncoder;
            const std::vector<speech::Frame> coded = speechEncoder.encode(sound);
            std::string reason = speechEncoder.error();
            if (reason.empty()) {
                reason = speech::buildPackets(coded, &packets);
            }
            if (!reason.empty()) {
                os::deleteFile(temp);
                return fail(audioSource, "its sound cannot be encoded: " + reason);
            }
        }
        std::size_t packet = 0;
        // A packet is stamped with the time its sound ends, so packet 0 is due at 300. For t = 600
        // the exclusive form stops after packet 0, which lets a screen record at 600 go ahead of
        // packet 1; the inclusive form writes both.
        const auto speechUpTo = [&](std::uint64_t t, bool inclusive) {
            while (packet < packets.size() &&
                   ((packet + 1) * kPacketMs < t || (inclusive && (packet + 1) * kPacketMs == t))) {
                add(rec::kAudioRecord, packets[packet], (packet + 1) * kPacketMs);
                ++packet;
            }
        };

        std::uint8_t description[rec::kChunkHeaderSize] = {};
        std::uint64_t chunkStart = 0;
        bool chunkOpen = false;
        bool needKey = false;  // the chunk's first screen record is still to come
        screen::Image current; // the image the records so far build
        bool haveCurrent = false;
        // Chunk starts are whole seconds, so those at 0, 10000, 20000 and so on are key chunks.
        // The description is set before the chunk gets its records. The very first chunk has no
        // image to repeat yet, so needKey leaves the full image to its first frame.
        const auto startChunk = [&](std::uint64_t start) {
            chunkStart = start;
            chunkOpen = true;
            const bool key = start % kKeyIntervalMs == 0;
            screen::writeScreenDescription(description, frames.width(), frames.height(), key);
            writer.SetTemplate(description);
            needKey = key;
            // A key chunk opens with the whole image as it is at its start.
            if (key && haveCurrent) {
                for (const auto& p : encoder.encode(current, true)) {
                    add(rec::kScreenRecord, p, start);
                }
                needKey = false;
            }
        };
        const auto endChunk = [&] {
            // Inclusive, so a packet that ends right on the border, such as the one at 3000, stays
            // in the chunk that closes there.
            speechUpTo(chunkStart + kChunkMs, true);
            writer.Flush();
            chunkOpen = false;
        };

        screen::Image frame;
        std::uint64_t ms = 0;
        std::string error;
        while (frames.next(&frame, &ms, &error)) {
            // The first frame is exempt: last is still 0 then, and a frame at 0 would be dropped.
            if (haveCurrent && ms <= last) {
                continue; // a frame out of order, or a second one at a time already written
            }
            if (!chunkOpen) {
                startChunk(ms / kChunkMs * kChunkMs);
            }
            // Chunks the video's time has passed are closed, empty ones included.
            while (ms >= chunkStart + kChunkMs) {
                // A frame at 3200 while chunk 0 is open closes the chunks at 0, 1000 and 2000 and
                // leaves the one at 3000 open.
                endChunk();
                startChunk(chunkStart + kChunkMs);
            }
            speechUpTo(ms, false);
            for (const auto& p : encoder.encode(frame, needKey || !haveCurrent)) {
                add(rec::kScreenRecord, p, ms);
            }
            needKey = false;
            current = std::move(frame);
            haveCurrent = true;
            bar.update(ms, frames.durationMs());
        }
        if (!error.empty()) {
            bar.finish();
            os::deleteFile(temp);
            return fail(video, error);
        }
        if (!haveCurrent) {
            bar.finish();
            os::deleteFile(temp);
            return fail(video, "holds no picture");
        }
        // The recording lasts as long as the video or its speech, whichever is longer.
        const std::uint64_t end =
            std::max({last, frames.durationMs(), std::uint64_t{packets.size()} * kPacketMs});
        // Strictly greater, so an end right on a border adds no empty chunk: with the chunk at
        // 4000 open, an end of 5000 changes nothing, while 5400 opens the one at 5000.
        while (end > chunkStart + kChunkMs) {
            endChunk();
            startChunk(chunkStart + kChunkMs);
        }
        speechUpTo(end, true);
        if (last < end) {
            // An empty screen record carries the time forward when the last picture or packet
            // comes before the end.
            add(rec::kScreenRecord, {}, end);
        }
        writer.Flush();
        bar.finish();
        ok = writer.Commit();
    }
    // The steps stop at the first failure, and OUT is replaced last, once the content is committed
    // and the permissions are set.
    if (!ok || !os::adoptPermissions(temp, outPath) || !os::replaceFile(temp, outPath)) {
        // Saved first, because deleting the file may change errno.
        const int code = errno;
        os::deleteFile(temp);
        return fail(out, std::string("cannot be written: ") + std::strerror(code));
    }
    return 0;
}

} // namespace norvi::tool
