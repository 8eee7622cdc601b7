// norvi make, import and frame run as a user runs them.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "speechcodec/Wave.h"
#include "testsupport/FileBytes.h"
#include "testsupport/MediaFiles.h"
#include "testsupport/RunProgram.h"
#include "testsupport/TempDir.h"

namespace {

using namespace norvi::test;

// Each call is a process of its own, so one command can pass something to the next only through
// files in the directory.
ProgramRun norvi(const TempDir& dir, const std::vector<std::string>& args) {
    return runProgram(buildProgram("norvi"), args, dir.dir());
}

// A frame of the test video: a gradient, a square that moves and a few pixels that change
// on their own, so that updates of every size occur; frame 7 repeats frame 6.
std::vector<std::uint8_t> sourceFrame(int index, int width, int height) {
    // Frame 7 is drawn with the values of frame 6, so the step between them changes no pixel at
    // all.
    const int i = index == 7 ? 6 : index;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            // The cast wraps at 256, so the gradient starts again at x = 128: x = 130 gives 4.
            p[0] = static_cast<std::uint8_t>(x * 2);
            p[1] = static_cast<std::uint8_t>(y * 2);
            p[2] = static_cast<std::uint8_t>(100 + (x ^ y) % 50);
            // The square moves 6 right and 3 down per frame, so frame 2 has it at (22, 26). It may
            // run over the edge: at 160 pixels wide, frame 24 starts it at x = 154 and shows 6
            // columns.
            const int sx = 10 + i * 6, sy = 20 + i * 3;
            if (x >= sx && x < sx + 30 && y >= sy && y < sy + 20) {
                p[0] = 250;
                p[1] = static_cast<std::uint8_t>(i * 20);
                p[2] = 30;
            }
            // Picks about one pixel in 997, other ones for each i, and sets its green value even
            // inside the square. In a 160x120 picture that is around 19 scattered single pixels.
            if ((x * 7 + y * 13 + i * 31) % 997 == 0) {
                p[1] = 255;
            }
        }
    }
    return rgb;
}

// Writes the source frames at 10 per second as lossless raw video in a NUT file.
bool writeVideo(const std::string& path, int frames, int width, int height) {
    return writeRawVideo(
        path, frames, width, height, [&](int index, std::uint8_t* rgb, int stride) {
            // The picture depends on nothing but the index and size, so a test can call
            // sourceFrame again later for the expected pixels.
            const std::vector<std::uint8_t> source = sourceFrame(index, width, height);
            for (int y = 0; y < height; ++y) {
                // Copied row by row because the target's rows may be longer than width * 3 bytes.
                std::memcpy(rgb + y * stride, &source[static_cast<std::size_t>(y) * width * 3],
                            static_cast<std::size_t>(width) * 3);
            }
        });
}

// The RGB pixels of a PNG file.
std::vector<std::uint8_t> readPng(const std::string& path, int* width, int* height) {
    RgbPicture picture = readPngFile(path);
    *width = picture.width;
    *height = picture.height;
    // A member of a local object is not moved by itself on return, so without std::move the pixels
    // would be copied.
    return std::move(picture.rgb);
}

TEST(NorviMake, SameSeedSameRecordingAndItsFiguresAgree) {
    TempDir dir;
    // The figures expected below follow from these options: two segments split 12 s at 6000 ms,
    // and a key interval of 4 s gives three key chunks.
    const std::vector<std::string> options = {"--duration", "12", "--size",         "320x200",
                                              "--segments", "2",  "--markers",      "1",
                                              "--seed",     "5",  "--key-interval", "4"};
    std::vector<std::string> a = {"make", dir.path("a.nrf")};
    a.insert(a.end(), options.begin(), options.end());
    std::vector<std::string> b = {"make", dir.path("b.nrf")};
    b.insert(b.end(), options.begin(), options.end());
    const ProgramRun first = norvi(dir, a);
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(norvi(dir, b).status, 0);
    // Equal bytes under two file names show that neither the name nor the time of the run gets
    // into the recording.
    EXPECT_EQ(readFileBytes(dir.path("a.nrf")), readFileBytes(dir.path("b.nrf")));
    ASSERT_EQ(norvi(dir, {"make", dir.path("c.nrf"), "--duration", "12", "--size", "320x200",
                          "--seed", "6"})
                  .status,
              0);
    EXPECT_NE(readFileBytes(dir.path("a.nrf")), readFileBytes(dir.path("c.nrf")));

    const ProgramRun info = norvi(dir, {"info", "--json", dir.path("a.nrf")});
    ASSERT_EQ(info.status, 0) << info.err;
    // The expected pieces are compared as text, so the order of the keys and the absence of spaces
    // in the JSON count as well.
    for (const char* expected :
         {"\"layout\":\"distribution\"", "\"duration_ms\":12000", "\"screen_ms\":12000",
          "\"audio_ms\":12000", "\"chunks\":12",
          "\"segments\":[{\"start_ms\":0,\"end_ms\":6000,\"name\":\"Segment 1\"},"
          "{\"start_ms\":6000,\"end_ms\":12000,\"name\":\"Segment 2\"}]",
          "\"markers\":[{\"time_ms\":6000,\"text\":\"Marker 1\"}]"}) {
        EXPECT_NE(info.out.find(expected), std::string::npos) << expected << " in " << info.out;
    }
    // Key chunks every 4 s: the dump marks chunks 0, 4 and 8 as key chunks.
    const ProgramRun dump = norvi(dir, {"dump", dir.path("a.nrf")});
    ASSERT_EQ(dump.status, 0);
    int keys = 0;
    // The line break in the searched text limits the match to lines that end in the word; the
    // search goes on one character after each hit.
    for (std::size_t at = dump.out.find(" key\n"); at != std::string::npos;
         at = dump.out.find(" key\n", at + 1)) {
        ++keys;
    }
    EXPECT_EQ(keys, 3);

    // The same picture from the working layout as from the distribution layout.
    ASSERT_EQ(
        norvi(dir, {"convert", dir.path("a.nrf"), dir.path("w.nrf"), "--to", "working"}).status, 0);
    // The times cover the start, two points between key chunks, the form with minutes and seconds,
    // and the exact end, which must still give a picture.
    for (const char* time : {"0", "3000", "0:07.5", "12000"}) {
        const ProgramRun frame = norvi(dir, {"frame", dir.path("a.nrf"), time, dir.path("f.png")});
        ASSERT_EQ(frame.status, 0) << time << ": " << frame.err;
        int w = 0, h = 0;
        const std::vector<std::uint8_t> picture = readPng(dir.path("f.png"), &w, &h);
        EXPECT_EQ(picture.size(), 320u * 200 * 3) << time;
        // The second picture comes from the converted recording at the same time, and both are
        // compared as pixels, so differences in PNG encoding do not matter.
        ASSERT_EQ(norvi(dir, {"frame", dir.path("w.nrf"), time, dir.path("g.png")}).status, 0);
        EXPECT_TRUE(readPng(dir.path("g.png"), &w, &h) == picture) << time;
    }
}

TEST(NorviMake, BadArgumentsExitWithTwoAndWriteNothing) {
    TempDir dir;
    // The first list is written with its type because the type of the whole loop list is taken
    // from it; the braced lists after it convert to the same.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"make"},
                                                 {"make", dir.path("x.nrf"), "--duration", "0"},
                                                 {"make", dir.path("x.nrf"), "--size", "10x10"},
                                                 {"make", dir.path("x.nrf"), "--tone", "--silence"},
                                                 {"make", dir.path("x.nrf"), "--fast"}}) {
        const ProgramRun run = norvi(dir, args);
        EXPECT_EQ(run.status, 2) << run.err;
    }
    // The command line is correct here and a file is at fault, hence status 1 and not 2, with the
    // file's name in the message.
    const ProgramRun missing =
        norvi(dir, {"make", dir.path("x.nrf"), "--speech", dir.path("none.wav")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("none.wav"), std::string::npos) << missing.err;
    // All runs that name an output use the same one, so this single check covers them together.
    EXPECT_FALSE(std::filesystem::exists(dir.path("x.nrf")));
}

// The audio every command loads (--speech, --audio, --dub, --input) with a sample rate no
// sound has: refused at once in one line, nothing written.
TEST(NorviAudioInput, ImpossibleSampleRatesAreRefusedAtOnce) {
    TempDir dir;
    std::vector<std::uint8_t> au = {'.', 's', 'n', 'd'};
    // The fields after the magic are data offset, data length, encoding, sample rate and channel
    // count. The offset of 24 is the magic plus these five numbers of 4 bytes.
    for (const std::uint32_t v : {24u, 413u, 3u, 687000000u, 1u}) {
        // The format stores its numbers with the highest byte first: 413 becomes 00 00 01 9D.
        for (int shift = 24; shift >= 0; shift -= 8) {
            au.push_back(static_cast<std::uint8_t>(v >> shift));
        }
    }
    // 24 bytes of header and 413 of sound, as the header says, so the rate is the one thing to
    // object to.
    au.resize(437, 0x5A);
    writeFileBytes(dir.path("fast.au"), au);
    // 200000 bytes of 16-bit mono at 1 Hz would last 100000 seconds, more than a day, so the file
    // is small but would be huge once brought to a usual rate.
    std::vector<std::uint8_t> wave(44 + 200000, 0x21);
    // Writes n bytes with the lowest first, as WAVE files have them, over the filler already in
    // the buffer.
    const auto put = [&](std::size_t at, std::uint32_t v, int n) {
        for (int k = 0; k < n; ++k) {
            wave[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
        }
    };
    // The four x only hold the place of the length, which the next line writes; the order of the
    // two must stay.
    std::memcpy(wave.data(), "RIFFxxxxWAVEfmt ", 16);
    // The outer length leaves out the first 8 bytes: 200044 in all gives 200036.
    put(4, 36 + 200000, 4);
    put(16, 16, 4);
    put(20, 1, 2); // PCM
    put(22, 1, 2); // mono
    put(24, 1, 4); // 1 Hz
    // Bytes per second, one sample of 2 bytes at 1 Hz, so that the header agrees with itself.
    put(28, 2, 4);
    put(32, 2, 2);
    put(34, 16, 2);
    std::memcpy(wave.data() + 36, "data", 4);
    put(40, 200000, 4);
    writeFileBytes(dir.path("slow.wav"), wave);
    // The video and the recording are valid, so import, edit and narrate have nothing but the
    // sound to refuse.
    ASSERT_TRUE(writeVideo(dir.path("capture.nut"), 5, 64, 48));
    ASSERT_EQ(norvi(dir, {"make", dir.path("in.nrf"), "--duration", "3", "--size", "64x64"}).status,
              0);

    // Each of the two files goes through four commands, eight runs in all, and the message must
    // name the file and its rate.
    for (const auto& [file, rate] : {std::pair{"fast.au", "687000000"}, {"slow.wav", "1"}}) {
        const std::string audio = dir.path(file);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"make", dir.path("out.nrf"), "--speech", audio},
              {"import", dir.path("capture.nut"), "--audio", audio, dir.path("out.nrf")},
              {"edit", dir.path("in.nrf"), dir.path("out.nrf"), "--dub", "0-2000:" + audio},
              {"narrate", dir.path("in.nrf"), dir.path("out.nrf"), "0-2000", "--input", audio}}) {
            SCOPED_TRACE(args[0] + " " + file);
            const ProgramRun run = norvi(dir, args);
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_NE(run.err.find(std::string(file) + ": its audio's sample rate (" + rate +
                                   " Hz) is outside 1000 to 384000 Hz"),
                      std::string::npos)
                << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            // All runs share this output name, so a file left by one of them would be noticed at
            // once.
            EXPECT_FALSE(std::filesystem::exists(dir.path("out.nrf")));
        }
    }
}

TEST(NorviImport, EveryFrameComesBackPixelForPixel) {
    TempDir dir;
    constexpr int kFrames = 25, kWidth = 160, kHeight = 120;
    ASSERT_TRUE(writeVideo(dir.path("capture.nut"), kFrames, kWidth, kHeight));
    // Three seconds at 8000 Hz, longer than the 2.5 s that 25 frames at 10 per second last. The
    // recording must keep the full 3000 ms of sound.
    std::vector<std::int16_t> tone(8000 * 3);
    for (std::size_t i = 0; i < tone.size(); ++i) {
        tone[i] = static_cast<std::int16_t>(
            6000 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 8000.0));
    }
    // writeWave returns an error text, so empty means written.
    ASSERT_TRUE(norvi::speech::writeWave(dir.path("voice.wav"), tone).empty());

    const ProgramRun run = norvi(dir, {"import", dir.path("capture.nut"), "--audio",
                                       dir.path("voice.wav"), dir.path("capture.nrf")});
    ASSERT_EQ(run.status, 0) << run.err;
    const ProgramRun info = norvi(dir, {"info", "--json", dir.path("capture.nrf")});
    EXPECT_NE(info.out.find("\"audio_ms\":3000"), std::string::npos) << info.out;

    for (int i = 0; i < kFrames; ++i) {
        // At the frame's own time and half way to the next one the frame is on screen.
        for (int offset : {0, 50}) {
            // Frame 12 is asked for at 1200 and 1250 ms; the last request is 2450 ms.
            const std::string time = std::to_string(i * 100 + offset);
            const ProgramRun frame =
                norvi(dir, {"frame", dir.path("capture.nrf"), time, dir.path("f.png")});
            ASSERT_EQ(frame.status, 0) << time << ": " << frame.err;
            int w = 0, h = 0;
            const std::vector<std::uint8_t> got = readPng(dir.path("f.png"), &w, &h);
            ASSERT_EQ(w, kWidth);
            ASSERT_EQ(h, kHeight);
            // At frame 7 the picture must stay as frame 6 left it, since both have the same
            // source.
            EXPECT_TRUE(got == sourceFrame(i, kWidth, kHeight)) << "frame " << i << " at " << time;
        }
    }
}

// Pictures larger than a strip are compressed in strips side by side; rows that do not
// divide evenly among the strips must come back all the same.
TEST(NorviFrame, TallPicturesComeBackPixelForPixel) {
    TempDir dir;
    // Odd in both directions: a row takes 1803 bytes, which is no multiple of 4, and 451 rows
    // cannot be halved evenly.
    constexpr int kFrames = 3, kWidth = 601, kHeight = 451;
    ASSERT_TRUE(writeVideo(dir.path("tall.nut"), kFrames, kWidth, kHeight));
    const ProgramRun run = norvi(dir, {"import", dir.path("tall.nut"), dir.path("tall.nrf")});
    ASSERT_EQ(run.status, 0) << run.err;
    for (int i = 0; i < kFrames; ++i) {
        const std::string time = std::to_string(i * 100);
        const ProgramRun frame =
            norvi(dir, {"frame", dir.path("tall.nrf"), time, dir.path("f.png")});
        ASSERT_EQ(frame.status, 0) << time << ": " << frame.err;
        int w = 0, h = 0;
        const std::vector<std::uint8_t> got = readPng(dir.path("f.png"), &w, &h);
        ASSERT_EQ(w, kWidth);
        ASSERT_EQ(h, kHeight);
        EXPECT_TRUE(got == sourceFrame(i, kWidth, kHeight)) << "frame " << i;
    }
}

// File managers start the thumbnailer once per file: the picture commands, like info, load
// neither the commands library nor FFmpeg (the loader names every library it opens).
TEST(NorviFrame, PicturesStartWithoutTheVideoLibraries) {
    TempDir dir;
    const std::string in = dir.path("r.nrf");
    ASSERT_EQ(norvi(dir, {"make", in, "--duration", "2", "--size", "320x200"}).status, 0);
    const std::vector<std::vector<std::string>> commands = {
        {"info", in},
        {"frame", in, "1000", dir.path("f.png")},
        {"thumbnail", in, dir.path("t.png"), "--size", "64"}};
    for (const std::vector<std::string>& command : commands) {
        // With this variable set, the dynamic loader reports the files it handles on stderr. env
        // sets it for the norvi process alone.
        std::vector<std::string> args = {"LD_DEBUG=files", buildProgram("norvi")};
        args.insert(args.end(), command.begin(), command.end());
        const ProgramRun run = runProgram("/usr/bin/env", args, dir.dir());
        ASSERT_EQ(run.status, 0) << command[0] << ": " << run.err;
        // Proves that the loader's report is there at all; with no report, the two checks for
        // absent names below would pass without testing anything.
        ASSERT_NE(run.err.find("libnorviplatform"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("norvicommands"), std::string::npos) << command[0];
        EXPECT_EQ(run.err.find("libavcodec"), std::string::npos) << command[0];
    }
}

TEST(NorviFrame, RefusesWhatItCannotShow) {
    TempDir dir;
    const ProgramRun made =
        norvi(dir, {"make", dir.path("a.nrf"), "--duration", "2", "--size", "200x100"});
    ASSERT_EQ(made.status, 0) << made.err;
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    // A hundred equal bytes: the file exists and can be read, but its content is no recording.
    writeFileBytes(dir.path("text.nrf"), std::vector<std::uint8_t>(100, 'x'));
    // 2500 ms lies beyond the 2 s made above, and the last case names the input as output. Only a
    // TIME that cannot be read counts as a usage error with status 2.
    for (const Case& c :
         {Case{{"frame", dir.path("a.nrf"), "2500", dir.path("f.png")}, 1, "past its end"},
          Case{{"frame", dir.path("text.nrf"), "0", dir.path("f.png")}, 1, "not a recording"},
          Case{{"frame", dir.path("a.nrf"), "soon", dir.path("f.png")}, 2, "TIME"},
          Case{{"frame", dir.path("a.nrf"), "0", dir.path("a.nrf")}, 1, "input file"}}) {
        const ProgramRun run = norvi(dir, c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    // Three of the four cases name this output, and none may have created it.
    EXPECT_FALSE(std::filesystem::exists(dir.path("f.png")));
}

} // namespace
