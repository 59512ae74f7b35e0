#pragma once

#include <clocale>
#include <cstdio>
#include <string>

// The C library's numeric locale switched to one with a decimal comma for the
// life of the object, as QApplication does for a user who has one; Active()
// is false when the machine has none.
class DecimalCommaLocale {
public:
    DecimalCommaLocale()
    {
        const char* previous = std::setlocale(LC_NUMERIC, nullptr);
        m_previous = previous ? previous : "C";
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
            if (!std::setlocale(LC_NUMERIC, name))
                continue;
            char probe[8];
            std::snprintf(probe, sizeof probe, "%.1f", 0.5);
            if (std::string(probe) == "0,5") {
                m_active = true;
                return;
            }
        }
        std::setlocale(LC_NUMERIC, m_previous.c_str());
    }
    ~DecimalCommaLocale() { std::setlocale(LC_NUMERIC, m_previous.c_str()); }
    bool Active() const { return m_active; }

private:
    std::string m_previous;
    bool m_active = false;
};
