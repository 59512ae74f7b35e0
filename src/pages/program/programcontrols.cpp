// The PROGRAM page's template. Ranges in the tooltips are those the page
// lets the user enter (track-bar ranges, edit-box limits, radio values); values read from
// a servo or a file may lie outside them. Where a setting's unit or effect
// is the servo firmware's, the text says so rather than guess.

#include "pages/program/programcontrols.h"

#include "pages/program/servopg.h"

#include <string>

#include "base/valuecalc.h"
#include "settings/settingvalues.h"

using namespace pg;

namespace {

// Angles name their range in counts and in degrees, in the one degree form.
std::string AngleRange()
{
    // The degrees come from DegreesText rather than being typed in, so these texts follow its
    // scaling; the SET EPA tooltip gives that as 200° for 1023 counts. As a percentage, 512 counts
    // are about 50%. All four angle texts call this, so a change of wording here reaches each of
    // them.
    return "0 to 1023 position counts (" + DegreesText(0) + " to " + DegreesText(1023) +
           "), shown as a percentage of 1023";
}

// Built when the program starts, since joining strings needs code to run; the table must not be
// asked for before that. With a PA margin of 100 counts the text allows Max up to 1023 - 100 =
// 923. The label and the track bar share this string.
const std::string kMaxAngle =
    "Maximum angle (end point): " + AngleRange() + ". Kept at or above Center and at or below 1023 minus the PA "
    "margin. Register 0x1A, written by the EPA group's SET.";
// Mirror of Max: a margin of 100 counts keeps Min at 100 or more. Together the limits read margin
// <= Min <= Center <= Max <= 1023 - margin, so a change to one of these texts usually touches the
// others.
const std::string kMinAngle =
    "Minimum angle (end point): " + AngleRange() + ". Kept at or below Center and at or above the PA margin. "
    "Register 0x18, written by the EPA group's SET.";
// The PA margin goes unmentioned because it follows: Min and Max already respect it, and Center
// lies between them.
const std::string kCentreAngle =
    "Centre angle: " + AngleRange() + ", kept between Min and Max. Register 0x1C, written by the EPA group's SET.";
// Bounded like Center, by Min and Max only, with no order between Center and Fail-Safe. The angle
// registers are two apart (0x18, 0x1A, 0x1C, 0x1E); a value up to 1023 does not fit in one byte.
const std::string kFailSafeAngle =
    "Fail-safe angle: " + AngleRange() + ", kept between Min and Max. The position that goes with the Fail Safe "
    "switch; when the servo takes it is up to its firmware. Register 0x1E, written by the EPA group's SET.";
// Limit and default are taken from the constants, so the text changes with them. PA_LIMIT_PERCENT
// is a percentage and goes through PaFromPercent before DegreesText, which takes counts;
// DEFAULT_PA is in counts already and goes in directly. As a scale, 10 percent of 1023 is about
// 102 counts, or about 20°.
const std::string kPaMargin =
    "PA margin: 0 to " + std::to_string(PA_LIMIT_PERCENT) + " percent of 1023 position counts (up to " +
    std::to_string(PaFromPercent(PA_LIMIT_PERCENT)) + " counts, " + DegreesText(PaFromPercent(PA_LIMIT_PERCENT)) +
    "; default " + PaText(DEFAULT_PA) + ", that is " + std::to_string(DEFAULT_PA) + " counts, " +
    DegreesText(DEFAULT_PA) + "). Keeps Min at or above the margin and Max at or below 1023 minus it. A page value "
    "only: never sent to the servo, never saved in a file.";
// A plain literal, as nothing in it is computed. The limits 500 and 2500 are typed by hand in all
// three pulse texts and have to be edited along with the track bars' range.
const char* const kMinPulse =
    "Minimum input pulse width: 500 to 2500 µs, kept at or below Center. "
    "Register 0x25, written by the Pulse group's SET.";
// The registers run Max 0x23, Min 0x25, Center 0x27, while the angles have Min (0x18) before Max
// (0x1A). Don't carry the order of one group over to the other.
const char* const kMaxPulse =
    "Maximum input pulse width: 500 to 2500 µs, kept at or above Center. "
    "Register 0x23, written by the Pulse group's SET.";
// The captions the pulse labels start with in the table, 900, 1500 and 2100, keep to this order of
// Min, Center, Max.
const char* const kCentrePulse =
    "Centre input pulse width: 500 to 2500 µs, kept between Min and Max. "
    "Register 0x27, written by the Pulse group's SET.";
// One text for all five radio buttons, so it describes the whole range and not the single step;
// the step is in each button's caption and accessible name. It names no SET because the DeadBand
// group has none.
const char* const kDeadBand =
    "Dead band: 1 to 5 (registers 0x09 and 0x0A, both get it). A click writes it to the servo at once. "
    "Its unit and effect are the servo firmware's.";
// Also shared by five buttons, but only one register is behind it, where the dead band has two.
const char* const kResolution =
    "Resolution: 1 to 5 (register 0x22). A click writes it to the servo at once. "
    "Its unit and effect are the servo firmware's.";

} // namespace

// Hands out a reference to a single table that is built on the first call and lives until the
// program ends, so callers may keep the reference. The angle and PA texts of this file must be
// initialised by then: don't call it from another file's static initialiser.
const ControlTable& ProgramControls()
{
    using K = ControlKind;
    // The lambda is called on the spot, because the table needs loops between two lists and still
    // has to end up const. C++ runs a local static's initialiser once, even when several threads
    // arrive together.
    static const ControlTable table = [] {
        // A row gives id, kind, caption, place, tooltip and accessible name. The place is left,
        // top, width, height: the File frame {118, 6, 114, 32} ends at 118 + 114 = 232, as the EPA
        // frame below does. Id 0 marks frames and fixed captions, which need no telling apart.
        // ValueIn ties a track bar to its label by the label's id. The limits in these tooltips
        // are text only; changing one here changes no behaviour.
        ControlTable t = {
            Row(0, K::Group, "Fail Safe", {0, 6, 56, 32}),
            Row(IDC_FAIL_SAFE, K::Button, "ON", {16, 18, 25, 16},
                "Fail safe, ON or OFF (register 0x21). A click switches it and writes it to the "
                "servo at once. What the servo does on a lost signal is up to its firmware.",
                "Fail Safe: %1"),
            Row(0, K::Group, "Direction", {59, 6, 56, 32}),
            Row(IDC_DIRECTION, K::Button, "CW", {74, 17, 25, 16},
                "Direction of rotation, CW or CCW (register 0x20). A click switches it and writes it "
                "to the servo at once.",
                "Direction: %1"),
            Row(0, K::Group, "File", {118, 6, 114, 32}),
            Row(IDC_SAVE, K::Button, "SAVE", {127, 17, 28, 16},
                "Saves the configuration as the page holds it (registers 0x00 to 0x31, 50 bytes) to a "
                "parameter file (*.dat). Nothing is sent to the servo."),
            Row(IDC_OPEN, K::Button, "OPEN", {161, 17, 28, 16},
                "Loads a parameter file (*.dat) into the page. Nothing is sent to the servo until you "
                "press WRITE or a SET."),
            Row(IDC_RESET, K::Button, "RESET", {195, 17, 28, 16},
                "Puts the default settings back on the page, the PA margin too. Nothing is sent to "
                "the servo."),

            Row(0, K::Group, "Speed", {0, 42, 114, 63}),
            Row(IDC_SPEED_LABEL, K::Label, "Speed:%", {11, 56, 49, 8}, "Speed as a percentage of 1023."),
            Row(IDC_SPEED_ENABLE, K::Check, "Enable", {68, 54, 40, 10},
                "Speed setting on or off (register 0x15). A click changes the page only; the "
                "Speed group's SET writes it.",
                "Enable Speed"),
            Row(IDC_SPEED, K::TrackBar, "", {16, 67, 86, 14},
                "Speed: 0 to 1023, shown as a percentage of 1023 (register 0x16). Movable only while "
                "Enable is ticked; the Speed group's SET writes it then.",
                "Speed")
                .ValueIn(IDC_SPEED_LABEL),
            Row(0, K::Label, "MinV", {14, 89, 17, 8}).Align(Qt::AlignRight),
            Row(IDC_MIN_V, K::Edit, "", {35, 87, 25, 12},
                "MinV: 0 to 255 (register 0x2C). Its unit and effect are the servo firmware's. "
                "The Speed group's SET writes it.",
                "MinV"),
            Row(IDC_SET_SPEED, K::Button, "SET", {81, 84, 23, 16},
                "Writes the Speed group: the speed (only while enabled; below 511 it asks first), "
                "the Enable flag and MinV.",
                "SET Speed"),

            Row(0, K::Group, "Power", {118, 42, 114, 63}),
            Row(IDC_TORQUE_LABEL, K::Label, "Troque:%", {141, 54, 50, 8}, "Torque as a percentage of 1800."),
            Row(IDC_TORQUE, K::TrackBar, "", {133, 65, 86, 14},
                "Torque: 0 to 1800, shown as a percentage of 1800 (register 0x13). "
                "The Power group's SET writes it.",
                "Torque")
                .ValueIn(IDC_TORQUE_LABEL),
            Row(0, K::Label, "Punch", {125, 90, 21, 8}).Align(Qt::AlignRight),
            Row(IDC_PUNCH, K::DigitsEdit, "", {149, 88, 25, 12},
                "Punch: 0 to 255 (register 0x11). Its unit and effect are the servo firmware's. "
                "The Power group's SET writes it.",
                "Punch"),
            Row(IDC_SET_TORQUE, K::Button, "SET", {197, 84, 23, 16},
                "Writes torque and punch. A torque below 900 (50%) asks first.", "SET Power"),

            Row(0, K::Group, "EPA", {0, 108, 232, 67}),
            Row(IDC_MAX_ANGLE_LABEL, K::Label, "Max:%", {20, 116, 44, 8}, kMaxAngle.c_str()),
            Row(IDC_MAX_ANGLE, K::TrackBar, "", {20, 125, 86, 14}, kMaxAngle.c_str(), "Max angle")
                .ValueIn(IDC_MAX_ANGLE_LABEL),
            Row(IDC_MIN_ANGLE_LABEL, K::Label, "Min:%", {20, 147, 50, 8}, kMinAngle.c_str()),
            Row(IDC_MIN_ANGLE, K::TrackBar, "", {20, 156, 86, 14}, kMinAngle.c_str(), "Min angle")
                .ValueIn(IDC_MIN_ANGLE_LABEL),
            Row(IDC_CENTRE_ANGLE_LABEL, K::Label, "Center:%", {108, 116, 53, 8}, kCentreAngle.c_str()),
            Row(IDC_CENTRE_ANGLE, K::TrackBar, "", {108, 125, 86, 14}, kCentreAngle.c_str(), "Center angle")
                .ValueIn(IDC_CENTRE_ANGLE_LABEL),
            Row(IDC_FAIL_SAFE_ANGLE_LABEL, K::Label, "Fail-Safe:%", {108, 147, 68, 8}, kFailSafeAngle.c_str()),
            Row(IDC_FAIL_SAFE_ANGLE, K::TrackBar, "", {108, 156, 86, 14}, kFailSafeAngle.c_str(),
                "Fail-Safe angle")
                .ValueIn(IDC_FAIL_SAFE_ANGLE_LABEL),
            Row(0, K::Label, "PA", {205, 118, 9, 8}),
            Row(IDC_PA, K::DigitsEdit, "", {199, 127, 22, 12}, kPaMargin.c_str(), "PA margin"),
            Row(IDC_SET_ANGLES, K::Button, "SET", {199, 150, 23, 16},
                "Writes the four angles (1023 counts are 200°): Max, Min, Center and Fail-Safe. "
                "The PA margin is not sent.",
                "SET EPA"),

            Row(0, K::Group, "Pulse", {0, 178, 133, 80}),
            Row(IDC_MIN_PULSE_LABEL, K::Label, "Min:900", {5, 189, 35, 8}, kMinPulse),
            Row(IDC_MIN_PULSE, K::TrackBar, "", {5, 197, 100, 15}, kMinPulse, "Min pulse (µs)")
                .ValueIn(IDC_MIN_PULSE_LABEL),
            // 33 units wide in the template, which cuts "Max:2100" short in
            // the fonts at hand; nothing stands to its right.
            Row(IDC_MAX_PULSE_LABEL, K::Label, "Max:2100", {5, 212, 40, 8}, kMaxPulse),
            Row(IDC_MAX_PULSE, K::TrackBar, "", {5, 220, 100, 15}, kMaxPulse, "Max pulse (µs)")
                .ValueIn(IDC_MAX_PULSE_LABEL),
            Row(IDC_CENTRE_PULSE_LABEL, K::Label, "Center:1500", {5, 235, 45, 8}, kCentrePulse),
            Row(IDC_CENTRE_PULSE, K::TrackBar, "", {5, 243, 100, 15}, kCentrePulse, "Center pulse (µs)")
                .ValueIn(IDC_CENTRE_PULSE_LABEL),
            Row(IDC_SET_PULSE, K::Button, "SET", {107, 236, 23, 16},
                "Writes the three pulse widths in µs: Min, Max and Center.", "SET Pulse"),

            Row(0, K::Group, "Stretch", {134, 178, 98, 80}),
            Row(0, K::Label, "P(Hold)", {143, 193, 27, 8}),
            Row(0, K::Label, "P(Run)", {172, 193, 27, 8}),
            Row(0, K::Label, "Range", {201, 193, 27, 8}),
            Row(IDC_P_HOLD, K::DigitsEdit, "", {143, 206, 25, 12},
                "P(Hold): 0 to 30 (registers 0x0B and 0x0C, both get it). Its unit and effect are the "
                "servo firmware's. The Stretch group's SET writes it.",
                "P(Hold)"),
            Row(IDC_P_RUN, K::DigitsEdit, "", {172, 206, 25, 12},
                "P(Run): 0 to 255 (register 0x29). Its unit and effect are the servo firmware's. "
                "The Stretch group's SET writes it.",
                "P(Run)"),
            Row(IDC_RANGE, K::DigitsEdit, "", {201, 206, 25, 12},
                "Range: 0 to 255 (register 0x2B). Its unit and effect are the servo firmware's. "
                "The Stretch group's SET writes it.",
                "Range"),
            Row(0, K::Label, "ACC", {143, 226, 25, 8}),
            Row(0, K::Label, "DCC", {172, 226, 25, 8}),
            Row(IDC_ACC, K::DigitsEdit, "", {143, 237, 25, 12},
                "ACC: 0 to 50 (registers 0x0D and 0x0E, both get it). Its unit and effect are the servo "
                "firmware's. The Stretch group's SET writes it.",
                "ACC"),
            Row(IDC_DCC, K::DigitsEdit, "", {172, 237, 25, 12},
                "DCC: 0 to 255 (registers 0x0F and 0x10, both get it). Its unit and effect are the servo "
                "firmware's. The Stretch group's SET writes it.",
                "DCC"),
            Row(IDC_SET_STRETCH, K::Button, "SET", {206, 235, 23, 16},
                "Writes P(Run), P(Hold), ACC, DCC and Range.", "SET Stretch"),

            Row(0, K::Group, "DeadBand", {0, 263, 114, 24}),
        };
        // Left edges are listed because the steps are uneven: 20 units, then 19 three times. The
        // last button ends at 86 + 20 = 106, inside the frame's 114.
        const int deadBandX[] = {9, 29, 48, 67, 86};
        // The ids are counted up from IDC_DEAD_BAND_1, so the five must be consecutive. For i = 2
        // the row has id IDC_DEAD_BAND_1 + 2, caption "3", left edge 48 and the name "DeadBand 3".
        // The group number keeps this choice apart from the resolution's, so that picking one
        // doesn't clear the other.
        for (int i = 0; i < 5; ++i)
            t.push_back(Row(IDC_DEAD_BAND_1 + i, K::Radio, QString::number(i + 1), {deadBandX[i], 274, 20, 10},
                            kDeadBand, QStringLiteral("DeadBand %1").arg(i + 1))
                            .Group(DEAD_BAND_GROUP));
        // The frame goes in before its buttons, as with the other groups of the table.
        t.push_back(Row(0, K::Group, "Resolution", {118, 263, 114, 24}));
        // Each edge is the matching dead band edge plus 119 (9 becomes 128, 86 becomes 205),
        // although the frame itself is shifted by 118. The last button ends at 225, within the
        // frame's right edge at 232.
        const int resolutionX[] = {128, 148, 167, 186, 205};
        // Needs consecutive ids as well, from IDC_RESOLUTION_1. With i = 4 it makes button "5" at
        // 205, named "Resolution 5".
        for (int i = 0; i < 5; ++i)
            t.push_back(Row(IDC_RESOLUTION_1 + i, K::Radio, QString::number(i + 1), {resolutionX[i], 274, 20, 10},
                            kResolution, QStringLiteral("Resolution %1").arg(i + 1))
                            .Group(RESOLUTION_GROUP));
        // The right-hand column, from 238 units on, kept in a second list so that the radio
        // buttons come before it. The longest overload time is 255 * 20 = 5100 ms, and bit 1 of
        // register 0x08 is the mask 0x02. By the texts, READ covers 0x00 to 0x31, 50 registers,
        // but WRITE only 0x08 to 0x2C, 37 of them.
        const ControlTable rest = {
            Row(IDC_PICTURE, K::Picture, ":/res/bitmap137.ppm", {238, 6, 147, 133}),
            Row(IDC_INSTRUCTIONS, K::TextBox, "", {238, 140, 147, 70},
                "What the page has done: a line for every READ, WRITE, SET and switch that "
                "succeeded.",
                "Instructions"),

            Row(0, K::Group, "Overload", {239, 213, 145, 40}),
            Row(IDC_OVERLOAD_ENABLE, K::Check, "Enable", {249, 232, 35, 10},
                "Overload protection on or off (bit 1 of register 0x08; the other bits stay "
                "as read). A click changes the page only; the Overload group's SET writes it.",
                "Enable Overload"),
            Row(IDC_OVERLOAD_T, K::DigitsEdit, "", {294, 230, 25, 12},
                "Overload time: 0 to 255, in units of 20 ms (up to 5100 ms; register 0x2A). "
                "Editable while overload protection is ticked. The Overload group's SET writes it.",
                "Overload time (x20ms)"),
            Row(0, K::Label, "x20ms", {322, 232, 28, 8}),
            Row(IDC_SET_OVERLOAD, K::Button, "SET", {353, 228, 23, 16},
                "Writes the overload flag byte (register 0x08) and the overload time.", "SET Overload"),

            Row(0, K::Group, "R/W", {238, 256, 146, 31}),
            Row(IDC_READ, K::Button, "READ", {271, 266, 35, 17},
                "Reads the servo's whole configuration (registers 0x00 to 0x31) and shows it."),
            Row(IDC_WRITE, K::Button, "WRITE", {318, 266, 35, 17},
                "Writes every setting of the page to the servo in one request (registers 0x08 to 0x2C). "
                "Asks first when the speed is enabled and below 511, or the torque is below 900."),
        };
        // Appended after both loops, which keeps the rows in page order: left-hand groups, radio
        // buttons, right-hand column.
        t.insert(t.end(), rest.begin(), rest.end());
        return t;
    }();
    return table;
}

// Derives the tooltips from the template, so a text is edited in its row only. The result is a new
// table on each call, in row order.
ToolTipTable ProgramToolTips()
{
    ToolTipTable tips;
    for (const ControlRow& row : ProgramControls()) {
        // Id 0 is shared by many rows and can't single out a control, so such a row is passed
        // over. A row with an id but no text is dropped too, as happens with IDC_PICTURE. Of the
        // Speed group, the frame and the "MinV" caption drop out, while the edit box IDC_MIN_V
        // stays.
        if (row.id != 0 && !row.toolTip.isEmpty())
            tips.push_back({row.id, QString(), row.toolTip});
    }
    return tips;
}
