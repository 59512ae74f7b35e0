// The PROGRAM page's writes: toggles, radio groups, the SET buttons of the
// group boxes, the two "Enable" boxes and WRITE, through the real controls
// against the simulated programmer.

#include "pages/program/servopg.h"
#include "programpagefixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using WriteList = std::vector<std::pair<int, Bytes>>;

// The texts are matched in full, so a change of wording in the page has to be repeated here.
const QString WRITE_FAIL = QStringLiteral("Write Servo Fail!");
const QString LOW_SPEED_TEXT = QStringLiteral("Low speed whether to continue");
const QString LOW_TORQUE_TEXT = QStringLiteral("Torsion is too small whether to continue");

// REG_UNLOAD..REG_MIN_V of the default image, as WRITE sends them.
const Bytes DEFAULT_WRITE_ALL = {
    0x00,       // unload
    2,    2,    // dead band pair
    8,    8,    // P(Hold) pair
    14,   14,   // ACC pair
    6,    6,    // DCC pair
    0x00, 0x00, // punch 0
    0x08, 0x07, // torque 1800
    0x00,       // speed enable
    0xFF, 0x03, // speed 1023
    0x00, 0x01, // min angle 256
    0xFF, 0x02, // max angle 767
    0xFF, 0x01, // centre angle 511
    0xFF, 0x01, // fail-safe angle 511
    1,          // direction CW
    0,          // fail safe OFF
    2,          // resolution
    0x34, 0x08, // max pulse 2100
    0x84, 0x03, // min pulse 900
    0xDC, 0x05, // centre pulse 1500
    30,         // P(Run)
    75,         // overload time
    100,        // range
    50,         // MinV
};

} // namespace

// Lets a test judge one click by three records: the register writes the programmer received, the
// boxes the prompter showed, and the text added to the Instructions box. Forget() separates the
// preparation from the click under test.
class ProgramGroupsTest : public ProgramPageTest {
protected:
    // Remembers the Instructions box, so that Appended() shows only what
    // the actions after it added.
    void Mark() { m_mark = page->LogText(); }
    // Cuts the remembered start off the current text. Without an earlier Mark() or Forget() the
    // mark is empty and the whole log comes back, heading included.
    QString Appended() const
    {
        const QString now = page->LogText();
        // If the page rewrote or cleared earlier lines, cutting by length would return a
        // meaningless piece, so that is reported here. EXPECT is used because ASSERT cannot stand
        // in a function that returns a value.
        EXPECT_TRUE(now.startsWith(m_mark)) << now.toStdString();
        return now.mid(m_mark.size());
    }
    // Starts a fresh record of wire writes and message boxes.
    void Forget()
    {
        // The scripted answers in prompter.answers are not reset here; tests that expect a
        // question set them after this call.
        programmer.ClearLog();
        prompter.shown.clear();
        Mark();
    }

    // A click toggles the box, so it is made only when the state differs. It also adds a line to
    // the log, so call this before Forget() or Mark().
    void SetSpeedEnable(bool on)
    {
        if (page->Ctl<QAbstractButton>(pg::IDC_SPEED_ENABLE)->isChecked() != on)
            Click(pg::IDC_SPEED_ENABLE);
    }

private:
    QString m_mark;
};

TEST_F(ProgramGroupsTest, WriteAllSendsTheDefaultRangeInOneRequest)
{
    Mark();
    Click(pg::IDC_WRITE);

    EXPECT_TRUE(prompter.shown.empty());
    // A list with one entry also proves that the 37 bytes from 0x08 to 0x2C are not split over
    // several writes.
    EXPECT_EQ(Writes(), (WriteList{{0x08, DEFAULT_WRITE_ALL}}));
    EXPECT_EQ(Appended(), "\r\nWrite All Servo Data....OK");
}

// A servo whose second dead-band register disagrees gets the first one's
// value in both; the blocks around the range are never part of the request.
TEST_F(ProgramGroupsTest, WriteAllAfterReadSendsTheShownImage)
{
    programmer.SetReg(REG_DEAD_BAND_1, 4);
    programmer.SetReg(REG_DEAD_BAND_2, 1);
    // 0x07 and 0x2D are the direct neighbours of the range 0x08 to 0x2C, so an off-by-one at
    // either end would show.
    programmer.SetReg(REG_OPAQUE_07, 0x99);
    programmer.SetReg(REG_OPAQUE_2D, 0x77);
    Click(pg::IDC_READ);
    // Drops the traffic of READ, so that only the request sent by WRITE is counted.
    programmer.ClearLog();

    Click(pg::IDC_WRITE);

    const WriteList writes = Writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].first, 0x08);
    ASSERT_EQ(writes[0].second.size(), 37u);
    // The payload starts at 0x08, so a register's place in it is its address minus 0x08: 0x09 is
    // at index 1 and 0x0A at index 2.
    EXPECT_EQ(writes[0].second[REG_DEAD_BAND_1 - 0x08], 4);
    EXPECT_EQ(writes[0].second[REG_DEAD_BAND_2 - 0x08], 4);
    // The servo's second register held 1 before, so the write has brought the pair into line on
    // the device too.
    EXPECT_EQ(programmer.Reg(REG_DEAD_BAND_2), 4);
    EXPECT_EQ(programmer.Reg(REG_OPAQUE_07), 0x99);
}

TEST_F(ProgramGroupsTest, WriteAllAsksSpeedThenTorqueAndNoAtEitherSendsNothing)
{
    // The speed bar is disabled until the box is ticked, so this comes before the drag. Both
    // values then lie under their limits of 511 and 900.
    SetSpeedEnable(true);
    Drag(pg::IDC_SPEED, 300);
    Drag(pg::IDC_TORQUE, 500);
    Forget();

    // Answers are used in the order of the questions: Yes to the speed, then No to the torque.
    prompter.answers = {true, false};
    Click(pg::IDC_WRITE);
    ASSERT_EQ(prompter.shown.size(), 2u);
    EXPECT_EQ(prompter.shown[0].text, LOW_SPEED_TEXT);
    EXPECT_EQ(prompter.shown[0].title, "Speed Set");
    EXPECT_EQ(prompter.shown[1].text, LOW_TORQUE_TEXT);
    EXPECT_EQ(prompter.shown[1].title, "Troque Set");
    EXPECT_TRUE(Writes().empty());
    EXPECT_EQ(Appended(), "");

    Forget();
    prompter.answers = {false};
    Click(pg::IDC_WRITE);
    // No to the first question ends the matter, so the torque question is not asked although 500
    // is too low as well.
    EXPECT_EQ(prompter.Questions(), std::vector<QString>{LOW_SPEED_TEXT});
    EXPECT_TRUE(Writes().empty());
    EXPECT_EQ(Appended(), "");

    Forget();
    prompter.answers = {true, true};
    Click(pg::IDC_WRITE);
    const WriteList writes = Writes();
    ASSERT_EQ(writes.size(), 1u);
    Bytes expected = DEFAULT_WRITE_ALL;
    expected[REG_SPEED_ENABLE - 0x08] = 1;
    // Low byte first: 300 is 0x012C and goes out as 2C 01, 500 is 0x01F4 and goes out as F4 01.
    expected[REG_SPEED - 0x08] = 300 & 0xFF;
    expected[REG_SPEED - 0x08 + 1] = 300 >> 8;
    expected[REG_TORQUE - 0x08] = 500 & 0xFF;
    expected[REG_TORQUE - 0x08 + 1] = 500 >> 8;
    EXPECT_EQ(writes[0].second, expected);
    EXPECT_EQ(Appended(), "\r\nWrite All Servo Data....OK");
}

// Low speed and low torque questions of SET Speed, SET Power and WRITE.
// Every question is answered No, which must leave the wire and the log alone.
struct ThresholdCase {
    const char* name;
    int button;
    // State of the speed box at the moment of the click. The speed value is set in either case, so
    // a low value behind an unticked box can be tested.
    bool speedOn;
    int speed;
    int torque;
    const char* askedTitle; // nullptr: no question
};

class ProgramThresholdTest : public ProgramGroupsTest, public ::testing::WithParamInterface<ThresholdCase> {};

TEST_P(ProgramThresholdTest, AsksOnlyBelowTheLimit)
{
    const ThresholdCase& c = GetParam();
    // The box is ticked for the drag whatever the case says and put into the wanted state
    // afterwards; the speed value stays in the image.
    SetSpeedEnable(true);
    Drag(pg::IDC_SPEED, c.speed);
    SetSpeedEnable(c.speedOn);
    Drag(pg::IDC_TORQUE, c.torque);
    Forget();
    // Used only if a question appears; cases without one leave it untouched.
    prompter.answers = {false};

    Click(c.button);

    if (c.askedTitle) {
        ASSERT_EQ(prompter.shown.size(), 1u);
        EXPECT_EQ(prompter.shown[0].kind, "question");
        EXPECT_EQ(prompter.shown[0].title, c.askedTitle);
        // The title tells which of the two questions is meant, and the text has to belong to the
        // same one.
        EXPECT_EQ(prompter.shown[0].text, QString(c.askedTitle) == "Speed Set" ? LOW_SPEED_TEXT : LOW_TORQUE_TEXT);
        EXPECT_TRUE(Writes().empty());
        EXPECT_EQ(Appended(), "");
    } else {
        EXPECT_TRUE(prompter.shown.empty());
        // Where nothing is asked the click must really write, otherwise a dead button would pass
        // as well.
        EXPECT_FALSE(Writes().empty());
        EXPECT_NE(Appended(), "");
    }
}

// The limits are tested from both sides: 511 and 900 pass, 510 and 899 ask. An unticked speed box
// silences the speed question even at 300. The WRITE case for torque keeps the speed at 511, so
// only one question can appear.
INSTANTIATE_TEST_SUITE_P(
    Limits, ProgramThresholdTest,
    ::testing::Values(ThresholdCase{"SetSpeedAt511", pg::IDC_SET_SPEED, true, 511, 1800, nullptr},
                      ThresholdCase{"SetSpeedAt510", pg::IDC_SET_SPEED, true, 510, 1800, "Speed Set"},
                      ThresholdCase{"SetSpeedDisabledAt300", pg::IDC_SET_SPEED, false, 300, 1800, nullptr},
                      ThresholdCase{"SetTorqueAt900", pg::IDC_SET_TORQUE, false, 1023, 900, nullptr},
                      ThresholdCase{"SetTorqueAt899", pg::IDC_SET_TORQUE, false, 1023, 899, "Troque Set"},
                      ThresholdCase{"SetTorqueAt899SpeedOn", pg::IDC_SET_TORQUE, true, 1023, 899, "Troque Set"},
                      ThresholdCase{"WriteAt511And900", pg::IDC_WRITE, true, 511, 900, nullptr},
                      ThresholdCase{"WriteSpeed510", pg::IDC_WRITE, true, 510, 1800, "Speed Set"},
                      ThresholdCase{"WriteTorque899", pg::IDC_WRITE, true, 511, 899, "Troque Set"},
                      ThresholdCase{"WriteSpeedDisabledAt300", pg::IDC_WRITE, false, 300, 1800, nullptr}),
    [](const ::testing::TestParamInfo<ThresholdCase>& info) { return std::string(info.param.name); });

TEST_F(ProgramGroupsTest, SpeedEnableOnlyChangesThePageAndSetSpeedSendsIt)
{
    Mark();
    Click(pg::IDC_SET_SPEED);
    // With the box unticked the speed register 0x16 is left out and only the enable byte 0 is
    // sent. MinV at 0x2C goes out with this button in both states.
    EXPECT_EQ(Writes(), (WriteList{{0x15, {0}}, {0x2C, {50}}}));
    EXPECT_EQ(Appended(), "\r\nSpeed Disable....Set OK\r\nMinV:50....Set OK");

    Forget();
    Click(pg::IDC_SPEED_ENABLE);
    EXPECT_TRUE(Enabled(pg::IDC_SPEED));
    EXPECT_TRUE(Writes().empty());
    EXPECT_EQ(Appended(), "\r\nSpeed Setting Enable");

    Forget();
    Click(pg::IDC_SET_SPEED);
    // With the box ticked the speed goes first and the enable byte after it. 1023 is 0x03FF, sent
    // as FF 03.
    EXPECT_EQ(Writes(), (WriteList{{0x16, {0xFF, 0x03}}, {0x15, {1}}, {0x2C, {50}}}));
    EXPECT_EQ(Appended(), "\r\nSpeed Enable\r\nSpeed:100%....Set OK\r\nMinV:50....Set OK");
    EXPECT_EQ(programmer.Reg(REG_SPEED_ENABLE), 1);

    Forget();
    Click(pg::IDC_SPEED_ENABLE);
    EXPECT_FALSE(Enabled(pg::IDC_SPEED));
    // Unticking, like ticking, only adds a log line; the servo still has speed enable 1 until SET
    // Speed is clicked again.
    EXPECT_TRUE(Writes().empty());
    EXPECT_EQ(Appended(), "\r\nSpeed Setting Disable");
}

// Each SET button on the default image: the registers in order, and the
// confirmation text.
struct GroupCase {
    const char* name;
    int button;
    // Compared including the order, so rearranging the writes of a group breaks its case.
    WriteList writes;
    const char* appended;
};

class ProgramGroupSetTest : public ProgramGroupsTest, public ::testing::WithParamInterface<GroupCase> {};

TEST_P(ProgramGroupSetTest, WritesTheGroupAndConfirms)
{
    const GroupCase& c = GetParam();
    Mark();
    Click(c.button);
    // The defaults have speed disabled and torque 1800, so none of the buttons has a reason to
    // ask.
    EXPECT_TRUE(prompter.shown.empty());
    EXPECT_EQ(Writes(), c.writes);
    EXPECT_EQ(Appended(), c.appended);
}

// The order on the wire and in the log can differ. Power writes torque 0x13 before punch 0x11 but
// reports punch first, and Angles writes Max before Min but reports Min first. In Stretch a paired
// value such as P(Hold) takes two one-byte writes, 0x0B and 0x0C, and gets a single line.
INSTANTIATE_TEST_SUITE_P(
    Defaults, ProgramGroupSetTest,
    ::testing::Values(
        GroupCase{"Power", pg::IDC_SET_TORQUE, {{0x13, {0x08, 0x07}}, {0x11, {0x00, 0x00}}},
                  "\r\nPunch:0....Set OK\r\nTroque:100%....Set OK"},
        GroupCase{"Angles",
                  pg::IDC_SET_ANGLES,
                  {{0x1A, {0xFF, 0x02}}, {0x18, {0x00, 0x01}}, {0x1C, {0xFF, 0x01}}, {0x1E, {0xFF, 0x01}}},
                  "\r\nMin Angle:25.0%....Set OK\r\nMax Angle:75.0%....Set OK\r\n"
                  "Centre Angle:50.0%....Set OK\r\nFail Safe Angle:50.0%....Set OK"},
        GroupCase{"Pulse", pg::IDC_SET_PULSE, {{0x25, {0x84, 0x03}}, {0x23, {0x34, 0x08}}, {0x27, {0xDC, 0x05}}},
                  "\r\nMin Pulse:900....Set OK\r\nMax Pulse:2100....Set OK\r\nCentre Pulse:1500....Set OK"},
        GroupCase{"Stretch",
                  pg::IDC_SET_STRETCH,
                  {{0x29, {30}}, {0x0B, {8}}, {0x0C, {8}}, {0x0D, {14}}, {0x0E, {14}}, {0x0F, {6}}, {0x10, {6}},
                   {0x2B, {100}}},
                  "\r\nP(Run):30....Set OK\r\nP(Hold):8....Set OK\r\nACC:14....Set OK\r\nDCC:6....Set OK\r\n"
                  "Range:100....Set OK"},
        GroupCase{"Overload", pg::IDC_SET_OVERLOAD, {{0x08, {0}}, {0x2A, {75}}},
                  "\r\nUnload:0....Set OK\r\nOverloadT:75....Set OK"}),
    [](const ::testing::TestParamInfo<GroupCase>& info) { return std::string(info.param.name); });

// The programmer goes away after the second register: the third request
// gets no answer, and the rest of the group never goes out.
TEST_F(ProgramGroupsTest, StretchFailureStopsTheGroupWithoutALine)
{
    Mark();
    // Must be armed before the click, since the requests are counted while the group is being
    // sent.
    programmer.UnplugAfterFeatureReports(3); // one report per 1-byte write

    Click(pg::IDC_SET_STRETCH);

    // The request that stayed unanswered is still on record, which is why three writes are listed
    // and not two.
    EXPECT_EQ(Writes(), (WriteList{{0x29, {30}}, {0x0B, {8}}, {0x0C, {8}}}));
    EXPECT_EQ(prompter.Messages(), std::vector<QString>{WRITE_FAIL});
    // P(Run) did reach the servo but gets no line either: the confirmations appear only when the
    // whole group has succeeded.
    EXPECT_EQ(Appended(), "");
}

TEST_F(ProgramGroupsTest, EveryWriteFailsAloneWithoutAProgrammer)
{
    programmer.Unplug();
    // Takes in single toggles, radio buttons, whole groups and WRITE, as they all have to fail in
    // the same way.
    for (int id : {pg::IDC_FAIL_SAFE, pg::IDC_DIRECTION, pg::IDC_DEAD_BAND_1 + 2, pg::IDC_RESOLUTION_1 + 3,
                   pg::IDC_SET_SPEED, pg::IDC_SET_TORQUE, pg::IDC_SET_ANGLES, pg::IDC_SET_PULSE, pg::IDC_SET_STRETCH,
                   pg::IDC_SET_OVERLOAD, pg::IDC_WRITE}) {
        SCOPED_TRACE(id);
        Forget();
        Click(id);
        // One message for each click, even for groups of several registers, because the first
        // failure ends the group.
        EXPECT_EQ(prompter.Messages(), std::vector<QString>{WRITE_FAIL});
        // The values are still the defaults, so no low speed or low torque question can come
        // before the failure.
        EXPECT_TRUE(prompter.Questions().empty());
        EXPECT_EQ(Appended(), "");
    }
}

// The caption is the state: a failed write leaves the new caption, and the
// next click toggles from it.
TEST_F(ProgramGroupsTest, FailSafeTogglesTheCaptionEvenWhenTheWriteFails)
{
    programmer.Unplug();
    Mark();

    Click(pg::IDC_FAIL_SAFE);
    EXPECT_EQ(Text(pg::IDC_FAIL_SAFE), "ON");
    EXPECT_EQ(prompter.Messages(), std::vector<QString>{WRITE_FAIL});

    Click(pg::IDC_FAIL_SAFE);
    EXPECT_EQ(Text(pg::IDC_FAIL_SAFE), "OFF");
    // Nothing is cleared between the two clicks, so both failures are in the list.
    EXPECT_EQ(prompter.Messages(), (std::vector<QString>{WRITE_FAIL, WRITE_FAIL}));
    EXPECT_EQ(Appended(), "");
}

TEST_F(ProgramGroupsTest, TogglesWriteTheirRegisterAtOnce)
{
    struct Step {
        int button;
        const char* caption;
        std::pair<int, Bytes> write;
        const char* line;
    };
    // The steps build on each other: each click starts from the caption the previous one left, so
    // their order cannot be changed freely. Direction sends 1 for CW and 0 for CCW.
    const Step steps[] = {
        {pg::IDC_FAIL_SAFE, "ON", {0x21, {1}}, "\r\nFail Safe:ON....Set OK"},
        {pg::IDC_FAIL_SAFE, "OFF", {0x21, {0}}, "\r\nFail Safe:OFF....Set OK"},
        {pg::IDC_DIRECTION, "CCW", {0x20, {0}}, "\r\nDirection:CCW....Set OK"},
        {pg::IDC_DIRECTION, "CW", {0x20, {1}}, "\r\nDirection:CW....Set OK"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.line);
        Forget();
        Click(s.button);
        EXPECT_EQ(Text(s.button), s.caption);
        EXPECT_EQ(Writes(), WriteList{s.write});
        EXPECT_EQ(Appended(), s.line);
    }
}

TEST_F(ProgramGroupsTest, RadioClicksWriteEvenWhenAlreadySelected)
{
    Mark();
    Click(pg::IDC_DEAD_BAND_1 + 1); // "2", the default
    Click(pg::IDC_DEAD_BAND_1 + 1);
    Click(pg::IDC_DEAD_BAND_1 + 3); // "4"
    Click(pg::IDC_RESOLUTION_1 + 4); // "5"

    // Each dead-band click writes both registers of the pair and the resolution click writes one,
    // which makes 3 * 2 + 1 = 7 writes. The second click on "2" is sent although nothing changed.
    EXPECT_EQ(Writes(), (WriteList{{0x09, {2}},
                                   {0x0A, {2}},
                                   {0x09, {2}},
                                   {0x0A, {2}},
                                   {0x09, {4}},
                                   {0x0A, {4}},
                                   {0x22, {5}}}));
    EXPECT_EQ(Appended(), "\r\nDeadBand:2....Set OK\r\nDeadBand:2....Set OK\r\nDeadBand:4....Set OK"
                          "\r\nResolution:5....Set OK");
    EXPECT_EQ(programmer.Reg(REG_DEAD_BAND_2), 4);
    EXPECT_EQ(programmer.Reg(REG_RESOLUTION), 5);
}

TEST_F(ProgramGroupsTest, OverloadEnableIsSentBySet)
{
    Mark();
    Click(pg::IDC_OVERLOAD_ENABLE);
    EXPECT_TRUE(Enabled(pg::IDC_OVERLOAD_T));
    // Ticking this box changes only the image and, unlike the speed box, adds no log line.
    EXPECT_TRUE(Writes().empty());
    EXPECT_EQ(Appended(), "");

    Click(pg::IDC_SET_OVERLOAD);
    // The ticked box has set bit 0x02 of the flag byte at 0x08; with the box unticked the same
    // button sends 0 there.
    EXPECT_EQ(Writes(), (WriteList{{0x08, {2}}, {0x2A, {75}}}));
    EXPECT_EQ(Appended(), "\r\nUnload:2....Set OK\r\nOverloadT:75....Set OK");
}

// Only the overload bit is the box's; the other bits of the flag byte go
// back as they were read.
TEST_F(ProgramGroupsTest, OverloadEnableKeepsTheOtherFlagBits)
{
    // 0x41 has bit 0x02 clear, so the box is unticked after READ while two unrelated bits are set.
    programmer.SetReg(REG_UNLOAD, 0x41);
    Click(pg::IDC_READ);

    Click(pg::IDC_OVERLOAD_ENABLE);
    // 0x41 | 0x02 = 0x43. Storing a plain 2 or 0 would lose the other two bits.
    EXPECT_EQ(page->Reg8(REG_UNLOAD), 0x43);
    Click(pg::IDC_OVERLOAD_ENABLE);
    EXPECT_EQ(page->Reg8(REG_UNLOAD), 0x41);
    EXPECT_FALSE(Enabled(pg::IDC_OVERLOAD_T));

    Click(pg::IDC_OVERLOAD_ENABLE);
    Forget();
    Click(pg::IDC_SET_OVERLOAD);
    EXPECT_EQ(Writes(), (WriteList{{0x08, {0x43}}, {0x2A, {75}}}));
    // The log shows the whole flag byte in decimal: 0x43 is 67.
    EXPECT_EQ(Appended(), "\r\nUnload:67....Set OK\r\nOverloadT:75....Set OK");
}
