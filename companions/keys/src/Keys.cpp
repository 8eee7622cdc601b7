/*
 * One mutex-guarded install count, shared by the whole process, decides whether a focus request
 * reaches the platform.
 */
#include "keys/KeysApi.h"

#include <mutex>

namespace {

std::mutex countMutex;
std::int32_t installCount = 0; // guarded by countMutex

} // namespace

extern "C" {

std::int32_t KbInstallFocusControl() {
    std::lock_guard lock(countMutex);
    return ++installCount;
}

std::int32_t KbSetFocus(norvi::os::WindowHandle window) {
    {
        // Holds the lock for the count alone: the mutex is not recursive, and the platform calls
        // below run without it.
        std::lock_guard lock(countMutex);
        if (installCount == 0) {
            return 0;
        }
    }
    if (window != 0 && !norvi::os::isWindow(window)) {
        return 0;
    }
    norvi::os::setFocus(window);
    return norvi::os::focusWindow() == window ? 1 : 0;
}

std::int32_t KbUninstallFocusControl() {
    std::lock_guard lock(countMutex);
    if (installCount > 0) {
        --installCount;
    }
    return installCount;
}
}
