// The player host's reader of a recording that arrives over the network, on arbitrary bytes
// that arrive in two pieces, the download ending complete or broken.
#include "ArrivingFile.h"
#include "StreamReader.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using norvi::host::ArrivingFile;
    ArrivingFile file(std::chrono::seconds(1));
    if (!file.open()) {
        return 0;
    }
    norvi::host::StreamReader reader(file);
    const std::size_t split = size == 0 ? 0 : data[0] % (size + 1);
    file.append(data, split);
    file.append(data + split, size - split);
    file.finish(size % 2 == 0 ? "" : "broken");
    std::string error;
    if (!reader.waitPlayable(&error)) {
        return 0;
    }
    reader.hideLength(false);
    const std::uint32_t length = reader.GetLength();
    unsigned sum = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (const std::int32_t kind : {norvi::kScreenStream, norvi::kAudioStream}) {
            // Every read delivers a record the walk found, or ends: bounded by the input.
            for (;;) {
                const std::uint8_t* payload = nullptr;
                std::uint32_t bytes = 0, delay = 0;
                std::int32_t chunkEnd = 0;
                if (reader.ReadNext(kind, &payload, &bytes, &delay, &chunkEnd) == -1) {
                    break;
                }
                if (payload != nullptr && bytes != 0) {
                    sum += payload[0] + payload[bytes - 1];
                }
            }
        }
        reader.SeekImage(length / 2);
        reader.SeekAudio(length / 3);
    }
    return static_cast<int>(sum & 0);
}
