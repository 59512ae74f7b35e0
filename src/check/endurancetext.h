#pragma once

#include <string>

// The endurance run's own texts that more than one of its files writes, the
// same in every locale.

// `value` with `decimals` digits (CValueCalc::FixedText), "" for NaN, never
// "-0.0".
std::string EnduranceFixed(double value, int decimals);
// "01:02:03"
std::string EnduranceClock(double seconds);
