// Sound and picture in sync: recordings whose pictures and beeps tell their own time, played
// with norvi play into a wave file and a folder of painted pictures, as a user plays them
// (after long silences, with speech that starts late, after edits, imported from a video).
#include "speechcodec/Wave.h"
#include "testsupport/FileBytes.h"
#include "testsupport/MediaFiles.h"
#include "testsupport/RunProgram.h"
#include "testsupport/TempDir.h"
#include "testsupport/TimedRecording.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <numbers>
#include <sstream>

namespace norvi::test {
namespace {

// How far a beep may be from its flash and from its place in the file. Under the
// sanitizers every thread runs slower, the timer's ticks and the audio feed included
// (ThreadSanitizer several times; AddressSanitizer puts the sound about 40 ms late).
// (clang tells a ThreadSanitizer build only through __has_feature.)
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NORVI_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(NORVI_THREAD_SANITIZER)
constexpr std::int64_t kSyncMs = 200;
#elif defined(__SANITIZE_ADDRESS__)
constexpr std::int64_t kSyncMs = 100;
#else
constexpr std::int64_t kSyncMs = 40;
#endif
constexpr std::uint32_t kEveryMs = 20;

std::int64_t absMs(std::int64_t v) {
    return v < 0 ? -v : v;
}

// Maps a time of the played file to the time of the source it came from.
using TimeMap = std::function<std::int64_t(std::int64_t)>;
std::int64_t same(std::int64_t t) {
    return t;
}

// The colour at (x, y) of a 24-bit bottom-up bitmap file.
Rgb bitmapPixel(const std::vector<std::uint8_t>& file, int x, int y) {
    const auto u32 = [&](std::size_t at) {
        return std::uint32_t{file[at]} | std::uint32_t{file[at + 1]} << 8 |
               std::uint32_t{file[at + 2]} << 16 | std::uint32_t{file[at + 3]} << 24;
    };
    const auto height = static_cast<int>(u32(22));
    const auto width = static_cast<int>(u32(18));
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
    const std::size_t at = u32(10) + static_cast<std::size_t>(height - 1 - y) * stride +
                           static_cast<std::size_t>(x) * 3;
    return {file.at(at + 2), file.at(at + 1), file.at(at)};
}

struct Errors {
    std::vector<std::int64_t> values;
    void add(std::int64_t e) { values.push_back(e); }
    double mean() const {
        double sum = 0;
        for (auto v : values) {
            sum += static_cast<double>(absMs(v));
        }
        return values.empty() ? 0 : sum / static_cast<double>(values.size());
    }
    std::int64_t worst() const {
        std::int64_t w = 0;
        for (auto v : values) {
            w = std::max(w, absMs(v));
        }
        return w;
    }
};

class PlaySync : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("NORVI_AUDIO", "null", 1); }
    void TearDown() override {
        ::unsetenv("NORVI_AUDIO");
        if (!beeps_.values.empty()) {
            // The figures the README quotes.
            std::printf("sync: beep to file mean %.1f ms worst %lld ms; beep to flash mean %.1f "
                        "ms worst %lld ms; picture lateness worst %lld ms\n",
                        beeps_.mean(), static_cast<long long>(beeps_.worst()), flashes_.mean(),
                        static_cast<long long>(flashes_.worst()),
                        static_cast<long long>(pictures_.worst()));
        }
    }

    ProgramRun norvi(const std::vector<std::string>& args) {
        return runProgram(buildProgram("norvi"), args, dir_.dir());
    }

    // Plays file from `from` and checks every picture and every beep against the source
    // times: beepsAt are the times in the played file where a beep starts, frameMs the
    // spacing of the source's pictures, map the played time to the source time.
    void PlayAndCheck(const std::string& file, std::uint32_t from,
                      std::vector<std::uint32_t> beepsAt, std::uint32_t frameMs,
                      const TimeMap& map = same) {
        static int run = 0;
        const std::string tag = std::to_string(++run);
        const std::string frames = dir_.path("frames" + tag);
        const std::string wav = dir_.path("heard" + tag + ".wav");
        const ProgramRun played =
            norvi({"play", file, "--from", std::to_string(from), "--frames", frames, "--every",
                   std::to_string(kEveryMs), "--audio-out", wav});
        ASSERT_EQ(played.status, 0) << played.err;

        // Pictures: each saved one shows the source picture of its time.
        std::map<std::uint32_t, std::uint32_t> shown; // position -> source picture time
        for (const auto& entry : std::filesystem::directory_iterator(frames)) {
            std::uint32_t position = 0;
            ASSERT_EQ(std::sscanf(entry.path().filename().c_str(), "frame-%8u.bmp", &position), 1);
            const auto bytes = readFileBytes(entry.path().string());
            const auto frame = timedFrame(bitmapPixel(bytes, 8, 8));
            if (!frame) {
                continue; // the background before the first picture after a start
            }
            shown[position] = *frame * frameMs;
        }
        ASSERT_GT(shown.size(), 10u);
        const std::uint32_t lastPicture =
            shown.empty()
                ? 0
                : std::max_element(shown.begin(), shown.end(), [](const auto& a, const auto& b) {
                      return a.second < b.second;
                  })->second;
        for (const auto& [position, source] : shown) {
            if (map(position) < 0 || (source == lastPicture && map(position) >= source)) {
                continue; // not checked; the last picture stays to the end
            }
            // How far the nearest played time that shows this picture lies from position.
            std::int64_t off = 1000000;
            for (std::int64_t d = 0; d <= 200 && off == 1000000; d += 5) {
                for (const std::int64_t t :
                     {std::int64_t{position} - d, std::int64_t{position} + d}) {
                    const std::int64_t s = map(t);
                    if (s >= source && s < std::int64_t{source} + frameMs) {
                        off = t - position;
                        break;
                    }
                }
            }
            pictures_.add(off);
            EXPECT_LE(absMs(off), kSyncMs)
                << file << ": at " << position << " ms the picture of " << source << " ms";
        }

        // Where the beeps lie in the file: as norvi audio lays out its speech, which must
        // agree with where the test put them (within the codec's delay).
        const std::string reference = dir_.path("file" + tag + ".wav");
        const ProgramRun decoded = norvi({"audio", file, reference});
        ASSERT_EQ(decoded.status, 0) << decoded.err;
        speech::Wave laid;
        ASSERT_EQ(speech::readWave(reference, &laid), "");
        const auto placed = toneOnsets(laid.samples);
        ASSERT_EQ(placed.size(), beepsAt.size()) << ::testing::PrintToString(placed);
        for (std::size_t i = 0; i < placed.size(); ++i) {
            EXPECT_LE(absMs(std::int64_t{placed[i]} - beepsAt[i]), kSyncMs) << placed[i];
            beepsAt[i] = placed[i];
        }

        // Beeps: the wave file starts with playback, at `from`.
        speech::Wave heard;
        ASSERT_EQ(speech::readWave(wav, &heard), "");
        const auto onsets = toneOnsets(heard.samples);
        std::erase_if(beepsAt, [&](std::uint32_t b) { return b < from; });
        ASSERT_EQ(onsets.size(), beepsAt.size())
            << file << " from " << from << ": heard " << ::testing::PrintToString(onsets)
            << ", expected " << ::testing::PrintToString(beepsAt);
        for (std::size_t i = 0; i < onsets.size(); ++i) {
            const std::int64_t at = std::int64_t{onsets[i]} + from;
            beeps_.add(at - beepsAt[i]);
            EXPECT_LE(absMs(at - beepsAt[i]), kSyncMs)
                << file << " from " << from << ": beep of " << beepsAt[i] << " ms heard at " << at;
            // Its flash: the first saved picture of the beep's source time or later.
            const std::int64_t source = map(beepsAt[i]);
            if (source < 0) {
                continue;
            }
            for (const auto& [position, picture] : shown) {
                if (picture + frameMs > source && position + kEveryMs >= beepsAt[i]) {
                    flashes_.add(at - position);
                    EXPECT_LE(absMs(at - std::int64_t{position}), kSyncMs)
                        << file << ": beep of " << beepsAt[i] << " ms heard at " << at
                        << ", its picture painted at " << position;
                    break;
                }
            }
        }
    }

    std::string Make(const std::string& name, const TimedRecordingOptions& options) {
        const std::string path = dir_.path(name);
        makeTimedRecording(options).writeTo(path);
        return path;
    }

    static std::vector<std::uint32_t> Starts(const TimedRecordingOptions& o) {
        std::vector<std::uint32_t> starts;
        for (const ToneBurst& b : o.bursts) {
            starts.push_back(b.startMs);
        }
        return starts;
    }

    TempDir dir_;
    Errors beeps_, flashes_, pictures_;
};

// 12 s: beeps before and after a silence record of 5.7 s and after a 3 s stretch that the
// next speech record's delay covers.
TimedRecordingOptions silences() {
    TimedRecordingOptions o;
    o.layout = Layout::Working;
    o.durationMs = 12000;
    o.bursts = {{600, 200}, {2400, 200}, {9000, 200}, {10200, 200}, {11400, 200}};
    o.audioGaps = {{3000, 8700, false}, {9600, 9900, true}};
    return o;
}

TEST_F(PlaySync, BeepsAndFlashesMeetAfterLongSilences) {
    const TimedRecordingOptions o = silences();
    const std::string file = Make("silences.nrf", o);
    PlayAndCheck(file, 0, Starts(o), o.frameMs);
}

TEST_F(PlaySync, FromInsideASilence) {
    const TimedRecordingOptions o = silences();
    const std::string file = Make("silences.nrf", o);
    PlayAndCheck(file, 5000, Starts(o), o.frameMs);
}

TEST_F(PlaySync, SpeechThatStartsLate) {
    TimedRecordingOptions o;
    o.durationMs = 6000;
    o.bursts = {{2700, 200}, {4200, 200}};
    o.audioGaps = {{0, 2700, true}};
    const std::string file = Make("late.nrf", o);
    PlayAndCheck(file, 0, Starts(o), o.frameMs);
}

TEST_F(PlaySync, AfterRemovingSpeechInPlaceAndAPaste) {
    TimedRecordingOptions o;
    o.layout = Layout::Distribution; // as users save them
    o.durationMs = 9000;
    o.bursts = {{600, 200}, {2100, 200}, {4500, 200}, {7200, 200}};
    const std::string file = Make("plain.nrf", o);
    // The speech of 1500-4200 goes, its silence stays in place; then 600-1200 (the first
    // beep) is copied to 6000.
    const std::string edited = dir_.path("edited.nrf");
    const ProgramRun edit = norvi({"edit", file, edited, "--remove-audio", "1500-4200:here",
                                   "--copy", "600-1200", "--paste", "6000"});
    ASSERT_EQ(edit.status, 0) << edit.err;
    // The pasted pictures keep their spacing; everything after them is 600 ms later.
    const TimeMap map = [](std::int64_t t) -> std::int64_t {
        return t < 6000 ? t : t < 6600 ? t - 6000 + 600 : t - 600;
    };
    PlayAndCheck(edited, 0, {600, 4500, 6000, 7800}, o.frameMs, map);
}

// Writes a video of the timed pictures at 10 per second (lossless, in a NUT file).
bool writeTimedVideo(const std::string& path, int frames, int width, int height) {
    return writeRawVideo(path, frames, width, height,
                         [&](int index, std::uint8_t* rgb, int stride) {
                             const Rgb c = timedColour(static_cast<std::uint32_t>(index));
                             for (int y = 0; y < height; ++y) {
                                 std::uint8_t* row = rgb + y * stride;
                                 for (int x = 0; x < width; ++x) {
                                     row[x * 3] = c.r;
                                     row[x * 3 + 1] = c.g;
                                     row[x * 3 + 2] = c.b;
                                 }
                             }
                         });
}

TEST_F(PlaySync, AVideoImportedWithItsSound) {
    constexpr int kFrames = 80; // 8 s
    ASSERT_TRUE(writeTimedVideo(dir_.path("capture.nut"), kFrames, 160, 120));
    TimedRecordingOptions o;
    o.durationMs = kFrames * 100;
    o.bursts = {{500, 200}, {1700, 200}, {5600, 200}, {7000, 200}};
    ASSERT_TRUE(
        speech::writeWave(dir_.path("voice.wav"), timedSignal(o, o.durationMs * 8)).empty());
    const std::string file = dir_.path("capture.nrf");
    const ProgramRun imported =
        norvi({"import", dir_.path("capture.nut"), "--audio", dir_.path("voice.wav"), file});
    ASSERT_EQ(imported.status, 0) << imported.err;
    PlayAndCheck(file, 0, Starts(o), 100);
    PlayAndCheck(file, 2500, Starts(o), 100);
}

// The RGB pixels of a 24-bit bottom-up bitmap file, top row first.
std::vector<std::uint8_t> bitmapRgb(const std::vector<std::uint8_t>& file) {
    const auto u32 = [&](std::size_t at) {
        return std::uint32_t{file[at]} | std::uint32_t{file[at + 1]} << 8 |
               std::uint32_t{file[at + 2]} << 16 | std::uint32_t{file[at + 3]} << 24;
    };
    const auto width = static_cast<std::size_t>(u32(18));
    const auto height = static_cast<std::size_t>(u32(22));
    const std::size_t stride = (width * 3 + 3) / 4 * 4;
    std::vector<std::uint8_t> rgb;
    for (std::size_t y = 0; y < height; ++y) {
        const std::size_t row = u32(10) + (height - 1 - y) * stride;
        for (std::size_t x = 0; x < width; ++x) {
            rgb.push_back(file.at(row + x * 3 + 2));
            rgb.push_back(file.at(row + x * 3 + 1));
            rgb.push_back(file.at(row + x * 3));
        }
    }
    return rgb;
}

// Every painted picture of a desktop recording (key chunks every 2 s, small updates of
// every kind) is the picture norvi frame finds at that time, or one tick of 20 ms before.
TEST_F(PlaySync, PaintedPicturesAreThoseOfTheirTime) {
    const std::string file = dir_.path("desk.nrf");
    const ProgramRun made = norvi({"make", file, "--duration", "6", "--size", "320x200",
                                   "--key-interval", "2", "--seed", "3"});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string frames = dir_.path("frames");
    const ProgramRun played = norvi({"play", file, "--frames", frames, "--every", "100"});
    ASSERT_EQ(played.status, 0) << played.err;
    int compared = 0;
    int differ = 0;
    for (const auto& entry : std::filesystem::directory_iterator(frames)) {
        std::uint32_t position = 0;
        ASSERT_EQ(std::sscanf(entry.path().filename().c_str(), "frame-%8u.bmp", &position), 1);
        const auto painted = bitmapRgb(readFileBytes(entry.path().string()));
        bool same = false;
        // At its time, or one tick of 20 ms late.
        for (const std::int64_t t : {std::int64_t{position}, std::int64_t{position} - 20}) {
            if (t < 0 || same) {
                continue;
            }
            const std::string png = dir_.path("f.png");
            const ProgramRun frame = norvi({"frame", file, std::to_string(t), png});
            ASSERT_EQ(frame.status, 0) << "norvi frame at " << t << ": " << frame.err;
            same = readPngFile(png).rgb == painted;
        }
        ++compared;
        if (!same) {
            ++differ;
            ADD_FAILURE() << "the picture painted at " << position << " ms is not that of its time";
        }
    }
    EXPECT_GT(compared, 30);
    std::printf("pictures compared %d, differing %d\n", compared, differ);
}

} // namespace
} // namespace norvi::test
