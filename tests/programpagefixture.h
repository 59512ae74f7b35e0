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

#include "pages/program/servopg.h"
#include "simpagerig.h"
#include "wirelog.h"

// The PROGRAM page on the simulated programmer, with the servo line already
// in packet mode as the main window leaves it.
class ProgramPageTest : public ::testing::Test, protected SimPageRig<ServoPG> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(ConnectInPacketMode(), 1);
        page = std::make_unique<ServoPG>(nullptr, &session);
        page->show();
        programmer.ClearLog();
    }

    // The servo register writes that went over the wire, in order:
    // (start address, data bytes). Every packet is judged whole on the way
    // (id, LENGTH, checksum, fill), as the wire log does.
    std::vector<std::pair<int, std::vector<uint8_t>>> Writes() const
    {
        WireLog(programmer);
        std::vector<std::pair<int, std::vector<uint8_t>>> writes;
        for (const auto& p : programmer.Packets()) {
            if (p.size() >= 7 && p[4] == INST_WRITE)
                writes.push_back({p[5], std::vector<uint8_t>(p.begin() + 6, p.end() - 1)});
        }
        return writes;
    }
};
