#pragma once

#include "pages/common/dialogpage.h"
#include "pages/common/tooltips.h"

// The PROGRAM page's template: every control once, with its id, kind,
// caption, place in dialog units, tooltip (what it sets or does, with its
// unit and the range the page lets the user enter) and accessible name.
// ServoPG is built from it.
const ControlTable& ProgramControls();
// Radio groups of the table.
namespace pg {
constexpr int DEAD_BAND_GROUP = 1;
constexpr int RESOLUTION_GROUP = 2;
} // namespace pg

// The rows' tooltips, by control id.
ToolTipTable ProgramToolTips();
