// The page's writes: the toggle buttons and radio groups that write at once,
// the SET button of each group box, the two "Enable" check boxes that only
// change the image, and WRITE, which sends the whole writable range.
//
// Every write sends the image as it stands; the setters, track bars and edit
// boxes have already put the user's values there. A failed write shows
// "Write Servo Fail!" (WriteRegisters) and ends the handler: what went out
// before it stays written, the rest is not sent, and nothing is logged.

#include <QAbstractButton>

#include "link/protocol.h"
#include "link/servousb.h"
#include "pages/program/servopg.h"

namespace {

// Speeds and torques below these are written only after the user agrees.
constexpr int16_t LOW_SPEED = 511;
constexpr int16_t LOW_TORQUE = 900;

const char* const LOW_SPEED_TEXT = "Low speed whether to continue";
const char* const LOW_SPEED_TITLE = "Speed Set";
const char* const LOW_TORQUE_TEXT = "Torsion is too small whether to continue";
const char* const LOW_TORQUE_TITLE = "Troque Set";

} // namespace

// Fail Safe and Direction: the caption is the state, so a click toggles
// what the button shows, whatever the image or the servo holds.
void ServoPG::OnFailSafeClicked()
{
    auto* button = Ctl<QAbstractButton>(pg::IDC_FAIL_SAFE);
    const uint8_t state = (button && button->text() == QLatin1String("OFF")) ? 1 : 0;
    SetFailSafe(state);
    if (!WriteRegisters({{REG_FAIL_SAFE, 1}}))
        return;
    AppendLog(state ? QStringLiteral("Fail Safe:ON....Set OK") : QStringLiteral("Fail Safe:OFF....Set OK"), 0);
}

void ServoPG::OnDirectionClicked()
{
    auto* button = Ctl<QAbstractButton>(pg::IDC_DIRECTION);
    const uint8_t state = (button && button->text() == QLatin1String("CW")) ? 0 : 1;
    SetDirection(state);
    if (!WriteRegisters({{REG_DIRECTION, 1}}))
        return;
    AppendLog(state ? QStringLiteral("Direction:CW....Set OK") : QStringLiteral("Direction:CCW....Set OK"), 0);
}

// Radio groups write on every click, also on the button already selected.
void ServoPG::OnDeadBandClicked()
{
    UpdateData(true);
    SetDeadBand(static_cast<uint8_t>(m_nDeadBandIdx + 1));
    if (!WriteRegisters({{REG_DEAD_BAND_1, 1}, {REG_DEAD_BAND_2, 1}}))
        return;
    AppendLog(QString::asprintf("DeadBand:%d....Set OK", Reg8(REG_DEAD_BAND_1)), 0);
}

void ServoPG::OnResolutionClicked()
{
    UpdateData(true);
    SetResolution(static_cast<uint8_t>(m_nResolutionIdx + 1));
    if (!WriteRegisters({{REG_RESOLUTION, 1}}))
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
    QString first;
    if (Reg8(REG_SPEED_ENABLE) != 0) {
        if (Reg16(REG_SPEED) < LOW_SPEED && !AskQuestion(this, LOW_SPEED_TEXT, LOW_SPEED_TITLE))
            return;
        if (!WriteRegisters({{REG_SPEED, 2}}))
            return;
        first = QStringLiteral("Speed Enable\r\nSpeed:") + Percent(Reg16(REG_SPEED), 1023) + QStringLiteral("....Set OK");
    } else {
        first = QStringLiteral("Speed Disable....Set OK");
    }
    if (!WriteRegisters({{REG_SPEED_ENABLE, 1}, {REG_MIN_V, 1}}))
        return;
    AppendLog(first, 0);
    AppendLog(QString::asprintf("MinV:%d....Set OK", Reg8(REG_MIN_V)), 0);
}

void ServoPG::OnSetTorque()
{
    if (Reg16(REG_TORQUE) < LOW_TORQUE && !AskQuestion(this, LOW_TORQUE_TEXT, LOW_TORQUE_TITLE))
        return;
    if (!WriteRegisters({{REG_TORQUE, 2}, {REG_PUNCH, 2}}))
        return;
    AppendLog(QString::asprintf("Punch:%d....Set OK\r\n", Reg16(REG_PUNCH)) + QStringLiteral("Troque:")
                  + Percent(Reg16(REG_TORQUE), 1800) + QStringLiteral("....Set OK"),
              0);
}

// The PA margin is not a register; it has already bounded the end points.
void ServoPG::OnSetAngles()
{
    if (!WriteRegisters({{REG_MAX_ANGLE, 2}, {REG_MIN_ANGLE, 2}, {REG_CENTRE_ANGLE, 2}, {REG_FAIL_SAFE_ANGLE, 2}}))
        return;
    AppendLog(QStringLiteral("Min Angle:") + Percent(Reg16(REG_MIN_ANGLE), 1023) + QStringLiteral("....Set OK\r\n")
                  + QStringLiteral("Max Angle:") + Percent(Reg16(REG_MAX_ANGLE), 1023) + QStringLiteral("....Set OK\r\n")
                  + QStringLiteral("Centre Angle:") + Percent(Reg16(REG_CENTRE_ANGLE), 1023)
                  + QStringLiteral("....Set OK\r\n") + QStringLiteral("Fail Safe Angle:")
                  + Percent(Reg16(REG_FAIL_SAFE_ANGLE), 1023) + QStringLiteral("....Set OK"),
              0);
}

void ServoPG::OnSetPulse()
{
    if (!WriteRegisters({{REG_MIN_PULSE, 2}, {REG_MAX_PULSE, 2}, {REG_CENTRE_PULSE, 2}}))
        return;
    AppendLog(QString::asprintf("Min Pulse:%d....Set OK\r\nMax Pulse:%d....Set OK\r\nCentre Pulse:%d....Set OK",
                                Reg16(REG_MIN_PULSE), Reg16(REG_MAX_PULSE), Reg16(REG_CENTRE_PULSE)),
              0);
}

// Both registers of each pair go out; the line names the first.
void ServoPG::OnSetStretch()
{
    if (!WriteRegisters({{REG_P_RUN, 1},
                         {REG_P_HOLD_1, 1},
                         {REG_P_HOLD_2, 1},
                         {REG_ACC_1, 1},
                         {REG_ACC_2, 1},
                         {REG_DCC_1, 1},
                         {REG_DCC_2, 1},
                         {REG_RANGE, 1}}))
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
    uint8_t flags = Reg8(REG_UNLOAD);
    UpdateData(true);
    if (m_bOverloadEnable)
        flags |= UNLOAD_OVERLOAD_BIT;
    else
        flags &= static_cast<uint8_t>(~UNLOAD_OVERLOAD_BIT);
    SetOverload(Reg8(REG_OVERLOAD_T), flags, 1);
}

void ServoPG::OnSetOverload()
{
    if (!WriteRegisters({{REG_UNLOAD, 1}, {REG_OVERLOAD_T, 1}}))
        return;
    AppendLog(QString::asprintf("Unload:%d....Set OK\r\nOverloadT:%d....Set OK", Reg8(REG_UNLOAD), Reg8(REG_OVERLOAD_T)),
              0);
}

// One request for REG_UNLOAD..REG_MIN_V, straight from the image. The areas
// before and after it are never sent.
void ServoPG::OnWriteAll()
{
    if (Reg8(REG_SPEED_ENABLE) != 0 && Reg16(REG_SPEED) < LOW_SPEED
        && !AskQuestion(this, LOW_SPEED_TEXT, LOW_SPEED_TITLE))
        return;
    if (Reg16(REG_TORQUE) < LOW_TORQUE && !AskQuestion(this, LOW_TORQUE_TEXT, LOW_TORQUE_TITLE))
        return;
    if (!WriteRegisters({{WRITE_ALL_START, WRITE_ALL_COUNT}}))
        return;
    AppendLog(QStringLiteral("Write All Servo Data....OK"), 0);
}
