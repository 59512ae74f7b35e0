#include "pages/common/dialogpage.h"
#include "pages/common/textlimit.h"

#include <QButtonGroup>
#include <QCheckBox>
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

namespace {
QFont TemplateFont()
{
    // The templates are drawn for SimSun 10; any CJK-capable sans does.
    QFont font;
    font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("Noto Sans CJK SC"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(12);
    return font;
}
} // namespace

CDialogPage::CDialogPage(QWidget* parent, int widthDlu, int heightDlu)
    : QWidget(parent)
{
    setFont(TemplateFont());
    setFixedSize(DluX(widthDlu), DluY(heightDlu));
    // Group boxes as the templates draw them: the caption sits on the frame
    // line, so the frame fills the box's whole template rectangle.
    setStyleSheet(QStringLiteral(
        "QGroupBox { border: 1px solid palette(mid); border-radius: 3px; margin-top: 6px; }"
        "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
        " left: 8px; padding: 0px 2px; }"));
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
    control->setGeometry(DluX(x), DluY(y), DluX(w), DluY(h));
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
    auto* picture = new QLabel(this);
    picture->setPixmap(QPixmap(resource));
    picture->setScaledContents(true);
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
