// norvi record against FFmpeg's x11grab into lossless H.264 (libx264 -qp 0 -preset
// ultrafast), both at 10 frames a second, recording the same scripted desktop work at the
// same time on a virtual 1920x1080 display: typing, a dragged window, scrolling, a moving
// pointer and idle pauses. Prints the CPU time, file size and peak memory of each and the
// ratios.
//
//   bench_record [--seconds N] [--keep DIR] [--wallpaper grain|flat] [--key-interval S]
//
// The grain wallpaper (a gradient with photo-like grain, the default) costs the recorder
// its key updates, which carry the whole screen; the flat one is a plain desktop colour.
// Without --key-interval the recorder places its key chunks itself, as it does by default.
#include "testsupport/ChildProcess.h"
#include "testsupport/RunProgram.h"
#include "testsupport/TempDir.h"
#include "testsupport/XvfbServer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <vector>
#include <xcb/xcb.h>

// Measures two screen recorders side by side, each as a child process on one private X display.
// main starts the display, then a thread that draws on it, then both recorders through spawn, and
// wait collects each child's exit status and resource use. The drawing thread shares only the
// failed flag with main, which reads it after joining the thread. The order matters: the display
// must be up before its name can go into the children's environment, and the drawing must outlast
// both recordings.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

struct Usage {
    double cpuSeconds = 0;
    double peakMb = 0;
    int status = -1;
};

// Runs program with args to its end; CPU time and peak memory from the kernel.
pid_t spawn(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& env, const std::string& log) {
    // Returns at once with the child running, so two recorders can overlap; every pid from here
    // must later go to wait, which reaps it and reads its usage. The argument and environment
    // arrays are built in the child, from its own copy of the parent's strings, so the pointers
    // stay valid up to execve.
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        // execve finds the end of both arrays by a null pointer, so each needs one as its last
        // entry.
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& e : env) {
            envp.push_back(const_cast<char*>(e.c_str()));
        }
        envp.push_back(nullptr);
        // Both streams are redirected before execve because the new program inherits them: its
        // messages land in the log and its normal output is dropped. If execve fails, the child
        // leaves with status 127, which main reports as a failed recorder.
        std::freopen(log.c_str(), "w", stderr);
        std::freopen("/dev/null", "w", stdout);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

// Blocks until that child ends. The figures belong to the process itself, so it does not matter
// which recorder finishes first or how long its result waits to be collected.
Usage wait(pid_t pid) {
    int status = 0;
    rusage use{};
    ::wait4(pid, &status, 0, &use);
    Usage u;
    // User and system time are summed as whole seconds plus microseconds: 2 s + 1 s and 900000 us
    // + 600000 us give 3 + 1.5 = 4.5 s.
    u.cpuSeconds = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                   static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    // Linux reports ru_maxrss in units of 1024 bytes, so this is in units of 1024 x 1024 bytes.
    u.peakMb = static_cast<double>(use.ru_maxrss) / 1024.0;
    // A child ended by a signal gets 128 plus the signal's number, as in a shell: signal 9 gives
    // 137. Such a status is never 0, so main's check catches it.
    u.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return u;
}

// Desktop work drawn with the core protocol, as programs draw: a desktop, an editor window
// where lines are typed and scroll, a small window dragged about, the pointer moving.
void desktopWork(const std::string& display, bool grainy, Clock::time_point end,
                 std::atomic<bool>* failed) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    // xcb_connect returns an object even when it cannot connect, so the error has to be asked for
    // separately.
    if (xcb_connection_has_error(c)) {
        *failed = true;
        return;
    }
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const auto window = [&](int x, int y, int w, int h, std::uint32_t colour) {
        const xcb_window_t id = xcb_generate_id(c);
        // The values must stand in the order of the mask's bits, lowest first: background pixel,
        // then override-redirect. The 1 keeps a window manager from placing or framing the window.
        const std::uint32_t values[] = {colour, 1};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, id, s->root, static_cast<std::int16_t>(x),
                          static_cast<std::int16_t>(y), static_cast<std::uint16_t>(w),
                          static_cast<std::uint16_t>(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          s->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c, id);
        return id;
    };
    // Each new window goes on top of its siblings, so the desktop has to be made first, then the
    // editor, then the dragged window.
    const xcb_window_t desktop = window(0, 0, kWidth, kHeight, 0x3A6EA5);
    if (grainy) {
        // A photo-like wallpaper (a gradient with grain), which no run of equal pixels
        // makes cheap, as the desktop's background: windows moved over it uncover it.
        const xcb_pixmap_t wallpaper = xcb_generate_id(c);
        xcb_create_pixmap(c, s->root_depth, wallpaper, desktop, kWidth, kHeight);
        const xcb_gcontext_t pgc = xcb_generate_id(c);
        xcb_create_gc(c, pgc, wallpaper, 0, nullptr);
        std::uint32_t grain = 1;
        // The picture is sent in bands because a core protocol request holds at most 262140 bytes.
        // A band of 1920 x 32 pixels at 4 bytes takes 245760 bytes and fits.
        constexpr int kRows = 32;
        std::vector<std::uint32_t> rows(static_cast<std::size_t>(kWidth) * kRows);
        // 1080 is not a multiple of 32: the 34th band starts at row 1056 and runs to 1087, and the
        // server clips the 8 rows below the pixmap.
        for (int y0 = 0; y0 < kHeight; y0 += kRows) {
            for (int y = 0; y < kRows; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    grain = grain * 1103515245u + 12345u;
                    // One offset from -8 to 8 serves all three channels, so the grain changes
                    // brightness more than hue. The generator starts from 1 each run, so the
                    // wallpaper is the same every time; the first pixel gets n = 0 and the colour
                    // 40, 90, 150.
                    const int n = static_cast<int>((grain >> 16) % 17) - 8;
                    const int r = std::clamp(40 + x * 120 / kWidth + n, 0, 255);
                    const int g = std::clamp(90 + (y0 + y) * 100 / kHeight + n, 0, 255);
                    const int b =
                        std::clamp(150 + (x + y0 + y) * 60 / (kWidth + kHeight) + n, 0, 255);
                    rows[static_cast<std::size_t>(y) * kWidth + x] =
                        static_cast<std::uint32_t>(r << 16 | g << 8 | b);
                }
            }
            xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, wallpaper, pgc, kWidth, kRows, 0,
                          static_cast<std::int16_t>(y0), 0, s->root_depth,
                          static_cast<std::uint32_t>(rows.size() * 4),
                          reinterpret_cast<const std::uint8_t*>(rows.data()));
        }
        xcb_change_window_attributes(c, desktop, XCB_CW_BACK_PIXMAP, &wallpaper);
        // Setting the background pixmap does not repaint what is already shown. Clearing does, and
        // a width and height of 0 reach to the window's far edges.
        xcb_clear_area(c, 0, desktop, 0, 0, 0, 0);
    }
    const xcb_window_t editor = window(200, 120, 1100, 760, 0xFFFFFF);
    const xcb_window_t dragged = window(1300, 200, 420, 300, 0xE8E8E0);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    // The context is created for the editor but also draws on the other two windows, which X
    // allows because they share its root and depth.
    xcb_create_gc(c, gc, editor, 0, nullptr);
    const auto fill = [&](xcb_window_t w, int x, int y, int width, int height, std::uint32_t rgb) {
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &rgb);
        const xcb_rectangle_t r{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                                static_cast<std::uint16_t>(width),
                                static_cast<std::uint16_t>(height)};
        xcb_poly_fill_rectangle(c, w, gc, 1, &r);
    };
    // Nothing draws these icons a second time. They sit at x 30 to 93, left of the editor and of
    // the dragged window's whole path, so they are never covered.
    for (int i = 0; i < 12; ++i) {
        fill(desktop, 30, 40 + i * 80, 64, 64, 0xF0C040 + static_cast<std::uint32_t>(i) * 0x0A0A);
    }
    fill(dragged, 0, 0, 420, 28, 0x204080);
    std::uint32_t seed = 7;
    const auto random = [&seed] {
        // The fixed seed gives the same sequence of words in every run. The low bits of such a
        // generator repeat quickly, so the shift drops eight of them.
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    int line = 0, column = 0, tick = 0;
    const int lineHeight = 18, lines = 40;
    while (Clock::now() < end) {
        // Tick 250 gives 250 / 100 = 2, the scrolling phase. A full cycle takes at least 20 s, so
        // shorter recordings miss some phases; one of 5 s sees typing and at most the start of the
        // dragging.
        const int phase = (tick / 100) % 4; // 5 s each: typing, dragging, scrolling, idle
        // Both phases run the same typing code. Scrolling begins once the 40 lines are full, and
        // line and column carry over from one phase to the next.
        if (phase == 0 || phase == 2) {
            // A word typed: letters as glyph-sized blocks.
            const int letters = 1 + static_cast<int>(random() % 6);
            for (int i = 0; i < letters && column < 120; ++i, ++column) {
                fill(editor, 20 + column * 8, 20 + line * lineHeight, 7, 12,
                     0x101010 + (random() % 0x40));
            }
            ++column;
            // A word starts below column 110 and has at most 6 letters, so the last letter is at
            // column 114 or less and ends at x 939, inside the 1100 pixel window.
            if (column >= 110 || random() % 9 == 0) {
                column = 0;
                if (++line >= lines) {
                    // Scroll by a line, as an editor scrolls: a copy within the window.
                    line = lines - 1;
                    xcb_copy_area(c, editor, editor, gc, 0, 20 + lineHeight, 0, 20, 1100,
                                  lineHeight * (lines - 1));
                    // The copy leaves the old text in the last line, so it is painted white before
                    // new words go there.
                    fill(editor, 0, 20 + line * lineHeight, 1100, lineHeight, 0xFFFFFF);
                }
            }
        } else if (phase == 1) {
            // x stays within 600 to 1400 and y within 50 to 450, so the 420 x 300 window never
            // leaves the screen. The first drag step, tick 100, jumps it from 1300, 200 to 617,
            // 435.
            const int x = 1000 + static_cast<int>(400 * std::sin(tick / 20.0));
            const int y = 250 + static_cast<int>(200 * std::cos(tick / 15.0));
            const std::uint32_t place[] = {static_cast<std::uint32_t>(x),
                                           static_cast<std::uint32_t>(y)};
            xcb_configure_window(c, dragged, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
            fill(dragged, 0, 0, 420, 28, 0x204080);
        }
        // The idle phase leaves even the pointer still, so the picture does not change for its 5
        // s.
        if (phase != 3) {
            xcb_warp_pointer(c, XCB_NONE, s->root, 0, 0, 0, 0,
                             static_cast<std::int16_t>(600 + (tick * 7) % 900),
                             static_cast<std::int16_t>(300 + (tick * 3) % 500));
        }
        // xcb queues requests in the client; without a flush per tick the steps would reach the
        // screen in bursts instead of one by one.
        xcb_flush(c);
        ++tick;
        std::this_thread::sleep_for(50ms);
    }
    xcb_disconnect(c);
}

} // namespace

int main(int argc, char** argv) {
    int seconds = 60;
    std::string keep;
    std::string keyInterval; // empty: the recorder's own placement
    bool grainy = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc) {
            // atoi gives 0 for text that is no number, so such a value, like any below 5, becomes
            // 5 seconds.
            seconds = std::max(5, std::atoi(argv[++i]));
        } else if (a == "--keep" && i + 1 < argc) {
            keep = argv[++i];
        } else if (a == "--key-interval" && i + 1 < argc) {
            keyInterval = argv[++i];
        } else if (a == "--wallpaper" && i + 1 < argc &&
                   (std::strcmp(argv[i + 1], "grain") == 0 ||
                    std::strcmp(argv[i + 1], "flat") == 0)) {
            // The value is checked before i moves on, so an unknown wallpaper falls through to the
            // usage message.
            grainy = std::strcmp(argv[++i], "grain") == 0;
        } else {
            std::fprintf(stderr, "usage: bench_record [--seconds N] [--keep DIR] [--wallpaper "
                                 "grain|flat] [--key-interval S]\n");
            return 2;
        }
    }
    // spawn uses execve, which does not search PATH, so the full path has to be found here.
    const std::string ffmpeg = norvi::session::findInPath("ffmpeg", std::getenv("PATH"));
    if (ffmpeg.empty()) {
        std::fprintf(stderr, "bench_record: needs the program ffmpeg (apt-get install ffmpeg)\n");
        return 1;
    }
    norvi::test::TempDir dir;
    const std::string out = keep.empty() ? dir.dir() : keep;
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // The caller's display settings are left out so that the children cannot pick up the
        // user's own session. The = in each prefix keeps variables whose names merely begin the
        // same way.
        if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("WAYLAND_DISPLAY=", 0) != 0 &&
            entry.rfind("XDG_SESSION_TYPE=", 0) != 0) {
            env.push_back(entry);
        }
    }
    norvi::session::XvfbServer x;
    std::string error;
    if (!x.start(std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24", env,
                 dir.path("xvfb.log"), Clock::now() + 20s, &error)) {
        std::fprintf(stderr, "bench_record: %s\n", error.c_str());
        return 1;
    }
    // Added only now because the display's name is known once the server runs. Both recorders get
    // this environment.
    env.push_back("DISPLAY=" + x.display());

    // The desktop first, so that both start on the same picture.
    std::atomic<bool> failed{false};
    // Of the 3 extra seconds the pause below takes 0.5, which leaves the recorders about 2.5 s to
    // start up and still see activity to their last frame.
    const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds + 3);
    std::thread work(desktopWork, x.display(), grainy, end, &failed);
    std::this_thread::sleep_for(500ms);

    const std::string nrf = out + "/bench.nrf";
    const std::string mkv = out + "/bench.mkv";
    const std::string secondsText = std::to_string(seconds);
    std::vector<std::string> recordArgs = {"record",     nrf,         "--rate",    "10",
                                           "--duration", secondsText, "--no-audio"};
    if (!keyInterval.empty()) {
        recordArgs.insert(recordArgs.end(), {"--key-interval", keyInterval});
    }
    const pid_t norviPid =
        spawn(norvi::test::buildProgram("norvi"), recordArgs, env, out + "/norvi.log");
    // -y lets FFmpeg overwrite a file left in a kept folder by an earlier run, where it would
    // otherwise refuse.
    const pid_t ffmpegPid = spawn(ffmpeg,
                                  {"-y",
                                   "-loglevel",
                                   "error",
                                   "-f",
                                   "x11grab",
                                   "-framerate",
                                   "10",
                                   "-video_size",
                                   std::to_string(kWidth) + "x" + std::to_string(kHeight),
                                   "-i",
                                   x.display(),
                                   "-t",
                                   secondsText,
                                   "-c:v",
                                   "libx264",
                                   "-qp",
                                   "0",
                                   "-preset",
                                   "ultrafast",
                                   mkv},
                                  env, out + "/ffmpeg.log");
    const Usage n = wait(norviPid);
    const Usage f = wait(ffmpegPid);
    // The thread holds a pointer to failed, a local of main, so it must end before main reads the
    // flag or returns.
    work.join();
    if (failed || n.status != 0 || f.status != 0) {
        std::fprintf(stderr, "bench_record: a recorder failed (norvi %d, ffmpeg %d); see %s\n",
                     n.status, f.status, out.c_str());
        return 1;
    }
    const double nBytes = static_cast<double>(std::filesystem::file_size(nrf));
    const double fBytes = static_cast<double>(std::filesystem::file_size(mkv));
    // The text built for the key interval is a temporary that lives until the end of this
    // statement, so its c_str() is valid during the call but could not be stored for later.
    std::printf("%d s of desktop work at 1920x1080, 10 frames a second, %s wallpaper, norvi's "
                "key chunks %s\n",
                seconds, grainy ? "grain" : "flat",
                keyInterval.empty() ? "placed by the screen's changes"
                                    : ("every " + keyInterval + " s").c_str());
    std::printf("%-34s %10s %12s %12s\n", "recorder", "CPU s", "file MB", "peak MB");
    std::printf("%-34s %10.2f %12.2f %12.1f\n", "norvi record", n.cpuSeconds, nBytes / 1e6,
                n.peakMb);
    std::printf("%-34s %10.2f %12.2f %12.1f\n", "ffmpeg x11grab libx264 -qp 0", f.cpuSeconds,
                fBytes / 1e6, f.peakMb);
    // Ratios below 1 favour norvi: 3 s against 8 s of CPU prints 0.38. The goals are only printed;
    // the exit status is 0 whether or not they are met.
    std::printf("norvi / ffmpeg: CPU %.2f, size %.2f (goals: CPU at most 0.50, size at most "
                "1.00, norvi's peak under 150 MB)\n",
                n.cpuSeconds / f.cpuSeconds, nBytes / fBytes);
    return 0;
}
