#pragma once

#include <string>

#include "link/servosession.h"

// What the link to the servo allows: how long a request takes from the
// moment it is made to the moment its reply is in, on the session's clock.
// A status read's round trip bounds how often the servo can be sampled.
struct LinkTiming {
    double readSeconds = 0;  // a status read (0x3B, 9 bytes); NaN: not measured
    double writeSeconds = 0; // a goal write; NaN: not measured
    // The first request that failed (Ok when every one went through); the
    // figure it belonged to is NaN.
    SessionOutcome outcome;
    // Status reads a second, back to back: 1 / readSeconds; 0 when not
    // measured, infinity for a link that takes no time.
    double MaxSampleRate() const;
};

// The median round trip of `reads` status reads and of as many goal writes
// of the goal in force (read from the servo first, so the servo stays where
// it is; the session's record then holds that goal), on the session's clock.
// Stops at the first request that fails. Needs the line in bus control.
LinkTiming MeasureLinkTiming(CServoSession& session, int reads = 5);

// "link: 19 ms a read, at most 52 samples/s": the read in whole ms, the rate
// in whole samples a second (rounded down); "link: under 1 ms a read, over
// 1000 samples/s" for a faster link; "link: not measured" when the reads
// failed. The same in every locale.
std::string LinkTimingText(const LinkTiming& timing);
