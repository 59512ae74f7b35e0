// Tooltips of the PROGRAM, TEST and SCOPE pages: every control the user can
// work or read a value from has one, each table row finds its control, the
// ranges the texts name are the ones the pages enforce, and giving the
// tooltips changes nothing else on a page or on the wire.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTableWidget>

#include "base/valuecalc.h"
#include "link/servosession.h"
#include "pagedriver.h"
#include "pages/common/tooltips.h"
#include "pages/program/programcontrols.h"
#include "pages/program/servopg.h"
#include "settings/settingvalues.h"
#include "pages/scope/scopepage.h"
#include "pages/scope/scopetooltips.h"
#include "pages/test/servotest.h"
#include "pages/test/testcontrols.h"
#include "scriptedprompter.h"
#include "simlink.h"
#include "testpagefixture.h" // CManualTimer

namespace {

// What names a control in a failure message: its id, else its object name.
std::string Who(const QWidget* w)
{
    const QVariant id = w->property(CONTROL_ID_PROPERTY);
    const QString key = id.isValid() ? QString::number(id.toInt()) : w->objectName();
    return std::string(w->metaObject()->className()) + " " + key.toStdString();
}

// Widgets that belong to another control rather than stand on the page: a
// spin box's or combo box's own edit, a scroll area's scroll bars and
// header.
bool PartOfAnotherControl(const QWidget* w, const QWidget* page)
{
    for (const QWidget* p = w->parentWidget(); p && p != page; p = p->parentWidget()) {
        if (qobject_cast<const QAbstractSpinBox*>(p) || qobject_cast<const QComboBox*>(p)
            || qobject_cast<const QAbstractScrollArea*>(p))
            return true;
    }
    return false;
}

// A control the user works, or a label that shows a value (a label with an
// id or a name; pictures and fixed captions have neither or show a pixmap).
bool NeedsToolTip(const QWidget* w, const QWidget* page)
{
    if (!w->isVisibleTo(page) || PartOfAnotherControl(w, page))
        return false;
    if (auto* label = qobject_cast<const QLabel*>(w)) {
        const bool named = w->property(CONTROL_ID_PROPERTY).isValid() || !w->objectName().isEmpty();
        return named && label->pixmap().isNull();
    }
    return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w)
        || qobject_cast<const QAbstractSlider*>(w) || qobject_cast<const QComboBox*>(w)
        || qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QPlainTextEdit*>(w)
        || qobject_cast<const QTableWidget*>(w);
}

// Everything a user sees of a page's controls, tooltips aside.
std::string Snapshot(const QWidget* page)
{
    std::string all;
    for (const QWidget* w : page->findChildren<QWidget*>()) {
        QString s = QString::fromStdString(Who(w)) + (w->isEnabled() ? " on " : " off ")
            + (w->isVisibleTo(page) ? "shown " : "hidden ");
        if (auto* e = qobject_cast<const QLineEdit*>(w))
            s += e->text();
        else if (auto* b = qobject_cast<const QAbstractButton*>(w))
            s += b->text() + (b->isChecked() ? " [x]" : " [ ]");
        else if (auto* l = qobject_cast<const QLabel*>(w))
            s += l->text();
        else if (auto* t = qobject_cast<const QAbstractSlider*>(w))
            s += QString::number(t->value());
        else if (auto* c = qobject_cast<const QComboBox*>(w))
            s += c->currentText();
        else if (auto* p = qobject_cast<const QPlainTextEdit*>(w))
            s += p->toPlainText();
        all += s.toStdString() + "\n";
    }
    return all;
}

// The three pages on one simulated programmer and servo session, as the
// main window has them, before their tooltips are given.
class ToolTipPagesTest : public ::testing::Test, protected SimLink {
protected:
    void SetUp() override
    {
        ASSERT_EQ(ConnectInPacketMode(), 1);
        program = std::make_unique<ServoPG>(nullptr, &session);
        test = std::make_unique<ServoTest>(nullptr, &session, std::make_unique<CManualTimer>());
        scope = std::make_unique<CScopePage>(nullptr, session, std::make_unique<CManualTimer>());
        for (QWidget* page : Pages())
            page->show();
        programmer.ClearLog();
    }
    void TearDown() override
    {
        scope.reset();
        test.reset();
        program.reset();
    }

    std::vector<QWidget*> Pages() const { return {program.get(), test.get(), scope.get()}; }

    void SetAllToolTips()
    {
        // PROGRAM and TEST have theirs from their control tables.
        SetScopeToolTips(scope.get());
    }

    CScriptedPrompter prompter;
    std::unique_ptr<ServoPG> program;
    std::unique_ptr<ServoTest> test;
    std::unique_ptr<CScopePage> scope;
};

TEST_F(ToolTipPagesTest, EveryControlAndValueLabelHasATooltip)
{
    SetAllToolTips();
    for (QWidget* page : Pages()) {
        int checked = 0;
        for (const QWidget* w : page->findChildren<QWidget*>()) {
            if (!NeedsToolTip(w, page))
                continue;
            ++checked;
            EXPECT_FALSE(w->toolTip().trimmed().isEmpty()) << Who(w) << " on " << page->metaObject()->className();
        }
        EXPECT_GT(checked, 0) << page->metaObject()->className();
    }

    // The run table's columns explain their figures.
    const QTableWidget* runs = scope->m_pRunTable;
    for (int c = 0; c < runs->columnCount(); ++c)
        EXPECT_FALSE(runs->horizontalHeaderItem(c)->toolTip().isEmpty()) << "run table column " << c;
}

TEST_F(ToolTipPagesTest, EveryRowOfTheTablesFindsItsControl)
{
    const std::pair<QWidget*, ToolTipTable> tables[] = {
        {program.get(), ProgramToolTips()},
        {test.get(), TestToolTips()},
        {scope.get(), ScopeToolTips()},
    };
    for (const auto& [page, table] : tables) {
        for (const ControlToolTip& row : ApplyToolTips(page, table))
            ADD_FAILURE() << "no control " << row.id << " " << row.name.toStdString() << " on "
                          << page->metaObject()->className();
    }
}

TEST_F(ToolTipPagesTest, GivingTheTooltipsChangesNothingElseAndSendsNothing)
{
    std::vector<std::string> before;
    for (QWidget* page : Pages())
        before.push_back(Snapshot(page));
    SetAllToolTips();
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(Snapshot(Pages()[i]), before[i]);
    EXPECT_TRUE(programmer.FeatureReports().empty());
    EXPECT_TRUE(prompter.shown.empty());
}

// Every slider, scroll bar and spin box names the range it really spans.
TEST_F(ToolTipPagesTest, RangedControlsNameTheirOwnRange)
{
    SetAllToolTips();
    int checked = 0;
    for (QWidget* page : Pages()) {
        for (const QWidget* w : page->findChildren<QWidget*>()) {
            if (PartOfAnotherControl(w, page))
                continue;
            std::optional<std::pair<int, int>> range;
            if (auto* s = qobject_cast<const QAbstractSlider*>(w))
                range = {s->minimum(), s->maximum()};
            else if (auto* b = qobject_cast<const QSpinBox*>(w))
                range = {b->minimum(), b->maximum()};
            if (!range)
                continue;
            ++checked;
            const QString text = QStringLiteral("%1 to %2").arg(range->first).arg(range->second);
            EXPECT_TRUE(w->toolTip().contains(text)) << Who(w) << ": \"" << w->toolTip().toStdString()
                                                     << "\" lacks " << text.toStdString();
        }
    }
    // PROGRAM's nine track bars, TEST's scroll bar and goal, SCOPE's slider
    // and six spin boxes.
    EXPECT_EQ(checked, 9 + 2 + 7);
}

// The PROGRAM page's number boxes: the text names the limit, the limit is
// taken without a word and one more is refused with the page's message.
TEST_F(ToolTipPagesTest, ProgramBoxesNameTheLimitThePageEnforces)
{
    SetAllToolTips();
    using namespace pg;
    const struct {
        int id;
        int limit;
    } boxes[] = {
        {IDC_P_HOLD, 30}, {IDC_ACC, 50},   {IDC_PA, 40},    {IDC_P_RUN, 255},      {IDC_DCC, 255},
        {IDC_RANGE, 255}, {IDC_PUNCH, 255}, {IDC_MIN_V, 255}, {IDC_OVERLOAD_T, 255},
    };
    pagedriver::Click(*program, IDC_OVERLOAD_ENABLE); // the overload time takes input only then
    for (const auto& box : boxes) {
        SCOPED_TRACE(box.id);
        const QString tip = program->Control(box.id)->toolTip();
        EXPECT_TRUE(tip.contains(QStringLiteral("0 to %1").arg(box.limit))) << tip.toStdString();

        prompter.shown.clear();
        pagedriver::Type(*program, box.id, QString::number(box.limit));
        EXPECT_TRUE(prompter.Messages().empty());
        pagedriver::Type(*program, box.id, QString::number(box.limit + 1));
        EXPECT_EQ(prompter.Messages(), std::vector<QString>{QStringLiteral("Please enter 0 to %1 Numbers").arg(box.limit)});
    }
}

// PROGRAM's angles give their range in degrees as well as counts, the PA
// margin its counts in degrees, and the pulse widths their unit; each in
// the form every other window shows (DegreesText).
TEST_F(ToolTipPagesTest, ProgramAnglesSpeakDegreesAndPulsesMicroseconds)
{
    SetAllToolTips();
    using namespace pg;
    const QString fullTurn = QString::fromStdString(DegreesText(0) + " to " + DegreesText(1023));
    const QString margin = QString::fromStdString(DegreesText(DEFAULT_PA));
    const QString widest = QString::fromStdString(DegreesText(PaFromPercent(PA_LIMIT_PERCENT)));
    const struct {
        int id;
        std::vector<QString> needs;
    } rows[] = {
        {IDC_MAX_ANGLE, {fullTurn}},       {IDC_MAX_ANGLE_LABEL, {fullTurn}},
        {IDC_MIN_ANGLE, {fullTurn}},       {IDC_MIN_ANGLE_LABEL, {fullTurn}},
        {IDC_CENTRE_ANGLE, {fullTurn}},    {IDC_CENTRE_ANGLE_LABEL, {fullTurn}},
        {IDC_FAIL_SAFE_ANGLE, {fullTurn}}, {IDC_FAIL_SAFE_ANGLE_LABEL, {fullTurn}},
        {IDC_SET_ANGLES, {QStringLiteral("200°")}},
        {IDC_PA, {margin, QStringLiteral("11.7°"), widest, QStringLiteral("80.0°")}},
        {IDC_MIN_PULSE, {QStringLiteral("500 to 2500 µs")}}, {IDC_MAX_PULSE, {QStringLiteral("500 to 2500 µs")}},
        {IDC_CENTRE_PULSE, {QStringLiteral("500 to 2500 µs")}}, {IDC_SET_PULSE, {QStringLiteral("µs")}},
    };
    for (const auto& row : rows) {
        const QString tip = program->Control(row.id)->toolTip();
        for (const QString& needed : row.needs)
            EXPECT_TRUE(tip.contains(needed)) << row.id << ": \"" << tip.toStdString() << "\" lacks "
                                              << needed.toStdString();
    }
}

// The TEST page's entries: the text names the range, and the page's entry
// check refuses the values just outside it with that same range.
TEST_F(ToolTipPagesTest, TestEntriesNameTheRangeThePageChecks)
{
    SetAllToolTips();
    using namespace tp;
    const struct {
        int id;
        int low, high;
        const char* valid;
        const char* outside[2]; // nullptr: cannot be typed into the box
    } entries[] = {
        {IDC_SWEEP_INTERVAL, 200, 2000, "500", {"199", "2001"}},
        {IDC_STEP_SIZE, 1, 30, "10", {"0", "31"}},
        {IDC_CYCLE, 4000, 20000, "20000", {"3999", "20001"}},
        {IDC_ADJUST, -255, 255, "0", {nullptr, "256"}},
    };
    for (const auto& e : entries) {
        SCOPED_TRACE(e.id);
        const QString range = QStringLiteral("%1 to %2").arg(e.low).arg(e.high);
        const QString tip = test->Control(e.id)->toolTip();
        EXPECT_TRUE(tip.contains(range)) << tip.toStdString();
        for (const char* value : e.outside) {
            if (!value)
                continue;
            prompter.shown.clear();
            pagedriver::Type(*test, e.id, QString::fromLatin1(value));
            EXPECT_FALSE(test->ReadEntries()) << value;
            EXPECT_EQ(prompter.Messages(),
                      std::vector<QString>{QStringLiteral("Please enter an integer between %1 and %2.").arg(e.low).arg(e.high)});
        }
        pagedriver::Type(*test, e.id, QString::fromLatin1(e.valid));
        EXPECT_TRUE(test->ReadEntries());
    }
}

// The applier on its own: by id and by name, the later of two rows wins,
// rows without a control come back, and nothing but the tooltip changes.
TEST(ApplyToolTips, FindsControlsByIdAndByNameAndReportsTheRest)
{
    QWidget page;
    auto* byId = new QPushButton(QStringLiteral("SET"), &page);
    byId->setProperty(CONTROL_ID_PROPERTY, 1087);
    auto* inner = new QWidget(&page);
    auto* byName = new QCheckBox(QStringLiteral("Follow"), inner); // a grandchild
    byName->setObjectName(QStringLiteral("follow"));
    auto* neither = new QPushButton(QStringLiteral("OK"), &page);

    const ToolTipTable missing = ApplyToolTips(
        &page, {ControlToolTip::Id(1087, "first"), ControlToolTip::Named("follow", "1 to 3600 s"),
                ControlToolTip::Id(1087, "Writes torque and punch."), ControlToolTip::Id(9999, "gone"),
                ControlToolTip::Named("nothing", "gone too")});

    EXPECT_EQ(byId->toolTip(), QStringLiteral("Writes torque and punch."));
    EXPECT_EQ(byName->toolTip(), QStringLiteral("1 to 3600 s"));
    EXPECT_TRUE(neither->toolTip().isEmpty());
    EXPECT_TRUE(inner->toolTip().isEmpty());
    EXPECT_EQ(byId->text(), QStringLiteral("SET"));
    ASSERT_EQ(missing.size(), 2u);
    EXPECT_EQ(missing[0].id, 9999);
    EXPECT_EQ(missing[1].name, QStringLiteral("nothing"));
}

} // namespace
