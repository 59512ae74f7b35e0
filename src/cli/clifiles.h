#pragma once

#include <istream>
#include <string>
#include <vector>

#include <QByteArray>
#include <QString>

#include "link/registers.h"
#include "settings/settingcatalog.h"

// quelmar-cli's files and settings texts: parameter files (.dat) and the
// settings' text format read into a register image with the PROGRAM page's
// clamps, WRITE's questions, and the image shown as text or JSON.

enum class FileLoad {
    Unreadable, // missing, unreadable, empty or malformed: the reason says which
    Complete,   // every byte of the configuration area is in the image
    Partial,    // a text file: its settings go over the servo's own
                // configuration (MergeConfigText)
};

// A settings file as read for write and batch: from a path, or from
// standard input for "-".
struct ConfigFileBytes {
    std::string name;           // for messages: the path as given, or "standard input"
    QByteArray bytes;
    bool parameterFile = false; // a .dat name; standard input is told by its content
    bool standardInput = false;

    // For a history entry: the file's name without its folder, "-" for
    // standard input.
    std::string ShortName() const;
};

// Reads the whole file (or all of `in` for "-"). False, with the reason in
// `why`, when it cannot be read or is empty.
bool ReadConfigFile(const QString& path, std::istream* in, ConfigFileBytes& file, std::string& why);

// The file into image[0x00..0x31]: a parameter file (exactly 50 bytes), or
// the text format read over the defaults, so that every line is checked
// before the servo is reached; a text that names no setting is refused.
// Standard input is taken as the text when it reads as one, else as a
// parameter file.
FileLoad LoadConfigBytes(const ConfigFileBytes& file, RegisterImage& image, std::string& why);

// A Partial file's settings over `current` (the servo's configuration) into
// image, with no clamps yet.
bool MergeConfigText(const ConfigFileBytes& file, const RegisterImage& current, RegisterImage& image,
                     std::string& why);

// WRITE's preparation of an image: the image as the PROGRAM page holds it
// after showing it (its clamps, its register pairs, the default PA margin)
// into `prepared`, and WRITE's questions (a low speed with speed setting on,
// a low torque). With `yes` they are answered yes; without, the first that
// applies refuses, with the reason in `why`.
bool PrepareWrite(const RegisterImage& image, bool yes, RegisterImage& prepared, std::string& why);

// Questions about `image` before a write, answered: all yes with `yes`,
// else the first refuses with the reason (the value, the threshold and the
// page's question) in `why`.
bool AnswerQuestions(const std::vector<WriteQuestion>& questions, const RegisterImage& image, bool yes,
                     std::string& why);

// What WRITE's preparation (or a SET's clamps) changed among the bytes that
// `writes` send, one line each: "min_angle: 10 → 60 (kept inside the
// end-point limits)" for a setting, by its key, in register values;
// "0x0E (acc 2): 40 → 20 (...)" for a byte that holds no setting's value.
// `except`: a setting left out (the one a SET stores).
std::vector<std::string> ClampNotes(const RegisterImage& before, const RegisterImage& after,
                                    const std::vector<RegWrite>& writes, const SettingInfo* except = nullptr);

// Whether a file can be saved at path: its folder exists and is not the
// path itself.
bool CheckOutputFile(const QString& path, std::string& why);

// The configuration as 'key = value' lines, as JSON, and in short for info.
std::string ConfigText(const RegisterImage& image);
std::string ConfigJson(const RegisterImage& image);
std::string ConfigShort(const RegisterImage& image);
