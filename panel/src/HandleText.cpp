/*
 * Reads signed decimal text into a pointer-sized integer in one pass over the characters, with 0
 * as the result of every failure.
 */
#include "HandleText.h"

#include <limits>

namespace norvi::panel {

std::intptr_t parseHandleText(const char16_t* text) {
    if (text == nullptr) {
        return 0;
    }
    const char16_t* p = text;
    while (*p == u' ' || *p == u'\t' || *p == u'\n' || *p == u'\r' || *p == u'\v' || *p == u'\f') {
        ++p;
    }
    bool negative = false;
    if (*p == u'+' || *p == u'-') {
        negative = *p == u'-';
        ++p;
    }
    // Accumulated as a negative number so that the smallest value fits too.
    constexpr std::intptr_t kMin = std::numeric_limits<std::intptr_t>::min();
    std::intptr_t value = 0;
    bool digits = false;
    for (; *p >= u'0' && *p <= u'9'; ++p) {
        const int digit = *p - u'0';
        // Checked before the multiplication, since signed overflow is undefined. In 8 bits, value
        // -12 with digit 8 gives the bound -120 / 10 = -12 and passes; digit 9 gives -11 and is
        // refused.
        if (value < (kMin + digit) / 10) {
            return 0; // does not fit
        }
        value = value * 10 - digit;
        digits = true;
    }
    if (!digits) {
        return 0;
    }
    if (!negative) {
        // The smallest value has no positive counterpart to negate to.
        if (value == kMin) {
            return 0;
        }
        value = -value;
    }
    return value;
}

} // namespace norvi::panel
