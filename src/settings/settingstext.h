#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "settings/settingcatalog.h"

// The configuration image as a readable text of `key = value` lines, read
// back with every line checked before anything is applied, and as JSON for
// the command line. Values are in the user's unit (ValueText); every text is
// the same in every locale ("." decimal separator).

// A commented `key = value` file: a header comment, then per setting a
// comment with its label, group, unit and range and its register(s), and its
// line. A value outside the page's range is written as a comment line, so
// the file still reads back and that setting keeps the base's bytes.
std::string SettingsText(const RegisterImage& image);

struct SettingsTextError {
    int line = 0;        // 1-based
    std::string message; // names the line: "line 7: unknown setting \"spede\""
};

struct SettingChange {
    SettingId id;
    int raw;  // register value read from the file
    int line; // where it was given
};

struct ParsedSettings {
    bool ok = false;
    // `base` with the file's settings put in (PutRawValue; no clamps, as the
    // bytes of a loaded parameter file are). Settings the file does not name
    // keep the base's bytes, and so does a setting the file gives the value
    // the base already has. On failure: `base` unchanged.
    RegisterImage image{};
    std::vector<SettingChange> changes; // in file order; empty on failure
    SettingsTextError error;            // the first fault, when not ok
};

// Reads a settings text. Blank lines and lines starting with '#' are skipped;
// a '#' after a value starts a comment; "\r\n" line ends and a UTF-8 byte
// order mark are accepted. A line that is not `key = value`, an unknown key,
// a missing value, a key given twice, or a value that does not read or is out
// of the page's range fails the whole text: `ok` is false and the message
// names the line.
ParsedSettings ParseSettingsText(std::string_view text, const RegisterImage& base);

// `text` as a JSON string, quotes included: '"' and '\\' escaped, control
// characters as \u00XX; other bytes (UTF-8) as they are.
std::string JsonString(std::string_view text);

// `text` without the spaces and tabs at either end: how a line of the
// settings text (and of the texts written in its style) is read.
std::string_view TrimmedBlanks(std::string_view text);

// Every setting by key with its value, unit and register bytes; the shape is
// described in src/settings/README.md.
std::string SettingsJson(const RegisterImage& image);
