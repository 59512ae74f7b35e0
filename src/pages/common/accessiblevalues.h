#pragma once

class QAbstractButton;
class QLabel;
class QString;
class QWidget;

// What assistive technology reads as a control's value, and what it is told
// as it happens.

// Installs the accessibility interfaces the functions below use, and gives
// the program's own windows (plain QWidgets below) the role window, or
// dialog, rather than the client area Qt takes a plain QWidget for. The
// functions below install them too; the application does so before its
// first window, as an interface once made is kept.
void InstallAccessibleInterfaces();

// A track bar or scroll bar whose value `label` shows: its accessible value
// is the label's text as one reads it ("Troque:100.0%" reads "Troque
// 100.0%"), not the bar's bare number, and a change by assistive technology
// moves the bar as the user would (the page's handler runs).
void ShowValueAs(QWidget* bar, QLabel* label);
// The accessible value text of a bar given a label by ShowValueAs: the
// label's text with its colon as a blank.
QString ValueText(const QLabel& label);

// A button whose accessible name is `pattern` with its caption in place of
// "%1", whatever caption it shows at the time ("Fail Safe: %1" reads "Fail
// Safe: OFF"): for a button whose caption is its state.
void NameAfterCaption(QAbstractButton* button, const QString& pattern);

// A label that shows one line of results under a title: its accessible name
// is the title with the label's text ("Cycles: 120 in 00:02:00"), so the
// line's content is read with what it is.
void NameWithText(QLabel* label, const QString& title);

// Tells assistive technology that `text` has just appeared in `where` (a
// verdict, a new line of a log box, a status-bar note): the text becomes the
// widget's accessible description and an alert names the widget. Nothing
// when assistive technology is not active and no test listens.
void Announce(QWidget* where, const QString& text);
