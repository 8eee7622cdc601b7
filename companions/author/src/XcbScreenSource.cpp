/*
 * Captures an X11 screen, a region of it or the place of one window, as 24-bit images with the
 * pointer drawn in on request. openX11Screen builds the source, whose open must succeed before the
 * first grab, since it fixes the area's size and finds out which extensions the server has. Each
 * grab then follows the window, asks what was damaged, reads that box into clean_ and, if the
 * pointer is wanted, repairs shown_ from clean_ and draws the pointer on top. The remaining
 * functions pick a window by mouse click or report the screen's size, each over a short-lived
 * connection of its own.
 */
#include "author/XcbScreenSource.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <vector>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

namespace norvi::author {

namespace {

// xcb hands out replies allocated with malloc and leaves them to the caller, so they have to go
// back through free and not delete.
template <typename T> struct FreeReply {
    void operator()(T* reply) const { std::free(reply); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeReply<T>>;

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

std::string areaText(const Area& a) {
    return std::to_string(a.width) + "x" + std::to_string(a.height) + "+" + std::to_string(a.x) +
           "+" + std::to_string(a.y);
}

// The connection and its screen, closed when it goes.
struct Display {
    // xcb_connect returns an object even when it fails, and that object needs xcb_disconnect too.
    // Storing it here before the error check lets the destructor release it on the failing paths
    // as well.
    xcb_connection_t* connection = nullptr;
    xcb_screen_t* screen = nullptr;

    ~Display() {
        if (connection != nullptr) {
            xcb_disconnect(connection);
        }
    }
    bool open(const std::string& name, std::string* error) {
        // An empty name means the display from the environment. An environment variable that is
        // set but empty counts as missing.
        const char* chosen = name.empty() ? std::getenv("DISPLAY") : name.c_str();
        if (chosen == nullptr || *chosen == '\0') {
            *error = "no X display: DISPLAY is not set";
            return false;
        }
        int number = 0;
        connection = xcb_connect(chosen, &number);
        if (xcb_connection_has_error(connection)) {
            *error = std::string("cannot open the X display ") + chosen;
            return false;
        }
        // The number comes from the display name: ":0.1" gives 1, so the loop steps once and stops
        // at the second screen. If the name asks for more screens than there are, rem reaches 0
        // and the open fails below.
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
        for (int i = 0; i < number && it.rem > 0; ++i) {
            xcb_screen_next(&it);
        }
        if (it.rem == 0) {
            *error = std::string("the X display ") + chosen + " has no screen";
            return false;
        }
        screen = it.data;
        return true;
    }
};

// After open the size of area_ stays fixed and only its origin may move, so clean_, shown_ and the
// shared segment keep fitting. The images that grab returns belong to this object, and a later
// grab writes into them again.
class XcbScreenSource final : public ScreenSource {
public:
    // The ids are nonzero only once open has a connection, so a source whose open failed early
    // skips these steps. Requests are merely queued by xcb, hence the flush at the end; display_
    // disconnects afterwards, when the members are destroyed.
    ~XcbScreenSource() override {
        if (shmSeg_ != 0) {
            xcb_shm_detach(display_.connection, shmSeg_);
        }
        if (shm_ != nullptr) {
            ::shmdt(shm_);
        }
        if (damage_ != 0) {
            xcb_damage_destroy(display_.connection, damage_);
        }
        if (region_ != 0) {
            xcb_xfixes_destroy_region(display_.connection, region_);
        }
        if (display_.connection != nullptr) {
            xcb_flush(display_.connection);
        }
    }

    bool open(const X11Options& options, std::string* error);

    std::uint32_t width() const override { return clean_.width; }
    std::uint32_t height() const override { return clean_.height; }
    const screen::Image* grab(bool* changed) override;
    std::string error() const override { return error_; }

private:
    xcb_connection_t* c() const { return display_.connection; }
    bool readRect(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h);
    // The damaged box within the area since the last call; false when nothing changed.
    bool takeDamage(std::int32_t* x0, std::int32_t* y0, std::int32_t* x1, std::int32_t* y1);
    bool followWindow();
    const screen::Image* fail(const std::string& why) {
        error_ = why;
        return nullptr;
    }

    Display display_;
    // In screen coordinates and wholly on the screen; boxes passed to readRect and those from
    // takeDamage are relative to its corner.
    Area area_;
    // 0 means that no window is followed and the area stays put.
    std::uint32_t window_ = 0;
    bool pointer_ = true;
    screen::Image clean_; // the screen without the pointer
    screen::Image shown_; // with it
    bool first_ = true;
    std::string error_;

    // Set together with shmSeg_, and only after the server has attached the segment; null makes
    // readRect fall back to GetImage.
    std::uint8_t* shm_ = nullptr;
    xcb_shm_seg_t shmSeg_ = 0;
    std::vector<std::uint8_t> rows_; // what GetImage returned, without shared memory

    // 0 when damage is not tracked, in which case each grab reads the full area.
    xcb_damage_damage_t damage_ = 0;
    xcb_xfixes_region_t region_ = 0;
    // The server assigns event numbers to extensions at run time, so a damage event is recognised
    // by this base plus XCB_DAMAGE_NOTIFY.
    std::uint8_t damageEvent_ = 0;
    bool xfixes_ = false;

    // The pointer as drawn into shown_ (in area coordinates).
    std::uint32_t pointerSerial_ = 0;
    Area pointerAt_;
    // Says whether shown_ holds a pointer right now, and so whether the place in pointerAt_ must
    // be repaired before the next drawing.
    bool pointerDrawn_ = false;
    std::vector<std::uint32_t> pointerImage_;
};

bool XcbScreenSource::open(const X11Options& options, std::string* error) {
    if (!display_.open(options.display, error)) {
        return false;
    }
    xcb_screen_t* s = display_.screen;
    // 24-bit colour in 32-bit pixels, blue first: what every local server of today gives.
    bool readable = false;
    const xcb_setup_t* setup = xcb_get_setup(c());
    // readRect copies three bytes out of every four without converting anything, so another pixel
    // size or byte order has to be turned away here.
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f)) {
        if (f.data->depth == s->root_depth && f.data->bits_per_pixel == 32) {
            readable = (s->root_depth == 24 || s->root_depth == 32) &&
                       setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
        }
    }
    if (!readable) {
        *error = "the screen's pixel format (depth " + std::to_string(s->root_depth) +
                 ") cannot be recorded; 24-bit colour is needed";
        return false;
    }
    const Area whole{0, 0, s->width_in_pixels, s->height_in_pixels};
    if (options.window != 0) {
        window_ = options.window;
        const Reply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(c(), xcb_get_geometry(c(), window_), nullptr));
        if (!geometry) {
            *error = "there is no window " + hex(window_) + " on this display";
            return false;
        }
        // A pixmap has a geometry too; only a window has attributes.
        const Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c(), xcb_get_window_attributes(c(), window_), nullptr));
        if (!attributes) {
            *error = hex(window_) + " on this display is not a window";
            return false;
        }
        // Its place on the screen would show whatever lies there instead.
        if (attributes->map_state != XCB_MAP_STATE_VIEWABLE) {
            *error = "the window " + hex(window_) + " is not shown on the screen";
            return false;
        }
        const Reply<xcb_translate_coordinates_reply_t> place(xcb_translate_coordinates_reply(
            c(), xcb_translate_coordinates(c(), window_, s->root, 0, 0), nullptr));
        if (!place) {
            *error = "there is no window " + hex(window_) + " on this display";
            return false;
        }
        // The part on the screen.
        const std::int32_t x0 = std::max<std::int32_t>(place->dst_x, 0);
        const std::int32_t y0 = std::max<std::int32_t>(place->dst_y, 0);
        const std::int32_t x1 = std::min<std::int32_t>(place->dst_x + geometry->width, whole.width);
        const std::int32_t y1 =
            std::min<std::int32_t>(place->dst_y + geometry->height, whole.height);
        if (x1 <= x0 || y1 <= y0) {
            *error = "the window " + hex(window_) + " is not on the screen";
            return false;
        }
        area_ = {x0, y0, static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0)};
    } else if (options.area) {
        area_ = *options.area;
        // The sums are done in 64 bits so that a large width cannot wrap around and pass the test.
        if (area_.x < 0 || area_.y < 0 || area_.x + std::int64_t{area_.width} > whole.width ||
            area_.y + std::int64_t{area_.height} > whole.height) {
            *error = "the region " + areaText(area_) + " lies outside the screen (" +
                     std::to_string(whole.width) + "x" + std::to_string(whole.height) + ")";
            return false;
        }
    } else {
        area_ = whole;
    }
    if (area_.width > screen::kMaxDimension || area_.height > screen::kMaxDimension) {
        *error = "the screen is larger than " + std::to_string(screen::kMaxDimension) +
                 " pixels a side; choose a region";
        return false;
    }
    clean_ = screen::Image(area_.width, area_.height);
    pointer_ = options.pointer;

    // Shared memory when the server has it (a local display).
    const xcb_query_extension_reply_t* shmExt = xcb_get_extension_data(c(), &xcb_shm_id);
    if (shmExt != nullptr && shmExt->present) {
        // Room for the full area at four bytes a pixel; smaller boxes use the front of the same
        // segment.
        const std::size_t bytes = std::size_t{area_.width} * area_.height * 4;
        const int id = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id >= 0) {
            void* at = ::shmat(id, nullptr, 0);
            if (at != reinterpret_cast<void*>(-1)) {
                const xcb_shm_seg_t seg = xcb_generate_id(c());
                // The checked request waits for the server's answer. A server on another machine
                // cannot attach the segment, and that shows here, before any read relies on it;
                // the source then works through GetImage.
                xcb_generic_error_t* e =
                    xcb_request_check(c(), xcb_shm_attach_checked(c(), seg, id, 0));
                if (e == nullptr) {
                    shm_ = static_cast<std::uint8_t*>(at);
                    shmSeg_ = seg;
                } else {
                    std::free(e);
                    ::shmdt(at);
                }
            }
            // Gone with the last detach, also when this process dies.
            ::shmctl(id, IPC_RMID, nullptr);
        }
    }
    const xcb_query_extension_reply_t* fixesExt = xcb_get_extension_data(c(), &xcb_xfixes_id);
    if (fixesExt != nullptr && fixesExt->present) {
        // XFixes expects the version to be agreed before its other requests. Regions came with
        // version 2, and takeDamage needs them; without xfixes_ the pointer is not drawn either.
        const Reply<xcb_xfixes_query_version_reply_t> v(xcb_xfixes_query_version_reply(
            c(), xcb_xfixes_query_version(c(), XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
            nullptr));
        xfixes_ = v && v->major_version >= 2;
    }
    const xcb_query_extension_reply_t* damageExt = xcb_get_extension_data(c(), &xcb_damage_id);
    if (options.damage && xfixes_ && damageExt != nullptr && damageExt->present) {
        const Reply<xcb_damage_query_version_reply_t> v(xcb_damage_query_version_reply(
            c(), xcb_damage_query_version(c(), XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION),
            nullptr));
        if (v) {
            damage_ = xcb_generate_id(c());
            // At this level the server sends one event when the damage goes from empty to
            // non-empty, and then stays silent until the damage is subtracted. takeDamage
            // therefore has to subtract after each notice.
            xcb_damage_create(c(), damage_, s->root, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
            region_ = xcb_generate_id(c());
            xcb_xfixes_create_region(c(), region_, 0, nullptr);
            damageEvent_ = damageExt->first_event;
        }
    }
    xcb_flush(c());
    return true;
}

// Copies one box of the screen into the same place in clean_. The box is given in area coordinates
// and must lie inside the area, because the row arithmetic below checks nothing; grab passes
// either the full area or a box clamped by takeDamage.
bool XcbScreenSource::readRect(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
    const std::int16_t sx = static_cast<std::int16_t>(area_.x + x);
    const std::int16_t sy = static_cast<std::int16_t>(area_.y + y);
    const std::uint8_t* pixels = nullptr;
    // Declared outside the branch because pixels points into this reply, which has to live until
    // the copy is done.
    Reply<xcb_get_image_reply_t> plain;
    if (shm_ != nullptr) {
        // The reply carries no pixels. It tells that the server has finished writing them to the
        // segment, so shm_ may be read only after it has arrived.
        const Reply<xcb_shm_get_image_reply_t> r(xcb_shm_get_image_reply(
            c(),
            xcb_shm_get_image(c(), display_.screen->root, sx, sy, static_cast<std::uint16_t>(w),
                              static_cast<std::uint16_t>(h), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                              shmSeg_, 0),
            nullptr));
        if (!r) {
            return false;
        }
        pixels = shm_;
    } else {
        plain.reset(xcb_get_image_reply(
            c(),
            xcb_get_image(c(), XCB_IMAGE_FORMAT_Z_PIXMAP, display_.screen->root, sx, sy,
                          static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), ~0u),
            nullptr));
        if (!plain || static_cast<std::size_t>(xcb_get_image_data_length(plain.get())) <
                          std::size_t{w} * h * 4) {
            return false;
        }
        pixels = xcb_get_image_data(plain.get());
    }
    for (std::uint32_t row = 0; row < h; ++row) {
        // Rows follow each other without padding at 32 bits a pixel, and the stride is that of the
        // box, not of the area: a box 10 wide has rows of 40 bytes.
        const std::uint8_t* in = pixels + std::size_t{row} * w * 4;
        std::uint8_t* out = clean_.row(static_cast<std::uint32_t>(y) + row) + std::size_t(x) * 3;
        for (std::uint32_t i = 0; i < w; ++i, in += 4, out += 3) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
        }
    }
    return true;
}

bool XcbScreenSource::takeDamage(std::int32_t* x0, std::int32_t* y0, std::int32_t* x1,
                                 std::int32_t* y1) {
    bool notified = false;
    // The queue is emptied completely, other events included, so it cannot grow from grab to grab.
    // The mask removes the bit that marks events sent by another client.
    while (xcb_generic_event_t* event = xcb_poll_for_event(c())) {
        if ((event->response_type & 0x7F) == damageEvent_ + XCB_DAMAGE_NOTIFY) {
            notified = true;
        }
        std::free(event);
    }
    if (!notified) {
        return false;
    }
    // Moves the damage into our region and empties it, so that what is drawn from now on
    // is reported again.
    xcb_damage_subtract(c(), damage_, XCB_NONE, region_);
    const Reply<xcb_xfixes_fetch_region_reply_t> r(
        xcb_xfixes_fetch_region_reply(c(), xcb_xfixes_fetch_region(c(), region_), nullptr));
    if (!r) {
        // Unknown: read everything.
        *x0 = 0, *y0 = 0, *x1 = static_cast<std::int32_t>(area_.width),
        *y1 = static_cast<std::int32_t>(area_.height);
        return true;
    }
    const xcb_rectangle_t* rects = xcb_xfixes_fetch_region_rectangles(r.get());
    const int count = xcb_xfixes_fetch_region_rectangles_length(r.get());
    *x0 = *y0 = INT32_MAX;
    *x1 = *y1 = INT32_MIN;
    // Joins the rectangles into one box in area coordinates. With the area at x 100, a rectangle
    // at x 90 that is 50 wide spans -10 to 40, which is clamped to 0 to 40 below.
    for (int i = 0; i < count; ++i) {
        const xcb_rectangle_t& rect = rects[i];
        *x0 = std::min<std::int32_t>(*x0, rect.x - area_.x);
        *y0 = std::min<std::int32_t>(*y0, rect.y - area_.y);
        *x1 = std::max<std::int32_t>(*x1, rect.x + rect.width - area_.x);
        *y1 = std::max<std::int32_t>(*y1, rect.y + rect.height - area_.y);
    }
    *x0 = std::max(*x0, 0);
    *y0 = std::max(*y0, 0);
    *x1 = std::min(*x1, static_cast<std::int32_t>(area_.width));
    *y1 = std::min(*y1, static_cast<std::int32_t>(area_.height));
    // An empty box means that the damage lay outside the area. No rectangles at all end up here
    // too, as the starting values leave x1 below x0.
    return *x1 > *x0 && *y1 > *y0;
}

// Moves the area to where the window is now and tells whether its origin changed. The size stays
// as open set it, even when the window is resized.
bool XcbScreenSource::followWindow() {
    const Reply<xcb_translate_coordinates_reply_t> place(xcb_translate_coordinates_reply(
        c(), xcb_translate_coordinates(c(), window_, display_.screen->root, 0, 0), nullptr));
    if (!place) {
        return false; // gone: the area stays where the window was
    }
    const std::int32_t maxX =
        display_.screen->width_in_pixels - static_cast<std::int32_t>(area_.width);
    const std::int32_t maxY =
        display_.screen->height_in_pixels - static_cast<std::int32_t>(area_.height);
    // Keeps the area on the screen, where readRect needs it. On a screen 1920 wide, an area 400
    // wide stops at x 1520 even if the window goes on to 1700.
    const std::int32_t x = std::clamp<std::int32_t>(place->dst_x, 0, maxX);
    const std::int32_t y = std::clamp<std::int32_t>(place->dst_y, 0, maxY);
    if (x == area_.x && y == area_.y) {
        return false;
    }
    area_.x = x;
    area_.y = y;
    return true;
}

const screen::Image* XcbScreenSource::grab(bool* changed) {
    *changed = false;
    if (xcb_connection_has_error(c())) {
        return fail("the X display closed");
    }
    const bool moved = window_ != 0 && followWindow();
    std::int32_t x0 = 0, y0 = 0;
    std::int32_t x1 = static_cast<std::int32_t>(area_.width);
    std::int32_t y1 = static_cast<std::int32_t>(area_.height);
    // After a move each pixel of clean_ belongs to another place on the screen, so damage alone
    // would not be enough and the full area is read.
    bool read = first_ || moved || damage_ == 0;
    if (!read) {
        read = takeDamage(&x0, &y0, &x1, &y1);
    } else if (damage_ != 0) {
        // The damage is still taken, before the read, so that the server can report again. The box
        // is dropped, and x0 to y1 keep covering the full area.
        std::int32_t a, b, cc, d;
        takeDamage(&a, &b, &cc, &d); // what it reported is read in full now
    }
    if (read) {
        if (!readRect(x0, y0, static_cast<std::uint32_t>(x1 - x0),
                      static_cast<std::uint32_t>(y1 - y0))) {
            return fail(xcb_connection_has_error(c()) ? "the X display closed"
                                                      : "cannot read the screen");
        }
        *changed = true;
    }
    // Cleared only after a successful read, so a first grab that fails is followed by another full
    // one.
    first_ = false;
    if (!pointer_ || !xfixes_) {
        return &clean_;
    }

    const Reply<xcb_xfixes_get_cursor_image_reply_t> cursor(
        xcb_xfixes_get_cursor_image_reply(c(), xcb_xfixes_get_cursor_image(c()), nullptr));
    Area at = pointerAt_;
    bool visible = false;
    if (cursor && cursor->width > 0 && cursor->height > 0) {
        // The server reports where the hotspot is, while drawing needs the top left corner: a
        // pointer at x 500 with its hotspot at 4, in an area that starts at 100, goes to 396.
        at = {cursor->x - cursor->xhot - area_.x, cursor->y - cursor->yhot - area_.y, cursor->width,
              cursor->height};
        visible = at.x < static_cast<std::int32_t>(area_.width) &&
                  at.y < static_cast<std::int32_t>(area_.height) &&
                  at.x + static_cast<std::int32_t>(at.width) > 0 &&
                  at.y + static_cast<std::int32_t>(at.height) > 0;
    }
    // The serial changes with the pointer's shape, so an arrow that turns into a hand without
    // moving counts as a change. An invisible pointer counts only in the grab where it disappears.
    const bool pointerChanged =
        visible != pointerDrawn_ ||
        (visible && (!(at == pointerAt_) || cursor->cursor_serial != pointerSerial_));
    // This is the first picture with a pointer: shown_ has no size yet, so it is copied whole and
    // there is nothing to repair.
    if (shown_.width != clean_.width || shown_.height != clean_.height) {
        shown_ = clean_;
    } else if (read || pointerChanged) {
        // The changed box and the old pointer's place come back from the clean image.
        const auto restore = [this](std::int32_t ax, std::int32_t ay, std::int32_t bx,
                                    std::int32_t by) {
            ax = std::max(ax, 0);
            ay = std::max(ay, 0);
            bx = std::min(bx, static_cast<std::int32_t>(clean_.width));
            by = std::min(by, static_cast<std::int32_t>(clean_.height));
            for (std::int32_t y = ay; y < by; ++y) {
                std::memcpy(shown_.row(static_cast<std::uint32_t>(y)) + std::size_t(ax) * 3,
                            clean_.row(static_cast<std::uint32_t>(y)) + std::size_t(ax) * 3,
                            std::size_t(bx - ax) * 3);
            }
        };
        // Both repairs come before the drawing. The pointer is blended over what is already there,
        // so drawing it onto its old self would make its soft edges darker or denser with each
        // grab.
        if (read) {
            restore(x0, y0, x1, y1);
        }
        if (pointerDrawn_) {
            restore(pointerAt_.x, pointerAt_.y,
                    pointerAt_.x + static_cast<std::int32_t>(pointerAt_.width),
                    pointerAt_.y + static_cast<std::int32_t>(pointerAt_.height));
        }
    }
    if (visible) {
        // The pixels are copied out only for a new shape. The test for empty covers the first
        // pointer, whose serial could happen to equal the initial 0.
        if (cursor->cursor_serial != pointerSerial_ || pointerImage_.empty()) {
            const std::uint32_t* argb = xcb_xfixes_get_cursor_image_cursor_image(cursor.get());
            pointerImage_.assign(argb, argb + std::size_t{cursor->width} * cursor->height);
            pointerSerial_ = cursor->cursor_serial;
        }
        // A read is reason enough to draw again, even with the pointer at rest, because the repair
        // above has just wiped it from its old place.
        if (read || pointerChanged || !pointerDrawn_) {
            drawPointer(&shown_, pointerImage_.data(), at.width, at.height, at.x, at.y);
        }
    }
    pointerAt_ = at;
    pointerDrawn_ = visible;
    *changed = read || pointerChanged;
    return &shown_;
}

} // namespace

// Either sign is enough: the session type, or a Wayland display that is set and not empty. An
// empty result means that nothing stands in the way.
std::string waylandProblem() {
    const char* session = std::getenv("XDG_SESSION_TYPE");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((session != nullptr && std::strcmp(session, "wayland") == 0) ||
        (wayland != nullptr && *wayland != '\0')) {
        return "this is a Wayland session: screen capture needs an X11 session for now "
               "(log in with an X11 session, or use norvi import with a screen video)";
    }
    return {};
}

std::unique_ptr<ScreenSource> openX11Screen(const X11Options& options, std::string* error) {
    // Only the default display is checked. A caller who names a display gets a connection attempt
    // even within a Wayland session.
    if (options.display.empty()) {
        if (std::string problem = waylandProblem(); !problem.empty()) {
            *error = problem;
            return nullptr;
        }
    }
    auto source = std::make_unique<XcbScreenSource>();
    if (!source->open(options, error)) {
        return nullptr;
    }
    return source;
}

// Lets the user click on a window and returns its id, or 0 with *error set if the display or the
// pointer cannot be had, a key is pressed or the time runs out.
std::uint32_t pickX11Window(const std::string& display, std::uint32_t timeoutMs,
                            std::string* error) {
    Display d;
    if (!d.open(display, error)) {
        return 0;
    }
    xcb_connection_t* c = d.connection;
    // A cross from the cursor font.
    const xcb_font_t font = xcb_generate_id(c);
    xcb_open_font(c, font, 6, "cursor");
    const xcb_cursor_t cross = xcb_generate_id(c);
    constexpr std::uint16_t kCrosshair = 34;
    // In the cursor font each shape is followed by its mask, hence the + 1. The colours are black
    // for the cross and white for its outline.
    xcb_create_glyph_cursor(c, cross, font, font, kCrosshair, kCrosshair + 1, 0, 0, 0, 0xFFFF,
                            0xFFFF, 0xFFFF);
    // Until the grab ends, clicks come here and not to the windows below. It fails while another
    // client has the pointer grabbed; returning then drops the connection, and with it the font
    // and the cursor.
    const Reply<xcb_grab_pointer_reply_t> grab(xcb_grab_pointer_reply(
        c,
        xcb_grab_pointer(c, 0, d.screen->root, XCB_EVENT_MASK_BUTTON_PRESS, XCB_GRAB_MODE_ASYNC,
                         XCB_GRAB_MODE_ASYNC, d.screen->root, cross, XCB_CURRENT_TIME),
        nullptr));
    if (!grab || grab->status != XCB_GRAB_STATUS_SUCCESS) {
        *error = "another program holds the pointer";
        return 0;
    }
    xcb_grab_keyboard(c, 0, d.screen->root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC,
                      XCB_GRAB_MODE_ASYNC);
    // Polling for events sends nothing, so the queued keyboard grab has to be pushed out before
    // the wait begins.
    xcb_flush(c);
    std::uint32_t picked = 0;
    const int fd = xcb_get_file_descriptor(c);
    std::uint32_t waited = 0;
    bool done = false;
    // Each idle round counts as 50 ms, so a limit of 120 gives up after three of them, and a limit
    // of 0 does not wait at all.
    while (!done && waited < timeoutMs && !xcb_connection_has_error(c)) {
        xcb_generic_event_t* event = xcb_poll_for_event(c);
        if (event == nullptr) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 50);
            waited += 50;
            continue;
        }
        const std::uint8_t type = event->response_type & 0x7F;
        if (type == XCB_BUTTON_PRESS) {
            const auto* press = reinterpret_cast<xcb_button_press_event_t*>(event);
            // The grab is on the root window, so child is the top-level window under the pointer,
            // which may be a window manager's frame. A click on the bare background has no child
            // and picks the root itself.
            picked = press->child != XCB_NONE ? press->child : press->root;
            done = true;
        } else if (type == XCB_KEY_PRESS) {
            done = true; // any key, Escape included, gives up
        }
        std::free(event);
    }
    // A click, a key, a timeout and a lost connection all pass through here, so the pointer and
    // keyboard are released before the result is judged.
    xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
    xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
    xcb_free_cursor(c, cross);
    xcb_close_font(c, font);
    xcb_flush(c);
    if (picked == 0) {
        *error = "no window was chosen";
    }
    return picked;
}

bool x11ScreenSize(const std::string& display, std::uint32_t* width, std::uint32_t* height,
                   std::string* error) {
    // The size is part of what the server sends on connecting, so no further request is needed,
    // and the connection closes on return. On failure *width and *height are left untouched.
    Display d;
    if (!d.open(display, error)) {
        return false;
    }
    *width = d.screen->width_in_pixels;
    *height = d.screen->height_in_pixels;
    return true;
}

} // namespace norvi::author
