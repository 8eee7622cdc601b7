// norvi export as a user runs it: a minute of synthetic desktop work to a Windows Media,
// MP4 and WebM file, each opened again with FFmpeg's libraries and compared with what norvi frame
// and norvi audio make of the recording; Ctrl+C and bad input.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "speechcodec/Wave.h"
#include "testsupport/FileBytes.h"
#include "testsupport/MediaFiles.h"
#include "testsupport/RunProgram.h"
#include "testsupport/TempDir.h"

// Each test starts the built program as a child process and judges it by exit status, stderr and
// the files it leaves. The fixture makes one recording per test suite and shares it through static
// members, so a test must not change it. For a finished export, decodeFile collects pictures at
// chosen times, one audio channel and the stream timing. Lossy codecs rule out a byte comparison,
// so psnr, rmsDb and envelope with bestLagMs reduce both sides to numbers held against limits. The
// declaration here is what posix_spawn needs to pass the environment on in the cancel test.
extern char** environ;

namespace {

using namespace norvi::test;

// A failed run is not reported here; the result goes back as it is, and the caller has to look at
// status before relying on the files the command should have written.
ProgramRun norvi(const TempDir& dir, const std::vector<std::string>& args) {
    return runProgram(buildProgram("norvi"), args, dir.dir());
}

// RGB24 pictures, rows packed.
struct Picture {
    // rgb holds width * height * 3 bytes with row y starting at y * width * 3; a 1280x800 picture
    // takes 3,072,000 bytes.
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
};

// Source and target have the same size, so the scaler changes the pixel format without resizing.
// The filter still matters for formats that store colour at a lower resolution than brightness,
// since that colour has to be spread over all pixels.
Picture toRgb(const AVFrame* frame) {
    Picture p{frame->width, frame->height, {}};
    // The cast comes first so that the whole product is computed as size_t and not as int.
    p.rgb.resize(static_cast<std::size_t>(p.width) * p.height * 3);
    SwsContext* sws =
        sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                       p.width, p.height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    std::uint8_t* dst[1] = {p.rgb.data()};
    // Rows end without padding, 3840 bytes for a width of 1280, so the buffer lines up byte for
    // byte with one read from a PNG.
    const int stride[1] = {p.width * 3};
    sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, stride);
    sws_freeContext(sws);
    return p;
}

Picture readPng(const std::string& path) {
    RgbPicture png = readPngFile(path);
    return {png.width, png.height, std::move(png.rgb)};
}

// Peak signal-to-noise ratio over all channel bytes, higher meaning closer. Bytes that are all off
// by 5 give a mean square of 25 and 10 * log10(65025 / 25), about 34.2 dB: enough for the wmv
// limit of 30, too little for the 35 of mp4 and webm.
double psnr(const Picture& a, const Picture& b) {
    // Pictures that cannot be compared score 0, which is below every limit in the table, so a
    // wrong size fails the test instead of reading past the shorter buffer.
    if (a.rgb.size() != b.rgb.size() || a.rgb.empty()) {
        return 0;
    }
    double sum = 0;
    for (std::size_t i = 0; i < a.rgb.size(); ++i) {
        const double d = double(a.rgb[i]) - double(b.rgb[i]);
        sum += d * d;
    }
    const double mse = sum / static_cast<double>(a.rgb.size());
    // Equal pictures would divide by zero; 99 stands in for the infinite ratio.
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// What libavformat and libavcodec make of an exported file.
struct Decoded {
    // The defaults are also the answer for a file that cannot be opened: empty names, zero sizes,
    // no pictures.
    std::string format, videoCodec, audioCodec;
    int width = 0, height = 0;
    double duration = 0;                                    // the container's, seconds
    double videoSeconds = 0;                                // frames x frame time
    double audioSeconds = 0;                                // decoded samples / rate
    std::vector<std::pair<std::int64_t, Picture>> pictures; // at the wanted ms
    std::vector<float> audio;                               // first channel
    int audioRate = 0;
    double audioStartMs = 0; // of the first decoded sample, on the picture's time line
};

// Opens one decoder per stream, feeds every packet to the decoder of its stream, and lets drain
// collect what comes out. Lengths are counted from decoded frames and samples as well as taken
// from the container, so a file whose header promises more than it holds is noticed.
Decoded decodeFile(const std::string& path, const std::vector<std::int64_t>& wantedMs) {
    av_log_set_level(AV_LOG_ERROR);
    Decoded d;
    AVFormatContext* format = nullptr;
    // A file that does not open yields the default result, and the caller's comparisons then fail
    // on the format name.
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) != 0) {
        return d;
    }
    avformat_find_stream_info(format, nullptr);
    d.format = format->iformat->name;
    // The container's duration counts in units of AV_TIME_BASE, a millionth of a second, so
    // 60,000,000 becomes 60.0. An unknown duration is a negative marker value and ends up as 0.
    d.duration = format->duration > 0 ? double(format->duration) / AV_TIME_BASE : 0;
    // Slots without a stream stay null. The loops that index this array stop at 16 for that
    // reason, and the packet loop tests the index too.
    AVCodecContext* decoders[16] = {};
    for (unsigned i = 0; i < format->nb_streams && i < 16; ++i) {
        const AVCodecParameters* p = format->streams[i]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(p->codec_id);
        decoders[i] = avcodec_alloc_context3(codec);
        // The stream's parameters, including the codec's setup data, have to be in the context
        // before avcodec_open2 runs.
        avcodec_parameters_to_context(decoders[i], p);
        avcodec_open2(decoders[i], codec, nullptr);
        if (p->codec_type == AVMEDIA_TYPE_VIDEO) {
            d.videoCodec = avcodec_get_name(p->codec_id);
            d.width = p->width;
            d.height = p->height;
        } else if (p->codec_type == AVMEDIA_TYPE_AUDIO) {
            d.audioCodec = avcodec_get_name(p->codec_id);
            d.audioRate = p->sample_rate;
        }
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::int64_t videoFrames = 0;
    double frameSeconds = 0;
    std::int64_t audioSamples = 0;
    // Zero is a valid start time, so a separate marker value says that no time is known yet.
    std::int64_t videoStart = AV_NOPTS_VALUE; // in ms
    std::int64_t audioStart = AV_NOPTS_VALUE;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* st = format->streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && st->start_time != AV_NOPTS_VALUE) {
            // Both starts are kept in milliseconds because the streams may count in different time
            // bases. At 1/90000 a start of 4500 becomes 50 ms.
            videoStart = av_rescale_q(st->start_time, st->time_base, {1, 1000});
        }
    }
    // Takes out every frame the decoder has ready. One packet may give none, one or several, so
    // the loop runs until the decoder asks for more input or reports its end; both are non-zero
    // results. Counters and the frame are shared by reference across all streams.
    const auto drain = [&](unsigned index) {
        AVCodecContext* c = decoders[index];
        const AVStream* stream = format->streams[index];
        while (avcodec_receive_frame(c, frame) == 0) {
            if (c->codec_type == AVMEDIA_TYPE_VIDEO) {
                ++videoFrames;
                // The inverse of the frame rate is the time of one frame in seconds, so 10 frames
                // per second give 0.1. Multiplying by the frame count at the end assumes a
                // constant rate.
                frameSeconds = av_q2d(av_inv_q(stream->r_frame_rate));
                // The muxer moves both streams by the audio coder's delay; the picture's
                // time in the recording counts from the video stream's start.
                const std::int64_t start =
                    stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
                const std::int64_t ms = av_rescale_q(frame->best_effort_timestamp - start,
                                                     stream->time_base, {1, 1000});
                // The match is exact to the millisecond: a wanted time at which no frame begins
                // leaves no entry, and the caller sees that in the number of pictures.
                if (std::find(wantedMs.begin(), wantedMs.end(), ms) != wantedMs.end()) {
                    d.pictures.emplace_back(ms, toRgb(frame));
                }
            } else {
                // The first decoded frame with a timestamp sets the audio start. It stays on the
                // container's clock, without subtracting the stream's own start, because the
                // distance to the picture's start is what is measured.
                if (audioStart == AV_NOPTS_VALUE &&
                    frame->best_effort_timestamp != AV_NOPTS_VALUE) {
                    audioStart =
                        av_rescale_q(frame->best_effort_timestamp, stream->time_base, {1, 1000});
                }
                // nb_samples counts per channel, so dividing by the rate gives seconds for mono
                // and stereo alike.
                audioSamples += frame->nb_samples;
                // The first channel, as float.
                const int channels = frame->ch_layout.nb_channels;
                for (int i = 0; i < frame->nb_samples; ++i) {
                    switch (frame->format) {
                    case AV_SAMPLE_FMT_FLTP:
                        // Planar audio keeps each channel in its own plane, so the first plane is
                        // the first channel and i indexes it directly.
                        d.audio.push_back(reinterpret_cast<const float*>(frame->data[0])[i]);
                        break;
                    case AV_SAMPLE_FMT_FLT:
                        // Interleaved audio holds the channels side by side, so the step is the
                        // channel count: in stereo, sample 3 of the first channel is at index 6.
                        d.audio.push_back(
                            reinterpret_cast<const float*>(frame->data[0])[i * channels]);
                        break;
                    case AV_SAMPLE_FMT_S16:
                        // Dividing by 32768 brings 16-bit samples to the range of the float
                        // formats, so 16384 becomes 0.5.
                        d.audio.push_back(
                            reinterpret_cast<const std::int16_t*>(frame->data[0])[i * channels] /
                            32768.0f);
                        break;
                    // Another sample format adds nothing to the audio while its length is still
                    // counted, so it shows up as a level of -200 dB and not as a wrong duration.
                    default:
                        break;
                    }
                }
            }
        }
    };
    while (av_read_frame(format, packet) == 0) {
        const unsigned i = static_cast<unsigned>(packet->stream_index);
        // Draining after each accepted packet empties the decoder, so that it can take the next
        // one.
        if (i < 16 && decoders[i] != nullptr && avcodec_send_packet(decoders[i], packet) == 0) {
            drain(i);
        }
        // Each packet read holds a reference to its data, which must be dropped before the packet
        // is used again.
        av_packet_unref(packet);
    }
    for (unsigned i = 0; i < format->nb_streams && i < 16; ++i) {
        // A null packet tells the decoder that the input is over. It then hands out the frames it
        // held back for reordering or delay; without this the end of the file would be missing
        // from the counts. The context can be freed only after that last drain.
        avcodec_send_packet(decoders[i], nullptr);
        drain(i);
        avcodec_free_context(&decoders[i]);
    }
    d.videoSeconds = double(videoFrames) * frameSeconds;
    d.audioSeconds = d.audioRate > 0 ? double(audioSamples) / d.audioRate : 0;
    // Negative when the audio begins before the picture: audio at 0 ms and video at 50 ms give
    // -50. A start that was never seen counts as 0.
    d.audioStartMs = double((audioStart == AV_NOPTS_VALUE ? 0 : audioStart) -
                            (videoStart == AV_NOPTS_VALUE ? 0 : videoStart));
    av_frame_free(&frame);
    av_packet_free(&packet);
    avformat_close_input(&format);
    return d;
}

// Level per 10 ms from startMs on, for a signal at rate.
std::vector<double> envelope(const std::vector<double>& samples, int rate, double startMs,
                             std::size_t steps) {
    // Steps that no sample falls into stay at 0, so both envelopes have the same length whatever
    // the length of their audio.
    std::vector<double> out(steps, 0.0);
    for (std::size_t k = 0; k < steps; ++k) {
        // Step k covers 10 ms from k * 10 on the common time line; taking startMs off turns that
        // into a position in the samples. With k = 3, startMs = 20 and 48000 Hz the step runs from
        // sample 480 up to 960.
        const double from = (double(k) * 10 - startMs) * rate / 1000;
        const double to = from + rate / 100.0;
        double sum = 0;
        int n = 0;
        // Steps before the first sample have a negative start, which is raised to 0. At rates that
        // do not divide by 100 the bounds are cut to whole samples, so at 22050 Hz steps of 220
        // and 221 samples follow each other.
        for (auto i = static_cast<std::int64_t>(std::max(from, 0.0));
             i < static_cast<std::int64_t>(to) && i < static_cast<std::int64_t>(samples.size());
             ++i) {
            sum += samples[static_cast<std::size_t>(i)] * samples[static_cast<std::size_t>(i)];
            ++n;
        }
        // The root of the mean square is never negative, which bestLagMs relies on.
        out[k] = n > 0 ? std::sqrt(sum / n) : 0;
    }
    return out;
}

// The shift in ms (multiple of 10) that best lines b up with a.
int bestLagMs(const std::vector<double>& a, const std::vector<double>& b, int maxMs) {
    int best = 0;
    // Scores are sums of products of levels and cannot fall below 0, so the first lag tried always
    // replaces this value. Two silent signals therefore give -maxMs, not 0, and the caller's limit
    // on the offset rejects that.
    double bestScore = -1;
    // Lags are in steps of 10 ms: a maxMs of 500 tries -50 to 50.
    for (int lag = -maxMs / 10; lag <= maxMs / 10; ++lag) {
        double score = 0;
        for (std::size_t k = 0; k < a.size(); ++k) {
            // A positive lag pairs a step of a with a later one of b, so a positive result means
            // that b comes late.
            const std::int64_t j = static_cast<std::int64_t>(k) + lag;
            if (j >= 0 && j < static_cast<std::int64_t>(b.size())) {
                score += a[k] * b[static_cast<std::size_t>(j)];
            }
        }
        // On a tie the lag tried first, the more negative one, is kept.
        if (score > bestScore) {
            bestScore = score;
            best = lag * 10;
        }
    }
    return best;
}

double rmsDb(const std::vector<double>& samples) {
    double sum = 0;
    for (const double s : samples) {
        sum += s * s;
    }
    // The mean square in decibels against a full scale of 1.0: a steady 0.5 gives 0.25, about -6
    // dB. The small addend keeps silence at -200 dB instead of minus infinity, and the divisor of
    // at least 1 covers an empty signal.
    return 10 * std::log10(sum / std::max<std::size_t>(samples.size(), 1) + 1e-20);
}

std::uint64_t durationMs(const TempDir& dir, const std::string& file) {
    const ProgramRun info = norvi(dir, {"info", file, "--json"});
    const std::size_t at = info.out.find("\"duration_ms\":");
    // 14 is the length of the searched key with its quotes and colon, so the number starts there
    // and std::stoull stops at the first character that is no digit. Without the key the answer is
    // 0, which the caller's lower limit on the length turns into a failure.
    return at == std::string::npos ? 0 : std::stoull(info.out.substr(at + 14));
}

// GoogleTest builds a new fixture object for each test, so the recording lives in static members
// and is made once for all tests of a suite. The container suite inherits this and makes a
// recording of its own.
class ExportCommand : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        // The outcome is kept instead of asserted here, and each test begins by asserting made_,
        // so a failed make is reported by every test that depends on it.
        made_ = norvi(*dir_, {"make", dir_->path("talk.nrf"), "--duration", "60"}).status == 0;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static TempDir* dir_;
    static bool made_;
};

TempDir* ExportCommand::dir_ = nullptr;
bool ExportCommand::made_ = false;

struct ContainerCase {
    const char* extension;
    const char* format; // as libavformat names it
    const char* videoCodec;
    const char* audioCodec;
    double minPsnr; // dB, at the default 1000 kbit/s
};

// GoogleTest finds this by argument type and prints the extension in its messages instead of the
// bytes of the struct.
void PrintTo(const ContainerCase& c, std::ostream* os) {
    *os << c.extension;
}

class ExportContainer : public ExportCommand,
                        public ::testing::WithParamInterface<ContainerCase> {};

TEST_P(ExportContainer, AMinuteOfDesktopWork) {
    const ContainerCase& c = GetParam();
    ASSERT_TRUE(made_);
    const TempDir& dir = *dir_;
    const std::string input = dir.path("talk.nrf");
    // The test does not create the out folder; the export has to.
    const std::string output = dir.path(std::string("out/talk.") + c.extension);
    const ProgramRun run = norvi(dir, {"export", input, output});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "") << "no progress bar when stderr is no terminal";
    EXPECT_FALSE(std::filesystem::exists(dir.path("out/talk.prx"))) << "the profile is removed";

    const std::vector<std::int64_t> times = {6000, 18000, 30000, 42000, 54000};
    const Decoded d = decodeFile(output, times);
    EXPECT_EQ(d.format, c.format);
    EXPECT_EQ(d.videoCodec, c.videoCodec);
    EXPECT_EQ(d.audioCodec, c.audioCodec);
    EXPECT_EQ(d.width, 1280);
    EXPECT_EQ(d.height, 800);
    const double seconds = double(durationMs(dir, input)) / 1000;
    // Stops here if the length could not be read, since the comparisons below would otherwise
    // measure against 0.
    ASSERT_GT(seconds, 59.0);
    EXPECT_NEAR(d.duration, seconds, 0.2);
    EXPECT_NEAR(d.videoSeconds, seconds, 0.2);
    EXPECT_NEAR(d.audioSeconds, seconds, 0.2) << "the audio lasts as long as the picture";

    // A missing picture would merely shorten the loop below, so the count is asserted first.
    ASSERT_EQ(d.pictures.size(), times.size());
    for (const auto& [ms, picture] : d.pictures) {
        const std::string png = dir.path("frame-" + std::to_string(ms) + ".png");
        // The reference picture comes from the recording at the same millisecond, not from a
        // stored image, so it follows any change in what make draws.
        ASSERT_EQ(norvi(dir, {"frame", input, std::to_string(ms), png}).status, 0);
        const double db = psnr(picture, readPng(png));
        EXPECT_GE(db, c.minPsnr) << "at " << ms << " ms";
        std::printf("%s picture at %lld ms: PSNR %.1f dB\n", c.extension,
                    static_cast<long long>(ms), db);
    }

    // The speech level of the export against the recording's speech as a wave file.
    ASSERT_EQ(norvi(dir, {"audio", input, dir.path("talk.wav")}).status, 0);
    norvi::speech::Wave wave;
    // readWave answers with an error text, and an empty one means success.
    ASSERT_EQ(norvi::speech::readWave(dir.path("talk.wav"), &wave), "");
    std::vector<double> original(wave.samples.begin(), wave.samples.end());
    for (double& s : original) {
        s /= 32768.0;
    }
    const std::vector<double> exported(d.audio.begin(), d.audio.end());
    const double levelOriginal = rmsDb(original);
    const double levelExported = rmsDb(exported);
    std::printf("%s speech level: recording %.2f dB, export %.2f dB\n", c.extension, levelOriginal,
                levelExported);
    // 3 dB allows a factor of about 1.4 in amplitude, enough for coding loss but not for a halved
    // signal, which would be 6 dB down.
    EXPECT_NEAR(levelExported, levelOriginal, 3.0);

    // Speech and picture on one time line: the speech lies where the recording has it.
    const auto steps = static_cast<std::size_t>(seconds * 100);
    // The recording's speech starts at 0, while the export's is placed by its start relative to
    // the picture. The lag is thus a true shift of sound against picture and not the coder's
    // common delay.
    const int lag = bestLagMs(envelope(original, wave.rate, 0, steps),
                              envelope(exported, d.audioRate, d.audioStartMs, steps), 500);
    std::printf("%s speech offset: %d ms\n", c.extension, lag);
    EXPECT_LE(std::abs(lag), 100);
}

INSTANTIATE_TEST_SUITE_P(
    Containers, ExportContainer,
    ::testing::Values(ContainerCase{"wmv", "asf", "wmv2", "wmav2", 30.0},
                      ContainerCase{"mp4", "mov,mp4,m4a,3gp,3g2,mj2", "h264", "aac", 35.0},
                      ContainerCase{"webm", "matroska,webm", "vp9", "opus", 35.0}),
    [](const auto& info) { return std::string(info.param.extension); });

TEST_F(ExportCommand, CtrlCCancelsAndLeavesNothing) {
    ASSERT_TRUE(made_);
    // A directory of its own, so that it can be checked for being empty; the shared one holds the
    // recording.
    TempDir out;
    const std::string program = buildProgram("norvi");
    const std::string input = dir_->path("talk.nrf");
    const std::string output = out.path("talk.wmv");
    std::vector<std::string> args = {program, "export", input, output, "--bitrate", "5000"};
    std::vector<char*> argv;
    for (std::string& a : args) {
        // argv points into the strings of args, which must therefore stay unchanged until the
        // program is started.
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Spawned directly because the signal needs the process id while the export is still running.
    // posix_spawn returns an error number, not -1.
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    // Cancel once the converter writes its file beside the output.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool writing = false;
    while (!writing && std::chrono::steady_clock::now() < deadline) {
        for (const auto& e : std::filesystem::directory_iterator(out.dir())) {
            writing = writing || e.path().extension() == ".tmp";
        }
        if (!writing) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ASSERT_TRUE(writing);
    kill(pid, SIGINT);
    int status = 0;
    // Waiting for the end also makes sure that the clean-up is over before the directory is looked
    // at.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal instead of cancelling";
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_TRUE(std::filesystem::is_empty(out.dir())) << "no output, profile or partial file";
}

TEST_F(ExportCommand, BadInputAndUsage) {
    ASSERT_TRUE(made_);
    const TempDir& dir = *dir_;
    const std::string input = dir.path("talk.nrf");
    const std::vector<std::uint8_t> bytes = readFileBytes(input);
    // The first 20 bytes of a real recording: the beginning is genuine, but too little follows.
    const std::vector<std::uint8_t> head(bytes.begin(), bytes.begin() + 20);
    writeFileBytes(dir.path("short.nrf"), head);
    // Occupies the name the export to taken.wmv needs for its profile; the content is compared
    // afterwards to show that the file was neither overwritten nor removed.
    writeFileBytes(dir.path("taken.prx"), head);
    // args holds what follows the word export. Status 2 goes with faults in the options or the
    // number of arguments, status 1 with files that are refused.
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message; // in the one line on stderr
    } cases[] = {
        {{dir.path("missing.nrf"), dir.path("a.wmv")}, 1, "missing.nrf: cannot be opened"},
        {{dir.path("short.nrf"), dir.path("a.wmv")}, 1, "short.nrf: is not a recording"},
        {{input, input}, 1, "is the input file"},
        {{input, dir.path("taken.wmv")}, 1, "taken.prx: exists"},
        {{input, dir.path("a.mkv")}, 1, "only .wmv, .asf, .mp4 and .webm"},
        {{input, dir.path("a.wmv"), "--bitrate", "100"}, 2, "--bitrate must be 250 to 10000"},
        {{input, dir.path("a.wmv"), "--video-codec", "windows media video 9 screen"},
         2,
         "is not one the media runtime offers"},
        {{input, dir.path("a.wmv"), "--audio-format", "5 kbps"}, 2, "is not a format"},
        {{input}, 2, "expects IN and OUT"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"export"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramRun run = norvi(dir, args);
        EXPECT_EQ(run.status, c.status) << c.message << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // Refused files must give exactly one line; usage errors are free to print more.
        if (c.status == 1) {
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path("a.wmv")));
    EXPECT_FALSE(std::filesystem::exists(dir.path("a.mkv")));
    EXPECT_FALSE(std::filesystem::exists(dir.path("a.prx")));
    EXPECT_EQ(readFileBytes(dir.path("taken.prx")), head) << "a file that was there stays";
    EXPECT_EQ(readFileBytes(input), bytes) << "the input is never modified";

    // A recording cut short is exported as far as it holds, with one warning.
    writeFileBytes(dir.path("cut.nrf"),
                   std::span<const std::uint8_t>(bytes.data(), bytes.size() * 2 / 3));
    // Two thirds of the recording must still succeed with status 0; the one line on stderr names
    // the input and is a warning, not a failure.
    const ProgramRun cut = norvi(dir, {"export", dir.path("cut.nrf"), dir.path("cut.wmv")});
    EXPECT_EQ(cut.status, 0) << cut.err;
    EXPECT_NE(cut.err.find("cut.nrf: "), std::string::npos) << cut.err;
    EXPECT_EQ(std::count(cut.err.begin(), cut.err.end(), '\n'), 1) << cut.err;
    EXPECT_TRUE(std::filesystem::exists(dir.path("cut.wmv")));

    const ProgramRun help = norvi(dir, {"export", "--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* listed :
         {"Windows Media Video 9 Screen", "Windows Media Audio 9.2", "32 kbps, 22 kHz, mono CBR"}) {
        EXPECT_NE(help.out.find(listed), std::string::npos) << listed;
    }
}

// Writing that fails part-way: an output folder that is a file, and a full disk (the file
// size limit, which kills a program that does not ask for errors instead). One line, exit
// status 1, and nothing left beside the output.
TEST_F(ExportCommand, FailedWritesLeaveNothing) {
    ASSERT_TRUE(made_);
    const std::string input = dir_->path("talk.nrf");
    const TempDir dir;
    const std::vector<std::uint8_t> plain = {1, 2, 3};
    // A regular file named plain makes the path plain/a.wmv impossible to create, whatever rights
    // the user has.
    writeFileBytes(dir.path("plain"), plain);
    const std::string norviProgram = buildProgram("norvi");
    // Each case names its own program because the second goes through prlimit, which sets a limit
    // of 200000 bytes per file and then runs norvi under it. Writing past the limit raises a
    // signal that ends the process by default; the expected message needs the write to return an
    // error instead.
    struct Case {
        std::string program;
        std::vector<std::string> args;
        std::string output;
        const char* message;
    } cases[] = {
        {norviProgram,
         {"export", input, dir.path("plain/a.wmv")},
         dir.path("plain/a.wmv"),
         "cannot be written"},
        {"/usr/bin/prlimit",
         {"--fsize=200000", norviProgram, "export", input, dir.path("full.wmv")},
         dir.path("full.wmv"),
         "File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const ProgramRun run = runProgram(c.program, c.args, dir.dir());
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_FALSE(std::filesystem::exists(c.output));
    }
    // Looks at the whole directory, so a partial file or profile under another name is caught as
    // well.
    for (const auto& entry : std::filesystem::directory_iterator(dir.dir())) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(name, "plain") << name << " was left behind";
    }
}

} // namespace
