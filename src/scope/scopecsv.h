#pragma once

#include <string>
#include <vector>

#include "base/atomicsave.h" // the files these texts go to are saved with it
#include "scope/scoperun.h"
#include "scope/scopesample.h"

class QString;

// CSV texts as RFC 4180 has them: a header line, fields separated by commas,
// lines ended by CR LF, a field quoted when it holds a comma, a quote or a
// line break (quotes inside doubled). Numbers are written with "." as the
// decimal separator and no grouping whatever the locale.

// "time_s,goal,position,speed,load", then one line per sample; the time in
// seconds with microsecond digits. An empty line stands where nothing was
// sampled (failed reads, sampling stopped) before the sample after it, as
// plotting tools take a blank line: the end of one stretch of line.
std::string SamplesCsv(const std::vector<ScopeSample>& samples);

// One line per run: its number, step, settings and figures, and last the
// time of its step on the samples' clock (step_s, as time_s of the samples);
// a figure that never came is an empty field.
std::string RunsCsv(const std::vector<ScopeRun>& runs);

// `text` quoted as a field needs to be.
std::string CsvField(const std::string& text);

