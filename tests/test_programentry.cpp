// The nine number boxes: every user change stores the box's number at once,
// clamped to the box's limit with a message and a corrected text.

#include "programpagefixture.h"

#include <functional>

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

using namespace pg;

namespace {

QString LimitMessage(int limit)
{
    // The tests compare the whole message, so this wording must match the page's to the letter.
    return QString("Please enter 0 to %1 Numbers").arg(limit);
}

// What a box's number was stored as; a register pair that disagrees reads -1.
int Stored(const ServoPG& page, int id)
{
    // Both registers of a pair must hold the same number. No row expects a negative value, so a
    // mismatch cannot pass for a stored one.
    auto pair = [&](uint8_t first) { return page.Reg8(first) == page.Reg8(first + 1) ? page.Reg8(first) : -1; };
    switch (id) {
    case IDC_PUNCH: return page.Reg16(REG_PUNCH);
    case IDC_P_HOLD: return pair(REG_P_HOLD_1);
    case IDC_P_RUN: return page.Reg8(REG_P_RUN);
    case IDC_ACC: return pair(REG_ACC_1);
    case IDC_DCC: return pair(REG_DCC_1);
    case IDC_RANGE: return page.Reg8(REG_RANGE);
    // The PA margin is kept in a member of the page and not read from a register; it is in
    // position steps, not in the percent typed.
    case IDC_PA: return page.m_nPA;
    case IDC_OVERLOAD_T: return page.Reg8(REG_OVERLOAD_T);
    case IDC_MIN_V: return page.Reg8(REG_MIN_V);
    }
    // An id without a case gives -2, which stays distinct from the -1 of a pair that disagrees.
    return -2;
}

// The rows run one after another on the same page, so each starts from what the row before left in
// the box. Each number above its limit passes it only with its last digit ("300" goes 3, 30, 300),
// which is why one message is expected and not several.
TEST_F(ProgramPageTest, EachBoxStoresItsNumberAndClampsAtItsLimit)
{
    Click(IDC_OVERLOAD_ENABLE); // the overload time box takes typing only when enabled
    // Taken after the click, because enabling the overload may itself change the flags; the check
    // at the end is about typing alone.
    const uint8_t unload = page->Reg8(REG_UNLOAD);

    const struct {
        int id;
        const char* typed;
        // Reading stops at the first character that is not a digit: "1a2" stores 1, and "x" or an
        // empty box stores 0, all without a message. PA is a percentage of 1023 rounded down: 25
        // gives 255.75, stored as 255, and 41 is clamped to 40, which gives 409.
        int stored;
        int limitShown; // 0: no message
        // The text changes only when the number is clamped; "007" stays as typed although 7 is
        // stored.
        const char* text;
    } cases[] = {
        {IDC_PUNCH, "12", 12, 0, "12"},
        {IDC_PUNCH, "300", 255, 255, "255"},
        {IDC_P_HOLD, "30", 30, 0, "30"},
        {IDC_P_HOLD, "", 0, 0, ""},
        {IDC_P_RUN, "007", 7, 0, "007"},
        {IDC_P_RUN, "256", 255, 255, "255"},
        {IDC_ACC, "50", 50, 0, "50"},
        {IDC_ACC, "51", 50, 50, "50"},
        {IDC_DCC, "255", 255, 0, "255"},
        {IDC_DCC, "", 0, 0, ""},
        {IDC_RANGE, "300", 255, 255, "255"},
        {IDC_RANGE, "0", 0, 0, "0"},
        {IDC_PA, "25", 255, 0, "25"},
        {IDC_PA, "41", 409, 40, "40"},
        {IDC_PA, "", 0, 0, ""},
        {IDC_OVERLOAD_T, "300", 255, 255, "255"},
        {IDC_OVERLOAD_T, "", 0, 0, ""},
        {IDC_MIN_V, "1a2", 1, 0, "1a2"},
        {IDC_MIN_V, "x", 0, 0, "x"},
        {IDC_MIN_V, "999", 255, 255, "255"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " typed \"" << c.typed << "\"");
        prompter.shown.clear();

        Type(c.id, c.typed);

        EXPECT_EQ(Stored(*page, c.id), c.stored);
        EXPECT_EQ(Text(c.id), QString(c.text));
        auto* edit = page->Ctl<QLineEdit>(c.id);
        // The cursor has to end up behind the last digit, also after a correction has replaced the
        // text.
        EXPECT_EQ(edit->cursorPosition(), edit->text().size());
        if (c.limitShown)
            EXPECT_EQ(prompter.Messages(), std::vector<QString>{LimitMessage(c.limitShown)});
        else
            EXPECT_TRUE(prompter.Messages().empty());
    }
    EXPECT_EQ(page->Reg8(REG_UNLOAD), unload) << "the overload time leaves the flags as they were";
    EXPECT_TRUE(programmer.Packets().empty()) << "typing sends nothing";
}

// Shows the box and the registers at the moment the message is up.
class PeekingPrompter : public CScriptedPrompter {
public:
    void Message(QWidget* owner, const QString& text, const QString& title) override
    {
        // The base class records the message first, then the hook runs. The page is still waiting
        // inside this call, so the hook sees its state before the correction.
        CScriptedPrompter::Message(owner, text, title);
        // Calling an empty std::function throws, so a prompter without a hook just records.
        if (onMessage)
            onMessage();
    }
    std::function<void()> onMessage;
};

TEST_F(ProgramPageTest, NumberAboveTheLimitIsAnnouncedBeforeItIsCorrected)
{
    PeekingPrompter peek; // replaces the fixture's prompter for this test
    QString textDuringMessage;
    // No 8-bit register can read -1, so this value left over would show that the hook never ran.
    int storedDuringMessage = -1;
    peek.onMessage = [&] {
        textDuringMessage = Text(IDC_P_HOLD);
        storedDuringMessage = page->Reg8(REG_P_HOLD_1);
    };

    // The 4 is within the limit of 30 and is stored. The 5 makes 45, which brings up the message
    // while the box reads 45 and the register still holds 4; only afterwards do both become 30.
    Type(IDC_P_HOLD, "45");

    ASSERT_EQ(peek.shown.size(), 1u);
    EXPECT_EQ(peek.shown[0].text, LimitMessage(30));
    EXPECT_EQ(peek.shown[0].title, QString("Quelmar"));
    EXPECT_EQ(textDuringMessage, QString("45"));
    EXPECT_EQ(storedDuringMessage, 4) << "the first digit was stored on its own";

    EXPECT_EQ(Text(IDC_P_HOLD), QString("30"));
    EXPECT_EQ(page->Ctl<QLineEdit>(IDC_P_HOLD)->cursorPosition(), 2);
    EXPECT_EQ(page->Reg8(REG_P_HOLD_1), 30);
    EXPECT_EQ(page->Reg8(REG_P_HOLD_2), 30);
}

TEST_F(ProgramPageTest, PastedLongOverloadTimeIsClampedOnce)
{
    Click(IDC_OVERLOAD_ENABLE);
    auto* edit = page->Ctl<QLineEdit>(IDC_OVERLOAD_T);
    // A disabled box ignores keys, so without this check a failed click would look like a failed
    // paste.
    ASSERT_TRUE(edit->isEnabled());
    // The number is too big for a 32-bit int. Its first three digits, 123, would be within the
    // limit, so the message also shows that the paste is not cut to three characters.
    QGuiApplication::clipboard()->setText("123456789012");
    edit->setFocus();
    // With everything selected the paste replaces the old text in a single edit, hence a single
    // message.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);

    EXPECT_EQ(prompter.Messages(), std::vector<QString>{LimitMessage(255)});
    EXPECT_EQ(Text(IDC_OVERLOAD_T), QString("255"));
    EXPECT_EQ(page->Reg8(REG_OVERLOAD_T), 255);
    EXPECT_TRUE(edit->isEnabled());
    EXPECT_TRUE(page->Ctl<QAbstractButton>(IDC_OVERLOAD_ENABLE)->isChecked());
}

// The margin is kept clear at both ends of the 0 to 1023 range. At 40% it is 409, so the minimum
// rises to 409 and the maximum falls to 1023 - 409 = 614. End points already further in than the
// margin stay where they are.
TEST_F(ProgramPageTest, PaMarginPushesTheEndPointsInwardOnly)
{
    Type(IDC_PA, "6");
    EXPECT_EQ(page->m_nPA, 61) << "6% of 1023, not the default 60";

    Type(IDC_PA, "40");
    EXPECT_EQ(page->m_nPA, 409);
    EXPECT_EQ(Text(IDC_PA), QString("40"));
    EXPECT_EQ(page->Reg16(REG_MIN_ANGLE), 409);
    EXPECT_EQ(Position(IDC_MIN_ANGLE), 409);
    EXPECT_EQ(Text(IDC_MIN_ANGLE_LABEL), QString("Min:40.0%"));
    EXPECT_EQ(page->Reg16(REG_MAX_ANGLE), 614);
    EXPECT_EQ(Position(IDC_MAX_ANGLE), 614);
    EXPECT_EQ(Text(IDC_MAX_ANGLE_LABEL), QString("Max:60.0%"));

    Type(IDC_PA, "4");
    EXPECT_EQ(page->m_nPA, 40);
    EXPECT_EQ(page->Reg16(REG_MIN_ANGLE), 409) << "a smaller margin does not move the end points back";
    EXPECT_EQ(page->Reg16(REG_MAX_ANGLE), 614);

    Type(IDC_PA, "99");
    // The messages are not cleared during this test, so this also shows that the earlier entries
    // raised none. The first 9 of "99" is within the limit of 40 and passes quietly.
    EXPECT_EQ(prompter.Messages(), std::vector<QString>{LimitMessage(40)});
    EXPECT_EQ(Text(IDC_PA), QString("40"));
    EXPECT_EQ(page->m_nPA, 409);
}

TEST_F(ProgramPageTest, PunchRedrawsTheTorqueLabelAndResetsTheTrackBarOnCorrection)
{
    // The image's torque differs from what the label and track bar show, so
    // a redraw is visible.
    SetReg16(page->m_config.data(), REG_TORQUE, 450);

    Type(IDC_PUNCH, "5");
    // The label follows the register and not the track bar: 450 is a quarter of 1800, while the
    // bar still stands at 1800.
    EXPECT_EQ(Text(IDC_TORQUE_LABEL), QString("Troque:25%"));
    EXPECT_EQ(Position(IDC_TORQUE), 1800) << "within the limit only the label is redrawn";
    EXPECT_EQ(page->Reg16(REG_PUNCH), 5);
    EXPECT_EQ(page->Reg16(REG_TORQUE), 450);

    Type(IDC_PUNCH, "300");
    EXPECT_EQ(prompter.Messages(), std::vector<QString>{LimitMessage(255)});
    EXPECT_EQ(page->Reg16(REG_PUNCH), 255);
    EXPECT_EQ(Text(IDC_PUNCH), QString("255"));
    // The correction also moves the bar to the register's 450, and the register itself must come
    // through unchanged.
    EXPECT_EQ(Position(IDC_TORQUE), 450);
    EXPECT_EQ(page->Reg16(REG_TORQUE), 450);
}

TEST_F(ProgramPageTest, ValueAboveTheLimitFromTheServoIsShownAsItIs)
{
    // Both registers of the pair are set, as the page writes them.
    programmer.SetReg(REG_P_HOLD_1, 200);
    programmer.SetReg(REG_P_HOLD_2, 200);
    Click(IDC_READ);

    EXPECT_EQ(Text(IDC_P_HOLD), QString("200"));
    EXPECT_EQ(page->Reg8(REG_P_HOLD_1), 200);
    EXPECT_TRUE(prompter.Messages().empty());

    // The user's first edit is taken like any other.
    auto* edit = page->Ctl<QLineEdit>(IDC_P_HOLD);
    edit->setFocus();
    edit->end(false);
    // Removing the last 0 makes 200 into 20, which is within the limit of 30, so it is stored in
    // both registers without a message.
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(Text(IDC_P_HOLD), QString("20"));
    EXPECT_EQ(page->Reg8(REG_P_HOLD_1), 20);
    EXPECT_EQ(page->Reg8(REG_P_HOLD_2), 20);
    EXPECT_TRUE(prompter.Messages().empty());
}

// A box whose value is already longer than its text limit, from the servo
// or from a file, takes no more characters from the user: a key that would
// leave the text longer than the limit is refused, whatever the box held.
// Deleting stays possible.
TEST_F(ProgramPageTest, TextLimitHoldsForValuesAlreadyTooLong)
{
    // Registers that the page shows in a box as they are: P(Hold) and ACC
    // take two characters, Punch three.
    const struct {
        int id;
        uint8_t reg;
        // Signed and 16 bits wide, because Punch is shown with its sign: -100 takes four
        // characters in a box for three.
        int16_t value;
        const char* shown;
    } boxes[] = {
        {IDC_P_HOLD, REG_P_HOLD_1, 200, "200"},
        {IDC_ACC, REG_ACC_1, 100, "100"},
        {IDC_PUNCH, REG_PUNCH, -100, "-100"},
    };
    // The caller passes in how one byte is set, so the file and the programmer get the same values
    // from one table.
    const auto setRegs = [&](auto&& set) {
        for (const auto& b : boxes) {
            // Punch is one 16-bit number, low byte first: -100 is 0xFF9C, stored as 9C and then
            // FF. The other two are pairs of equal bytes.
            if (b.id == IDC_PUNCH) {
                set(b.reg, static_cast<uint8_t>(b.value & 0xFF));
                set(static_cast<uint8_t>(b.reg + 1), static_cast<uint8_t>((b.value >> 8) & 0xFF));
            } else {
                set(b.reg, static_cast<uint8_t>(b.value));
                set(static_cast<uint8_t>(b.reg + 1), static_cast<uint8_t>(b.value)); // the pair's twin
            }
        }
    };

    QTemporaryDir dir;
    const QString file = dir.filePath("long.dat");
    QByteArray bytes(50, '\0');
    // The image starts from the page's own registers, so only the three boxes under test differ in
    // the file.
    for (int a = 0; a < 50; ++a)
        bytes[a] = static_cast<char>(page->Reg8(static_cast<uint8_t>(a)));
    setRegs([&](uint8_t address, uint8_t value) { bytes[address] = static_cast<char>(value); });
    {
        // The inner block closes the file, and so flushes it, before the page opens it.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), 50);
    }

    const std::function<void()> sources[] = {
        [&] {
            setRegs([&](uint8_t address, uint8_t value) { programmer.SetReg(address, value); });
            Click(IDC_READ);
        },
        [&] {
            prompter.openPath = file;
            Click(IDC_OPEN);
        },
    };
    for (const auto& fill : sources) {
        fill();
        for (const auto& b : boxes) {
            SCOPED_TRACE(testing::Message() << "box " << b.id);
            ASSERT_EQ(Text(b.id), QString(b.shown));
            auto* edit = page->Ctl<QLineEdit>(b.id);
            edit->setFocus();

            edit->end(false);
            QTest::keyClick(edit, Qt::Key_1);
            EXPECT_EQ(Text(b.id), QString(b.shown)) << "typed at the end";

            edit->home(false);
            QTest::keyClick(edit, Qt::Key_1);
            EXPECT_EQ(Text(b.id), QString(b.shown)) << "typed at the start";

            // Typing over a selected character does not lengthen the text, but "270" would still
            // be longer than two characters, so this key is refused too.
            edit->setSelection(1, 1);
            QTest::keyClick(edit, Qt::Key_7);
            EXPECT_EQ(Text(b.id), QString(b.shown)) << "typed over one character";

            QGuiApplication::clipboard()->setText("5");
            edit->end(false);
            QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
            EXPECT_EQ(Text(b.id), QString(b.shown)) << "pasted";
        }
        // A refused key is silent; the limit message belongs to numbers that were taken and found
        // too large.
        EXPECT_TRUE(prompter.Messages().empty());
    }

    // Deleting is taken, and once the text is within the limit typing is
    // taken again up to it.
    auto* hold = page->Ctl<QLineEdit>(IDC_P_HOLD);
    hold->setFocus();
    hold->end(false);
    QTest::keyClick(hold, Qt::Key_Backspace);
    EXPECT_EQ(Text(IDC_P_HOLD), QString("20"));
    // The text "20" is already at the limit of two characters, so one more has to go before the 5
    // is taken. The second 5 would make three and is refused, which leaves 25 in the box and the
    // register.
    QTest::keyClick(hold, Qt::Key_Backspace);
    QTest::keyClick(hold, Qt::Key_5);
    EXPECT_EQ(Text(IDC_P_HOLD), QString("25"));
    QTest::keyClick(hold, Qt::Key_5);
    EXPECT_EQ(Text(IDC_P_HOLD), QString("25"));
    EXPECT_EQ(page->Reg8(REG_P_HOLD_1), 25);
}

} // namespace
