#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/servousb.h"
#include "pagedriver.h"
#include "pages/test/servotest.h"
#include "scriptedprompter.h"
#include "sim/simhid.h"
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

// The TEST page on the simulated programmer, in virtual time, with a manual
// travel-test timer. The page starts as created: no mode entered yet.
class TestPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(link.Connect(), 1);
        auto manual = std::make_unique<CManualTimer>();
        timer = manual.get();
        page = std::make_unique<ServoTest>(nullptr, &link, std::move(manual));
        page->show();
        programmer.ClearLog();
    }

    void Click(int id) { pagedriver::Click(*page, id); }
    void Type(int id, const QString& text) { pagedriver::Type(*page, id, text); }
    void Drag(int id, int position) { pagedriver::Drag(*page, id, position); }
    QString Text(int id) const { return pagedriver::Text(*page, id); }
    int Position(int id) const { return pagedriver::Position(*page, id); }
    bool Enabled(int id) const { return page->Control(id)->isEnabled(); }
    std::vector<std::string> Wire() const { return WireLog(programmer); }

    CSimHidBackend backend{SimTime::Virtual};
    CSimProgrammer& programmer = backend.AddProgrammer();
    CServoUsb link{nullptr, backend};
    CScriptedPrompter prompter;
    CManualTimer* timer = nullptr;
    std::unique_ptr<ServoTest> page;
};
