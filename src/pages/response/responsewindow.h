#pragma once

#include <functional>
#include <memory>
#include <thread>

#include <QWidget>

#include "history/historyentry.h"
#include "response/freqresponse.h"

class CServoSession;
class QChart;
class QDoubleSpinBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;
struct ResponsePlotPanel;

// The Frequency response window: the run's options (from and to in Hz,
// points, amplitude, centre), Start, Cancel and Close, a progress bar, the
// Bode plot (gain in dB and phase in degrees against frequency on a log
// axis, each point with its uncertainty band), the summary figures, a table
// of the points, and Save CSV and Save PNG.
//
// The run goes on a thread of its own (RunFrequencyResponse on the session);
// the window hears of it through snapshots posted to its own thread, so it
// never waits on the servo. Before it starts, `takeLine` is called (false:
// another window has the line, and nothing starts); when it has ended,
// `giveLineBack`. Cancel and closing the window stop a run; the servo is put
// back as the run found it.
class CResponseWindow : public QWidget {
    Q_OBJECT

public:
    struct LineHooks {
        std::function<bool()> takeLine;
        std::function<void()> giveLineBack;
        // Keeps the run's history entry; the message to show when it was
        // not kept, empty when it was.
        std::function<QString(const HistoryEntry&)> keep;
    };
    CResponseWindow(CServoSession& session, LineHooks hooks, QWidget* parent = nullptr);
    ~CResponseWindow() override;

    // The run's waits, for tests: one that lets `ms` pass (the simulation's
    // virtual clock). Default: real waits.
    void SetWait(std::function<void(int ms)> pass);

    bool Running() const;
    // The last run's result (valid once a run has ended).
    const ResponseResult& LastResult() const { return m_result; }

    QDoubleSpinBox* FromBox() const { return m_from; }
    QDoubleSpinBox* ToBox() const { return m_to; }
    QSpinBox* PointsBox() const { return m_points; }
    QSpinBox* AmplitudeBox() const { return m_amplitude; }
    QSpinBox* CentreBox() const { return m_centre; }
    QPushButton* StartButton() const { return m_start; }
    QPushButton* CancelButton() const { return m_cancel; }
    QPushButton* SaveCsvButton() const { return m_saveCsv; }
    QPushButton* SavePngButton() const { return m_savePng; }
    QProgressBar* ProgressBar() const { return m_progress; }
    QTableWidget* PointsTable() const { return m_table; }
    QChart* GainChart() const { return m_gainChart; }
    QChart* PhaseChart() const { return m_phaseChart; }
    QLabel* SummaryLabel() const { return m_summary; }
    QLabel* UnresolvedLabel() const { return m_unresolved; }
    QLabel* StatusLabel() const { return m_status; }

signals:
    // A run has ended and the line was given back.
    void RunEnded();

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    // What the run's thread left: the latest progress, and the end.
    void TakeNews();

private:
    struct Shared;
    struct Progress {
        int index = 0;
        int count = 0;
        double hz = 0;
    };

    void OnStart();
    void OnCancel();
    void OnSaveCsv();
    void OnSavePng();
    // The run's thread has ended: joins it, shows the result and gives the
    // line back; once per run.
    void Finish();
    void SetRunning(bool running);
    void ShowResult();
    // Writes `bytes` to a file the user chooses, and says how it went.
    void Save(const QString& what, const QString& filter, const QString& suffix, const std::string& bytes);

    CServoSession& m_session;
    LineHooks m_hooks;
    std::function<void(int)> m_pass;
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
    ResponseResult m_result;
    bool m_haveResult = false;

    QDoubleSpinBox* m_from = nullptr;
    QDoubleSpinBox* m_to = nullptr;
    QSpinBox* m_points = nullptr;
    QSpinBox* m_amplitude = nullptr;
    QSpinBox* m_centre = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_saveCsv = nullptr;
    QPushButton* m_savePng = nullptr;
    QProgressBar* m_progress = nullptr;
    QChart* m_gainChart = nullptr;
    QChart* m_phaseChart = nullptr;
    std::unique_ptr<ResponsePlotPanel> m_gain;
    std::unique_ptr<ResponsePlotPanel> m_phase;
    QWidget* m_plot = nullptr;
    QLabel* m_summary = nullptr;
    QLabel* m_unresolved = nullptr;
    QTableWidget* m_table = nullptr;
    QLabel* m_status = nullptr;
};
