/*
 * Runs exportGuard() with bodies that return, throw or yield nothing. With a fallback argument the
 * guard hands back the body's result or, after a throw, the fallback; without one it just stops
 * the exception.
 */
#include "platform/ExportGuard.h"

#include <gtest/gtest.h>
#include <new>
#include <stdexcept>
#include <string>

namespace {

using norvi::os::exportGuard;

// Whatever a body throws ends at the guard with the fallback; what it returns passes.
TEST(ExportGuard, AnExceptionBecomesTheFallback) {
    struct Case {
        const char* name;
        int (*body)();
        int expected;
    };
    // A lambda that only throws would deduce void, so those spell out int to match the function
    // pointer.
    const Case cases[] = {
        {"returns", [] { return 7; }, 7},
        {"out of memory", []() -> int { throw std::bad_alloc(); }, -1},
        {"a standard exception", []() -> int { throw std::runtime_error("x"); }, -1},
        {"anything else", []() -> int { throw 3; }, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(exportGuard(-1, c.body), c.expected) << c.name;
    }
}

TEST(ExportGuard, ABodyWithoutAResultStopsAtTheGuard) {
    int reached = 0;
    // The count goes up before the throw, so it proves the body ran.
    exportGuard([&] {
        ++reached;
        throw std::string("lost");
    });
    exportGuard([&] { ++reached; });
    EXPECT_EQ(reached, 2);
}

} // namespace
