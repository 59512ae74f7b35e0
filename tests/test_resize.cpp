// Room to work: the main window grows, SCOPE's chart and run table and the
// packet monitor, History and Compare grow with their windows, while the
// template pages keep their places; every window opens inside the screen's
// available area and where it was the last time.
//
// Part of the layout program, which CTest runs at scale factors 1, 1.5 and 2
// on an offscreen screen of a given size (tests/offscreen-*.json).

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QRadioButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QStatusBar>
#include <QTabBar>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QWindow>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/quelmarapp.h"
#include "app/quelmardlg.h"
#include "app/servomain.h"
#include "app/windowplaces.h"
#include "pages/history/comparewindow.h"
#include "pages/endurance/endurancewindow.h"
#include "pages/response/responsewindow.h"
#include "pages/history/historydbdialog.h"
#include "pages/history/historywindow.h"
#include "pages/monitor/monitorwindow.h"
#include "pages/program/servopg.h"
#include "pages/scope/scopepage.h"
#include "pages/scope/sweeppanel.h"
#include "pages/test/servotest.h"
#include "pages/upgrade/upgradedlg.h"
#include "scriptedprompter.h"
#include "sim/simhid.h"

namespace {

std::string Describe(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

// A widget's rectangle in its window (the pages lie on the main window's
// scrolled canvas).
QRect InWindow(const QWidget* widget)
{
    return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

// Lets the posted resizes and layout requests run.
void Settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// The screen the windows open on, less what the window frame takes.
QRect Available(const QWidget* window)
{
    QRect available = window->screen()->availableGeometry();
    if (const QWindow* handle = window->windowHandle())
        available = available.marginsRemoved(handle->frameMargins());
    return available;
}

// The window's rectangle in the screen's own pixels, rounded as Qt rounds
// it for the window system, and the screen's: at a scale of 1.5 a window
// one logical pixel too large is a native pixel over the edge. The offscreen
// screens CTest gives are named for their native size ("1600x1000").
QRect NativeRect(const QWidget* window)
{
    const qreal ratio = window->devicePixelRatioF();
    const QRect r = window->geometry();
    return QRect(qRound(r.x() * ratio), qRound(r.y() * ratio), qRound(r.width() * ratio), qRound(r.height() * ratio));
}

QRect NativeScreen(const QWidget* window)
{
    const QStringList size = window->screen()->name().split(QLatin1Char('x'));
    if (size.size() == 2 && size[0].toInt() > 0 && size[1].toInt() > 0)
        return QRect(0, 0, size[0].toInt(), size[1].toInt());
    const qreal ratio = window->devicePixelRatioF();
    const QRect r = window->screen()->availableGeometry();
    return QRect(qRound(r.x() * ratio), qRound(r.y() * ratio), qRound(r.width() * ratio), qRound(r.height() * ratio));
}

// Every visible widget under `root` that sticks out of its parent or is
// smaller than it needs to be to show itself whole, one line each.
std::vector<std::string> Clipped(QWidget* root)
{
    std::vector<std::string> found;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(root) || w->isWindow() || w->objectName().startsWith(QLatin1String("qt_")))
            continue;
        const QWidget* parent = w->parentWidget();
        const std::string name = std::string(w->metaObject()->className()) + " " + w->objectName().toStdString();
        if (!parent->rect().contains(w->geometry()))
            found.push_back(name + " at " + Describe(w->geometry()) + " outside " + Describe(parent->rect()));
        const QSize least = w->minimumSizeHint().expandedTo(w->minimumSize());
        if (!w->inherits("QAbstractScrollArea") && least.isValid()
            && (w->width() < least.width() || w->height() < least.height()))
            found.push_back(name + " is " + Describe(w->geometry()) + ", needs " + std::to_string(least.width()) + "x"
                            + std::to_string(least.height()));
    }
    return found;
}

// Each label shows all of its text, wrapped to its width, inside `window`.
void ExpectWrappedTextsShow(QWidget* window, std::initializer_list<QLabel*> labels)
{
    for (QLabel* label : labels) {
        SCOPED_TRACE(label->objectName().toStdString());
        ASSERT_TRUE(label->isVisible());
        EXPECT_TRUE(window->rect().contains(QRect(label->mapTo(window, QPoint(0, 0)), label->size())))
            << Describe(label->geometry());
        const QSize text = label->fontMetrics()
                               .boundingRect(QRect(0, 0, label->contentsRect().width(), 10000),
                                             Qt::TextWordWrap | int(label->alignment()), label->text())
                               .size();
        EXPECT_LE(text.width(), label->contentsRect().width());
        EXPECT_LE(text.height(), label->contentsRect().height()) << label->text().toStdString();
    }
}

class ResizeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        Start();
    }

    void TearDown() override { m_app.reset(); }

    // A run of the program with this test's file of window places.
    void Start()
    {
        m_app.reset();
        m_app = std::make_unique<CQuelmarApp>(m_backend);
        m_app->SetWindowPlacesFile(PlacesFile());
        ASSERT_TRUE(m_app->InitInstance());
    }

    QString PlacesFile() const { return m_dir.filePath(QStringLiteral("windows.conf")); }
    CServoMain& Main() { return *m_app->MainWindow(); }

    // The main window on SCOPE, as the user sees it.
    void ShowScope()
    {
        Main().ShowPage(mw::PAGE_SCOPE);
        Main().show();
        Settle();
    }

    QWidget* ScopeChild(const char* name) { return Main().ScopePage()->findChild<QWidget*>(QString::fromLatin1(name)); }

    // What the template pages and the tab strip look like: every control's
    // rectangle in the main window.
    std::map<QWidget*, QRect> TemplatePlaces()
    {
        std::map<QWidget*, QRect> places;
        places[Main().m_tab] = InWindow(Main().m_tab);
        for (CDialogPage* page : {static_cast<CDialogPage*>(Main().m_pTestPage),
                                  static_cast<CDialogPage*>(Main().m_pProgramPage),
                                  static_cast<CDialogPage*>(Main().m_pUpgradePage)}) {
            places[page] = InWindow(page);
            for (const auto& item : page->TemplateItems())
                places[item.control] = InWindow(item.control);
        }
        return places;
    }

    CSimHidBackend m_backend{SimTime::Virtual};
    CScriptedPrompter m_prompter;
    QTemporaryDir m_dir;
    std::unique_ptr<CQuelmarApp> m_app;
};

// Larger, maximised, and asked to be smaller than its template: the template
// pages and the tab strip stay where they are, SCOPE's chart and run table
// take the room, the bars span the window, nothing clips.
TEST_F(ResizeTest, TheChartAndRunTableGrowTheTemplatePagesStay)
{
    ShowScope();
    const QSize least = Main().size();
    EXPECT_EQ(Main().minimumSize(), least);
    const std::map<QWidget*, QRect> places = TemplatePlaces();
    QWidget* chart = ScopeChild(sc::NAME_CHART);
    QWidget* table = ScopeChild(sc::NAME_RUN_TABLE);
    ASSERT_NE(chart, nullptr);
    ASSERT_NE(table, nullptr);
    const QSize chartAtLeast = chart->size();
    const QSize tableAtLeast = table->size();
    for (const std::string& clip : Clipped(Main().ScopePage()))
        ADD_FAILURE() << "at the template's size: " << clip;

    const struct {
        const char* name;
        QSize grow; // beyond the template
        bool maximised;
    } cases[] = {{"wider", {300, 0}, false},
                 {"taller", {0, 200}, false},
                 {"much larger", {400, 900}, false},
                 {"maximised", {}, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.maximised) {
            Main().showMaximized();
        } else {
            Main().showNormal();
            Main().resize(least + c.grow);
        }
        Settle();
        const QSize grown = Main().size() - least;
        ASSERT_TRUE(grown.width() > 0 || grown.height() > 0) << "the window did not grow";

        for (const auto& [control, place] : places) {
            EXPECT_EQ(InWindow(control), place)
                << control->metaObject()->className() << " " << control->objectName().toStdString();
        }
        EXPECT_EQ(Main().MenuBar()->geometry(), QRect(0, 0, Main().width(), Main().MenuBar()->height()));
        EXPECT_EQ(Main().StatusBar()->geometry(), QRect(0, Main().height() - Main().StatusBar()->height(),
                                                        Main().width(), Main().StatusBar()->height()));
        // SCOPE keeps the template's margins to the window's right edge and
        // to the status bar, and takes every pixel the window grew by.
        const QRect scope = InWindow(Main().ScopePage());
        EXPECT_EQ(Main().width() - scope.right(), least.width() - places.at(Main().m_tab).right());
        EXPECT_EQ(scope.top(), places.at(Main().m_tab).bottom() + 1);
        EXPECT_EQ(Main().StatusBar()->y() - scope.bottom(),
                  least.height() - Main().StatusBar()->height() - places.at(Main().m_pTestPage).bottom());
        EXPECT_EQ(chart->width(), chartAtLeast.width() + grown.width());
        EXPECT_EQ(table->width(), tableAtLeast.width() + grown.width());
        // The table keeps its few rows; the chart takes all the window grew
        // by.
        EXPECT_EQ(table->height(), tableAtLeast.height());
        EXPECT_EQ(chart->height(), chartAtLeast.height() + grown.height());
        for (const std::string& clip : Clipped(Main().ScopePage()))
            ADD_FAILURE() << clip;
    }

    // Never smaller than the template with its bars.
    Main().showNormal();
    Main().resize(100, 100);
    Settle();
    EXPECT_EQ(Main().size(), least);
}

// The packet monitor, History and Compare: their table takes every pixel the
// window grows by, and nothing clips, small or large.
TEST_F(ResizeTest, TheMonitorHistoryAndCompareTablesGrowWithTheirWindows)
{
    Main().ShowPage(mw::PAGE_TEST);
    Main().show();
    Main().ShowMonitor();
    Main().ShowHistory();
    Main().ShowCompare();
    const std::pair<QWidget*, QAbstractItemView*> windows[] = {
        {Main().MonitorWindow(), Main().MonitorWindow()->View()},
        {Main().HistoryWindow(), Main().HistoryWindow()->Table()},
        {Main().CompareWindow(), Main().CompareWindow()->Table()},
    };
    for (const auto& [window, table] : windows) {
        SCOPED_TRACE(window->metaObject()->className());
        window->resize(window->minimumSizeHint());
        Settle();
        const QSize small = window->size();
        const QSize tableSmall = table->size();
        for (const std::string& clip : Clipped(window))
            ADD_FAILURE() << "small: " << clip;
        window->resize(small + QSize(250, 180));
        Settle();
        EXPECT_EQ(table->size(), tableSmall + QSize(250, 180));
        for (const std::string& clip : Clipped(window))
            ADD_FAILURE() << "large: " << clip;
    }
}

// The Endurance run window: nothing clips at its smallest or larger, with
// its longest texts shown.
TEST_F(ResizeTest, TheEnduranceWindowClipsNothingSmallOrLarge)
{
    Main().ShowPage(mw::PAGE_TEST);
    Main().show();
    Main().ShowEndurance();
    CEnduranceWindow* window = Main().EnduranceWindow();
    window->CyclesLabel()->setText(QStringLiteral("cycle 43200, 12:00:00 of 12:00:00, travel 0.102 s, overshoot "
                                                  "12.5 %, peak load 1000, error 20 counts"));
    window->TrendLabel()->setText(QStringLiteral("first hour: 3600 cycles, travel 0.102 s, overshoot 0.0 %, peak "
                                                 "load 360, error 0.0 counts\nlast hour:  3600 cycles, travel "
                                                 "0.102 s, overshoot 0.0 %, peak load 360, error 0.0 counts"));
    window->AlarmLabel()->setText(QStringLiteral("Alarm: failed reads: 25 requests failed in a row (failed_reads "
                                                 "..24, cycle 43199)"));
    for (const QSize grow : {QSize(0, 0), QSize(300, 200)}) {
        window->resize(window->minimumSizeHint() + grow);
        Settle();
        for (const std::string& clip : Clipped(window))
            ADD_FAILURE() << grow.width() << ": " << clip;
    }
    // As narrow as it opens on a small screen, 400 pixels: the lines wrap,
    // and the window is tall enough for all of them.
    window->resize(400, window->height());
    Settle();
    EXPECT_EQ(window->width(), 400);
    ExpectWrappedTextsShow(window, {window->CyclesLabel(), window->TrendLabel(), window->AlarmLabel()});
}

// The Frequency response window: nothing clips at its smallest or larger,
// with its longest texts shown, and they wrap.
TEST_F(ResizeTest, TheResponseWindowClipsNothingSmallOrLarge)
{
    Main().ShowPage(mw::PAGE_TEST);
    Main().show();
    Main().ShowResponse();
    CResponseWindow* window = Main().ResponseWindow();
    window->SummaryLabel()->setText(QStringLiteral("Bandwidth (-3 dB): not resolved: above 2.977 Hz; phase -90\u00b0 at: "
                                                   "not resolved: above 2.977 Hz; peak: +1.25 dB at 12.5 Hz."));
    window->UnresolvedLabel()->setText(QStringLiteral("Not resolved, left out of the plot: 4 Hz, 5.04 Hz, 6.35 Hz, "
                                                      "8 Hz (the link could not sample them often enough; see the "
                                                      "table)."));
    window->StatusLabel()->setText(QStringLiteral("Cancelled after 11 of 12 frequencies. Torque could not be put "
                                                  "back: the servo did not answer (a timeout after 3 tries)."));
    for (const QSize grow : {QSize(0, 0), QSize(300, 200)}) {
        window->resize(window->minimumSizeHint() + grow);
        Settle();
        for (const std::string& clip : Clipped(window))
            ADD_FAILURE() << grow.width() << ": " << clip;
        ExpectWrappedTextsShow(window, {window->SummaryLabel(), window->UnresolvedLabel(), window->StatusLabel()});
    }
}

// The History database dialog: the connection test's error and the
// ~/.pgpass advice wrap, and the dialog grows down for all their lines, at
// its opening width and narrower.
TEST_F(ResizeTest, TheHistoryDatabaseDialogShowsTheWholeErrorAndAdvice)
{
    CHistoryDatabaseDialog dialog(m_dir.filePath(QStringLiteral("quelmar.conf")));
    dialog.SharedButton()->click();
    dialog.show();
    Settle();
    dialog.TestLabel()->setText(
        QStringLiteral("Could not connect to postgresql://line@db.example:5432/history: connection to server at "
                       "\"db.example\" (192.0.2.7), port 5432 failed: FATAL:  password authentication failed for "
                       "user \"line\" QPSQL: Unable to connect\nThe password typed in the address was left out, as "
                       "it will be when kept."));
    for (const int width : {dialog.width(), 400}) {
        SCOPED_TRACE(width);
        dialog.resize(width, dialog.height());
        Settle();
        ExpectWrappedTextsShow(&dialog, {dialog.TestLabel(), dialog.PasswordLabel()});
    }
}

// Every window opens inside the screen's available area: at its own size
// where that fits, made smaller where it does not (the packet monitor's
// 200 digits), never smaller than it may be.
TEST_F(ResizeTest, EveryWindowOpensInsideTheScreen)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The screens CTest gives this program hold the main window whole.
    ASSERT_TRUE(screen.width() >= Main().minimumWidth() && screen.height() >= Main().minimumHeight())
        << "screen " << Describe(screen) << " for a window of at least " << Main().minimumWidth() << "x"
        << Main().minimumHeight() << "; run through CTest";

    Settle();
    ASSERT_TRUE(m_app->Chooser()->isVisible());
    Main().ShowPage(mw::PAGE_TEST);
    Main().show();
    Main().ShowMonitor();
    Main().ShowHistory();
    Main().ShowCompare();
    Main().ShowEndurance();
    Main().ShowResponse();
    Main().Action(QStringLiteral("guide"))->trigger();
    Settle();
    const std::vector<QWidget*> windows = {m_app->Chooser(),        &Main(),
                                           Main().MonitorWindow(),  Main().HistoryWindow(),
                                           Main().CompareWindow(),  Main().EnduranceWindow(),
                                           Main().ResponseWindow(), QApplication::activeWindow()};
    for (QWidget* window : windows) {
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(Available(window).contains(window->geometry()))
            << CWindowPlaces::KeyOf(window).toStdString() << " at " << Describe(window->geometry()) << " on "
            << Describe(Available(window));
        EXPECT_TRUE(NativeScreen(window).contains(NativeRect(window)))
            << CWindowPlaces::KeyOf(window).toStdString() << " at " << Describe(NativeRect(window))
            << " native pixels on " << Describe(NativeScreen(window));
        EXPECT_GE(window->width(), window->minimumWidth());
        EXPECT_GE(window->height(), window->minimumHeight());
    }
    EXPECT_EQ(CWindowPlaces::KeyOf(QApplication::activeWindow()), QStringLiteral("guide"));
}

// A desktop font so large that the template and its bars are taller than
// the screen: the main window opens inside the screen, and the template,
// at its places on the canvas, scrolls; every control can be scrolled into
// view. A window the screen holds has no scroll bar.
TEST_F(ResizeTest, WhereTheTemplateCannotFitTheWindowFitsAndThePageScrolls)
{
    const QFont before = QApplication::font();
    const struct Restore {
        QFont font;
        ~Restore() { QApplication::setFont(font); }
    } restore{before};
    m_app.reset();
    // The smallest point size at which the template alone is taller than
    // the screen.
    QFont large = before;
    const int screenHeight = QGuiApplication::primaryScreen()->availableGeometry().height();
    for (int points = before.pointSize(); DialogUnits::Of(large).Y(313) <= screenHeight; ++points)
        large.setPointSize(points);
    QApplication::setFont(large);
    Start();
    Main().ShowPage(mw::PAGE_TEST);
    Main().show();
    Settle();

    const QRect screen = Available(&Main());
    const DialogUnits units = Main().Units();
    ASSERT_GT(units.Y(313) + Main().MenuBar()->height() + Main().StatusBar()->height(), screen.height())
        << "the font must make the template taller than the screen";
    EXPECT_TRUE(screen.contains(Main().geometry())) << Describe(Main().geometry()) << " on " << Describe(screen);
    EXPECT_TRUE(NativeScreen(&Main()).contains(NativeRect(&Main()))) << Describe(NativeRect(&Main()));
    QScrollArea* scroll = Main().PageScroll();
    ASSERT_NE(scroll, nullptr);
    EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
    // Wide enough for the template beside the bar, where the screen is.
    if (screen.width() >= units.X(399) + scroll->verticalScrollBar()->width()) {
        EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
    }
    EXPECT_EQ(scroll->geometry().top(), Main().MenuBar()->geometry().bottom() + 1);
    EXPECT_EQ(scroll->geometry().bottom() + 1, Main().StatusBar()->y());
    // The template keeps its places: on the canvas, up by the menu bar.
    EXPECT_EQ(Main().m_tab->pos(), units.Rect(QRect(7, 7, 385, 299)).topLeft());
    EXPECT_GE(Main().PageCanvas()->width(), units.X(399));
    EXPECT_GE(Main().PageCanvas()->height(), units.Y(313));
    for (const auto& item : Main().m_pTestPage->TemplateItems())
        EXPECT_EQ(item.control->geometry(), units.Rect(item.dlu)) << item.control->objectName().toStdString();
    // The robot group's START, at the template's bottom: scrolled to, whole
    // in view.
    QWidget* start = Main().m_pTestPage->Control(tp::IDC_ROBOT_START);
    scroll->ensureWidgetVisible(start);
    Settle();
    const QRect shown(start->mapTo(scroll->viewport(), QPoint(0, 0)), start->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(shown)) << Describe(shown);

    // At the desktop's own font the screen holds the template: no scroll bar.
    m_app.reset();
    QFile::remove(PlacesFile()); // not where the large window was
    QApplication::setFont(before);
    Start();
    Main().ShowPage(mw::PAGE_TEST);
    Main().show();
    Settle();
    EXPECT_FALSE(Main().PageScroll()->verticalScrollBar()->isVisible());
    EXPECT_FALSE(Main().PageScroll()->horizontalScrollBar()->isVisible());
    EXPECT_EQ(Main().size(), Main().minimumSize());
}

// Closed and opened again in the next run: each window where it was, as
// large as it was, maximised if it was. A place off the screen (a screen
// unplugged, another scale factor) comes back inside it.
TEST_F(ResizeTest, WindowsOpenWhereTheyWereInTheLastRun)
{
    const QRect screen = Available(m_app->Chooser());
    const QRect mainPlace(screen.topLeft() + QPoint(20, 10), Main().minimumSize() + QSize(60, 40));
    Main().ShowPage(mw::PAGE_SCOPE);
    Main().show();
    Settle();
    Main().setGeometry(mainPlace);
    Main().ShowMonitor();
    Settle();
    const QRect monitorPlace(screen.topLeft() + QPoint(50, 30), Main().MonitorWindow()->minimumSizeHint() + QSize(80, 60));
    Main().MonitorWindow()->setGeometry(monitorPlace);
    Main().ShowHistory();
    Settle();
    Main().HistoryWindow()->showMaximized();
    Settle();
    Main().ShowCompare();
    Settle();
    Main().CompareWindow()->close(); // kept as it closes
    Settle();
    ASSERT_TRUE(QFile::exists(PlacesFile()));
    const QRect comparePlace = Main().CompareWindow()->geometry();

    Start(); // the program ends, keeping the places of its open windows, and starts again
    EXPECT_EQ(m_app->Chooser()->geometry().size(), m_app->Chooser()->minimumSize());
    Main().ShowPage(mw::PAGE_SCOPE);
    Main().show();
    Main().ShowMonitor();
    Main().ShowHistory();
    Main().ShowCompare();
    Settle();
    EXPECT_EQ(Main().geometry(), mainPlace);
    EXPECT_EQ(Main().MonitorWindow()->geometry(), monitorPlace);
    EXPECT_TRUE(Main().HistoryWindow()->isMaximized());
    EXPECT_EQ(Main().CompareWindow()->geometry(), comparePlace);

    // Kept off the screen and larger than it: back inside it.
    m_app.reset();
    {
        QSettings places(PlacesFile(), QSettings::IniFormat);
        places.setValue(QStringLiteral("CMonitorWindow/geometry"),
                        QRect(screen.right() + 500, screen.top() - 300, screen.width() * 2, screen.height() + 100));
        places.setValue(QStringLiteral("CServoMain/geometry"),
                        QRect(screen.right() - 10, screen.bottom() - 10, 50, 50));
    }
    Start();
    Main().show();
    Main().ShowMonitor();
    Settle();
    for (QWidget* window : {static_cast<QWidget*>(&Main()), static_cast<QWidget*>(Main().MonitorWindow())}) {
        EXPECT_TRUE(Available(window).contains(window->geometry()))
            << CWindowPlaces::KeyOf(window).toStdString() << " at " << Describe(window->geometry());
    }
    EXPECT_EQ(Main().size(), Main().minimumSize());
    EXPECT_EQ(Main().MonitorWindow()->size(), Available(Main().MonitorWindow()).size());
}

// A file that cannot be written, or a link in its place: nothing counts as
// kept, the link is left as it is, and the status bar says so.
TEST_F(ResizeTest, PlacesThatCannotBeKeptAreReported)
{
    m_app.reset();
    const QString target = m_dir.filePath(QStringLiteral("elsewhere.conf"));
    ASSERT_TRUE(QFile(target).open(QIODevice::WriteOnly));
    const struct {
        const char* name;
        QString file;
        const char* says;
    } cases[] = {
        {"a folder that is a file", target + QStringLiteral("/windows.conf"), "could not be kept"},
        {"a symbolic link", m_dir.filePath(QStringLiteral("link.conf")), "symbolic link"},
    };
    ASSERT_TRUE(QFile::link(target, cases[1].file));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_app = std::make_unique<CQuelmarApp>(m_backend);
        m_app->SetWindowPlacesFile(c.file);
        ASSERT_TRUE(m_app->InitInstance());
        Main().ShowPage(mw::PAGE_TEST);
        Main().show();
        Main().ShowMonitor();
        Settle();
        Main().MonitorWindow()->close();
        Settle();
        EXPECT_NE(Main().StatusBar()->currentMessage().indexOf(QString::fromLatin1(c.says)), -1)
            << Main().StatusBar()->currentMessage().toStdString();
        EXPECT_FALSE(m_app->WindowPlaces()->Save());
        m_app.reset();
    }
    QFile written(target);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.size(), 0) << "written through the link";
}

// Fitting a rectangle into the screen's area.
TEST(WindowPlacesTest, FitsARectangleInsideTheArea)
{
    const QRect area(0, 30, 1000, 600);
    const struct {
        const char* name;
        QRect wanted;
        QSize minimum;
        QRect fitted;
    } cases[] = {
        {"inside", {100, 100, 400, 300}, {0, 0}, {100, 100, 400, 300}},
        {"past the right and bottom", {800, 500, 400, 300}, {0, 0}, {600, 330, 400, 300}},
        {"above and left of it", {-50, 0, 400, 300}, {0, 0}, {0, 30, 400, 300}},
        {"larger than it", {200, 200, 1400, 1080}, {0, 0}, {0, 30, 1000, 600}},
        {"larger, may not shrink", {200, 200, 1400, 300}, {1200, 100}, {0, 200, 1200, 300}},
        {"on another screen", {3000, 2000, 400, 300}, {0, 0}, {600, 330, 400, 300}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CWindowPlaces::FitInside(c.wanted, c.minimum, area), c.fitted) << c.name;
}


// SCOPE's sweep window: its table takes what the window grows by, nothing
// clips small or large, it opens inside the screen and comes back where it
// was in the next run.
TEST_F(ResizeTest, TheSweepWindowGrowsOpensInsideTheScreenAndKeepsItsPlace)
{
    ShowScope();
    Main().ScopePage()->OnSweep();
    Settle();
    CSweepPanel* panel = Main().ScopePage()->SweepPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(Available(panel).contains(panel->geometry())) << Describe(panel->geometry());
    panel->resize(panel->minimumSizeHint());
    Settle();
    const QSize small = panel->size();
    const QSize tableSmall = panel->m_pTable->size();
    for (const std::string& clip : Clipped(panel))
        ADD_FAILURE() << "small: " << clip;
    panel->resize(small + QSize(250, 180));
    Settle();
    EXPECT_EQ(panel->m_pTable->size(), tableSmall + QSize(250, 180));
    for (const std::string& clip : Clipped(panel))
        ADD_FAILURE() << "large: " << clip;

    const QRect place(Available(panel).topLeft() + QPoint(40, 20), small + QSize(100, 60));
    panel->setGeometry(place);
    Settle();
    panel->close();
    ASSERT_TRUE(m_app->WindowPlaces()->Save());
    Start();
    ShowScope();
    Main().ScopePage()->OnSweep();
    Settle();
    EXPECT_EQ(Main().ScopePage()->SweepPanel()->geometry(), place);
}

} // namespace
