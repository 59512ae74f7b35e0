#pragma once

#include <string>

#include "response/freqresponse.h"

// A frequency response as a terminal table, CSV and JSON, the same in every
// locale ("." as the decimal separator).

// "DONE", "CANCELLED" or "ERROR".
std::string ResponseOutcomeText(const ResponseResult& result);

// The heading (frequencies, amplitude, centre, the link's limit), one row
// per frequency (hz, gain dB ± u, phase ° ± u, distortion %; "not resolved"
// with the reason where the link could not sample it), then the summary
// figures, an error and what was not put back.
std::string ResponseText(const ResponseResult& result);

// hz,gain_db,gain_db_uncertainty,phase_deg,phase_deg_uncertainty,
// distortion_pct,resolved,samples,periods,note: one row per frequency after
// the header; a figure not known is empty.
std::string ResponseCsv(const ResponseResult& result);

// One object (the shape is in src/response/README.md).
std::string ResponseJson(const ResponseResult& result);
