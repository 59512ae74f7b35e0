// The PROGRAM page and the settings catalogue agree: an image shown on the
// page (as after READ or OPEN) ends as ApplyShowAll leaves it, and every
// control shows the catalogue's text for its setting's value.

#include "programpagefixture.h"

#include <QAbstractButton>
#include <QCheckBox>

#include <random>

#include "settings/settingcatalog.h"

using namespace pg;

namespace {

enum class Shows { Label, Edit, Caption, Check, Radio };

struct ControlOf {
    SettingId id;
    Shows shows;
    int control;         // the label, box, button, check box or first radio button
    const char* prefix;  // a label's text before the value
};

const ControlOf CONTROLS[] = {
    {SettingId::FailSafe, Shows::Caption, IDC_FAIL_SAFE, ""},
    {SettingId::Direction, Shows::Caption, IDC_DIRECTION, ""},
    {SettingId::SpeedEnable, Shows::Check, IDC_SPEED_ENABLE, ""},
    {SettingId::Speed, Shows::Label, IDC_SPEED_LABEL, "Speed:"},
    {SettingId::MinV, Shows::Edit, IDC_MIN_V, ""},
    {SettingId::Torque, Shows::Label, IDC_TORQUE_LABEL, "Troque:"},
    {SettingId::Punch, Shows::Edit, IDC_PUNCH, ""},
    {SettingId::MaxAngle, Shows::Label, IDC_MAX_ANGLE_LABEL, "Max:"},
    {SettingId::MinAngle, Shows::Label, IDC_MIN_ANGLE_LABEL, "Min:"},
    {SettingId::CentreAngle, Shows::Label, IDC_CENTRE_ANGLE_LABEL, "Center:"},
    {SettingId::FailSafeAngle, Shows::Label, IDC_FAIL_SAFE_ANGLE_LABEL, "Fail-Safe:"},
    {SettingId::MinPulse, Shows::Label, IDC_MIN_PULSE_LABEL, "Min:"},
    {SettingId::MaxPulse, Shows::Label, IDC_MAX_PULSE_LABEL, "Max:"},
    {SettingId::CentrePulse, Shows::Label, IDC_CENTRE_PULSE_LABEL, "Center:"},
    {SettingId::PHold, Shows::Edit, IDC_P_HOLD, ""},
    {SettingId::PRun, Shows::Edit, IDC_P_RUN, ""},
    {SettingId::Range, Shows::Edit, IDC_RANGE, ""},
    {SettingId::Acc, Shows::Edit, IDC_ACC, ""},
    {SettingId::Dcc, Shows::Edit, IDC_DCC, ""},
    {SettingId::DeadBand, Shows::Radio, IDC_DEAD_BAND_1, ""},
    {SettingId::Resolution, Shows::Radio, IDC_RESOLUTION_1, ""},
    {SettingId::OverloadEnable, Shows::Check, IDC_OVERLOAD_ENABLE, ""},
    {SettingId::OverloadTime, Shows::Edit, IDC_OVERLOAD_T, ""},
};

// A configuration area as a servo or a file might hold it: mostly values the
// page allows, some anything at all, and register pairs that now and then
// differ.
RegisterImage RandomArea(std::mt19937& random)
{
    RegisterImage image{};
    for (size_t a = 0; a < CONFIG_AREA_SIZE; ++a)
        image[a] = static_cast<uint8_t>(random());
    for (const SettingInfo& s : SettingCatalog()) {
        if (random() % 4 == 0)
            continue; // keep the random bytes
        PutRawValue(image, s, std::uniform_int_distribution<int>(s.low, s.high)(random));
        if (s.pairAddress != 0 && random() % 4 == 0)
            image[s.pairAddress] = static_cast<uint8_t>(random());
    }
    return image;
}

} // namespace

class SettingsPageTest : public ProgramPageTest {
protected:
    // What the page shows for one setting, in the catalogue's words.
    void ExpectShown(const ControlOf& c)
    {
        const SettingInfo& s = Setting(c.id);
        const int raw = RawValue(page->m_config, s);
        const QString shown = QString::fromStdString(ShownText(s, raw));
        switch (c.shows) {
        case Shows::Label:
        case Shows::Caption:
            EXPECT_EQ(Text(c.control), QString::fromLatin1(c.prefix) + shown) << s.key << " " << raw;
            break;
        case Shows::Edit:
            EXPECT_EQ(Text(c.control), shown) << s.key << " " << raw;
            break;
        case Shows::Check:
            EXPECT_EQ(page->Ctl<QCheckBox>(c.control)->isChecked(), raw != 0) << s.key << " " << raw;
            EXPECT_EQ(shown, raw != 0 ? "on" : "off");
            break;
        case Shows::Radio: {
            QString checked;
            for (int i = 0; i < 5; ++i) {
                auto* button = page->Ctl<QAbstractButton>(c.control + i);
                if (button->isChecked())
                    checked += button->text();
            }
            EXPECT_EQ(checked, shown) << s.key << " " << raw;
            break;
        }
        }
    }
};

TEST_F(SettingsPageTest, ShownImagesMatchTheCatalogue)
{
    std::mt19937 random(3103);
    for (int round = 0; round < 60; ++round) {
        const RegisterImage area = RandomArea(random);
        const auto pa = static_cast<int16_t>(std::uniform_int_distribution<int>(0, 409)(random));
        page->m_config = area;
        page->m_nPA = pa;
        page->ShowAll();

        RegisterImage expected = area;
        ApplyShowAll(expected, pa);
        ASSERT_EQ(page->m_config, expected) << "round " << round;
        for (const ControlOf& c : CONTROLS)
            ExpectShown(c);
        if (HasFailure())
            FAIL() << "round " << round;
    }
    EXPECT_TRUE(Writes().empty()); // showing sends nothing
}

TEST_F(SettingsPageTest, EveryControlTableRowIsASettingOnce)
{
    std::vector<int> seen(SETTING_COUNT, 0);
    for (const ControlOf& c : CONTROLS)
        ++seen[static_cast<size_t>(c.id)];
    for (const SettingInfo& s : SettingCatalog())
        EXPECT_EQ(seen[static_cast<size_t>(s.id)], 1) << s.key;
}
