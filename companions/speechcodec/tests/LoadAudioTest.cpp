/*
 * Checks loadAudio() on plain wave files, on media encoded on the spot with FFmpeg and on headers
 * built by hand. Each test fills its own TempDir, loads a file and compares the samples or the
 * returned reason, which is empty for success. writeMedia() puts tones and pictures into
 * containers, while waveBytes() builds wave files with a tag, rate and size of the test's choice.
 * Resampled or lossy audio is judged by its rms and by the share of power at a frequency, since
 * its single samples change. A failed load must leave the output empty.
 */
#include "speechcodec/LoadAudio.h"

#include "speechcodec/Wave.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempDir.h"
#include "testsupport/ToneAnalysis.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
}

namespace norvi::speech {
namespace {

using norvi::test::TempDir;
using test::powerShareAt;
using test::rms;
using test::tone;

// Two channels from two mono signals.
Pcm interleave(const Pcm& left, const Pcm& right) {
    Pcm out;
    // The length comes from left, so right must be at least as long. {1, 2} and {3, 4} give {1, 3,
    // 2, 4}.
    for (std::size_t i = 0; i < left.size(); ++i) {
        out.push_back(left[i]);
        out.push_back(right[i]);
    }
    return out;
}

struct AudioTrack {
    const char* codec = "flac";
    int rate = 48000;
    int channels = 2;
    Pcm samples; // interleaved
};

// A media file made with FFmpeg's libraries: an optional small MPEG-4 video stream first,
// then an optional audio stream. Fails the test on any error.
void writeMedia(const std::string& path, const char* container, bool video,
                const std::optional<AudioTrack>& audio) {
    AVFormatContext* oc = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&oc, nullptr, container, path.c_str()), 0);
    struct Stream {
        AVCodecContext* ctx = nullptr;
        AVStream* stream = nullptr;
    };
    Stream v, a;
    // set fills in the context before avcodec_open2(), which reads those fields. The stream takes
    // its parameters after that, so it also gets what the encoder worked out while opening, such
    // as its headers.
    const auto open = [&](Stream& s, const char* name,
                          const std::function<void(AVCodecContext*)>& set) {
        const AVCodec* codec = avcodec_find_encoder_by_name(name);
        ASSERT_NE(codec, nullptr) << name;
        s.ctx = avcodec_alloc_context3(codec);
        set(s.ctx);
        // Some containers keep the codec's headers once at the front of the file instead of in the
        // packets, and the encoder must know this before it is opened.
        if (oc->oformat->flags & AVFMT_GLOBALHEADER) {
            s.ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        }
        ASSERT_GE(avcodec_open2(s.ctx, codec, nullptr), 0) << name;
        s.stream = avformat_new_stream(oc, nullptr);
        s.stream->time_base = s.ctx->time_base;
        ASSERT_GE(avcodec_parameters_from_context(s.stream->codecpar, s.ctx), 0);
    };
    // Opening the video first makes it stream 0 and the audio stream 1, so a loader that simply
    // took the first stream would find no sound.
    if (video) {
        open(v, "mpeg4", [](AVCodecContext* c) {
            c->width = 64;
            c->height = 48;
            c->pix_fmt = AV_PIX_FMT_YUV420P;
            c->time_base = {1, 25};
        });
    }
    if (audio) {
        open(a, audio->codec, [&](AVCodecContext* c) {
            c->sample_rate = audio->rate;
            c->sample_fmt = AV_SAMPLE_FMT_S16;
            av_channel_layout_default(&c->ch_layout, audio->channels);
            c->time_base = {1, audio->rate};
        });
    }
    ASSERT_GE(avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
    // Both streams have to exist by now, because the header describes them. The muxer may also
    // change their time_base in this call.
    ASSERT_GE(avformat_write_header(oc, nullptr), 0);

    AVPacket* packet = av_packet_alloc();
    // Sends one frame and writes the packets that come out, perhaps none, as an encoder can hold
    // frames back. A null frame says that the input is over and brings out the rest.
    const auto drain = [&](Stream& s, AVFrame* frame) {
        ASSERT_GE(avcodec_send_frame(s.ctx, frame), 0);
        while (avcodec_receive_packet(s.ctx, packet) >= 0) {
            // The encoder counts time in its own time base and the muxer in the stream's. In a
            // container that counts milliseconds, video frame 3 at 1/25 s goes from 3 to 120.
            av_packet_rescale_ts(packet, s.ctx->time_base, s.stream->time_base);
            packet->stream_index = s.stream->index;
            ASSERT_GE(av_interleaved_write_frame(oc, packet), 0);
        }
    };
    if (video) {
        AVFrame* frame = av_frame_alloc();
        frame->width = 64;
        frame->height = 48;
        frame->format = AV_PIX_FMT_YUV420P;
        ASSERT_GE(av_frame_get_buffer(frame, 0), 0);
        for (int i = 0; i < 25; ++i) {
            // The encoder may still refer to the buffer of the frame before, so that one must not
            // be overwritten in place.
            ASSERT_GE(av_frame_make_writable(frame), 0);
            for (int p = 0; p < 3; ++p) {
                // Plane 0 has 48 rows and the two colour planes have 24, as 4:2:0 halves the
                // height. The fill rises by 16 a frame and wraps: frame 17 gets 272 % 256 = 16.
                std::memset(frame->data[p], 16 * i % 256, frame->linesize[p] * (p ? 24 : 48));
            }
            frame->pts = i;
            drain(v, frame);
        }
        drain(v, nullptr);
        av_frame_free(&frame);
    }
    if (audio) {
        // A frame_size of 0 means that the encoder takes frames of any length, so 1024 is a free
        // choice.
        const int perFrame = a.ctx->frame_size > 0 ? a.ctx->frame_size : 1024;
        // Counts samples per channel: 480000 interleaved stereo values make 240000.
        const std::size_t total = audio->samples.size() / audio->channels;
        AVFrame* frame = av_frame_alloc();
        for (std::size_t at = 0; at < total; at += perFrame) {
            const int n = static_cast<int>(std::min<std::size_t>(perFrame, total - at));
            // These fields are set again each round because av_frame_unref() clears them along
            // with the buffer. They must come before av_frame_get_buffer(), which works out the
            // buffer's size from them.
            frame->nb_samples = n;
            frame->format = AV_SAMPLE_FMT_S16;
            frame->sample_rate = audio->rate;
            av_channel_layout_default(&frame->ch_layout, audio->channels);
            ASSERT_GE(av_frame_get_buffer(frame, 0), 0);
            // AV_SAMPLE_FMT_S16 is interleaved, so all channels lie in data[0]. Offset and length
            // are therefore multiplied by the channel count, and the length by 2 bytes a sample.
            std::memcpy(frame->data[0], audio->samples.data() + at * audio->channels,
                        std::size_t(n) * audio->channels * 2);
            // The time base is 1/rate, so the index of the first sample is also the timestamp.
            frame->pts = static_cast<std::int64_t>(at);
            drain(a, frame);
            av_frame_unref(frame);
        }
        drain(a, nullptr);
        av_frame_free(&frame);
    }
    // The trailer ends the file, so both encoders must be drained before it. It is still written
    // through oc->pb, which is closed later, just before oc is freed.
    ASSERT_GE(av_write_trailer(oc), 0);
    av_packet_free(&packet);
    avcodec_free_context(&v.ctx);
    avcodec_free_context(&a.ctx);
    avio_closep(&oc->pb);
    avformat_free_context(oc);
}

TEST(LoadAudio, AnyAudioBecomes8kHzMonoWithItsFrequenciesKept) {
    TempDir dir;
    const std::size_t seconds = 2;
    // make writes the input, and level is the rms expected after loading. A sine with a peak of
    // 8000 has an rms of 8000 / sqrt(2), about 5657. Two tones mixed at half level have a peak of
    // 4000 and an rms of 2828 each, together sqrt(2 * 2828 * 2828), about 4000.
    const struct {
        const char* what;
        std::function<void(const std::string&)> make;
        std::vector<double> tones; // each with an equal share of the power
        double level;              // expected rms
    } cases[] = {
        {"8 kHz mono wave",
         [&](const std::string& p) {
             ASSERT_EQ(writeWave(p, tone(440, 8000, seconds * 8000)), "");
         },
         {440},
         8000 / std::sqrt(2.0)},
        {"44.1 kHz stereo wave, a tone in each channel",
         [&](const std::string& p) {
             const std::size_t n = seconds * 44100;
             ASSERT_EQ(writeWave(p,
                                 interleave(tone(600, 8000, n, 44100), tone(1500, 8000, n, 44100)),
                                 44100, 2),
                       "");
         },
         // Mixed down: each channel at half level.
         {600, 1500},
         4000.0},
        {"video with 48 kHz stereo FLAC audio as its second stream",
         [&](const std::string& p) {
             const std::size_t n = seconds * 48000;
             writeMedia(
                 p, "matroska", true,
                 AudioTrack{"flac", 48000, 2,
                            interleave(tone(700, 8000, n, 48000), tone(700, 8000, n, 48000))});
         },
         {700},
         8000 / std::sqrt(2.0)},
        {"MPEG transport stream with 44.1 kHz mono MP2 audio",
         [&](const std::string& p) {
             writeMedia(p, "mpegts", false,
                        AudioTrack{"mp2", 44100, 1, tone(900, 8000, seconds * 44100, 44100)});
         },
         {900},
         8000 / std::sqrt(2.0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The name has no extension, so the kind of file has to be told from its contents.
        const std::string path = dir.path("input");
        c.make(path);
        Pcm pcm;
        ASSERT_EQ(loadAudio(path, &pcm), "");
        // The resampler and a coder's last frame may add or drop a little at the ends.
        EXPECT_NEAR(double(pcm.size()), seconds * 8000.0, 200.0);
        // Leaves out 800 samples, 100 ms, at each end, where the edges of resampling and coding
        // would disturb the measurement.
        const auto middle = std::span<const std::int16_t>(pcm).subspan(800, pcm.size() - 1600);
        EXPECT_NEAR(rms(middle), c.level, 0.1 * c.level);
        for (double hz : c.tones) {
            // A single tone should hold nearly all the power, and each of two tones about half.
            EXPECT_NEAR(powerShareAt(middle, hz), 1.0 / double(c.tones.size()), 0.1) << hz;
        }
        // 1370 Hz is in none of the inputs, so power found there would have been added on the way.
        EXPECT_LT(powerShareAt(middle, 1000 * 1.37), 0.01);
    }
}

TEST(LoadAudio, SpeechRateMonoWaveLoadsSampleForSample) {
    TempDir dir;
    // 12345 is not a multiple of the codec's 240-sample frame, so padding or cutting to whole
    // frames would show up in the comparison.
    const Pcm pcm = tone(440, 12000, 12345);
    ASSERT_EQ(writeWave(dir.path("a.wav"), pcm), "");
    Pcm loaded;
    ASSERT_EQ(loadAudio(dir.path("a.wav"), &loaded), "");
    EXPECT_EQ(loaded, pcm);
}

// A mono 16-bit wave file with a format tag and rate of our choice and some data.
std::vector<std::uint8_t> waveBytes(std::uint16_t tag, std::uint32_t dataBytes,
                                    std::uint32_t rate = 8000) {
    // The fill makes each 16-bit sample 0x5555, so the data is not silence.
    std::vector<std::uint8_t> b(44 + dataBytes, 0x55);
    const auto put = [&](std::size_t at, std::uint32_t v, int n) {
        // Lowest byte first, n bytes in all: a rate of 8000 is 0x1F40 and goes in as 40 1F 00 00.
        for (int k = 0; k < n; ++k) {
            b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
        }
    };
    std::memcpy(b.data(), "RIFF", 4);
    put(4, 36 + dataBytes, 4);
    std::memcpy(b.data() + 8, "WAVEfmt ", 8);
    put(16, 16, 4);
    put(20, tag, 2);
    put(22, 1, 2);
    put(24, rate, 4);
    put(28, rate * 2, 4);
    put(32, 2, 2);
    put(34, 16, 2);
    std::memcpy(b.data() + 36, "data", 4);
    put(40, dataBytes, 4);
    return b;
}

TEST(LoadAudio, EveryFailureHasAClearReasonAndLoadsNothing) {
    TempDir dir;
    ASSERT_EQ(writeWave(dir.path("tone.wav"), tone(440, 8000, 8000)), "");
    // text and bytes write a file and return its path, so the table below creates its inputs while
    // it is being built.
    const auto text = [&](const char* name, const std::string& content) {
        norvi::test::writeFileBytes(dir.path(name),
                                    std::vector<std::uint8_t>(content.begin(), content.end()));
        return dir.path(name);
    };
    const auto bytes = [&](const char* name, const std::vector<std::uint8_t>& content) {
        norvi::test::writeFileBytes(dir.path(name), content);
        return dir.path(name);
    };
    ASSERT_EQ(::mkfifo(dir.path("pipe").c_str(), 0600), 0);
    writeMedia(dir.path("silent.mkv"), "matroska", true, std::nullopt);
    writeMedia(dir.path("tone.ts"), "mpegts", false,
               AudioTrack{"mp2", 44100, 1, tone(900, 8000, 44100, 44100)});
    const struct {
        const char* what;
        std::string path;
        std::string reason; // the start of it
    } cases[] = {
        {"missing file", dir.path("nothing.wav"), "cannot open: No such file or directory"},
        {"folder", dir.dir(), "is a folder, not an audio file"},
        // Refused at once, not waited on for a writer.
        {"pipe", dir.path("pipe"), "is not a regular file"},
        {"text", text("notes.txt", "just some words, no sound\n"),
         "is not an audio or video file this program reads"},
        {"empty file", text("empty.wav", ""), "is not an audio or video file this program reads"},
        {"video without audio", dir.path("silent.mkv"), "has no audio"},
        {"a sound format without a decoder", bytes("odd.wav", waveBytes(0x7777, 800)),
         "its audio is in a format this program cannot decode"},
        {"a wave without samples", bytes("hollow.wav", waveBytes(1, 0)), "holds no audio samples"},
        // Lists that name another file, which exists and would load: it is not opened.
        {"concatenation list", text("list.ffconcat", "ffconcat version 1.0\nfile 'tone.wav'\n"),
         ""},
        {"playlist",
         text("list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\ntone.ts\n"
                           "#EXT-X-ENDLIST\n"),
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts with samples in it, so an empty result proves that the loader cleared them.
        Pcm pcm{1, 2, 3};
        const std::string reason = loadAudio(c.path, &pcm);
        EXPECT_NE(reason, "");
        // Searching back from position 0 can match only at the start. An empty expected reason
        // matches any text, so for the two lists it is the check above that proves the refusal.
        EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
        EXPECT_TRUE(pcm.empty());
    }
}

TEST(LoadAudio, RatesOutsideTheRangeAreRefusedBeforeAnythingIsDecoded) {
    TempDir dir;
    // An .au header: magic, data offset, data size, 16-bit linear, rate, one channel.
    const auto au = [](std::uint32_t rate, std::uint32_t dataBytes) {
        std::vector<std::uint8_t> b = {'.', 's', 'n', 'd'};
        // These five words go in highest byte first, unlike the fields of a wave file. With the
        // magic they make 4 + 5 * 4 = 24 bytes, which is the data offset given here.
        for (const std::uint32_t v : {24u, dataBytes, 3u, rate, 1u}) {
            for (int shift = 24; shift >= 0; shift -= 8) {
                b.push_back(static_cast<std::uint8_t>(v >> shift));
            }
        }
        b.resize(b.size() + dataBytes, 0x31);
        return b;
    };
    // 1000 and 384000 are the ends of the range and still load, while 999 and 384001 lie just
    // outside. The first case shows what a low rate can lead to: 200000 bytes are 100000 samples,
    // which at 1 Hz would grow to 800 million at 8 kHz.
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int rate;
        bool loads;
    } cases[] = {
        {"a.wav", waveBytes(1, 200000, 1), 1, false},
        {"b.wav", waveBytes(1, 2000, 999), 999, false},
        {"c.wav", waveBytes(1, 2000, 1000), 1000, true},
        {"d.wav", waveBytes(1, 20000, 384000), 384000, true},
        {"e.wav", waveBytes(1, 2000, 384001), 384001, false},
        {"f.au", au(687000000, 413), 687000000, false},
        {"g.au", au(16000, 4000), 16000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        norvi::test::writeFileBytes(dir.path(c.name), c.bytes);
        Pcm pcm;
        const std::string reason = loadAudio(dir.path(c.name), &pcm);
        if (c.loads) {
            EXPECT_EQ(reason, "");
            EXPECT_FALSE(pcm.empty());
        } else {
            EXPECT_EQ(reason, "its audio's sample rate (" + std::to_string(c.rate) +
                                  " Hz) is outside 1000 to 384000 Hz");
            EXPECT_TRUE(pcm.empty());
        }
    }
}

TEST(LoadAudio, DecodesOnlyWhatIsAskedFor) {
    TempDir dir;
    const Pcm pcm = tone(440, 12000, 10 * kSampleRate);
    ASSERT_EQ(writeWave(dir.path("a.wav"), pcm), "");
    // tone() gives 480000 values, which taken as stereo are 240000 frames or 5 s. At 8 kHz that is
    // 40000 samples, so the largest request below, 39999, stops just short of the end.
    writeMedia(dir.path("b.flac"), "flac", false,
               AudioTrack{"flac", 48000, 2, tone(700, 8000, 2 * 5 * 48000)});
    for (const std::uint64_t wanted :
         {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{8000}, std::uint64_t{39999}}) {
        SCOPED_TRACE(wanted);
        Pcm loaded;
        // Asking for no samples gives the same reason as a file that has none.
        EXPECT_EQ(loadAudio(dir.path("a.wav"), &loaded, wanted),
                  wanted == 0 ? "holds no audio samples" : "");
        // The wave already has the output's rate, so its beginning must come back exactly; the
        // resampled FLAC is checked for length only. loaded is used again for each load, so old
        // samples must not remain in it.
        EXPECT_EQ(loaded, Pcm(pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(wanted)));
        EXPECT_EQ(loadAudio(dir.path("b.flac"), &loaded, wanted),
                  wanted == 0 ? "holds no audio samples" : "");
        EXPECT_EQ(loaded.size(), wanted);
    }
    // More than there is: all of it.
    Pcm loaded;
    EXPECT_EQ(loadAudio(dir.path("a.wav"), &loaded, 100 * kSampleRate), "");
    EXPECT_EQ(loaded, pcm);
}

} // namespace
} // namespace norvi::speech
