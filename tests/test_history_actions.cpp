// The PROGRAM page's history: every read and every action that writes leaves
// one entry, made from what the page did (no request of its own), and the
// page marks what differs from the servo and knows what would be lost.
//
// Each action runs on two pages on two simulated programmers: one reporting
// to a journal with a history, one alone. Their wire traffic must be the
// same byte for byte, and the entry must hold exactly the writes that went
// over the wire and the servo's configuration as the simulator holds it.

#include <gtest/gtest.h>

#include <functional>

#include <QFile>
#include <QGroupBox>
#include <QComboBox>
#include <QStatusBar>
#include <QTabBar>
#include <QTableView>
#include <QTest>
#include <QLineEdit>
#include <QTemporaryDir>

#include "app/quelmarapp.h"
#include "app/quelmardlg.h"
#include "app/servomain.h"
#include "pages/history/comparewindow.h"
#include "pages/history/historywindow.h"
#include "history/configjournal.h"
#include "history/historydb.h"
#include "pagedriver.h"
#include "pages/program/servopg.h"
#include "scriptedprompter.h"
#include "settings/settingcatalog.h"
#include "simlink.h"
#include "wirelog.h"

namespace {

using namespace pg;

struct PageOnSim : SimLink {
    PageOnSim()
    {
        ConnectInPacketMode();
        page = std::make_unique<ServoPG>(nullptr, &session);
        page->show();
        programmer.ClearLog();
    }
    std::unique_ptr<ServoPG> page;
};

// The writes of a wire log, as the history keeps them.
std::vector<HistoryWrite> WritesOnTheWire(const CSimProgrammer& programmer)
{
    WireLog(programmer); // judges every packet whole
    std::vector<HistoryWrite> writes;
    for (const std::vector<uint8_t>& p : programmer.Packets()) {
        if (p.size() >= 7 && p[4] == INST_WRITE)
            writes.push_back({p[5], std::vector<uint8_t>(p.begin() + 6, p.end() - 1)});
    }
    return writes;
}

HistoryImage ServoConfiguration(const CSimProgrammer& programmer)
{
    HistoryImage image{};
    for (size_t a = 0; a < image.size(); ++a)
        image[a] = programmer.Reg(static_cast<uint8_t>(a));
    return image;
}

class HistoryActionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        journaled.session.AttachConfigObserver(&journal);
        journaled.page->SetJournal(&journal);
        // Both start from the servo's configuration, read.
        Both([](PageOnSim& r) { pagedriver::Click(*r.page, IDC_READ); });
    }

    // Does `action` on both pages; the wire logs must match.
    void Both(const std::function<void(PageOnSim&)>& action)
    {
        for (PageOnSim* r : {&journaled, &alone}) {
            r->programmer.ClearLog();
            action(*r);
        }
        EXPECT_EQ(WireLog(journaled.programmer), WireLog(alone.programmer));
    }

    std::vector<HistoryEntry> Entries() { return store.Load().entries; }

    QTemporaryDir dir;
    CHistoryDb store{dir.filePath(QStringLiteral("history.sqlite"))};
    CConfigJournal journal{&store};
    CScriptedPrompter prompter;
    PageOnSim journaled;
    PageOnSim alone;
};

TEST_F(HistoryActionsTest, EachActionLeavesItsEntryAndTheWireAsItWas)
{
    // The READ of SetUp.
    ASSERT_EQ(Entries().size(), 1u);
    EXPECT_EQ(Entries()[0].kind, HistoryKind::Read);
    EXPECT_EQ(Entries()[0].source, "READ");
    EXPECT_EQ(Entries()[0].image, ServoConfiguration(journaled.programmer));

    QTemporaryDir files;
    const QString datFile = files.filePath("servo.dat");
    {
        // A file with other settings, for OPEN then WRITE.
        RegisterImage other = journaled.page->m_config;
        SetReg16(other.data(), REG_MAX_ANGLE, 700);
        other[REG_P_HOLD_2] = 12;
        QFile f(datFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(other.data()), CONFIG_AREA_SIZE);
    }

    const struct {
        const char* source;
        std::function<void(PageOnSim&)> action;
    } actions[] = {
        {"Fail Safe", [](PageOnSim& r) { pagedriver::Click(*r.page, IDC_FAIL_SAFE); }},
        {"Direction", [](PageOnSim& r) { pagedriver::Click(*r.page, IDC_DIRECTION); }},
        {"DeadBand", [](PageOnSim& r) { pagedriver::Click(*r.page, IDC_DEAD_BAND_1 + 3); }},
        {"Resolution", [](PageOnSim& r) { pagedriver::Click(*r.page, IDC_RESOLUTION_1 + 4); }},
        {"SET Speed",
         [](PageOnSim& r) {
             pagedriver::Click(*r.page, IDC_SPEED_ENABLE);
             pagedriver::Drag(*r.page, IDC_SPEED, 800);
             pagedriver::Click(*r.page, IDC_SET_SPEED);
         }},
        {"SET Power",
         [](PageOnSim& r) {
             pagedriver::Type(*r.page, IDC_PUNCH, "20");
             pagedriver::Click(*r.page, IDC_SET_TORQUE);
         }},
        {"SET EPA",
         [](PageOnSim& r) {
             pagedriver::Drag(*r.page, IDC_MAX_ANGLE, 800);
             pagedriver::Click(*r.page, IDC_SET_ANGLES);
         }},
        {"SET Pulse",
         [](PageOnSim& r) {
             pagedriver::Drag(*r.page, IDC_MIN_PULSE, 1000);
             pagedriver::Click(*r.page, IDC_SET_PULSE);
         }},
        {"SET Stretch",
         [](PageOnSim& r) {
             pagedriver::Type(*r.page, IDC_P_HOLD, "9");
             pagedriver::Type(*r.page, IDC_ACC, "20");
             pagedriver::Click(*r.page, IDC_SET_STRETCH);
         }},
        {"SET Overload",
         [](PageOnSim& r) {
             pagedriver::Click(*r.page, IDC_OVERLOAD_ENABLE);
             pagedriver::Click(*r.page, IDC_SET_OVERLOAD);
         }},
        {"WRITE", [](PageOnSim& r) { pagedriver::Click(*r.page, IDC_WRITE); }},
        {"WRITE",
         [&](PageOnSim& r) { // OPEN, then WRITE
             prompter.openPath = datFile;
             pagedriver::Click(*r.page, IDC_OPEN);
             pagedriver::Click(*r.page, IDC_WRITE);
         }},
        {"WRITE",
         [](PageOnSim& r) { // RESET, then WRITE
             pagedriver::Click(*r.page, IDC_RESET);
             pagedriver::Click(*r.page, IDC_WRITE);
         }},
    };
    for (const auto& a : actions) {
        SCOPED_TRACE(a.source);
        const size_t before = Entries().size();
        Both(a.action);
        const std::vector<HistoryEntry> entries = Entries();
        ASSERT_EQ(entries.size(), before + 1);
        const HistoryEntry& e = entries[0];
        EXPECT_EQ(e.kind, HistoryKind::Written);
        EXPECT_EQ(e.source, a.source);
        const std::vector<HistoryWrite> wire = WritesOnTheWire(journaled.programmer);
        ASSERT_FALSE(wire.empty());
        ASSERT_EQ(e.writes.size(), wire.size());
        for (size_t i = 0; i < wire.size(); ++i) {
            EXPECT_EQ(e.writes[i].address, wire[i].address) << i;
            EXPECT_EQ(e.writes[i].bytes, wire[i].bytes) << i;
        }
        // Known whole since the READ: the entry is the servo's configuration.
        EXPECT_EQ(e.image, ServoConfiguration(journaled.programmer));
    }
    EXPECT_TRUE(prompter.Messages().empty());
}

TEST_F(HistoryActionsTest, AFailurePartWayKeepsOnlyTheWritesThatWentThrough)
{
    const size_t before = Entries().size();
    // SET EPA writes four registers; the programmer goes in the middle of
    // the second (a 2-byte write is one 9-byte packet: two reports).
    Both([](PageOnSim& r) {
        pagedriver::Drag(*r.page, IDC_MAX_ANGLE, 800);
        pagedriver::Drag(*r.page, IDC_MIN_ANGLE, 200);
        r.programmer.UnplugAfterFeatureReports(3);
        pagedriver::Click(*r.page, IDC_SET_ANGLES);
    });
    EXPECT_EQ(prompter.Messages(), (std::vector<QString>{"Write Servo Fail!", "Write Servo Fail!"}));
    const std::vector<HistoryEntry> entries = Entries();
    ASSERT_EQ(entries.size(), before + 1);
    const std::vector<HistoryWrite> wire = WritesOnTheWire(journaled.programmer);
    ASSERT_EQ(wire.size(), 1u);
    ASSERT_EQ(entries[0].writes.size(), 1u);
    EXPECT_EQ(entries[0].writes[0].address, wire[0].address);
    EXPECT_EQ(entries[0].writes[0].bytes, wire[0].bytes);
    EXPECT_EQ(entries[0].image, ServoConfiguration(journaled.programmer));

    // What did not go out is still unwritten: its group stays marked.
    EXPECT_TRUE(journaled.page->GroupMarked(SettingGroup::Epa));
    EXPECT_TRUE(journaled.page->HasUnwrittenChanges());
}

TEST_F(HistoryActionsTest, AReadThatFailsAndAnActionWithoutWritesLeaveNothing)
{
    const size_t before = Entries().size();
    Both([](PageOnSim& r) {
        r.programmer.SetServoAttached(false);
        pagedriver::Click(*r.page, IDC_READ);
        pagedriver::Click(*r.page, IDC_FAIL_SAFE); // its only write fails
    });
    EXPECT_EQ(Entries().size(), before);
}

// The marks: a group whose shown settings differ from what the servo is
// known to hold, and nothing marked before anything is known.
TEST(ProgramMarksTest, GroupsThatDifferFromTheServoAreMarkedUntilWritten)
{
    CScriptedPrompter prompter;
    CConfigJournal journal(nullptr);
    PageOnSim r;
    r.session.AttachConfigObserver(&journal);
    r.page->SetJournal(&journal);

    pagedriver::Drag(*r.page, IDC_MAX_ANGLE, 800);
    for (size_t g = 0; g < SETTING_GROUP_COUNT; ++g)
        EXPECT_FALSE(r.page->GroupMarked(static_cast<SettingGroup>(g))) << "nothing known yet";

    pagedriver::Click(*r.page, IDC_READ);
    pagedriver::Drag(*r.page, IDC_MAX_ANGLE, 800);
    pagedriver::Type(*r.page, IDC_P_HOLD, "9");
    for (size_t g = 0; g < SETTING_GROUP_COUNT; ++g) {
        const auto group = static_cast<SettingGroup>(g);
        EXPECT_EQ(r.page->GroupMarked(group), group == SettingGroup::Epa || group == SettingGroup::Stretch)
            << GroupName(group);
    }
    const QString why = r.page->GroupDifferences(SettingGroup::Epa);
    EXPECT_TRUE(why.startsWith(QString::fromUtf8("Max 78.2% (800 counts, 156.4\u00b0), servo "))) << why.toStdString();
    EXPECT_TRUE(r.page->findChild<QGroupBox*>()->style() != nullptr);

    pagedriver::Click(*r.page, IDC_SET_ANGLES);
    EXPECT_FALSE(r.page->GroupMarked(SettingGroup::Epa));
    EXPECT_TRUE(r.page->GroupMarked(SettingGroup::Stretch));

    // Another programmer: nothing is known, nothing marked.
    journal.Forget();
    EXPECT_FALSE(r.page->GroupMarked(SettingGroup::Stretch));
}

// What would be lost: settings neither written nor saved, whatever the
// order of edits, writes, files and reads.
TEST(ProgramUnwrittenTest, OnlyEditsNeitherWrittenNorSavedCount)
{
    CScriptedPrompter prompter;
    QTemporaryDir files;
    prompter.savePath = files.filePath("kept.dat");
    prompter.openPath = prompter.savePath;
    PageOnSim r;
    ServoPG& page = *r.page;

    const struct {
        const char* what;
        std::function<void()> action;
        bool unwritten;
    } steps[] = {
        {"a fresh page", [] {}, false},
        {"an edit", [&] { pagedriver::Type(page, IDC_P_HOLD, "9"); }, true},
        {"its group's SET", [&] { pagedriver::Click(page, IDC_SET_STRETCH); }, false},
        {"an edit in EPA", [&] { pagedriver::Drag(page, IDC_MAX_ANGLE, 800); }, true},
        {"another group's SET", [&] { pagedriver::Click(page, IDC_SET_PULSE); }, true},
        {"SAVE", [&] { pagedriver::Click(page, IDC_SAVE); }, false},
        {"an edit", [&] { pagedriver::Type(page, IDC_ACC, "20"); }, true},
        {"WRITE", [&] { pagedriver::Click(page, IDC_WRITE); }, false},
        {"an edit", [&] { pagedriver::Type(page, IDC_DCC, "9"); }, true},
        {"READ", [&] { pagedriver::Click(page, IDC_READ); }, false},
        {"an edit", [&] { pagedriver::Type(page, IDC_RANGE, "90"); }, true},
        {"RESET", [&] { pagedriver::Click(page, IDC_RESET); }, false},
        {"an edit", [&] { pagedriver::Type(page, IDC_PUNCH, "10"); }, true},
        {"OPEN", [&] { pagedriver::Click(page, IDC_OPEN); }, false},
        {"a failed WRITE", [&] {
             pagedriver::Type(page, IDC_PUNCH, "10");
             r.programmer.SetServoAttached(false);
             pagedriver::Click(page, IDC_WRITE);
         }, true},
    };
    for (const auto& s : steps) {
        s.action();
        EXPECT_EQ(page.HasUnwrittenChanges(), s.unwritten) << "after " << s.what;
    }
}

} // namespace

// ---- History and Compare in the main window ------------------------------

namespace {

void ClickWidget(QWidget* w)
{
    ASSERT_NE(w, nullptr);
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

// History's Compare opens Compare on the chosen entry; "Load into page" in
// either window shows PROGRAM and says in the status bar what it loaded.
TEST(HistoryInTheMainWindow, CompareAndLoadActOnTheChosenEntryAndSaySo)
{
    QTemporaryDir dir;
    CSimHidBackend backend{SimTime::Virtual};
    backend.AddProgrammer();
    CScriptedPrompter prompter;
    CServoMain::Options options;
    options.historyFile = dir.filePath(QStringLiteral("history.sqlite"));
    CQuelmarApp app(backend, options);
    ASSERT_TRUE(app.InitInstance());
    pagedriver::Click(*app.Chooser(), md::IDC_TEST_MODE);
    CServoMain& main = *app.MainWindow();
    ASSERT_TRUE(main.isVisible());
    ASSERT_EQ(main.m_nCurPage, mw::PAGE_TEST);
    HistoryEntry entry = MakeReadEntry(HistoryImage{}, QStringLiteral("READ"));
    ASSERT_TRUE(main.History()->Add(entry));

    main.ShowHistory();
    CHistoryWindow& history = *main.HistoryWindow();
    QTRY_VERIFY(history.Model()->rowCount() == 1 && history.Model()->Entry(0));
    history.Table()->selectRow(0);
    ClickWidget(history.CompareButton());
    ASSERT_NE(main.CompareWindow(), nullptr);
    EXPECT_TRUE(main.CompareWindow()->isVisible());
    EXPECT_EQ(main.CompareWindow()->SourceBox()->currentData(Qt::UserRole + 1).toString(), entry.id);

    ClickWidget(main.CompareWindow()->LoadButton());
    EXPECT_EQ(main.m_nCurPage, mw::PAGE_PROGRAM);
    EXPECT_TRUE(main.StatusBar()->currentMessage().startsWith(QStringLiteral("The entry of ")))
        << main.StatusBar()->currentMessage().toStdString();

    main.StatusBar()->clearMessage();
    ClickWidget(history.LoadButton());
    EXPECT_TRUE(main.StatusBar()->currentMessage().contains(entry.id.left(8)))
        << main.StatusBar()->currentMessage().toStdString();
}

} // namespace

namespace {

// A tool window that borrowed the line and gave it back leaves the history
// as it found it: a READ on PROGRAM afterwards is kept again.
TEST(HistoryInTheMainWindow, AReadAfterAToolWindowGaveTheLineBackIsKept)
{
    QTemporaryDir dir;
    CSimHidBackend backend{SimTime::Virtual};
    backend.AddProgrammer();
    CScriptedPrompter prompter;
    CServoMain::Options options;
    options.historyFile = dir.filePath(QStringLiteral("history.sqlite"));
    CQuelmarApp app(backend, options);
    ASSERT_TRUE(app.InitInstance());
    pagedriver::Click(*app.Chooser(), md::IDC_PROGRAM_MODE);
    CServoMain& main = *app.MainWindow();
    ASSERT_EQ(main.m_nCurPage, mw::PAGE_PROGRAM);
    const auto reads = [&main] {
        int n = 0;
        for (const HistoryEntry& e : main.History()->Load().entries)
            n += e.kind == HistoryKind::Read ? 1 : 0;
        return n;
    };
    const int before = reads();
    ASSERT_TRUE(main.LendLine(QStringLiteral("A tool window")));
    main.TakeLineBack();
    pagedriver::Click(*main.m_pProgramPage, IDC_READ);
    EXPECT_EQ(reads(), before + 1);
}

} // namespace

namespace {

// At start-up the windows ask about a sweep's trial that was never put back;
// Yes puts the configuration of before the sweep on PROGRAM, and its WRITE
// ends the trial.
TEST(HistoryInTheMainWindow, AnUnfinishedTrialIsAskedAboutAtStartUp)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("history.sqlite"));
    RegisterImage before{};
    LoadConfigDefaults(before.data());
    before[REG_P_RUN] = 30;
    HistoryTrial trial;
    trial.source = QStringLiteral("SCOPE sweep try p_run 50");
    trial.time = QDateTime::currentDateTimeUtc();
    std::copy(before.begin() + CONFIG_AREA_START, before.begin() + CONFIG_AREA_START + CONFIG_AREA_SIZE,
              trial.original.begin());
    trial.addresses = {REG_P_RUN};
    ASSERT_TRUE(CHistoryDb(file).KeepTrial(trial));

    CSimHidBackend backend{SimTime::Virtual};
    CSimProgrammer& programmer = backend.AddProgrammer();
    programmer.SetReg(REG_P_RUN, 50);
    CScriptedPrompter prompter;
    prompter.answers = {true};
    CServoMain::Options options;
    options.historyFile = file;
    CQuelmarApp app(backend, options);
    ASSERT_TRUE(app.InitInstance());
    QTRY_COMPARE(int(prompter.Questions().size()), 1);
    EXPECT_TRUE(prompter.Questions().front().startsWith(QStringLiteral("P(Run) 50 is a trial value from an unfinished "
                                                                        "tune on ")))
        << prompter.Questions().front().toStdString();
    EXPECT_TRUE(prompter.Questions().front().endsWith(QStringLiteral("; the original was 30: put it back?")));
    CServoMain& main = *app.MainWindow();
    EXPECT_EQ(main.m_pProgramPage->m_config[REG_P_RUN], 30);

    pagedriver::Click(*app.Chooser(), md::IDC_PROGRAM_MODE);
    pagedriver::Click(*main.m_pProgramPage, IDC_WRITE);
    EXPECT_EQ(programmer.Reg(REG_P_RUN), 30);
    EXPECT_FALSE(main.History()->UnfinishedTrial().value.Open());
}

} // namespace
