// The plug-in's diagnostic lines, written through one process-wide writer.
//
// Each line reads the trace mode "TRACE_ENABLE_" under "SoftWare\Norvi\Config" in the
// per-user store (created with 0 when it is missing). Mode 0 writes nothing; mode 1 sends
// the line to the diagnostic output (standard error, or the sink a test set). A line is
// "DATE/HH:MM:SS-->MESSAGE\r\n", at most 1024 characters.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace norvi::exporter {

void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The mode as a line reads it (and creates it).
std::uint32_t traceMode();

// Where mode 1 lines go; an empty function restores standard error.
void setTraceSink(std::function<void(const std::string& line)> sink);

// The per-user store file: $XDG_CONFIG_HOME/norvi/registry, else ~/.config/norvi/registry.
std::string userStorePath();

} // namespace norvi::exporter
