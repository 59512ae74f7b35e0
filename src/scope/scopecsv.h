#pragma once

#include <string>
#include <vector>

#include "scope/scoperun.h"
#include "scope/scopesample.h"

class QString;

// CSV texts as RFC 4180 has them: a header line, fields separated by commas,
// lines ended by CR LF, a field quoted when it holds a comma, a quote or a
// line break (quotes inside doubled). Numbers are written with "." as the
// decimal separator and no grouping whatever the locale.

// "time_s,goal,position,speed,load", then one line per sample; the time in
// seconds with microsecond digits.
std::string SamplesCsv(const std::vector<ScopeSample>& samples);

// One line per run: its number, step, settings and figures; a figure that
// never came is an empty field.
std::string RunsCsv(const std::vector<ScopeRun>& runs);

// `text` quoted as a field needs to be.
std::string CsvField(const std::string& text);

// Writes `bytes` to `path` atomically: to a temporary file beside it, which
// replaces the file only once everything is written. False on any failure,
// with an existing file left as it was.
bool SaveFileAtomically(const QString& path, const std::string& bytes);
