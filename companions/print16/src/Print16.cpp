// norviprint16: stand-in for the print-capture companion behind the thunk norviprint32.so.
// It captures nothing: each call is written to a per-user log and answered with a fixed value
// (README.md). The checksum can be set at build time so that a test can build a companion that
// the thunk refuses.
#include "platform/TempFiles.h"
#include "printthunk/ThunkData.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#ifndef NORVI_PRINT16_CHECKSUM
#define NORVI_PRINT16_CHECKSUM norvi::thunk::kThunkChecksum
#endif

namespace {

using namespace norvi;
using namespace norvi::thunk;

// Answers: the low 16 bits are what the 16-bit function returns; the high 16 bits of the
// two 16-bit functions are what such a function leaves in the upper half, which the 32-bit
// side drops. EndMenu32 answers in all 32 bits.
constexpr std::uint32_t kStartAnswer = 0xC0DE0002;
constexpr std::uint32_t kStopAnswer = 0xC0DE0001;
constexpr std::uint32_t kEndMenuAnswer = 0x4E500000;

const char* nameOf(std::uint32_t index) {
    switch (index) {
    case kEndMenu32:
        return "EndMenu32";
    case kStopPrintCap:
        return "StopPrintCap";
    case kStartPrintCap:
        return "StartPrintCap";
    default:
        return "unknown";
    }
}

// One line appended to the log in the user's runtime folder. The file is made for this user
// only and never followed through a link; a log that cannot be written costs only the line.
void logCall(std::uint32_t index, std::uint32_t answer) {
    const std::string folder = os::runtimeFolder();
    if (folder.empty()) {
        return;
    }
    const std::string path = folder + "/norviprint16.log";
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0) {
        std::fprintf(stderr, "norviprint16: cannot write %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        std::fprintf(stderr, "norviprint16: %s is not this user's file; not written\n",
                     path.c_str());
        ::close(fd);
        return;
    }
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    char line[160];
    const int length =
        std::snprintf(line, sizeof line, "%s pid %ld %s index %u answer 0x%08X\n", stamp,
                      static_cast<long>(::getpid()), nameOf(index), index, answer);
    // One write of the whole line: lines of concurrent callers do not interleave.
    if (length > 0 && ::write(fd, line, static_cast<std::size_t>(length)) != length) {
        std::fprintf(stderr, "norviprint16: cannot write %s\n", path.c_str());
    }
    ::close(fd);
}

std::uint32_t dispatch(std::uint32_t index) {
    std::uint32_t answer = 0;
    switch (index) {
    case kEndMenu32:
        answer = kEndMenuAnswer;
        break;
    case kStopPrintCap:
        answer = kStopAnswer;
        break;
    case kStartPrintCap:
        answer = kStartAnswer;
        break;
    default:
        break;
    }
    logCall(index, answer);
    return answer;
}

} // namespace

extern "C" {
ThunkData16 thk_ThunkData16 = {{'L', 'S', '0', '1'}, NORVI_PRINT16_CHECKSUM, 1, 0, &dispatch};
}
