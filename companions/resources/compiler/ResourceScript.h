// A resource script: the numbered texts, menus, accelerator tables, toolbars, bitmaps,
// icons and dialog templates of one resource table (format in ../README.md).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace norvi::rc {

struct CompiledResource {
    std::uint16_t type = 0;
    std::uint32_t id = 0;
    std::vector<std::uint8_t> data;
    int line = 0; // where the script defines it
};

class ResourceScript {
public:
    // Reads and checks the script and every file it names. On failure returns false and
    // error() says "FILE:LINE: reason".
    bool compile(const std::string& scriptPath);

    // Sorted by kind, then number.
    const std::vector<CompiledResource>& resources() const { return resources_; }
    // The script and every file it read, for rebuilding when one changes.
    const std::vector<std::string>& inputs() const { return inputs_; }
    const std::string& error() const { return error_; }

private:
    std::vector<CompiledResource> resources_;
    std::vector<std::string> inputs_;
    std::string error_;
};

} // namespace norvi::rc
