/*
 * Splits the client area from both ends: the edit toolbar takes the top, the timeline the bottom,
 * and a 4:3 preview fits into what is left between them. The button row hangs below the preview,
 * so the preview's final height must be known before the row is placed.
 */
#include "MainLayout.h"

#include <algorithm>

namespace norvi::editor {

MainLayout ComputeMainLayout(const MainLayoutInput& in) {
    MainLayout out;
    const int L = in.client.left();
    const int T = in.client.top();
    const int W = in.client.width();
    const int H = in.client.height();
    const int B = T + H;

    out.scrollAllowance = in.timelineScrolls ? 18 : 0;
    const int ht = 158 + out.scrollAllowance;
    out.timelineHeight = ht;
    const int hb = in.toolbarHeight;

    // With H = 600, a toolbar of 30 and no scroll bar, hp is 600 - (158 + 30 + 30) = 382 and wp
    // becomes 509.
    int hp = H - (ht + hb + 30);
    if (hp < 0)
        hp = 0;
    int wp = hp * 80 / 60;
    if (wp > W) {
        hp = W * 60 / 80;
        wp = hp * 80 / 60;
    }

    out.editToolbar = QRect(L, T, std::min(W, 400), hb);
    out.timeDisplay =
        QRect(L + W - in.timeDisplay.width(), T, in.timeDisplay.width(), in.timeDisplay.height());
    out.preview = QRect(L + (W - wp) / 2, T + hb, wp, hp);
    out.timeline = QRect(L + 23, B - ht - 2, W - 26, ht);

    const int x0 = W > 312 ? (W - 312) / 2 : 0;
    const int y0 = T + hb + hp;
    // Since hp reserves 30 pixels for the row, the first test can hide it only after hp was raised
    // to 0.
    out.rowShown = !(B - ht < y0 + 29 || B < ht);
    if (out.rowShown) {
        out.muteButton = QRect(L + x0, y0 + 4, 26, 23);
        out.volumeSlider = QRect(L + x0 + 27, y0 + 6, 100, 20);
        out.transportToolbar = QRect(L + x0 + 142, y0 + 6, 164, 20);
    } else {
        // Height 0 makes the rectangles empty, while position and width stay those of the visible
        // row.
        out.muteButton = QRect(L + x0, y0 + 4, 26, 0);
        out.volumeSlider = QRect(L + x0 + 27, y0 + 6, 100, 0);
        out.transportToolbar = QRect(L + x0 + 142, y0 + 6, 164, 0);
    }
    const int s = out.scrollAllowance;
    out.audioButton = QRect(L + 2, B - s - 62, 20, 60);
    out.videoButton = QRect(L + 2, B - s - 122, 20, 60);
    return out;
}

} // namespace norvi::editor
