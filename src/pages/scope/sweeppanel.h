#pragma once

#include <functional>
#include <vector>

#include <QTimer>
#include <QWidget>

#include "scope/scopebuffer.h"
#include "scope/scoperun.h"
#include "scope/tuningsweep.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

// Object names of the sweep window's controls (tooltips, tests).
namespace sw {
constexpr const char* NAME_WINDOW = "scopeSweepWindow";
constexpr const char* NAME_SETTING = "sweepSetting";
constexpr const char* NAME_VALUES = "sweepValues";
constexpr const char* NAME_STEPS = "sweepSteps";
constexpr const char* NAME_REPEATS = "sweepRepeats";
constexpr const char* NAME_A = "sweepA";
constexpr const char* NAME_B = "sweepB";
constexpr const char* NAME_BEST_BY = "sweepBestBy";
constexpr const char* NAME_LIMIT_ON = "sweepLimitOn";
constexpr const char* NAME_LIMIT = "sweepLimit";
constexpr const char* NAME_START = "sweepStart";
constexpr const char* NAME_CANCEL = "sweepCancel";
constexpr const char* NAME_APPLY = "sweepApply";
constexpr const char* NAME_STATUS = "sweepStatus";
constexpr const char* NAME_TABLE = "sweepTable";
} // namespace sw

// SCOPE's "Sweep a setting" window: one motion setting, its values, the
// runs per value, the step's ends and the rule that picks the best; Start,
// Cancel and Apply; the table of each value's figures with the best marked.
// The sweep (src/scope's CTuningSweep) runs on the page's samples: the page
// calls Advance() when samples came, as it does its step runner, and the
// window's timer does at the sweep's deadlines.
//
// A window of its own (kept in its place like the program's other windows),
// a child of the page: SCOPE's own controls and layout stay as they are.
class CSweepPanel : public QWidget {
    Q_OBJECT
public:
    // `prepare` is asked before a sweep starts: the page stops its own step
    // generator and makes sure it samples; false when it cannot (the page is
    // not the main window's page).
    CSweepPanel(QWidget* parent, CServoSession& session, const CScopeBuffer& buffer, CTuningSweep::Clock clock,
                std::function<bool()> prepare);

    // Start (the Start button), Cancel and Apply (of the selected row, or
    // the best when none is selected), for the user and for tests.
    void OnStart();
    void OnCancel();
    void OnApply();
    // A run may have ended on the new samples.
    void Advance();
    // The sweep stopped and the original put back (the page is left);
    // without `tell`, a failure to put it back shows in the window's status
    // line alone, with no message box (the program's end).
    void CancelSweep(bool tell = true);
    // The sampler's read hold, for the stagger of the repeats.
    void SetReadHold(CStepRunner::ReadHold hold) { m_sweep.SetReadHold(std::move(hold)); }

    const CTuningSweep& Sweep() const { return m_sweep; }
    // What the runs overlay shows of the sweep: each value's latest run,
    // labelled with its value, coloured by the value's row.
    std::vector<ScopeRun> OverlayRuns() const;

    QComboBox* m_pSetting = nullptr;
    QLineEdit* m_pValues = nullptr;
    QSpinBox* m_pSteps = nullptr;
    QSpinBox* m_pRepeats = nullptr;
    QSpinBox* m_pA = nullptr;
    QSpinBox* m_pB = nullptr;
    QComboBox* m_pBestBy = nullptr;
    QCheckBox* m_pLimitOn = nullptr;
    QSpinBox* m_pLimit = nullptr;
    QPushButton* m_pStart = nullptr;
    QPushButton* m_pCancel = nullptr;
    QPushButton* m_pApply = nullptr;
    QLabel* m_pStatus = nullptr;
    QTableWidget* m_pTable = nullptr;

signals:
    // The sweep's runs changed: the overlay is to show OverlayRuns().
    void RunsChanged();
    // A sweep started or ended.
    void RunningChanged(bool running);

protected:
    // Closing the window (its Close, Esc, the title bar) ends a sweep in
    // progress with the original value put back: none runs unseen.
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildControls();
    void AfterSweep();
    void UpdateTable();
    void UpdateButtons();
    void OnEnded();
    void SetStatus(const QString& text);

    CTuningSweep::Clock m_clock; // the page's, before the sweep that takes it
    CTuningSweep m_sweep;
    std::function<bool()> m_prepare;
    QTimer m_timer; // the sweep's next deadline
    bool m_wasRunning = false;
    bool m_quiet = false; // no message box at the end
};
