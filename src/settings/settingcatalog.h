#pragma once

// The settings catalogue: every setting the PROGRAM page lets the user see
// and change, as data, and the page's rules on them. The PROGRAM page
// stores, clamps, converts and writes through it, so the command line and
// the History window get exactly the bytes and texts the page would. Plain
// C++; the image is the 68-byte RegisterImage of link/registers.h indexed by
// register address. Its parts, each usable alone:
//
// - settingtable.h: the table, one row per setting, and the groups;
// - settingvalues.h: a setting's value in the image, as the page shows it
//   and in the user's unit, read back from text; the PA margin's values;
// - settingrules.h: the clamps of each store, and what showing an image
//   does to it, step by step;
// - settingwrites.h: each group's writes, the questions before they go out,
//   WRITE and one setting changed for a caller without the page.

#include "settings/settingrules.h"
#include "settings/settingtable.h"
#include "settings/settingvalues.h"
#include "settings/settingwrites.h"
