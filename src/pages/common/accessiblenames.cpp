#include "pages/common/accessiblenames.h"

#include <algorithm>
#include <map>
#include <vector>

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QLineEdit>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTabBar>
#include <QTextDocumentFragment>

namespace {

// Marks a name or description that NameForAccessibility gave.
constexpr const char* AUTO_NAME_PROPERTY = "autoAccessibleName";
constexpr const char* AUTO_DESCRIPTION_PROPERTY = "autoAccessibleDescription";

// A caption or label as plain words: no markup, no mnemonic, no closing
// colon, one line.
QString PlainText(const QString& text)
{
    QString plain = Qt::mightBeRichText(text) ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
    plain.replace(QLatin1String("&&"), QStringLiteral("\x01"));
    plain.remove(QLatin1Char('&'));
    plain.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    plain = plain.simplified();
    while (plain.endsWith(QLatin1Char(':')))
        plain.chop(1);
    return plain.trimmed();
}

// The first sentence of a tooltip, without its full stop.
QString FirstSentence(const QString& tip)
{
    QString plain = PlainText(tip);
    const int end = plain.indexOf(QLatin1String(". "));
    if (end >= 0)
        plain.truncate(end);
    if (plain.endsWith(QLatin1Char('.')))
        plain.chop(1);
    return plain;
}

// True for a widget the user works with, below `root`; false for static
// texts, frames and the inner parts of a compound control (a spin box's
// edit, a scroll area's viewport and bars, a tab bar's arrows), which the
// compound names.
bool IsControl(const QWidget* root, const QWidget* w)
{
    if (w->isWindow() || qobject_cast<const QLabel*>(w) || qobject_cast<const QGroupBox*>(w))
        return false;
    for (const QWidget* p = w->parentWidget(); p && p != root; p = p->parentWidget()) {
        // What a QScrollArea scrolls is controls of their own, not its parts.
        if (const auto* scroll = qobject_cast<const QScrollArea*>(p);
            scroll && scroll->widget() && (scroll->widget() == w || scroll->widget()->isAncestorOf(w)))
            continue;
        if (qobject_cast<const QAbstractScrollArea*>(p) || qobject_cast<const QAbstractSpinBox*>(p) ||
            qobject_cast<const QComboBox*>(p) || qobject_cast<const QTabBar*>(p) || p->isWindow())
            return false;
    }
    if (w->objectName().startsWith(QLatin1String("qt_")))
        return false;
    return (w->focusPolicy() & Qt::TabFocus) || qobject_cast<const QProgressBar*>(w) ||
           qobject_cast<const QAbstractSlider*>(w);
}

// A label that gives only a unit, beside a box or bar named otherwise.
bool IsUnit(const QString& text)
{
    // A number shown beside its control is its value, not its name.
    static const QRegularExpression number(QStringLiteral("^[-+]?[0-9]+([.][0-9]+)?\\s*\\S{0,2}$"));
    if (number.match(text).hasMatch())
        return true;
    static const QStringList units = {QStringLiteral("\u00b5s"), QStringLiteral("\u03bcs"), QStringLiteral("us"),
                                      QStringLiteral("ms"),       QStringLiteral("s"),        QStringLiteral("%"),
                                      QStringLiteral("\u00b0"),   QStringLiteral("counts")};
    return units.contains(text);
}

// What the control is, for one that nothing around it names.
QString KindName(const QWidget* w)
{
    if (qobject_cast<const QProgressBar*>(w))
        return QStringLiteral("Progress");
    if (w->inherits("QGraphicsView"))
        return QStringLiteral("Chart");
    if (w->inherits("QAbstractItemView"))
        return QStringLiteral("Table");
    if (qobject_cast<const QAbstractSlider*>(w))
        return QStringLiteral("Slider");
    return QStringLiteral("Control");
}

// The label a sighted user reads as this control's: on its row just to its
// left, or just above it, with no other control in between.
QLabel* LabelBeside(QWidget* w)
{
    QWidget* parent = w->parentWidget();
    if (!parent)
        return nullptr;
    const QRect g = w->geometry();
    const int reach = std::max(4 * g.height(), w->fontMetrics().averageCharWidth() * 12);
    QLabel* best = nullptr;
    int bestGap = 0;
    for (QLabel* label : parent->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        if (label->isHidden() || !label->pixmap().isNull() || PlainText(label->text()).isEmpty() ||
            IsUnit(PlainText(label->text())))
            continue;
        const QRect l = label->geometry();
        int gap = -1;
        if (l.right() <= g.left() + 2 && l.center().y() >= g.top() - 2 && l.center().y() <= g.bottom() + 2)
            gap = g.left() - l.right();
        else if (l.bottom() <= g.top() + 2 && l.left() < g.right() && l.right() > g.left() && g.top() - l.bottom() <= 2 * g.height())
            gap = (g.top() - l.bottom()) * 2; // a label beside counts before one above
        if (gap < 0 || gap > reach || (best && gap >= bestGap))
            continue;
        // Another control between them has the label for itself.
        const QRect between = l.united(g).adjusted(1, 1, -1, -1);
        bool blocked = false;
        for (QWidget* other : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (other != w && other != label && !other->isHidden() && !qobject_cast<QLabel*>(other) &&
                !qobject_cast<QGroupBox*>(other) && other->focusPolicy() != Qt::NoFocus) {
                const QRect o = other->geometry();
                if (between.contains(o.center()) && !o.contains(g.center()))
                    blocked = true;
            }
        }
        if (!blocked) {
            best = label;
            bestGap = gap;
        }
    }
    return best;
}

// The caption of a button just before the control on its row, which it
// completes ("Remove entries older than ..." [30 days]).
QString ButtonBefore(const QWidget* w)
{
    if (!w->parentWidget())
        return {};
    const QRect g = w->geometry();
    const int reach = w->fontMetrics().averageCharWidth() * 2;
    // Push buttons only: a radio or check box before a box is a choice of
    // its own ("Sweep" [200 ms]), not the start of the box's name.
    for (const QPushButton* b : w->parentWidget()->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly)) {
        const QRect r = b->geometry();
        if (!b->isHidden() && r.right() <= g.left() && g.left() - r.right() <= reach && r.center().y() >= g.top() &&
            r.center().y() <= g.bottom())
            return PlainText(b->text());
    }
    return {};
}

// The title of the group box the control sits in: a parent, or (in a
// template, where frames are siblings of their controls) the smallest frame
// around it.
QString GroupTitle(const QWidget* w)
{
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        if (const auto* box = qobject_cast<const QGroupBox*>(p))
            return PlainText(box->title());
        if (p->isWindow())
            break;
    }
    const QGroupBox* inner = nullptr;
    if (w->parentWidget()) {
        for (const QGroupBox* box : w->parentWidget()->findChildren<QGroupBox*>(Qt::FindDirectChildrenOnly)) {
            const QRect b = box->geometry();
            if (b.contains(w->geometry().center()) &&
                (!inner || b.width() * b.height() < inner->width() * inner->height()))
                inner = box;
        }
    }
    return inner ? PlainText(inner->title()) : QString();
}

void NameControl(QWidget* w)
{
    const QString group = GroupTitle(w);
    QString name;
    if (w->property(AUTO_NAME_PROPERTY).toBool() || w->accessibleName().isEmpty()) {
        // The name the toolkit gives by itself (a caption, a buddy label),
        // unless it came from here before.
        // A combo box's own name is its current item, which is its value.
        if (!w->property(AUTO_NAME_PROPERTY).toBool() && !qobject_cast<QComboBox*>(w)) {
            if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w))
                name = iface->text(QAccessible::Name);
        }
        if (name.isEmpty() || w->property(AUTO_NAME_PROPERTY).toBool()) {
            name.clear();
            if (auto* button = qobject_cast<QAbstractButton*>(w))
                name = PlainText(button->text());
            if (name.isEmpty()) {
                if (QLabel* label = LabelBeside(w)) {
                    label->setBuddy(w);
                    name = PlainText(label->text());
                    // "Max:75.0%": the label shows the value too, which the
                    // control gives by itself.
                    const int colon = name.indexOf(QLatin1Char(':'));
                    if (colon > 0 && IsUnit(name.mid(colon + 1).trimmed()))
                        name = name.left(colon).trimmed();
                }
                if (name.isEmpty())
                    name = ButtonBefore(w);
            }
            if (name.isEmpty())
                name = FirstSentence(w->toolTip());
            if (name.isEmpty())
                name = group;
            if (name.isEmpty() && w->inherits("QAbstractItemView"))
                name = QStringLiteral("%1: %2").arg(KindName(w), PlainText(w->window()->windowTitle()));
            if (name.isEmpty())
                name = KindName(w);
            w->setAccessibleName(name);
            w->setProperty(AUTO_NAME_PROPERTY, true);
        }
    }
    if (name.isEmpty())
        name = w->accessibleName();
    // A tooltip is the description, where the toolkit does not take it by
    // itself; without one, where the control sits.
    if (w->property(AUTO_DESCRIPTION_PROPERTY).toBool()) {
        w->setAccessibleDescription(QString());
        w->setProperty(AUTO_DESCRIPTION_PROPERTY, false);
    }
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    if (iface && iface->text(QAccessible::Description).isEmpty()) {
        QString description = PlainText(w->toolTip());
        if (description.isEmpty())
            description = !group.isEmpty() && group != name ? QStringLiteral("%1, in %2").arg(name, group) : name;
        w->setAccessibleDescription(description);
        w->setProperty(AUTO_DESCRIPTION_PROPERTY, true);
    }
    // A tab bar describes itself by its tabs' tooltips.
    if (auto* tabs = qobject_cast<QTabBar*>(w)) {
        for (int i = 0; i < tabs->count(); ++i) {
            if (tabs->tabToolTip(i).isEmpty())
                tabs->setTabToolTip(i, QStringLiteral("Shows the %1 page").arg(PlainText(tabs->tabText(i))));
        }
    }
    // A scroll area's viewport is what takes the focus; it is the area.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) {
        QWidget* viewport = area->viewport();
        if (viewport && (viewport->accessibleName().isEmpty() || viewport->property(AUTO_NAME_PROPERTY).toBool())) {
            viewport->setAccessibleName(w->accessibleName().isEmpty() ? name : w->accessibleName());
            viewport->setAccessibleDescription(w->accessibleDescription().isEmpty() ? PlainText(w->toolTip())
                                                                                    : w->accessibleDescription());
            viewport->setProperty(AUTO_NAME_PROPERTY, true);
        }
    }
}

} // namespace

// What kind of control it is, in a word, to tell apart two controls that
// the words beside them name alike ("Goal" the switch and "Goal" the number).
QString KindWord(const QWidget* w)
{
    if (qobject_cast<const QAbstractSpinBox*>(w))
        return QStringLiteral("number");
    if (qobject_cast<const QComboBox*>(w))
        return QStringLiteral("choice");
    if (qobject_cast<const QLineEdit*>(w))
        return QStringLiteral("text");
    if (qobject_cast<const QAbstractButton*>(w))
        return QStringLiteral("button");
    if (qobject_cast<const QAbstractSlider*>(w))
        return QStringLiteral("slider");
    if (w->inherits("QAbstractItemView"))
        return QStringLiteral("table");
    return QStringLiteral("control");
}

void NameForAccessibility(QWidget* root)
{
    std::vector<QWidget*> controls;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (IsControl(root, w)) {
            NameControl(w);
            controls.push_back(w);
        }
    }
    // A name given here that another control of the window has too gets
    // its kind: each name says which control it is.
    QWidget* window = root->window();
    std::map<QString, int> uses;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!IsControl(window, w))
            continue;
        // The name as it is read: a caption is a name without being set.
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
        const QString name = iface ? iface->text(QAccessible::Name) : w->accessibleName();
        if (!name.isEmpty())
            ++uses[name];
    }
    for (QWidget* w : controls) {
        const QString name = w->accessibleName();
        if (uses[name] > 1 && w->property(AUTO_NAME_PROPERTY).toBool()) {
            --uses[name];
            w->setAccessibleName(QStringLiteral("%1 (%2)").arg(name, KindWord(w)));
        }
    }
}

