// Where the controls of every window sit, and whether their texts fit, at
// desktop fonts of 9 to 14 points. Each window is its template laid out in
// the dialog units of its font, so it must hold together at any font size.
// CTest runs this program twice: as it is, and with QT_SCALE_FACTOR=2.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>
#include <QMenuBar>
#include <QStatusBar>
#include <QTabBar>

#include <string>
#include <vector>

#include "app/quelmarapp.h"
#include "app/quelmardlg.h"
#include "app/servomain.h"
#include "pages/program/servopg.h"
#include "pages/test/servotest.h"
#include "pages/upgrade/upgradedlg.h"
#include "scriptedprompter.h"
#include "sim/simhid.h"

namespace {

// The widest texts that the program gives these controls while it runs
// (values at the ends of their ranges, the other caption of a toggle).
struct Widest {
    int id;
    const char* text;
};

const Widest kProgramWidest[] = {
    {pg::IDC_FAIL_SAFE, "OFF"},
    {pg::IDC_DIRECTION, "CCW"},
    {pg::IDC_SPEED_LABEL, "Speed:99.9%"},
    {pg::IDC_TORQUE_LABEL, "Troque:99.9%"},
    {pg::IDC_MAX_ANGLE_LABEL, "Max:99.9%"},
    {pg::IDC_MIN_ANGLE_LABEL, "Min:99.9%"},
    {pg::IDC_CENTRE_ANGLE_LABEL, "Center:99.9%"},
    {pg::IDC_FAIL_SAFE_ANGLE_LABEL, "Fail-Safe:99.9%"},
    {pg::IDC_MIN_PULSE_LABEL, "Min:2500"},
    {pg::IDC_MAX_PULSE_LABEL, "Max:2500"},
    {pg::IDC_CENTRE_PULSE_LABEL, "Center:2500"},
    {pg::IDC_MIN_V, "255"},
    {pg::IDC_PUNCH, "255"},
    {pg::IDC_PA, "40"},
    {pg::IDC_P_HOLD, "255"},
    {pg::IDC_P_RUN, "255"},
    {pg::IDC_RANGE, "255"},
    {pg::IDC_ACC, "255"},
    {pg::IDC_DCC, "255"},
    {pg::IDC_OVERLOAD_T, "255"},
};

const Widest kTestWidest[] = {
    {tp::IDC_PULSE_TEXT, "2100"},
    {tp::IDC_SWEEP_INTERVAL, "2000"},
    {tp::IDC_STEP_SIZE, "30"},
    {tp::IDC_AUTO_START, "START"},
    {tp::IDC_CYCLE, "20000"},
    {tp::IDC_ADJUST, "-255"},
    {tp::IDC_FAIL_SAFE_TEST, "OFF"},
    {tp::IDC_GOAL_TEXT, "Goal:1023"},
    {tp::IDC_TORQUE, "OFF"},
    {tp::IDC_POSITION, "-32768"},
    {tp::IDC_SPEED, "-32768"},
    {tp::IDC_LOAD, "-32768"},
    {tp::IDC_RPM, "-1666"},
    {tp::IDC_SEC_PER_60, "-12.34"},
    {tp::IDC_ROBOT_START, "START"},
};

// The rectangle in which a control draws its text, as its style lays it out,
// and the size the text needs there. Empty for controls without text.
struct TextFit {
    QRect room;
    QSize need;
};

TextFit Fit(QWidget* w, const QString& text)
{
    QStyle* style = w->style();
    const QFontMetrics fm = w->fontMetrics();
    const QSize need(fm.horizontalAdvance(text), fm.height());
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.text = text;
        QStyle::SubElement contents = QStyle::SE_PushButtonContents;
        if (qobject_cast<QCheckBox*>(b))
            contents = QStyle::SE_CheckBoxContents;
        else if (qobject_cast<QRadioButton*>(b))
            contents = QStyle::SE_RadioButtonContents;
        else if (auto* p = qobject_cast<QPushButton*>(b); p && p->autoDefault())
            opt.features |= QStyleOptionButton::AutoDefaultButton;
        return {style->subElementRect(contents, &opt, b), need};
    }
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
        QStyleOptionFrame opt;
        opt.initFrom(e);
        opt.lineWidth = e->hasFrame() ? style->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, e) : 0;
        opt.state |= QStyle::State_Sunken;
        QRect room = style->subElementRect(QStyle::SE_LineEditContents, &opt, e).marginsRemoved(e->textMargins());
        // QLineEdit keeps 2 px on either side of its text, and scrolls the
        // text unless it fits with the cursor (1 px) after it.
        room.adjust(2, 0, -2, 0);
        return {room, need + QSize(1, 0)};
    }
    if (auto* l = qobject_cast<QLabel*>(w)) {
        const int m = l->margin();
        return {l->contentsRect().adjusted(m, m, -m, -m), need};
    }
    if (auto* g = qobject_cast<QGroupBox*>(w)) {
        QStyleOptionGroupBox opt;
        opt.initFrom(g);
        opt.text = text;
        opt.lineWidth = 1;
        opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        opt.textAlignment = g->alignment();
        // The style sizes the caption's label to the caption; the label must
        // lie inside the box.
        const QRect label = style->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, g);
        return {g->rect(), QSize(label.right() + 1, label.bottom() + 1)};
    }
    return {};
}

QString TextOf(QWidget* w)
{
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* g = qobject_cast<QGroupBox*>(w))
        return g->title();
    return {};
}

void SetTextOf(QWidget* w, const QString& text)
{
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        b->setText(text);
    else if (auto* e = qobject_cast<QLineEdit*>(w))
        e->setText(text);
    else if (auto* l = qobject_cast<QLabel*>(w))
        l->setText(text);
}

// A widget's rectangle in its window (the main window's pages lie on its
// scrolled canvas).
QRect InWindow(const QWidget* widget)
{
    return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

std::string Describe(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

std::string Name(const CDialogPage::TemplateItem& item)
{
    const QVariant id = item.control->property(CONTROL_ID_PROPERTY);
    return (id.isValid() ? std::to_string(id.toInt()) + " " : std::string()) + item.control->metaObject()->className()
        + " \"" + TextOf(item.control).toStdString() + "\" at " + Describe(item.dlu) + " du";
}

// Pairs of controls of a window that overlap, group boxes aside (they frame
// other controls), one line each.
std::vector<std::string> Overlaps(const CDialogPage& window)
{
    std::vector<CDialogPage::TemplateItem> items;
    for (const auto& item : window.TemplateItems()) {
        if (!qobject_cast<QGroupBox*>(item.control))
            items.push_back(item);
    }
    std::vector<std::string> found;
    for (size_t i = 0; i < items.size(); ++i) {
        for (size_t j = i + 1; j < items.size(); ++j) {
            const QRect a = items[i].control->geometry();
            const QRect b = items[j].control->geometry();
            if (a.intersects(b) && !items[i].dlu.intersects(items[j].dlu))
                found.push_back(Name(items[i]) + " (" + Describe(a) + ") overlaps " + Name(items[j]) + " ("
                                + Describe(b) + ")");
        }
    }
    return found;
}

class LayoutTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        m_appFont = QApplication::font();
        QFont font = m_appFont;
        font.setPointSize(GetParam());
        QApplication::setFont(font);
        ASSERT_TRUE(app->InitInstance());
    }

    void TearDown() override
    {
        app.reset();
        QApplication::setFont(m_appFont);
    }

    CServoMain& Main() { return *app->MainWindow(); }

    // Every window built from a template, with its name.
    std::vector<std::pair<const char*, CDialogPage*>> Windows()
    {
        return {{"chooser", app->Chooser()},
                {"main window", app->MainWindow()},
                {"TEST", Main().m_pTestPage},
                {"PROGRAM", Main().m_pProgramPage},
                {"UPGRADE", Main().m_pUpgradePage}};
    }

    CSimHidBackend backend{SimTime::Virtual};
    CScriptedPrompter prompter;
    std::unique_ptr<CQuelmarApp> app = std::make_unique<CQuelmarApp>(backend);
    QFont m_appFont;
};

// The pictures are read without Qt's image readers: the same pixels as
// Qt's own PPM reader gives, and nothing for what is no such PPM.
TEST(ResourcePictureTest, ReadsThePicturesAsQtDoesAndRefusesOtherFiles)
{
    for (const char* path : {":/res/bitmap136.ppm", ":/res/bitmap137.ppm"}) {
        const QImage expected = QImage(QString::fromLatin1(path)).convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(expected.isNull()) << path;
        const QImage read = ResourcePicture(QString::fromLatin1(path)).toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(read, expected) << path;
    }
    for (const char* path : {":/res/icon135.png", ":/res/missing.ppm"})
        EXPECT_TRUE(ResourcePicture(QString::fromLatin1(path)).isNull()) << path;
}

TEST_P(LayoutTest, WindowsAreTheirTemplatesInTheUnitsOfTheDesktopFont)
{
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) {
        EXPECT_EQ(app->Chooser()->devicePixelRatio(), qEnvironmentVariable("QT_SCALE_FACTOR").toDouble());
    }

    const DialogUnits units = DialogUnits::Of(QApplication::font());
    EXPECT_EQ(units.baseY, QFontMetrics(QApplication::font()).height());
    const struct {
        const char* name;
        CDialogPage* window;
        QSize dlu;
    } sizes[] = {
        {"chooser", app->Chooser(), {343, 249}},
        {"main window", &Main(), {399, 313}},
        {"TEST", Main().m_pTestPage, {385, 287}},
        {"PROGRAM", Main().m_pProgramPage, {385, 287}},
        {"UPGRADE", Main().m_pUpgradePage, {385, 287}},
    };
    // The main window grows by its menu bar above the template and its
    // status bar below it; the template moves down by the menu bar.
    const int menuHeight = Main().MenuBar()->height();
    const int statusHeight = Main().StatusBar()->height();
    EXPECT_GT(menuHeight, 0);
    EXPECT_GT(statusHeight, 0);
    for (const auto& s : sizes) {
        const bool main = s.window == &Main();
        const QPoint origin(0, main ? menuHeight : 0);
        EXPECT_EQ(s.window->Units(), units) << s.name;
        EXPECT_EQ(s.window->size(),
                  QSize(units.X(s.dlu.width()), units.Y(s.dlu.height()) + (main ? menuHeight + statusHeight : 0)))
            << s.name;
        for (const auto& item : s.window->TemplateItems()) {
            if (item.control != Main().m_tab) {
                EXPECT_EQ(item.control->geometry(), units.Rect(item.dlu).translated(origin))
                    << s.name << ": " << Name(item);
            }
        }
    }
    EXPECT_EQ(Main().MenuBar()->geometry(), QRect(0, 0, Main().width(), menuHeight));
    EXPECT_EQ(Main().StatusBar()->geometry(), QRect(0, Main().height() - statusHeight, Main().width(), statusHeight));

    // The pages fill the tab control's rectangle below the tab strip.
    const QRect tabControl = units.Rect(QRect(7, 7, 385, 299)).translated(0, menuHeight);
    QTabBar* tab = Main().m_tab;
    EXPECT_EQ(InWindow(tab).topLeft(), tabControl.topLeft());
    for (QWidget* page : Main().m_pPages) {
        EXPECT_EQ(InWindow(page).bottomLeft(), tabControl.bottomLeft());
        EXPECT_EQ(page->y(), tab->geometry().bottom() + 1);
    }
    for (int i = 0; i < tab->count(); ++i) {
        QStyleOptionTab opt;
        opt.initFrom(tab);
        opt.rect = tab->tabRect(i);
        opt.text = tab->tabText(i);
        opt.shape = tab->shape();
        const QRect room = tab->style()->subElementRect(QStyle::SE_TabBarTabText, &opt, tab);
        const QSize need(tab->fontMetrics().horizontalAdvance(opt.text), tab->fontMetrics().height());
        EXPECT_TRUE(tab->rect().contains(opt.rect)) << Describe(opt.rect) << " in " << Describe(tab->rect());
        EXPECT_LE(need.width(), room.width()) << tab->tabText(i).toStdString();
        EXPECT_LE(need.height(), room.height()) << tab->tabText(i).toStdString();
    }
}

// The status bar's four fields fit side by side with their widest texts.
TEST_P(LayoutTest, StatusBarFieldsFitWithTheirWidestTexts)
{
    QStatusBar* bar = Main().StatusBar();
    // In pulse mode the servo field says there is no feedback; in bus
    // control it has the longest outcome.
    const QString widest[] = {QStringLiteral("Programmer: /dev/hidraw15"),
                              QStringLiteral("Servo: no feedback (pulse mode)"),
                              QStringLiteral("Line: pulse off (fail-safe)"), QStringLiteral("Round trip: 5000.0 ms")};
    const QList<QLabel*> labels = {bar->findChild<QLabel*>("programmerStatus"), bar->findChild<QLabel*>("servoStatus"),
                                   bar->findChild<QLabel*>("lineStatus"), bar->findChild<QLabel*>("roundTripStatus")};
    const auto room = [&labels](const QString& text) {
        QLabel probe(text);
        probe.setFont(labels[2]->font());
        // A field's room: its text, its frame and the bar's spacing.
        return probe.sizeHint().width() + 8;
    };
    int need = 0;
    for (int i = 0; i < labels.size(); ++i) {
        ASSERT_NE(labels[i], nullptr);
        need += room(widest[i]);
    }
    EXPECT_LE(need, bar->width()) << "at " << GetParam() << " pt";

    // On PROGRAM (bus control) there is room for the note that the page was
    // not read from the servo.
    const int program = room(widest[0]) + room(QStringLiteral("Servo: wrong length")) +
                        room(QStringLiteral("Line: bus control")) + room(widest[3]) +
                        room(QStringLiteral("Not read from servo"));
    EXPECT_LE(program, bar->width()) << "at " << GetParam() << " pt";

    // TEST's notes, which name no file, fit the bar whole.
    for (const QString& note : {ServoTest::PresetSentText(2100, true), ServoTest::PresetSentText(2100, false),
                                ServoTest::FailSafeText(true), ServoTest::FailSafeText(false),
                                ServoTest::NotSentText({SessionStep::Command, ExchangeOutcome::DeviceGone})})
        EXPECT_LE(bar->fontMetrics().horizontalAdvance(note) + 8, bar->width()) << note.toStdString();
}

// In the real bar, laid out: the fields with their widest texts and PROGRAM's
// note lie side by side, each whole and inside the bar, none over another.
TEST_P(LayoutTest, StatusBarFieldsAndNoteNeverOverlap)
{
    Main().show();
    Main().ShowPage(mw::PAGE_PROGRAM); // nothing read: the note shows
    QStatusBar* bar = Main().StatusBar();
    const struct {
        const char* name;
        QString text;
    } fields[] = {{"programmerStatus", QStringLiteral("Programmer: /dev/hidraw15")},
                  {"servoStatus", QStringLiteral("Servo: wrong length")},
                  {"lineStatus", QStringLiteral("Line: bus control")},
                  {"roundTripStatus", QStringLiteral("Round trip: 5000.0 ms")},
                  {"programNote", QStringLiteral("Not read from servo")}};
    std::vector<QLabel*> labels;
    for (const auto& f : fields) {
        QLabel* label = bar->findChild<QLabel*>(f.name);
        ASSERT_NE(label, nullptr) << f.name;
        ASSERT_TRUE(label->isVisible()) << f.name;
        label->setText(f.text);
        labels.push_back(label);
    }
    QCoreApplication::sendPostedEvents(); // the bar lays itself out again
    for (size_t i = 0; i < labels.size(); ++i) {
        const QRect r = labels[i]->geometry();
        EXPECT_TRUE(bar->rect().contains(r)) << fields[i].name << " " << Describe(r) << " at " << GetParam() << " pt";
        EXPECT_GE(r.width(), labels[i]->sizeHint().width()) << fields[i].name << " at " << GetParam() << " pt";
        for (size_t j = i + 1; j < labels.size(); ++j)
            EXPECT_FALSE(r.intersects(labels[j]->geometry()))
                << fields[i].name << " overlaps " << fields[j].name << " at " << GetParam() << " pt";
    }
}

TEST_P(LayoutTest, EveryControlLiesInsideItsParent)
{
    for (const auto& [name, window] : Windows()) {
        for (const auto& item : window->TemplateItems()) {
            QWidget* c = item.control;
            EXPECT_TRUE(c->parentWidget()->rect().contains(c->geometry()))
                << name << ": " << Name(item) << " at " << Describe(c->geometry()) << " in "
                << Describe(c->parentWidget()->rect());
            // A picture is drawn whole inside its control.
            if (auto* l = qobject_cast<QLabel*>(c); l && !l->pixmap().isNull()) {
                const QSize picture = l->pixmap().deviceIndependentSize().toSize();
                EXPECT_TRUE(picture.width() <= c->width() && picture.height() <= c->height())
                    << name << ": " << Name(item);
                EXPECT_TRUE(picture.width() >= c->width() - 1 || picture.height() >= c->height() - 1)
                    << name << ": the picture does not fill " << Name(item);
            }
        }
    }
    for (QWidget* page : Main().m_pPages)
        EXPECT_TRUE(Main().rect().contains(InWindow(page))) << page->metaObject()->className();
}

TEST_P(LayoutTest, EveryTextFitsItsControl)
{
    const auto fits = [](const char* window, QWidget* w, const QString& text) {
        const TextFit fit = Fit(w, text);
        if (fit.need.isEmpty())
            return;
        EXPECT_TRUE(fit.need.width() <= fit.room.width() && fit.need.height() <= fit.room.height())
            << window << ": \"" << text.toStdString() << "\" needs " << fit.need.width() << "x" << fit.need.height()
            << " px in " << w->metaObject()->className() << " " << w->property(CONTROL_ID_PROPERTY).toInt()
            << ", which has " << Describe(fit.room);
    };
    // The texts the windows show now...
    for (const auto& [name, window] : Windows()) {
        for (const auto& item : window->TemplateItems())
            fits(name, item.control, TextOf(item.control));
    }
    // ... and the widest that they show later.
    const std::pair<CDialogPage*, std::vector<Widest>> later[] = {
        {Main().m_pProgramPage, {std::begin(kProgramWidest), std::end(kProgramWidest)}},
        {Main().m_pTestPage, {std::begin(kTestWidest), std::end(kTestWidest)}},
    };
    for (const auto& [page, widest] : later) {
        for (const Widest& w : widest) {
            QWidget* control = page->Control(w.id);
            ASSERT_NE(control, nullptr) << w.id;
            SetTextOf(control, QString::fromUtf8(w.text));
            fits(page->metaObject()->className(), control, QString::fromUtf8(w.text));
        }
    }
}

TEST_P(LayoutTest, ControlsOverlapOnlyWhereTheirTemplatesDo)
{
    for (const auto& [name, window] : Windows()) {
        for (const std::string& overlap : Overlaps(*window))
            ADD_FAILURE() << name << ": " << overlap;
    }
    // The pages lie below the tab strip.
    for (QWidget* page : Main().m_pPages)
        EXPECT_FALSE(page->geometry().intersects(Main().m_tab->geometry())) << page->metaObject()->className();
}

INSTANTIATE_TEST_SUITE_P(DesktopFonts, LayoutTest, ::testing::Range(9, 15),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "pt"; });

// The overlap check sees a control that has left its template place.
TEST(LayoutCheckTest, FindsAPresetButtonMovedOntoItsNeighbour)
{
    CSimHidBackend backend{SimTime::Virtual};
    CQuelmarApp app{backend};
    ASSERT_TRUE(app.InitInstance());
    ServoTest& page = *app.MainWindow()->m_pTestPage;
    ASSERT_TRUE(Overlaps(page).empty());

    QWidget* preset = page.Control(tp::IDC_PRESET_900 + 1);
    preset->move(page.Control(tp::IDC_PRESET_900)->geometry().center());
    const std::vector<std::string> found = Overlaps(page);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].find("1014 "), std::string::npos) << found[0];
    EXPECT_NE(found[0].find("1015 "), std::string::npos) << found[0];
}

// Windows that are open take a new desktop font at once: new size, every
// control in its new place.
TEST(LayoutFontChangeTest, OpenWindowsFollowANewDesktopFont)
{
    const QFont before = QApplication::font();
    CSimHidBackend backend{SimTime::Virtual};
    auto app = std::make_unique<CQuelmarApp>(backend);
    ASSERT_TRUE(app->InitInstance());
    CServoMain& main = *app->MainWindow();
    const QSize small = main.size();

    QFont larger = before;
    larger.setPointSize(before.pointSize() + 5);
    QApplication::setFont(larger);
    QCoreApplication::sendPostedEvents(); // the font change reaches the widgets as events
    const DialogUnits units = DialogUnits::Of(larger);
    const int bars = main.MenuBar()->height() + main.StatusBar()->height();
    EXPECT_EQ(main.size(), QSize(units.X(399), units.Y(313) + bars));
    EXPECT_GT(main.width(), small.width());
    for (CDialogPage* window : {static_cast<CDialogPage*>(app->Chooser()), static_cast<CDialogPage*>(main.m_pTestPage),
                                static_cast<CDialogPage*>(main.m_pProgramPage)}) {
        EXPECT_EQ(window->Units(), units);
        for (const auto& item : window->TemplateItems())
            EXPECT_EQ(item.control->geometry(), units.Rect(item.dlu)) << Name(item);
    }
    EXPECT_EQ(main.m_pProgramPage->y(), main.m_tab->geometry().bottom() + 1);
    EXPECT_EQ(InWindow(main.m_pProgramPage).bottom(),
              units.Rect(QRect(7, 7, 385, 299)).bottom() + main.MenuBar()->height());
    EXPECT_EQ(main.StatusBar()->geometry().bottom(), main.height() - 1);

    app.reset();
    QApplication::setFont(before);
}

} // namespace
