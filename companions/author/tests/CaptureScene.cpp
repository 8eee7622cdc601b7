// A desktop with known content at known times, for the recorder's tests: a window over the
// whole screen shows still states (text lines appear one by one, a rectangle rests) with a
// moving rectangle between them. In the middle of every still state it saves the screen as
// a PPM picture and logs the state's times on the steady clock:
//
//   capture_scene LOGFILE OUTDIR [STILLS [WxH+X+Y GOFILE]]
//
// With a geometry the states are drawn in a top-level window of that size and place
// instead, which moves once, by (120, 100), after the second still; the pictures are the
// window's content. It logs the window's id, then waits for GOFILE to exist before the
// first state. It also makes a pixmap and a window that is never shown, for callers that
// need ids that are no window to record.
//
// LOGFILE lines: "window ID", "pixmap ID", "hidden ID" (window mode, hexadecimal), "pointer
// X Y", "still N BEGIN_MS END_MS PICTURE" (CLOCK_MONOTONIC ms, the clock of
// std::chrono::steady_clock), "done".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include <xcb/xcb.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kStillMs = 1200;
constexpr int kMoveMs = 500;
constexpr int kMoveStepMs = 20;

long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

struct Scene {
    xcb_connection_t* c = nullptr;
    xcb_screen_t* screen = nullptr;
    xcb_window_t window = 0;
    xcb_drawable_t picture = 0; // what savePicture reads
    xcb_gcontext_t gc = 0;
    xcb_font_t font = 0;
    int width = 0;
    int height = 0;

    void colour(std::uint32_t rgb) { xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &rgb); }
    void fill(int x, int y, int w, int h, std::uint32_t rgb) {
        colour(rgb);
        const xcb_rectangle_t r{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                                static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h)};
        xcb_poly_fill_rectangle(c, window, gc, 1, &r);
    }
    void text(int x, int y, const std::string& s) {
        if (font != 0) {
            const std::uint32_t values[] = {0x202020, 0xF0F0E8};
            xcb_change_gc(c, gc, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND, values);
            xcb_image_text_8(c, static_cast<std::uint8_t>(s.size()), window, gc,
                             static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), s.c_str());
        } else {
            // No fonts on this server: a word is a block per letter.
            for (std::size_t i = 0; i < s.size(); ++i) {
                if (s[i] != ' ') {
                    fill(x + static_cast<int>(i) * 7, y - 9, 6, 10, 0x202020);
                }
            }
        }
    }
    // Waits until the server has done everything asked so far.
    void sync() { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

    void rectangleAt(int index, double along) {
        // Rest places of the moving rectangle, and the way between two of them.
        const int x0 = 60 + index * 90, x1 = 60 + (index + 1) * 90;
        const int y0 = height / 2 + (index % 2) * 60, y1 = height / 2 + ((index + 1) % 2) * 60;
        const int x = x0 + static_cast<int>((x1 - x0) * along);
        const int y = y0 + static_cast<int>((y1 - y0) * along);
        fill(0, height / 2 - 10, width, 160, 0xD8E0F0);
        fill(x, y, 80, 40, 0xC03020);
    }

    void state(int index) {
        rectangleAt(index, 0);
        for (int line = 0; line <= index; ++line) {
            text(40, 50 + line * 24,
                 "Line " + std::to_string(line + 1) +
                     ": the quick brown fox jumps over the lazy dog");
        }
    }

    // The screen, or in window mode the window's content.
    bool savePicture(const std::string& path) {
        xcb_get_image_reply_t* image =
            xcb_get_image_reply(c,
                                xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, picture, 0, 0,
                                              static_cast<std::uint16_t>(width),
                                              static_cast<std::uint16_t>(height), ~0u),
                                nullptr);
        if (image == nullptr) {
            return false;
        }
        const std::uint8_t* bgrx = xcb_get_image_data(image);
        std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
        for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i) {
            rgb[i * 3] = bgrx[i * 4 + 2];
            rgb[i * 3 + 1] = bgrx[i * 4 + 1];
            rgb[i * 3 + 2] = bgrx[i * 4];
        }
        std::free(image);
        std::ofstream out(path, std::ios::binary);
        out << "P6\n" << width << " " << height << "\n255\n";
        out.write(reinterpret_cast<const char*>(rgb.data()),
                  static_cast<std::streamsize>(rgb.size()));
        return static_cast<bool>(out);
    }
};

void sleepUntil(long long ms) {
    std::this_thread::sleep_until(Clock::time_point(std::chrono::milliseconds(ms)));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: capture_scene LOGFILE OUTDIR [STILLS [WxH+X+Y GOFILE]]\n");
        return 2;
    }
    const std::string outDir = argv[2];
    const int stills = argc > 3 ? std::atoi(argv[3]) : 5;
    std::ofstream log(argv[1]);
    Scene s;
    s.c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(s.c)) {
        std::fprintf(stderr, "capture_scene: no display\n");
        return 1;
    }
    s.screen = xcb_setup_roots_iterator(xcb_get_setup(s.c)).data;
    s.width = s.screen->width_in_pixels;
    s.height = s.screen->height_in_pixels;
    int x = 0, y = 0;
    const bool windowMode = argc > 5;
    if (windowMode && std::sscanf(argv[4], "%dx%d+%d+%d", &s.width, &s.height, &x, &y) != 4) {
        std::fprintf(stderr, "capture_scene: the geometry is WxH+X+Y\n");
        return 2;
    }
    const auto makeWindow = [&s](int wx, int wy) {
        const xcb_window_t id = xcb_generate_id(s.c);
        const std::uint32_t values[] = {0xF0F0E8, 1};
        xcb_create_window(s.c, XCB_COPY_FROM_PARENT, id, s.screen->root,
                          static_cast<std::int16_t>(wx), static_cast<std::int16_t>(wy),
                          static_cast<std::uint16_t>(s.width), static_cast<std::uint16_t>(s.height),
                          0, XCB_WINDOW_CLASS_INPUT_OUTPUT, s.screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        return id;
    };
    s.window = makeWindow(x, y);
    s.picture = windowMode ? s.window : s.screen->root;
    s.gc = xcb_generate_id(s.c);
    xcb_create_gc(s.c, s.gc, s.window, 0, nullptr);
    s.font = xcb_generate_id(s.c);
    if (xcb_generic_error_t* e =
            xcb_request_check(s.c, xcb_open_font_checked(s.c, s.font, 5, "fixed"))) {
        std::free(e);
        s.font = 0;
    } else {
        xcb_change_gc(s.c, s.gc, XCB_GC_FONT, &s.font);
    }
    xcb_map_window(s.c, s.window);
    // The pointer rests in a corner, where the tests leave it out of the comparison.
    const int px = s.screen->width_in_pixels - 24, py = s.screen->height_in_pixels - 24;
    xcb_warp_pointer(s.c, XCB_NONE, s.screen->root, 0, 0, 0, 0, static_cast<std::int16_t>(px),
                     static_cast<std::int16_t>(py));
    if (windowMode) {
        const xcb_pixmap_t pixmap = xcb_generate_id(s.c);
        xcb_create_pixmap(s.c, s.screen->root_depth, pixmap, s.window, 16, 16);
        const xcb_window_t hidden = makeWindow(0, 0);
        s.fill(0, 0, s.width, s.height, 0xF0F0E8);
        s.sync();
        char ids[96];
        std::snprintf(ids, sizeof ids, "window 0x%x\npixmap 0x%x\nhidden 0x%x", s.window, pixmap,
                      hidden);
        log << ids << std::endl;
        const std::string go = argv[5];
        const long long deadline = nowMs() + 30000;
        while (!std::ifstream(go) && nowMs() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    s.sync();
    log << "pointer " << px << " " << py << std::endl;

    const long long start = nowMs();
    for (int i = 0; i < stills; ++i) {
        const long long at = start + static_cast<long long>(i) * (kStillMs + kMoveMs);
        sleepUntil(at);
        if (i == 0) {
            s.fill(0, 0, s.width, s.height, 0xF0F0E8);
        }
        s.state(i);
        s.sync();
        const long long begin = nowMs();
        sleepUntil(at + kStillMs / 2);
        const std::string picture = outDir + "/still-" + std::to_string(i) + ".ppm";
        if (!s.savePicture(picture)) {
            std::fprintf(stderr, "capture_scene: cannot read the screen\n");
            return 1;
        }
        sleepUntil(at + kStillMs);
        const long long end = nowMs();
        log << "still " << i << " " << begin << " " << end << " " << picture << std::endl;
        if (windowMode && i == 1) {
            const std::uint32_t place[] = {static_cast<std::uint32_t>(x + 120),
                                           static_cast<std::uint32_t>(y + 100)};
            xcb_configure_window(s.c, s.window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
        }
        for (int t = kMoveStepMs; t < kMoveMs; t += kMoveStepMs) {
            s.rectangleAt(i, static_cast<double>(t) / kMoveMs);
            xcb_flush(s.c);
            sleepUntil(at + kStillMs + t);
        }
    }
    s.sync();
    log << "done" << std::endl;
    xcb_disconnect(s.c);
    return 0;
}
