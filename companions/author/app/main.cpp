// norviauthor: the recording program. "/p [FILE.nrf]" (the control panel's start) opens
// it ready to record, into FILE.nrf or a dated file in the recordings folder.
#include "AuthorSettings.h"
#include "AuthorWindow.h"
#include "author/XcbScreenSource.h"
#include "norvi/Version.h"
#include "platform/Process.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    norvi::os::failWritesPastFileSizeLimit();
    using namespace norvi::author;
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    const auto command = parseAuthorCommand(args, &error);
    if (!command) {
        std::fprintf(stderr, "norviauthor: %s\n", error.c_str());
        return 2;
    }
    if (command->showHelp) {
        std::fputs(kAuthorUsage, stdout);
        return 0;
    }
    if (command->showVersion) {
        std::printf("norviauthor %s\n", norvi::kVersion);
        return 0;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(kAuthorWindowClass);
    QApplication::setApplicationDisplayName(QObject::tr("Norvi Recorder"));
    AuthorWindow window(command->target);
    window.show();
    // Capture needs X11; say so at once rather than at the first Record.
    if (const std::string wayland = waylandProblem(); !wayland.empty()) {
        QMessageBox::warning(&window, window.windowTitle(), QString::fromStdString(wayland));
    }
    return app.exec();
}
