// One application object for the whole test program, with the message pump installed.
#pragma once

#include "qtbridge/WindowTarget.h"
#include "testsupport/QtTestApp.h"

namespace norvi::qt::test {

inline QApplication& app() {
    static QApplication& instance = [&]() -> QApplication& {
        QApplication& a = norvi::test::qtTestApp("qtbridge_tests");
        installMessagePump();
        return a;
    }();
    return instance;
}

// Runs the Qt loop until done() holds or timeoutMs passed; true when done.
inline bool runUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    return norvi::test::runQtUntil(done, timeoutMs);
}

} // namespace norvi::qt::test
