/*
 * Adds up the numbers of a duration text, each times its unit: "1h30m" gives 3600 + 30 * 60 = 5400
 * s.
 */
#include "check/endurance.h"

#include "base/numbertext.h"
#include "settings/settingstext.h"

bool ParseEnduranceDuration(std::string_view text, double& seconds)
{
    text = TrimmedBlanks(text);
    if (text.empty())
        return false;
    double total = 0;
    bool unitSeen = false;
    while (!text.empty()) {
        size_t digits = 0;
        while (digits < text.size() && ((text[digits] >= '0' && text[digits] <= '9') || text[digits] == '.'))
            ++digits;
        double value = 0;
        if (!digits || !ReadDecimal(text.substr(0, digits), value))
            return false;
        text.remove_prefix(digits);
        // A number at the end of the text without a unit counts as seconds, which is allowed only
        // when it is the whole text.
        double unit = 1;
        if (text.empty()) {
            if (unitSeen)
                return false; // "1h30": 30 what?
        } else {
            switch (text.front()) {
            case 'd': unit = 86400; break;
            case 'h': unit = 3600; break;
            case 'm': unit = 60; break;
            case 's': unit = 1; break;
            default: return false;
            }
            text.remove_prefix(1);
            unitSeen = true;
        }
        total += value * unit;
    }
    if (total < 1 || total > 30 * 86400)
        return false;
    // Written only past the range check, so the caller's value survives a text that fails.
    seconds = total;
    return true;
}
