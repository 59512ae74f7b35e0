#pragma once

#include "pages/common/tooltips.h"

class QWidget;

// The TEST page's tooltips, by control id: what each control sets or does,
// with its unit and the range the page accepts.
ToolTipTable TestToolTips();

// Gives the controls of a TEST page (ServoTest) their tooltips.
void SetTestToolTips(QWidget* page);
