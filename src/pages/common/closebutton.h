#pragma once

class QPushButton;
class QWidget;

// A "Close" button for a window of its own, and Esc anywhere in the window:
// both close it as its title bar's close does (QWidget::close, so the
// window's closeEvent stops what it runs and puts back what it took). The
// caller places the button in its layout.
QPushButton* AddCloseButton(QWidget* window);
