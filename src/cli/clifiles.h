#pragma once

#include <string>
#include <vector>

#include <QString>

#include "link/registers.h"
#include "settings/settingcatalog.h"

// quelmar-cli's files and settings texts: parameter files (.dat) and the
// settings' text format read into a register image with the PROGRAM page's
// clamps, WRITE's questions, and the image shown as text or JSON.

enum class FileLoad {
    Unreadable, // missing, unreadable or malformed: the reason says which
    Complete,   // every byte of the configuration area is in the image
    Partial,    // a text file: its settings go over the servo's own
                // configuration (MergeConfigFile)
};

// Reads FILE into image[0x00..0x31]: a parameter file when its name ends in
// ".dat" (exactly 50 bytes), else the text format, read over the defaults
// so that every line is checked before the servo is reached.
FileLoad LoadConfigFile(const QString& path, RegisterImage& image, std::string& why);

// A Partial file's settings over `current` (the servo's configuration) into
// image, clamped. false when the file cannot be read again.
bool MergeConfigFile(const QString& path, const RegisterImage& current, RegisterImage& image, std::string& why);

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

// Whether a file can be saved at path: its folder exists and is not the
// path itself.
bool CheckOutputFile(const QString& path, std::string& why);

// The configuration as 'key = value' lines, as JSON, and in short for info.
std::string ConfigText(const RegisterImage& image);
std::string ConfigJson(const RegisterImage& image);
std::string ConfigShort(const RegisterImage& image);
