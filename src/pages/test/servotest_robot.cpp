// Robot mode of the TEST page: the mode switch, the goal track bar, the torque
// button, status polling and the travel test.

#include <algorithm>
#include <cmath>

#include <QPushButton>
#include <QSlider>

#include "link/servosession.h"
#include "link/travelspeed.h"
#include "pages/common/prompter.h"
#include "pages/test/servotest.h"

using namespace tp;

namespace {

constexpr int TRAVEL_AT_MIN = 0x01; // reached the minimum, heading for the maximum
constexpr int TRAVEL_AT_MAX = 0x02; // reached the maximum, heading for the minimum

// Arrival: within this many counts of an end point.
constexpr int ARRIVAL_MARGIN = 5;

} // namespace

// ---- mode switch ---------------------------------------------------------------

void ServoTest::OnModeSet()
{
    // An invalid box stops the reading before the radios, so the mode
    // chosen last time stays in force.
    ReadEntries();
    // The control mode as the servo was last told, by any window.
    SyncRecord();

    if (m_nRobotMode == 0) {
        if (m_regs[REG_CONTROL_MODE] == CONTROL_MODE_PULSE)
            return;
        EnterPulseMode(1);
        ShowMessage(this, QStringLiteral("Normal Mode"));
    } else if (m_nRobotMode == 1) {
        if (m_regs[REG_CONTROL_MODE] == CONTROL_MODE_BUS)
            return;
        if (EnterBusMode(1) == 1) {
            ShowMessage(this, QStringLiteral("Robot Mode"));
            return;
        }
        // EnterBusMode has shown why. Back to the pulse without asking the
        // servo again, and the radios say so.
        EnterPulseMode(0);
        m_nRobotMode = 0;
        UpdateData(false);
    }
}

// ---- goal and torque -------------------------------------------------------------

void ServoTest::OnGoalScroll()
{
    const int position = Ctl<QSlider>(IDC_GOAL)->sliderPosition();
    if (WriteGoal(static_cast<uint16_t>(position)) != 1)
        ShowMessage(this, QStringLiteral("Write Servo Fail"));
    ShowGoal(position);
}

void ServoTest::OnTorqueToggle()
{
    // WriteTorque sets the caption when the write succeeds.
    const int on = Ctl<QPushButton>(IDC_TORQUE)->text() == QLatin1String("ON") ? 0 : 1;
    if (WriteTorque(on) != 1)
        ShowMessage(this, QStringLiteral("Write Servo Fail!"));
}

// ---- START / STOP -----------------------------------------------------------------

void ServoTest::OnRobotStart()
{
    auto* button = Ctl<QPushButton>(IDC_ROBOT_START);
    const QString caption = button->text();
    // Goes on whatever the entries say; the check box keeps its last state
    // when a box before it is invalid.
    ReadEntries();

    if (caption != QLatin1String("START")) {
        // A last travel tick that failed has been reported by now, and its
        // robot controls stay disabled.
        if (!StopRuns())
            return;
        for (int id : {IDC_TRAVEL_ENABLE, IDC_GOAL, IDC_TORQUE})
            Control(id)->setEnabled(true);
        return;
    }

    if (m_bTravelTest == 1) {
        if (ReadAngleLimits() != 1)
            return;
        if (WriteTorque(1) != 1) {
            ShowMessage(this, QStringLiteral("Write Servo Fail!"));
            return;
        }
        const int16_t minimum = GetReg16(m_regs.data(), REG_MIN_ANGLE);
        if (WriteGoal(static_cast<uint16_t>(minimum)) != 1) {
            ShowMessage(this, QStringLiteral("Write Servo Fail!"));
            return;
        }
        // setValue raises no notification, so nothing is written again.
        Ctl<QSlider>(IDC_GOAL)->setValue(minimum);
        ShowGoal(minimum);
        // The run starts with no ticks and no end reached, from the page's
        // image and last results; from here on the timer's thread owns it.
        CTravelRun run;
        run.regs = m_regs;
        run.travel = {m_fSecPer60, m_nRpm, m_bRpmFinite};
        run.shown.goal = minimum;
        Control(IDC_GOAL)->setEnabled(false);
        Control(IDC_TORQUE)->setEnabled(false);
        Ctl<QPushButton>(IDC_TORQUE)->setText("ON");

        m_uTimerId->Start(TRAVEL_PERIOD_MS, [this, run]() mutable { return OnRobotTick(run); });
    } else {
        m_statusTimer.start(STATUS_PERIOD_MS, this);
    }
    Control(IDC_TRAVEL_ENABLE)->setEnabled(false);
    button->setText("STOP");
}

void ServoTest::StopForLostProgrammer()
{
    // START reads STOP while the polling or the travel test runs, also when
    // the travel test's timer has ended by itself after a failed tick.
    if (Ctl<QPushButton>(IDC_ROBOT_START)->text() != QLatin1String("STOP"))
        return;
    const QString what = m_bTravelTest == 1 ? QStringLiteral("the travel test") : QStringLiteral("polling");
    StopRuns(); // a failed last tick is taken quietly: the programmer is gone
    for (int id : {IDC_TRAVEL_ENABLE, IDC_GOAL, IDC_TORQUE})
        Control(id)->setEnabled(true);
    emit StoppedWithoutProgrammer(what);
}

// ---- status polling -----------------------------------------------------------------

void ServoTest::OnStatusTimer()
{
    if (ReadStatusBlock(m_regs) == -1) {
        if (m_pSession->ProgrammerLost()) {
            StopForLostProgrammer();
            return;
        }
        StopAll();
        EnableRobotControls(false);
        ShowMessage(this, QStringLiteral("Read Servo Fail!"));
        return;
    }
    // rpm and S/60 keep what the last travel test measured.
    ShowStatus();
}

int ServoTest::ReadStatusBlock(RegisterImage& regs) const
{
    StatusBlock block;
    if (!m_pSession->ReadStatusBlock(block).Ok())
        return -1;
    std::copy(std::begin(block.bytes), std::end(block.bytes), regs.begin() + STATUS_BLOCK_START);
    return STATUS_BLOCK_COUNT;
}

int ServoTest::ReadAngleLimits()
{
    int16_t minimum = GetReg16(m_regs.data(), REG_MIN_ANGLE);
    int16_t maximum = GetReg16(m_regs.data(), REG_MAX_ANGLE);
    const bool read = m_pSession->ReadAngleLimits(minimum, maximum).Ok();
    SetReg16(m_regs.data(), REG_MIN_ANGLE, static_cast<uint16_t>(minimum));
    SetReg16(m_regs.data(), REG_MAX_ANGLE, static_cast<uint16_t>(maximum));
    if (read)
        return 1;
    ShowMessage(this, QStringLiteral("Read Servo Fail!"));
    return 0;
}

// ---- travel test -------------------------------------------------------------------

// On the timer's thread. The run is this thread's own; the page gets a copy.
bool ServoTest::OnRobotTick(CTravelRun& run)
{
    const bool going = TravelTick(run);
    run.failed = !going;
    if (m_travelHandOver.Put(run))
        emit TravelRunHandedOver();
    return going;
}

// Touches the link and the run only.
bool ServoTest::TravelTick(CTravelRun& run) const
{
    if (ReadStatusBlock(run.regs) == -1)
        return false;
    ++run.nTicks;

    // All three compared as signed 16-bit numbers; both arrival checks use
    // this tick's position, so with close limits both can fire at once.
    const int position = GetReg16(run.regs.data(), REG_PRESENT_POSITION);
    const int minimum = GetReg16(run.regs.data(), REG_MIN_ANGLE);
    const int maximum = GetReg16(run.regs.data(), REG_MAX_ANGLE);

    if (position - ARRIVAL_MARGIN <= minimum && !(run.nTravelFlags & TRAVEL_AT_MIN)) {
        run.nTravelFlags = (run.nTravelFlags | TRAVEL_AT_MIN) & ~TRAVEL_AT_MAX;
        ComputeTravelSpeed(run);
        if (WriteGoal(run.regs, static_cast<uint16_t>(maximum)) != 1)
            return false;
        run.shown.goal = maximum;
        run.nTicks = 0;
    }
    if (position + ARRIVAL_MARGIN >= maximum && !(run.nTravelFlags & TRAVEL_AT_MAX)) {
        run.nTravelFlags = (run.nTravelFlags & ~TRAVEL_AT_MIN) | TRAVEL_AT_MAX;
        ComputeTravelSpeed(run);
        if (WriteGoal(run.regs, static_cast<uint16_t>(minimum)) != 1)
            return false;
        run.shown.goal = minimum;
        run.nTicks = 0;
    }

    run.shown.hasStatus = true;
    run.shown.position = static_cast<int16_t>(position);
    run.shown.load = GetReg16(run.regs.data(), REG_PRESENT_TORQUE);
    run.shown.speed = GetReg16(run.regs.data(), REG_PRESENT_SPEED);
    run.shown.travel = run.travel;
    return true;
}

bool ServoTest::ApplyTravelRun()
{
    const std::optional<CTravelRun> run = m_travelHandOver.Take();
    if (!run)
        return true;

    // The image takes the goal and the status block as the run left them,
    // the fields its results.
    for (uint8_t a : {REG_GOAL_POSITION, static_cast<uint8_t>(REG_GOAL_POSITION + 1)})
        m_regs[a] = run->regs[a];
    for (int i = 0; i < STATUS_BLOCK_COUNT; ++i)
        m_regs[STATUS_BLOCK_START + i] = run->regs[STATUS_BLOCK_START + i];
    m_fSecPer60 = run->travel.secPer60;
    m_nRpm = run->travel.rpm;
    m_bRpmFinite = run->travel.rpmFinite;

    // setValue raises no notification, so nothing is written.
    const CTravelView& shown = run->shown;
    Ctl<QSlider>(IDC_GOAL)->setValue(shown.goal);
    ShowGoal(shown.goal);
    if (shown.hasStatus)
        ShowStatusValues(shown.position, shown.load, shown.travel.rpm, shown.travel.rpmFinite, shown.travel.secPer60,
                         shown.speed);

    if (!run->failed)
        return true;
    if (m_pSession->ProgrammerLost()) {
        // Not the servo's failure: the window says what happened. The
        // controls as STOP leaves them, also when a stop of the caller's
        // has taken this last run.
        StopForLostProgrammer();
        for (int id : {IDC_TRAVEL_ENABLE, IDC_GOAL, IDC_TORQUE})
            Control(id)->setEnabled(true);
        return true;
    }
    StopAll(); // the timer has ended; nothing is left to take
    EnableRobotControls(false);
    ShowMessage(this, QStringLiteral("Connect Servo Fail!"));
    return false;
}

void ServoTest::ComputeTravelSpeed(CTravelRun& run)
{
    run.travel = ::ComputeTravelSpeed(run.nTicks, GetReg16(run.regs.data(), REG_MIN_ANGLE),
                                      GetReg16(run.regs.data(), REG_MAX_ANGLE));
}

QString ServoTest::RpmText(int32_t rpm, bool finite)
{
    return finite ? QString::number(rpm) : QStringLiteral("--");
}

QString ServoTest::SecPer60Text(float secPer60)
{
    if (!std::isfinite(secPer60))
        return QStringLiteral("--");
    return QString::asprintf("%.2f", static_cast<double>(secPer60));
}

bool CTravelHandOver::Put(const CTravelRun& run)
{
    const std::lock_guard<std::mutex> lock(m_lock);
    const bool wasEmpty = !m_run.has_value();
    m_run = run;
    return wasEmpty;
}

std::optional<CTravelRun> CTravelHandOver::Take()
{
    const std::lock_guard<std::mutex> lock(m_lock);
    std::optional<CTravelRun> run;
    run.swap(m_run);
    return run;
}
