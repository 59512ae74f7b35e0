// The TEST page's template. Ranges in the tooltips are those the page checks
// when it reads its entries (START, SET) or that its scroll bar and track bar
// span.

#include "pages/test/testcontrols.h"

#include "pages/test/servotest.h"

using namespace tp;

// Builds the TEST page's control table once and derives the page's tooltips from it. The table is
// made on first use from three runs of rows, joined in this order: the pulse width group, five
// preset buttons made in a loop, and the remaining groups. Later calls hand back the same
// read-only table. TestToolTips walks it and returns a fresh list with the tips of the rows that
// have both an id and a tip text, so a tip taken from here is edited in its row.
const ControlTable& TestControls()
{
    using K = ControlKind;
    // A function-local static is initialized on the first call, once even if threads race for it,
    // and lives until the program ends, so callers may keep the reference. The lambda runs just
    // for that initialization and lets a loop add rows although the finished table is const.
    static const ControlTable table = [] {
        // Places are x, y, width and height on the page itself, not relative to a group frame: the
        // 2.Auto frame starts at y 81 and its Sweep button at y 97. Moving a frame therefore means
        // moving the rows inside it as well.
        ControlTable t = {
            Row(0, K::Group, "1.Manual", {0, 4, 232, 72}),
            Row(IDC_PULSE_TEXT, K::Label, "1500", {120, 16, 53, 8},
                "The pulse width the programmer sends, in µs (900 to 2100).")
                .Align(Qt::AlignRight),
            Row(0, K::Label, "μs", {178, 17, 12, 8}),
            Row(IDC_PULSE_BAR, K::ScrollBar, "", {17, 34, 193, 11},
                "Pulse width: 900 to 2100 µs, sent to the programmer as the thumb moves. The arrows "
                "and arrow keys move it by 1 µs, a click beside the thumb by 100 µs.",
                "Pulse width (µs)")
                .ValueIn(IDC_PULSE_TEXT),
        };
        // This array, the loop bound and the run of ids belong together: entry i goes to control
        // IDC_PRESET_900 + i, so the five ids must be consecutive and in this order. A sixth width
        // needs a higher bound and a free id after the fifth.
        const int presets[] = {900, 1200, 1500, 1800, 2100};
        for (int i = 0; i < 5; ++i) {
            const QString width = QString::number(presets[i]);
            // The buttons are 29 wide at a pitch of 42, which leaves 13 between them: i = 0 sits
            // at x 16, i = 4 at 16 + 168 = 184 and ends at 213, inside the 232 wide frame. For i =
            // 1 the caption is 1200 and the accessible name "Pulse 1200 µs".
            t.push_back(Row(IDC_PRESET_900 + i, K::Button, width, {16 + 42 * i, 55, 29, 15},
                            QStringLiteral("Sends a pulse width of %1 µs.").arg(width),
                            QStringLiteral("Pulse %1 µs").arg(width)));
        }
        // Some captions below are state that the page reads back, so they cannot be reworded here
        // alone: OnRobotStart takes a text other than START as a request to stop, and
        // OnTorqueToggle switches the torque off when the text is ON. Limits and periods in the
        // tips are plain text, so a changed limit or timer period needs its tip edited too.
        // Keeping the low 8 bits of Adjust means that -1 and 255 give the same byte, 0xFF.
        const ControlTable rest = {
            Row(0, K::Group, "2.Auto", {0, 81, 136, 57}),
            Row(IDC_SWEEP, K::Radio, "Sweep", {9, 97, 36, 10},
                "Sweep: the pulse width jumps between 900 and 2100 µs once every sweep interval.")
                .Group(AUTO_GROUP),
            Row(IDC_STEP, K::Radio, "Step", {9, 117, 32, 10},
                "Step: the pulse width ramps from 900 up to 2100 µs and back down by the step size, "
                "one step every 10 ms.")
                .Group(AUTO_GROUP),
            Row(IDC_SWEEP_INTERVAL, K::DigitsEdit, "", {47, 98, 25, 14},
                "Sweep interval: 200 to 2000 ms between two jumps.", "Sweep interval (ms)")
                .Align(Qt::AlignRight),
            Row(0, K::Label, "ms", {74, 99, 12, 8}),
            Row(IDC_STEP_SIZE, K::DigitsEdit, "", {47, 115, 25, 14},
                "Step size: 1 to 30 µs per step; one step every 10 ms.", "Step size (µs)")
                .Align(Qt::AlignRight),
            Row(0, K::Label, "us", {74, 118, 12, 8}),
            Row(IDC_AUTO_START, K::Button, "START", {89, 111, 40, 17},
                "START runs the selected pattern from 900 µs; STOP ends it and leaves the last width "
                "on the servo. START reads every entry of the page first.",
                "%1 Auto"),

            Row(0, K::Group, "3.Mode", {143, 81, 88, 57}),
            Row(IDC_NORMAL, K::Radio, "Normal", {149, 96, 40, 10},
                "Normal: the servo follows the pulse that the programmer generates.")
                .Group(MODE_GROUP),
            Row(IDC_ROBOT, K::Radio, "Robot", {149, 116, 36, 10},
                "Robot: the servo is put under bus control and follows the goal position of the Robot "
                "Test Mode group.")
                .Group(MODE_GROUP),
            Row(IDC_MODE_SET, K::Button, "SET", {192, 111, 27, 17},
                "Switches the servo to the mode selected above, Normal or Robot.", "SET Mode"),

            Row(0, K::Group, "4.Signal", {0, 142, 83, 71}),
            Row(0, K::Label, "Cycle(us)", {3, 159, 37, 8}),
            Row(0, K::Label, "Adjust(us)", {42, 159, 41, 8}),
            Row(IDC_CYCLE, K::DigitsEdit, "", {10, 170, 25, 14},
                "Pulse period (Cycle): 4000 to 20000 µs, that is 250 down to 50 Hz. "
                "The Signal group's SET sends it.",
                "Cycle (µs)"),
            Row(IDC_ADJUST, K::Edit, "", {47, 170, 25, 14},
                "Pulse adjustment: -255 to 255 µs (the box takes three characters, so -99 to 255 can "
                "be typed). Its low 8 bits go to the programmer; how the programmer applies them is its "
                "own. The Signal group's SET sends it.",
                "Adjust (µs)"),
            Row(IDC_SIGNAL_SET, K::Button, "SET", {16, 189, 50, 17},
                "Sends the pulse period and adjustment to the programmer and shows the frequency.", "SET Signal"),

            Row(0, K::Group, "5.Fail Safe Test", {0, 220, 82, 38}),
            Row(IDC_FAIL_SAFE_TEST, K::Button, "OFF", {16, 233, 50, 17},
                "Fail-safe test. OFF: the pulse runs; a click stops the programmer's pulse output "
                "(caption ON) so that you can watch how the servo reacts to a lost signal. "
                "A second click starts the pulse again.",
                "Fail Safe Test: %1"),

            Row(IDC_PICTURE, K::Picture, ":/res/bitmap137.ppm", {238, 7, 147, 133}),

            Row(0, K::Group, "6.Robot Test Mode", {88, 142, 296, 144}),
            Row(0, K::Group, "Pos", {93, 158, 227, 53}),
            Row(IDC_GOAL_TEXT, K::Label, "Goal:", {249, 170, 38, 8},
                "The goal position last given to the servo, in position counts (0 to 1023)."),
            Row(IDC_GOAL, K::TrackBar, "", {98, 179, 218, 15},
                "Goal position: 0 to 1023 position counts (1023 counts are 200°), written to the servo as "
                "the thumb moves. Robot mode only.",
                "Goal position")
                .ValueIn(IDC_GOAL_TEXT),
            Row(0, K::Group, "Troque", {326, 158, 54, 53}),
            Row(IDC_TORQUE, K::Button, "ON", {334, 180, 38, 17},
                "Servo torque ON or OFF (register 0x32). With torque off the servo neither drives nor "
                "holds.",
                "Torque: %1"),
            Row(0, K::Group, "Status", {93, 216, 287, 61}),
            Row(0, K::Label, "Position:", {113, 229, 37, 8}),
            Row(IDC_POSITION, K::Label, "静态", {153, 229, 38, 8},
                "Present position, in position counts (0 to 1023 over 200°)."),
            Row(0, K::Label, "rpm:", {209, 229, 17, 8}),
            Row(IDC_RPM, K::Label, "静态", {231, 229, 38, 8},
                "Travel speed of the last travel test, in revolutions per minute."),
            Row(0, K::Label, "Speed:", {282, 229, 25, 8}),
            Row(IDC_SPEED, K::Label, "静态", {313, 229, 38, 8},
                "Present speed as the servo reports it; its unit is the servo firmware's."),
            Row(0, K::Label, "Troque:", {121, 260, 29, 8}),
            Row(IDC_LOAD, K::Label, "静态", {153, 260, 38, 8},
                "Present torque (load) as the servo reports it; its unit is the servo firmware's."),
            Row(0, K::Label, "S/60:", {205, 260, 21, 8}),
            Row(IDC_SEC_PER_60, K::Label, "静态", {231, 260, 38, 8},
                "Travel time of the last travel test, in seconds per 60°."),
            Row(IDC_TRAVEL_ENABLE, K::Check, "Enable", {282, 258, 40, 10},
                "When ticked, START runs the travel test: the servo is driven back and forth "
                "between its minimum and maximum angle and every travel is timed.",
                "Enable travel test"),
            Row(IDC_ROBOT_START, K::Button, "START", {339, 252, 27, 17},
                "START polls the servo's status every 20 ms, or runs the travel test when Enable is "
                "ticked; STOP ends it.",
                "%1 Robot Test"),
        };
        // Appending after the loop keeps the order pulse group, presets, remaining groups. The
        // rows are copied, since rest is const.
        t.insert(t.end(), rest.begin(), rest.end());
        return t;
    }();
    return table;
}

ToolTipTable TestToolTips()
{
    ToolTipTable tips;
    for (const ControlRow& row : TestControls()) {
        // Frames and fixed captions share id 0, which cannot single out a control, so they are
        // passed over. The picture has an id but no tip text and is dropped by the second test.
        if (row.id != 0 && !row.toolTip.isEmpty())
            tips.push_back({row.id, QString(), row.toolTip});
    }
    return tips;
}
