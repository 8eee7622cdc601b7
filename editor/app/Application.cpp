/*
 * Runs the editor process from the command line to the exit code. The version and help requests
 * are answered first and return without creating any Qt object. Otherwise the arguments are
 * converted, Qt and its message pump are set up, the resource modules are opened, and the main
 * window runs the event loop until it ends.
 */
#include "Application.h"

#include "CommandLine.h"
#include "MainDlg.h"
#include "norvi/Version.h"
#include "platform/Module.h"
#include "platform/Path.h"
#include "platform/Resources.h"
#include "qtbridge/WindowTarget.h"

#include <QApplication>
#include <cstdio>
#include <cstring>
#include <vector>

namespace norvi::editor {

int RunApplication(int argc, char** argv) {
    // Answered before Qt starts: these need no display.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("norvistudio %s\n", kVersion);
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs("usage: norvistudio [FILE.nrf | file:///URI]\n"
                   "\n"
                   "The editor of screen recordings; opens the recording if one is given.\n"
                   "\n"
                   "options:\n"
                   "  --help     this text\n"
                   "  --version  the version\n",
                   stdout);
        return 0;
    }
    // Copied before QApplication is built, because it removes the options it recognises from argc
    // and argv.
    std::vector<std::u16string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.push_back(os::fromNative(argv[i]));

    QApplication app(argc, argv);
    qt::installMessagePump();

    const std::u16string folder = os::programFolder();
    os::Module library = os::Module::load(folder + u"/" + os::libraryFileName(u"norviface"));
    const os::ResourceModules resources(std::move(library), os::Module::self());

    const CommandLineResult commandLine = ParseCommandLine(arguments);
    // A refused argument is reported but does not stop the start.
    if (!commandLine.refused.empty())
        std::fprintf(stderr, "norvistudio: %s\n", commandLine.refused.c_str());

    // Kept outside the block, so the exit code outlives the window, which is destroyed while its
    // resources and the application still exist.
    int result = 0;
    {
        CMainDlg window(resources, folder);
        if (!window.Create(commandLine.path.value_or(std::u16string())))
            return 0;
        window.showMaximized();
        result = app.exec();
        window.Shutdown();
    }
    return result;
}

} // namespace norvi::editor
