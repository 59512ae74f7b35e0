// The History and Compare windows over a history folder of their own
// (XDG_DATA_HOME in a temporary folder), the PROGRAM page reporting to the
// journal, and the simulated programmer: what they list and show, and that
// "Load into page" puts a configuration on the page without a byte on the
// wire.

#include "programpagefixture.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QLabel>
#include <QLineEdit>
#include <QCheckBox>
#include <QRadioButton>
#include <QDateTimeEdit>
#include <QSignalSpy>
#include <QTableView>
#include <QItemSelectionModel>
#include <QClipboard>
#include <QGuiApplication>
#include <functional>

#include "history/configjournal.h"
#include "history/historydb.h"
#include "history/historysettings.h"
#include "pages/history/comparewindow.h"
#include "pages/history/historydbdialog.h"
#include "pages/history/historytexts.h"
#include "pages/history/historywindow.h"
#include "settings/settingdiff.h"
#include "unitstable.h"

using namespace pg;

// Failures show texts as text.
static void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

const QString ARROW = QStringLiteral(" \u2192 ");
const QString MICRO = QStringLiteral("\u00b5s");

HistoryImage DefaultImage()
{
    RegisterImage registers{};
    LoadConfigDefaults(registers.data());
    return HistoryImageOf(registers.data());
}

HistoryImage WithReg16(HistoryImage image, uint8_t address, int value)
{
    SetReg16(image.data(), address, static_cast<uint16_t>(value));
    return image;
}

QByteArray Bytes(const HistoryImage& image)
{
    return QByteArray(reinterpret_cast<const char*>(image.data()), int(image.size()));
}

QByteArray PageBytes(const ServoPG& page)
{
    return QByteArray(reinterpret_cast<const char*>(page.m_config.data()), CONFIG_AREA_SIZE);
}

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QString ItemText(const QTableWidget* table, int row, int column)
{
    const QTableWidgetItem* item = table->item(row, column);
    return item ? item->text() : QStringLiteral("<no item>");
}

// The History window's model reads on a thread of its own: the count once
// it is in, a row's texts once its page is.
int RowCount(const QTableView* table)
{
    if (const auto* model = qobject_cast<const CHistoryModel*>(table->model())) {
        EXPECT_TRUE(QTest::qWaitFor([model] { return !model->Busy(); }, 10000)) << "the count never came";
    }
    return table->model()->rowCount();
}

QString ItemText(const QTableView* table, int row, int column, int role = Qt::DisplayRole)
{
    if (const auto* model = qobject_cast<const CHistoryModel*>(table->model())) {
        if (row < RowCount(table)) {
            EXPECT_TRUE(QTest::qWaitFor([model, row] { return model->Entry(row) != nullptr; }, 10000))
                << "row " << row << " never came";
        }
    }
    const QModelIndex index = table->model()->index(row, column);
    return index.isValid() ? table->model()->data(index, role).toString() : QStringLiteral("<no item>");
}

// Bold on a coloured background.
bool Highlighted(const QTableWidget* table, int row, int column)
{
    const QTableWidgetItem* item = table->item(row, column);
    const bool bold = item && item->font().bold();
    const bool coloured = item && item->background().style() != Qt::NoBrush;
    EXPECT_EQ(bold, coloured) << "row " << row << " column " << column;
    return bold && coloured;
}

void ClickButton(QAbstractButton* button)
{
    ASSERT_TRUE(button->isEnabled()) << button->text().toStdString();
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
}

// Picks an item of a combo box as the user does (activated).
void Choose(QComboBox* box, int index)
{
    ASSERT_GE(index, 0);
    box->setCurrentIndex(index);
    emit box->activated(index);
}

class HistoryWindowsTest : public ProgramPageTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(data.isValid());
        savedXdg = qgetenv("XDG_DATA_HOME");
        xdgWasSet = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
        store = std::make_unique<CHistoryDb>(HistoryDatabaseFile(false));
        ASSERT_TRUE(store->Where().startsWith(data.path())) << store->Where().toStdString();
        journal = std::make_unique<CConfigJournal>(store.get());
        ProgramPageTest::SetUp();
        session.AttachConfigObserver(journal.get());
        page->SetJournal(journal.get());
    }

    void TearDown() override
    {
        history.reset();
        compare.reset();
        if (page)
            page->SetJournal(nullptr);
        session.DetachConfigObserver(journal.get());
        journal.reset();
        store.reset();
        if (xdgWasSet)
            qputenv("XDG_DATA_HOME", savedXdg);
        else
            qunsetenv("XDG_DATA_HOME");
    }

    // An entry `daysAgo` days old, straight into the store.
    HistoryEntry Add(const HistoryImage& image, double daysAgo, HistoryKind kind = HistoryKind::Read)
    {
        HistoryEntry entry = kind == HistoryKind::Read
                                 ? MakeReadEntry(image)
                                 : MakeWrittenEntry(image, {{REG_DIRECTION, {image[REG_DIRECTION]}}},
                                                    QStringLiteral("Direction"));
        entry.time = QDateTime::currentDateTimeUtc().addMSecs(-qint64(daysAgo * 86400000.0));
        entry.time = QDateTime::fromMSecsSinceEpoch(entry.time.toMSecsSinceEpoch(), Qt::UTC);
        QString error;
        EXPECT_TRUE((error = store->Add(entry).error).isEmpty()) << error.toStdString();
        return entry;
    }

    CHistoryWindow& History()
    {
        history = std::make_unique<CHistoryWindow>(*store, *journal, *page);
        history->show();
        RowCount(history->Table());
        return *history;
    }
    CCompareWindow& Compare()
    {
        compare = std::make_unique<CCompareWindow>(*store, *journal, *page);
        compare->show();
        return *compare;
    }

    QString Cell(int setting, int column) const { return ItemText(compare->Table(), setting, column); }
    static int Row(SettingId id) { return CCompareWindow::RowOf(id); }

    QTemporaryDir data;
    QTemporaryDir files;
    QByteArray savedXdg;
    bool xdgWasSet = false;
    std::unique_ptr<CHistoryDb> store;
    std::unique_ptr<CConfigJournal> journal;
    std::unique_ptr<CHistoryWindow> history;
    std::unique_ptr<CCompareWindow> compare;
};

// ---- History ---------------------------------------------------------------------

TEST_F(HistoryWindowsTest, HistoryListsNewestFirstWithKindSourceAndChangesAndFollowsNewEntries)
{
    const HistoryEntry old = Add(WithReg16(DefaultImage(), REG_MAX_ANGLE, 614), 3); // 60 %
    CHistoryWindow& window = History();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("History"));
    QTableView* table = window.Table();
    ASSERT_EQ(RowCount(table), 1);
    EXPECT_EQ(ItemText(table, 0, CHistoryWindow::COL_CHANGES), QStringLiteral("\u2014")) << "nothing before it";

    // Made through the page: a READ of the servo (at its defaults), then SET
    // of the end points with Max moved to 80 %.
    Click(IDC_READ);
    ASSERT_EQ(RowCount(table), 2) << "the window follows the journal";
    Drag(IDC_MAX_ANGLE, 818);
    Click(IDC_SET_ANGLES);
    ASSERT_EQ(RowCount(table), 3);

    const struct {
        const char* kind;
        const char* source;
    } rows[] = {{"written", "SET EPA"}, {"read", "READ"}, {"read", "READ"}};
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(ItemText(table, r, CHistoryWindow::COL_KIND), rows[r].kind) << r;
        EXPECT_EQ(ItemText(table, r, CHistoryWindow::COL_SOURCE), rows[r].source) << r;
    }
    const QString written = ItemText(table, 0, CHistoryWindow::COL_CHANGES);
    // SET EPA sent all four end points; only Max changed.
    EXPECT_EQ(written, QStringLiteral("Max (EPA) 75.0% (767 counts, 150.0\u00b0)") + ARROW +
                           QStringLiteral("80.0% (818 counts, 159.9\u00b0)"));
    EXPECT_EQ(ItemText(table, 1, CHistoryWindow::COL_CHANGES), QStringLiteral("Max (EPA) 60.0% (614 counts, 120.0\u00b0)") +
                                                                   ARROW + QStringLiteral("75.0% (767 counts, 150.0\u00b0)"));
    // One change a line in the tooltip; a value keeps its parentheses whole.
    EXPECT_EQ(ItemText(table, 0, CHistoryWindow::COL_CHANGES, Qt::ToolTipRole), written);

    // Local time to the second, in one form in every locale.
    const QString time = ItemText(table, 2, CHistoryWindow::COL_TIME);
    const QDateTime shown = QDateTime::fromString(time, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    ASSERT_TRUE(shown.isValid()) << time.toStdString();
    EXPECT_EQ(shown.toSecsSinceEpoch(), old.time.toSecsSinceEpoch()) << time.toStdString();
    EXPECT_TRUE(window.NotesLabel()->text().isEmpty());
}

TEST_F(HistoryWindowsTest, HistorySaysHowManyOldEntriesWereImported)
{
    // The folder of an earlier version, with one file that cannot be read.
    const QString folder = HistoryFolder(false);
    {
        CHistoryStore old(folder);
        for (int i = 0; i < 2; ++i) {
            HistoryEntry entry = MakeReadEntry(DefaultImage());
            entry.time = QDateTime::currentDateTimeUtc().addDays(-3 + i);
            ASSERT_TRUE(old.Add(entry));
        }
    }
    WriteFile(folder + QStringLiteral("/20250314T092653.123Z-0000-9f86d081.dat"), QByteArray("not an entry"));
    EXPECT_EQ(store->ImportFolder(folder).value, 2);
    Add(DefaultImage(), 1);

    CHistoryWindow& window = History();
    EXPECT_EQ(RowCount(window.Table()), 3);
    const QString notes = window.NotesLabel()->text();
    EXPECT_EQ(notes, QStringLiteral("2 entries from the history folder \"%1\" were imported; the folder was left as "
                                    "it is. 1 file could not be read and was left out.")
                         .arg(folder));
    EXPECT_FALSE(window.NotesLabel()->isHidden());
}

TEST_F(HistoryWindowsTest, HistoryLoadIntoPagePutsTheEntryOnThePageAndSendsNothing)
{
    const HistoryImage image = WithReg16(WithReg16(DefaultImage(), REG_MAX_ANGLE, 614), REG_MIN_PULSE, 1000);
    Add(image, 2);
    Add(DefaultImage(), 1);
    CHistoryWindow& window = History();
    EXPECT_FALSE(window.LoadButton()->isEnabled()) << "nothing selected";

    window.Table()->selectRow(1);
    programmer.ClearLog();
    ClickButton(window.LoadButton());

    EXPECT_TRUE(WireLog(programmer).empty());
    EXPECT_EQ(PageBytes(*page).toHex(' '), Bytes(image).toHex(' '));
    EXPECT_EQ(Text(IDC_MIN_PULSE_LABEL), QStringLiteral("Min:1000"));
    EXPECT_EQ(Text(IDC_MAX_ANGLE_LABEL),
              QStringLiteral("Max:") + QString::fromStdString(ShownText(Setting(SettingId::MaxAngle), 614)));
    // Laid over the page and kept nowhere: unsaved, since the servo is not
    // known to hold it.
    EXPECT_TRUE(page->HasUnwrittenChanges());
    EXPECT_TRUE(prompter.shown.empty());
}

// The ID column shows an ID's start, the tooltip and Ctrl+C the whole; the
// buttons act on the selected entry and say what they did.
TEST_F(HistoryWindowsTest, HistoryShowsIdsComparesAndSaysWhatItLoaded)
{
    const HistoryEntry older = Add(DefaultImage(), 2);
    Add(DefaultImage(), 1);
    CHistoryWindow& window = History();
    QAbstractItemModel* model = window.Table()->model();
    EXPECT_EQ(model->headerData(CHistoryWindow::COL_ID, Qt::Horizontal).toString(), QStringLiteral("ID"));
    EXPECT_EQ(ItemText(window.Table(), 1, CHistoryWindow::COL_ID), older.id.left(8));
    EXPECT_EQ(ItemText(window.Table(), 1, CHistoryWindow::COL_ID, Qt::ToolTipRole), older.id);
    EXPECT_FALSE(window.CompareButton()->isEnabled()) << "nothing selected";
    EXPECT_FALSE(window.CopySelectedId());

    window.Table()->selectRow(1);
    ASSERT_TRUE(window.CopySelectedId());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), older.id);

    QSignalSpy compare(&window, &CHistoryWindow::CompareRequested);
    QSignalSpy note(&window, &CHistoryWindow::Note);
    ClickButton(window.CompareButton());
    ASSERT_EQ(compare.size(), 1);
    EXPECT_EQ(compare.front().front().toString(), older.id);
    ClickButton(window.LoadButton());
    ASSERT_EQ(note.size(), 1);
    EXPECT_TRUE(note.front().front().toString().contains(older.id.left(8))) << note.front().front().toString().toStdString();
    EXPECT_TRUE(note.front().front().toString().contains(QStringLiteral("PROGRAM page")));

    // Compare opens on the entry chosen, and its Load says so too.
    CCompareWindow& compareWindow = Compare();
    compareWindow.ChooseEntry(older.id);
    EXPECT_EQ(compareWindow.SourceBox()->currentData(Qt::UserRole + 1).toString(), older.id);
    ASSERT_TRUE(compareWindow.LoadButton()->isEnabled());
    QSignalSpy loaded(&compareWindow, &CCompareWindow::Note);
    ClickButton(compareWindow.LoadButton());
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_TRUE(loaded.front().front().toString().startsWith(QStringLiteral("The entry of ")));
}

TEST_F(HistoryWindowsTest, HistoryRemovesOlderEntriesOnlyAfterYes)
{
    Add(DefaultImage(), 40);
    Add(DefaultImage(), 35, HistoryKind::Written);
    const HistoryEntry recent = Add(DefaultImage(), 1);
    CHistoryWindow& window = History();
    window.DaysBox()->setValue(30);

    prompter.answers = {false};
    ClickButton(window.RemoveButton());
    ASSERT_EQ(prompter.Questions().size(), 1u);
    const QString question = prompter.Questions().front();
    EXPECT_TRUE(question.contains(QStringLiteral("2 history entries")) && question.contains(QStringLiteral("30 days")))
        << question.toStdString();
    EXPECT_EQ(prompter.shown.back().title, QStringLiteral("History"));
    EXPECT_EQ(RowCount(window.Table()), 3);
    EXPECT_EQ(store->Load().entries.size(), 3u) << "No removes nothing";

    prompter.answers = {true};
    ClickButton(window.RemoveButton());
    EXPECT_EQ(prompter.Questions().size(), 2u);
    ASSERT_EQ(RowCount(window.Table()), 1);
    ASSERT_EQ(store->Load().entries.size(), 1u);
    EXPECT_EQ(store->Load().entries.front().id, recent.id);

    // Nothing older: said, not asked.
    window.DaysBox()->setValue(100);
    ClickButton(window.RemoveButton());
    EXPECT_EQ(prompter.Questions().size(), 2u);
    EXPECT_EQ(prompter.Messages(), std::vector<QString>{QStringLiteral("No history entries are older than 100 days.")});
    EXPECT_EQ(store->Load().entries.size(), 1u);
}

// The table reads the database a page at a time: every row of a history
// longer than a page shows its own entry, the last row of a page its
// changes against the first of the next, and the filters narrow what is
// counted and shown. A new entry comes in as a row at the top: the rest is
// not read again and the selection stays on its entry.
TEST_F(HistoryWindowsTest, HistoryReadsPagesFiltersAndTakesNewEntriesAtTheTop)
{
    const int total = CHistoryModel::PAGE_ROWS * 2 + 30;
    for (int i = 0; i < total; ++i) {
        HistoryEntry entry = i % 3 == 2 ? MakeWrittenEntry(WithReg16(DefaultImage(), REG_MAX_ANGLE, 600 + i),
                                                            {{REG_MAX_ANGLE, {uint8_t(600 + i), uint8_t((600 + i) >> 8)}}},
                                                            QStringLiteral("SET EPA %1").arg(i))
                                        : MakeReadEntry(WithReg16(DefaultImage(), REG_MAX_ANGLE, 600 + i));
        if (i == 8)
            entry.kind = HistoryKind::Restored;
        entry.time = QDateTime::fromMSecsSinceEpoch(QDateTime::currentDateTimeUtc().toMSecsSinceEpoch(), Qt::UTC)
                         .addSecs(-3600 * (total - i));
        QString error;
        ASSERT_TRUE((error = store->Add(entry).error).isEmpty()) << error.toStdString();
    }
    CHistoryWindow& window = History();
    QTableView* table = window.Table();
    ASSERT_EQ(RowCount(table), total);
    EXPECT_EQ(window.CountLabel()->text(), QStringLiteral("%1 history entries").arg(total));
    // Rows of every page, newest first, each its own entry.
    for (int row : {0, CHistoryModel::PAGE_ROWS - 1, CHistoryModel::PAGE_ROWS, total - 1, 5}) {
        const int i = total - 1 - row;
        EXPECT_EQ(ItemText(table, row, CHistoryWindow::COL_SOURCE),
                  i % 3 == 2 ? QStringLiteral("SET EPA %1").arg(i) : QStringLiteral("READ"))
            << row;
    }
    // The last row of the first page against the row below it, on the next.
    EXPECT_TRUE(ItemText(table, CHistoryModel::PAGE_ROWS - 1, CHistoryWindow::COL_CHANGES).contains(ARROW));
    EXPECT_EQ(ItemText(table, total - 1, CHistoryWindow::COL_CHANGES), QStringLiteral("\u2014"));
    EXPECT_EQ(ItemText(table, total - 1 - 8, CHistoryWindow::COL_KIND), QStringLiteral("restored"));
    EXPECT_EQ(ItemText(table, 0, CHistoryWindow::COL_STATION), QSysInfo::machineHostName());

    const struct {
        const char* what;
        std::function<void()> set;
        int rows;
    } filters[] = {
        {"kind", [&] { Choose(window.KindBox(), window.KindBox()->findText(QStringLiteral("written"))); }, 75},
        {"kind and source",
         [&] { QTest::keyClicks(window.SourceEdit(), QStringLiteral("epa 1")); }, 3 + 33},
        {"no such station", [&] { QTest::keyClicks(window.StationEdit(), QStringLiteral("elsewhere")); }, 0},
        {"every kind, the text anywhere",
         [&] {
             window.StationEdit()->clear();
             window.SourceEdit()->clear();
             Choose(window.KindBox(), 0);
             QTest::keyClicks(window.TextEdit(), QStringLiteral("EPA 22"));
         },
         3},
        {"the last ten hours",
         [&] {
             window.TextEdit()->clear();
             window.SinceEdit()->setDateTime(QDateTime::currentDateTime().addSecs(-3600 * 10 - 60));
             window.SinceBox()->click();
         },
         10},
        {"none, after the time span ends",
         [&] {
             window.UntilEdit()->setDateTime(QDateTime::currentDateTime().addSecs(-3600 * 10 - 30));
             window.UntilBox()->click();
         },
         0},
    };
    for (const auto& f : filters) {
        f.set();
        window.ApplyFilter();
        EXPECT_EQ(RowCount(table), f.rows) << f.what;
        EXPECT_EQ(window.CountLabel()->text(), QStringLiteral("%1 of %2 history entries").arg(f.rows).arg(total))
            << f.what;
    }
    window.SinceBox()->click();
    window.UntilBox()->click();
    ASSERT_EQ(RowCount(table), total);

    table->selectRow(5);
    const QString selected = ItemText(table, 5, CHistoryWindow::COL_TIME);
    QSignalSpy resets(window.Model(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(window.Model(), &QAbstractItemModel::rowsInserted);
    Click(IDC_READ);
    EXPECT_EQ(RowCount(table), total + 1);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(ItemText(table, 0, CHistoryWindow::COL_SOURCE), QStringLiteral("READ"));
    ASSERT_EQ(table->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(table->selectionModel()->selectedRows().front().row(), 6);
    EXPECT_EQ(ItemText(table, 6, CHistoryWindow::COL_TIME), selected);
}

// The kind filter offers every kind, "checked" and "response" among them;
// each of those shows its own entries only, and a reading of the servo
// shows what changed against the entry before it, as a read does.
TEST_F(HistoryWindowsTest, HistoryKindFilterListsEveryKindAndFindsChecksAndResponses)
{
    Add(DefaultImage(), 3);
    HistoryEntry check = MakeCheckedEntry(DefaultImage(), QStringLiteral("{\"verdict\": \"PASS\"}"),
                                          QStringLiteral("quelmar-cli check"));
    HistoryEntry response = MakeResponseEntry(WithReg16(DefaultImage(), REG_MAX_ANGLE, 614),
                                              QStringLiteral("{\"outcome\": \"DONE\"}"),
                                              QStringLiteral("quelmar-cli response"));
    for (HistoryEntry* entry : {&check, &response}) {
        entry->time = QDateTime::fromMSecsSinceEpoch(QDateTime::currentDateTimeUtc().toMSecsSinceEpoch(), Qt::UTC)
                          .addSecs(entry == &check ? -7200 : -3600);
        QString error;
        ASSERT_TRUE((error = store->Add(*entry).error).isEmpty()) << error.toStdString();
    }
    CHistoryWindow& window = History();
    QStringList offered;
    for (int i = 1; i < window.KindBox()->count(); ++i)
        offered << window.KindBox()->itemText(i);
    EXPECT_EQ(offered, (QStringList{"read", "written", "restored", "checked", "response"}));
    QTableView* table = window.Table();
    ASSERT_EQ(RowCount(table), 3);
    EXPECT_EQ(ItemText(table, 0, CHistoryWindow::COL_KIND), QStringLiteral("response"));
    EXPECT_EQ(ItemText(table, 0, CHistoryWindow::COL_CHANGES),
              QStringLiteral("Max (EPA) 75.0% (767 counts, 150.0\u00b0)") + ARROW +
                  QStringLiteral("60.0% (614 counts, 120.0\u00b0)"));
    EXPECT_EQ(ItemText(table, 1, CHistoryWindow::COL_CHANGES), QStringLiteral("\u2014"));

    const struct {
        const char* kind;
        const char* source;
    } kinds[] = {{"checked", "quelmar-cli check"}, {"response", "quelmar-cli response"}};
    for (const auto& k : kinds) {
        Choose(window.KindBox(), window.KindBox()->findText(QLatin1String(k.kind)));
        window.ApplyFilter();
        ASSERT_EQ(RowCount(table), 1) << k.kind;
        EXPECT_EQ(ItemText(table, 0, CHistoryWindow::COL_KIND), QLatin1String(k.kind));
        EXPECT_EQ(ItemText(table, 0, CHistoryWindow::COL_SOURCE), QLatin1String(k.source));
    }
}

// ---- the history database's Settings dialog ------------------------------------------

// The choice is kept in the settings file without a password, the
// environment's database wins over it and the dialog says so, and an
// address that is none or a link at the file's name keeps nothing.
TEST_F(HistoryWindowsTest, HistoryDatabaseDialogKeepsTheChoiceWithoutAPassword)
{
    const QString file = files.filePath(QStringLiteral("config/quelmar.conf"));
    const QByteArray savedEnvironment = qgetenv("QUELMAR_DATABASE");
    const bool environmentWasSet = qEnvironmentVariableIsSet("QUELMAR_DATABASE");
    qunsetenv("QUELMAR_DATABASE");
    {
        CHistoryDatabaseDialog dialog(file);
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("History database"));
        EXPECT_TRUE(dialog.DeskButton()->isChecked());
        EXPECT_FALSE(dialog.UrlEdit()->isEnabled());
        EXPECT_TRUE(dialog.DecidedLabel()->isHidden());
        dialog.SharedButton()->click();
        EXPECT_TRUE(dialog.UrlEdit()->isEnabled());
        EXPECT_FALSE(dialog.TestButton()->isEnabled()) << "no address yet";
        QTest::keyClicks(dialog.UrlEdit(), QStringLiteral("postgresql://line:secret@127.0.0.1:1/history"));
        ASSERT_TRUE(dialog.TestButton()->isEnabled());
        dialog.TestButton()->click();
        // Tried as it will be used: without the password.
        EXPECT_TRUE(dialog.TestLabel()->text().startsWith(
            QStringLiteral("Could not connect to postgresql://line@127.0.0.1:1/history: ")))
            << dialog.TestLabel()->text().toStdString();
        EXPECT_TRUE(dialog.TestLabel()->text().contains(QStringLiteral("password typed in the address was left out")));
        EXPECT_TRUE(dialog.PasswordLabel()->text().contains(QStringLiteral("~/.pgpass")));
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.InUse().url, QStringLiteral("postgresql://line@127.0.0.1:1/history"));
    }
    EXPECT_EQ(StoredHistoryDatabase(file), QStringLiteral("postgresql://line@127.0.0.1:1/history"));
    QFile kept(file);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_FALSE(kept.readAll().contains("secret"));

    // What decides, strongest first.
    using From = HistoryDatabaseChoice::From;
    const QString stored = StoredHistoryDatabase(file);
    qputenv("QUELMAR_DATABASE", "postgresql://env@db.example/line");
    EXPECT_EQ(ChooseHistoryDatabase(QStringLiteral("postgresql://opt@h/d"), stored).from, From::Option);
    EXPECT_EQ(ChooseHistoryDatabase(QString(), stored).from, From::Environment);
    {
        CHistoryDatabaseDialog dialog(file);
        EXPECT_TRUE(dialog.SharedButton()->isChecked());
        EXPECT_EQ(dialog.UrlEdit()->text(), stored);
        EXPECT_FALSE(dialog.DecidedLabel()->isHidden());
        EXPECT_TRUE(dialog.DecidedLabel()->text().startsWith(
            QStringLiteral("QUELMAR_DATABASE is set to postgresql://env@db.example/line: it decides")));
        // The desk file alone, kept for when the variable is not set.
        dialog.DeskButton()->click();
        dialog.accept();
        EXPECT_EQ(dialog.InUse().url, QStringLiteral("postgresql://env@db.example/line"));
    }
    qunsetenv("QUELMAR_DATABASE");
    EXPECT_EQ(StoredHistoryDatabase(file), QString());
    EXPECT_EQ(ChooseHistoryDatabase(QString(), QString()).from, From::DeskFile);
    EXPECT_EQ(ChooseHistoryDatabase(QString(), stored).from, From::Settings);

    // Refused: an address that is none (the dialog stays open and says why),
    // and a link where the file belongs.
    {
        CHistoryDatabaseDialog dialog(file);
        dialog.SharedButton()->click();
        QTest::keyClicks(dialog.UrlEdit(), QStringLiteral("history.example"));
        dialog.show();
        dialog.accept();
        EXPECT_TRUE(dialog.isVisible());
        ASSERT_FALSE(prompter.Messages().empty());
        EXPECT_TRUE(prompter.Messages().back().startsWith(QStringLiteral("The history database was not changed: ")));
    }
    EXPECT_EQ(StoredHistoryDatabase(file), QString());
    const QString link = files.filePath(QStringLiteral("link.conf"));
    ASSERT_TRUE(QFile::link(file, link));
    QString why;
    EXPECT_FALSE(StoreHistoryDatabase(QStringLiteral("postgresql://a@b/c"), &why, link));
    EXPECT_TRUE(why.contains(QStringLiteral("symbolic link"))) << why.toStdString();
    EXPECT_EQ(StoredHistoryDatabase(file), QString());

    if (environmentWasSet)
        qputenv("QUELMAR_DATABASE", savedEnvironment);
}

// ---- Compare ---------------------------------------------------------------------

TEST_F(HistoryWindowsTest, CompareShowsPageServoFileAndDefaultsInTheirUnitsAndHighlightsDifferences)
{
    CCompareWindow& window = Compare();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Compare"));
    QTableWidget* table = window.Table();
    ASSERT_EQ(table->rowCount(), int(SETTING_COUNT));
    const QStringList headers = {"Setting", "Unit", "Page", "Servo", "File / entry", "Defaults"};
    for (int c = 0; c < CCompareWindow::COL_COUNT; ++c)
        EXPECT_EQ(table->horizontalHeaderItem(c)->text(), headers[c]);

    const struct {
        SettingId id;
        const char* title;
        QString unit;
        QString value; // page and defaults alike
    } units[] = {
        {SettingId::MaxAngle, "Max (EPA)", QStringLiteral("% of 1023 counts (200\u00b0)"),
         QStringLiteral("75.0% (767 counts, 150.0\u00b0)")},
        {SettingId::MinPulse, "Min (Pulse)", MICRO, "900 " + MICRO},
        {SettingId::OverloadTime, "OverloadT (Overload)", "x20ms (20 ms steps)", "75 x20ms (1500 ms)"},
        {SettingId::Punch, "Punch (Power)", "no unit", "0"},
        {SettingId::Direction, "Direction", "CCW or CW", "CW"},
        {SettingId::DeadBand, "DeadBand", "1 to 5", "2"},
    };
    for (const auto& u : units) {
        EXPECT_EQ(Cell(Row(u.id), CCompareWindow::COL_SETTING), u.title);
        EXPECT_EQ(Cell(Row(u.id), CCompareWindow::COL_UNIT), u.unit);
        EXPECT_EQ(Cell(Row(u.id), CCompareWindow::COL_PAGE), u.value) << u.title;
        EXPECT_EQ(Cell(Row(u.id), CCompareWindow::COL_DEFAULTS), u.value) << u.title;
        EXPECT_EQ(Cell(Row(u.id), CCompareWindow::COL_SERVO), "?") << "nothing known yet";
        EXPECT_EQ(Cell(Row(u.id), CCompareWindow::COL_OTHER), "") << "no file or entry chosen";
    }
    EXPECT_FALSE(window.LoadButton()->isEnabled());

    // SET of the pulse group: the servo's pulse widths become known, nothing else.
    Drag(IDC_MIN_PULSE, 1000);
    Click(IDC_SET_PULSE);
    const int minPulse = Row(SettingId::MinPulse);
    const int maxAngle = Row(SettingId::MaxAngle);
    EXPECT_EQ(Cell(minPulse, CCompareWindow::COL_SERVO), "1000 " + MICRO);
    EXPECT_EQ(Cell(Row(SettingId::MaxPulse), CCompareWindow::COL_SERVO), "2100 " + MICRO);
    EXPECT_EQ(Cell(maxAngle, CCompareWindow::COL_SERVO), "?");
    EXPECT_FALSE(Highlighted(table, maxAngle, CCompareWindow::COL_SERVO));
    EXPECT_FALSE(Highlighted(table, minPulse, CCompareWindow::COL_SERVO));
    EXPECT_TRUE(Highlighted(table, minPulse, CCompareWindow::COL_DEFAULTS));

    // The page changed, not written: the window follows it.
    Drag(IDC_MIN_PULSE, 950);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Cell(minPulse, CCompareWindow::COL_PAGE) == "950 " + MICRO; }, 3000));
    EXPECT_FALSE(Highlighted(table, minPulse, CCompareWindow::COL_PAGE));
    EXPECT_TRUE(Highlighted(table, minPulse, CCompareWindow::COL_SERVO));
    EXPECT_FALSE(Highlighted(table, Row(SettingId::MaxPulse), CCompareWindow::COL_SERVO));

    // A parameter file as the third column.
    const HistoryImage fileImage = WithReg16(DefaultImage(), REG_MAX_ANGLE, 818);
    const QString path = files.filePath(QStringLiteral("servo.dat"));
    WriteFile(path, Bytes(fileImage));
    prompter.openPath = path;
    ClickButton(window.FileButton());
    ASSERT_FALSE(prompter.shown.empty());
    EXPECT_EQ(prompter.shown.back().kind, QStringLiteral("open"));
    EXPECT_EQ(prompter.shown.back().text, QStringLiteral("Servo Files (*.dat)"));
    EXPECT_EQ(table->horizontalHeaderItem(CCompareWindow::COL_OTHER)->text(), QStringLiteral("servo.dat"));
    const QString eighty = QStringLiteral("80.0% (818 counts, 159.9\u00b0)");
    EXPECT_EQ(Cell(maxAngle, CCompareWindow::COL_OTHER), eighty);
    EXPECT_TRUE(Highlighted(table, maxAngle, CCompareWindow::COL_OTHER));
    EXPECT_TRUE(Highlighted(table, minPulse, CCompareWindow::COL_OTHER)) << "900 against the page's 950";
    EXPECT_FALSE(Highlighted(table, Row(SettingId::Speed), CCompareWindow::COL_OTHER));

    // Load into page: the file's bytes on the page, nothing on the wire.
    programmer.ClearLog();
    ClickButton(window.LoadButton());
    EXPECT_TRUE(WireLog(programmer).empty());
    EXPECT_EQ(PageBytes(*page).toHex(' '), Bytes(fileImage).toHex(' '));
    EXPECT_EQ(Cell(maxAngle, CCompareWindow::COL_PAGE), eighty);
    EXPECT_FALSE(Highlighted(table, maxAngle, CCompareWindow::COL_OTHER));
    EXPECT_TRUE(Highlighted(table, minPulse, CCompareWindow::COL_SERVO)) << "the servo still has 1000";
}

TEST_F(HistoryWindowsTest, CompareTakesAHistoryEntryOrAShortFileAndLoadsAsOpenDoes)
{
    const HistoryImage entryImage = WithReg16(DefaultImage(), REG_CENTRE_PULSE, 1400);
    const HistoryEntry entry = Add(entryImage, 1);
    CCompareWindow& window = Compare();
    QComboBox* box = window.SourceBox();
    ASSERT_EQ(box->count(), 2);
    EXPECT_TRUE(box->itemText(1).endsWith(QStringLiteral("  read  READ"))) << box->itemText(1).toStdString();

    Choose(box, 1);
    const int centre = Row(SettingId::CentrePulse);
    EXPECT_EQ(Cell(centre, CCompareWindow::COL_OTHER), "1400 " + MICRO);
    EXPECT_TRUE(Highlighted(window.Table(), centre, CCompareWindow::COL_OTHER));

    programmer.ClearLog();
    ClickButton(window.LoadButton());
    EXPECT_TRUE(WireLog(programmer).empty());
    EXPECT_EQ(PageBytes(*page).toHex(' '), Bytes(entryImage).toHex(' '));
    EXPECT_EQ(Cell(centre, CCompareWindow::COL_PAGE), "1400 " + MICRO);

    // A new entry joins the list and the chosen one stays chosen.
    Click(IDC_READ);
    ASSERT_EQ(box->count(), 3);
    EXPECT_EQ(box->currentIndex(), 2);
    EXPECT_EQ(Cell(centre, CCompareWindow::COL_OTHER), "1400 " + MICRO);
    EXPECT_EQ(Cell(centre, CCompareWindow::COL_SERVO), "1500 " + MICRO) << "read from the servo";

    // A short file: the settings beyond its bytes are not known, and Load
    // into page keeps the page's bytes there, as OPEN does.
    QByteArray shortFile = Bytes(DefaultImage()).left(0x10);
    shortFile[REG_P_HOLD_1] = 7;
    shortFile[REG_P_HOLD_2] = 7;
    const QString path = files.filePath(QStringLiteral("short.dat"));
    WriteFile(path, shortFile);
    prompter.openPath = path;
    ClickButton(window.FileButton());
    EXPECT_EQ(Cell(Row(SettingId::PHold), CCompareWindow::COL_OTHER), "7");
    EXPECT_EQ(Cell(centre, CCompareWindow::COL_OTHER), "?");
    EXPECT_FALSE(Highlighted(window.Table(), centre, CCompareWindow::COL_OTHER));
    EXPECT_TRUE(window.NoteLabel()->text().contains(QStringLiteral("16 of the 50 bytes")))
        << window.NoteLabel()->text().toStdString();

    const QByteArray before = PageBytes(*page);
    programmer.ClearLog();
    ClickButton(window.LoadButton());
    EXPECT_TRUE(WireLog(programmer).empty());
    EXPECT_EQ(PageBytes(*page).toHex(' '), (shortFile + before.mid(0x10)).toHex(' '));
    EXPECT_EQ(Cell(centre, CCompareWindow::COL_PAGE), "1500 " + MICRO) << "as READ left it";
    EXPECT_EQ(Cell(Row(SettingId::PHold), CCompareWindow::COL_PAGE), "7");

    // The entry is still there to choose.
    const int index = box->findText(HistoryEntryTitle(entry.time, entry.kind, entry.source));
    EXPECT_GE(index, 0);
}

// The units table: Compare shows every setting of a file as every other
// place shows it, with the unit in words; History names the changed ones alike.
// The source box lists the newest entries, not every one of a long history;
// the entry chosen stays listed and chosen once newer ones push it out.
TEST_F(HistoryWindowsTest, CompareListsTheNewestEntriesAndKeepsTheChosenOne)
{
    const HistoryEntry oldest = Add(WithReg16(DefaultImage(), REG_CENTRE_PULSE, 1400), 10);
    for (int i = 1; i < CCompareWindow::LISTED_ENTRIES; ++i)
        Add(DefaultImage(), 5 - i * 0.001);
    CCompareWindow& window = Compare();
    QComboBox* box = window.SourceBox();
    ASSERT_EQ(box->count(), 1 + CCompareWindow::LISTED_ENTRIES);
    Choose(box, box->count() - 1);
    EXPECT_EQ(Cell(Row(SettingId::CentrePulse), CCompareWindow::COL_OTHER), "1400 " + MICRO);

    Click(IDC_READ);
    ASSERT_EQ(box->count(), 1 + CCompareWindow::LISTED_ENTRIES + 1);
    EXPECT_EQ(box->currentIndex(), box->count() - 1);
    EXPECT_EQ(box->currentData(Qt::UserRole + 1).toString(), oldest.id);
    EXPECT_EQ(Cell(Row(SettingId::CentrePulse), CCompareWindow::COL_OTHER), "1400 " + MICRO);
    EXPECT_TRUE(box->currentText().startsWith(HistoryTimeText(oldest.time)));
}

TEST_F(HistoryWindowsTest, UnitsTableCompareAndHistoryShowEverySettingAsEverywhereElse)
{
    const RegisterImage registers = unitstable::Image();
    HistoryImage image{};
    std::copy(registers.begin() + CONFIG_AREA_START, registers.begin() + CONFIG_AREA_START + CONFIG_AREA_SIZE,
              image.begin());
    const QString path = files.filePath(QStringLiteral("units.dat"));
    WriteFile(path, Bytes(image));
    CCompareWindow& window = Compare();
    prompter.openPath = path;
    ClickButton(window.FileButton());
    for (const unitstable::Row& row : unitstable::Rows()) {
        EXPECT_EQ(Cell(Row(row.id), CCompareWindow::COL_OTHER), QString::fromUtf8(row.shown)) << Setting(row.id).key;
        EXPECT_EQ(Cell(Row(row.id), CCompareWindow::COL_UNIT), QString::fromUtf8(row.unit)) << Setting(row.id).key;
    }

    Add(DefaultImage(), 2);
    Add(image, 1);
    const QString changes = ItemText(History().Table(), 0, CHistoryWindow::COL_CHANGES);
    for (const unitstable::Row& row : unitstable::Rows()) {
        const SettingInfo& s = Setting(row.id);
        if (RawValue(registers, s) != RawValue(RegisterImageOf(DefaultImage()), s))
            EXPECT_TRUE(changes.contains(ARROW + QString::fromUtf8(row.shown))) << s.key << ": " << changes.toStdString();
    }
}

} // namespace

namespace {

// The dialog names the file the program keeps its history in: the
// simulated programs' own, not the real programmer's.
TEST(HistoryDatabaseDialog, NamesTheProgramsOwnFile)
{
    QTemporaryDir dir;
    const QString simulated = HistoryDatabaseFile(true);
    CHistoryDatabaseDialog dialog(dir.filePath(QStringLiteral("quelmar.conf")), QString(), nullptr, simulated);
    EXPECT_EQ(dialog.DeskButton()->toolTip(), QDir::toNativeSeparators(simulated));
    EXPECT_TRUE(dialog.DeskButton()->toolTip().endsWith(QStringLiteral("history-simulated.sqlite")));
}

} // namespace
