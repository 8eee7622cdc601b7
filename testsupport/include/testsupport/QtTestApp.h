// The Qt side of the test programs: their one application object and waiting on its loop.
#pragma once

#include <QApplication>
#include <functional>

namespace norvi::test {

// The test program's QApplication, made on the first call: on the offscreen platform unless
// the environment names another, so that no display is needed. Never destroyed: static
// destruction would run after the platform's threads are gone. Later calls return the
// same object, also one the program made itself.
QApplication& qtTestApp(const char* programName);

// Runs the Qt loop until done() holds or timeoutMs passed; true when done.
bool runQtUntil(const std::function<bool()>& done, int timeoutMs = 5000);

// Runs the Qt loop for ms milliseconds.
void runQtFor(int ms);

// Takes back a request to end the main loop (QCoreApplication::exit) made while no main
// loop ran: Qt keeps it, and every modal loop started later would end at once.
void takeQtQuitRequest();

} // namespace norvi::test
