#pragma once

#include "pages/common/tooltips.h"

class QWidget;

// The PROGRAM page's tooltips, by control id: what each control sets or
// does, with its unit and the range the page lets the user enter.
ToolTipTable ProgramToolTips();

// Gives the controls of a PROGRAM page (ServoPG) their tooltips.
void SetProgramToolTips(QWidget* page);
