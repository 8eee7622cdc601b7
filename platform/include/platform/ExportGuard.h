// No exception crosses an export: exported functions, the entries of the tables handed to
// other components and the operations of the shared interfaces report with the values their
// callers expect (a result code, a null handle, 0), never with an exception, which would end
// the calling program. Each wraps its body in exportGuard.
#pragma once

#include <utility>

namespace norvi::os {

// body's result, or fallback when body throws anything (out of memory included).
template <typename R, typename Body> R exportGuard(R fallback, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return fallback;
    }
}

// For exports without a result: what body throws ends there.
template <typename Body> void exportGuard(Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
    } catch (...) {
    }
}

} // namespace norvi::os
