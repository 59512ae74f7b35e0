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

// A box's limit is the top of the range the catalogue gives its setting.
int Limit(SettingId id)
{
    return Setting(id).high;
}

} // namespace

void ServoPG::OnEnChangePunch()
{
    if (m_bRefreshing)
        return;
    int corrected = 0;
    const int n = EnteredNumber(&ServoPG::m_strPunch, Limit(SettingId::Punch), corrected);
    // Redraws the torque label on every change; a correction also puts the
    // torque track bar back at REG_TORQUE.
    SetTorque(Reg16(REG_TORQUE), static_cast<int16_t>(n), corrected);
}

void ServoPG::OnEnChangePHold()
{
    if (m_bRefreshing)
        return;
    int corrected = 0;
    const int n = EnteredNumber(&ServoPG::m_strPHold, Limit(SettingId::PHold), corrected);
    SetPHold(static_cast<uint8_t>(n), corrected);
}

void ServoPG::OnEnChangePRun()
{
    if (m_bRefreshing)
        return;
    int corrected = 0;
    const int n = EnteredNumber(&ServoPG::m_strPRun, Limit(SettingId::PRun), corrected);
    SetPRun(static_cast<uint8_t>(n), corrected);
}

void ServoPG::OnEnChangeAcc()
{
    if (m_bRefreshing)
        return;
    int corrected = 0;
    const int n = EnteredNumber(&ServoPG::m_strAcc, Limit(SettingId::Acc), corrected);
    SetAcc(static_cast<uint8_t>(n), corrected);
}

void ServoPG::OnEnChangeDcc()
{
    if (m_bRefreshing)
        return;
    int corrected = 0;
    const int n = EnteredNumber(&ServoPG::m_strDcc, Limit(SettingId::Dcc), corrected);
    SetDcc(static_cast<uint8_t>(n), corrected);
}

void ServoPG::OnEnChangeRange()
{
    if (m_bRefreshing)
        return;
    int corrected = 0;
    const int n = EnteredNumber(&ServoPG::m_strRange, Limit(SettingId::Range), corrected);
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
    const int percent = EnteredNumber(&ServoPG::m_strPA, PA_LIMIT_PERCENT, corrected);
    SetPA(PaFromPercent(percent), corrected);
}

void ServoPG::OnEnChangeOverloadT()
{
    if (m_bRefreshing)
        return;
    int corrected = 0;
    const int n = EnteredNumber(&ServoPG::m_strOverloadT, Limit(SettingId::OverloadTime), corrected);
    SetOverload(static_cast<uint8_t>(n), Reg8(REG_UNLOAD), corrected);
}

void ServoPG::OnEnChangeMinV()
{
    if (m_bRefreshing)
        return;
    int corrected = 0;
    const int n = EnteredNumber(&ServoPG::m_strMinV, Limit(SettingId::MinV), corrected);
    SetMinV(static_cast<uint8_t>(n), corrected);
}
