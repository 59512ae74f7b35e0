#pragma once

#include <map>

#include <QString>
#include <QWidget>

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QScrollBar;
class QSlider;

// Dialog units of the page templates: 1 horizontal unit is 7/4 px and 1
// vertical unit 13/8 px at 96 dpi.
inline int DluX(int x) { return x * 7 / 4; }
inline int DluY(int y) { return y * 13 / 8; }

// The dynamic property that carries a control's id.
constexpr const char* CONTROL_ID_PROPERTY = "controlId";

// Base of the pages and windows built from a dialog template: places controls
// at template positions, gives each control with an id its `controlId`
// property, and finds controls by id.
//
// Bound fields: a page copies its bound controls into fields (collect) and
// back (refresh). Refresh() runs with m_bRefreshing set; change handlers are
// connected to user-only signals and also return at once while it is set, so
// a refresh never starts one.
class CDialogPage : public QWidget {
    Q_OBJECT
public:
    // widthDlu x heightDlu is the template's size.
    CDialogPage(QWidget* parent, int widthDlu, int heightDlu);

    // The control with this id, or nullptr.
    QWidget* Control(int id) const;
    template <class T>
    T* Ctl(int id) const { return qobject_cast<T*>(Control(id)); }

    // Copies every bound control into its field (collect, true) or every
    // field into its control (refresh, false).
    void UpdateData(bool collect);

protected:
    virtual void Collect() {}
    virtual void Refresh() {}

    // Enter and Esc do nothing on a page.
    void keyPressEvent(QKeyEvent* event) override;

    // Template building, positions in dialog units. id 0: no id.
    QGroupBox* AddGroup(const QString& caption, int x, int y, int w, int h);
    QLabel* AddLabel(int id, const QString& text, int x, int y, int w, int h, Qt::Alignment align = Qt::AlignLeft);
    QPushButton* AddButton(int id, const QString& caption, int x, int y, int w, int h);
    QLineEdit* AddEdit(int id, int x, int y, int w, int h, bool digitsOnly, Qt::Alignment align = Qt::AlignLeft);
    QSlider* AddTrackBar(int id, int x, int y, int w, int h);
    QScrollBar* AddScrollBar(int id, int x, int y, int w, int h);
    QRadioButton* AddRadio(int id, const QString& caption, int x, int y, int w, int h, QButtonGroup* group);
    QCheckBox* AddCheck(int id, const QString& caption, int x, int y, int w, int h);
    QLabel* AddPicture(int id, const QString& resource, int x, int y, int w, int h);
    QPlainTextEdit* AddTextBox(int id, int x, int y, int w, int h);
    QProgressBar* AddProgressBar(int id, int x, int y, int w, int h);

    // Limits what the user can type into a box to `chars` characters (0: no
    // limit), digits only if the box was made so. Text set by the program is
    // not limited, so a longer value from the servo still shows whole.
    void LimitText(int id, int chars);

    // Radio groups in bound fields: the index of the checked button, -1 for
    // none; an index outside the group checks none.
    static int RadioIndex(const QButtonGroup* group);
    static void SetRadioIndex(QButtonGroup* group, int index);

    // Places a control made elsewhere and gives it its id.
    void Place(QWidget* control, int id, int x, int y, int w, int h);

    bool m_bRefreshing = false;

private:

    std::map<int, QWidget*> m_controls;
};
