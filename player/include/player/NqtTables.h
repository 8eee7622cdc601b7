// The tables that the player host and the player plug-in exchange, and the plug-in's
// exports. Entries are pointer-sized; their order and count are fixed.
#pragma once

#include "platform/Raster.h"
#include "platform/Window.h"

#include <cstdint>

namespace norvi::nqt {

// Host services, copied by the player at creation. Only the entries named below are used
// by the player; the others travel along unchanged.
struct NqtHostTable {
    void* entry[20];
};
enum HostEntry : int {
    kHostResetImage = 3,
    kHostDecodeImage = 5,
    kHostGetImage = 16,
    kHostSetOption = 18,
    kHostContext = 19, // a value, passed first to every service
};
using HostResetImageFn = void (*)(void* context);
// data/length of a screen record with present = 0; null, 0, 1 finishes the image.
using HostDecodeImageFn = void (*)(void* context, const void* data, std::uint32_t length,
                                   std::int32_t present);
// The current image as a context with its bitmap selected. pair is null or {0x123, 0x345}.
using HostGetImageFn = void (*)(void* context, os::DeviceContext** dc, os::Bitmap** bitmap,
                                const std::uint32_t* pair);
using HostSetOptionFn = void (*)(void* context, std::int32_t option, std::int32_t value,
                                 std::int32_t, std::int32_t, std::int32_t);

// Player operations, filled by NQTInitPlayer. Entry 0 is the player; the others take it
// first.
struct NqtPlayerOps {
    void* entry[14];
};
using PlayerSetExcludedFn = void (*)(void* player, os::WindowHandle window); // 1
using PlayerOpenFn = void (*)(void* player, std::uint32_t flags, const char16_t* path); // 2
using PlayerOneValueResultFn = std::int32_t (*)(void* player, std::uintptr_t); // 3, 12, 13
using PlayerOneValueFn = void (*)(void* player, std::uintptr_t);               // 4, 5, 7
using PlayerTwoValuesFn = void (*)(void* player, std::uintptr_t, std::uintptr_t); // 6
using PlayerThreeValuesFn = void (*)(void* player, std::uintptr_t, std::uintptr_t,
                                     std::uintptr_t); // 8, 9
using PlayerExistsFn = std::int32_t (*)(void* player); // 10
using PlayerCommandFn = std::uintptr_t (*)(void* player, std::uint32_t command, std::uintptr_t a,
                                           std::uintptr_t b, std::uintptr_t c,
                                           std::uintptr_t d); // 11
enum PlayerEntry : int { kPlayerObject = 0, kPlayerExists = 10, kPlayerCommand = 11 };

// Recorder stub operations, filled by NQTInitRecorder.
struct NqtRecorderOps {
    void* entry[20];
};

// Exports of the player plug-in.
using NQTInitPlayerFn = void* (*)(NqtHostTable* host, NqtPlayerOps* ops);
using NQTKillPlayerFn = void (*)(void* player);
using NQTInitRecorderFn = void* (*)(std::uintptr_t ignored, NqtRecorderOps* ops);
using NQTKillRecorderFn = void (*)(void* recorder);

} // namespace norvi::nqt
