// Tooltips of the PROGRAM page. Ranges are those the page lets the user
// enter (track-bar ranges, edit-box limits, radio values); values read from
// a servo or a file may lie outside them. Where a setting's unit or effect
// is the servo firmware's, the text says so rather than guess.

#include "pages/program/programtooltips.h"

#include "pages/program/servopg.h"

#include <string>

#include "base/valuecalc.h"
#include "settings/settingvalues.h"

using namespace pg;

namespace {

// Angles name their range in counts and in degrees, in the one degree form.
std::string AngleRange()
{
    // Both ends go through DegreesText, so the degrees can't drift from the conversion used
    // elsewhere. The leading literal can be joined with + only because DegreesText(0) gives a
    // std::string.
    return "0 to 1023 position counts (" + DegreesText(0) + " to " + DegreesText(1023) +
           "), shown as a percentage of 1023";
}

// A std::string made at program start and kept until the end, so the c_str() pointers handed to
// the table below stay valid. The upper limit moves with the margin: 50 counts leave Max at most
// 973.
const std::string kMaxAngle =
    "Maximum angle (end point): " + AngleRange() + ". Kept at or above Center and at or below 1023 minus the PA "
    "margin. Register 0x1A, written by the EPA group's SET.";
// The lower limit is the margin itself: with 50 counts, Min can't go under 50.
const std::string kMinAngle =
    "Minimum angle (end point): " + AngleRange() + ". Kept at or below Center and at or above the PA margin. "
    "Register 0x18, written by the EPA group's SET.";
// Only Min and Max are named as bounds; the margin acts on Center through them.
const std::string kCentreAngle =
    "Centre angle: " + AngleRange() + ", kept between Min and Max. Register 0x1C, written by the EPA group's SET.";
// The text leaves the moment the servo takes this position to the firmware, since the page only
// stores the value.
const std::string kFailSafeAngle =
    "Fail-safe angle: " + AngleRange() + ", kept between Min and Max. The position that goes with the Fail Safe "
    "switch; when the servo takes it is up to its firmware. Register 0x1E, written by the EPA group's SET.";
// Mixes two units: PaFromPercent turns the percentage limit into counts, which are shown as they
// are and again as degrees, while DEFAULT_PA starts out in counts and PaText gives its display
// form. For scale, 5 percent of 1023 is about 51 counts, or about 10°.
const std::string kPaMargin =
    "PA margin: 0 to " + std::to_string(PA_LIMIT_PERCENT) + " percent of 1023 position counts (up to " +
    std::to_string(PaFromPercent(PA_LIMIT_PERCENT)) + " counts, " + DegreesText(PaFromPercent(PA_LIMIT_PERCENT)) +
    "; default " + PaText(DEFAULT_PA) + ", that is " + std::to_string(DEFAULT_PA) + " counts, " +
    DegreesText(DEFAULT_PA) + "). Keeps Min at or above the margin and Max at or below 1023 minus it. A page value "
    "only: never sent to the servo, never saved in a file.";
// The range is written out here and in the two texts below, so a new limit means three edits. The
// µ needs the source to be read as UTF-8.
const char* const kMinPulse =
    "Minimum input pulse width: 500 to 2500 µs, kept at or below Center. "
    "Register 0x25, written by the Pulse group's SET.";
// Max has the lowest address of the three pulse registers, 0x23, ahead of Min at 0x25.
const char* const kMaxPulse =
    "Maximum input pulse width: 500 to 2500 µs, kept at or above Center. "
    "Register 0x23, written by the Pulse group's SET.";
// Center is held from both sides, while Min and Max are each tied to Center on one side only.
const char* const kCentrePulse =
    "Centre input pulse width: 500 to 2500 µs, kept between Min and Max. "
    "Register 0x27, written by the Pulse group's SET.";
// Used for five ids by the loop at the end of the table, hence the wording for the whole range 1
// to 5.
const char* const kDeadBand =
    "Dead band: 1 to 5 (registers 0x09 and 0x0A, both get it). A click writes it to the servo at once. "
    "Its unit and effect are the servo firmware's.";
// Like the dead band, it takes effect on the click, with no SET in between; the text has to say
// so, as most settings here wait for one.
const char* const kResolution =
    "Resolution: 1 to 5 (register 0x22). A click writes it to the servo at once. "
    "Its unit and effect are the servo firmware's.";

} // namespace

// Builds the table anew on each call and returns it by value, so a caller may change its copy. It
// reads the strings above and must therefore not run before they are initialised, for instance
// from another file's static initialiser.
ToolTipTable ProgramToolTips()
{
    using T = ControlToolTip;
    // One entry for each control id. Angle and pulse labels repeat the text of their track bars,
    // so both need an entry; the Speed and Torque labels have a shorter text of their own. The
    // limits for asking are close to half: 511 of 1023 is 49.95%, 900 of 1800 is exactly 50%.
    // "Below" leaves the limit itself out, so 510 asks and 511 doesn't. A control added to the
    // page gets a tooltip only if a line is added here.
    ToolTipTable table = {
        T::Id(IDC_FAIL_SAFE, "Fail safe, ON or OFF (register 0x21). A click switches it and writes it to the "
                             "servo at once. What the servo does on a lost signal is up to its firmware."),
        T::Id(IDC_DIRECTION, "Direction of rotation, CW or CCW (register 0x20). A click switches it and writes it "
                             "to the servo at once."),
        T::Id(IDC_SAVE, "Saves the configuration as the page holds it (registers 0x00 to 0x31, 50 bytes) to a "
                        "parameter file (*.dat). Nothing is sent to the servo."),
        T::Id(IDC_OPEN, "Loads a parameter file (*.dat) into the page. Nothing is sent to the servo until you "
                        "press WRITE or a SET."),
        T::Id(IDC_RESET, "Puts the default settings back on the page, the PA margin too. Nothing is sent to "
                         "the servo."),

        T::Id(IDC_SPEED_LABEL, "Speed as a percentage of 1023."),
        T::Id(IDC_SPEED_ENABLE, "Speed setting on or off (register 0x15). A click changes the page only; the "
                                "Speed group's SET writes it."),
        T::Id(IDC_SPEED, "Speed: 0 to 1023, shown as a percentage of 1023 (register 0x16). Movable only while "
                         "Enable is ticked; the Speed group's SET writes it then."),
        T::Id(IDC_MIN_V, "MinV: 0 to 255 (register 0x2C). Its unit and effect are the servo firmware's. "
                         "The Speed group's SET writes it."),
        T::Id(IDC_SET_SPEED, "Writes the Speed group: the speed (only while enabled; below 511 it asks first), "
                             "the Enable flag and MinV."),

        T::Id(IDC_TORQUE_LABEL, "Torque as a percentage of 1800."),
        T::Id(IDC_TORQUE, "Torque: 0 to 1800, shown as a percentage of 1800 (register 0x13). "
                          "The Power group's SET writes it."),
        T::Id(IDC_PUNCH, "Punch: 0 to 255 (register 0x11). Its unit and effect are the servo firmware's. "
                         "The Power group's SET writes it."),
        T::Id(IDC_SET_TORQUE, "Writes torque and punch. A torque below 900 (50%) asks first."),

        T::Id(IDC_MAX_ANGLE, kMaxAngle.c_str()),
        T::Id(IDC_MAX_ANGLE_LABEL, kMaxAngle.c_str()),
        T::Id(IDC_MIN_ANGLE, kMinAngle.c_str()),
        T::Id(IDC_MIN_ANGLE_LABEL, kMinAngle.c_str()),
        T::Id(IDC_CENTRE_ANGLE, kCentreAngle.c_str()),
        T::Id(IDC_CENTRE_ANGLE_LABEL, kCentreAngle.c_str()),
        T::Id(IDC_FAIL_SAFE_ANGLE, kFailSafeAngle.c_str()),
        T::Id(IDC_FAIL_SAFE_ANGLE_LABEL, kFailSafeAngle.c_str()),
        T::Id(IDC_PA, kPaMargin.c_str()),
        T::Id(IDC_SET_ANGLES, "Writes the four angles (1023 counts are 200°): Max, Min, Center and Fail-Safe. "
                              "The PA margin is not sent."),

        T::Id(IDC_MIN_PULSE, kMinPulse),
        T::Id(IDC_MIN_PULSE_LABEL, kMinPulse),
        T::Id(IDC_MAX_PULSE, kMaxPulse),
        T::Id(IDC_MAX_PULSE_LABEL, kMaxPulse),
        T::Id(IDC_CENTRE_PULSE, kCentrePulse),
        T::Id(IDC_CENTRE_PULSE_LABEL, kCentrePulse),
        T::Id(IDC_SET_PULSE, "Writes the three pulse widths in µs: Min, Max and Center."),

        T::Id(IDC_P_HOLD, "P(Hold): 0 to 30 (registers 0x0B and 0x0C, both get it). Its unit and effect are the "
                          "servo firmware's. The Stretch group's SET writes it."),
        T::Id(IDC_P_RUN, "P(Run): 0 to 255 (register 0x29). Its unit and effect are the servo firmware's. "
                         "The Stretch group's SET writes it."),
        T::Id(IDC_RANGE, "Range: 0 to 255 (register 0x2B). Its unit and effect are the servo firmware's. "
                         "The Stretch group's SET writes it."),
        T::Id(IDC_ACC, "ACC: 0 to 50 (registers 0x0D and 0x0E, both get it). Its unit and effect are the servo "
                       "firmware's. The Stretch group's SET writes it."),
        T::Id(IDC_DCC, "DCC: 0 to 255 (registers 0x0F and 0x10, both get it). Its unit and effect are the servo "
                       "firmware's. The Stretch group's SET writes it."),
        T::Id(IDC_SET_STRETCH, "Writes P(Run), P(Hold), ACC, DCC and Range."),

        T::Id(IDC_INSTRUCTIONS, "What the page has done: a line for every READ, WRITE, SET and switch that "
                                "succeeded."),

        T::Id(IDC_OVERLOAD_ENABLE, "Overload protection on or off (bit 1 of register 0x08; the other bits stay "
                                   "as read). A click changes the page only; the Overload group's SET writes it."),
        T::Id(IDC_OVERLOAD_T, "Overload time: 0 to 255, in units of 20 ms (up to 5100 ms; register 0x2A). "
                              "Editable while overload protection is ticked. The Overload group's SET writes it."),
        T::Id(IDC_SET_OVERLOAD, "Writes the overload flag byte (register 0x08) and the overload time."),

        T::Id(IDC_READ, "Reads the servo's whole configuration (registers 0x00 to 0x31) and shows it."),
        T::Id(IDC_WRITE, "Writes every setting of the page to the servo in one request (registers 0x08 to 0x2C). "
                         "Asks first when the speed is enabled and below 511, or the torque is below 900."),
    };
    // One loop serves both sets because each has five buttons; if one set gets another size, the
    // loop must be split.
    for (int i = 0; i < 5; ++i) {
        // Relies on the five ids being consecutive: i runs from 0 to 4, so the last entry is for
        // IDC_DEAD_BAND_1 + 4. With a gap in the ids the text would go to some other control.
        table.push_back(T::Id(IDC_DEAD_BAND_1 + i, kDeadBand));
        // The same rule holds for the ids from IDC_RESOLUTION_1 on.
        table.push_back(T::Id(IDC_RESOLUTION_1 + i, kResolution));
    }
    return table;
}

// The table holds ids and texts but no widgets, so the same entries serve whichever page is passed
// in.
void SetProgramToolTips(QWidget* page)
{
    // The table is a temporary that is gone once this statement ends, so nothing may hold on to a
    // reference into it.
    ApplyToolTips(page, ProgramToolTips());
}
