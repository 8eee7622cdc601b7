// The profile document beside an export's output is a file anyone can change before the
// converter reads it: any bytes must parse safely, and what is accepted must be in range.
#include "ProfileReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    norvi::media::ProfileSettings s;
    if (norvi::media::readProfileDocument(data, size, &s).empty()) {
        const auto& v = s.video;
        const auto& a = s.audio;
        if (v.width < 2 || v.width > 8192 || v.height < 2 || v.height > 8192 || v.frameTime <= 0 ||
            v.bitRate == 0 || a.channels < 1 || a.channels > 2 || a.sampleRate < 8000) {
            std::abort();
        }
    }
    return 0;
}
