#include "pages/common/focusring.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QPainter>
#include <QPalette>
#include <QWidget>

CFocusRing::CFocusRing(QObject* parent)
    : QObject(parent)
{
}

void CFocusRing::Install()
{
    qApp->installEventFilter(this);
    QObject::connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { FocusMoved(now); });
    FocusMoved(QApplication::focusWidget());
}

QColor CFocusRing::Colour(const QPalette& palette)
{
    return palette.color(QPalette::Active, QPalette::Highlight);
}

QWidget* CFocusRing::RingedControl(QWidget* focused)
{
    if (!focused)
        return nullptr;
    for (QWidget* p = focused->parentWidget(); p && !focused->isWindow(); p = p->parentWidget()) {
        const bool partOf = p->focusProxy() == focused || qobject_cast<QAbstractSpinBox*>(p)
            || qobject_cast<QComboBox*>(p)
            || (qobject_cast<QAbstractScrollArea*>(p) && static_cast<QAbstractScrollArea*>(p)->viewport() == focused);
        if (!partOf)
            break;
        focused = p;
    }
    return focused;
}

void CFocusRing::FocusMoved(QWidget* now)
{
    QWidget* control = RingedControl(now);
    if (control == m_control)
        return;
    // update() repaints the children inside the widget too.
    if (m_control)
        m_control->update();
    m_control = control;
    if (m_control)
        m_control->update();
}

bool CFocusRing::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Paint || !m_control || watched == m_inPaint || !watched->isWidgetType())
        return false;
    auto* painted = static_cast<QWidget*>(watched);
    if (painted != m_control && !m_control->isAncestorOf(painted))
        return false;
    // Deliver the paint event the whole way (the other filters, such as a
    // scroll area's on its viewport, and the widget), then draw the band on
    // top; the event is handled then.
    QObject* const outer = m_inPaint;
    m_inPaint = watched;
    QCoreApplication::sendEvent(watched, event);
    m_inPaint = outer;
    PaintBand(painted);
    return true;
}

void CFocusRing::PaintBand(QWidget* painted) const
{
    // The control's edge in the painted widget's coordinates; the painter
    // clips it to that widget.
    const QRect ring(painted->mapFrom(m_control, QPoint(0, 0)), m_control->size());
    const int w = FOCUS_RING_WIDTH;
    if (painted != m_control && ring.marginsRemoved(QMargins(w, w, w, w)).contains(painted->rect()))
        return;
    QPainter painter(painted);
    const QColor colour = Colour(m_control->palette());
    painter.fillRect(QRect(ring.left(), ring.top(), ring.width(), w), colour);
    painter.fillRect(QRect(ring.left(), ring.bottom() - w + 1, ring.width(), w), colour);
    painter.fillRect(QRect(ring.left(), ring.top(), w, ring.height()), colour);
    painter.fillRect(QRect(ring.right() - w + 1, ring.top(), w, ring.height()), colour);
}
