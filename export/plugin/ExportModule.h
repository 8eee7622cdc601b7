// What the plug-in keeps once per process: its own folder and its resource modules (the
// resource library "norvires" from its own folder; without it no dialog can be built).
#pragma once

#include "platform/Resources.h"

#include <cstdint>
#include <string>

namespace norvi::exporter {

// The plug-in's own folder, without a trailing separator.
const std::u16string& pluginFolder();
// Loaded on first use and kept for the process.
const os::ResourceModules& pluginResources();

} // namespace norvi::exporter
