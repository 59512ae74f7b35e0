#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <string>

#include "pages/common/dialogpage.h"

// Drives a page through its real controls, as a user would.
namespace pagedriver {

// A click on a button, check box or radio button.
inline void Click(CDialogPage& page, int id)
{
    QWidget* w = page.Control(id);
    ASSERT_NE(w, nullptr) << id;
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

// Selects the whole text of a box and types `text` over it, one key at a
// time (an empty text deletes the selection).
inline void Type(CDialogPage& page, int id, const QString& text)
{
    auto* edit = page.Ctl<QLineEdit>(id);
    ASSERT_NE(edit, nullptr) << id;
    edit->setFocus();
    edit->selectAll();
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Delete);
    else
        QTest::keyClicks(edit, text);
}

// Drags a track bar's or scroll bar's thumb to `position` and lets go.
inline void Drag(CDialogPage& page, int id, int position)
{
    auto* slider = page.Ctl<QAbstractSlider>(id);
    ASSERT_NE(slider, nullptr) << id;
    slider->setSliderDown(true);
    slider->setSliderPosition(position);
    slider->setSliderDown(false);
}

// The caption or text of a control.
inline QString Text(const CDialogPage& page, int id)
{
    QWidget* w = page.Control(id);
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    return QString();
}

inline int Position(const CDialogPage& page, int id)
{
    return page.Ctl<QAbstractSlider>(id)->value();
}

// Every button, box, label and bar of a page as the user sees it, one line
// each: "id on|off text [x]" or "id on|off value".
inline std::string Snapshot(const CDialogPage& page)
{
    std::string all;
    for (int id = 1000; id < 1200; ++id) {
        QWidget* w = page.Control(id);
        if (!w)
            continue;
        QString s = QString::number(id) + (w->isEnabled() ? " on " : " off ");
        if (auto* e = qobject_cast<QLineEdit*>(w))
            s += e->text();
        else if (auto* b = qobject_cast<QAbstractButton*>(w))
            s += b->text() + (b->isChecked() ? " [x]" : " [ ]");
        else if (auto* l = qobject_cast<QLabel*>(w))
            s += l->text();
        else if (auto* t = qobject_cast<QAbstractSlider*>(w))
            s += QString::number(t->value());
        else
            continue;
        all += s.toStdString() + "\n";
    }
    return all;
}

} // namespace pagedriver
