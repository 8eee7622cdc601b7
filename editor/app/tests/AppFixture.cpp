#include "AppFixture.h"

#include "qtbridge/WindowTarget.h"
#include "testsupport/QtTestApp.h"

#include <QApplication>
#include <QCoreApplication>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace norvi::editor::test {

namespace t = norvi::test;

t::TempDir& scratch() {
    static t::TempDir* dir = [] {
        // A test program started by a test shares its starter's folders, so that the two
        // editors see each other and each other's temporary files.
        const char* starter = std::getenv("NORVI_TEST_SHARED_SCRATCH");
        auto* d = new t::TempDir;
        const std::string shared = starter ? starter : d->dir();
        // Temporary files and the copy slot document stay in this folder.
        setenv("TMPDIR", shared.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", shared.c_str(), 1);
        setenv("NORVI_TEST_SHARED_SCRATCH", shared.c_str(), 1);
        // Windows offscreen and sound without hardware, also for the programs started.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        setenv("NORVI_AUDIO", "null", 0);
        return d;
    }();
    return *dir;
}

const os::ResourceModules& editorResources() {
    static const os::ResourceModules* resources = [] {
        scratch();
        t::qtTestApp("editor_app_tests");
        qt::installMessagePump();
        // Kept loaded: the system sound libraries that it brings in allocate when they
        // load and are not unloaded between tests.
        static os::Module audio =
            os::Module::load(os::programFolder() + u"/" + os::libraryFileName(u"norviaudio"));
        const std::u16string folder = os::programFolder();
        return new os::ResourceModules(
            os::Module::load(folder + u"/" + os::libraryFileName(u"norviface")),
            os::Module::self());
    }();
    return *resources;
}

bool pumpUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until)
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void pumpFor(int ms) {
    pumpUntil([] { return false; }, ms);
}

} // namespace norvi::editor::test
