// The PROGRAM page's core: what it shows at start, READ, RESET and the
// track bars with their clamps.

#include "programpagefixture.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QRadioButton>
#include <QSlider>

using namespace pg;

namespace {

// Goes through the common base class, so it serves radio buttons and check boxes alike.
bool Checked(ServoPG& page, int id)
{
    return page.Ctl<QAbstractButton>(id)->isChecked();
}

TEST_F(ProgramPageTest, ShowsTheDefaultsRightAfterStart)
{
    // Angles are shown as a share of 1023, so 256 gives 25.0%, 511 gives 50.0% and 767 gives
    // 75.0%. Torque is a share of 1800.
    const std::pair<int, const char*> texts[] = {
        {IDC_FAIL_SAFE, "OFF"},          {IDC_DIRECTION, "CW"},
        {IDC_SPEED_LABEL, "Speed:100%"}, {IDC_TORQUE_LABEL, "Troque:100%"},
        {IDC_MAX_ANGLE_LABEL, "Max:75.0%"}, {IDC_MIN_ANGLE_LABEL, "Min:25.0%"},
        {IDC_CENTRE_ANGLE_LABEL, "Center:50.0%"}, {IDC_FAIL_SAFE_ANGLE_LABEL, "Fail-Safe:50.0%"},
        {IDC_MIN_PULSE_LABEL, "Min:900"}, {IDC_MAX_PULSE_LABEL, "Max:2100"},
        {IDC_CENTRE_PULSE_LABEL, "Center:1500"},
        {IDC_P_HOLD, "8"}, {IDC_P_RUN, "30"}, {IDC_RANGE, "100"}, {IDC_ACC, "14"}, {IDC_DCC, "6"},
        {IDC_PA, "6"}, {IDC_PUNCH, "0"}, {IDC_OVERLOAD_T, "75"}, {IDC_MIN_V, "50"},
    };
    for (const auto& [id, text] : texts)
        EXPECT_EQ(Text(id), QString(text)) << id;

    EXPECT_FALSE(Enabled(IDC_SPEED));
    EXPECT_FALSE(Checked(*page, IDC_SPEED_ENABLE));
    EXPECT_FALSE(Enabled(IDC_OVERLOAD_T));
    EXPECT_FALSE(Checked(*page, IDC_OVERLOAD_ENABLE));
    // Button i stands for the value i + 1, so the default 2 of both groups checks the button at
    // index 1 and no other.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Checked(*page, IDC_DEAD_BAND_1 + i), i == 1);
        EXPECT_EQ(Checked(*page, IDC_RESOLUTION_1 + i), i == 1);
    }
    EXPECT_EQ(page->LogText(), QString("Instructions:"));
    // The margin is held in counts, while its edit field shows 6 for the same setting.
    EXPECT_EQ(page->m_nPA, 60);
    EXPECT_TRUE(programmer.Packets().empty()) << "the page sends nothing by itself";
}

TEST_F(ProgramPageTest, EveryControlCarriesItsId)
{
    for (int id : {IDC_FAIL_SAFE, IDC_INSTRUCTIONS, IDC_WRITE, IDC_DEAD_BAND_1 + 4, IDC_RESOLUTION_1 + 4}) {
        QWidget* w = page->Control(id);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->property("controlId").toInt(), id);
    }
    // The limit acts while typing: the third digit is refused and the first two stay.
    Type(IDC_P_HOLD, "123");
    EXPECT_EQ(Text(IDC_P_HOLD), QString("12")) << "two characters at most";
    Type(IDC_RANGE, "9x");
    EXPECT_EQ(Text(IDC_RANGE), QString("9")) << "digits only";
    EXPECT_EQ(page->Ctl<QSlider>(IDC_TORQUE)->maximum(), 1800);
    EXPECT_EQ(page->Ctl<QSlider>(IDC_MIN_PULSE)->minimum(), 500);
}

TEST_F(ProgramPageTest, ReadShowsTheServoWithTheClampsApplied)
{
    // Sets up values that the page cannot show as they are: an angle under the margin, a pair that
    // disagrees, and a resolution without a button.
    programmer.SetReg16(REG_MIN_ANGLE, 20);
    programmer.SetReg(REG_DEAD_BAND_1, 4);
    programmer.SetReg(REG_DEAD_BAND_2, 1);
    programmer.SetReg(REG_RESOLUTION, 9);
    programmer.SetReg(REG_P_HOLD_1, 200);
    // The punch is read as a signed 16-bit number: 0x8001 is 32769 - 65536 = -32767.
    programmer.SetReg16(REG_PUNCH, 0x8001);
    Click(IDC_READ);

    EXPECT_TRUE(prompter.Messages().empty());
    EXPECT_EQ(Text(IDC_MIN_ANGLE_LABEL), QString("Min:5.9%"));
    EXPECT_EQ(Position(IDC_MIN_ANGLE), 60);
    EXPECT_EQ(page->Reg16(REG_MIN_ANGLE), 60);
    EXPECT_EQ(page->Reg8(REG_DEAD_BAND_2), 4) << "the pair's first register wins";
    EXPECT_TRUE(Checked(*page, IDC_DEAD_BAND_1 + 3));
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(Checked(*page, IDC_RESOLUTION_1 + i)) << "9 selects no button";
    EXPECT_EQ(Text(IDC_P_HOLD), QString("200")) << "values from the servo are shown unclamped";
    EXPECT_EQ(Text(IDC_PUNCH), QString("-32767"));
    EXPECT_TRUE(page->LogText().endsWith("\r\nRead All Servo Data....OK"));

    // WRITE sends what the page shows: the margin, not the servo's 20.
    programmer.ClearLog();
    Click(IDC_WRITE);
    const auto writes = Writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].first, WRITE_ALL_START);
    EXPECT_EQ(writes[0].second[REG_MIN_ANGLE - WRITE_ALL_START], 60);
    EXPECT_EQ(writes[0].second[REG_DEAD_BAND_2 - WRITE_ALL_START], 4);
    // The 9 has no button but stays in the image, so WRITE returns it to the servo unchanged.
    EXPECT_EQ(writes[0].second[REG_RESOLUTION - WRITE_ALL_START], 9);
}

TEST_F(ProgramPageTest, FailedReadChangesNothing)
{
    // 900 of 1800 gives the 50% checked below. It differs from the default, so a failed READ that
    // reset the page would show.
    Drag(IDC_TORQUE, 900);
    const RegisterImage before = page->m_config;
    programmer.Unplug();
    Click(IDC_READ);
    EXPECT_EQ(prompter.Messages(), std::vector<QString>{"Read Servo Fail!"});
    EXPECT_EQ(prompter.shown.front().title, QString("Quelmar"));
    EXPECT_EQ(page->m_config, before);
    EXPECT_EQ(Text(IDC_TORQUE_LABEL), QString("Troque:50%"));
    EXPECT_EQ(page->LogText(), QString("Instructions:"));
}

TEST_F(ProgramPageTest, TrackBarsKeepTheRelations)
{
    struct Case {
        int track;
        int dragTo;
        int lands; // where the thumb and the register end up
        uint8_t reg;
    };
    // The limits follow from the reset values: Min 256, Centre 511, Max 767 and a margin of 60, so
    // the highest Max is 1023 - 60 = 963. The pulses have 900, 1500 and 2100. Torque depends on no
    // other bar and lands where it is dragged.
    const Case cases[] = {
        {IDC_MAX_ANGLE, 400, 511, REG_MAX_ANGLE},     // not below Centre
        {IDC_MAX_ANGLE, 1023, 963, REG_MAX_ANGLE},    // not above 1023 - PA
        {IDC_MIN_ANGLE, 700, 511, REG_MIN_ANGLE},     // not above Centre
        {IDC_MIN_ANGLE, 0, 60, REG_MIN_ANGLE},        // not below PA
        {IDC_CENTRE_ANGLE, 1000, 767, REG_CENTRE_ANGLE},
        {IDC_FAIL_SAFE_ANGLE, 100, 256, REG_FAIL_SAFE_ANGLE},
        {IDC_CENTRE_PULSE, 2400, 2100, REG_CENTRE_PULSE},
        {IDC_MIN_PULSE, 1600, 1500, REG_MIN_PULSE},
        {IDC_MAX_PULSE, 1000, 1500, REG_MAX_PULSE},
        {IDC_TORQUE, 1000, 1000, REG_TORQUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.track);
        // Each case needs the default neighbours, since a bar moved by an earlier case would shift
        // the limits of the next.
        Click(IDC_RESET);
        Drag(c.track, c.dragTo);
        EXPECT_EQ(Position(c.track), c.lands);
        EXPECT_EQ(page->Reg16(c.reg), c.lands);
    }
    EXPECT_TRUE(programmer.Packets().empty()) << "moving a track bar sends nothing";
}

TEST_F(ProgramPageTest, LoweringMaxBelowFailSafeDragsItAlong)
{
    // Max cannot go below Centre, so Centre has to make room first. With Centre still at 511, Max
    // would stop there and never pass the fail-safe angle.
    Drag(IDC_CENTRE_ANGLE, 300);
    Drag(IDC_MAX_ANGLE, 400);
    // The fail-safe angle was 511 and now lies above Max, so it is pulled down to the new upper
    // limit.
    EXPECT_EQ(page->Reg16(REG_FAIL_SAFE_ANGLE), 400);
    EXPECT_EQ(Position(IDC_FAIL_SAFE_ANGLE), 400);
    EXPECT_EQ(Text(IDC_FAIL_SAFE_ANGLE_LABEL), QString("Fail-Safe:39.1%"));
}

TEST_F(ProgramPageTest, KeyboardOnADisabledSpeedTrackBarDoesNothing)
{
    auto* speed = page->Ctl<QSlider>(IDC_SPEED);
    speed->setFocus();
    // On an enabled bar this key would lower the value from 1023.
    QTest::keyClick(speed, Qt::Key_Left);
    EXPECT_EQ(page->Reg16(REG_SPEED), 1023);
}

TEST_F(ProgramPageTest, ResetRestoresDefaultsAndSendsNothing)
{
    Drag(IDC_TORQUE, 10);
    // This click writes to the servo and adds a log line, so the packet log is cleared and the
    // text is noted only after it.
    Click(IDC_FAIL_SAFE);
    // The margin is not part of the register bytes compared below, so RESET has to restore it
    // separately.
    page->SetPA(300, 1);
    programmer.ClearLog();
    const QString log = page->LogText();

    Click(IDC_RESET);
    RegisterImage defaults = {};
    LoadConfigDefaults(defaults.data());
    // Only the configuration area is compared; RESET is not checked here for the bytes above it.
    EXPECT_TRUE(std::equal(defaults.begin(), defaults.begin() + CONFIG_AREA_SIZE, page->m_config.begin()));
    EXPECT_EQ(page->m_nPA, 60);
    EXPECT_EQ(Text(IDC_PA), QString("6"));
    EXPECT_EQ(Text(IDC_FAIL_SAFE), QString("OFF"));
    EXPECT_EQ(Position(IDC_TORQUE), 1800);
    EXPECT_TRUE(programmer.Packets().empty());
    EXPECT_EQ(page->LogText(), log);
}

TEST_F(ProgramPageTest, EnterAndEscapeDoNothing)
{
    page->Control(IDC_P_HOLD)->setFocus();
    // In a dialog these keys would normally press the default button or close the window. Here the
    // page has to stay open and send nothing.
    QTest::keyClick(page->Control(IDC_P_HOLD), Qt::Key_Return);
    QTest::keyClick(page->Control(IDC_P_HOLD), Qt::Key_Escape);
    EXPECT_TRUE(page->isVisible());
    EXPECT_TRUE(programmer.Packets().empty());
}

} // namespace
