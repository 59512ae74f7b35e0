// The endurance run against the simulated servo in virtual time: a healthy
// run's figures, the alarms (stall, failed reads, a limit), what it leaves
// on the servo and the line, its limits text and durations, and its CSV log
// after a kill and on a disk that refuses it.

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "check/endurance.h"
#include "childprocess.h"
#include "decimalcomma.h"
#include "simlink.h"
#include "wornservo.h"
#include "wirelog.h"

namespace {

// Inherits the constructors of WornServoRig, so a rig can be made with a servo's name such as
// "worn-stall" or with none. The session, the programmer and the backend come from the base; tests
// prepare these first and then call Run.
struct EnduranceRig : WornServoRig {
    using WornServoRig::WornServoRig;

    EnduranceReport Run(const EnduranceOptions& options, const EnduranceProgressFn& progress = {})
    {
        const CheckEnv env = Env();
        return RunEndurance(session, options, env, progress);
    }

    // The servo's run-time registers and the programmer's line.
    std::string Snapshot() const
    {
        // Text rather than a struct, so one comparison covers all of it and a failure prints both
        // states in full. The servo's present position is not part of it: two snapshots can agree
        // while the horn stands elsewhere.
        return "torque " + std::to_string(programmer.Reg(REG_TORQUE_ENABLE)) + ", mode " +
               std::to_string(programmer.Reg(REG_CONTROL_MODE)) + ", goal " +
               std::to_string(programmer.Reg16(REG_GOAL_POSITION)) + ", packet mode " +
               std::to_string(programmer.PacketMode()) + ", pulse " + std::to_string(programmer.PulseOn()) + " " +
               std::to_string(programmer.PulseWidth());
    }
};

// Cycle 1 goes from a to b, cycle 2 back from b to a, and so on. The options not set here keep
// their defaults; tests change limits, csvPath or pulse on the returned value.
EnduranceOptions Between(int a, int b, double seconds, int dwellMs = 200)
{
    EnduranceOptions o;
    o.a = a;
    o.b = b;
    o.seconds = seconds;
    o.dwellMs = dwellMs;
    return o;
}

std::string ReadFile(const std::string& path)
{
    // Binary mode, so the size of the result can be compared with the byte count in the report. A
    // file that is absent or cannot be opened gives an empty string, just as an empty one does.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // std::getline drops the newline and returns a last piece without one as a line too, so "a\nb"
    // and "a\nb\n" both give two lines. A caller that must know whether the last row is whole has
    // to look at the text's last character.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The fields of a CSV row (no quoted commas in the rows checked).
std::vector<std::string> Fields(const std::string& row)
{
    // Starts with one empty field, so n commas outside quotes give n + 1 fields and an empty row
    // gives one. The quotes themselves are dropped: 1,"a,b", becomes the three fields 1 then a,b
    // then an empty one.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (char c : row) {
        if (c == '"')
            quoted = !quoted;
        else if (c == ',' && !quoted)
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

} // namespace

TEST(Endurance, AHealthyRunMeasuresEveryCycleLogsItAndPutsTheServoBack)
{
    // Held to the end of the test, so the CSV, the JSON and the text are all produced while it is
    // in force. The expected strings below still have dots, as in 0.000.
    DecimalCommaLocale comma;
    QTemporaryDir dir;
    EnduranceRig rig;
    const std::string before = rig.Snapshot();
    EnduranceOptions options = Between(400, 600, 20);
    options.csvPath = dir.filePath("run.csv").toStdString();
    std::vector<EnduranceProgress> told;
    // Cleared right before the run, so that the wire checks below count the run's own traffic
    // alone.
    rig.programmer.ClearLog();
    const EnduranceReport r = rig.Run(options, [&](const EnduranceProgress& p) { told.push_back(p); });

    EXPECT_TRUE(r.Passed()) << EnduranceReportText(r);
    EXPECT_EQ(r.alarm, EnduranceAlarm::None);
    // 200 counts at 1023 counts in 400 ms take 78 ms, then the dwell: a
    // cycle every 0.3 s or so, sampled every 20 ms.
    ASSERT_GE(r.cycles.size(), 55u);
    // 78 ms of travel and 200 ms of dwell make 278 ms at the least, so 20 s hold no more than 72
    // cycles. The lower bound of 55 allows about 360 ms for each.
    ASSERT_LE(r.cycles.size(), 75u);
    for (const EnduranceCycle& c : r.cycles) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(c.goal, c.number % 2 ? 600 : 400);
        EXPECT_EQ(c.from, c.number % 2 ? 400 : 600);
        // The band from 0.059 to 0.089 s takes in the computed 78 ms and leaves room for the 20 ms
        // sampling.
        EXPECT_NEAR(c.travelS, 0.074, 0.015);
        EXPECT_EQ(c.overshootPct, 0);
        EXPECT_EQ(c.peakLoad, CSimServo::MOVING_LOAD);
        EXPECT_EQ(c.errorCounts, 0);
        EXPECT_EQ(c.failedReads, 0);
    }
    EXPECT_GE(r.seconds, 20.0);
    // Shorter than two hours: the first tenth against the last.
    EXPECT_DOUBLE_EQ(r.trend.windowS, (r.seconds - r.cycles[0].t) / 10);
    // Adding 5 before the division rounds to the nearest tenth: 64 cycles give 6, 65 give 7.
    EXPECT_EQ(r.trend.first.cycles, (r.cycles.size() + 5) / 10);
    EXPECT_EQ(r.trend.last.cycles, r.trend.first.cycles);
    EXPECT_NEAR(r.trend.first.travelS, r.trend.last.travelS, 0.01);
    // Progress at most once a second of the run's clock, and at its end.
    ASSERT_GE(told.size(), size_t(r.seconds / 1.4));
    // One report a second over 20 s, with a little room for the one at the end. The lower bound
    // divides by 1.4 because a report may have to wait for the cycle under way.
    ASSERT_LE(told.size(), 22u);
    EXPECT_EQ(told.back().cycles, r.cycles.size());

    // The log: a header, the start, a row per cycle, the end.
    const std::string csv = ReadFile(options.csvPath);
    // The size is read after the run has returned, so every byte the report counts must have
    // reached the file by then.
    EXPECT_EQ(r.csvBytes, csv.size());
    const std::vector<std::string> lines = Lines(csv);
    ASSERT_EQ(lines.size(), r.cycles.size() + 3);
    EXPECT_EQ(lines[0], EnduranceCsvHeader());
    // The start row carries number 0 and has the same 11 columns as a cycle's row: four filled,
    // six empty, then the note. The note is quoted because it contains commas.
    EXPECT_EQ(lines[1], "0,0.000,400,600,,,,,,,\"start: between 400 and 600, dwell 200 ms, for 00:00:20\"");
    EXPECT_EQ(lines[2], EnduranceCsvRow(r.cycles[0]));
    EXPECT_EQ(Fields(lines[2]).size(), 11u);
    EXPECT_EQ(lines[2].substr(0, 4), "1,0.");
    EXPECT_NE(lines[2].find(",400,600,0.0"), std::string::npos) << lines[2];
    // rfind with position 0 is the "starts with" test used throughout: it can match at the start
    // only. The end row repeats the last cycle's number, followed by the time, here 20 point
    // something.
    EXPECT_EQ(lines.back().rfind(std::to_string(r.cycles.size()) + ",20.", 0), 0u) << lines.back();
    EXPECT_NE(lines.back().find(",end: done"), std::string::npos);

    // On the wire: nothing below the run-time registers written, the goals
    // between, and the servo put back last.
    const std::vector<std::string> wire = WireLog(rig.programmer);
    for (const std::string& line : wire) {
        if (line.rfind("write ", 0) == 0) {
            // Characters 6 and 7 of a write line are the register in hex: "write 37 58 02" gives
            // 0x37. A register below REG_TORQUE_ENABLE here would mean the run had changed the
            // servo's configuration.
            EXPECT_GE(std::stoi(line.substr(6, 2), nullptr, 16), REG_TORQUE_ENABLE) << line;
        }
    }
    // Values go out low byte first, so 58 02 is 0x0258, or 600. Only the odd cycles go there,
    // hence n + 1 halved: 67 cycles give 34 writes and 66 give 33.
    EXPECT_EQ(std::count(wire.begin(), wire.end(), "write 37 58 02"), long(r.cycles.size() + 1) / 2); // 600
    ASSERT_GE(wire.size(), 3u);
    // The order is part of the check: goal first (FF 01 is 0x01FF, or 511), then control mode,
    // torque last. When torque gets its old value back, the goal and the mode are already the old
    // ones.
    EXPECT_EQ(std::vector<std::string>(wire.end() - 3, wire.end()),
              (std::vector<std::string>{"write 37 FF 01", "write 35 00", "write 32 01"}));
    EXPECT_EQ(rig.Snapshot(), before);

    // Reports in every locale.
    QJsonParseError error;
    // Parsed rather than searched as text, because a decimal comma in a number, such as 0,074,
    // would make the JSON invalid and show up as a parse error.
    const QJsonObject json =
        QJsonDocument::fromJson(QByteArray::fromStdString(EnduranceReportJson(r)), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << EnduranceReportJson(r);
    // The shape src/check/README.md gives, every key with its type.
    const auto shape = [](const QJsonObject& o, const std::vector<std::pair<const char*, QJsonValue::Type>>& keys) {
        // The size check catches a key too many, and the type check a missing one, since
        // QJsonObject::value gives Undefined for a key that is not there. A new key in the report
        // therefore has to be added to these tables.
        EXPECT_EQ(o.size(), qsizetype(keys.size()));
        for (const auto& [key, type] : keys)
            EXPECT_EQ(o.value(QLatin1String(key)).type(), type) << key;
    };
    using T = QJsonValue::Type;
    // The alarm, its text and the restore error are null here because the run was clean; the tests
    // with an alarm or a failed put-back find text in their place.
    shape(json, {{"outcome", T::String}, {"passed", T::Bool}, {"alarm", T::Null}, {"alarm_text", T::Null},
                 {"cancelled", T::Bool}, {"restore_error", T::Null}, {"a", T::Double}, {"b", T::Double},
                 {"dwell_ms", T::Double}, {"seconds", T::Double}, {"planned_seconds", T::Double},
                 {"cycles", T::Double}, {"last", T::Object}, {"trend", T::Object}, {"csv", T::String},
                 {"csv_bytes", T::Double}});
    shape(json["last"].toObject(), {{"cycle", T::Double}, {"goal", T::Double}, {"travel_s", T::Double},
                                    {"travel_resolution_s", T::Double}, {"stalled", T::Bool},
                                    {"overshoot_pct", T::Double}, {"peak_load", T::Double},
                                    {"error_counts", T::Double}});
    shape(json["trend"].toObject(), {{"window_s", T::Double}, {"first", T::Object}, {"last", T::Object}});
    for (const char* side : {"first", "last"})
        shape(json["trend"][side].toObject(), {{"cycles", T::Double}, {"travel_s", T::Double},
                                               {"overshoot_pct", T::Double}, {"peak_load", T::Double},
                                               {"error_counts", T::Double}});
    EXPECT_EQ(json["outcome"].toString(), "PASS");
    EXPECT_TRUE(json["alarm"].isNull());
    EXPECT_EQ(json["cycles"].toInt(), int(r.cycles.size()));
    EXPECT_NEAR(json["trend"]["first"]["travel_s"].toDouble(), r.trend.first.travelS, 0.001);
    EXPECT_EQ(json["last"]["peak_load"].toInt(), CSimServo::MOVING_LOAD);
    const std::string text = EnduranceReportText(r);
    EXPECT_EQ(text.rfind("Endurance run: PASS (", 0), 0u) << text;
    EXPECT_NE(text.find("  first tenth: "), std::string::npos) << text;
    EXPECT_NE(text.find(" s, overshoot 0.0 %"), std::string::npos) << text;
    // The prefix stops at the tens of seconds, so any end from 20 to 29 s matches.
    EXPECT_EQ(EnduranceProgressText(told.back()).rfind("cycle " + std::to_string(r.cycles.size()) + ", 00:00:2", 0),
              0u);
}

TEST(Endurance, TheDefaultGoalsLieAQuarterInFromEachEndPoint)
{
    EnduranceRig rig;
    // End points 100 and 900 span 800 counts, a quarter of which is 200, so the goals become 300
    // and 700. Neither a nor b is set in the options, which is what makes the run work them out.
    rig.programmer.SetReg16(REG_MIN_ANGLE, 100);
    rig.programmer.SetReg16(REG_MAX_ANGLE, 900);
    EnduranceOptions options;
    options.seconds = 3;
    const EnduranceReport r = rig.Run(options);
    EXPECT_TRUE(r.Passed()) << EnduranceReportText(r);
    EXPECT_EQ(r.a, 300);
    EXPECT_EQ(r.b, 700);
    ASSERT_FALSE(r.cycles.empty());
    EXPECT_EQ(r.cycles[0].goal, 700);

    // A fresh rig still has the end points 256 and 767. Goals given by the caller are checked
    // against them and refused rather than clamped, before any cycle is made.
    EnduranceRig outside;
    const EnduranceReport refused = outside.Run(Between(100, 600, 3));
    EXPECT_EQ(refused.alarmText, "error: the goal 100 lies outside the end points 256..767");
    EXPECT_TRUE(refused.cycles.empty());
}

TEST(Endurance, EachAlarmStopsTheRunWithItsReason)
{
    // Each text is only the start of the message, because some measured figures depend on the
    // sampling. The last case breaks a minimum: a healthy servo covers 200 counts in about 0.08 s,
    // below 0.2. The second shows that the maximum of travel_s is also the time after which a move
    // counts as stalled.
    const struct {
        const char* name;
        const char* servo;
        int a, b;
        const char* limits;
        EnduranceAlarm alarm;
        const char* text; // the start of the alarm's text
    } cases[] = {
        // worn-stall sticks at 720 on its way up.
        {"stall", "worn-stall", 400, 740, "", EnduranceAlarm::Stall,
         "stall: did not arrive at 740 within 3 s; at 720 (cycle 1)"},
        {"stall limit from the text", "worn-stall", 400, 740, "travel_s = ..0.5", EnduranceAlarm::Stall,
         "stall: did not arrive at 740 within 0.5 s; at 720 (cycle 1)"},
        {"overshoot", "worn-overshoot", 400, 600, "overshoot_pct = ..5", EnduranceAlarm::Limit,
         "limit: overshoot_pct "},
        {"peak load", "healthy", 400, 600, "peak_load = ..300", EnduranceAlarm::Limit,
         "limit: peak_load 360 outside ..300 (cycle 1)"},
        {"too fast", "healthy", 400, 600, "travel_s = 0.2..3", EnduranceAlarm::Limit, "limit: travel_s 0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EnduranceRig rig(c.servo);
        EnduranceOptions options = Between(c.a, c.b, 30);
        // An empty text parses as valid and leaves the defaults, which is why the first case
        // stalls after 3 s.
        const ParsedEnduranceLimits limits = ParseEnduranceLimits(c.limits);
        ASSERT_TRUE(limits.ok) << limits.error;
        options.limits = limits.limits;
        const EnduranceReport r = rig.Run(options);
        EXPECT_EQ(r.alarm, c.alarm);
        EXPECT_EQ(r.alarmText.rfind(c.text, 0), 0u) << r.alarmText;
        EXPECT_FALSE(r.Passed());
        // 30 s were asked for; ending well before that shows that the alarm itself stopped the
        // run.
        EXPECT_LT(r.seconds, 10.0);
        EXPECT_EQ(r.restoreError, "");
        // A cycle outside its limits is kept, and so is the one that
        // stalled, marked so.
        ASSERT_EQ(r.cycles.size(), 1u);
        EXPECT_EQ(r.cycles[0].stalled, c.alarm == EnduranceAlarm::Stall);
        if (c.alarm == EnduranceAlarm::Stall) {
            // A move that did not arrive has no travel time, and NaN marks that. Code that
            // averages or compares travel times has to leave such cycles out.
            EXPECT_TRUE(std::isnan(r.cycles[0].travelS));
            // The last 8 characters of the row are the comma and the word "stalled", which stands
            // in the note column.
            EXPECT_EQ(EnduranceCsvRow(r.cycles[0]).substr(EnduranceCsvRow(r.cycles[0]).size() - 8), ",stalled");
        }
    }
}

TEST(Endurance, DroppedRepliesAreCountedAndAServoThatStopsAnsweringRaisesTheFailedReadsAlarm)
{
    {
        // A few lost replies: counted in their cycles, the run goes on.
        EnduranceRig rig;
        // The progress function serves as a hook into the running loop. It is called about once a
        // second, so a 10 s run loses around ten replies, far apart from one another; at least 5
        // must show up in the cycles' counts.
        const EnduranceReport r = rig.Run(Between(400, 600, 10), [&](const EnduranceProgress&) {
            rig.programmer.InjectReplyFault(ReplyFault::Drop);
        });
        EXPECT_TRUE(r.Passed()) << EnduranceReportText(r);
        int failed = 0;
        for (const EnduranceCycle& c : r.cycles)
            failed += c.failedReads;
        EXPECT_GE(failed, 5);
    }
    for (const bool unplug : {false, true}) {
        SCOPED_TRACE(unplug ? "unplugged" : "servo detached");
        EnduranceRig rig;
        // Ten minutes are planned, so only the alarm can end the run early. The condition stays
        // true once ten cycles are done, and later calls merely repeat the unplug or the detach.
        const EnduranceReport r = rig.Run(Between(400, 600, 600), [&](const EnduranceProgress& p) {
            if (p.cycles >= 10) {
                if (unplug)
                    rig.programmer.Unplug();
                else
                    rig.programmer.SetServoAttached(false);
            }
        });
        EXPECT_EQ(r.alarm, EnduranceAlarm::FailedReads);
        // The limit ..24 still allows 24 failures in a row; the 25th is the first one outside it.
        // Both ways of losing the servo must end with the same message.
        EXPECT_EQ(r.alarmText.rfind("failed reads: 25 requests failed in a row (failed_reads ..24, cycle ", 0), 0u)
            << r.alarmText;
        EXPECT_GE(r.cycles.size(), 10u);
        EXPECT_LT(r.seconds, 120.0);
        EXPECT_NE(r.restoreError, ""); // nobody there to take it
    }
}

TEST(Endurance, CancelAndAlarmsLeaveLineTorqueAndGoalAsTheyWereOnTheWire)
{
    // Each start is combined with each end, 15 runs in all. The goal column is what the servo
    // holds before the run: for the bus starts it is written below, while for pulse generation 511
    // is the value already there.
    const struct {
        const char* name;
        LineMode line;
        uint8_t torque;
        uint8_t mode;
        uint16_t goal;
    } starts[] = {
        {"bus, torque on, goal 600", LineMode::Bus, 1, CONTROL_MODE_BUS, 600},
        {"bus, torque off, pulse control", LineMode::Bus, 0, CONTROL_MODE_PULSE, 300},
        {"pulse generation at 1700 us", LineMode::Pulse, 1, CONTROL_MODE_PULSE, 511},
    };
    enum class End { Cancel, CancelAtOnce, Stall, Limit, Done };
    for (const auto& s : starts) {
        for (const End end : {End::Cancel, End::CancelAtOnce, End::Stall, End::Limit, End::Done}) {
            SCOPED_TRACE(std::string(s.name) + ", end " + std::to_string(int(end)));
            // Only the stall needs the worn servo. The upper goal of 740 lies beyond the 720 where
            // that one sticks, and a healthy servo reaches it.
            EnduranceRig rig(end == End::Stall ? "worn-stall" : "healthy");
            PulseSettings pulse;
            pulse.width = 1700;
            // The start is set up through the session rather than in the simulated registers, so
            // that the session's own record of the line is right too; it is compared again after
            // the run.
            if (s.line == LineMode::Pulse) {
                ASSERT_TRUE(rig.session.EnterPulseMode(true, pulse).Ok());
            } else {
                ASSERT_TRUE(rig.session.EnterBusMode(s.torque).Ok());
                ASSERT_TRUE(rig.session.WriteGoal(s.goal).Ok());
                ASSERT_TRUE(rig.session.WriteControlMode(s.mode).Ok());
            }
            // A sweep over the full range takes 400 ms, so after 500 ms the servo has finished the
            // move to its starting goal.
            rig.backend.Clock().AdvanceMs(500);
            const std::string before = rig.Snapshot();
            EnduranceOptions options = Between(400, 740, 5);
            // The run gets the same pulse settings the line was started with, and these are what
            // it has to put back: the width of 1700 turns up again in the expected tail.
            options.pulse = pulse;
            if (end == End::Limit)
                options.limits.peakLoad.max = 100;
            // A point on the simulated clock, not a duration, so it is worked out after the 500 ms
            // above have passed. It falls 2.345 s into a run planned for 5 s.
            if (end == End::Cancel)
                rig.cancelAtUs = rig.backend.Clock().NowUs() + 2'345'000;
            // Time 0 has already passed, so the run is cancelled from the start.
            if (end == End::CancelAtOnce)
                rig.cancelAtUs = 0;
            rig.programmer.ClearLog();
            const EnduranceReport r = rig.Run(options);
            EXPECT_EQ(r.cancelled, end == End::Cancel || end == End::CancelAtOnce);
            EXPECT_EQ(r.alarm, end == End::Stall   ? EnduranceAlarm::Stall
                               : end == End::Limit ? EnduranceAlarm::Limit
                                                   : EnduranceAlarm::None)
                << r.alarmText;
            EXPECT_EQ(r.restoreError, "");
            EXPECT_EQ(rig.Snapshot(), before);
            EXPECT_EQ(rig.session.Record().line, s.line);

            const std::vector<std::string> wire = WireLog(rig.programmer);
            // No goal may be written at all in this case. The tail expected below begins with a
            // goal write and so cannot apply, which is why the loop moves on here.
            if (end == End::CancelAtOnce) {
                // Nothing sent but what leaves things as they were.
                for (const std::string& line : wire)
                    EXPECT_EQ(line.rfind("write 37", 0), std::string::npos) << line;
                continue;
            }
            for (const std::string& line : wire) {
                if (line.rfind("write ", 0) == 0) {
                    EXPECT_GE(std::stoi(line.substr(6, 2), nullptr, 16), REG_TORQUE_ENABLE) << line;
                }
            }
            char goal[32];
            // Low byte first, as on the wire: 600 is 0x0258 and gives "write 37 58 02", 300 is
            // 0x012C and gives "write 37 2C 01".
            std::snprintf(goal, sizeof goal, "write 37 %02X %02X", s.goal & 0xFF, s.goal >> 8);
            // The "0" in front of the number makes a two-digit hex byte only as long as the mode
            // and the torque are single digits.
            std::vector<std::string> tail = {goal, "write 35 0" + std::to_string(s.mode),
                                             "write 32 0" + std::to_string(s.torque)};
            // The servo's registers are written while the line is still under bus control, so
            // switching the line back has to come after them. A4 06 is 0x06A4, the width of 1700,
            // and 20 4E is 0x4E20, the period of 20000.
            if (s.line == LineMode::Pulse)
                tail.insert(tail.end(), {"cmd 7", "pgm 0 A4 06", "pgm 2 20 4E", "pgm 4 00", "cmd 9"});
            ASSERT_GE(wire.size(), tail.size());
            EXPECT_EQ(std::vector<std::string>(wire.end() - long(tail.size()), wire.end()), tail);
        }
    }
}

TEST(Endurance, TheTrendSetsTheFirstHourAgainstTheLastOrTheFirstTenthOfTheCyclesAgainstTheLast)
{
    // A cycle a second whose travel grows by a millisecond a minute; from
    // the tenth cycle on one in ten has not arrived (no travel time).
    const auto cycles = [](size_t n) {
        // Cycle i ends at i + 0.5 s, and its travel is 0.1 s plus i / 60000, so 0.101 s at i = 60.
        // Indexes 10, 20, 30 and so on have no travel time. The peak load alternates between 300
        // and 400.
        std::vector<EnduranceCycle> v(n);
        for (size_t i = 0; i < n; ++i) {
            v[i].number = i + 1;
            v[i].t = 0.5 + double(i);
            v[i].travelS = i >= 10 && i % 10 == 0 ? std::nan("") : 0.1 + double(i) / 60000;
            v[i].peakLoad = 300 + int(i % 2) * 100;
        }
        return v;
    };
    // The span runs from the first cycle's time to the end. 7200.5 less 0.5 is exactly 7200 s,
    // which already counts as two hours and gives hour windows. 7190.5 less 0.5 is 7190 s, and a
    // tenth of that is 719. Five cycles over 5 s give a window of 0.5 s with one cycle in it.
    const struct {
        const char* name;
        size_t cycles;
        double seconds;
        double window;
        size_t first, last;
    } cases[] = {
        {"three hours: an hour each", 3 * 3600, 3 * 3600 + 0.5, 3600, 3600, 3600},
        {"just two hours", 7200, 7200.5, 3600, 3600, 3600},
        {"under two hours: a tenth of the cycles", 7190, 7190.5, 719, 719, 719},
        {"five cycles: one each", 5, 5.5, 0.5, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<EnduranceCycle> v = cycles(c.cycles);
        const EnduranceTrend t = EnduranceTrendOf(v, c.seconds);
        EXPECT_DOUBLE_EQ(t.windowS, c.window);
        EXPECT_EQ(t.first.cycles, c.first);
        EXPECT_EQ(t.last.cycles, c.last);
        // The travel's mean over the cycles that arrived in each window.
        const auto expected = [&](size_t from, size_t to) {
            double sum = 0;
            size_t n = 0;
            for (size_t i = from; i < to; ++i) {
                if (!std::isnan(v[i].travelS)) {
                    sum += v[i].travelS;
                    ++n;
                }
            }
            return sum / double(n);
        };
        EXPECT_NEAR(t.first.travelS, expected(0, c.first), 1e-9);
        EXPECT_NEAR(t.last.travelS, expected(c.cycles - c.last, c.cycles), 1e-9);
        // An even number of cycles averages exactly 350. With 719 there is one more at 300 than at
        // 400, which gives 349.93, hence the tolerance of 0.1. A single first cycle has 300.
        EXPECT_NEAR(t.first.peakLoad, c.first == 1 ? 300 : 350, c.first == 1 ? 0 : 0.1);
    }
    // A run without cycles must give an empty window and not fail on a first cycle that does not
    // exist.
    EXPECT_EQ(EnduranceTrendOf({}, 100).first.cycles, 0u);
}

TEST(Endurance, LimitsReadInTheProfileStyleAndEachErrorNamesItsLine)
{
    DecimalCommaLocale comma;
    // One text with many forms the reader has to take: a byte order mark, CRLF and LF line ends, a
    // comment on its own and one after a value, a blank line, spaces before a key, none around the
    // equals sign, and a last line without a newline.
    const ParsedEnduranceLimits p = ParseEnduranceLimits("\xEF\xBB\xBF# bench limits\r\n"
                                                         "travel_s = 0.05..1.5  # this servo\r\n"
                                                         "\n"
                                                         "  peak_load=..700\n"
                                                         "failed_reads = 0..3");
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.limits.travel.Text(), "0.05..1.5");
    EXPECT_EQ(p.limits.StallSeconds(), 1.5);
    EXPECT_EQ(p.limits.peakLoad.Text(), "..700");
    EXPECT_EQ(p.limits.failedReads.Text(), "0..3");
    EXPECT_EQ(p.limits.overshoot.Text(), "..50"); // the default kept
    EXPECT_EQ(p.limits.error.Text(), "..20");

    // Written out and read back, the limits must give the same text again, defaults included.
    const ParsedEnduranceLimits back = ParseEnduranceLimits(EnduranceLimitsText(p.limits));
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_EQ(EnduranceLimitsText(back.limits), EnduranceLimitsText(p.limits));
    const ParsedEnduranceLimits open = ParseEnduranceLimits("travel_s = 0.01..");
    ASSERT_TRUE(open.ok);
    EXPECT_EQ(open.limits.StallSeconds(), 3); // the stall limit needs a max

    const struct {
        const char* text;
        const char* error;
    } bad[] = {
        {"# fine\ntravel_s 3\n", "line 2: expected `key = min..max`, not \"travel_s 3\""},
        {"travl_s = 3", "line 1: unknown figure \"travl_s\""},
        {"peak_load = 1\npeak_load = 2", "line 2: peak_load is given twice"},
        {"peak_load =", "line 1: peak_load: no limit after '='"},
        {"peak_load = 1,5", "line 1: peak_load: \"1,5\" is not a number or a range min..max (numbers from "
                             "-1000000000 to 1000000000)"},
        {"peak_load = ..", "line 1: peak_load: a range needs a min, a max or both"},
        {"peak_load = 5..3", "line 1: peak_load: the min 5 lies above the max 3"},
        {"\n\npeak_load = x..3", "line 3: peak_load: the min \"x\" is not a number from -1000000000 to 1000000000"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.text);
        const ParsedEnduranceLimits r = ParseEnduranceLimits(c.text);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
    }
}

TEST(Endurance, DurationsReadWithTheirUnits)
{
    // A number without a unit means seconds, but only when it stands alone: "45" is taken, "1h30"
    // is refused. Zero, a negative time and 31 days are refused as well, while 2 days are
    // accepted.
    const struct {
        const char* text;
        double seconds; // 0: refused
    } cases[] = {
        {"90s", 90}, {"30m", 1800}, {"12h", 43200}, {"1h30m", 5400}, {"2d", 172800}, {"45", 45}, {"1.5h", 5400},
        {"", 0},     {"0s", 0},     {"31d", 0},     {"10x", 0},      {"h", 0},       {"1h30", 0}, {"-5s", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        double seconds = -1;
        EXPECT_EQ(ParseEnduranceDuration(c.text, seconds), c.seconds > 0);
        if (c.seconds > 0) {
            EXPECT_DOUBLE_EQ(seconds, c.seconds);
        }
    }
}

// ---- the log on a bad day ----------------------------------------------------

TEST(EnduranceLog, ASymbolicLinkOrAFolderIsRefusedBeforeTheServoMoves)
{
    QTemporaryDir dir;
    const std::string target = dir.filePath("target.csv").toStdString();
    const std::string link = dir.filePath("link.csv").toStdString();
    { std::ofstream(target) << "keep\n"; }
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    // The second path is the temporary folder itself. Both must be refused when the log is opened,
    // and the empty wire log shows that this happens before anything is sent to the servo.
    for (const std::string& path : {link, dir.path().toStdString()}) {
        SCOPED_TRACE(path);
        EnduranceRig rig;
        EnduranceOptions options = Between(400, 600, 10);
        options.csvPath = path;
        rig.programmer.ClearLog();
        const EnduranceReport r = rig.Run(options);
        EXPECT_EQ(r.alarm, EnduranceAlarm::Error);
        EXPECT_EQ(r.alarmText.rfind("error: cannot open the log " + path + ": ", 0), 0u) << r.alarmText;
        EXPECT_TRUE(WireLog(rig.programmer).empty());
    }
    // Had the run followed the link, the header would have gone into this file; its old content
    // shows that it was left alone.
    EXPECT_EQ(ReadFile(target), "keep\n");
}

TEST(EnduranceLog, AWriteTheDiskRefusesStopsTheRunWithTheReasonAndTheServoPutBack)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("run.csv").toStdString();
    // Room for the header, the start and a few cycles.
    const std::string said = RunInChild(400, [&] {
        // The run takes place in a child process, so the parent cannot look at the report or the
        // rig. All it needs to know comes back as text: the alarm, the number of cycles, and
        // whether the servo was put back.
        EnduranceRig rig;
        const std::string before = rig.Snapshot();
        EnduranceOptions options = Between(400, 600, 60);
        options.csvPath = path;
        const EnduranceReport r = rig.Run(options);
        return r.alarmText + "\n" + std::to_string(r.cycles.size()) + " cycles\n" +
               (rig.Snapshot() == before ? "put back" : "left as " + rig.Snapshot() + ", was " + before);
    });
    EXPECT_EQ(said.rfind("error: cannot write the log " + path + ": File too large\n", 0), 0u) << said;
    EXPECT_NE(said.find("\nput back"), std::string::npos) << said;
    // The newline in front keeps "10 cycles" from matching. At least one cycle must have been
    // completed before the log ran out of room.
    EXPECT_EQ(said.find("\n0 cycles"), std::string::npos) << said;
    // What went in before is whole rows, none cut.
    const std::string csv = ReadFile(path);
    EXPECT_LE(csv.size(), 400u);
    ASSERT_FALSE(csv.empty());
    // The write that was refused may have fitted in part; a newline at the end shows that no piece
    // of a row stayed behind in the file.
    EXPECT_EQ(csv.back(), '\n');
}

TEST(EnduranceLog, AfterAKillTheLogHoldsWholeRowsInOrder)
{
    // A child runs in virtual time (thousands of cycles a second of real
    // time) and is killed at moments spread from a millisecond to 300 ms.
    std::mt19937 random(23);
    size_t rows = 0;
    for (int kill = 0; kill < 12; ++kill) {
        SCOPED_TRACE(kill);
        QTemporaryDir dir;
        const std::string path = dir.filePath("run.csv").toStdString();
        // Empties the stdio buffers before the fork. Otherwise the child would hold a copy of
        // pending output and could print it a second time.
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            EnduranceRig rig;
            // Twelve hours of virtual time and no dwell: rows come as fast as possible, and the
            // run should still be going when the latest kill arrives. If the child ever finishes
            // first, the WIFSIGNALED check below fails.
            EnduranceOptions options = Between(400, 600, 12 * 3600);
            options.csvPath = path;
            options.dwellMs = 0;
            (void)rig.Run(options);
            ::_exit(0);
        }
        // The exponent is spread evenly from 0 to 2.5, so the delays run from 1 to about 316 ms
        // with short ones as frequent as long ones: 0.5 gives 3 ms and 2 gives 100 ms. This way
        // some kills hit the opening of the log and others a long file.
        const double ms = std::pow(10.0, std::uniform_real_distribution<double>(0, 2.5)(random));
        ::usleep(useconds_t(ms * 1000));
        ::kill(pid, SIGKILL);
        // Waiting also makes sure that the child is gone before its log is read, so the file can
        // no longer grow during the checks.
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended by itself";

        const std::string csv = ReadFile(path);
        if (csv.empty())
            continue; // killed before it opened the log
        const std::vector<std::string> lines = Lines(csv);
        EXPECT_EQ(lines[0], EnduranceCsvHeader());
        if (lines.size() < 2)
            continue;
        // A row being written when the kill came may be cut; every row
        // before it is whole, and cycles follow each other.
        const bool lastWhole = csv.back() == '\n';
        const size_t whole = lastWhole ? lines.size() : lines.size() - 1;
        // Rows 0 and 1 are the header and the start, so row i holds cycle i - 1. Field 4 is the
        // travel time, which a cycle that arrived must have.
        for (size_t i = 2; i < whole; ++i) {
            const std::vector<std::string> f = Fields(lines[i]);
            ASSERT_EQ(f.size(), 11u) << lines[i];
            EXPECT_EQ(f[0], std::to_string(i - 1)) << lines[i];
            EXPECT_FALSE(f[4].empty()) << lines[i];
        }
        // A cut row is kept out of the loop above, yet it still fails the test here.
        EXPECT_TRUE(lastWhole) << "cut: " << lines.back();
        rows += lines.size();
    }
    std::printf("12 kills: %zu lines in the logs they left\n", rows);
}

// Judging: single lost replies, more than failed_reads in all but never two
// in a row, raise no alarm; a servo that settles 5 counts off its goal
// raises error_counts ..2's alarm, and the cycle that did so is in the log.
TEST(Endurance, SingleLostRepliesRaiseNoAlarmAndAnErrorBeyondItsLimitDoes)
{
    {
        EnduranceRig rig;
        CSimClock& clock = rig.backend.Clock();
        // Built by hand instead of taken from the rig, because the test needs its own wait
        // function: each wait is a chance to drop a reply.
        RunEnv env;
        int waits = 0;
        env.cancelled = [] { return false; };
        env.wait = [&](int ms) {
            // The run's time is the simulated clock, and here only this call moves it on; without
            // it the 30 s would never pass.
            clock.AdvanceMs(ms);
            // Every fifth wait the next reply is lost: far apart, never two
            // in a row.
            if (++waits % 5 == 0)
                rig.programmer.InjectReplyFault(ReplyFault::Drop);
            return true;
        };
        const EnduranceReport r = RunEndurance(rig.session, Between(400, 600, 30), env);
        int failed = 0;
        for (const EnduranceCycle& c : r.cycles)
            failed += c.failedReads;
        // More failures in total than the limit of 24 allows in a row. A count that was not reset
        // by a good reply would have raised the alarm by now.
        EXPECT_GT(failed, 24);
        EXPECT_EQ(r.alarm, EnduranceAlarm::None) << r.alarmText;
        EXPECT_TRUE(r.Passed()) << EnduranceReportText(r);
    }
    {
        QTemporaryDir dir;
        EnduranceRig rig;
        rig.programmer.SetReg(REG_DEAD_BAND_1, 7); // rests 5 counts short
        EnduranceOptions options = Between(400, 600, 30);
        options.csvPath = dir.filePath("run.csv").toStdString();
        // Only this one figure is given; the others keep their defaults, so the alarm can be put
        // down to the error alone.
        const ParsedEnduranceLimits limits = ParseEnduranceLimits("error_counts = ..2\n");
        ASSERT_TRUE(limits.ok) << limits.error;
        options.limits = limits.limits;
        const EnduranceReport r = rig.Run(options);
        EXPECT_EQ(r.alarm, EnduranceAlarm::Limit);
        EXPECT_EQ(r.alarmText, "limit: error_counts 5 outside ..2 (cycle 1)");
        ASSERT_EQ(r.cycles.size(), 1u);
        EXPECT_EQ(r.cycles[0].errorCounts, 5);
        const std::vector<std::string> lines = Lines(ReadFile(options.csvPath));
        ASSERT_EQ(lines.size(), 4u); // header, start, cycle 1, end
        EXPECT_EQ(lines[2], EnduranceCsvRow(r.cycles[0]));
        EXPECT_NE(lines[3].find("end: limit: error_counts 5 outside ..2 (cycle 1)"), std::string::npos) << lines[3];
    }
}

// A fault on the put-back writes: ERROR, "passed": false and the reason.
TEST(Endurance, APutBackThatFailsEndsInError)
{
    EnduranceRig rig;
    // As in the unplugged run above, the reads fail first and end the run; then the writes that
    // should put the servo back find no device.
    const EnduranceReport r = rig.Run(Between(400, 600, 600), [&](const EnduranceProgress& p) {
        if (p.cycles >= 3)
            rig.programmer.Unplug();
    });
    // All three settings are named, so one failed write does not keep the others from being
    // reported.
    EXPECT_NE(r.restoreError.find("not put back: goal, control mode, torque"), std::string::npos) << r.restoreError;
    EXPECT_FALSE(r.Passed());
    const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(EnduranceReportJson(r))).object();
    // A put-back that failed decides the outcome, even though the failed reads have raised an
    // alarm as well.
    EXPECT_EQ(json["outcome"].toString(), "ERROR");
    EXPECT_FALSE(json["passed"].toBool());
    EXPECT_EQ(json["restore_error"].toString().toStdString(), r.restoreError);
}
