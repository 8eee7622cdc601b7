// The author program for the panel's tests: shows a window of the author's class, writes
// its process number and arguments to the log named by NORVI_FAKE_AUTHOR_LOG ("PID ARG..."
// separated by tabs) and ends when its window is closed or it is killed.
#include "FakeLog.h"
#include "platform/WindowFinder.h"

#include <QApplication>
#include <QLabel>
#include <unistd.h>

int main(int argc, char** argv) {
    std::string line = std::to_string(::getpid());
    for (int i = 1; i < argc; ++i) {
        line += '\t';
        line += argv[i];
    }
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("Author program (test)"));
    window.setWindowTitle(QStringLiteral("norviauthor"));
    window.resize(240, 60);
    window.show();
    const auto published = norvi::os::publishWindowClass("NorviOnDemandAuthorClass");
    norvi::test::appendLine("NORVI_FAKE_AUTHOR_LOG", line);
    return app.exec();
}
