/*
 * Turns the audio of a media file into 8 kHz mono 16-bit samples, up to a limit the caller sets.
 * loadAudio clears the result and calls load, which opens the file itself and lets FFmpeg demux it
 * through readInput and seekInput. Packets of the chosen stream go to the decoder, and each frame
 * it completes goes through Resampler, which appends to the caller's Pcm. At the end the decoder
 * is flushed before the resampler is drained, since its last frames still pass through there. An
 * empty string means success, any other is the reason for failure.
 */
#include "speechcodec/LoadAudio.h"

#include "AvSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

namespace norvi::speech {
namespace {

constexpr int kIoBufferSize = 64 * 1024;

// Both ends of the range are accepted.
bool rateInRange(int rate) {
    return rate >= kMinInputRate && rate <= kMaxInputRate;
}

std::string rateOutOfRange(int rate) {
    return "its audio's sample rate (" + std::to_string(rate) + " Hz) is outside " +
           std::to_string(kMinInputRate) + " to " + std::to_string(kMaxInputRate) + " Hz";
}

// The file as FFmpeg's input, read through our own descriptor.
struct FileInput {
    int fd = -1;
    bool seekable = false;
    AVIOContext* io = nullptr;

    ~FileInput() {
        if (io) {
            // FFmpeg may have replaced the buffer that load allocated, so the one io holds now is
            // freed. Freeing the context does not free it.
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

int readInput(void* opaque, std::uint8_t* buffer, int size) {
    auto* in = static_cast<FileInput*>(opaque);
    for (;;) {
        const ssize_t n = ::read(in->fd, buffer, static_cast<std::size_t>(size));
        if (n > 0) {
            return static_cast<int>(n);
        }
        // read() tells the end of a file with 0, but FFmpeg expects AVERROR_EOF from a read
        // callback.
        if (n == 0) {
            return AVERROR_EOF;
        }
        // A read interrupted by a signal is tried again; any other error goes to FFmpeg as a
        // negative code.
        if (errno != EINTR) {
            return AVERROR(errno);
        }
    }
}

std::int64_t seekInput(void* opaque, std::int64_t offset, int whence) {
    auto* in = static_cast<FileInput*>(opaque);
    // Here FFmpeg asks for the file's size, not for a move, so the read position stays where it
    // is.
    if (whence & AVSEEK_SIZE) {
        struct stat st {};
        return ::fstat(in->fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : AVERROR(errno);
    }
    // AVSEEK_FORCE is FFmpeg's own flag and no valid whence for lseek, so it is masked out.
    const off_t at = ::lseek(in->fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : static_cast<std::int64_t>(at);
}

// Mixes and resamples whatever the decoder delivers to 8 kHz mono S16; starts anew when
// the input's rate, layout or sample format changes.
class Resampler {
public:
    bool convert(const AVFrame* frame, Pcm* out, std::string* error) {
        AVChannelLayout layout{};
        // A frame may tell only how many channels it has. The default layout for that count then
        // stands in, such as stereo for 2.
        if (frame->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) {
            av_channel_layout_copy(&layout, &frame->ch_layout);
        } else {
            av_channel_layout_default(&layout, frame->ch_layout.nb_channels);
        }
        const bool same = swr_ && frame->sample_rate == rate_ && frame->format == format_ &&
                          av_channel_layout_compare(&layout, &layout_) == 0;
        if (!same) {
            // The old resampler's tail is written out before open discards it, so the sound from
            // before the change keeps its place ahead of the new.
            if (!drain(out, error) || !open(layout, frame->sample_rate, frame->format, error)) {
                av_channel_layout_uninit(&layout);
                return false;
            }
        }
        av_channel_layout_uninit(&layout);
        return run(const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples, out,
                   error);
    }

    // What the resampler still holds.
    bool drain(Pcm* out, std::string* error) { return !swr_ || run(nullptr, 0, out, error); }

    ~Resampler() { av_channel_layout_uninit(&layout_); }

private:
    bool open(AVChannelLayout& layout, int rate, int format, std::string* error) {
        // With the old resampler gone first, a failed open leaves swr_ null, and drain then has
        // nothing to do.
        swr_.reset();
        av_channel_layout_uninit(&layout_);
        if (rate <= 0 || layout.nb_channels <= 0) {
            *error = "its audio has no sample rate or channels";
            return false;
        }
        // load checks the rate the stream declares, but a decoded frame can bring another one, so
        // it is checked again.
        if (!rateInRange(rate)) {
            *error = rateOutOfRange(rate);
            return false;
        }
        AVChannelLayout mono{};
        av_channel_layout_default(&mono, 1);
        SwrContext* swr = nullptr;
        int rc = swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_S16, kSampleRate, &layout,
                                     static_cast<AVSampleFormat>(format), rate, 0, nullptr);
        // Ownership is taken before rc is looked at, so a context whose setup fails is freed too.
        swr_.reset(swr);
        if (rc >= 0) {
            rc = swr_init(swr);
        }
        if (rc < 0) {
            *error = "its audio cannot be resampled: " + av::errorText(rc);
            swr_.reset();
            return false;
        }
        // The input format is remembered only once the resampler works; convert compares later
        // frames with it.
        av_channel_layout_copy(&layout_, &layout);
        rate_ = rate;
        format_ = format;
        return true;
    }

    // Appends the converted samples to out. A null in with count 0 asks for what the resampler
    // still holds.
    bool run(const std::uint8_t** in, int count, Pcm* out, std::string* error) {
        for (;;) {
            const int room = swr_get_out_samples(swr_.get(), count);
            if (room < 0) {
                *error = "its audio cannot be resampled: " + av::errorText(room);
                return false;
            }
            const std::size_t at = out->size();
            // room is an upper bound, and the extra sample keeps dst inside the vector even when
            // room is 0. A frame of 1152 samples at 44.1 kHz makes about 209 samples; the resize
            // after the conversion cuts off the unused rest.
            out->resize(at + static_cast<std::size_t>(room) + 1);
            auto* dst = reinterpret_cast<std::uint8_t*>(out->data() + at);
            const int made = swr_convert(swr_.get(), &dst, room + 1, in, count);
            if (made < 0) {
                out->resize(at);
                *error = "its audio cannot be resampled: " + av::errorText(made);
                return false;
            }
            out->resize(at + static_cast<std::size_t>(made));
            // Draining may take more than one round; feeding takes one.
            if (in || made == 0) {
                return true;
            }
        }
    }

    av::ResamplerPtr swr_;
    AVChannelLayout layout_{};
    int rate_ = 0;
    int format_ = -1;
};

std::string load(const std::filesystem::path& path, Pcm* pcm, std::uint64_t maxSamples) {
    av::quietCodecLog();
    // Declared ahead of the format context and so destroyed after it: the demuxer must not outlive
    // the reader and descriptor it uses.
    FileInput input;
    // Not blocking, so that a pipe without a writer is refused rather than waited on.
    input.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (input.fd < 0) {
        return std::string("cannot open: ") + std::strerror(errno);
    }
    // The open descriptor is examined, not the path, so the file checked is the one that is read.
    struct stat st {};
    if (::fstat(input.fd, &st) != 0) {
        return std::string("cannot open: ") + std::strerror(errno);
    }
    // A folder can be opened read-only without error, so it has to be refused here.
    if (S_ISDIR(st.st_mode)) {
        return "is a folder, not an audio file";
    }
    if (!S_ISREG(st.st_mode)) {
        return "is not a regular file";
    }
    ::fcntl(input.fd, F_SETFL, ::fcntl(input.fd, F_GETFL) & ~O_NONBLOCK);
    // The buffer must come from FFmpeg's allocator, because FFmpeg may free or replace it.
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferSize));
    if (buffer) {
        input.io =
            avio_alloc_context(buffer, kIoBufferSize, 0, &input, readInput, nullptr, seekInput);
    }
    if (!input.io) {
        // No context took the buffer over, so it is freed here; av_free accepts null when the
        // allocation itself failed.
        av_free(buffer);
        return "out of memory";
    }

    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) {
        return "out of memory";
    }
    // With pb set beforehand, FFmpeg reads through it, and the path passed to the open call serves
    // as a name.
    raw->pb = input.io;
    // The file comes through our own reader; every other input a demuxer asks for
    // (playlist entries, concatenated files, references) needs a protocol, and the list
    // that nested inputs inherit names none.
    if (av_opt_set(raw, "protocol_whitelist", "none", 0) < 0) {
        avformat_free_context(raw);
        return "out of memory";
    }
    // Open frees the context itself when it fails.
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
        return "is not an audio or video file this program reads";
    }
    av::InputPtr format(raw);
    // Some containers tell their streams' parameters only in the packets, so a few are read ahead
    // to find them.
    if (const int rc = avformat_find_stream_info(format.get(), nullptr); rc < 0) {
        return "cannot be read: " + av::errorText(rc);
    }
    const AVCodec* codec = nullptr;
    int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (index == AVERROR_DECODER_NOT_FOUND) {
        // Name the format that has no decoder.
        index = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        const AVCodecDescriptor* d =
            index >= 0 ? avcodec_descriptor_get(format->streams[index]->codecpar->codec_id)
                       : nullptr;
        return std::string("its audio is in a format this program cannot decode") +
               (d ? std::string(" (") + d->name + ")" : std::string());
    }
    if (index < 0 || !codec) {
        return "has no audio";
    }
    const AVCodecParameters* params = format->streams[index]->codecpar;
    // Checked before anything is decoded: resampling from a rate of a few hertz or of
    // gigahertz takes memory and time out of all proportion to the file.
    if (!rateInRange(params->sample_rate)) {
        return rateOutOfRange(params->sample_rate);
    }
    av::CodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder) {
        return "out of memory";
    }
    if (const int rc = avcodec_parameters_to_context(decoder.get(), params); rc < 0) {
        return "its audio cannot be decoded: " + av::errorText(rc);
    }
    // Packet time stamps count in the stream's own units, which the decoder has to know to
    // interpret them.
    decoder->pkt_timebase = format->streams[index]->time_base;
    if (const int rc = avcodec_open2(decoder.get(), codec, nullptr); rc < 0) {
        return "its audio cannot be decoded: " + av::errorText(rc);
    }
    // Lets the demuxer skip the other streams' data. Not every demuxer does, so the read loop
    // still compares stream_index.
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        format->streams[i]->discard =
            static_cast<int>(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }

    av::PacketPtr packet(av_packet_alloc());
    av::FramePtr frame(av_frame_alloc());
    if (!packet || !frame) {
        return "out of memory";
    }
    Resampler resampler;
    std::string error;
    int badPackets = 0;
    int lastBad = 0;
    // Sends one packet (null: the end) and converts every frame it completes.
    const auto feed = [&](const AVPacket* p) {
        // Each call takes out the frames that are ready, so the decoder normally has room for the
        // next packet.
        int rc = avcodec_send_packet(decoder.get(), p);
        if (rc == AVERROR_INVALIDDATA) {
            // A damaged packet is skipped, as players do.
            ++badPackets;
            lastBad = rc;
            return true;
        }
        if (rc < 0 && rc != AVERROR_EOF) {
            error = "its audio cannot be decoded: " + av::errorText(rc);
            return false;
        }
        // One packet may complete no frame or several.
        while ((rc = avcodec_receive_frame(decoder.get(), frame.get())) >= 0) {
            const bool converted = resampler.convert(frame.get(), pcm, &error);
            av_frame_unref(frame.get());
            if (!converted) {
                return false;
            }
        }
        // Damage can also show up only while frames are taken out; the frames converted before it
        // are kept.
        if (rc == AVERROR_INVALIDDATA) {
            ++badPackets;
            lastBad = rc;
            return true;
        }
        // EAGAIN means the decoder wants another packet, and AVERROR_EOF that it is fully flushed;
        // both end the call normally.
        if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) {
            error = "its audio cannot be decoded: " + av::errorText(rc);
            return false;
        }
        return true;
    };
    // What the caller needs, and never more than the fixed ceiling.
    const auto limit = static_cast<std::size_t>(std::min(maxSamples, kMaxLoadSamples));
    // Reading stops once there is enough. The last frame may overshoot the limit, and the surplus
    // is cut off below.
    while (pcm->size() < limit) {
        const int rc = av_read_frame(format.get(), packet.get());
        if (rc == AVERROR_EOF || rc == AVERROR_INVALIDDATA) {
            // The end, or damage that ends what can be read: keep what came before it.
            break;
        }
        if (rc < 0) {
            pcm->clear();
            return "cannot be read: " + av::errorText(rc);
        }
        // Packets of other streams count as fine without being decoded. The packet is released
        // before a failure returns.
        const bool ok = packet->stream_index != index || feed(packet.get());
        av_packet_unref(packet.get());
        if (!ok) {
            pcm->clear();
            return error;
        }
    }
    // Flushing matters only while samples are still wanted; a null packet makes the decoder give
    // up the frames it holds back.
    if (pcm->size() < limit && (!feed(nullptr) || !resampler.drain(pcm, &error))) {
        pcm->clear();
        return error;
    }
    // A caller whose own limit is within the ceiling asked for just the beginning and gets it. The
    // hours in the message are whole: 28,800,000 samples at 8 kHz would be 1.
    if (pcm->size() >= limit && maxSamples > kMaxLoadSamples) {
        // More than any command takes whole: refused rather than cut short unseen.
        pcm->clear();
        return "holds more than " + std::to_string(kMaxLoadSamples / kSampleRate / 3600) +
               " hours of sound";
    }
    if (pcm->size() > limit) {
        pcm->resize(limit);
    }
    // Skipped packets become an error only when nothing at all could be decoded; otherwise the
    // load succeeds without them.
    if (pcm->empty()) {
        return badPackets > 0 ? "its audio cannot be decoded: " + av::errorText(lastBad)
                              : "holds no audio samples";
    }
    return {};
}

} // namespace

// On failure pcm is left empty, also when load returns before it has decoded anything.
std::string loadAudio(const std::filesystem::path& path, Pcm* pcm, std::uint64_t maxSamples) {
    pcm->clear();
    try {
        return load(path, pcm, maxSamples);
    } catch (const std::bad_alloc&) {
        // The swap gives the memory back at once, where clear() would keep the capacity.
        Pcm().swap(*pcm);
        return "out of memory";
    }
}

} // namespace norvi::speech
