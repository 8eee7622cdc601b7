// C++ source that carries a compiled resource table and exports it.
#pragma once

#include "ResourceScript.h"

#include <string>
#include <vector>

namespace norvi::rc {

// The source of one translation unit defining the table and its export "NorviResources".
std::string writeSource(const std::vector<CompiledResource>& resources,
                        const std::string& scriptName);

// A make-style dependency file: `output` depends on every input.
std::string writeDepfile(const std::string& output, const std::vector<std::string>& inputs);

} // namespace norvi::rc
