// What the plug-in keeps once per process: its own folder and its resource modules (the
// resource library "norvires" from its own folder, else none, with the plug-in's own text
// table as the fallback for texts).
#pragma once

#include "platform/Resources.h"

#include <cstdint>
#include <string>

namespace norvi::exporter {

// The plug-in's own folder, without a trailing separator.
const std::u16string& pluginFolder();
// Loaded on first use and kept for the process.
const os::ResourceModules& pluginResources();
// A text of the resource library, else of the plug-in's own table (text 100 only).
std::u16string pluginText(std::uint32_t id);

} // namespace norvi::exporter
