// Robot mode of the TEST page: the mode switch, the goal track bar, the torque
// button, status polling and the travel test.

#include <cmath>

#include <QMetaObject>
#include <QPushButton>
#include <QSlider>

#include "link/servousb.h"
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
        StopAll();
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
        m_nTicks = 0;
        m_nTravelFlags = 0;
        Control(IDC_GOAL)->setEnabled(false);
        Control(IDC_TORQUE)->setEnabled(false);
        Ctl<QPushButton>(IDC_TORQUE)->setText("ON");

        m_uTimerId->Start(TRAVEL_PERIOD_MS, [this] { return OnRobotTick(); });
    } else {
        m_statusTimer.start(STATUS_PERIOD_MS, this);
    }
    Control(IDC_TRAVEL_ENABLE)->setEnabled(false);
    button->setText("STOP");
}

// ---- status polling -----------------------------------------------------------------

void ServoTest::OnStatusTimer()
{
    if (ReadStatusBlock() == -1) {
        StopAll();
        EnableRobotControls(false);
        ShowMessage(this, QStringLiteral("Read Servo Fail!"));
        return;
    }
    // rpm and S/60 keep what the last travel test measured.
    ShowStatus();
}

int ServoTest::ReadStatusBlock()
{
    return m_pServo->ReadData(BROADCAST_ID, STATUS_BLOCK_START, STATUS_BLOCK_COUNT, &m_regs[STATUS_BLOCK_START]);
}

int ServoTest::ReadAngleLimits()
{
    if (m_pServo->ReadData(BROADCAST_ID, REG_MIN_ANGLE, 2, &m_regs[REG_MIN_ANGLE]) != -1
        && m_pServo->ReadData(BROADCAST_ID, REG_MAX_ANGLE, 2, &m_regs[REG_MAX_ANGLE]) != -1)
        return 1;
    ShowMessage(this, QStringLiteral("Read Servo Fail!"));
    return 0;
}

// ---- travel test -------------------------------------------------------------------

// Runs on the timer's thread. Link requests are made here; everything a
// control shows is posted to the user-interface thread, by value.
bool ServoTest::OnRobotTick()
{
    const auto fail = [this] {
        PostToUi([this] {
            StopAll();
            EnableRobotControls(false);
            ShowMessage(this, QStringLiteral("Connect Servo Fail!"));
        });
        return false;
    };
    const auto showGoal = [this](int goal) {
        PostToUi([this, goal] {
            Ctl<QSlider>(IDC_GOAL)->setValue(goal);
            ShowGoal(goal);
        });
    };

    if (ReadStatusBlock() == -1)
        return fail();
    ++m_nTicks;

    // All three compared as signed 16-bit numbers; both arrival checks use
    // this tick's position, so with close limits both can fire at once.
    const int position = GetReg16(m_regs.data(), REG_PRESENT_POSITION);
    const int minimum = GetReg16(m_regs.data(), REG_MIN_ANGLE);
    const int maximum = GetReg16(m_regs.data(), REG_MAX_ANGLE);

    if (position - ARRIVAL_MARGIN <= minimum && !(m_nTravelFlags & TRAVEL_AT_MIN)) {
        m_nTravelFlags = (m_nTravelFlags | TRAVEL_AT_MIN) & ~TRAVEL_AT_MAX;
        ComputeTravelSpeed();
        if (WriteGoal(static_cast<uint16_t>(maximum)) != 1)
            return fail();
        showGoal(maximum);
        m_nTicks = 0;
    }
    if (position + ARRIVAL_MARGIN >= maximum && !(m_nTravelFlags & TRAVEL_AT_MAX)) {
        m_nTravelFlags = (m_nTravelFlags & ~TRAVEL_AT_MIN) | TRAVEL_AT_MAX;
        ComputeTravelSpeed();
        if (WriteGoal(static_cast<uint16_t>(minimum)) != 1)
            return fail();
        showGoal(minimum);
        m_nTicks = 0;
    }

    const auto shownPosition = static_cast<int16_t>(position);
    const int16_t load = GetReg16(m_regs.data(), REG_PRESENT_TORQUE);
    const int16_t speed = GetReg16(m_regs.data(), REG_PRESENT_SPEED);
    const QString rpm = RpmText(m_nRpm, m_bRpmFinite);
    const QString secPer60 = SecPer60Text(m_fSecPer60);
    PostToUi([this, shownPosition, load, rpm, secPer60, speed] {
        ShowStatusValues(shownPosition, load, rpm, secPer60, speed);
    });
    return true;
}

void ServoTest::ComputeTravelSpeed()
{
    const TravelSpeed result = ::ComputeTravelSpeed(m_nTicks, GetReg16(m_regs.data(), REG_MIN_ANGLE),
                                                    GetReg16(m_regs.data(), REG_MAX_ANGLE));
    m_fSecPer60 = result.secPer60;
    m_nRpm = result.rpm;
    m_bRpmFinite = result.rpmFinite;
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

void ServoTest::PostToUi(std::function<void()> update)
{
    {
        const std::lock_guard<std::mutex> lock(m_postedLock);
        m_posted.emplace_back(m_nRun.load(), std::move(update));
    }
    QMetaObject::invokeMethod(this, "RunPostedUpdates", Qt::QueuedConnection);
}

void ServoTest::RunPostedUpdates()
{
    for (;;) {
        std::pair<int, std::function<void()>> next;
        {
            const std::lock_guard<std::mutex> lock(m_postedLock);
            if (m_posted.empty())
                return;
            next = std::move(m_posted.front());
            m_posted.pop_front();
        }
        if (next.first == m_nRun)
            next.second();
    }
}
