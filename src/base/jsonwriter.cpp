/*
 * Builds JSON in one string, appending as the calls come. Each value and key first passes through
 * BeforeValue, which decides on the separator from a stack holding one flag per open object or
 * array. The caller must pair Begin with End and give each key one value, as neither is checked.
 */
#include "base/jsonwriter.h"

#include <cmath>

#include "base/numbertext.h"
#include "base/valuecalc.h"

void CJsonWriter::BeforeValue()
{
    if (m_afterKey) {
        // The key has already written the member's comma, so its value takes none.
        m_afterKey = false;
        return;
    }
    if (!m_hasMember.empty()) {
        if (m_hasMember.back())
            m_text += ", ";
        m_hasMember.back() = true;
    }
}

CJsonWriter& CJsonWriter::BeginObject()
{
    BeforeValue();
    m_text += '{';
    m_hasMember.push_back(false);
    return *this;
}

CJsonWriter& CJsonWriter::EndObject()
{
    m_text += '}';
    if (!m_hasMember.empty())
        m_hasMember.pop_back();
    return *this;
}

CJsonWriter& CJsonWriter::BeginArray()
{
    BeforeValue();
    m_text += '[';
    m_hasMember.push_back(false);
    return *this;
}

CJsonWriter& CJsonWriter::EndArray()
{
    m_text += ']';
    if (!m_hasMember.empty())
        m_hasMember.pop_back();
    return *this;
}

CJsonWriter& CJsonWriter::Key(const std::string& name)
{
    BeforeValue();
    m_text += Quote(name);
    m_text += ": ";
    m_afterKey = true;
    return *this;
}

CJsonWriter& CJsonWriter::String(const std::string& text)
{
    BeforeValue();
    m_text += Quote(text);
    return *this;
}

CJsonWriter& CJsonWriter::Null()
{
    BeforeValue();
    m_text += "null";
    return *this;
}

CJsonWriter& CJsonWriter::Bool(bool value)
{
    BeforeValue();
    m_text += value ? "true" : "false";
    return *this;
}

CJsonWriter& CJsonWriter::Int(int64_t value)
{
    BeforeValue();
    m_text += std::to_string(value);
    return *this;
}

CJsonWriter& CJsonWriter::Number(double value, int decimals)
{
    // Tested before BeforeValue, because Null calls it too: a second call after a key would put a
    // comma between key and value.
    if (!std::isfinite(value))
        return Null();
    BeforeValue();
    m_text += ShortNumberText(value, decimals);
    return *this;
}

CJsonWriter& CJsonWriter::Fixed(double value, int decimals)
{
    if (!std::isfinite(value))
        return Null();
    BeforeValue();
    std::string text = CValueCalc::FixedText(value, decimals);
    // A text of only '-', '0' and '.' is a negative zero: -0.004 with 2 decimals gives "-0.00",
    // kept as "0.00".
    if (text.find_first_not_of("-0.") == std::string::npos && text[0] == '-')
        text.erase(0, 1);
    m_text += text;
    return *this;
}

CJsonWriter& CJsonWriter::Raw(const std::string& json)
{
    BeforeValue();
    m_text += json;
    return *this;
}

std::string CJsonWriter::Quote(const std::string& text)
{
    static const char HEX[] = "0123456789ABCDEF";
    std::string quoted = "\"";
    for (const char ch : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass for control
        // characters below 0x20.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += ch;
        } else if (c < 0x20) {
            quoted += "\\u00";
            quoted += HEX[c >> 4];
            quoted += HEX[c & 0xF];
        } else {
            quoted += ch;
        }
    }
    quoted += '"';
    return quoted;
}
