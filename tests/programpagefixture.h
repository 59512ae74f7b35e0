#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include <QAbstractSlider>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "link/servousb.h"
#include "pagedriver.h"
#include "pages/program/servopg.h"
#include "scriptedprompter.h"
#include "sim/simhid.h"

// The PROGRAM page on the simulated programmer, with the servo line already
// in packet mode as the main window leaves it.
class ProgramPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(link.Connect(), 1);
        link.SendCommand(PGM_CMD_PULSE_OFF);
        link.SendCommand(PGM_CMD_BUS_MODE);
        page = std::make_unique<ServoPG>(nullptr, &link);
        page->show();
        programmer.ClearLog();
    }

    void Click(int id) { pagedriver::Click(*page, id); }
    void Type(int id, const QString& text) { pagedriver::Type(*page, id, text); }
    void Drag(int id, int position) { pagedriver::Drag(*page, id, position); }
    QString Text(int id) const { return pagedriver::Text(*page, id); }
    int Position(int id) const { return pagedriver::Position(*page, id); }

    // The servo register writes that went over the wire, in order:
    // (start address, data bytes).
    std::vector<std::pair<int, std::vector<uint8_t>>> Writes() const
    {
        std::vector<std::pair<int, std::vector<uint8_t>>> writes;
        for (const auto& p : programmer.Packets()) {
            if (p.size() >= 7 && p[4] == INST_WRITE)
                writes.push_back({p[5], std::vector<uint8_t>(p.begin() + 6, p.end() - 1)});
        }
        return writes;
    }

    CSimHidBackend backend{SimTime::Virtual};
    CSimProgrammer& programmer = backend.AddProgrammer();
    CServoUsb link{nullptr, backend};
    CScriptedPrompter prompter;
    std::unique_ptr<ServoPG> page;
};
