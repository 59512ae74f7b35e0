#pragma once

#include "pages/common/dialogpage.h"
#include "pages/common/tooltips.h"

// The TEST page's template: every control once, with its id, kind, caption,
// place in dialog units, tooltip (what it sets or does, with its unit and
// the range the page accepts) and accessible name. ServoTest is built from
// it.
const ControlTable& TestControls();
// Radio groups of the table.
namespace tp {
constexpr int AUTO_GROUP = 1; // Sweep, Step
constexpr int MODE_GROUP = 2; // Normal, Robot
} // namespace tp

// The rows' tooltips, by control id.
ToolTipTable TestToolTips();
