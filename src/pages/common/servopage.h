#pragma once

#include <QString>

#include "link/servosession.h"

class QWidget;

// Why a page is asked to put the servo line into the state it works in.
enum class ActivationReason {
    Chooser,   // the mode chooser opens the main window on the page
    TabChange, // the user selected the page's tab
    Reconnect, // the programmer was opened again (plugged in, or another
               // one chosen) while the page is shown: nobody asked, so no
               // message box; the status bar tells how it went
    FallBack,  // another page's entry failed and TEST is shown instead: the
               // line back to the pulse without asking the servo
};

// A page of the main window as the main window, the mode chooser and the
// reconnect see it: each page says once what it needs of the servo line,
// and nothing else reaches into it for that.
class CServoPage {
public:
    virtual ~CServoPage() = default;

    // Puts the servo line into the page's state, for `reason`. True when
    // the line is in it; on false the page has already said why (a message
    // box, except on Reconnect).
    virtual bool Activate(ActivationReason reason) = 0;
    // The page is left, or the programmer changes under it: whatever the
    // page runs on the line stops before anyone else's requests.
    virtual void Deactivate() = 0;
    // The line's state as the page leaves it, for the reconnect's note:
    // "pulse generation", "bus control, torque off"...
    virtual QString LineText() const = 0;
    virtual QWidget* Widget() = 0;
};

// The message box text of a way into bus control that failed: "Not Find
// Servo!" when the servo did not answer the ping, "Write Servo Fail" when a
// write failed.
inline QString BusEntryFailureText(const SessionOutcome& outcome)
{
    return outcome.failed == SessionStep::Ping ? QStringLiteral("Not Find Servo!")
                                               : QStringLiteral("Write Servo Fail");
}
