/*
 * Renders compiled resources as C++ source text and the list of input files as a make dependency
 * rule. Both functions just build strings; writing them out is left to the caller. In the source,
 * each non-empty resource gets a byte array, a table of entries points at those arrays, and one
 * exported function returns the table.
 */
#include "SourceWriter.h"

#include <cstdio>

namespace norvi::rc {

namespace {

std::string escapeDepPath(const std::string& path) {
    std::string out;
    for (const char c : path) {
        if (c == ' ' || c == '#' || c == ':' || c == '\\') {
            out += '\\';
        } else if (c == '$') {
            out += '$';
        }
        out += c;
    }
    return out;
}

} // namespace

std::string writeSource(const std::vector<CompiledResource>& resources,
                        const std::string& scriptName) {
    std::string out;
    out += "// Generated from " + scriptName + " by norvi_rc; edit the script, not this file.\n";
    out += "#include \"platform/Resources.h\"\n\nnamespace {\n\n";
    // Room for " 0xff," with its terminator, 7 characters.
    char hex[8];
    // The index names the array, and the entry loop below rebuilds the same name; both must walk
    // the list in the same order. Empty resources leave gaps in the numbering.
    for (std::size_t i = 0; i < resources.size(); ++i) {
        const CompiledResource& r = resources[i];
        if (r.data.empty()) {
            continue;
        }
        out += "const unsigned char kData" + std::to_string(i) + "[] = {";
        for (std::size_t b = 0; b < r.data.size(); ++b) {
            out += b % 16 == 0 ? "\n   " : "";
            std::snprintf(hex, sizeof hex, " 0x%02x,", r.data[b]);
            out += hex;
        }
        out += "\n};\n";
    }
    // C++ has no empty arrays, so without resources kEntries is omitted and the table holds
    // nullptr with a count of 0.
    if (!resources.empty()) {
        out += "\nconst NorviResourceEntry kEntries[] = {\n";
        for (std::size_t i = 0; i < resources.size(); ++i) {
            const CompiledResource& r = resources[i];
            // An empty resource still exists; it points at a zero-length array of its own.
            const std::string data = r.data.empty() ? "reinterpret_cast<const unsigned char*>(\"\")"
                                                    : "kData" + std::to_string(i);
            out += "    {" + std::to_string(r.type) + ", " + std::to_string(r.id) + "u, " + data +
                   ", " + std::to_string(r.data.size()) + "},\n";
        }
        out += "};\n";
    }
    out += "\nconst NorviResourceTable kTable = {norvi::os::kResourceTableVersion, " +
           std::to_string(resources.size()) + ", " + (resources.empty() ? "nullptr" : "kEntries") +
           "};\n\n} // namespace\n\n";
    // C linkage keeps the name unmangled for lookup by name, and default visibility exports it
    // even when the build hides symbols.
    out += "extern \"C\" __attribute__((visibility(\"default\"))) const NorviResourceTable* "
           "NorviResources() {\n    return &kTable;\n}\n";
    return out;
}

// One rule, with each input on its own continued line.
std::string writeDepfile(const std::string& output, const std::vector<std::string>& inputs) {
    std::string out = escapeDepPath(output) + ":";
    for (const std::string& input : inputs) {
        out += " \\\n  " + escapeDepPath(input);
    }
    return out + "\n";
}

} // namespace norvi::rc
