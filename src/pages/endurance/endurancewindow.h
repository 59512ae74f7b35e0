#pragma once

#include <functional>
#include <memory>
#include <thread>

#include <QWidget>

#include "check/endurance.h"

class CServoSession;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;

// The Endurance run window: goals A and B ("auto": a quarter of the way in
// from each end point), the dwell, the duration ("30m", "12h"), the CSV log,
// Start and Stop, a progress bar, the cycle count with the last cycle's
// figures, the trend, and the alarm that stopped the run.
//
// The run goes on a thread of its own (RunEndurance on the session); the
// window hears of it through snapshots posted to its own thread, so it never
// waits on the servo. Before it starts, `takeLine` is called (the main window
// stops its page's link activity, as a tab change does; false: the line is
// not to be had, and nothing starts); when it has ended,
// `giveLineBack` (the page takes the line again). Closing the window stops a
// run and waits for the servo to be put back.
class CEnduranceWindow : public QWidget {
    Q_OBJECT

public:
    struct LineHooks {
        std::function<bool()> takeLine;
        std::function<void()> giveLineBack;
    };
    CEnduranceWindow(CServoSession& session, LineHooks hooks, QWidget* parent = nullptr);
    ~CEnduranceWindow() override;

    // The run's waits, for tests: one that lets `ms` pass (the simulation's
    // virtual clock). Default: real waits. The run's time is the session's
    // clock.
    void SetWait(std::function<void(int ms)> pass);

    bool Running() const;
    // The last run's report (valid once a run has ended).
    const EnduranceReport& LastReport() const { return m_report; }

    QSpinBox* GoalABox() const { return m_a; }
    QSpinBox* GoalBBox() const { return m_b; }
    QSpinBox* DwellBox() const { return m_dwell; }
    QLineEdit* DurationEdit() const { return m_duration; }
    QLineEdit* CsvEdit() const { return m_csv; }
    QPushButton* StartButton() const { return m_start; }
    QPushButton* StopButton() const { return m_stop; }
    QProgressBar* ProgressBar() const { return m_progress; }
    QLabel* CyclesLabel() const { return m_cycles; }
    QLabel* TrendLabel() const { return m_trend; }
    QLabel* AlarmLabel() const { return m_alarm; }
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

    void OnStart();
    void OnStop();
    void OnBrowse();
    void ShowProgress(const EnduranceProgress& progress);
    // The run's thread has ended (or is about to): joins it, shows the
    // report and gives the line back; once per run.
    void Finish();
    void SetRunning(bool running);

    CServoSession& m_session;
    LineHooks m_hooks;
    std::function<void(int)> m_pass;
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
    EnduranceReport m_report;

    QSpinBox* m_a = nullptr;
    QSpinBox* m_b = nullptr;
    QSpinBox* m_dwell = nullptr;
    QLineEdit* m_duration = nullptr;
    QLineEdit* m_csv = nullptr;
    QPushButton* m_browse = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_stop = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_cycles = nullptr;
    QLabel* m_trend = nullptr;
    QLabel* m_alarm = nullptr;
    QLabel* m_status = nullptr;
};
