#pragma once

#include <string>

#include "check/healthcheck.h"

// A health check's report as text, JSON and CSV, the same in every locale
// ("." as the decimal separator).

// Up to three decimals, trailing zeros dropped ("12.5", "0.125", "3"); "-"
// for NaN. The reports' one way to write a figure.
std::string CheckNumberText(double value);

// A line's value as the tables show it: a time figure with its resolution
// ("0.013 ± 0.002"), "not resolved" for one too few samples covered, "-"
// without a value; any other figure as CheckNumberText writes it.
std::string CheckValueText(const CheckLine& line);

// "30 pass, 2 fail, 1 skipped, 9 info" (no info part without INFO lines).
std::string CheckCountsText(const CheckReport& report);

// A failed line by its plain name: "Overshoot, small step: 27 % (limit 0..20)".
std::string CheckFailedLineText(const CheckLine& line);
// The failed lines so, in the catalogue's order, joined by "; "; "" for none.
std::string CheckFailedText(const CheckReport& report);

// "PASS", "FAIL", "CANCELLED" or "ERROR".
std::string CheckOutcomeText(const CheckReport& report);

// A table for a terminal: the verdict line, the failed lines by their plain
// names, a stall, then per step its time and its
// measurements with value, unit, limit, verdict and note.
std::string CheckReportText(const CheckReport& report);

// One object (the shape is in src/check/README.md).
std::string CheckReportJson(const CheckReport& report);

// key,step,value,resolution,unit,limit,verdict,note: one line per
// measurement after the header; an unmeasured value or unknown resolution is
// empty.
std::string CheckReportCsv(const CheckReport& report);
