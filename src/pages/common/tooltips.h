#pragma once

#include <vector>

#include <QString>

class QWidget;

// One control's tooltip. The control is found among a page's descendants by
// its `controlId` (template controls) or, for controls placed without an id,
// by its object name.
struct ControlToolTip {
    int id = 0;     // the control's controlId; 0 when it is found by name
    QString name;   // the control's object name, when id is 0
    QString text;

    // Texts are UTF-8 ("µs", "°").
    static ControlToolTip Id(int id, const char* text);
    static ControlToolTip Named(const char* name, const char* text);
};

using ToolTipTable = std::vector<ControlToolTip>;

// Gives every descendant of `page` that a row of the table names the row's
// text; a control that two rows name gets the later one. Returns the rows
// that found no control, so that a table naming a control the page no
// longer has shows up. Only tooltips change: no caption, value or signal.
ToolTipTable ApplyToolTips(QWidget* page, const ToolTipTable& table);
