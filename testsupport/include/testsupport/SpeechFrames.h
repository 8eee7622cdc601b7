#pragma once

#include "testsupport/G723Codec.h"
#include "testsupport/Signal.h"

#include <cstddef>
#include <vector>

namespace norvi::test {

// Coded frames [first, first + count) of the signal, encoded as one continuous stream.
// Frames are cached per signal for the life of the process, so fixtures that take many
// packets from the same signal encode each frame once. Thread-safe.
std::vector<G723Frame> speechFrames(const Signal& signal, size_t count, size_t first = 0);

} // namespace norvi::test
