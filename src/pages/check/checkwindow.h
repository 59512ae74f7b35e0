#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QDateTime>
#include <QWidget>

#include "check/checkprofile.h"
#include "check/healthcheck.h"
#include "history/historyentry.h"
#include "report/checkdocument.h"

class QComboBox;
class QLabel;
class QLineSeries;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTimer;
class QValueAxis;

// What the window needs of the program around it.
struct CheckWindowHooks {
    // Before the check: the main window's page stops what it runs on the
    // line (as a tab change does) and nothing else sends until giveLine.
    // False: the check cannot start now (the reason was told).
    std::function<bool()> takeLine;
    // After the check: the line back to the page.
    std::function<void()> giveLine;
    // Where and with what the check runs, for the report's head.
    std::function<CheckReportInfo()> info;
    // The pulse for the pulse-following step (TEST's period and adjust).
    std::function<PulseSettings()> pulse;
    // Keeps the check's history entry; the message to show when it was not
    // kept, or an empty text. Unset: not kept.
    std::function<QString(const HistoryEntry&)> keep;
    // Waiting for the check's thread; unset: real waits. A wait returns
    // early (and the check stops) on Cancel. The check's time is the
    // session's clock.
    std::function<void(int ms)> wait;
};

// Tools > Health check: a profile (the built-in generic one or a file),
// Start and Cancel, the nine steps with their state, a progress bar, a live
// plot of goal and position, the results against the profile with PASS /
// FAIL / SKIPPED in colour, and "Save report" (PDF or HTML).
//
// The check runs on a thread of its own on the servo session; what it tells
// (the step begun, the samples read) is handed over under a lock and taken
// by the window's timer as a snapshot, the finished report likewise. The
// window never waits for the servo.
class CHealthCheckWindow : public QWidget {
    Q_OBJECT
public:
    CHealthCheckWindow(CServoSession& session, CheckWindowHooks hooks, QWidget* parent = nullptr);
    ~CHealthCheckWindow() override;

    // The check's waits from now on (see CheckWindowHooks): tests let the
    // simulation's virtual clock pass.
    void SetWait(std::function<void(int ms)> wait) { m_hooks.wait = std::move(wait); }

    bool Running() const { return m_worker.joinable(); }
    // The last finished check's report, or null.
    const CheckReport* Report() const { return m_done ? &m_report : nullptr; }

signals:
    // A check ended and its report is shown.
    void Finished();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void OnStart();
    void OnCancel();
    void OnSaveReport();
    void OnProfileChosen(int index);
    // Takes what the check's thread handed over.
    void Poll();
    void Finish(CheckReport report);
    void ShowResults();
    void UpdateButtons();

    CServoSession& m_session;
    CheckWindowHooks m_hooks;
    CheckProfile m_profile;               // the one chosen
    std::vector<CheckProfile> m_profiles; // the combo box's, generic first
    int m_chosen = 0;

    QComboBox* m_profileBox = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_save = nullptr;
    QTableWidget* m_steps = nullptr;
    QProgressBar* m_progress = nullptr;
    QLineSeries* m_goalSeries = nullptr;
    QLineSeries* m_positionSeries = nullptr;
    QValueAxis* m_timeAxis = nullptr;
    QTableWidget* m_results = nullptr;
    QLabel* m_status = nullptr;
    QTimer* m_poll = nullptr;

    // Shared with the check's thread, under m_lock.
    struct Handover {
        int step = -1;                    // the step begun last
        std::vector<ScopeSample> samples; // read since the last poll
        bool finished = false;
        CheckReport report;
    };
    std::mutex m_lock;
    std::condition_variable m_wake;
    Handover m_handover;
    std::atomic<bool> m_cancelled{false};
    std::thread m_worker;

    // The window's own, on its thread.
    int m_step = -1;
    double m_t0 = 0;
    QDateTime m_started;
    bool m_done = false;
    CheckReport m_report;
    CheckReportInfo m_info;
};
