/*
 * Connects a new button and an Esc shortcut to the window's close slot; the window owns both and
 * deletes them with itself.
 */
#include "pages/common/closebutton.h"

#include <QKeySequence>
#include <QPushButton>
#include <QShortcut>

QPushButton* AddCloseButton(QWidget* window)
{
    auto* button = new QPushButton(QStringLiteral("Close"), window);
    button->setObjectName(QStringLiteral("closeWindow"));
    // In a dialog, Enter could otherwise press this button and close the window.
    button->setAutoDefault(false);
    button->setToolTip(QStringLiteral("Closes the window; what runs in it stops first (Esc)."));
    QObject::connect(button, &QPushButton::clicked, window, &QWidget::close);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    // Esc acts only while the window or a child widget has the focus.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(escape, &QShortcut::activated, window, &QWidget::close);
    return button;
}
