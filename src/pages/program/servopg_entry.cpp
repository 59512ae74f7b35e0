// The nine number boxes of the page: each change by the user stores the
// box's number in the image (or the PA margin) at once. A number above the
// box's limit is announced, replaced by the limit, and the box's text is
// corrected; a number within the limit leaves the text exactly as typed.

#include "pages/program/servopg.h"

// The common part of every change handler: collect the bound fields, read
// the box's number from its text field and clamp it to `limit`, telling the
// user first. `corrected` says whether the clamp applied.
int ServoPG::EnteredNumber(QString ServoPG::*text, int limit, int& corrected)
{
    UpdateData(true);
    int n = m_calc.TextToInt((this->*text).toStdString());
    corrected = 0;
    if (n > limit) {
        n = limit;
        corrected = 1;
        ShowMessage(this, QStringLiteral("Please enter 0 to %1 Numbers").arg(limit));
    }
    return n;
}

namespace {

constexpr int BYTE_LIMIT = 255;
constexpr int P_HOLD_LIMIT = 30;
constexpr int ACC_LIMIT = 50;
constexpr int PA_LIMIT = 40; // percent of 1023 counts

} // namespace

void ServoPG::OnEnChangePunch()
{
    if (m_bRefreshing)
        return;
    int corrected = 0;
    const int n = EnteredNumber(&ServoPG::m_strPunch, BYTE_LIMIT, corrected);
    // Redraws the torque label on every change; a correction also puts the
    // torque track bar back at REG_TORQUE.
    SetTorque(Reg16(REG_TORQUE), static_cast<int16_t>(n), corrected);
}

void ServoPG::OnEnChangePHold()
{
    if (m_bRefreshing)
        return;
    int corrected = 0;
    const int n = EnteredNumber(&ServoPG::m_strPHold, P_HOLD_LIMIT, corrected);
    SetPHold(static_cast<uint8_t>(n), corrected);
}

void ServoPG::OnEnChangePRun()
{
    if (m_bRefreshing)
        return;
    int corrected = 0;
    const int n = EnteredNumber(&ServoPG::m_strPRun, BYTE_LIMIT, corrected);
    SetPRun(static_cast<uint8_t>(n), corrected);
}

void ServoPG::OnEnChangeAcc()
{
    if (m_bRefreshing)
        return;
    int corrected = 0;
    const int n = EnteredNumber(&ServoPG::m_strAcc, ACC_LIMIT, corrected);
    SetAcc(static_cast<uint8_t>(n), corrected);
}

void ServoPG::OnEnChangeDcc()
{
    if (m_bRefreshing)
        return;
    int corrected = 0;
    const int n = EnteredNumber(&ServoPG::m_strDcc, BYTE_LIMIT, corrected);
    SetDcc(static_cast<uint8_t>(n), corrected);
}

void ServoPG::OnEnChangeRange()
{
    if (m_bRefreshing)
        return;
    int corrected = 0;
    const int n = EnteredNumber(&ServoPG::m_strRange, BYTE_LIMIT, corrected);
    SetRange(static_cast<uint8_t>(n), corrected);
}

// The PA box holds a percentage of the position span; the margin itself is
// kept in counts. SetPA pushes the end points inward when they lie inside
// the new margin.
void ServoPG::OnEnChangePA()
{
    if (m_bRefreshing)
        return;
    int corrected = 0;
    const int percent = EnteredNumber(&ServoPG::m_strPA, PA_LIMIT, corrected);
    const int counts = m_calc.PercentToValue(0, POSITION_MAX, static_cast<float>(percent));
    SetPA(static_cast<int16_t>(counts), corrected);
}

void ServoPG::OnEnChangeOverloadT()
{
    if (m_bRefreshing)
        return;
    int corrected = 0;
    const int n = EnteredNumber(&ServoPG::m_strOverloadT, BYTE_LIMIT, corrected);
    SetOverload(static_cast<uint8_t>(n), Reg8(REG_UNLOAD), corrected);
}

void ServoPG::OnEnChangeMinV()
{
    if (m_bRefreshing)
        return;
    int corrected = 0;
    const int n = EnteredNumber(&ServoPG::m_strMinV, BYTE_LIMIT, corrected);
    SetMinV(static_cast<uint8_t>(n), corrected);
}
