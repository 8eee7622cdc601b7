/*
 * Gives tests one shared QApplication and ways to run its event loop for a limited time.
 * qtTestApp() has to come first, since the other functions need an application to deliver events.
 */
#include "testsupport/QtTestApp.h"

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstring>

namespace norvi::test {

QApplication& qtTestApp(const char* programName) {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        return *existing;
    }
    // Without a display the default platform would fail to start, so offscreen is used unless the
    // caller has chosen one.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // QApplication keeps argc and argv for its whole life.
    static int argc = 1;
    // At most 63 characters are copied, so the last zero stays and a longer name is cut.
    static char name[64] = {};
    std::strncpy(name, programName, sizeof name - 1);
    static char* argv[] = {name, nullptr};
    // Left allocated on purpose: later calls find it through instance(), and no destructor runs at
    // exit.
    return *new QApplication(argc, argv);
}

// The condition is tested before the clock, so a result that arrives in the last round still
// counts. It must not depend on running between events: it is asked once per round.
bool runQtUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

void runQtFor(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        // The clock may pass ms after the loop test, so the remaining time is held at 1 or more.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                        std::max(1, ms - static_cast<int>(timer.elapsed())));
    }
}

void takeQtQuitRequest() {
    // The main loop clears the request when it starts and when it ends.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

} // namespace norvi::test
