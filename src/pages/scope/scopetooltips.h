#pragma once

#include "pages/common/tooltips.h"

class QWidget;

// The SCOPE page's tooltips, by object name (sc::NAME_...): what each
// control sets or does, with its unit and range.
ToolTipTable ScopeToolTips();

// Gives the controls of a SCOPE page (CScopePage) their tooltips, and the
// run table's column headers theirs.
void SetScopeToolTips(QWidget* page);
