// One application object for the whole test program, with the message pump installed.
#pragma once

#include "qtbridge/WindowTarget.h"

#include <QApplication>
#include <QElapsedTimer>

namespace norvi::qt::test {

inline QApplication& app() {
    static int argc = 1;
    static char name[] = "qtbridge_tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: static destruction order would outlive the platform's threads.
    static QApplication* instance = [] {
        // Windows never need a display here, however the test was started.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        auto* a = new QApplication(argc, argv);
        installMessagePump();
        return a;
    }();
    return *instance;
}

// Runs the Qt loop until done() holds or timeoutMs passed; true when done.
template <typename Done> bool runUntil(Done done, int timeoutMs = 5000) {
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

} // namespace norvi::qt::test
