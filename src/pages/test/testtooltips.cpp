// Tooltips of the TEST page. Ranges are those the page checks when it reads
// its entries (START, SET) or that its scroll bar and track bar span.

#include "pages/test/testtooltips.h"

#include "pages/test/servotest.h"

using namespace tp;

// Lists the TEST page's tooltip texts by control id and hands them to a page. TestToolTips builds
// the whole list on each call and keeps no state between calls. SetTestToolTips passes that list,
// together with the page's widget, to ApplyToolTips. An entry is tied to its control by the id
// alone, so the ids used here have to be the ones the page gives its controls.
ToolTipTable TestToolTips()
{
    using T = ControlToolTip;
    // The preset ids run on from IDC_PRESET_900 in steps of 300 µs: offset 3 is 900 + 3 * 300 =
    // 1800 µs. Limits and periods are written out as text, so a change to the page's own values
    // must be repeated here. The frequencies follow from the period: 1000000 / 4000 is 250 Hz and
    // 1000000 / 20000 is 50 Hz. A ramp from 900 to 2100 µs at 30 µs per 10 ms takes 40 steps, or
    // 400 ms.
    return {
        T::Id(IDC_PULSE_TEXT, "The pulse width the programmer sends, in µs (900 to 2100)."),
        T::Id(IDC_PULSE_BAR, "Pulse width: 900 to 2100 µs, sent to the programmer as the thumb moves. The arrows "
                             "and arrow keys move it by 1 µs, a click beside the thumb by 100 µs."),
        T::Id(IDC_PRESET_900, "Sends a pulse width of 900 µs."),
        T::Id(IDC_PRESET_900 + 1, "Sends a pulse width of 1200 µs."),
        T::Id(IDC_PRESET_900 + 2, "Sends a pulse width of 1500 µs."),
        T::Id(IDC_PRESET_900 + 3, "Sends a pulse width of 1800 µs."),
        T::Id(IDC_PRESET_900 + 4, "Sends a pulse width of 2100 µs."),

        T::Id(IDC_SWEEP, "Sweep: the pulse width jumps between 900 and 2100 µs once every sweep interval."),
        T::Id(IDC_STEP, "Step: the pulse width ramps from 900 up to 2100 µs and back down by the step size, "
                        "one step every 10 ms."),
        T::Id(IDC_SWEEP_INTERVAL, "Sweep interval: 200 to 2000 ms between two jumps."),
        T::Id(IDC_STEP_SIZE, "Step size: 1 to 30 µs per step; one step every 10 ms."),
        T::Id(IDC_AUTO_START, "START runs the selected pattern from 900 µs; STOP ends it and leaves the last width "
                              "on the servo. START reads every entry of the page first."),

        T::Id(IDC_NORMAL, "Normal: the servo follows the pulse that the programmer generates."),
        T::Id(IDC_ROBOT, "Robot: the servo is put under bus control and follows the goal position of the Robot "
                         "Test Mode group."),
        T::Id(IDC_MODE_SET, "Switches the servo to the mode selected above, Normal or Robot."),

        T::Id(IDC_CYCLE, "Pulse period (Cycle): 4000 to 20000 µs, that is 250 down to 50 Hz. "
                         "The Signal group's SET sends it."),
        T::Id(IDC_ADJUST, "Pulse adjustment: -255 to 255 µs (the box takes three characters, so -99 to 255 can "
                          "be typed). Its low 8 bits go to the programmer; how the programmer applies them is its "
                          "own. The Signal group's SET sends it."),
        T::Id(IDC_SIGNAL_SET, "Sends the pulse period and adjustment to the programmer and shows the frequency."),

        T::Id(IDC_FAIL_SAFE_TEST, "Fail-safe test. OFF: the pulse runs; a click stops the programmer's pulse output "
                                  "(caption ON) so that you can watch how the servo reacts to a lost signal. "
                                  "A second click starts the pulse again."),

        T::Id(IDC_GOAL_TEXT, "The goal position last given to the servo, in position counts (0 to 1023)."),
        T::Id(IDC_GOAL, "Goal position: 0 to 1023 position counts (1023 counts are 200°), written to the servo as "
                        "the thumb moves. Robot mode only."),
        T::Id(IDC_TORQUE, "Servo torque ON or OFF (register 0x32). With torque off the servo neither drives nor "
                          "holds."),
        T::Id(IDC_POSITION, "Present position, in position counts (0 to 1023 over 200°)."),
        T::Id(IDC_RPM, "Travel speed of the last travel test, in revolutions per minute."),
        T::Id(IDC_SPEED, "Present speed as the servo reports it; its unit is the servo firmware's."),
        T::Id(IDC_LOAD, "Present torque (load) as the servo reports it; its unit is the servo firmware's."),
        T::Id(IDC_SEC_PER_60, "Travel time of the last travel test, in seconds per 60°."),
        T::Id(IDC_TRAVEL_ENABLE, "When ticked, START runs the travel test: the servo is driven back and forth "
                                 "between its minimum and maximum angle and every travel is timed."),
        T::Id(IDC_ROBOT_START, "START polls the servo's status every 20 ms, or runs the travel test when Enable is "
                               "ticked; STOP ends it."),
    };
}

void SetTestToolTips(QWidget* page)
{
    // The list is a temporary that lives until ApplyToolTips returns, so it is built again for
    // each page and nothing here has to hold on to it.
    ApplyToolTips(page, TestToolTips());
}
