#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>

class QPalette;
class QWidget;

// The keyboard focus, drawn the same on every control of every window: a
// band of FOCUS_RING_WIDTH pixels in the palette's highlight colour along
// the inside of the focused control's edge, over whatever the style drew
// there. It is painted after the control (and after those of its children
// that reach the edge: a spin box's edit, a table's viewport), so no control
// moves, grows or gets a widget of its own; the band stays inside the
// control, so nothing beside it is covered.
//
// One object serves the application: installed as an application event
// filter, it follows QApplication::focusChanged.
class CFocusRing : public QObject {
public:
    static constexpr int FOCUS_RING_WIDTH = 2;

    explicit CFocusRing(QObject* parent = nullptr);

    // Installs the ring for the whole application (qApp must exist).
    void Install();

    // The colour of the band on a control with this palette.
    static QColor Colour(const QPalette& palette);

    // The control the band is drawn around for a focus on `focused`: the
    // widget itself, or the control it is a part of (a scroll area's
    // viewport, a combo box's or spin box's edit that took the focus).
    static QWidget* RingedControl(QWidget* focused);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FocusMoved(QWidget* now);
    void PaintBand(QWidget* painted) const;

    QPointer<QWidget> m_control;
    QObject* m_inPaint = nullptr;
};
