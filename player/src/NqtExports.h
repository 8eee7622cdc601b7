// The plug-in's four exports, also linked directly by the tests.
#pragma once

#include "player/NqtTables.h"

#include <cstdint>

#define NORVI_PLAYER_EXPORT extern "C" __attribute__((visibility("default")))

NORVI_PLAYER_EXPORT void* NQTInitPlayer(norvi::nqt::NqtHostTable* host,
                                        norvi::nqt::NqtPlayerOps* ops);
NORVI_PLAYER_EXPORT void NQTKillPlayer(void* player);
NORVI_PLAYER_EXPORT void* NQTInitRecorder(std::uintptr_t ignored, norvi::nqt::NqtRecorderOps* ops);
NORVI_PLAYER_EXPORT void NQTKillRecorder(void* recorder);
