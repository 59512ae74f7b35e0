#include "pages/common/accessiblevalues.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QScrollBar>
#include <QVariant>

namespace {

// The property that carries a bar's value label.
constexpr const char* VALUE_LABEL_PROPERTY = "accessibleValueLabel";
// The property that carries a label's title.
constexpr const char* TITLE_PROPERTY = "accessibleTitle";
// The property that carries a button's name pattern.
constexpr const char* NAME_PATTERN_PROPERTY = "accessibleNamePattern";

QLabel* ValueLabelOf(const QObject* bar)
{
    return qobject_cast<QLabel*>(bar->property(VALUE_LABEL_PROPERTY).value<QObject*>());
}

// A bar whose value is read from its label.
class CLabelledBar : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit CLabelledBar(QAbstractSlider* bar)
        : QAccessibleWidget(bar, qobject_cast<QScrollBar*>(bar) ? QAccessible::ScrollBar : QAccessible::Slider)
    {
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value) {
            if (const QLabel* label = ValueLabelOf(Bar()))
                return ValueText(*label);
            return QString::number(Bar()->value());
        }
        return QAccessibleWidget::text(t);
    }

    QVariant currentValue() const override { return Bar()->value(); }
    // As a thumb the user moves: the bar raises it as its SliderMove action,
    // which the page's handler takes.
    void setCurrentValue(const QVariant& value) override { Bar()->setSliderPosition(value.toInt()); }
    QVariant maximumValue() const override { return Bar()->maximum(); }
    QVariant minimumValue() const override { return Bar()->minimum(); }
    QVariant minimumStepSize() const override { return Bar()->singleStep(); }

private:
    QAbstractSlider* Bar() const { return static_cast<QAbstractSlider*>(object()); }
};

// A push button named after its caption, pressed as any other.
class CCaptionNamedButton : public QAccessibleWidget {
public:
    explicit CCaptionNamedButton(QAbstractButton* button)
        : QAccessibleWidget(button, QAccessible::Button)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) {
            QString caption = Button()->text();
            caption.remove(QLatin1Char('&'));
            return Button()->property(NAME_PATTERN_PROPERTY).toString().arg(caption);
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        if (Button()->isCheckable()) {
            s.checkable = true;
            s.checked = Button()->isChecked();
        }
        return s;
    }

    QStringList actionNames() const override
    {
        QStringList names;
        if (widget()->isEnabled())
            names << pressAction();
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override
    {
        if (action == pressAction() && widget()->isEnabled())
            Button()->click();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    QAbstractButton* Button() const { return static_cast<QAbstractButton*>(object()); }
};

// A results line named by its title and its text.
class CTitledLabel : public QAccessibleWidget {
public:
    explicit CTitledLabel(QLabel* label)
        : QAccessibleWidget(label, QAccessible::StaticText)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        const auto* label = static_cast<const QLabel*>(object());
        if (t == QAccessible::Name) {
            const QString title = label->property(TITLE_PROPERTY).toString();
            const QString text = label->text().simplified();
            return text.isEmpty() ? title : title + QStringLiteral(": ") + text;
        }
        if (t == QAccessible::Value)
            return label->text().simplified();
        return QAccessibleWidget::text(t);
    }
};

// A window of the program's own, a plain QWidget below: a window (a dialog
// when it is one), not the client area a plain QWidget is taken for.
class COwnWindow : public QAccessibleWidget {
public:
    explicit COwnWindow(QWidget* window)
        : QAccessibleWidget(window, window->windowType() == Qt::Dialog ? QAccessible::Dialog : QAccessible::Window)
    {
    }
};

// A chart (a graphics view): one node of role chart, its viewport part of
// it rather than a client area of its own.
class CChartView : public QAccessibleWidget {
public:
    explicit CChartView(QWidget* view)
        : QAccessibleWidget(view, QAccessible::Chart)
    {
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
};

bool IsOwnWindow(const QObject* object)
{
    if (!object->isWidgetType() || !static_cast<const QWidget*>(object)->isWindow())
        return false;
    const Qt::WindowType type = static_cast<const QWidget*>(object)->windowType();
    if (type != Qt::Window && type != Qt::Dialog)
        return false;
    // The first Qt class among its bases: QWidget itself, not a dialog,
    // main window or menu with an interface of its own.
    const QMetaObject* meta = object->metaObject();
    while (meta && !QByteArray(meta->className()).startsWith('Q'))
        meta = meta->superClass();
    return meta == &QWidget::staticMetaObject && object->metaObject() != &QWidget::staticMetaObject;
}

QAccessibleInterface* Factory(const QString&, QObject* object)
{
    if (auto* bar = qobject_cast<QAbstractSlider*>(object); bar && ValueLabelOf(bar))
        return new CLabelledBar(bar);
    if (auto* button = qobject_cast<QAbstractButton*>(object);
        button && button->property(NAME_PATTERN_PROPERTY).isValid())
        return new CCaptionNamedButton(button);
    if (auto* label = qobject_cast<QLabel*>(object); label && label->property(TITLE_PROPERTY).isValid())
        return new CTitledLabel(label);
    if (object->inherits("QGraphicsView"))
        return new CChartView(static_cast<QWidget*>(object));
    if (IsOwnWindow(object))
        return new COwnWindow(static_cast<QWidget*>(object));
    return nullptr;
}

// Drops the interface the toolkit may have made for `object` already (a
// change of its text raises an event that makes one), so that the next
// query takes the one made here.
void Renew(QObject* object)
{
    if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
}

} // namespace

void InstallAccessibleInterfaces()
{
    static const bool installed = [] {
        QAccessible::installFactory(Factory);
        return true;
    }();
    (void)installed;
}

QString ValueText(const QLabel& label)
{
    QString text = label.text().simplified();
    const int colon = text.indexOf(QLatin1Char(':'));
    if (colon >= 0)
        text = (text.left(colon).trimmed() + QLatin1Char(' ') + text.mid(colon + 1).trimmed()).trimmed();
    return text;
}

void ShowValueAs(QWidget* bar, QLabel* label)
{
    InstallAccessibleInterfaces();
    if (!bar || !label)
        return;
    bar->setProperty(VALUE_LABEL_PROPERTY, QVariant::fromValue<QObject*>(label));
    Renew(bar);
}

void NameAfterCaption(QAbstractButton* button, const QString& pattern)
{
    InstallAccessibleInterfaces();
    button->setProperty(NAME_PATTERN_PROPERTY, pattern);
    Renew(button);
}

void NameWithText(QLabel* label, const QString& title)
{
    InstallAccessibleInterfaces();
    label->setProperty(TITLE_PROPERTY, title);
    Renew(label);
}

void Announce(QWidget* where, const QString& text)
{
    if (!where || text.isEmpty())
        return;
    where->setAccessibleDescription(text);
    QAccessibleEvent alert(where, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}
