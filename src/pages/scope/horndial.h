#pragma once

#include <QWidget>

// The servo's horn as a dial: the 200 degrees of travel as an arc, the goal
// as a thin line and the position as the horn, so that a user sees the servo
// move (on the simulator too). Its tooltip and accessible description give
// both as counts and degrees (DegreesText): "Goal 700 (136.9°), position 690 (134.9°)".
// Goal and position in counts and degrees: "Goal 700 (136.9°), position
// 690 (134.9°)"; a position below 0 (none read yet) reads "Goal 700
// (136.9°); no position read yet". The dial and the main window's status bar
// say it so.
QString HornText(int goal, int position);

class CHornDial : public QWidget {
    Q_OBJECT
public:
    explicit CHornDial(QWidget* parent = nullptr);

    // Counts, 0..1023; a value outside is drawn at the nearer end.
    void Show(int goal, int position);
    // The accessible description set to what the dial shows. Apart from
    // Show, which may come many times a second: each change of the
    // description is an event for a screen reader.
    void Describe();
    int Goal() const { return m_goal; }
    int Position() const { return m_position; }
    QString Text() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_goal = -1; // -1: nothing read yet
    int m_position = -1;
};
