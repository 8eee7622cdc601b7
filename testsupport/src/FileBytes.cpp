/*
 * Reads a whole file into memory or replaces a file with given bytes, and reports the failures it
 * detects as a std::runtime_error that names the path.
 */
#include "testsupport/FileBytes.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace norvi::test {

std::vector<uint8_t> readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    if (in.bad())
        throw std::runtime_error("cannot read " + path);
    return bytes;
}

void writeFileBytes(const std::string& path, std::span<const uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so an error that shows up only then, such as a full disk, still
    // reaches the test below.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

} // namespace norvi::test
