// Times on the command line: milliseconds or h:mm:ss.t.
#pragma once

#include <cstdint>
#include <string_view>

namespace norvi::tool {

// Whole milliseconds ("12500"), or hours, minutes and seconds ("1:02:03", "0:00:12.5"), or
// minutes and seconds ("2:03.25"). Minutes and seconds after a colon have two digits and
// stay below 60; a fraction of a second has one to three digits. False for anything else
// and for times past 2^32 - 1 ms.
bool parseTime(std::string_view text, std::uint32_t* ms);

// "TIME:REST", split after the longest leading time so that REST may hold colons of its
// own ("0:00:12.5:my file.nrf"). False when no leading time is followed by a colon and a
// non-empty rest.
bool splitTime(std::string_view text, std::uint32_t* ms, std::string_view* rest);

// "A-B" or "A-B:REST" with A before B. *rest is empty when there is none.
bool parseRange(std::string_view text, std::uint32_t* a, std::uint32_t* b, std::string_view* rest);

} // namespace norvi::tool
