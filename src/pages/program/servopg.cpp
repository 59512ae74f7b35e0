/*
 * Shows a servo's configuration on a page, lets the user edit it, and moves it to and from the
 * servo through the session. The hub is m_config, a byte image of the registers: a user action
 * runs a handler, the handler calls a setter, the setter stores into the image and redraws its
 * controls from there. ShowAll replays the setters after the image has been replaced. Two separate
 * comparisons follow: m_clean tells whether anything would be lost, while the journal's record of
 * the servo decides which group boxes are marked. A new image must go through ShowAll before
 * MarkClean, because the setters may clamp bytes.
 */
#include "pages/program/servopg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QStyle>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTextCursor>

#include "history/configjournal.h"
#include "link/servosession.h"
#include "pages/common/accessiblevalues.h"
#include "pages/program/programcontrols.h"

using namespace pg;

namespace {

const char* const kIntroText = "Instructions:";

} // namespace

ServoPG::ServoPG(QWidget* parent, CServoSession* session)
    : CDialogPage(parent, 385, 287)
    , m_session(session)
{
    // Gives a fixed value to any byte that the defaults do not cover.
    m_config.fill(0);
    LoadDefaults();

    m_pSaveDlg = {QStringLiteral("Servo Files (*.dat)"), QStringLiteral("dat")};
    m_pOpenDlg = {QStringLiteral("Servo Files (*.dat)"), QStringLiteral("dat")};

    // The order matters: the controls must exist before ConnectHandlers and OnInitDialog look them
    // up by id. Connecting before the first fill is harmless, since textEdited, actionTriggered
    // and clicked are not raised by setText, setValue or setChecked.
    BuildTemplate();
    ConnectHandlers();
    OnInitDialog();

    // Boxes are found by exact title, so a box whose title differs from GroupName's text leaves
    // its entry null. UpdateMarks and GroupMarked accept a null entry and treat that group as
    // unmarked.
    for (size_t g = 0; g < SETTING_GROUP_COUNT; ++g) {
        const QString caption = QString::fromLatin1(GroupName(static_cast<SettingGroup>(g)));
        for (QGroupBox* box : findChildren<QGroupBox*>()) {
            if (box->title() == caption)
                m_groupBoxes[g] = box;
        }
    }
    // Taken after OnInitDialog has run ShowAll, so clamps applied to the defaults do not count as
    // the user's changes.
    MarkClean();
}

ServoPG::~ServoPG() = default;

void ServoPG::BuildTemplate()
{
    CDialogPage::BuildTemplate(ProgramControls());
    m_deadBandGroup = RadioGroup(DEAD_BAND_GROUP);
    m_resolutionGroup = RadioGroup(RESOLUTION_GROUP);
}

void ServoPG::ConnectHandlers()
{
    // QAbstractButton covers push buttons, check boxes and radio buttons alike, so one helper
    // serves them all.
    const auto onClick = [this](int id, void (ServoPG::*handler)()) {
        connect(Ctl<QAbstractButton>(id), &QAbstractButton::clicked, this, handler);
    };
    onClick(IDC_FAIL_SAFE, &ServoPG::OnFailSafeClicked);
    onClick(IDC_DIRECTION, &ServoPG::OnDirectionClicked);
    onClick(IDC_SAVE, &ServoPG::OnSave);
    onClick(IDC_OPEN, &ServoPG::OnOpen);
    onClick(IDC_RESET, &ServoPG::OnReset);
    onClick(IDC_SPEED_ENABLE, &ServoPG::OnSpeedEnableClicked);
    onClick(IDC_SET_SPEED, &ServoPG::OnSetSpeed);
    onClick(IDC_SET_TORQUE, &ServoPG::OnSetTorque);
    onClick(IDC_SET_ANGLES, &ServoPG::OnSetAngles);
    onClick(IDC_SET_PULSE, &ServoPG::OnSetPulse);
    onClick(IDC_SET_STRETCH, &ServoPG::OnSetStretch);
    onClick(IDC_OVERLOAD_ENABLE, &ServoPG::OnOverloadEnableClicked);
    onClick(IDC_SET_OVERLOAD, &ServoPG::OnSetOverload);
    onClick(IDC_READ, &ServoPG::OnRead);
    onClick(IDC_WRITE, &ServoPG::OnWriteAll);
    // Relies on consecutive ids: 1053 to 1057 for the dead band and 1058 to 1062 for the
    // resolution. All five buttons of a group share one handler, and Collect turns the checked one
    // into an index.
    for (int i = 0; i < 5; ++i) {
        onClick(IDC_DEAD_BAND_1 + i, &ServoPG::OnDeadBandClicked);
        onClick(IDC_RESOLUTION_1 + i, &ServoPG::OnResolutionClicked);
    }

    // textEdited comes from the user's typing only, never from setText.
    const auto onEdit = [this](int id, void (ServoPG::*handler)()) {
        connect(Ctl<QLineEdit>(id), &QLineEdit::textEdited, this, handler);
    };
    onEdit(IDC_PUNCH, &ServoPG::OnEnChangePunch);
    onEdit(IDC_P_HOLD, &ServoPG::OnEnChangePHold);
    onEdit(IDC_P_RUN, &ServoPG::OnEnChangePRun);
    onEdit(IDC_ACC, &ServoPG::OnEnChangeAcc);
    onEdit(IDC_DCC, &ServoPG::OnEnChangeDcc);
    onEdit(IDC_RANGE, &ServoPG::OnEnChangeRange);
    onEdit(IDC_PA, &ServoPG::OnEnChangePA);
    onEdit(IDC_OVERLOAD_T, &ServoPG::OnEnChangeOverloadT);
    onEdit(IDC_MIN_V, &ServoPG::OnEnChangeMinV);

    // actionTriggered comes from the user's dragging, clicking and keys;
    // setValue from a setter raises nothing.
    for (int id : {IDC_SPEED, IDC_TORQUE, IDC_MAX_ANGLE, IDC_MIN_ANGLE, IDC_CENTRE_ANGLE, IDC_FAIL_SAFE_ANGLE,
                   IDC_MIN_PULSE, IDC_MAX_PULSE, IDC_CENTRE_PULSE}) {
        // The action code is dropped and the slider's id passed instead, so that OnHScroll can
        // pick the setter.
        connect(Ctl<QSlider>(id), &QAbstractSlider::actionTriggered, this, [this, id](int) { OnHScroll(id); });
    }

    // After each of the user's changes (connected after the handlers, so
    // they run after them), the marks follow the image.
    for (QLineEdit* edit : findChildren<QLineEdit*>())
        connect(edit, &QLineEdit::textEdited, this, &ServoPG::UpdateMarks);
    // Qt calls slots in the order they were connected. OnHScroll has therefore already stored the
    // move in m_config when UpdateMarks compares it.
    for (QSlider* slider : findChildren<QSlider*>())
        connect(slider, &QAbstractSlider::actionTriggered, this, &ServoPG::UpdateMarks);
    for (int id : {IDC_SPEED_ENABLE, IDC_OVERLOAD_ENABLE})
        connect(Ctl<QAbstractButton>(id), &QAbstractButton::clicked, this, &ServoPG::UpdateMarks);
}

void ServoPG::OnInitDialog()
{
    const struct {
        int id, low, high;
    } ranges[] = {
        {IDC_SPEED, 0, 1023},       {IDC_TORQUE, 0, 1800},         {IDC_MAX_ANGLE, 0, 1023},
        {IDC_MIN_ANGLE, 0, 1023},   {IDC_CENTRE_ANGLE, 0, 1023},   {IDC_FAIL_SAFE_ANGLE, 0, 1023},
        {IDC_MIN_PULSE, 500, 2500}, {IDC_MAX_PULSE, 500, 2500},    {IDC_CENTRE_PULSE, 500, 2500},
    };
    // Ranges come before ShowAll because setValue is held within the current range: with Qt's
    // default of 0 to 99, a value of 1023 would end up at 99. The blocker matters because setRange
    // may move the value itself; a slider at 0 given 500 to 2500 jumps to 500 and would signal it.
    for (const auto& r : ranges) {
        QSignalBlocker block(Ctl<QSlider>(r.id));
        Ctl<QSlider>(r.id)->setRange(r.low, r.high);
    }

    const struct {
        int id, limit;
    } limits[] = {{IDC_PUNCH, 3}, {IDC_P_HOLD, 2}, {IDC_P_RUN, 3}, {IDC_ACC, 2},
                  {IDC_DCC, 3},   {IDC_PA, 2},     {IDC_RANGE, 3}, {IDC_MIN_V, 3}};
    for (const auto& l : limits)
        LimitText(l.id, l.limit);

    ShowAll();
    // Empties the box, then inserts the intro directly. AppendLog would put a line break in front
    // of it and leave a blank first line.
    AppendLog(QString(), 1);
    Ctl<QPlainTextEdit>(IDC_INSTRUCTIONS)->insertPlainText(QString::fromLatin1(kIntroText));
}

bool ServoPG::Activate(ActivationReason reason)
{
    const bool fromChooser = reason == ActivationReason::Chooser;
    SessionOutcome outcome = m_session->EnterBusMode(fromChooser ? 1 : 0);
    // Torque is written only after a successful bus entry, so outcome keeps the first failure and
    // the message below describes that one.
    if (outcome.Ok() && fromChooser)
        outcome = m_session->WriteTorque(0);
    if (outcome.Ok())
        return true;
    // A reconnect fails without a message box, but the caller still gets false.
    if (reason != ActivationReason::Reconnect)
        ShowMessage(this, BusEntryFailureText(outcome));
    return false;
}

// Changes only the image and the margin; the controls keep their old contents until ShowAll runs.
// m_nPA needs its own line because it is a page value held outside m_config.
void ServoPG::LoadDefaults()
{
    LoadConfigDefaults(m_config.data());
    m_nPA = DEFAULT_PA;
}

// The setters in the catalogue's order (SHOW_STEPS), each with the value the
// image holds when it runs, so that an earlier step's clamps are seen by a
// later one; ApplyShowAll does the same to an image without the page.
void ServoPG::ShowAll()
{
    // Each show step's setter, one row per step in ShowStep's order.
    struct StepSetter {
        // Not used for the lookup at run time, which goes by index; it lets the static_assert
        // below catch a missing or misplaced row.
        ShowStep step;
        // A plain function pointer, to which a lambda without captures converts. That keeps the
        // table constexpr, and it is why the page is passed in as an argument.
        void (*show)(ServoPG& page);
    };
    // clang-format off
    static constexpr StepSetter SETTERS[] = {
        {ShowStep::FailSafe, [](ServoPG& p) { p.SetFailSafe(p.Reg8(REG_FAIL_SAFE)); }},
        {ShowStep::Direction, [](ServoPG& p) { p.SetDirection(p.Reg8(REG_DIRECTION)); }},
        {ShowStep::Speed, [](ServoPG& p) { p.SetSpeed(p.Reg16(REG_SPEED), p.Reg8(REG_SPEED_ENABLE)); }},
        {ShowStep::Torque, [](ServoPG& p) { p.SetTorque(p.Reg16(REG_TORQUE), p.Reg16(REG_PUNCH), 1); }},
        {ShowStep::MaxAngle, [](ServoPG& p) { p.SetMaxAngle(p.Reg16(REG_MAX_ANGLE)); }},
        {ShowStep::MinAngle, [](ServoPG& p) { p.SetMinAngle(p.Reg16(REG_MIN_ANGLE)); }},
        {ShowStep::CentreAngle, [](ServoPG& p) { p.SetCentreAngle(p.Reg16(REG_CENTRE_ANGLE)); }},
        {ShowStep::FailSafeAngle, [](ServoPG& p) { p.SetFailSafeAngle(p.Reg16(REG_FAIL_SAFE_ANGLE)); }},
        {ShowStep::MinPulse, [](ServoPG& p) { p.SetMinPulse(p.Reg16(REG_MIN_PULSE)); }},
        {ShowStep::MaxPulse, [](ServoPG& p) { p.SetMaxPulse(p.Reg16(REG_MAX_PULSE)); }},
        {ShowStep::CentrePulse, [](ServoPG& p) { p.SetCentrePulse(p.Reg16(REG_CENTRE_PULSE)); }},
        {ShowStep::DeadBand, [](ServoPG& p) { p.SetDeadBand(p.Reg8(REG_DEAD_BAND_1)); }},
        {ShowStep::Resolution, [](ServoPG& p) { p.SetResolution(p.Reg8(REG_RESOLUTION)); }},
        {ShowStep::Acc, [](ServoPG& p) { p.SetAcc(p.Reg8(REG_ACC_1), 1); }},
        {ShowStep::Dcc, [](ServoPG& p) { p.SetDcc(p.Reg8(REG_DCC_1), 1); }},
        {ShowStep::PHold, [](ServoPG& p) { p.SetPHold(p.Reg8(REG_P_HOLD_1), 1); }},
        {ShowStep::PRun, [](ServoPG& p) { p.SetPRun(p.Reg8(REG_P_RUN), 1); }},
        {ShowStep::Pa, [](ServoPG& p) { p.SetPA(p.m_nPA, 1); }},
        {ShowStep::Overload, [](ServoPG& p) { p.SetOverload(p.Reg8(REG_OVERLOAD_T), p.Reg8(REG_UNLOAD), 1); }},
        {ShowStep::Range, [](ServoPG& p) { p.SetRange(p.Reg8(REG_RANGE), 1); }},
        {ShowStep::MinV, [](ServoPG& p) { p.SetMinV(p.Reg8(REG_MIN_V), 1); }},
    };
    // clang-format on
    static_assert(OneRowPerShowStep(SETTERS), "every show step has its setter, at its step's index");
    // SHOW_STEPS decides the running order, while the rows of SETTERS stay in enum order because
    // the step's value is the index. To change the order, change SHOW_STEPS and not the table.
    for (const ShowStepRule& rule : SHOW_STEPS)
        SETTERS[static_cast<size_t>(rule.step)].show(*this);
}

// Mode 1 empties the box and ignores the text; any other mode appends.
void ServoPG::AppendLog(const QString& text, int mode)
{
    auto* box = Ctl<QPlainTextEdit>(IDC_INSTRUCTIONS);
    if (mode == 1) {
        box->clear();
        return;
    }
    // insertPlainText works at the box's cursor and replaces a selection, so the cursor is first
    // moved to the end in case the user has clicked or selected something. textCursor returns a
    // copy, hence the setTextCursor afterwards.
    QTextCursor cursor = box->textCursor();
    cursor.movePosition(QTextCursor::End);
    box->setTextCursor(cursor);
    QString lines = QStringLiteral("\r\n") + text;
    box->insertPlainText(lines.replace(QLatin1String("\r\n"), QLatin1String("\n")));
    box->ensureCursorVisible();
    // The new line is said, not only shown.
    Announce(box, QString(text).replace(QLatin1String("\r\n"), QLatin1String(" ")));
}

// Undoes the line-end conversion of AppendLog: the box holds "\n", callers get "\r\n".
QString ServoPG::LogText() const
{
    return Ctl<QPlainTextEdit>(IDC_INSTRUCTIONS)->toPlainText().replace(QLatin1String("\n"), QLatin1String("\r\n"));
}

// Reads the image and not the control, so a value that was clamped on storing is shown as clamped.
QString ServoPG::Shown(SettingId id) const
{
    return QString::fromStdString(ShownText(Setting(id), RawValue(m_config, id)));
}

QString ServoPG::LabelText(SettingId id) const
{
    return QString::fromLatin1(Setting(id).label) + QLatin1Char(':') + Shown(id);
}

// Copies the controls into the bound fields as they stand. The texts are not checked here and the
// image is not touched.
void ServoPG::Collect()
{
    m_nDeadBandIdx = RadioIndex(m_deadBandGroup);
    m_nResolutionIdx = RadioIndex(m_resolutionGroup);
    m_bSpeedEnable = Ctl<QCheckBox>(IDC_SPEED_ENABLE)->isChecked() ? 1 : 0;
    m_bOverloadEnable = Ctl<QCheckBox>(IDC_OVERLOAD_ENABLE)->isChecked() ? 1 : 0;
    m_strPHold = Ctl<QLineEdit>(IDC_P_HOLD)->text();
    m_strPRun = Ctl<QLineEdit>(IDC_P_RUN)->text();
    m_strAcc = Ctl<QLineEdit>(IDC_ACC)->text();
    m_strDcc = Ctl<QLineEdit>(IDC_DCC)->text();
    m_strPA = Ctl<QLineEdit>(IDC_PA)->text();
    m_strPunch = Ctl<QLineEdit>(IDC_PUNCH)->text();
    m_strOverloadT = Ctl<QLineEdit>(IDC_OVERLOAD_T)->text();
    m_strRange = Ctl<QLineEdit>(IDC_RANGE)->text();
    m_strMinV = Ctl<QLineEdit>(IDC_MIN_V)->text();
}

// Pushes every bound field to its control, not just the one that changed. A field that lags behind
// its control therefore overwrites what the user entered there, so fields must be current before a
// refresh.
void ServoPG::Refresh()
{
    SetRadioIndex(m_deadBandGroup, m_nDeadBandIdx);
    SetRadioIndex(m_resolutionGroup, m_nResolutionIdx);
    Ctl<QCheckBox>(IDC_SPEED_ENABLE)->setChecked(m_bSpeedEnable != 0);
    Ctl<QCheckBox>(IDC_OVERLOAD_ENABLE)->setChecked(m_bOverloadEnable != 0);
    const std::pair<int, const QString*> texts[] = {
        {IDC_P_HOLD, &m_strPHold}, {IDC_P_RUN, &m_strPRun},     {IDC_ACC, &m_strAcc},
        {IDC_DCC, &m_strDcc},      {IDC_PA, &m_strPA},          {IDC_PUNCH, &m_strPunch},
        {IDC_OVERLOAD_T, &m_strOverloadT}, {IDC_RANGE, &m_strRange}, {IDC_MIN_V, &m_strMinV},
    };
    for (const auto& [id, text] : texts) {
        auto* edit = Ctl<QLineEdit>(id);
        // setText moves the caret to the end and clears the selection and undo history, so boxes
        // whose text is already right are left alone.
        if (edit->text() != *text)
            edit->setText(*text);
    }
}

// Refresh skips a box whose text is unchanged, which would leave its caret where it was; the
// explicit move puts it at the end in both cases.
void ServoPG::RefreshWithCaret(int editId)
{
    UpdateData(false);
    auto* edit = Ctl<QLineEdit>(editId);
    edit->setCursorPosition(edit->text().size());
}

// ---- setters ---------------------------------------------------------------
// Each stores through the catalogue (StoreSetting and the clamps behind it),
// then shows what the image holds.

void ServoPG::SetFailSafe(uint8_t v)
{
    StoreSetting(m_config, m_nPA, SettingId::FailSafe, v);
    Ctl<QPushButton>(IDC_FAIL_SAFE)->setText(Shown(SettingId::FailSafe));
}

void ServoPG::SetDirection(uint8_t v)
{
    StoreSetting(m_config, m_nPA, SettingId::Direction, v);
    Ctl<QPushButton>(IDC_DIRECTION)->setText(Shown(SettingId::Direction));
}

void ServoPG::SetSpeed(int16_t speed, uint8_t enable)
{
    StoreSetting(m_config, m_nPA, SettingId::Speed, speed);
    StoreSetting(m_config, m_nPA, SettingId::SpeedEnable, enable);
    Ctl<QLabel>(IDC_SPEED_LABEL)->setText(LabelText(SettingId::Speed));
    Ctl<QSlider>(IDC_SPEED)->setValue(speed);
    // Sets the bound field only; the check box itself follows at the next Refresh.
    m_bSpeedEnable = enable;
    Ctl<QSlider>(IDC_SPEED)->setEnabled(enable != 0);
}

void ServoPG::SetTorque(int16_t torque, int16_t punch, int refresh)
{
    StoreSetting(m_config, m_nPA, SettingId::Torque, torque);
    StoreSetting(m_config, m_nPA, SettingId::Punch, punch);
    Ctl<QLabel>(IDC_TORQUE_LABEL)->setText(LabelText(SettingId::Torque));
    // With refresh 0 only the image and the label change. OnHScroll uses that while the user moves
    // the slider, so neither the slider nor the Punch box is rewritten under the user's hand.
    if (refresh == 1) {
        Ctl<QSlider>(IDC_TORQUE)->setValue(torque);
        m_strPunch = Shown(SettingId::Punch);
        RefreshWithCaret(IDC_PUNCH);
    }
}

// Both controls take the image's value, so a slider moved past a clamp returns to the value that
// was stored.
void ServoPG::ShowTrack(SettingId id, int labelId, int trackId)
{
    Ctl<QLabel>(labelId)->setText(LabelText(id));
    Ctl<QSlider>(trackId)->setValue(RawValue(m_config, id));
}

// Moving an end point can drag the fail-safe angle along; it is shown too.
void ServoPG::SetMaxAngle(int16_t v)
{
    StoreMaxAngle(m_config, m_nPA, v);
    ShowTrack(SettingId::FailSafeAngle, IDC_FAIL_SAFE_ANGLE_LABEL, IDC_FAIL_SAFE_ANGLE);
    ShowTrack(SettingId::MaxAngle, IDC_MAX_ANGLE_LABEL, IDC_MAX_ANGLE);
}

void ServoPG::SetMinAngle(int16_t v)
{
    StoreMinAngle(m_config, m_nPA, v);
    ShowTrack(SettingId::FailSafeAngle, IDC_FAIL_SAFE_ANGLE_LABEL, IDC_FAIL_SAFE_ANGLE);
    ShowTrack(SettingId::MinAngle, IDC_MIN_ANGLE_LABEL, IDC_MIN_ANGLE);
}

void ServoPG::SetCentreAngle(int16_t v)
{
    // Unlike the two end points, the centre angle is stored without the margin m_nPA.
    StoreCentreAngle(m_config, v);
    ShowTrack(SettingId::CentreAngle, IDC_CENTRE_ANGLE_LABEL, IDC_CENTRE_ANGLE);
}

void ServoPG::SetFailSafeAngle(int16_t v)
{
    StoreFailSafeAngle(m_config, v);
    ShowTrack(SettingId::FailSafeAngle, IDC_FAIL_SAFE_ANGLE_LABEL, IDC_FAIL_SAFE_ANGLE);
}

void ServoPG::SetMinPulse(int16_t v)
{
    StoreMinPulse(m_config, v);
    ShowTrack(SettingId::MinPulse, IDC_MIN_PULSE_LABEL, IDC_MIN_PULSE);
}

void ServoPG::SetMaxPulse(int16_t v)
{
    StoreMaxPulse(m_config, v);
    ShowTrack(SettingId::MaxPulse, IDC_MAX_PULSE_LABEL, IDC_MAX_PULSE);
}

void ServoPG::SetCentrePulse(int16_t v)
{
    StoreCentrePulse(m_config, v);
    ShowTrack(SettingId::CentrePulse, IDC_CENTRE_PULSE_LABEL, IDC_CENTRE_PULSE);
}

void ServoPG::SetDeadBand(uint8_t v)
{
    StoreSetting(m_config, m_nPA, SettingId::DeadBand, v);
    // Register values count from 1 and radio indexes from 0: 1 selects the first button, 5 the
    // last. A value of 0 gives -1 and not 255, because the subtraction is done in int.
    m_nDeadBandIdx = v - 1;
    UpdateData(false);
}

void ServoPG::SetResolution(uint8_t v)
{
    StoreSetting(m_config, m_nPA, SettingId::Resolution, v);
    m_nResolutionIdx = v - 1;
    UpdateData(false);
}

// With refresh 0 only the image changes and the box keeps the user's text and caret; with 1 the
// box is rewritten from the image. SetDcc, SetPHold, SetPRun, SetRange and SetMinV work the same
// way.
void ServoPG::SetAcc(uint8_t v, int refresh)
{
    StoreSetting(m_config, m_nPA, SettingId::Acc, v);
    if (refresh == 1) {
        m_strAcc = Shown(SettingId::Acc);
        RefreshWithCaret(IDC_ACC);
    }
}

void ServoPG::SetDcc(uint8_t v, int refresh)
{
    StoreSetting(m_config, m_nPA, SettingId::Dcc, v);
    if (refresh == 1) {
        m_strDcc = Shown(SettingId::Dcc);
        RefreshWithCaret(IDC_DCC);
    }
}

void ServoPG::SetPHold(uint8_t v, int refresh)
{
    StoreSetting(m_config, m_nPA, SettingId::PHold, v);
    if (refresh == 1) {
        m_strPHold = Shown(SettingId::PHold);
        RefreshWithCaret(IDC_P_HOLD);
    }
}

void ServoPG::SetPRun(uint8_t v, int refresh)
{
    StoreSetting(m_config, m_nPA, SettingId::PRun, v);
    if (refresh == 1) {
        m_strPRun = Shown(SettingId::PRun);
        RefreshWithCaret(IDC_P_RUN);
    }
}

void ServoPG::SetRange(uint8_t v, int refresh)
{
    StoreSetting(m_config, m_nPA, SettingId::Range, v);
    if (refresh == 1) {
        m_strRange = Shown(SettingId::Range);
        RefreshWithCaret(IDC_RANGE);
    }
}

void ServoPG::SetMinV(uint8_t v, int refresh)
{
    StoreSetting(m_config, m_nPA, SettingId::MinV, v);
    if (refresh == 1) {
        m_strMinV = Shown(SettingId::MinV);
        RefreshWithCaret(IDC_MIN_V);
    }
}

// `flags` is the whole REG_UNLOAD byte; only its overload bit is shown.
void ServoPG::SetOverload(uint8_t time, uint8_t flags, int refresh)
{
    StoreSetting(m_config, m_nPA, SettingId::OverloadTime, time);
    // The whole byte is replaced, past StoreSetting. A caller that wants to change just the
    // overload bit must pass the current byte with the other bits kept, or they are lost.
    m_config[REG_UNLOAD] = flags;
    if (refresh == 1) {
        // Read back from the image, so this has to follow the store of flags above.
        const bool enabled = RawValue(m_config, SettingId::OverloadEnable) != 0;
        Ctl<QLineEdit>(IDC_OVERLOAD_T)->setEnabled(enabled);
        m_bOverloadEnable = enabled ? 1 : 0;
        m_strOverloadT = Shown(SettingId::OverloadTime);
        RefreshWithCaret(IDC_OVERLOAD_T);
    }
}

void ServoPG::SetPA(int16_t counts, int refresh)
{
    // The margin is not stored as a register of its own; it takes effect through the end points
    // that ApplyPaMargin adjusts.
    m_nPA = counts;
    if (refresh == 1) {
        m_strPA = QString::fromStdString(PaText(counts));
        RefreshWithCaret(IDC_PA);
    }
    // The margin only ever pushes the end points inward.
    ApplyPaMargin(m_config, m_nPA);
    // Redrawn even with refresh 0, since the margin may have moved values whose controls the user
    // did not touch.
    ShowTrack(SettingId::MinAngle, IDC_MIN_ANGLE_LABEL, IDC_MIN_ANGLE);
    ShowTrack(SettingId::MaxAngle, IDC_MAX_ANGLE_LABEL, IDC_MAX_ANGLE);
    ShowTrack(SettingId::FailSafeAngle, IDC_FAIL_SAFE_ANGLE_LABEL, IDC_FAIL_SAFE_ANGLE);
}

// ---- READ, RESET, track bars -------------------------------------------------

bool ServoPG::WriteRegisters(const std::vector<RegWrite>& writes, const QString& source)
{
    // written counts the writes that went through, from the front of the list. If the second of
    // three fails, it is 1 and only the bytes of writes[0] move into m_clean. MarkClean would be
    // wrong here, as it would also cover edits that were not part of this write.
    const ConfigWriteOutcome outcome = m_session->WriteConfig(m_config.data(), writes, source.toStdString());
    // The servo holds the bytes that went out: nothing of them is left to
    // lose.
    for (size_t i = 0; i < outcome.written; ++i)
        std::copy_n(m_config.begin() + writes[i].address, writes[i].width, m_clean.begin() + writes[i].address);
    if (!outcome.Ok())
        ShowMessage(this, QStringLiteral("Write Servo Fail!"));
    return outcome.Ok();
}

bool ServoPG::WriteGroup(SettingGroup group)
{
    // Groups with a SET button are named after it; the others after the
    // control that writes at once.
    const bool instant = group == SettingGroup::FailSafe || group == SettingGroup::Direction
                         || group == SettingGroup::DeadBand || group == SettingGroup::Resolution;
    const QString name = QString::fromLatin1(GroupName(group));
    // WriteRegisters has already shown the message when this returns false.
    return WriteRegisters(GroupWrites(group, m_config), instant ? name : QStringLiteral("SET ") + name);
}

void ServoPG::OnRead()
{
    // The session's observers (the history) get the servo's bytes as they
    // came, before showing them clamps any.
    if (!m_session->ReadConfig(m_config.data()).Ok()) {
        ShowMessage(this, QStringLiteral("Read Servo Fail!"));
        return;
    }
    // ReadConfig fills the registers but not m_nPA, so the Pa step applies the page's present
    // margin to the values just read.
    ShowAll();
    // The snapshot is taken after the clamps, so they do not count as unwritten changes. The group
    // marks compare with the journal instead, and can still show a value that was clamped.
    MarkClean();
    AppendLog(QStringLiteral("Read All Servo Data....OK"), 0);
}

// Sends nothing to the servo. The page counts as clean because defaults are no loss, yet groups
// that differ from the servo's known values are still marked.
void ServoPG::OnReset()
{
    LoadDefaults();
    ShowAll();
    MarkClean();
}

// ---- beyond the page's controls ----------------------------------------------------

void ServoPG::SetJournal(CConfigJournal* journal)
{
    // Without this the former journal would go on triggering UpdateMarks, and setting the same
    // journal twice would connect it twice.
    if (m_journal)
        disconnect(m_journal, nullptr, this, nullptr);
    // A plain pointer that the page does not delete. The journal must outlive its use here, or be
    // replaced with null first, because GroupDifferences reads through it.
    m_journal = journal;
    if (m_journal)
        connect(m_journal, &CConfigJournal::KnowledgeChanged, this, &ServoPG::UpdateMarks);
    // Needed for null too: with no journal there are no differences, so the old marks are removed.
    UpdateMarks();
}

void ServoPG::LoadImage(const uint8_t* image)
{
    // The caller must supply CONFIG_AREA_SIZE readable bytes; the length is not checked.
    std::copy_n(image, CONFIG_AREA_SIZE, m_config.begin() + CONFIG_AREA_START);
    ShowAll();
    // Laid over the page, not saved anywhere: clean only when the servo is
    // known to hold exactly this.
    bool servoHoldsIt = m_journal != nullptr;
    // Runs after ShowAll, so the clamped bytes are compared and not the ones passed in. It stops
    // at the first address that is unknown or different; without a journal it does not run at all.
    for (size_t a = 0; servoHoldsIt && a < CONFIG_AREA_SIZE; ++a) {
        const auto address = static_cast<uint8_t>(CONFIG_AREA_START + a);
        servoHoldsIt = m_journal->Known(address) && m_journal->KnownImage()[address] == m_config[address];
    }
    // MarkClean calls UpdateMarks itself, so either branch brings the marks up to date once.
    if (servoHoldsIt)
        MarkClean();
    else
        UpdateMarks();
}

void ServoPG::MarkClean()
{
    m_clean = m_config;
    UpdateMarks();
}

// Compares bytes and keeps no edit flag, so a value changed and then put back counts as unchanged.
// m_nPA is not compared: a new margin shows up here only if it moved an angle in the image.
bool ServoPG::HasUnwrittenChanges() const
{
    return !std::equal(m_config.begin(), m_config.begin() + CONFIG_AREA_SIZE, m_clean.begin());
}

QString ServoPG::GroupDifferences(SettingGroup group) const
{
    if (!m_journal)
        return {};
    // The known bytes are copied into a RegisterImage so that RawValue can decode both sides in
    // the same way.
    RegisterImage servo = {};
    const HistoryImage& known = m_journal->KnownImage();
    std::copy(known.begin(), known.end(), servo.begin());
    QStringList lines;
    for (const SettingInfo& setting : SettingCatalog()) {
        if (setting.group != group)
            continue;
        bool allKnown = true;
        for (int i = 0; i < setting.width; ++i)
            allKnown = allKnown && m_journal->Known(static_cast<uint8_t>(setting.address + i));
        // A pairAddress of 0 stands for no second register. Otherwise that byte must be known as
        // well.
        if (setting.pairAddress != 0)
            allKnown = allKnown && m_journal->Known(setting.pairAddress);
        // A setting the servo's record does not fully cover is left out. A mark thus means a known
        // difference, while a missing mark does not prove that page and servo agree.
        if (!allKnown)
            continue;
        const int shown = RawValue(m_config, setting);
        const int held = RawValue(servo, setting);
        if (shown != held) {
            lines << QStringLiteral("%1 %2, servo %3")
                         .arg(QString::fromUtf8(setting.label), QString::fromStdString(ShownValueText(setting, shown)),
                              QString::fromStdString(ShownValueText(setting, held)));
        }
    }
    // With no differences the result is an empty string, which UpdateMarks takes as unmarked.
    return lines.join(QLatin1Char('\n'));
}

// Returns the state left by the last UpdateMarks and does not compare anew.
bool ServoPG::GroupMarked(SettingGroup group) const
{
    const QGroupBox* box = m_groupBoxes[static_cast<size_t>(group)];
    return box && box->property("unwritten").toBool();
}

void ServoPG::UpdateMarks()
{
    for (size_t g = 0; g < SETTING_GROUP_COUNT; ++g) {
        QGroupBox* box = m_groupBoxes[g];
        if (!box)
            continue;
        const QString differences = GroupDifferences(static_cast<SettingGroup>(g));
        const bool marked = !differences.isEmpty();
        const QString tip = marked ? QStringLiteral("Not written to the servo:\n") + differences : QString();
        // Checked apart from the mark, because a group can stay marked while its list of
        // differences changes.
        if (box->toolTip() != tip)
            box->setToolTip(tip);
        // Skips the costly restyling when the state is the same. A property that was never set
        // reads as false, so a box that has not been marked yet is left untouched.
        if (box->property("unwritten").toBool() == marked)
            continue;
        box->setProperty("unwritten", marked);
        // The style sheet's rule for the property applies on a new polish.
        box->style()->unpolish(box);
        // Must come after setProperty, since polishing evaluates the style sheet against the
        // property's current value.
        box->style()->polish(box);
        box->update();
    }
    // Emitted on each call, even when no mark changed, because the image may have. A slot that
    // called UpdateMarks in turn would recurse without end.
    emit ConfigShown();
}

void ServoPG::OnHScroll(int id)
{
    // Called from actionTriggered: the slider position already holds the
    // user's move, its value not yet.
    const auto p = static_cast<int16_t>(Ctl<QSlider>(id)->sliderPosition());
    // The cast above loses nothing, as the highest slider limit is 2500. A new slider needs a case
    // here, an entry in the connect list of ConnectHandlers and a range in OnInitDialog.
    switch (id) {
    // The enable byte is passed back from the image, so moving the slider changes the speed alone;
    // the torque case does the same with the punch.
    case IDC_SPEED: SetSpeed(p, Reg8(REG_SPEED_ENABLE)); break;
    case IDC_TORQUE: SetTorque(p, Reg16(REG_PUNCH), 0); break;
    case IDC_MAX_ANGLE: SetMaxAngle(p); break;
    case IDC_MIN_ANGLE: SetMinAngle(p); break;
    case IDC_CENTRE_ANGLE: SetCentreAngle(p); break;
    case IDC_FAIL_SAFE_ANGLE: SetFailSafeAngle(p); break;
    case IDC_MIN_PULSE: SetMinPulse(p); break;
    case IDC_MAX_PULSE: SetMaxPulse(p); break;
    case IDC_CENTRE_PULSE: SetCentrePulse(p); break;
    default: break;
    }
}
