/*
 * Keeps one error code per thread, starting at 0; threads never see each other's.
 */
#include "platform/LastError.h"

namespace norvi::os {

namespace {
thread_local std::int32_t tLastError = 0;
} // namespace

void setLastError(std::int32_t code) {
    tLastError = code;
}

std::int32_t lastError() {
    return tLastError;
}

} // namespace norvi::os
