/*
 * Writes diagnostic lines under one lock, with the on/off switch kept in a text file of the
 * user's. trace takes the lock, asks traceMode for the switch, formats the line and hands it to
 * the sink or to standard error. The file is read again for each line, so a changed mode takes
 * effect at the next line without a restart.
 */
#include "Trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace norvi::exporter {

namespace {

// Lines of the store: "KEY\VALUE=dword:NUMBER".
constexpr char kTraceValue[] = "SoftWare\\Norvi\\Config\\TRACE_ENABLE_";
constexpr std::size_t kMaxLine = 1024;
constexpr std::size_t kMaxDate = 48;

std::mutex writerLock;
std::function<void(const std::string&)> traceSink;

bool makeFolder(const std::string& folder) {
    if (folder.empty()) {
        return false;
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode);
    }
    const std::size_t slash = folder.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        makeFolder(folder.substr(0, slash));
    }
    // The parent's result is not checked above, because this mkdir fails anyway when the parent is
    // missing.
    return ::mkdir(folder.c_str(), 0700) == 0;
}

// Reads the mode; false when the store holds no such value.
bool readMode(const std::string& path, std::uint32_t* mode) {
    std::ifstream in(path);
    std::string line;
    const std::string prefix = std::string(kTraceValue) + "=dword:";
    while (std::getline(in, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            char* end = nullptr;
            const unsigned long v = std::strtoul(line.c_str() + prefix.size(), &end, 10);
            // A value without digits does not count as found; the search goes on with the
            // following lines.
            if (end != line.c_str() + prefix.size()) {
                *mode = static_cast<std::uint32_t>(v);
                return true;
            }
        }
    }
    return false;
}

// Adds the value with 0, keeping the store's other lines; written beside and renamed.
void createMode(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || !makeFolder(path.substr(0, slash))) {
        return;
    }
    std::ostringstream text;
    {
        std::ifstream in(path);
        text << in.rdbuf();
    }
    std::string content = text.str();
    if (!content.empty() && content.back() != '\n') {
        content += '\n';
    }
    content += std::string(kTraceValue) + "=dword:0\n";
    // The process number keeps two processes from writing the same temporary file, and the rename
    // shows readers either the old store or the complete new one.
    const std::string temp = path + ".new." + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::trunc);
        out << content;
        if (!out.flush()) {
            std::remove(temp.c_str());
            return;
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
    }
}

} // namespace

// Only absolute paths are accepted, so the store does not move with the working directory. Empty
// when neither variable gives one; traceMode then reports 0 and creates nothing.
std::string userStorePath() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/') {
        return std::string(config) + "/norvi/registry";
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
        return std::string(home) + "/.config/norvi/registry";
    }
    return {};
}

std::uint32_t traceMode() {
    const std::string path = userStorePath();
    if (path.empty()) {
        return 0;
    }
    std::uint32_t mode = 0;
    if (!readMode(path, &mode)) {
        createMode(path);
        return 0;
    }
    return mode;
}

void setTraceSink(std::function<void(const std::string&)> sink) {
    const std::lock_guard guard(writerLock);
    traceSink = std::move(sink);
}

void trace(const char* format, ...) {
    const std::lock_guard guard(writerLock);
    // Any mode other than 1 is silent, 2 as well as 0.
    if (traceMode() != 1) {
        return;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[kMaxDate + 1] = {};
    std::strftime(date, sizeof date, "%x", &local);
    char time[16] = {};
    std::strftime(time, sizeof time, "%H:%M:%S", &local);
    char message[kMaxLine + 1] = {};
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    std::string line = std::string(date) + "/" + time + "-->" + message + "\r\n";
    if (line.size() > kMaxLine) {
        line.resize(kMaxLine);
    }
    // The sink runs with writerLock held, and the lock is not recursive, so a sink must not call
    // trace or setTraceSink.
    if (traceSink) {
        traceSink(line);
    } else {
        std::fputs(line.c_str(), stderr);
    }
}

} // namespace norvi::exporter
