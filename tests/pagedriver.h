#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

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

} // namespace pagedriver
