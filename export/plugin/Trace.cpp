#include "Trace.h"

#include "platform/UserStore.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>

namespace norvi::exporter {

namespace {

constexpr char kTraceKey[] = "SoftWare\\Norvi\\Config";
constexpr char kTraceValue[] = "TRACE_ENABLE_";
constexpr std::size_t kMaxLine = 1024;
constexpr std::size_t kMaxDate = 48;

std::mutex writerLock;
std::function<void(const std::string&)> traceSink;

} // namespace

std::uint32_t traceMode() {
    if (const std::optional<std::uint32_t> mode = os::readUserNumber(kTraceKey, kTraceValue)) {
        return *mode;
    }
    os::writeUserNumber(kTraceKey, kTraceValue, 0);
    return 0;
}

void setTraceSink(std::function<void(const std::string&)> sink) {
    const std::lock_guard guard(writerLock);
    traceSink = std::move(sink);
}

void trace(const char* format, ...) {
    const std::lock_guard guard(writerLock);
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
    if (traceSink) {
        traceSink(line);
    } else {
        std::fputs(line.c_str(), stderr);
    }
}

} // namespace norvi::exporter
