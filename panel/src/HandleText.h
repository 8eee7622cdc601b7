// Handles and values written as signed decimal text by a scripting host.
#pragma once

#include <cstdint>

namespace norvi::panel {

// As "%ld" reads it: leading blanks, an optional sign, decimal digits up to the first
// other character. 0 for null, unparsable text, or a number that does not fit.
std::intptr_t parseHandleText(const char16_t* text);

} // namespace norvi::panel
