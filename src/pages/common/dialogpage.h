#pragma once

#include <map>
#include <vector>

#include <QFont>
#include <QMargins>
#include <QPixmap>
#include <QRect>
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

// Dialog units of a font. The base units are the average width of the 52
// letters A-Z a-z, rounded to whole pixels, and the font's height; a
// template's x and width count quarters of the first, its y and height
// eighths of the second. A template drawn in dialog units therefore grows
// and shrinks with its font as a whole.
struct DialogUnits {
    int baseX = 4;
    int baseY = 8;

    static DialogUnits Of(const QFont& font);

    // Pixels of a horizontal / vertical length or position, rounded to the
    // nearest pixel.
    int X(int dlu) const;
    int Y(int dlu) const;
    // The pixels of a rectangle given in dialog units. Its edges are
    // converted, not its size, so that rectangles apart in the template stay
    // apart.
    QRect Rect(const QRect& dlu) const;

    bool operator==(const DialogUnits& o) const { return baseX == o.baseX && baseY == o.baseY; }
    bool operator!=(const DialogUnits& o) const { return !(*this == o); }
};

// A picture of the program's resources, a binary PPM (P6, 255 levels) as
// res/art/pngtoppm.py writes it, read straight from the resource: a
// QImageReader would first load every image-format plugin to ask each
// whether it reads the file, before the chooser can appear. Null, with a
// warning, when the resource is missing or not such a PPM.
QPixmap ResourcePicture(const QString& path);

// The dynamic property that carries a control's id.
constexpr const char* CONTROL_ID_PROPERTY = "controlId";

// The kinds of control a dialog template holds.
enum class ControlKind {
    Group,       // a group box: its caption on the frame
    Label,       // a static text; with an id, one the page rewrites
    Button,      // a push button
    Edit,        // an edit box
    DigitsEdit,  // an edit box that takes digits only
    TrackBar,    // a horizontal slider
    ScrollBar,   // a horizontal scroll bar
    Radio,       // a radio button of the group numbered in `group`
    Check,       // a check box
    Picture,     // a picture; its caption is the resource
    TextBox,     // a read-only text box of several lines
    ProgressBar, // a progress bar, 0 to 100
};

// One control of a template, all that a page declares about it: the page is
// built from a table of these, in the table's order (which is also the
// order in which controls stack: later ones lie above earlier ones, group
// boxes below all).
struct ControlRow {
    int id = 0; // 0: no id
    ControlKind kind = ControlKind::Label;
    QString caption;
    QRect dlu; // x, y, width, height in dialog units
    QString toolTip;
    // What the control is, for assistive technology, where its caption does
    // not say it by itself ("SET Speed" for a SET button, "DeadBand 1" for
    // a radio button "1"). Empty: the caption is the name.
    QString name;
    Qt::Alignment align = Qt::AlignLeft;
    // Radio buttons: buttons with one number form one exclusive group
    // (CDialogPage::RadioGroup).
    int group = 0;
    // A track bar or scroll bar whose value a label of the page shows: the
    // label's id. Assistive technology then reads that label's text as the
    // bar's value ("Troque 100.0%"), not the bare number.
    int valueLabel = 0;

    // For rows written as Row(...).Align(...).Group(...).
    ControlRow& Align(Qt::Alignment a) { align = a; return *this; }
    ControlRow& Group(int number) { group = number; return *this; }
    ControlRow& ValueIn(int labelId) { valueLabel = labelId; return *this; }
};
// A row with what every row has. A name with "%1" follows the caption: it is
// the name with the caption in place of "%1" ("Fail Safe: %1" reads "Fail
// Safe: OFF" while the button shows OFF), for a button whose caption is its
// state.
inline ControlRow Row(int id, ControlKind kind, const QString& caption, const QRect& dlu, const QString& toolTip = {},
                      const QString& name = {})
{
    ControlRow row;
    row.id = id;
    row.kind = kind;
    row.caption = caption;
    row.dlu = dlu;
    row.toolTip = toolTip;
    row.name = name;
    return row;
}
using ControlTable = std::vector<ControlRow>;

// Base of the pages and windows built from a dialog template: places controls
// at template positions, gives each control with an id its `controlId`
// property, and finds controls by id.
//
// The template is kept in dialog units. Its pixels come from the units of the
// font the window shows its texts in (its own font, which follows the
// application's font unless set otherwise); when that font changes, the
// window takes its new size and every control its new place.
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

    // One control of the template and its rectangle in dialog units.
    struct TemplateItem {
        QWidget* control;
        QRect dlu;
    };
    // Every control placed from the template, in the order placed.
    const std::vector<TemplateItem>& TemplateItems() const { return m_template; }

    // This window's dialog units and their pixels.
    const DialogUnits& Units() const { return m_units; }
    int DluX(int x) const { return m_units.X(x); }
    int DluY(int y) const { return m_units.Y(y); }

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
    // A new font brings new dialog units: the template is laid out again.
    void changeEvent(QEvent* event) override;
    // The first show puts the template's controls into the Tab order in
    // reading order. (Their accessible names are their rows'.)
    void showEvent(QShowEvent* event) override;

    // Called after the template has been laid out in new dialog units, for
    // what a window places itself beyond its template.
    virtual void OnTemplateLaidOut() {}

    // Room in pixels around the template, for what a window shows beside it
    // (a menu bar above, a status bar below): the window grows by it and the
    // template moves in by its top and left. Lays the template out again
    // when it changes.
    void SetTemplateMargins(const QMargins& margins);
    // A window that may grow beyond its template (false: its size is the
    // template's). The template stays at its place at the top left; the
    // window places what it shows beyond it in OnTemplateLaidOut and
    // resizeEvent.
    void SetResizable(bool resizable);
    // The pixels of a rectangle of the template, in this window.
    QRect TemplateRect(const QRect& dlu) const { return m_units.Rect(dlu).translated(m_margins.left(), m_margins.top()); }

    // Builds the template from its table: every row's control at its place
    // with its id, caption, tooltip and accessible name.
    void BuildTemplate(const ControlTable& table);
    // One row's control, for a page that adds a control beyond its table.
    QWidget* AddControl(const ControlRow& row);
    // The exclusive group of the radio buttons numbered `number` in the
    // table, or nullptr.
    QButtonGroup* RadioGroup(int number) const;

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
    // Sizes the window and places every control in the units of its font.
    void LayOutTemplate();
    // The Tab order of the template's controls: group by group in the order
    // the groups were placed, row by row within a group, left to right in a
    // row.
    void OrderTabsByReading();
    bool m_bTabsOrdered = false;

    QSize m_sizeDlu;
    QMargins m_margins;
    bool m_bResizable = false;
    QSize m_laidOutSize; // the template with its margins, as last laid out
    DialogUnits m_units;
    std::vector<TemplateItem> m_template;
    std::map<int, QWidget*> m_controls;
    std::map<int, QButtonGroup*> m_radioGroups;
};
