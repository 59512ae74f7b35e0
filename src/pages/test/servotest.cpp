#include "pages/test/servotest.h"

#include <cmath>

#include <QButtonGroup>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimerEvent>

#include "link/servosession.h"
#include "pages/common/prompter.h"
#include "pages/common/textlimit.h"
#include "pages/test/testcontrols.h"

using namespace tp;

namespace {

constexpr int kPresets[] = {900, 1200, 1500, 1800, 2100};

// An integer as the entry checks take it: optional blanks, an optional sign
// and digits, nothing else, within the int range.
bool ParseInteger(const QString& text, int& value)
{
    static const QRegularExpression integer(QStringLiteral("^\\s*[+-]?\\d+\\s*$"));
    if (!integer.match(text).hasMatch())
        return false;
    bool ok = false;
    const long long v = text.trimmed().toLongLong(&ok);
    if (!ok || v < INT32_MIN || v > INT32_MAX)
        return false;
    value = static_cast<int>(v);
    return true;
}

// The value whose thumb position lies under `at`, as the scroll bar itself
// maps a click.
int ScrollBarValueAt(const QScrollBar& bar, const QPoint& at)
{
    QStyleOptionSlider option;
    option.initFrom(&bar);
    option.orientation = bar.orientation();
    option.minimum = bar.minimum();
    option.maximum = bar.maximum();
    option.sliderPosition = bar.sliderPosition();
    option.sliderValue = bar.value();
    option.singleStep = bar.singleStep();
    option.pageStep = bar.pageStep();
    option.upsideDown = bar.invertedAppearance() != (bar.layoutDirection() == Qt::RightToLeft);
    option.state |= QStyle::State_Horizontal;
    const QStyle* style = bar.style();
    const QRect groove = style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarGroove, &bar);
    const QRect thumb = style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, &bar);
    return QStyle::sliderValueFromPosition(bar.minimum(), bar.maximum(), at.x() - groove.x(),
                                           groove.width() - thumb.width(), option.upsideDown);
}

} // namespace

ServoTest::ServoTest(QWidget* parent, CServoSession* session, std::unique_ptr<CPeriodicTimer> timer)
    : CDialogPage(parent, 385, 287)
    , m_uTimerId(timer ? std::move(timer) : std::make_unique<CThreadTimer>())
    , m_pSession(session)
{
    LoadRuntimeDefaults(m_regs.data());
    BuildTemplate();
    // The figures that change while a run goes on (50 times a second in the
    // travel test) fill their own background, so that a new figure repaints
    // only itself, not the group box with its style sheet's frame and title
    // beneath it, which cost several times the figure.
    for (int id : {IDC_PULSE_TEXT, IDC_GOAL_TEXT, IDC_POSITION, IDC_RPM, IDC_SPEED, IDC_LOAD, IDC_SEC_PER_60})
        Control(id)->setAutoFillBackground(true);
    ConnectHandlers();
    OnInitDialog();
}

ServoTest::~ServoTest()
{
    // No tick may run on a page that is going away. What the last one did
    // has nothing left to show it; the call it may have queued dies with the
    // page.
    m_uTimerId->Stop();
}

void ServoTest::BuildTemplate()
{
    CDialogPage::BuildTemplate(TestControls());
    m_autoGroup = RadioGroup(AUTO_GROUP);
    m_modeGroup = RadioGroup(MODE_GROUP);
    // The pulse-width bar is reached by Tab like any control; its keys move
    // it as its arrows do.
    Ctl<QScrollBar>(IDC_PULSE_BAR)->setFocusPolicy(Qt::StrongFocus);
}

void ServoTest::ConnectHandlers()
{
    const auto onClick = [this](int id, auto handler) {
        connect(Ctl<QAbstractButton>(id), &QAbstractButton::clicked, this, handler);
    };
    for (int i = 0; i < 5; ++i) {
        const auto width = static_cast<uint16_t>(kPresets[i]);
        onClick(IDC_PRESET_900 + i, [this, width] { OnPreset(width); });
    }
    onClick(IDC_SWEEP, [this] { OnAutoModeChanged(); });
    onClick(IDC_STEP, [this] { OnAutoModeChanged(); });
    onClick(IDC_AUTO_START, [this] { OnAutoStart(); });
    onClick(IDC_MODE_SET, [this] { OnModeSet(); });
    onClick(IDC_SIGNAL_SET, [this] { OnSignalSet(); });
    onClick(IDC_FAIL_SAFE_TEST, [this] { OnFailSafeTest(); });
    onClick(IDC_TORQUE, [this] { OnTorqueToggle(); });
    onClick(IDC_ROBOT_START, [this] { OnRobotStart(); });
    // From the timer's thread: the call is queued to this page's thread.
    connect(this, &ServoTest::TravelRunHandedOver, this, [this] { ApplyTravelRun(); }, Qt::QueuedConnection);

    // actionTriggered is raised by the user only (mouse, keys, wheel);
    // setValue raises nothing.
    auto* bar = Ctl<QScrollBar>(IDC_PULSE_BAR);
    connect(bar, &QAbstractSlider::actionTriggered, this, [this](int action) { OnHScroll(IDC_PULSE_BAR, action); });
    // The bar's own context menu would set the value around OnHScroll
    // ("Scroll here") and offers the edges, which OnHScroll ignores: ours
    // replaces it.
    bar->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(bar, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) { OnPulseBarMenu(at); });
    bar->installEventFilter(this);
    auto* goal = Ctl<QSlider>(IDC_GOAL);
    connect(goal, &QAbstractSlider::actionTriggered, this, [this](int action) { OnHScroll(IDC_GOAL, action); });
    // Letting go of a dragged thumb ends the movement: thumb position, then
    // end of scroll.
    connect(goal, &QAbstractSlider::sliderReleased, this, [this] { OnHScroll(IDC_GOAL, -1); });
}

void ServoTest::OnInitDialog()
{
    UpdateData(false);

    auto* bar = Ctl<QScrollBar>(IDC_PULSE_BAR);
    bar->setRange(PULSE_MIN, PULSE_MAX);
    bar->setSingleStep(1);
    bar->setPageStep(100);

    LimitText(IDC_SWEEP_INTERVAL, 4);
    LimitText(IDC_STEP_SIZE, 3);
    LimitText(IDC_CYCLE, 5);
    LimitText(IDC_ADJUST, 3);

    auto* goal = Ctl<QSlider>(IDC_GOAL);
    goal->setRange(0, POSITION_MAX);
    goal->setPageStep(1023 / 5);
    goal->setValue(GetReg16(m_regs.data(), REG_GOAL_POSITION));

    ShowGoal(GetReg16(m_regs.data(), REG_GOAL_POSITION));
    ShowStatus();
}

// ---- bound fields --------------------------------------------------------------

bool ServoTest::ReadEntries()
{
    const auto fail = [this](int id, const QString& message) {
        ShowMessage(this, message);
        auto* edit = Ctl<QLineEdit>(id);
        edit->setFocus();
        edit->selectAll();
        return false;
    };
    // Stores the number even when it is out of range, as the check comes
    // after the store.
    const auto readInt = [&](int id, int& field, int low, int high, bool lowWordOnly) {
        int value = 0;
        if (!ParseInteger(Ctl<QLineEdit>(id)->text(), value))
            return fail(id, NotIntegerText());
        field = value;
        const int judged = lowWordOnly ? static_cast<int16_t>(value & 0xFFFF) : value;
        if (judged < low || judged > high)
            return fail(id, OutOfRangeText(low, high));
        return true;
    };

    m_nAutoMode = RadioIndex(m_autoGroup);
    if (!readInt(IDC_SWEEP_INTERVAL, m_nSweepInterval, 200, 2000, false))
        return false;
    if (!readInt(IDC_STEP_SIZE, m_nStepSize, 1, 30, false))
        return false;
    if (!readInt(IDC_CYCLE, m_nCycle, 4000, 20000, false))
        return false;
    if (!readInt(IDC_ADJUST, m_nAdjust, -255, 255, true))
        return false;
    m_nRobotMode = RadioIndex(m_modeGroup);
    m_bTravelTest = Ctl<QCheckBox>(IDC_TRAVEL_ENABLE)->isChecked() ? 1 : 0;
    return true;
}

void ServoTest::Collect()
{
    ReadEntries();
}

void ServoTest::Refresh()
{
    SetRadioIndex(m_autoGroup, m_nAutoMode);
    Ctl<QLineEdit>(IDC_SWEEP_INTERVAL)->setText(QString::number(m_nSweepInterval));
    Ctl<QLineEdit>(IDC_STEP_SIZE)->setText(QString::number(m_nStepSize));
    Ctl<QLineEdit>(IDC_CYCLE)->setText(QString::number(m_nCycle));
    Ctl<QLineEdit>(IDC_ADJUST)->setText(QString::number(m_nAdjust));
    SetRadioIndex(m_modeGroup, m_nRobotMode);
    Ctl<QCheckBox>(IDC_TRAVEL_ENABLE)->setChecked(m_bTravelTest != 0);
}

// ---- programmer settings ------------------------------------------------------

uint16_t ServoTest::ShowPulseWidth(uint16_t width)
{
    if (width < PULSE_MIN)
        width = PULSE_MIN;
    if (width > PULSE_MAX)
        width = PULSE_MAX;
    Ctl<QScrollBar>(IDC_PULSE_BAR)->setValue(width);
    m_wPulseWidth = width;
    Ctl<QLabel>(IDC_PULSE_TEXT)->setText(QString::number(m_wPulseWidth));
    return m_wPulseWidth;
}

SessionOutcome ServoTest::SetPulseWidth(uint16_t width)
{
    return m_pSession->WritePulseWidth(ShowPulseWidth(width));
}

uint16_t ServoTest::ClampPulsePeriod(uint16_t period)
{
    if (period > 40000)
        period = 40000;
    if (period < 4000)
        period = 4000;
    return period;
}

void ServoTest::SetPulsePeriod(uint16_t period)
{
    m_wPulsePeriod = ClampPulsePeriod(period);
    m_pSession->WritePulsePeriod(m_wPulsePeriod);
}

void ServoTest::SetPulseAdjust(uint8_t adjust)
{
    m_byPulseAdjust = adjust;
    m_pSession->WritePulseAdjust(m_byPulseAdjust);
}

// ---- servo registers -----------------------------------------------------------
//
// The session keeps what the servo was last told (torque, control mode, goal);
// the page's image mirrors it, so that what the page shows and compares is
// what another window may have written since.

void ServoTest::SyncRecord()
{
    const SessionRecord record = m_pSession->Record();
    m_regs[REG_TORQUE_ENABLE] = record.torque;
    m_regs[REG_CONTROL_MODE] = record.controlMode;
    SetReg16(m_regs.data(), REG_GOAL_POSITION, record.goal);
}

int ServoTest::WriteTorque(int on)
{
    const bool written = m_pSession->WriteTorque(on).Ok();
    SyncRecord();
    if (written)
        Ctl<QPushButton>(IDC_TORQUE)->setText(on == 1 ? "ON" : "OFF");
    return written ? 1 : 0;
}

int ServoTest::WriteControlMode(uint8_t mode)
{
    const bool written = m_pSession->WriteControlMode(mode).Ok();
    SyncRecord();
    return written ? 1 : 0;
}

int ServoTest::WriteGoal(uint16_t position)
{
    const bool written = m_pSession->WriteGoal(position).Ok();
    SyncRecord();
    return written ? 1 : 0;
}

int ServoTest::WriteGoal(RegisterImage& regs, uint16_t position) const
{
    SetReg16(regs.data(), REG_GOAL_POSITION, position);
    return m_pSession->WriteGoal(position).Ok() ? 1 : 0;
}

// ---- modes -------------------------------------------------------------------------

void ServoTest::StopAll()
{
    StopRuns();
}

bool ServoTest::StopRuns()
{
    Ctl<QPushButton>(IDC_ROBOT_START)->setText("START");
    Ctl<QPushButton>(IDC_AUTO_START)->setText("START");
    // Waits for a tick in progress; no tick runs after this.
    m_uTimerId->Stop();
    m_autoTimer.stop();
    m_statusTimer.stop();
    // The last tick's goal reached the servo and its failure happened:
    // both are shown rather than dropped.
    return ApplyTravelRun();
}

int ServoTest::EnterBusMode(int torque, bool report)
{
    StopAll();
    const SessionOutcome outcome = m_pSession->EnterBusMode(torque);
    SyncRecord();
    if (outcome.failed != SessionStep::Ping && outcome.failed != SessionStep::Torque)
        Ctl<QPushButton>(IDC_TORQUE)->setText(torque == 1 ? "ON" : "OFF");
    if (!outcome.Ok()) {
        if (report)
            ShowMessage(this, BusEntryFailureText(outcome));
        return 0;
    }
    // The goal written is the last one the servo was told, from whichever
    // window; setValue raises no notification.
    const int goal = GetReg16(m_regs.data(), REG_GOAL_POSITION);
    Ctl<QSlider>(IDC_GOAL)->setValue(goal);
    ShowGoal(goal);
    EnablePulseControls(false);
    EnableRobotControls(true);
    return 1;
}

bool ServoTest::Activate(ActivationReason reason)
{
    // What the servo was last told, whichever page told it: the robot group
    // shows it, greyed while the pulse drives the servo.
    const SessionRecord record = m_pSession->Record();
    Ctl<QPushButton>(IDC_TORQUE)->setText(record.torque == 1 ? "ON" : "OFF");
    Ctl<QSlider>(IDC_GOAL)->setValue(record.goal);
    ShowGoal(record.goal);
    const bool probe = reason == ActivationReason::TabChange || reason == ActivationReason::Reconnect;
    EnterPulseMode(probe ? 1 : 0);
    return true;
}

void ServoTest::EnterPulseMode(int probe)
{
    StopAll();
    PulseSettings pulse;
    pulse.width = ShowPulseWidth(m_wPulseWidth);
    pulse.period = m_wPulsePeriod = ClampPulsePeriod(m_wPulsePeriod);
    pulse.adjust = m_byPulseAdjust;
    pulse.outputOn = PulseOutputOn();
    const SessionOutcome probed = m_pSession->EnterPulseMode(probe == 1, pulse);
    SyncRecord();
    if (probe == 1 && probed.Ok())
        Ctl<QPushButton>(IDC_TORQUE)->setText("ON");
    EnablePulseControls(true);
    EnableRobotControls(false);
}

void ServoTest::EnablePulseControls(bool enable)
{
    Control(IDC_PULSE_BAR)->setEnabled(enable);
    Control(IDC_FAIL_SAFE_TEST)->setEnabled(enable);
    if (m_nAutoMode == 0) {
        Control(IDC_SWEEP_INTERVAL)->setEnabled(enable);
        Control(IDC_STEP_SIZE)->setEnabled(false);
    } else {
        Control(IDC_STEP_SIZE)->setEnabled(enable);
        Control(IDC_SWEEP_INTERVAL)->setEnabled(false);
    }
    for (int id : {IDC_AUTO_START, IDC_CYCLE, IDC_ADJUST})
        Control(id)->setEnabled(enable);
    for (int i = 0; i < 5; ++i)
        Control(IDC_PRESET_900 + i)->setEnabled(enable);
    for (int id : {IDC_SIGNAL_SET, IDC_SWEEP, IDC_STEP})
        Control(id)->setEnabled(enable);
}

void ServoTest::EnableRobotControls(bool enable)
{
    for (int id : {IDC_GOAL, IDC_ROBOT_START, IDC_TORQUE, IDC_TRAVEL_ENABLE})
        Control(id)->setEnabled(enable);
}

// ---- display ---------------------------------------------------------------------

namespace {

// Sets `slot` to `value` and says whether it changed (or was empty).
template <typename T>
bool Changed(std::optional<T>& slot, const T& value)
{
    if (slot && *slot == value)
        return false;
    slot = value;
    return true;
}

} // namespace

void ServoTest::ShowGoal(int position)
{
    if (Changed(m_shown.goal, position))
        Ctl<QLabel>(IDC_GOAL_TEXT)->setText(QStringLiteral("Goal:%1").arg(position));
}

void ServoTest::ShowStatus()
{
    ShowStatusValues(GetReg16(m_regs.data(), REG_PRESENT_POSITION), GetReg16(m_regs.data(), REG_PRESENT_TORQUE),
                     m_nRpm, m_bRpmFinite, m_fSecPer60, GetReg16(m_regs.data(), REG_PRESENT_SPEED));
}

void ServoTest::ShowStatusValues(int16_t position, int16_t load, int32_t rpm, bool rpmFinite, float secPer60,
                                 int16_t speed)
{
    if (Changed(m_shown.position, position))
        Ctl<QLabel>(IDC_POSITION)->setText(QString::number(position));
    if (Changed(m_shown.load, load))
        Ctl<QLabel>(IDC_LOAD)->setText(QString::number(load));
    if (Changed(m_shown.rpm, std::make_pair(rpm, rpmFinite)))
        Ctl<QLabel>(IDC_RPM)->setText(RpmText(rpm, rpmFinite));
    // Not finite is "--" whatever the bits; NaN is equal to nothing.
    const float shownSecPer60 = std::isfinite(secPer60) ? secPer60 : INFINITY;
    if (Changed(m_shown.secPer60, shownSecPer60))
        Ctl<QLabel>(IDC_SEC_PER_60)->setText(SecPer60Text(secPer60));
    if (Changed(m_shown.speed, speed))
        Ctl<QLabel>(IDC_SPEED)->setText(QString::number(speed));
}

// ---- manual pulse ------------------------------------------------------------------

void ServoTest::OnHScroll(int id, int action)
{
    if (id == IDC_GOAL) {
        OnGoalScroll();
        // A move by key or click is followed by its end-of-movement
        // notification, a released thumb by thumb position and end of
        // movement; a drag step has none.
        if (action != QAbstractSlider::SliderMove)
            OnGoalScroll();
        return;
    }
    if (id != IDC_PULSE_BAR)
        return;

    // Called from actionTriggered: value() is still the position before
    // the notification, sliderPosition() where the bar would go.
    auto* bar = Ctl<QScrollBar>(IDC_PULSE_BAR);
    const int pos = bar->value();
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
        if (pos - 1 >= PULSE_MIN)
            SetPulseWidth(static_cast<uint16_t>(pos - 1));
        break;
    case QAbstractSlider::SliderSingleStepAdd:
        if (pos + 1 <= PULSE_MAX)
            SetPulseWidth(static_cast<uint16_t>(pos + 1));
        break;
    case QAbstractSlider::SliderPageStepSub:
        SetPulseWidth(static_cast<uint16_t>(std::max<int>(pos - 100, PULSE_MIN)));
        break;
    case QAbstractSlider::SliderPageStepAdd:
        SetPulseWidth(static_cast<uint16_t>(std::min<int>(pos + 100, PULSE_MAX)));
        break;
    case QAbstractSlider::SliderMove:
        SetPulseWidth(static_cast<uint16_t>(bar->sliderPosition()));
        break;
    default:
        break;
    }
    // The bar goes only where SetPulseWidth put it.
    bar->setSliderPosition(bar->value());
}

void ServoTest::OnPulseBarMenu(const QPoint& at)
{
    auto* bar = Ctl<QScrollBar>(IDC_PULSE_BAR);
    const int here = ScrollBarValueAt(*bar, at);
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // A thumb movement: setSliderPosition raises it as the user's
    // SliderMove, through OnHScroll.
    menu->addAction(QStringLiteral("Scroll here"), bar, [bar, here] { bar->setSliderPosition(here); });
    menu->addSeparator();
    const auto offer = [menu, bar](const char* text, QAbstractSlider::SliderAction action) {
        menu->addAction(QString::fromLatin1(text), bar, [bar, action] { bar->triggerAction(action); });
    };
    offer("Page left", QAbstractSlider::SliderPageStepSub);
    offer("Page right", QAbstractSlider::SliderPageStepAdd);
    menu->addSeparator();
    offer("Scroll left", QAbstractSlider::SliderSingleStepSub);
    offer("Scroll right", QAbstractSlider::SliderSingleStepAdd);
    menu->popup(bar->mapToGlobal(at));
}

void ServoTest::OnPreset(uint16_t width)
{
    const SessionOutcome sent = SetPulseWidth(width);
    emit Note(sent.Ok() ? PresetSentText(m_wPulseWidth, PulseOutputOn()) : NotSentText(sent));
}

QString ServoTest::NotSentText(const SessionOutcome& outcome)
{
    if (outcome.exchange == ExchangeOutcome::NotSent)
        return QStringLiteral("Not sent: the programmer did not take it.");
    return QStringLiteral("Not sent: the programmer did not take it (%1).")
        .arg(QString::fromUtf8(ExchangeOutcomeText(outcome.exchange)));
}

QString ServoTest::PresetSentText(uint16_t width, bool pulseOn)
{
    if (!pulseOn) {
        return QStringLiteral("Pulse %1 \u00b5s set; the fail-safe test keeps the pulse off, so the servo does not follow.")
            .arg(width);
    }
    return QStringLiteral("Pulse %1 \u00b5s sent; pulse mode has no position feedback (Robot mode reads it).")
        .arg(width);
}

bool ServoTest::PulseOutputOn() const
{
    return Ctl<QAbstractButton>(IDC_FAIL_SAFE_TEST)->text() == QLatin1String("OFF");
}

QString ServoTest::LineText() const
{
    return PulseOutputOn() ? QStringLiteral("pulse generation") : QStringLiteral("pulse generation, pulse off");
}

void ServoTest::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_autoTimer.timerId())
        OnTimer(TIMER_AUTO);
    else if (event->timerId() == m_statusTimer.timerId())
        OnTimer(TIMER_STATUS);
    else
        CDialogPage::timerEvent(event);
}

// A scroll bar runs its keys inverted, so that Up and Page Up move toward
// the minimum; on a horizontal bar that turns Left and Right around too, and
// Right would lower the width. Each arrow moves the thumb its own way here,
// as a line step through OnHScroll.
bool ServoTest::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && watched == Control(IDC_PULSE_BAR)) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Left || key == Qt::Key_Right) {
            Ctl<QScrollBar>(IDC_PULSE_BAR)->triggerAction(key == Qt::Key_Left ? QAbstractSlider::SliderSingleStepSub
                                                                               : QAbstractSlider::SliderSingleStepAdd);
            return true;
        }
    }
    return CDialogPage::eventFilter(watched, event);
}

void ServoTest::OnTimer(int id)
{
    if (id == TIMER_AUTO)
        OnAutoTimer();
    else if (id == TIMER_STATUS)
        OnStatusTimer();
}
