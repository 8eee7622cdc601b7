// Where the main window puts its children for a client size.
#pragma once

#include <QRect>

namespace norvi::editor {

struct MainLayoutInput {
    QRect client;                 // client rectangle (left, top, width, height)
    int toolbarHeight = 0;        // the edit toolbar's own height
    QSize timeDisplay;            // the time display's own size
    bool timelineScrolls = false; // the timeline's content is wider than width - 28
};

struct MainLayout {
    int timelineHeight = 0;
    int scrollAllowance = 0; // 18 while the timeline shows its scroll bar
    QRect editToolbar;
    QRect timeDisplay;
    QRect preview;
    QRect timeline;
    bool rowShown = false; // mute button, volume slider and transport toolbar
    QRect muteButton;
    QRect volumeSlider;
    QRect transportToolbar;
    QRect audioButton;
    QRect videoButton;
};

MainLayout ComputeMainLayout(const MainLayoutInput& input);

} // namespace norvi::editor
