/*
 * Turns command-line text into millisecond times that fit 32 bits. parseTime decides whether a
 * whole string is one time; splitTime and parseRange cut the string at colons or at a dash and
 * hand it the pieces, so every form follows the same rules. Failure is reported only as false, and
 * callers must not use the outputs then, since parseRange may already have written some of them.
 */
#include "TimeArgument.h"

#include <limits>

namespace norvi::tool {

namespace {

bool isDigits(std::string_view s) {
    if (s.empty()) {
        return false;
    }
    for (const char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// Digits into *value; false when they overflow 64 bits.
bool toNumber(std::string_view digits, std::uint64_t* value) {
    std::uint64_t v = 0;
    for (const char c : digits) {
        // Up to this bound v * 10 + 9 still fits, so the next step cannot wrap, whatever the
        // digit.
        if (v > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) {
            return false;
        }
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    *value = v;
    return true;
}

// Two digits below 60.
bool sixtieths(std::string_view s, std::uint64_t* value) {
    return s.size() == 2 && isDigits(s) && toNumber(s, value) && *value < 60;
}

} // namespace

bool parseTime(std::string_view text, std::uint32_t* ms) {
    std::uint64_t total = 0;
    const std::size_t firstColon = text.find(':');
    if (firstColon == std::string_view::npos) {
        // The largest result, 4294967295, has ten digits; leading zeros count towards the ten.
        if (!isDigits(text) || text.size() > 10 || !toNumber(text, &total)) {
            return false;
        }
    } else {
        // Seconds with an optional fraction, after the last colon.
        const std::size_t lastColon = text.rfind(':');
        std::string_view seconds = text.substr(lastColon + 1);
        std::uint64_t fractionMs = 0;
        if (const std::size_t dot = seconds.find('.'); dot != std::string_view::npos) {
            const std::string_view fraction = seconds.substr(dot + 1);
            if (fraction.size() > 3 || !isDigits(fraction) || !toNumber(fraction, &fractionMs)) {
                return false;
            }
            // Scales by the digits that are missing: "5" becomes 500, "25" becomes 250, "125"
            // stays.
            for (std::size_t i = fraction.size(); i < 3; ++i) {
                fractionMs *= 10;
            }
            seconds = seconds.substr(0, dot);
        }
        std::uint64_t s = 0, m = 0, h = 0;
        if (!sixtieths(seconds, &s)) {
            return false;
        }
        const std::string_view lead = text.substr(0, firstColon);
        // With ten digits at most, the sum below stays within 64 bits even for hours, so the
        // toNumber calls on lead need no check.
        if (lead.size() > 10 || !isDigits(lead)) {
            return false;
        }
        if (firstColon == lastColon) {
            toNumber(lead, &m);
        } else {
            // A third colon lands in this middle part and fails it: "1:02:03:04" gives "02:03",
            // which is not two digits.
            if (!sixtieths(text.substr(firstColon + 1, lastColon - firstColon - 1), &m)) {
                return false;
            }
            toNumber(lead, &h);
        }
        total = ((h * 60 + m) * 60 + s) * 1000 + fractionMs;
    }
    if (total > std::numeric_limits<std::uint32_t>::max()) {
        return false;
    }
    *ms = static_cast<std::uint32_t>(total);
    return true;
}

bool splitTime(std::string_view text, std::uint32_t* ms, std::string_view* rest) {
    bool found = false;
    // A longer match overwrites a shorter one: "0:00:12.5:a" matches at "0", then "0:00", then
    // "0:00:12.5", leaving 12500 and "a".
    for (std::size_t colon = text.find(':'); colon != std::string_view::npos;
         colon = text.find(':', colon + 1)) {
        std::uint32_t t = 0;
        if (colon + 1 < text.size() && parseTime(text.substr(0, colon), &t)) {
            *ms = t;
            *rest = text.substr(colon + 1);
            found = true;
        }
    }
    return found;
}

bool parseRange(std::string_view text, std::uint32_t* a, std::uint32_t* b, std::string_view* rest) {
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos || !parseTime(text.substr(0, dash), a)) {
        return false;
    }
    const std::string_view tail = text.substr(dash + 1);
    *rest = {};
    // The whole tail is tried first, so "1000-2:03" ends at 123000 ms, not at 2 ms with "03" as
    // the rest.
    if (!parseTime(tail, b) && !splitTime(tail, b, rest)) {
        return false;
    }
    return *a < *b;
}

} // namespace norvi::tool
