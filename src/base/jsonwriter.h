#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes JSON text piece by piece, the same in every locale: numbers with
// "." and no exponent, NaN and infinities as null, strings escaped ('"' and
// '\\' with a backslash, control characters as \u00XX, UTF-8 passed
// through). Commas and the nesting are
// the writer's business: the caller says what comes, in order.
//
//     CJsonWriter json;
//     json.BeginObject();
//     json.Key("format").String("quelmar-tune");
//     json.Key("values").BeginArray();
//     json.Number(0.125, 4);
//     json.EndArray();
//     json.EndObject();
//     json.Text(); // {"format": "quelmar-tune", "values": [0.125]}
//
// A member separator is ", " and a key is followed by ": ", as the
// program's documented JSON shows them.
class CJsonWriter {
public:
    CJsonWriter& BeginObject();
    CJsonWriter& EndObject();
    CJsonWriter& BeginArray();
    CJsonWriter& EndArray();
    // The next member's name, inside an object.
    CJsonWriter& Key(const std::string& name);

    CJsonWriter& String(const std::string& text);
    // `text` as a string, or null when it is empty.
    CJsonWriter& StringOrNull(const std::string& text) { return text.empty() ? Null() : String(text); }
    CJsonWriter& Null();
    CJsonWriter& Bool(bool value);
    CJsonWriter& Int(int64_t value);
    // At most `decimals` digits after the point, trailing zeros dropped;
    // null when not finite.
    CJsonWriter& Number(double value, int decimals = 3);
    // Exactly `decimals` digits after the point; null when not finite.
    CJsonWriter& Fixed(double value, int decimals);
    // JSON text made elsewhere (another writer's Text()), as one value.
    CJsonWriter& Raw(const std::string& json);

    const std::string& Text() const { return m_text; }

    // `text` as a JSON string, quotes included.
    static std::string Quote(const std::string& text);

private:
    void BeforeValue();

    std::string m_text;
    // One entry per open object or array: whether it has a member yet.
    std::vector<bool> m_hasMember;
    bool m_afterKey = false;
};
