#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QTimerEvent>

#include "pages/test/servotest.h"
#include "simpagerig.h"
#include "wirelog.h"

// A periodic timer that ticks only when the test says so, on the test's
// thread (the page cannot tell).
class CManualTimer : public CPeriodicTimer {
public:
    void Start(int periodMs, std::function<bool()> tick) override
    {
        m_tick = std::move(tick);
        period = periodMs;
        m_running = true;
        ++starts;
    }
    void Stop() override { m_running = false; }
    bool Running() const override { return m_running; }

    // One tick, if running; false once the timer has stopped.
    bool Fire()
    {
        if (!m_running)
            return false;
        if (!m_tick())
            m_running = false;
        return m_running;
    }

    int period = 0;
    int starts = 0;

private:
    std::function<bool()> m_tick;
    bool m_running = false;
};

// The periods in ms of the window timers `object` has running, as the event
// loop holds them: what the loop will tick it at.
inline std::vector<int> WindowTimerPeriods(QObject* object)
{
    std::vector<int> periods;
    for (const QAbstractEventDispatcher::TimerInfo& t : QAbstractEventDispatcher::instance()->registeredTimers(object))
        periods.push_back(t.interval);
    return periods;
}

// One tick of `object`'s running window timer of `periodMs`, delivered as
// the event loop delivers it; false when no such timer runs.
inline bool FireWindowTimer(QObject* object, int periodMs)
{
    for (const QAbstractEventDispatcher::TimerInfo& t : QAbstractEventDispatcher::instance()->registeredTimers(object)) {
        if (t.interval == periodMs) {
            QTimerEvent event(t.timerId);
            QCoreApplication::sendEvent(object, &event);
            return true;
        }
    }
    return false;
}

// The TEST page on the simulated programmer, in virtual time, with a manual
// travel-test timer. The page starts as created: no mode entered yet.
class TestPageTest : public ::testing::Test, protected SimPageRig<ServoTest> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(link.Connect(), 1);
        auto manual = std::make_unique<CManualTimer>();
        timer = manual.get();
        page = std::make_unique<ServoTest>(nullptr, &session, std::move(manual));
        page->show();
        programmer.ClearLog();
    }

    std::vector<std::string> Wire() const { return WireLog(programmer); }

    CManualTimer* timer = nullptr;
};
