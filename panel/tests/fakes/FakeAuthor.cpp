// The author program for the panel's tests: shows a window of the author's class, writes
// its process number and arguments to the log named by NORVI_FAKE_AUTHOR_LOG ("PID ARG..."
// separated by tabs) and ends when its window is closed or it is killed. The log must
// exist: a test that is over removes it, and an author started that late ends at once.
#include "platform/WindowFinder.h"

#include <QApplication>
#include <QLabel>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    std::string line = std::to_string(::getpid());
    for (int i = 1; i < argc; ++i) {
        line += '\t';
        line += argv[i];
    }
    // Logged first, so that a test that kills what was logged misses no window of the class.
    const char* log = std::getenv("NORVI_FAKE_AUTHOR_LOG");
    const int fd = log != nullptr ? ::open(log, O_WRONLY | O_APPEND | O_CLOEXEC) : -1;
    if (fd < 0) {
        return 0;
    }
    line += '\n';
    const bool logged = ::write(fd, line.data(), line.size()) == ssize_t(line.size());
    ::close(fd);
    if (!logged) {
        return 0;
    }
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("Author program (test)"));
    window.setWindowTitle(QStringLiteral("norviauthor"));
    window.resize(240, 60);
    window.show();
    const auto published = norvi::os::publishWindowClass("NorviOnDemandAuthorClass");
    return app.exec();
}
