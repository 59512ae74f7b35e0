#include "pages/common/dialogpage.h"
#include "pages/common/textlimit.h"

#include <algorithm>

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTextDocumentFragment>

namespace {

// a * b / c rounded to the nearest integer, halves away from zero.
int MulDiv(int a, int b, int c)
{
    const long long p = static_cast<long long>(a) * b;
    return static_cast<int>(p >= 0 ? (p + c / 2) / c : -((-p + c / 2) / c));
}

// Group boxes as the templates draw them: the caption sits on the frame line,
// which runs through the middle of the caption's line, so the frame fills the
// box's whole template rectangle; the caption starts one average character in.
QString GroupBoxStyle(const DialogUnits& units)
{
    return QStringLiteral("QGroupBox { border: 1px solid palette(mid); border-radius: 3px; margin-top: %1px; }"
                          "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
                          " left: %2px; padding: 0px 2px; }"
                          // A group whose settings differ from what the servo holds.
                          "QGroupBox[unwritten=\"true\"] { border: 2px solid #d9822b; }")
        .arg(units.baseY / 2)
        .arg(units.baseX);
}

// A picture control: the picture as large as the control allows without
// distorting it, in the control's middle.
class CPicture : public QLabel {
public:
    CPicture(const QString& resource, QWidget* parent)
        : QLabel(parent)
        , m_picture(resource)
    {
        setAlignment(Qt::AlignCenter);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        if (!m_picture.isNull() && !size().isEmpty()) {
            const qreal ratio = devicePixelRatioF();
            QPixmap fitted = m_picture.scaled(size() * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            fitted.setDevicePixelRatio(ratio);
            setPixmap(fitted);
        }
    }

private:
    QPixmap m_picture;
};

// A caption wider than the room its button gives it is drawn condensed, just
// as much as it needs: the templates were drawn for a font whose capitals and
// digits are no wider than its average letter, which few desktop fonts are.
void FitCaption(QAbstractButton* button)
{
    button->setFont(QFont()); // the window's font again
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    QStyle::SubElement contents = QStyle::SE_PushButtonContents;
    if (qobject_cast<QCheckBox*>(button))
        contents = QStyle::SE_CheckBoxContents;
    else if (qobject_cast<QRadioButton*>(button))
        contents = QStyle::SE_RadioButtonContents;
    const int room = button->style()->subElementRect(contents, &option, button).width();
    const int need = button->fontMetrics().horizontalAdvance(option.text);
    if (need <= room)
        return;
    constexpr int kNarrowest = 70; // percent of the normal width
    QFont condensed;
    for (int stretch = std::max(kNarrowest, room * 100 / need); stretch >= kNarrowest; --stretch) {
        condensed.setStretch(stretch);
        button->setFont(condensed);
        if (button->fontMetrics().horizontalAdvance(option.text) <= room)
            return;
    }
}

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

void NameForAccessibility(QWidget* root)
{
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (IsControl(root, w))
            NameControl(w);
    }
}

DialogUnits DialogUnits::Of(const QFont& font)
{
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    DialogUnits units;
    units.baseX = std::max(1, (letters / 26 + 1) / 2);
    units.baseY = std::max(1, metrics.height());
    return units;
}

int DialogUnits::X(int dlu) const
{
    return MulDiv(dlu, baseX, 4);
}

int DialogUnits::Y(int dlu) const
{
    return MulDiv(dlu, baseY, 8);
}

QRect DialogUnits::Rect(const QRect& dlu) const
{
    const int left = X(dlu.x());
    const int top = Y(dlu.y());
    return QRect(left, top, X(dlu.x() + dlu.width()) - left, Y(dlu.y() + dlu.height()) - top);
}

CDialogPage::CDialogPage(QWidget* parent, int widthDlu, int heightDlu)
    : QWidget(parent)
    , m_sizeDlu(widthDlu, heightDlu)
{
    LayOutTemplate();
}

void CDialogPage::LayOutTemplate()
{
    m_units = DialogUnits::Of(font());
    const QSize laidOut(m_units.X(m_sizeDlu.width()) + m_margins.left() + m_margins.right(),
                        m_units.Y(m_sizeDlu.height()) + m_margins.top() + m_margins.bottom());
    if (!m_bResizable) {
        setFixedSize(laidOut);
    } else {
        // The template's size is the least; a window the user has made
        // larger keeps what it has beyond it.
        const bool atTemplate = !m_laidOutSize.isValid() || size() == m_laidOutSize;
        setMinimumSize(laidOut);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        resize(atTemplate ? laidOut : size().expandedTo(laidOut));
    }
    m_laidOutSize = laidOut;
    const QString style = GroupBoxStyle(m_units);
    if (styleSheet() != style)
        setStyleSheet(style);
    for (const TemplateItem& item : m_template) {
        item.control->setGeometry(TemplateRect(item.dlu));
        if (auto* button = qobject_cast<QAbstractButton*>(item.control))
            FitCaption(button);
    }
    OnTemplateLaidOut();
}

void CDialogPage::SetResizable(bool resizable)
{
    if (resizable == m_bResizable)
        return;
    m_bResizable = resizable;
    LayOutTemplate();
}

void CDialogPage::SetTemplateMargins(const QMargins& margins)
{
    if (margins == m_margins)
        return;
    m_margins = margins;
    LayOutTemplate();
}

void CDialogPage::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange && DialogUnits::Of(font()) != m_units)
        LayOutTemplate();
}

void CDialogPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_bTabsOrdered) {
        m_bTabsOrdered = true;
        OrderTabsByReading();
    }
    NameForAccessibility(this);
}

void CDialogPage::OrderTabsByReading()
{
    // Each control's block: the innermost group box around it, else the
    // control alone; blocks go in the order they were placed.
    struct Entry {
        QWidget* control;
        int block;
        QRect rect;
    };
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < m_template.size(); ++i) {
        QWidget* control = m_template[i].control;
        if (qobject_cast<QGroupBox*>(control) || !(control->focusPolicy() & Qt::TabFocus))
            continue;
        const QRect rect = m_template[i].dlu;
        int block = static_cast<int>(i);
        long long area = -1;
        for (std::size_t j = 0; j < m_template.size(); ++j) {
            const QRect frame = m_template[j].dlu;
            if (qobject_cast<QGroupBox*>(m_template[j].control) && frame.contains(rect.center()) &&
                (area < 0 || 1LL * frame.width() * frame.height() < area)) {
                area = 1LL * frame.width() * frame.height();
                block = static_cast<int>(j);
            }
        }
        entries.push_back({control, block, rect});
    }
    // Blocks in order; within a block by top, then rows (a control whose
    // middle lies within the first control of the row joins it) left to right.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.block != b.block ? a.block < b.block : a.rect.top() < b.rect.top();
    });
    for (std::size_t i = 0; i < entries.size();) {
        std::size_t end = i + 1;
        while (end < entries.size() && entries[end].block == entries[i].block &&
               entries[end].rect.center().y() <= entries[i].rect.bottom())
            ++end;
        std::stable_sort(entries.begin() + static_cast<std::ptrdiff_t>(i),
                         entries.begin() + static_cast<std::ptrdiff_t>(end),
                         [](const Entry& a, const Entry& b) { return a.rect.left() < b.rect.left(); });
        i = end;
    }
    for (std::size_t i = 1; i < entries.size(); ++i)
        QWidget::setTabOrder(entries[i - 1].control, entries[i].control);
}

QWidget* CDialogPage::Control(int id) const
{
    const auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

void CDialogPage::UpdateData(bool collect)
{
    if (collect) {
        Collect();
        return;
    }
    const bool was = m_bRefreshing;
    m_bRefreshing = true;
    Refresh();
    m_bRefreshing = was;
}

void CDialogPage::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void CDialogPage::Place(QWidget* control, int id, int x, int y, int w, int h)
{
    const QRect dlu(x, y, w, h);
    m_template.push_back({control, dlu});
    control->setGeometry(TemplateRect(dlu));
    if (auto* button = qobject_cast<QAbstractButton*>(control))
        FitCaption(button);
    if (id != 0) {
        control->setProperty(CONTROL_ID_PROPERTY, id);
        m_controls[id] = control;
    }
}

int CDialogPage::RadioIndex(const QButtonGroup* group)
{
    const QList<QAbstractButton*> buttons = group->buttons();
    for (int i = 0; i < buttons.size(); ++i) {
        if (buttons[i]->isChecked())
            return i;
    }
    return -1;
}

void CDialogPage::SetRadioIndex(QButtonGroup* group, int index)
{
    const QList<QAbstractButton*> buttons = group->buttons();
    if (index >= 0 && index < buttons.size()) {
        buttons[index]->setChecked(true);
        return;
    }
    // An exclusive group keeps one button checked; let go of it for a moment.
    group->setExclusive(false);
    for (QAbstractButton* b : buttons)
        b->setChecked(false);
    group->setExclusive(true);
}

QGroupBox* CDialogPage::AddGroup(const QString& caption, int x, int y, int w, int h)
{
    auto* box = new QGroupBox(caption, this);
    Place(box, 0, x, y, w, h);
    box->lower(); // group boxes lie under the controls they frame
    return box;
}

QLabel* CDialogPage::AddLabel(int id, const QString& text, int x, int y, int w, int h, Qt::Alignment align)
{
    auto* label = new QLabel(text, this);
    label->setAlignment(align | Qt::AlignVCenter);
    Place(label, id, x, y, w, h);
    return label;
}

QPushButton* CDialogPage::AddButton(int id, const QString& caption, int x, int y, int w, int h)
{
    auto* button = new QPushButton(caption, this);
    button->setAutoDefault(false);
    Place(button, id, x, y, w, h);
    return button;
}

QLineEdit* CDialogPage::AddEdit(int id, int x, int y, int w, int h, bool digitsOnly, Qt::Alignment align)
{
    auto* edit = new QLineEdit(this);
    edit->setAlignment(align | Qt::AlignVCenter);
    // QLineEdit keeps 2 px of air between its frame and its text on either
    // side, and scrolls a text that does not fit with the cursor after it.
    // The templates size their boxes for the widest number with about 1 px
    // of air, so take one back on either side.
    edit->setTextMargins(-1, 0, -1, 0);
    edit->setProperty("digitsOnly", digitsOnly);
    Place(edit, id, x, y, w, h);
    LimitText(id, 0);
    return edit;
}

void CDialogPage::LimitText(int id, int chars)
{
    auto* edit = Ctl<QLineEdit>(id);
    if (!edit)
        return;
    // A validator judges typing and pasting only; setText is not limited.
    delete edit->validator();
    edit->setValidator(new CTextLimitValidator(edit, chars, edit->property("digitsOnly").toBool()));
}

QSlider* CDialogPage::AddTrackBar(int id, int x, int y, int w, int h)
{
    auto* slider = new QSlider(Qt::Horizontal, this);
    slider->setTickPosition(QSlider::NoTicks);
    slider->setPageStep(1);
    Place(slider, id, x, y, w, h);
    return slider;
}

QScrollBar* CDialogPage::AddScrollBar(int id, int x, int y, int w, int h)
{
    auto* bar = new QScrollBar(Qt::Horizontal, this);
    Place(bar, id, x, y, w, h);
    return bar;
}

QRadioButton* CDialogPage::AddRadio(int id, const QString& caption, int x, int y, int w, int h, QButtonGroup* group)
{
    auto* radio = new QRadioButton(caption, this);
    if (group)
        group->addButton(radio);
    Place(radio, id, x, y, w, h);
    return radio;
}

QCheckBox* CDialogPage::AddCheck(int id, const QString& caption, int x, int y, int w, int h)
{
    auto* check = new QCheckBox(caption, this);
    Place(check, id, x, y, w, h);
    return check;
}

QLabel* CDialogPage::AddPicture(int id, const QString& resource, int x, int y, int w, int h)
{
    auto* picture = new CPicture(resource, this);
    Place(picture, id, x, y, w, h);
    return picture;
}

QPlainTextEdit* CDialogPage::AddTextBox(int id, int x, int y, int w, int h)
{
    auto* box = new QPlainTextEdit(this);
    box->setReadOnly(true);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    Place(box, id, x, y, w, h);
    return box;
}

QProgressBar* CDialogPage::AddProgressBar(int id, int x, int y, int w, int h)
{
    auto* bar = new QProgressBar(this);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    Place(bar, id, x, y, w, h);
    return bar;
}
