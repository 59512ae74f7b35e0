#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <QBasicTimer>
#include <QString>

#include "link/registers.h"
#include "link/travelspeed.h"
#include "pages/common/dialogpage.h"
#include "pages/common/servopage.h"
#include "base/valuecalc.h"
#include "base/periodictimer.h"

class CServoSession;
struct SessionOutcome;
class QButtonGroup;

// Control ids of the TEST page.
namespace tp {
constexpr int IDC_PULSE_TEXT = 1024;
constexpr int IDC_PULSE_BAR = 1020;
constexpr int IDC_PRESET_900 = 1014; // ..1018: 900, 1200, 1500, 1800, 2100
constexpr int IDC_SWEEP = 1025;
constexpr int IDC_STEP = 1026;
constexpr int IDC_SWEEP_INTERVAL = 1102;
constexpr int IDC_STEP_SIZE = 1101;
constexpr int IDC_AUTO_START = 1027;
constexpr int IDC_NORMAL = 1103;
constexpr int IDC_ROBOT = 1104;
constexpr int IDC_MODE_SET = 1108;
constexpr int IDC_CYCLE = 1039;
constexpr int IDC_ADJUST = 1034;
constexpr int IDC_SIGNAL_SET = 1037;
constexpr int IDC_FAIL_SAFE_TEST = 1030;
constexpr int IDC_PICTURE = 1041;
constexpr int IDC_GOAL_TEXT = 1106;
constexpr int IDC_GOAL = 1105;
constexpr int IDC_TORQUE = 1111;
constexpr int IDC_POSITION = 1115;
constexpr int IDC_RPM = 1116;
constexpr int IDC_SPEED = 1077;
constexpr int IDC_LOAD = 1078;
constexpr int IDC_SEC_PER_60 = 1117;
constexpr int IDC_TRAVEL_ENABLE = 1114;
constexpr int IDC_ROBOT_START = 1110;

constexpr uint16_t PULSE_MIN = 900; // widths the page sends, microseconds
constexpr uint16_t PULSE_MAX = 2100;

constexpr int TIMER_AUTO = 1;   // Sweep and Step
constexpr int TIMER_STATUS = 2; // status polling
constexpr int STATUS_PERIOD_MS = 20;
constexpr int STEP_PERIOD_MS = 10;
constexpr int TRAVEL_PERIOD_MS = 20;
} // namespace tp

// What the robot group shows of a travel-test run: the goal the servo last
// took, and the status of the last tick that got through (none before the
// first one).
struct CTravelView {
    int goal = 0;
    bool hasStatus = false;
    int16_t position = 0;
    int16_t load = 0;
    int16_t speed = 0;
    TravelSpeed travel{0.0f, 0, true};
};

// One travel-test run: what its ticks work on and what they leave behind.
// START fills it on the user-interface thread; from then on it belongs to
// the timer's thread alone, and after every tick the user-interface thread
// gets a copy of it (CTravelHandOver), never the run itself.
struct CTravelRun {
    // The image as the ticks leave it: the angle limits read at START, the
    // goal last written (kept also when its write failed) and the status
    // block last read.
    RegisterImage regs{};
    int nTicks = 0;       // ticks since the last goal change
    int nTravelFlags = 0; // bit 0: reached the minimum; bit 1: the maximum
    TravelSpeed travel{0.0f, 0, true}; // last computed
    CTravelView shown;
    bool failed = false; // a request failed: the run has ended
};

// Hands copies of the travel-test run from the timer's thread to the
// user-interface thread, under a lock of its own. A copy holds all that the
// run did so far, so a newer one replaces one not yet taken.
class CTravelHandOver {
public:
    // Timer thread. True when the box was empty, so the taker has to be
    // called; otherwise a call is already on its way.
    bool Put(const CTravelRun& run);
    // User-interface thread: the newest copy, if one came since the last
    // Take.
    std::optional<CTravelRun> Take();

private:
    std::mutex m_lock;
    std::optional<CTravelRun> m_run;
};

// The TEST page: drives the servo by pulse width through the programmer
// (pulse mode), or puts it under bus control, commands goal positions,
// polls its status and measures its travel speed (robot mode).
//
// The travel test ticks on a thread of its own (m_uTimerId). A tick makes
// its link requests there and works on its run (CTravelRun), which nothing
// else touches while the timer runs; it then hands a copy of the run to the
// user-interface thread, which copies it into the page's fields and
// controls. The tick never waits for the user-interface thread, so stopping
// the timer from there (STOP, a tab change, closing the window) can always
// wait for a tick in progress. StopAll then applies what that last tick did,
// the goal it wrote or the failure it met, as the tick's own hand-over
// would have; a page that is going away only waits.
class ServoTest : public CDialogPage, public CServoPage {
    Q_OBJECT
public:
    // session: the servo session the windows share. timer: the travel
    // test's periodic timer; a CThreadTimer when null.
    ServoTest(QWidget* parent, CServoSession* session, std::unique_ptr<CPeriodicTimer> timer = nullptr);
    ~ServoTest() override;

    CServoSession* Session() const { return m_pSession; }

    // The pulse as last set (microseconds).
    uint16_t m_wPulseWidth = 1500;
    uint16_t m_wPulsePeriod = 20000;
    uint8_t m_byPulseAdjust = 0;

    // Bound fields that callers read.
    int m_nSweepInterval = 500;
    int m_nStepSize = 10;
    int m_nCycle = 20000;
    int m_nAdjust = 0;
    int m_nRobotMode = 0;

    // The page's register image: the run-time registers as the page knows
    // them.
    RegisterImage m_regs = {};

    // Reads and checks every bound control into its field, in binding
    // order; on the first failure shows the message, selects that box and
    // returns false. UpdateData(false) writes the fields to the controls.
    bool ReadEntries();

    // CServoPage: the pulse with the page's settings; the servo is first
    // probed and put back under pulse control on a tab change and a
    // reconnect, not from the chooser nor after another page's failed
    // entry. The robot group shows the torque and goal the servo was last
    // told, by whichever page. Never fails. Deactivate is StopAll.
    bool Activate(ActivationReason reason) override;
    void Deactivate() override { StopAll(); }
    QString LineText() const override;
    QWidget* Widget() override { return this; }

    // The page's own servo-line steps (its Normal/Robot switch, and
    // Activate). The sequences run in the servo session; these show their
    // messages and bring the page's controls along.
    void StopAll();
    // report false: a failure only returns 0, with no message (the line put
    // back after the programmer was plugged in again, which no user asked).
    int EnterBusMode(int torque, bool report = true);
    void EnterPulseMode(int probe);
    int WriteTorque(int on);

    // Shows the width and writes it to the programmer: how that went.
    SessionOutcome SetPulseWidth(uint16_t width);

    // False while the fail-safe test has the programmer's pulse switched
    // off ("5.Fail Safe Test" shows "ON").
    bool PulseOutputOn() const;
    // The status-bar notes of a preset sent and of the fail-safe test
    // switched.
    static QString PresetSentText(uint16_t width, bool pulseOn);
    static QString FailSafeText(bool pulseOn);
    // The note of a preset or a fail-safe switch that the programmer did
    // not take (unplugged): the caption shows the new state all the same.
    static QString NotSentText(const SessionOutcome& outcome);

    // The programmer was found unplugged: the status polling or the travel
    // test, when one runs, stops as STOP stops it, without a message box
    // (the page's own failure shows none either while the programmer is
    // gone), and StoppedWithoutProgrammer() says what stopped.
    void StopForLostProgrammer();

    // Window timers 1 (Sweep and Step) and 2 (status polling).
    void OnTimer(int id);

    // The texts the status labels show for the given values: "%d" and
    // "%.2f", and "--" for a value that is not a finite number.
    static QString RpmText(int32_t rpm, bool finite);
    static QString SecPer60Text(float secPer60);

signals:
    // What a preset or the fail-safe test did, for the status bar: the
    // pulse mode has no answer from the servo to show it.
    void Note(const QString& text);
    // Raised on the timer's thread when a travel tick has put its run into
    // an empty hand-over; connected, queued, to ApplyTravelRun.
    void TravelRunHandedOver();
    // The polling or the travel test stopped because the programmer is
    // gone; `what` names it ("polling", "the travel test").
    void StoppedWithoutProgrammer(const QString& what);

protected:
    void Collect() override;
    void Refresh() override;
    void timerEvent(QTimerEvent* event) override;
    // The pulse scroll bar's Left and Right keys.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Clamps the width to the page's range and shows it; the width shown.
    uint16_t ShowPulseWidth(uint16_t width);
    static uint16_t ClampPulsePeriod(uint16_t period);
    void SetPulsePeriod(uint16_t period);
    void SetPulseAdjust(uint8_t adjust);
    int WriteControlMode(uint8_t mode);
    int WriteGoal(uint16_t position);
    // Stores the goal in `regs` and writes it; touches nothing of the page,
    // so a travel tick can use it on its run's image.
    int WriteGoal(RegisterImage& regs, uint16_t position) const;
    void EnablePulseControls(bool enable);
    void EnableRobotControls(bool enable);
    void ShowGoal(int position);
    void ShowStatus();

    // Handlers.
    void OnHScroll(int id, int action);
    void OnPreset(uint16_t width);

    // Sweep and step.
    void OnAutoModeChanged();
    void OnAutoStart();

    // Signal settings and the fail-safe test.
    void OnSignalSet();
    void OnFailSafeTest();

    // Robot mode.
    void OnModeSet();
    void OnTorqueToggle();
    void OnRobotStart();
    // One travel-test tick, on the timer's thread: works on `run` and hands
    // a copy to the user-interface thread. False ends the test.
    bool OnRobotTick(CTravelRun& run);
    // Reads the status block into `regs`; touches nothing of the page.
    int ReadStatusBlock(RegisterImage& regs) const;
    int ReadAngleLimits();
    static void ComputeTravelSpeed(CTravelRun& run);

    void BuildTemplate();
    void ConnectHandlers();
    void OnInitDialog();

    // The pulse scroll bar's context menu at `at`: the moves that OnHScroll
    // acts on, each sent through it.
    void OnPulseBarMenu(const QPoint& at);
    // The goal track bar's notifications (robot mode).
    void OnGoalScroll();
    // Window timer 1: one Sweep or Step tick.
    void OnAutoTimer();
    // Window timer 2: one status poll.
    void OnStatusTimer();

    // Shows status values in the five labels, in the page's order. A label
    // whose figure is the one it shows already is left alone, its text not
    // even made: the travel test calls this 50 times a second.
    void ShowStatusValues(int16_t position, int16_t load, int32_t rpm, bool rpmFinite, float secPer60, int16_t speed);

    // Copies the session's record (torque, control mode, goal) into m_regs.
    void SyncRecord();
    // StopAll's work. False when the travel test's last tick had failed:
    // its failure has just been reported and the robot controls disabled.
    bool StopRuns();
    // The travel tick's steps on its run; false when a request failed.
    bool TravelTick(CTravelRun& run) const;
    // On the user-interface thread: copies the newest run handed over into
    // the page's fields and controls and, when the run failed, stops
    // everything and reports it. False when it reported a failure.
    bool ApplyTravelRun();

    // Bound fields of the page alone.
    int m_nAutoMode = 0;
    int m_bTravelTest = 0;

    // Travel test: the results of the last run, as the status labels show
    // them; the run's own state is in its CTravelRun.
    int32_t m_nRpm = 0;
    float m_fSecPer60 = 0.0f;
    bool m_bRpmFinite = true; // false when the last rpm had no finite value
    // The figures ShowGoal and ShowStatusValues last put in their labels,
    // which nothing else writes; empty until the first time.
    struct ShownFigures {
        std::optional<int> goal;
        std::optional<int16_t> position, load, speed;
        std::optional<std::pair<int32_t, bool>> rpm;
        std::optional<float> secPer60;
    } m_shown;
    std::unique_ptr<CPeriodicTimer> m_uTimerId;

    // Step pattern.
    int m_nStepPulse = 900;
    int m_bStepDown = 0;

    CValueCalc m_calc;

    QBasicTimer m_autoTimer;   // window timer 1
    QBasicTimer m_statusTimer; // window timer 2
    QButtonGroup* m_autoGroup = nullptr;
    QButtonGroup* m_modeGroup = nullptr;
    CTravelHandOver m_travelHandOver;
    CServoSession* m_pSession;
};
