// The engine's last-error value (SetLastError/GetLastError): per thread.
#pragma once

#include <cstdint>

namespace norvi::os {

void setLastError(std::int32_t code);
std::int32_t lastError();

} // namespace norvi::os
