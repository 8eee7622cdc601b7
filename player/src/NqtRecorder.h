// The recorder stub: an object without state whose operations table entries do nothing
// but answer with the results the host expects.
#pragma once

#include "player/NqtTables.h"

#include <cstdint>

namespace norvi::nqt {

class CNqtRecorder {
public:
    CNqtRecorder() = default;
    virtual ~CNqtRecorder() = default;
    CNqtRecorder(const CNqtRecorder&) = delete;
    CNqtRecorder& operator=(const CNqtRecorder&) = delete;

    // Fills the 20 entries of the recorder's operations table.
    static void FillOps(CNqtRecorder* recorder, NqtRecorderOps* ops);
};

// Entry signatures of NqtRecorderOps, by the number of values after the recorder.
using RecorderNoValueFn = void (*)(void* recorder);                  // 3, 4, 5, 16
using RecorderNoValueResultFn = std::int32_t (*)(void* recorder);    // 10, 15, 17
using RecorderOneValueFn = void (*)(void* recorder, std::uintptr_t); // 2, 6, 12, 14
using RecorderOneValueResultFn = std::int32_t (*)(void* recorder,
                                                  std::uintptr_t); // 7, 8, 9, 11, 13, 19
using RecorderTwoValuesResultFn = std::int32_t (*)(void* recorder, std::uintptr_t,
                                                   std::uintptr_t); // 1
using RecorderFiveValuesResultFn = std::int32_t (*)(void* recorder, std::uintptr_t, std::uintptr_t,
                                                    std::uintptr_t, std::uintptr_t,
                                                    std::uintptr_t); // 18

} // namespace norvi::nqt
