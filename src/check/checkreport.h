#pragma once

#include <string>

#include "check/healthcheck.h"

// A health check's report as text, JSON and CSV, the same in every locale
// ("." as the decimal separator).

// Up to three decimals, trailing zeros dropped ("12.5", "0.125", "3"); "-"
// for NaN. The reports' one way to write a figure.
std::string CheckNumberText(double value);

// "PASS", "FAIL", "CANCELLED" or "ERROR".
std::string CheckOutcomeText(const CheckReport& report);

// A table for a terminal: the verdict line, then per step its time and its
// measurements with value, unit, limit, verdict and note.
std::string CheckReportText(const CheckReport& report);

// One object (the shape is in src/check/README.md).
std::string CheckReportJson(const CheckReport& report);

// key,step,value,unit,limit,verdict,note: one line per measurement after
// the header; an unmeasured value is empty.
std::string CheckReportCsv(const CheckReport& report);
