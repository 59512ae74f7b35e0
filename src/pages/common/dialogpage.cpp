#include "pages/common/dialogpage.h"
#include "pages/common/accessiblevalues.h"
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
#include <QResource>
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
        , m_picture(ResourcePicture(resource))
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

QPixmap ResourcePicture(const QString& path)
{
    const QResource resource(path);
    const QByteArray data = resource.uncompressedData();
    // "P6", then width, height and 255, each after one whitespace
    // character (the writer puts no comments).
    int at = 2;
    const auto number = [&data, &at]() {
        int value = 0;
        int digits = 0;
        ++at; // the whitespace before it
        for (; at < data.size() && data[at] >= '0' && data[at] <= '9' && digits < 6; ++at, ++digits)
            value = value * 10 + (data[at] - '0');
        return digits ? value : -1;
    };
    const bool p6 = data.startsWith("P6");
    const int width = p6 ? number() : -1;
    const int height = width > 0 ? number() : -1;
    const int levels = height > 0 ? number() : -1;
    ++at; // the whitespace before the pixels
    if (levels != 255 || width <= 0 || height <= 0 || data.size() - at < qint64(width) * height * 3) {
        qWarning("%s is not a picture the program can show (a binary PPM of 255 levels)", qPrintable(path));
        return {};
    }
    const QImage image(reinterpret_cast<const uchar*>(data.constData() + at), width, height, width * 3,
                       QImage::Format_RGB888);
    return QPixmap::fromImage(image);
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

void CDialogPage::LimitText(int id, int chars)
{
    auto* edit = Ctl<QLineEdit>(id);
    if (!edit)
        return;
    // A validator judges typing and pasting only; setText is not limited.
    delete edit->validator();
    edit->setValidator(new CTextLimitValidator(edit, chars, edit->property("digitsOnly").toBool()));
}

QWidget* CDialogPage::AddControl(const ControlRow& row)
{
    QWidget* control = nullptr;
    switch (row.kind) {
    case ControlKind::Group:
        control = new QGroupBox(row.caption, this);
        break;
    case ControlKind::Label: {
        auto* label = new QLabel(row.caption, this);
        label->setAlignment(row.align | Qt::AlignVCenter);
        control = label;
        break;
    }
    case ControlKind::Button: {
        auto* button = new QPushButton(row.caption, this);
        button->setAutoDefault(false);
        control = button;
        break;
    }
    case ControlKind::Edit:
    case ControlKind::DigitsEdit: {
        auto* edit = new QLineEdit(this);
        edit->setAlignment(row.align | Qt::AlignVCenter);
        // QLineEdit keeps 2 px of air between its frame and its text on
        // either side, and scrolls a text that does not fit with the cursor
        // after it. The templates size their boxes for the widest number
        // with about 1 px of air, so take one back on either side.
        edit->setTextMargins(-1, 0, -1, 0);
        edit->setProperty("digitsOnly", row.kind == ControlKind::DigitsEdit);
        control = edit;
        break;
    }
    case ControlKind::TrackBar: {
        auto* slider = new QSlider(Qt::Horizontal, this);
        slider->setTickPosition(QSlider::NoTicks);
        slider->setPageStep(1);
        control = slider;
        break;
    }
    case ControlKind::ScrollBar:
        control = new QScrollBar(Qt::Horizontal, this);
        break;
    case ControlKind::Radio: {
        auto* radio = new QRadioButton(row.caption, this);
        if (row.group != 0) {
            QButtonGroup*& group = m_radioGroups[row.group];
            if (!group)
                group = new QButtonGroup(this);
            group->addButton(radio);
        }
        control = radio;
        break;
    }
    case ControlKind::Check:
        control = new QCheckBox(row.caption, this);
        break;
    case ControlKind::Picture:
        control = new CPicture(row.caption, this);
        break;
    case ControlKind::TextBox: {
        auto* box = new QPlainTextEdit(this);
        box->setReadOnly(true);
        box->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        control = box;
        break;
    }
    case ControlKind::ProgressBar: {
        auto* bar = new QProgressBar(this);
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setTextVisible(false);
        control = bar;
        break;
    }
    }
    if (!row.toolTip.isEmpty())
        control->setToolTip(row.toolTip);
    if (auto* button = qobject_cast<QAbstractButton*>(control); button && row.name.contains(QLatin1String("%1")))
        NameAfterCaption(button, row.name);
    else if (!row.name.isEmpty())
        control->setAccessibleName(row.name);
    Place(control, row.id, row.dlu.x(), row.dlu.y(), row.dlu.width(), row.dlu.height());
    if (row.kind == ControlKind::Group)
        control->lower(); // group boxes lie under the controls they frame
    if (auto* edit = qobject_cast<QLineEdit*>(control); edit && row.id != 0)
        LimitText(row.id, 0);
    if (row.valueLabel != 0)
        ShowValueAs(control, Ctl<QLabel>(row.valueLabel));
    return control;
}

void CDialogPage::BuildTemplate(const ControlTable& table)
{
    for (const ControlRow& row : table)
        AddControl(row);
}

QButtonGroup* CDialogPage::RadioGroup(int number) const
{
    const auto it = m_radioGroups.find(number);
    return it == m_radioGroups.end() ? nullptr : it->second;
}
