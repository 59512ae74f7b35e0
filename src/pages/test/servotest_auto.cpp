// The "2.Auto" group (Sweep and Step on window timer 1), the "4.Signal"
// group (pulse period and adjustment) and the "5.Fail Safe Test" button.
//
// Every width goes out through SetPulseWidth, so the scroll bar and the
// width label follow a running pattern. Programmer write results are not
// looked at: a pattern keeps running when a report does not arrive.

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QString>

#include "link/protocol.h"
#include "link/pulseadjust.h"
#include "link/servosession.h"
#include "pages/common/prompter.h"
#include "pages/test/servotest.h"

using namespace tp;

namespace {

// Sweep jumps to the far end from the side of this width.
constexpr int kSweepMiddle = 1500;

constexpr int kModeSweep = 0;
constexpr int kModeStep = 1;

} // namespace

// Only the edit of the selected pattern takes input; an unknown mode (no
// radio checked) leaves both as they are.
void ServoTest::OnAutoModeChanged()
{
    ReadEntries(); // a failed check has shown its message; the mode is read first
    if (m_nAutoMode == kModeSweep) {
        Control(IDC_SWEEP_INTERVAL)->setEnabled(true);
        Control(IDC_STEP_SIZE)->setEnabled(false);
    } else if (m_nAutoMode == kModeStep) {
        Control(IDC_STEP_SIZE)->setEnabled(true);
        Control(IDC_SWEEP_INTERVAL)->setEnabled(false);
    }
}

// START begins the selected pattern from 900 µs; STOP ends it and leaves
// the last width on the servo.
void ServoTest::OnAutoStart()
{
    auto* start = Ctl<QAbstractButton>(IDC_AUTO_START);
    if (start->text() == QLatin1String("START")) {
        // START reads every entry of the page, the signal group's as well.
        if (!ReadEntries())
            return;
        start->setText("STOP");
        SetPulseWidth(PULSE_MIN);
        if (m_nAutoMode == kModeSweep) {
            m_autoTimer.start(m_nSweepInterval, this);
        } else if (m_nAutoMode == kModeStep) {
            m_nStepPulse = PULSE_MIN;
            m_bStepDown = 0;
            // One step per tick, at most 100 steps a second.
            m_autoTimer.start(STEP_PERIOD_MS, this);
        }
        for (int id : {IDC_SWEEP, IDC_STEP, IDC_SWEEP_INTERVAL, IDC_STEP_SIZE})
            Control(id)->setEnabled(false);
        return;
    }

    Control(IDC_SWEEP)->setEnabled(true);
    Control(IDC_STEP)->setEnabled(true);
    if (m_nAutoMode == kModeSweep)
        Control(IDC_SWEEP_INTERVAL)->setEnabled(true);
    else if (m_nAutoMode == kModeStep)
        Control(IDC_STEP_SIZE)->setEnabled(true);
    StopAll();
}

// One tick of the running pattern.
//
// Sweep jumps from the width the scroll bar shows, so a width set by hand
// meanwhile decides the next jump.
//
// Step turns at the top on the tick that reaches 2100, but at the bottom
// only when the next step would go below 900: with a size that divides 1200,
// 2100 goes out once per cycle and 900 twice in a row.
void ServoTest::OnAutoTimer()
{
    if (m_nAutoMode == kModeSweep) {
        const int p = Ctl<QAbstractSlider>(IDC_PULSE_BAR)->value();
        SetPulseWidth(static_cast<uint16_t>(p < kSweepMiddle ? PULSE_MAX : PULSE_MIN));
    } else if (m_nAutoMode == kModeStep) {
        if (m_bStepDown == 0) {
            m_nStepPulse += m_nStepSize;
            if (m_nStepPulse >= PULSE_MAX) {
                m_nStepPulse = PULSE_MAX;
                m_bStepDown = 1;
            }
        } else {
            m_nStepPulse -= m_nStepSize;
            if (m_nStepPulse < PULSE_MIN) {
                m_nStepPulse = PULSE_MIN;
                m_bStepDown = 0;
            }
        }
        SetPulseWidth(static_cast<uint16_t>(m_nStepPulse));
    }
}

// SET of "4.Signal": sends the period and the adjustment and confirms them
// with the values as entered (the adjustment signed, the period as a rate).
void ServoTest::OnSignalSet()
{
    if (!ReadEntries())
        return;
    SetPulsePeriod(static_cast<uint16_t>(m_nCycle & 0xFFFF));
    // A negative adjustment goes out as its two's complement byte.
    SetPulseAdjust(PulseAdjustByte(m_nAdjust));

    const float hz = static_cast<float>(1.0 / static_cast<double>(static_cast<float>(m_nCycle)) * 1000000.0);
    ShowMessage(this, QString::asprintf("Cycle:%.0fHZ\r\nAdjust:%dus", static_cast<double>(hz), m_nAdjust));
}

// The caption is the test's state: "OFF" while the pulse output runs, "ON"
// while it is stopped. It changes before the command goes out, and stays
// changed whether or not the command arrives.
void ServoTest::OnFailSafeTest()
{
    auto* button = Ctl<QAbstractButton>(IDC_FAIL_SAFE_TEST);
    SessionOutcome sent;
    if (button->text() == QLatin1String("OFF")) {
        button->setText("ON");
        sent = m_pSession->SwitchPulseOutput(false);
    } else {
        button->setText("OFF");
        sent = m_pSession->SwitchPulseOutput(true);
    }
    emit Note(sent.Ok() ? FailSafeText(PulseOutputOn()) : NotSentText(sent));
}

QString ServoTest::FailSafeText(bool pulseOn)
{
    return pulseOn ? QStringLiteral("Fail-safe test off: the pulse is on again.")
                   : QStringLiteral("Fail-safe test on: the pulse is off; the servo does as its Fail Safe says.");
}
