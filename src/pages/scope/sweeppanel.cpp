/*
 * Runs a tuning sweep from a window: reads a plan from the controls, hands it to m_sweep and shows
 * the results in a table with the best value marked. OnStart checks the plan and starts it; from
 * then on the page's samples (Advance) and the single-shot timer both push the sweep on, and
 * AfterSweep sets the timer for the next deadline. The sweep reports back through three callbacks,
 * which redraw the table, tell the page that the overlay's runs changed, and end in OnEnded.
 * UpdateButtons derives what is enabled from the sweep's state, so it has to run after every
 * change of that state or of the selection.
 */
#include "pages/scope/sweeppanel.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include "link/registers.h"
#include "pages/common/closebutton.h"
#include "pages/common/prompter.h"
#include "pages/common/tooltips.h"
#include "pages/scope/scopechart.h"

using namespace sw;

namespace {

// A first list of values for each setting, around its factory value.
const char* SuggestedValues(const SettingInfo& setting)
{
    // The text goes into the values field as if typed and is parsed only at Start. A setting
    // without a case gets an empty field, to be filled in by the user.
    switch (setting.id) {
    case SettingId::PRun: return "30..70 step 20";
    case SettingId::PHold: return "4..12 step 4";
    case SettingId::Acc: return "6..14 step 4";
    case SettingId::Dcc: return "6..26 step 10";
    case SettingId::Punch: return "0..60 step 30";
    case SettingId::DeadBand: return "1..5";
    default: return "";
    }
}

// Indexed by the position chosen in m_pBestBy, so the order here must match the items
// BuildControls adds to that box.
const SweepBestBy RULES[] = {SweepBestBy::Settling, SweepBestBy::Rise, SweepBestBy::Overshoot};

// One tip for each of the table's eight columns, in column order. A column added to the table
// needs its tip here too, as BuildControls indexes this array by the table's column count.
const char* const COLUMN_TIPS[] = {
    "The value tried; \"(was)\" marks the servo's own. Its colour is its latest run's in the RUNS overlay.",
    "Runs with figures, of the runs made.",
    "Rise time from 10 % to 90 % of the step, with its resolution: mean / worst of the runs.",
    "Overshoot beyond the goal, in percent of the step: mean / worst.",
    "Settling time, until the position entered the band of 5 counts around the goal for good, with its "
    "resolution: mean / worst.",
    "Steady-state error in position counts: mean / the largest.",
    "Travel time in seconds per 60°, by the travel test's formula, with its resolution: mean / slowest.",
    "The best value by the rule, and the value applied.",
};

QString Text(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

// The callbacks use the table and the buttons, which are null until BuildControls has run, so no
// sweep may start before that. Qt::Window makes this a top-level window although the parent still
// owns it.
CSweepPanel::CSweepPanel(QWidget* parent, CServoSession& session, const CScopeBuffer& buffer,
                         CTuningSweep::Clock clock, std::function<bool()> prepare)
    : QWidget(parent, Qt::Window),
      m_clock(std::move(clock)),
      m_sweep(session, buffer, m_clock,
              {[this](size_t) { UpdateTable(); }, [this](size_t, const ScopeRun&) {
                   // The table is redrawn before the signal goes out, so a slot that calls
                   // OverlayRuns finds the rows and their colours already in step with the runs.
                   UpdateTable();
                   emit RunsChanged();
               },
               [this] { OnEnded(); }}),
      m_prepare(std::move(prepare))
{
    setObjectName(QString::fromLatin1(NAME_WINDOW));
    setWindowTitle(QStringLiteral("Sweep a setting"));
    BuildControls();
    // Fires once for each deadline; AfterSweep starts it again when the sweep names another. A
    // precise timer is used because Qt's default coarse one may be off by about 5 % of the
    // interval.
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_sweep.Advance();
        AfterSweep();
    });
    UpdateButtons();
}

// The order matters: all controls exist before the first UpdateTable, which ends in UpdateButtons
// and touches nearly every one of them, and the object names are set before the tooltips that are
// looked up by them.
void CSweepPanel::BuildControls()
{
    auto* top = new QVBoxLayout(this);

    m_pSetting = new QComboBox(this);
    // Items are added in the order of SweepableSettings(), and both OnStart and the handler below
    // use the box's index to look up the setting there. Sorting or filtering the box would pick
    // the wrong setting.
    for (const SettingInfo* s : SweepableSettings())
        m_pSetting->addItem(QString::fromUtf8(SettingName(*s)), QString::fromLatin1(s->key));
    // A combo box selects the first item it is given, so the suggestion for the first setting
    // matches what the box shows.
    m_pValues = new QLineEdit(QString::fromLatin1(SuggestedValues(*SweepableSettings().front())), this);
    m_pValues->setPlaceholderText(QStringLiteral("10 20 30, or 10..50 step 10"));
    m_pSteps = new QSpinBox(this);
    m_pSteps->setRange(1, SweepPlan::MAX_STEPS);
    m_pSteps->setValue(3);
    m_pRepeats = new QSpinBox(this);
    m_pRepeats->setRange(1, CStepRunner::MAX_REPEATS);
    m_pRepeats->setValue(1);
    m_pA = new QSpinBox(this);
    m_pA->setRange(0, POSITION_MAX);
    m_pA->setValue(300);
    m_pB = new QSpinBox(this);
    m_pB->setRange(0, POSITION_MAX);
    m_pB->setValue(700);
    m_pBestBy = new QComboBox(this);
    m_pBestBy->addItems({QStringLiteral("Shortest settling"), QStringLiteral("Shortest rise"),
                         QStringLiteral("Least overshoot")});
    m_pLimitOn = new QCheckBox(QStringLiteral("Overshoot at most"), this);
    m_pLimitOn->setChecked(true);
    m_pLimit = new QSpinBox(this);
    m_pLimit->setRange(0, 100);
    m_pLimit->setValue(5);
    m_pLimit->setSuffix(QStringLiteral(" %"));

    // Lays out one row of label and control pairs; a null label adds the control alone. The values
    // field takes the spare width, and rows without it ask for a stretch at the end so that their
    // controls stay packed to the left.
    const auto line = [this, top](std::initializer_list<std::pair<const char*, QWidget*>> cells, bool stretch) {
        auto* row = new QHBoxLayout;
        for (const auto& [label, control] : cells) {
            if (label)
                row->addWidget(new QLabel(QString::fromUtf8(label), this));
            row->addWidget(control, control == m_pValues ? 1 : 0);
        }
        if (stretch)
            row->addStretch(1);
        top->addLayout(row);
    };
    line({{"Setting", m_pSetting}, {"Values", m_pValues}}, false);
    line({{"Runs per value", m_pSteps}, {"Repeats", m_pRepeats}, {"A", m_pA}, {"B", m_pB}}, true);
    line({{"Best by", m_pBestBy}, {nullptr, m_pLimitOn}, {nullptr, m_pLimit}}, true);

    auto* row = new QHBoxLayout;
    m_pStart = new QPushButton(QStringLiteral("Start"), this);
    m_pCancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_pApply = new QPushButton(QStringLiteral("Apply"), this);
    row->addWidget(m_pStart);
    row->addWidget(m_pCancel);
    row->addStretch(1);
    row->addWidget(m_pApply);
    top->addLayout(row);

    m_pStatus = new QLabel(this);
    m_pStatus->setWordWrap(true);
    top->addWidget(m_pStatus);

    m_pTable = new QTableWidget(0, 8, this);
    m_pTable->setAccessibleName(QStringLiteral("Sweep results"));
    m_pTable->verticalHeader()->hide();
    m_pTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pTable->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_pTable->horizontalHeader()->setStretchLastSection(true);
    // At least five values in view.
    m_pTable->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    // The 2 is spare pixels. With a font 14 pixels high a row is 20, so five rows take 100, to
    // which the header and both frame edges are added.
    m_pTable->setMinimumHeight(m_pTable->horizontalHeader()->sizeHint().height() +
                               m_pTable->verticalHeader()->defaultSectionSize() * 5 + 2 * m_pTable->frameWidth() + 2);
    // As wide as a row of long figures, so that they show without scrolling.
    int width = 2 * m_pTable->frameWidth() + 4;
    for (const char* text : {"255 (was)", "100/100", "000 / 000 ± 00 ms", "00.0 / 00.0", "000 / 000 ± 00 ms",
                             "-0.0 / -0.0", "0.000 / 0.000 ± 0.000 s", "best, applied"})
        width += fontMetrics().horizontalAdvance(QString::fromLatin1(text)) + 2 * fontMetrics().averageCharWidth() + 4;
    m_pTable->setMinimumWidth(width);
    top->addWidget(m_pTable, 1);
    auto* closeRow = new QHBoxLayout;
    closeRow->addStretch(1);
    closeRow->addWidget(AddCloseButton(this));
    top->addLayout(closeRow);
    // Creates the header items as well, without which the loop over the columns below would find
    // nothing to give a tip.
    UpdateTable();

    const std::pair<QWidget*, const char*> names[] = {
        {m_pSetting, NAME_SETTING}, {m_pValues, NAME_VALUES},   {m_pSteps, NAME_STEPS},   {m_pRepeats, NAME_REPEATS}, {m_pA, NAME_A},
        {m_pB, NAME_B},             {m_pBestBy, NAME_BEST_BY},  {m_pLimitOn, NAME_LIMIT_ON}, {m_pLimit, NAME_LIMIT},
        {m_pStart, NAME_START},     {m_pCancel, NAME_CANCEL},   {m_pApply, NAME_APPLY},   {m_pStatus, NAME_STATUS},
        {m_pTable, NAME_TABLE},
    };
    for (const auto& [control, name] : names)
        control->setObjectName(QString::fromLatin1(name));
    // Names from what the controls are, where a label is only a letter or
    // there is none.
    m_pA->setAccessibleName(QStringLiteral("Step start A"));
    m_pB->setAccessibleName(QStringLiteral("Step end B"));
    m_pLimit->setAccessibleName(QStringLiteral("Overshoot limit"));
    m_pTable->setAccessibleName(QStringLiteral("Sweep results"));

    using T = ControlToolTip;
    ApplyToolTips(this, {
        T::Named(NAME_SETTING, "The setting to sweep: P(Run), P(Hold), ACC, DCC, Punch or DeadBand. Each value "
                               "is written as the setting's SET writes it, and kept in the history."),
        T::Named(NAME_VALUES, "The values to try, in the setting's unit: numbers apart by spaces or commas, and "
                              "ranges FROM..TO with \"step N\" after them. Each is checked against the setting's "
                              "range before anything is sent."),
        T::Named(NAME_STEPS, "Runs per value: 1 to 100. Before each run the servo comes to rest at A, then "
                             "steps to B."),
        T::Named(NAME_REPEATS, "Repeats merged into each run: 1 to 64 (1: a single step). As SCOPE's Repeat ×N: "
                               "the step from rest at A repeated until the merged response is sampled every 2 ms "
                               "around its events."),
        T::Named(NAME_A, "Where each run starts: 0 to 1023 position counts."),
        T::Named(NAME_B, "Where each run steps to: 0 to 1023 position counts."),
        T::Named(NAME_BEST_BY, "The rule that marks the best value: the shortest mean settling time, the "
                               "shortest mean rise time, or the least mean overshoot."),
        T::Named(NAME_LIMIT_ON, "Only values whose runs all overshot by at most the limit can be the best."),
        T::Named(NAME_LIMIT, "The most overshoot a best value may show: 0 to 100 % of the step."),
        T::Named(NAME_START, "Tries each value in turn with its runs; the runs overlay shows each value's "
                             "latest run."),
        T::Named(NAME_CANCEL, "Stops the sweep and writes the setting's original value back."),
        T::Named(NAME_APPLY, "Writes the value of the selected row (the best when no row is selected) and "
                             "keeps it; during a sweep it ends the sweep."),
        T::Named(NAME_STATUS, "What the sweep does, or how it ended and what the servo keeps."),
        T::Named(NAME_TABLE, "One row per value tried: its runs and their figures, mean / worst."),
    });
    for (int c = 0; c < m_pTable->columnCount(); ++c) {
        if (QTableWidgetItem* header = m_pTable->horizontalHeaderItem(c))
            header->setToolTip(QString::fromUtf8(COLUMN_TIPS[c]));
    }

    // The activated signal comes from the user's choice only, so setting the index from code
    // leaves the values alone. Choosing the same setting again also raises it and replaces typed
    // values with the suggestion.
    connect(m_pSetting, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && size_t(index) < SweepableSettings().size())
            m_pValues->setText(QString::fromLatin1(SuggestedValues(*SweepableSettings()[size_t(index)])));
    });
    connect(m_pLimitOn, &QCheckBox::clicked, this, [this](bool on) { m_pLimit->setEnabled(on); });
    connect(m_pStart, &QPushButton::clicked, this, &CSweepPanel::OnStart);
    connect(m_pCancel, &QPushButton::clicked, this, &CSweepPanel::OnCancel);
    connect(m_pApply, &QPushButton::clicked, this, &CSweepPanel::OnApply);
    connect(m_pTable, &QTableWidget::itemSelectionChanged, this, &CSweepPanel::UpdateButtons);
}

// The checks run from the cheapest to the one with effects: the values, then the whole plan, and
// last m_prepare, which may stop the page's own step generator. A typing mistake therefore leaves
// the page undisturbed.
void CSweepPanel::OnStart()
{
    if (m_sweep.Running())
        return;
    // An index of -1, for no selection, becomes 0. The list must not be empty, or the upper bound
    // would fall below the lower one.
    const int index = std::clamp(m_pSetting->currentIndex(), 0, int(SweepableSettings().size()) - 1);
    const SettingInfo& setting = *SweepableSettings()[size_t(index)];
    const SweepValues values = ParseSweepValues(setting, m_pValues->text().toStdString());
    if (!values.ok) {
        SetStatus(QStringLiteral("Values: ") + Text(values.error));
        return;
    }
    SweepPlan plan;
    // The plan holds a pointer, not a copy. The status and end texts read the setting's name
    // through it long after this method has returned, so the setting must outlive the sweep.
    plan.setting = &setting;
    plan.values = values.values;
    plan.steps = m_pSteps->value();
    plan.repeats = m_pRepeats->value();
    plan.a = m_pA->value();
    plan.b = m_pB->value();
    plan.bestBy = RULES[std::clamp(m_pBestBy->currentIndex(), 0, 2)];
    // 0 is a real limit that allows no overshoot at all, so an unticked box is passed as -1, which
    // the spin box cannot produce.
    plan.maxOvershootPct = m_pLimitOn->isChecked() ? m_pLimit->value() : -1;
    plan.source = "SCOPE sweep";
    const std::string refused = CTuningSweep::PlanError(plan);
    if (!refused.empty()) {
        SetStatus(Text(refused));
        return;
    }
    // An empty m_prepare counts as consent.
    if (m_prepare && !m_prepare()) {
        SetStatus(QStringLiteral("SCOPE must be the page shown, with the servo under bus control."));
        return;
    }
    // A row still selected from the last sweep would otherwise be what Apply takes, in place of
    // the new sweep's best.
    m_pTable->clearSelection();
    // Cleared first because OnEnded may run inside Start when the sweep fails at once. It then
    // emits no RunningChanged(false), as no true was sent before it.
    m_wasRunning = false;
    m_sweep.Start(plan); // a failure at the start is told as the end
    if (m_sweep.Running()) {
        m_wasRunning = true;
        emit RunningChanged(true);
    }
    // If the start failed, the reason OnEnded put in the status line survives these calls, as
    // UpdateButtons writes there only while a sweep runs.
    UpdateTable();
    AfterSweep();
}

void CSweepPanel::OnCancel()
{
    m_sweep.Cancel();
    AfterSweep();
}

void CSweepPanel::closeEvent(QCloseEvent* event)
{
    if (m_sweep.Running())
        OnCancel();
    QWidget::closeEvent(event);
}

void CSweepPanel::CancelSweep(bool tell)
{
    // OnEnded reads m_quiet, so it covers an end reported before OnCancel returns. It is reset at
    // once so that later sweeps show their message boxes again.
    m_quiet = !tell;
    OnCancel();
    m_quiet = false;
}

void CSweepPanel::OnApply()
{
    // The table keeps a current row even after its selection is cleared, so the selection decides
    // whether that row counts. With nothing selected and the third value best, row becomes 2; with
    // no best it is negative and nothing is applied.
    int row = m_pTable->currentRow();
    if (m_pTable->selectedItems().isEmpty())
        row = m_sweep.BestIndex();
    if (row < 0 || size_t(row) >= m_sweep.Results().size())
        return;
    // Read before Apply, which ends a sweep in progress. In that case OnEnded tells the result,
    // and the texts below are only for a value applied after the sweep has ended.
    const bool running = m_sweep.Running();
    const bool applied = m_sweep.Apply(size_t(row));
    if (!running) {
        UpdateTable();
        if (applied) {
            SetStatus(QStringLiteral("%1 %2 applied and kept.")
                          .arg(QString::fromUtf8(SettingName(*m_sweep.Plan().setting)),
                               Text(ValueText(*m_sweep.Plan().setting, m_sweep.FinalValue()))));
        } else {
            const QString why = Text(m_sweep.RestoreError());
            SetStatus(why);
            ShowMessage(this, why);
        }
    }
    AfterSweep();
}

// Samples also arrive while no sweep runs, and are ignored here. After a step the deadline may
// have moved, so the timer is set again.
void CSweepPanel::Advance()
{
    if (!m_sweep.Running())
        return;
    m_sweep.Advance();
    AfterSweep();
}

void CSweepPanel::AfterSweep()
{
    const double next = m_sweep.NextDeadline();
    // The deadline is on the page's clock, which the sweep shares.
    if (std::isfinite(next) && m_sweep.Running()) {
        // Rounded up so that the timer does not fire short of the deadline: 0.0123 s left gives 13
        // ms, not 12. A deadline already past gives 0 and fires on the next pass of the event
        // loop, and the upper bound keeps the cast within int.
        m_timer.start(static_cast<int>(std::clamp(std::ceil((next - m_clock()) * 1000), 0.0, 1e9)));
    } else {
        // Without a finite deadline only new samples move the sweep on.
        m_timer.stop();
    }
    UpdateButtons();
}

void CSweepPanel::UpdateButtons()
{
    const bool running = m_sweep.Running();
    m_pStart->setEnabled(!running);
    m_pCancel->setEnabled(running);
    // Stays available during a sweep as soon as there is a result to take, either a selected row
    // or a best so far.
    m_pApply->setEnabled(!m_sweep.Results().empty() &&
                         (!m_pTable->selectedItems().isEmpty() || m_sweep.BestIndex() >= 0));
    for (QWidget* w : std::initializer_list<QWidget*>{m_pSetting, m_pValues, m_pSteps, m_pRepeats, m_pA, m_pB, m_pBestBy,
                                                      m_pLimitOn})
        w->setEnabled(!running);
    // Set apart from the loop because it depends on the tick box as well; the loop would enable
    // the limit with the box unticked.
    m_pLimit->setEnabled(!running && m_pLimitOn->isChecked());
    if (running) {
        const SweepPlan& plan = m_sweep.Plan();
        const size_t i = m_sweep.CurrentIndex();
        // The current value may have no entry in the results yet, which counts as no runs.
        const size_t runs = i < m_sweep.Results().size() ? m_sweep.Results()[i].runs.size() : 0;
        // The run shown is the one under way: with 1 of 3 runs made it says run 2 of 3. Once all 3
        // are made it stays at 3 rather than showing 4 of 3.
        SetStatus(QStringLiteral("Trying %1 %2 (value %3 of %4), run %5 of %6")
                      .arg(QString::fromUtf8(SettingName(*plan.setting)), Text(ValueText(*plan.setting, plan.values[i])))
                      .arg(i + 1)
                      .arg(plan.values.size())
                      .arg(std::min<size_t>(runs + 1, size_t(plan.steps)))
                      .arg(plan.steps));
    }
}

// Rebuilds every cell from the sweep's results, so it can be called at any time. Row numbers equal
// indexes into Results(), which OnApply relies on; the table must not be sorted.
void CSweepPanel::UpdateTable()
{
    const SweepTable table = SweepTableOf(m_sweep);
    QStringList header;
    for (const std::string& h : table.header)
        header << Text(h);
    m_pTable->setHorizontalHeaderLabels(header);
    for (int c = 0; c < m_pTable->columnCount() && c < int(std::size(COLUMN_TIPS)); ++c) {
        if (QTableWidgetItem* item = m_pTable->horizontalHeaderItem(c))
            item->setToolTip(QString::fromUtf8(COLUMN_TIPS[c]));
    }
    // The selection is carried over by row number, since the items themselves are replaced. It is
    // dropped when the new table has fewer rows.
    const int selected = m_pTable->selectedItems().isEmpty() ? -1 : m_pTable->currentRow();
    {
        // Keeps the rebuild from raising itemSelectionChanged, which would run UpdateButtons on a
        // half-filled table. The one call after this block makes up for it.
        const QSignalBlocker block(m_pTable);
        m_pTable->setRowCount(int(table.rows.size()));
        for (size_t r = 0; r < table.rows.size(); ++r) {
            for (size_t c = 0; c < table.rows[r].size() && int(c) < m_pTable->columnCount(); ++c) {
                auto* item = new QTableWidgetItem(Text(table.rows[r][c]));
                // The colour comes from the row, and OverlayRuns numbers its runs by the same row,
                // so a value and its curve match.
                if (c == 0)
                    item->setForeground(CRunsChart::RunColour(int(r)));
                if (int(r) == table.bestRow) {
                    QFont bold = item->font();
                    bold.setBold(true);
                    item->setFont(bold);
                }
                // The table owns the item from here and deletes the one it replaces.
                m_pTable->setItem(int(r), int(c), item);
            }
        }
        if (selected >= 0 && selected < m_pTable->rowCount())
            m_pTable->selectRow(selected);
    }
    UpdateButtons();
}

// Called by the sweep, possibly from within Start, Advance, Cancel or Apply. The text has two
// halves: how the sweep ended, then what the servo was left with.
void CSweepPanel::OnEnded()
{
    const SweepPlan& plan = m_sweep.Plan();
    const QString label = QString::fromUtf8(SettingName(*plan.setting));
    const QString kept = QStringLiteral("%1 %2").arg(label, Text(ValueText(*plan.setting, m_sweep.FinalValue())));
    QString end;
    // The order decides what is told: a failed write-back comes before an applied value, so a
    // setting that may not be in the servo is never reported as kept.
    if (!m_sweep.Wrote())
        end = QStringLiteral("nothing was written.");
    else if (!m_sweep.RestoreError().empty())
        end = Text(m_sweep.RestoreError()) + QStringLiteral(".");
    else if (m_sweep.AppliedIndex() >= 0)
        end = kept + QStringLiteral(" applied and kept.");
    else
        end = kept + QStringLiteral(" written back.");
    QString text;
    switch (m_sweep.CurrentState()) {
    case CTuningSweep::State::Done: {
        // Negative when no value qualified, for example when each had a run above the overshoot
        // limit.
        const int best = m_sweep.BestIndex();
        text = best >= 0 ? QStringLiteral("Done: best %1 %2; ")
                               .arg(label, Text(ValueText(*plan.setting, m_sweep.Results()[size_t(best)].value)))
                         : QStringLiteral("Done: no value kept to the rule; ");
        break;
    }
    case CTuningSweep::State::Cancelled: text = QStringLiteral("Cancelled; "); break;
    default: text = Text(m_sweep.Error()) + QStringLiteral("; "); break;
    }
    text += end;
    // Drops a deadline left over from the ended sweep.
    m_timer.stop();
    UpdateTable();
    // Comes after UpdateTable, whose call of UpdateButtons could otherwise write a progress line
    // over the result.
    SetStatus(text);
    // A clean finish or cancel is told in the status line alone. A failed write-back gets a box
    // even when the sweep itself was done or cancelled.
    if (!m_quiet && (m_sweep.CurrentState() == CTuningSweep::State::Failed || !m_sweep.RestoreError().empty()))
        ShowMessage(this, text);
    // Pairs with the true sent by OnStart. The flag is cleared before the signal, so a slot that
    // leads back here does not send it twice.
    if (m_wasRunning) {
        m_wasRunning = false;
        emit RunningChanged(false);
    }
}

void CSweepPanel::SetStatus(const QString& text)
{
    m_pStatus->setText(text);
}

std::vector<ScopeRun> CSweepPanel::OverlayRuns() const
{
    std::vector<ScopeRun> runs;
    const std::vector<SweepValueResult>& results = m_sweep.Results();
    // Keeps the latest values when there are more than the chart holds: with 12 results and room
    // for 8, it would start at index 4. The comparison also keeps the unsigned subtraction from
    // wrapping.
    const size_t first = results.size() > size_t(CRunsChart::MAX_RUNS) ? results.size() - CRunsChart::MAX_RUNS : 0;
    for (size_t i = first; i < results.size(); ++i) {
        // A value whose first run is still under way has nothing to draw, so fewer runs than
        // values may be returned.
        if (results[i].runs.empty())
            continue;
        // A copy, so that the new number does not change the sweep's own record. Index 4 becomes
        // number 5 even when earlier values were left out.
        ScopeRun run = results[i].runs.back();
        run.number = int(i) + 1; // the overlay's colour follows the value's row
        runs.push_back(std::move(run));
    }
    return runs;
}
