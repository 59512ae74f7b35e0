// The page's writes: the toggle buttons and radio groups that write at once,
// the SET button of each group box, the two "Enable" check boxes that only
// change the image, and WRITE, which sends the whole writable range.
//
// Every write sends the image as it stands; the setters, track bars and edit
// boxes have already put the user's values there. Which registers each group
// sends, in which order, and which questions come first are the settings
// catalogue's (GroupWrites, GroupQuestions, WriteAllQuestions). A failed
// write shows "Write Servo Fail!" (WriteRegisters) and ends the handler: what
// went out before it stays written, the rest is not sent, and nothing is
// logged.

#include <QAbstractButton>

#include "link/protocol.h"
#include "pages/program/servopg.h"

bool ServoPG::Confirm(const std::vector<WriteQuestion>& questions)
{
    for (WriteQuestion question : questions) {
        if (!AskQuestion(this, QString::fromLatin1(QuestionText(question)), QString::fromLatin1(QuestionTitle(question))))
            return false;
    }
    return true;
}

// Fail Safe and Direction: the caption is the state, so a click toggles
// what the button shows, whatever the image or the servo holds.
void ServoPG::OnFailSafeClicked()
{
    auto* button = Ctl<QAbstractButton>(pg::IDC_FAIL_SAFE);
    const uint8_t state = (button && button->text() == QLatin1String(Setting(SettingId::FailSafe).names[0])) ? 1 : 0;
    SetFailSafe(state);
    if (!WriteGroup(SettingGroup::FailSafe))
        return;
    AppendLog(state ? QStringLiteral("Fail Safe:ON....Set OK") : QStringLiteral("Fail Safe:OFF....Set OK"), 0);
}

void ServoPG::OnDirectionClicked()
{
    auto* button = Ctl<QAbstractButton>(pg::IDC_DIRECTION);
    const uint8_t state = (button && button->text() == QLatin1String(Setting(SettingId::Direction).names[1])) ? 0 : 1;
    SetDirection(state);
    if (!WriteGroup(SettingGroup::Direction))
        return;
    AppendLog(state ? QStringLiteral("Direction:CW....Set OK") : QStringLiteral("Direction:CCW....Set OK"), 0);
}

// Radio groups write on every click, also on the button already selected.
void ServoPG::OnDeadBandClicked()
{
    UpdateData(true);
    SetDeadBand(static_cast<uint8_t>(m_nDeadBandIdx + 1));
    if (!WriteGroup(SettingGroup::DeadBand))
        return;
    AppendLog(QString::asprintf("DeadBand:%d....Set OK", Reg8(REG_DEAD_BAND_1)), 0);
}

void ServoPG::OnResolutionClicked()
{
    UpdateData(true);
    SetResolution(static_cast<uint8_t>(m_nResolutionIdx + 1));
    if (!WriteGroup(SettingGroup::Resolution))
        return;
    AppendLog(QString::asprintf("Resolution:%d....Set OK", Reg8(REG_RESOLUTION)), 0);
}

// Only the image and the track bar change; SET Speed sends the setting.
void ServoPG::OnSpeedEnableClicked()
{
    UpdateData(true);
    const QString text = m_bSpeedEnable ? QStringLiteral("Speed Setting Enable") : QStringLiteral("Speed Setting Disable");
    SetSpeed(Reg16(REG_SPEED), static_cast<uint8_t>(m_bSpeedEnable & 0xFF));
    AppendLog(text, 0);
}

// While speed setting is off the speed value itself is not sent.
void ServoPG::OnSetSpeed()
{
    if (!Confirm(GroupQuestions(SettingGroup::Speed, m_config)))
        return;
    if (!WriteGroup(SettingGroup::Speed))
        return;
    const QString first = Reg8(REG_SPEED_ENABLE) != 0
                              ? QStringLiteral("Speed Enable\r\nSpeed:") + Shown(SettingId::Speed)
                                    + QStringLiteral("....Set OK")
                              : QStringLiteral("Speed Disable....Set OK");
    AppendLog(first, 0);
    AppendLog(QString::asprintf("MinV:%d....Set OK", Reg8(REG_MIN_V)), 0);
}

void ServoPG::OnSetTorque()
{
    if (!Confirm(GroupQuestions(SettingGroup::Power, m_config)))
        return;
    if (!WriteGroup(SettingGroup::Power))
        return;
    AppendLog(QString::asprintf("Punch:%d....Set OK\r\n", Reg16(REG_PUNCH)) + QStringLiteral("Troque:")
                  + Shown(SettingId::Torque) + QStringLiteral("....Set OK"),
              0);
}

// The PA margin is not a register; it has already bounded the end points.
void ServoPG::OnSetAngles()
{
    if (!WriteGroup(SettingGroup::Epa))
        return;
    AppendLog(QStringLiteral("Min Angle:") + Shown(SettingId::MinAngle) + QStringLiteral("....Set OK\r\n")
                  + QStringLiteral("Max Angle:") + Shown(SettingId::MaxAngle) + QStringLiteral("....Set OK\r\n")
                  + QStringLiteral("Centre Angle:") + Shown(SettingId::CentreAngle) + QStringLiteral("....Set OK\r\n")
                  + QStringLiteral("Fail Safe Angle:") + Shown(SettingId::FailSafeAngle)
                  + QStringLiteral("....Set OK"),
              0);
}

void ServoPG::OnSetPulse()
{
    if (!WriteGroup(SettingGroup::Pulse))
        return;
    AppendLog(QString::asprintf("Min Pulse:%d....Set OK\r\nMax Pulse:%d....Set OK\r\nCentre Pulse:%d....Set OK",
                                Reg16(REG_MIN_PULSE), Reg16(REG_MAX_PULSE), Reg16(REG_CENTRE_PULSE)),
              0);
}

// Both registers of each pair go out; the line names the first.
void ServoPG::OnSetStretch()
{
    if (!WriteGroup(SettingGroup::Stretch))
        return;
    AppendLog(QString::asprintf("P(Run):%d....Set OK\r\nP(Hold):%d....Set OK\r\nACC:%d....Set OK\r\n"
                                "DCC:%d....Set OK\r\nRange:%d....Set OK",
                                Reg8(REG_P_RUN), Reg8(REG_P_HOLD_1), Reg8(REG_ACC_1), Reg8(REG_DCC_1), Reg8(REG_RANGE)),
              0);
}

// Switches only the overload bit of REG_UNLOAD; the other bits stay as read.
// Nothing is sent: SET Overload does that.
void ServoPG::OnOverloadEnableClicked()
{
    UpdateData(true);
    StoreSetting(m_config, m_nPA, SettingId::OverloadEnable, m_bOverloadEnable);
    SetOverload(Reg8(REG_OVERLOAD_T), Reg8(REG_UNLOAD), 1);
}

void ServoPG::OnSetOverload()
{
    if (!WriteGroup(SettingGroup::Overload))
        return;
    AppendLog(QString::asprintf("Unload:%d....Set OK\r\nOverloadT:%d....Set OK", Reg8(REG_UNLOAD), Reg8(REG_OVERLOAD_T)),
              0);
}

// One request for REG_UNLOAD..REG_MIN_V, straight from the image. The areas
// before and after it are never sent.
void ServoPG::OnWriteAll()
{
    if (!Confirm(WriteAllQuestions(m_config)))
        return;
    if (!WriteRegisters({WRITE_ALL_RANGE}, QStringLiteral("WRITE")))
        return;
    AppendLog(QStringLiteral("Write All Servo Data....OK"), 0);
}
