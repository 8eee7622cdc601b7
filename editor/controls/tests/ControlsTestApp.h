// The one QApplication of the controls' test program, on the offscreen platform unless the
// environment names another.
#pragma once

#include <QApplication>

namespace norvi::editor {

inline void ensureTestApplication() {
    if (QCoreApplication::instance())
        return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "editorcontrols_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

} // namespace norvi::editor
