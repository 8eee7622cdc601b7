// A player host for the panel's tests: every export writes what it was given to the log
// named by NORVI_FAKE_HOST_LOG. Compiled as norvihost.so, and with FAKE_AT_ONLY /
// FAKE_NO_DELETE as component libraries of other shapes.
#include "FakeLog.h"

#include <cstdint>
#include <string>

namespace {

// Each UTF-16 unit from 0x80 up becomes one '?', so a surrogate pair gives two. A null pointer
// logs as "(null)", distinct from an empty string, which leaves nothing between the brackets. The
// builds with FAKE_AT_ONLY or FAKE_NO_DELETE compile out the callers, hence maybe_unused.
[[maybe_unused]] std::string narrow(const char16_t* text) {
    if (text == nullptr) {
        return "(null)";
    }
    std::string out;
    for (; *text != 0; ++text) {
        out += *text < 0x80 ? char(*text) : '?';
    }
    return out;
}

void log(const std::string& line) {
    norvi::test::appendLine("NORVI_FAKE_HOST_LOG", line);
}

// The one handle both creators return. Most later exports log 1 or 0 for whether they got it back,
// so a wrong handle shows in the log and not in the result.
constexpr std::uintptr_t kInstance = 0x4E480001;

} // namespace

extern "C" {

__attribute__((visibility("default"))) std::uintptr_t ATNewInstance(std::uintptr_t window) {
    log("ATNewInstance " + std::to_string(window));
    return kInstance;
}

#ifndef FAKE_AT_ONLY
__attribute__((visibility("default"))) std::uintptr_t PDNewInstance(std::uintptr_t window,
                                                                    std::uintptr_t reserved) {
    log("PDNewInstance " + std::to_string(window) + " " + std::to_string(reserved));
    return kInstance;
}
#endif

#ifndef FAKE_NO_DELETE
// Logs the handle itself, so the right one reads 1313341441 here, not 1.
__attribute__((visibility("default"))) void ATDeleteInstance(std::uintptr_t instance) {
    log("ATDeleteInstance " + std::to_string(instance));
}
#endif

#if !defined(FAKE_AT_ONLY) && !defined(FAKE_NO_DELETE)
__attribute__((visibility("default"))) std::int32_t
ApNQTCallNorviPlayer(std::uintptr_t instance, std::uint32_t command, std::uintptr_t a1,
                     std::uintptr_t a2, std::uintptr_t, std::uintptr_t, std::uintptr_t* result) {
    // a1 and a2 are read as zero-terminated UTF-16 whatever the command, so each must be 0 or such
    // a pointer. The last field is 1 only when result is given and holds 0 on entry; it is never
    // written.
    log("ApNQTCallNorviPlayer " + std::to_string(instance == kInstance) + " " +
        std::to_string(command) + " [" + narrow(reinterpret_cast<const char16_t*>(a1)) + "] [" +
        narrow(reinterpret_cast<const char16_t*>(a2)) + "] " +
        std::to_string(result != nullptr && *result == 0));
    return 1;
}

__attribute__((visibility("default"))) std::int32_t
ApNorviPlayback(std::uintptr_t instance, std::int32_t flag, const char16_t* item) {
    log("ApNorviPlayback " + std::to_string(instance == kInstance) + " " + std::to_string(flag) +
        " [" + narrow(item) + "]");
    return 1;
}

__attribute__((visibility("default"))) std::int32_t ApNQTAutoPlay(std::uintptr_t instance,
                                                                  std::int32_t play) {
    log("ApNQTAutoPlay " + std::to_string(instance == kInstance) + " " + std::to_string(play));
    return 1;
}

// The table's entries 1 to 5 set and the others empty: "table 1".
__attribute__((visibility("default"))) std::int32_t
ApVsnInitInstance(std::uintptr_t instance, std::uintptr_t window, void* const* table) {
    bool shape = table != nullptr && table[0] == nullptr;
    // Stops at the first entry that doesn't fit: with entry 6 set, true == false clears shape and
    // the log says "table 0". A table that fits is read through entry 20, so it needs 21 entries;
    // a null one is never read.
    for (int i = 1; shape && i < 21; ++i) {
        shape = (table[i] != nullptr) == (i <= 5);
    }
    log("ApVsnInitInstance " + std::to_string(instance == kInstance) + " " +
        std::to_string(window) + " table " + std::to_string(shape));
    return 1;
}

__attribute__((visibility("default"))) std::int32_t ApVsnExitInstance(std::uintptr_t instance,
                                                                      const void* buffer) {
    // The buffer is only tested for null, its contents are not read.
    log("ApVsnExitInstance " + std::to_string(instance == kInstance) + " " +
        std::to_string(buffer != nullptr));
    return 1;
}
#endif
}
