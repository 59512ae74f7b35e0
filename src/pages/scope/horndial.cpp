/*
 * Draws a servo's goal and position as two hands on an arc and words the same pair as text. Show
 * stores the pair, refreshes the tooltip and schedules a repaint; paintEvent later turns the
 * stored counts into points through ScreenAngle. Describe is a separate call, so the accessible
 * description keeps its old text until it is made.
 */
#include "pages/scope/horndial.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>

#include "base/valuecalc.h"
#include "link/registers.h"

namespace {

constexpr double TRAVEL_DEGREES = 200.0;

// The angle on screen (degrees, 0 to the right, counter-clockwise) of a
// position: the travel's middle points up, count 0 at the left end.
double ScreenAngle(int counts)
{
    // Clamping keeps an out-of-range count on the arc: count 0 gives 190 degrees, the middle 90
    // and POSITION_MAX -10.
    const double c = std::clamp(counts, 0, int(POSITION_MAX));
    return 90.0 + TRAVEL_DEGREES / 2 - c * TRAVEL_DEGREES / POSITION_MAX;
}

} // namespace

QString HornText(int goal, int position)
{
    const QString goalText = QStringLiteral("Goal %1 (%2)").arg(goal).arg(QString::fromStdString(DegreesText(goal)));
    if (position < 0)
        return goalText + QStringLiteral("; no position read yet");
    return QStringLiteral("%1, position %2 (%3)")
        .arg(goalText)
        .arg(position)
        .arg(QString::fromStdString(DegreesText(position)));
}

CHornDial::CHornDial(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("hornDial"));
    setAccessibleName(QStringLiteral("Horn"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    Show(-1, -1);
    Describe();
}

QString CHornDial::Text() const
{
    // Without a position the goal is left out too, even if one is stored.
    if (m_position < 0)
        return QStringLiteral("Horn: nothing read yet");
    return HornText(m_goal, m_position);
}

void CHornDial::Show(int goal, int position)
{
    // The tooltip test lets the constructor's Show(-1, -1) through: it equals the members' initial
    // values, yet must still set the first text.
    if (goal == m_goal && position == m_position && !toolTip().isEmpty())
        return;
    m_goal = goal;
    m_position = position;
    setToolTip(Text());
    update();
}

void CHornDial::Describe()
{
    const QString text = Text();
    if (accessibleDescription() != text)
        setAccessibleDescription(text);
}

QSize CHornDial::sizeHint() const
{
    // Scales with the font: a height of 16 gives 64 by 48, and in paintEvent a radius of 29.
    const int h = fontMetrics().height();
    return {h * 4, h * 3};
}

void CHornDial::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(2, 2, -2, -2);
    // The pivot low in the widget; the arc above it reaches 10 degrees below
    // the horizontal on either side.
    const double radius = std::min(area.width() / 2, area.height() / 1.25) - 1;
    const QPointF pivot(area.center().x(), area.top() + radius + 1);
    const QRectF circle(pivot.x() - radius, pivot.y() - radius, 2 * radius, 2 * radius);

    const QPalette& pal = palette();
    p.setPen(QPen(pal.color(QPalette::Mid), 2));
    // The right end, -10 degrees; drawArc takes sixteenths of a degree and sweeps
    // counter-clockwise from there to the left end.
    const double start = ScreenAngle(POSITION_MAX);
    p.drawArc(circle, int(start * 16), int(TRAVEL_DEGREES * 16));

    const auto tip = [&](int counts, double length) {
        // Screen y grows downwards, hence the subtracted sine below.
        const double a = ScreenAngle(counts) * M_PI / 180;
        return QPointF(pivot.x() + std::cos(a) * radius * length, pivot.y() - std::sin(a) * radius * length);
    };
    // A negative goal must be skipped here, as ScreenAngle would clamp it to count 0.
    if (m_goal >= 0) {
        p.setPen(QPen(pal.color(QPalette::Highlight), 1.5, Qt::DashLine));
        p.drawLine(pivot, tip(m_goal, 1.0));
    }
    // Drawn after the goal and shorter, so the goal's tip still shows when both coincide.
    if (m_position >= 0) {
        p.setPen(QPen(pal.color(QPalette::WindowText), 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(pivot, tip(m_position, 0.85));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(pal.color(QPalette::WindowText));
    p.drawEllipse(pivot, 2.5, 2.5);
}
