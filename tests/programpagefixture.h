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

    // A user's click on a button, check box or radio button.
    void Click(int id)
    {
        QWidget* w = page->Control(id);
        ASSERT_NE(w, nullptr) << id;
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    }

    // The user selects the whole text of a box and types `text` over it.
    void Type(int id, const QString& text)
    {
        auto* edit = page->Ctl<QLineEdit>(id);
        ASSERT_NE(edit, nullptr) << id;
        edit->setFocus();
        edit->selectAll();
        if (text.isEmpty())
            QTest::keyClick(edit, Qt::Key_Delete);
        else
            QTest::keyClicks(edit, text);
    }

    // The user drags a track bar's thumb to `position`.
    void Drag(int id, int position)
    {
        auto* slider = page->Ctl<QAbstractSlider>(id);
        ASSERT_NE(slider, nullptr) << id;
        slider->setSliderDown(true);
        slider->setSliderPosition(position);
        slider->setSliderDown(false);
    }

    QString Text(int id) const
    {
        QWidget* w = page->Control(id);
        if (auto* e = qobject_cast<QLineEdit*>(w))
            return e->text();
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            return b->text();
        if (auto* l = qobject_cast<QLabel*>(w))
            return l->text();
        return QString();
    }

    int Position(int id) const { return page->Ctl<QAbstractSlider>(id)->value(); }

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
