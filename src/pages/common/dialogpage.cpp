#include "pages/common/dialogpage.h"
#include "pages/common/textlimit.h"

#include <algorithm>

#include <QButtonGroup>
#include <QCheckBox>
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
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QStyleOption>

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

} // namespace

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
    setFixedSize(m_units.X(m_sizeDlu.width()) + m_margins.left() + m_margins.right(),
                 m_units.Y(m_sizeDlu.height()) + m_margins.top() + m_margins.bottom());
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
