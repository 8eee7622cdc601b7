// A clipboard file handed back to the engine for pasting.
#pragma once

#include <cstdint>

namespace norvi {

struct PasteSource {
    std::int32_t hasAudio = 0;
    std::int32_t hasScreen = 0;
    char16_t path[260] = {};
};

} // namespace norvi
