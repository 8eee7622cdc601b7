#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace norvi::test {

// Whole-file helpers; throw std::runtime_error on failure.
std::vector<uint8_t> readFileBytes(const std::string& path);
void writeFileBytes(const std::string& path, std::span<const uint8_t> bytes);

} // namespace norvi::test
