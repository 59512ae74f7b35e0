// The commands of quelmar-cli on the servo link, and their table.

#include "cli/clicommands.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "base/atomicsave.h"
#include "cli/clifiles.h"
#include "cli/clilink.h"
#include "scope/scopecsv.h"

namespace {

// The commands' own limits.
constexpr int PULSE_MIN_US = 900;
// The range 900..2100 is written out again in the help of pulse, so a change here needs one there.
constexpr int PULSE_MAX_US = 2100;
// 20,000 µs is 50 pulses a second. Only the width can be given on the command line; the period is
// fixed to this.
constexpr int PULSE_PERIOD_US = 20000;
// Also used to tell whether a servo that stopped short sits at an end point. The help of goal
// names the 5 counts too.
constexpr int ARRIVED_COUNTS = 5;     // goal --wait: this close counts as there
// The pause comes on top of the time each status read takes, so the reads are somewhat further
// apart than this.
constexpr int GOAL_POLL_MS = 20;      // goal --wait: status reads this far apart
// Replaced by --max-wait; the help of goal gives the same 5000.
constexpr int GOAL_WAIT_MS = 5000;    // goal --wait: the default limit
// Has to stay well below the wait limit, or a servo that is blocked would be reported as a
// time-out instead of as stopped.
constexpr int STILL_MS = 500;         // goal --wait: no move for this long is a stop
constexpr int STILL_COUNTS = 1;       //   (a change of at most this many counts is none)
// Repeated as the default in the help of monitor.
constexpr double MONITOR_RATE_HZ = 50; // monitor: the default rate
// Counted in bytes, not characters; HistorySource shortens a longer source to fit.
constexpr size_t HISTORY_SOURCE_MAX = 255; // bytes of UTF-8 an entry's source keeps

// No value name is given, and that makes the option a plain switch for QCommandLineParser, to be
// asked with isSet().
QCommandLineOption Flag(const QStringList& names, const char* description)
{
    return QCommandLineOption(names, QString::fromUtf8(description));
}

// The value name makes the option take a value. It is also what the help shows after the option,
// such as FILE.dat or MS.
QCommandLineOption Valued(const QStringList& names, const char* valueName, const char* description)
{
    return QCommandLineOption(names, QString::fromUtf8(description), QString::fromLatin1(valueName));
}

// Prints the reason and gives the status back, so that a command can report and end in a single
// return statement. For what went wrong while working; a wrong command line goes to BadUsage.
int Failed(const CliContext& ctx, const std::string& why)
{
    Complain(ctx, why);
    return CLI_EXIT_FAILED;
}

// Puts the command's name in front of `why`, which Failed does not do: its callers write the name
// themselves where they want one.
int BadUsage(const CliContext& ctx, const char* command, const std::string& why)
{
    Complain(ctx, std::string(command) + ": " + why);
    return CLI_EXIT_USAGE;
}

// The stop a write asks before each request.
std::function<bool()> StopOf(const CliContext& ctx)
{
    // Holds a reference to `ctx`, so the function must not be kept beyond the command that made
    // it. Here it is passed straight to WriteConfig.
    return [&ctx] { return ctx.Stopped(); };
}

// Flushes the data written so far; false when the stream failed (RunCli
// says why at the end).
bool Flushed(std::ostream& out)
{
    // Flushing after each line lets a program reading from a pipe see the samples as they come,
    // and makes a closed pipe or a full disk show up at once rather than when the program ends.
    out.flush();
    return !out.fail();
}

// std::to_chars takes no notice of the locale, so the decimal sign is a point everywhere:
// Fixed(1.5, 3) gives "1.500". The 64 characters are ample for monitor, whose longest time of
// 1,000,000 s with three decimals takes 11.
std::string Fixed(double value, int decimals)
{
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::string(buffer, r.ptr);
}

// A text that is already too wide is kept whole, so a large number pushes its column out of line
// rather than losing digits. The width counts bytes, which suits the plain digits monitor prints.
std::string PadLeft(const std::string& text, size_t width)
{
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

} // namespace

// For the commands that need a servo to answer. On null the reason has already been printed, so
// callers just return CLI_EXIT_FAILED and add nothing.
std::unique_ptr<CCliServo> OpenServo(const CliContext& ctx)
{
    std::string why;
    std::unique_ptr<CCliServo> servo = CCliServo::Open(ctx, why);
    if (!servo) {
        Complain(ctx, why);
        return nullptr;
    }
    // The outcome is checked here, unlike in batch, which enters packet mode before a servo needs
    // to be there. RunPing relies on this: it sends nothing of its own before it says that the
    // servo answered.
    const SessionOutcome entered = servo->Session().EnterPacketMode(true);
    if (!entered.Ok()) {
        Complain(ctx, PacketModeFailure(entered));
        return nullptr;
    }
    return servo;
}

// Names where a history entry came from, such as "quelmar-cli write left.dat". The text may hold a
// file name or a typed value of any length, hence the limit.
std::string HistorySource(const std::string& what)
{
    std::string source = "quelmar-cli " + what;
    if (source.size() <= HISTORY_SOURCE_MAX)
        return source;
    // Cut on a character's first byte, with an ellipsis in the room left.
    size_t cut = HISTORY_SOURCE_MAX - 3;
    // Bytes of the form 10xxxxxx continue a character. If byte 252 is the second byte of a "µ",
    // the cut moves back to 251, so the whole character goes and no half of it is left.
    while (cut > 0 && (static_cast<unsigned char>(source[cut]) & 0xC0) == 0x80)
        --cut;
    // The ellipsis is three bytes in UTF-8. With the cut at 252 at most, the result is no longer
    // than 252 + 3 = 255 bytes.
    return source.substr(0, cut) + "\xE2\x80\xA6";
}

// Made to follow directly on a summary line: it starts with "; ", puts each clamp on an indented
// line of its own and ends without a line break, which the caller writes. Without clamps it is
// empty, so callers can append it unasked.
std::string ClampSummary(const std::vector<std::string>& clamps)
{
    if (clamps.empty())
        return "";
    std::string text = "; the servo now differs from the file where the PROGRAM page's clamps changed it:";
    for (const std::string& line : clamps)
        text += "\n  " + line;
    return text;
}

// ---- ping -----------------------------------------------------------------

int RunPing(CliContext& ctx, const QCommandLineParser&, const QStringList&)
{
    // Opening does all the work: a servo that does not answer makes OpenServo print why and return
    // null.
    std::unique_ptr<CCliServo> servo = OpenServo(ctx);
    if (!servo)
        return CLI_EXIT_FAILED;
    ctx.Out() << "servo answered, id " << int(servo->LastId()) << '\n';
    return CLI_EXIT_OK;
}

// ---- read -----------------------------------------------------------------

int RunRead(CliContext& ctx, const QCommandLineParser& options, const QStringList&)
{
    const bool json = options.isSet(QStringLiteral("json"));
    const bool text = options.isSet(QStringLiteral("text"));
    // All contradictions between the options are settled before the programmer is opened, so bad
    // usage leaves the servo line untouched.
    if (json && text)
        return BadUsage(ctx, "read", "--json and --text exclude each other");
    const QString output = options.value(QStringLiteral("output"));
    // The bytes and the text would run into each other on the same stream, and what arrived would
    // be neither a parameter file nor JSON.
    if (output == QLatin1String("-") && (json || text))
        return BadUsage(ctx, "read", std::string("-o - puts the 50 bytes on standard output; ") +
                                         (json ? "--json" : "--text") + " cannot go there too");
    std::string why;
    // Tested ahead of the read, so that a path which cannot be written is bad usage and not a
    // failure after the servo was read. "-" is no path and is left out.
    if (!output.isEmpty() && output != QLatin1String("-") && !CheckOutputFile(output, why))
        return BadUsage(ctx, "read", why);

    std::unique_ptr<CCliServo> servo = OpenServo(ctx);
    if (!servo)
        return CLI_EXIT_FAILED;
    // An image covers the register map, not just the configuration; ReadConfig fills in the part
    // that is saved and printed below.
    RegisterImage image{};
    const SessionOutcome read = servo->Session().ReadConfig(image.data());
    if (!read.Ok())
        return Failed(ctx, ConfigReadFailure(read));

    // Built with an explicit length because the registers may hold zero bytes, which would end a C
    // string early.
    const std::string bytes(reinterpret_cast<const char*>(image.data()) + CONFIG_AREA_START, CONFIG_AREA_SIZE);
    if (output == QLatin1String("-")) {
        // Exactly the 50 bytes with no line break after them, so that the output can be redirected
        // into a parameter file.
        ctx.Out() << bytes;
    } else if (!output.isEmpty()) {
        const SaveResult saved = SaveFileAtomically(output, bytes);
        if (!saved.ok())
            return Failed(ctx, "read: cannot write " + output.toStdString() + ": " + saved.error());
    }
    // Printing is separate from saving: -o FILE with --json does both, -o FILE alone prints
    // nothing, and no option at all prints the text form.
    if (json)
        ctx.Out() << ConfigJson(image);
    else if (text || output.isEmpty())
        ctx.Out() << ConfigText(image);
    return CLI_EXIT_OK;
}

// ---- write ----------------------------------------------------------------

int LoadWriteFile(const CliContext& ctx, const char* command, const QString& path, bool yes, CliWriteFile& file)
{
    std::string why;
    // Kept with the file because a partial file meets its questions only later, in
    // WriteFileToServo, where the options are no longer at hand.
    file.yes = yes;
    // A file that cannot be read or understood is bad usage; a question left without a yes,
    // further down, is a failure. Both are found before the callers open the programmer, except
    // for the questions of a partial file.
    if (!ReadConfigFile(path, ctx.env->in, file.file, why))
        return BadUsage(ctx, command, why);
    file.load = LoadConfigBytes(file.file, file.image, why);
    if (file.load == FileLoad::Unreadable)
        return BadUsage(ctx, command, why);
    // A parameter file's questions are known now; a text file's once the
    // servo's configuration is under it.
    if (file.load == FileLoad::Complete && !PrepareWrite(file.image, yes, file.prepared, why))
        return Failed(ctx, std::string(command) + ": " + why);
    return CLI_EXIT_OK;
}

// Writes one loaded file to one servo and tells how it went without printing anything, since write
// and batch word it differently. `file` is not changed, because batch passes the same one for each
// servo: what depends on the servo is kept in local copies.
CliWriteReport WriteFileToServo(const CliContext& ctx, CCliServo& servo, const CliWriteFile& file, bool verify,
                                const std::string& source)
{
    using End = CliWriteReport::End;
    // Returned as it stands it counts as written, so each path that did not finish the job has to
    // set `end` and `why`.
    CliWriteReport report;
    // One request for registers 0x08..0x2C, which is 0x2C - 0x08 + 1 = 37 bytes, whether the file
    // was complete or partial.
    const std::vector<RegWrite> writes = {WRITE_ALL_RANGE};
    // `before` is what the file asks for and `prepared` what goes to the servo once the clamps
    // have been applied. Both are needed to tell what the clamps changed.
    RegisterImage before = file.image;
    RegisterImage prepared = file.prepared;
    // A text file may leave settings out, and these keep the values of the servo at hand. The
    // configuration is therefore read anew for each servo; in a batch, the values of the previous
    // one would otherwise be copied to the next.
    if (file.load == FileLoad::Partial) {
        RegisterImage current{};
        const SessionOutcome read = servo.Session().ReadConfig(current.data());
        if (!read.Ok())
            return {End::Failed, false, ConfigReadFailure(read), {}};
        std::string why;
        // Merging comes first because clamps and questions depend on the complete set: a file that
        // only sets the speed is judged together with the speed setting the servo already has.
        // `why` comes from whichever of the two steps refused.
        if (!MergeConfigText(file.file, current, before, why) || !PrepareWrite(before, file.yes, prepared, why))
            return {End::Failed, false, why, {}};
    }
    // Noted before the write, from the two images alone; write and batch print the notes only when
    // the file was written.
    report.clamps = ClampNotes(before, prepared, writes);
    CServoSession& session = servo.Session();
    const ConfigWriteOutcome written = session.WriteConfig(prepared.data(), writes, source, StopOf(ctx));
    if (!written.Ok()) {
        // A stopped write is not Ok either, so the two are told apart here. Callers give a stop
        // its own exit status.
        report.end = written.stopped ? End::Stopped : End::Failed;
        report.why = ConfigWriteFailure(written, writes);
        return report;
    }
    if (!verify)
        return report;
    // Ctrl+C after the write but before the comparison: the registers have been sent, yet the
    // check that was asked for did not take place, so this ends as stopped and the reason says
    // that nothing was read back.
    if (ctx.Stopped()) {
        report.end = End::Stopped;
        report.why = ConfigWriteFailure(written, writes) + " Not read back.";
        return report;
    }
    // Compared with `prepared`, not with the file: a value that a clamp changed differs from the
    // file and would be taken for a failed write.
    const ConfigVerifyOutcome verified = session.VerifyConfig(prepared.data(), writes);
    if (!verified.Ok()) {
        report.end = End::Failed;
        report.why = ConfigVerifyFailure(verified, writes);
        return report;
    }
    report.verified = true;
    return report;
}

int RunWrite(CliContext& ctx, const QCommandLineParser& options, const QStringList& args)
{
    CliWriteFile file;
    // The file is read, and refused if need be, before the servo is opened. A bad file thus gives
    // its own message even with no programmer plugged in.
    const int loaded = LoadWriteFile(ctx, "write", args[0], options.isSet(QStringLiteral("yes")), file);
    if (loaded != CLI_EXIT_OK)
        return loaded;
    std::unique_ptr<CCliServo> servo = OpenServo(ctx);
    if (!servo)
        return CLI_EXIT_FAILED;
    const bool verify = options.isSet(QStringLiteral("verify"));
    // ShortName rather than the path as typed goes into the history source, which leaves more of
    // its 255 bytes for the name that matters.
    const CliWriteReport report =
        WriteFileToServo(ctx, *servo, file, verify, HistorySource("write " + file.file.ShortName()));
    switch (report.end) {
    case CliWriteReport::End::Failed: return Failed(ctx, "write: " + report.why);
    case CliWriteReport::End::Stopped: Complain(ctx, "write: stopped (Ctrl+C). " + report.why); return CLI_EXIT_STOPPED;
    case CliWriteReport::End::Written: break;
    }
    // The clamps follow on the same stream because they belong to the result: they say where the
    // servo now differs from FILE.
    ctx.Out() << "wrote " << SpanText(WRITE_ALL_START, WRITE_ALL_COUNT) << (report.verified ? ", verified" : "")
              << ClampSummary(report.clamps) << '\n';
    return CLI_EXIT_OK;
}

// ---- get and set ----------------------------------------------------------

namespace {

// The setting of a NAME argument, or nullptr after a usage message that
// lists the names.
const SettingInfo* SettingArg(const CliContext& ctx, const char* command, const QString& name)
{
    // The message for an unknown name is complete when this returns null, so callers only return
    // the usage status.
    const SettingInfo* setting = FindSetting(name.toStdString());
    if (!setting) {
        // Joined from the catalogue, so a setting added there appears in the message without a
        // change here.
        std::string names;
        for (const SettingInfo& s : SettingCatalog())
            names += std::string(names.empty() ? "" : ", ") + s.key;
        BadUsage(ctx, command, "unknown setting '" + name.toStdString() + "'; the settings are " + names);
    }
    return setting;
}

} // namespace

int RunGet(CliContext& ctx, const QCommandLineParser&, const QStringList& args)
{
    // Looked up before the servo is opened; a mistyped name needs no programmer to be refused.
    const SettingInfo* setting = SettingArg(ctx, "get", args[0]);
    if (!setting)
        return CLI_EXIT_USAGE;
    std::unique_ptr<CCliServo> servo = OpenServo(ctx);
    if (!servo)
        return CLI_EXIT_FAILED;
    RegisterImage image{};
    const SessionOutcome read = servo->Session().ReadConfig(image.data());
    if (!read.Ok())
        return Failed(ctx, "get: " + ConfigReadFailure(read));
    // As the PROGRAM page shows it after READ, its clamps applied.
    ApplyShowAll(image, DEFAULT_PA);
    // The value comes from the image after ApplyShowAll, so it can differ from the raw register
    // where a clamp applies. The servo itself is not written.
    ctx.Out() << ShownValueText(*setting, RawValue(image, *setting)) << '\n';
    return CLI_EXIT_OK;
}

int RunSet(CliContext& ctx, const QCommandLineParser& options, const QStringList& args)
{
    const SettingInfo* setting = SettingArg(ctx, "set", args[0]);
    if (!setting)
        return CLI_EXIT_USAGE;
    const std::string value = args[1].toStdString();
    // Catches what is wrong whatever the servo holds, such as a value that is no number, while it
    // still counts as bad usage. The same text goes to SetSetting below, which judges it against
    // the configuration that was read.
    const SettingValue parsed = ParseSettingValue(*setting, value);
    if (!parsed.ok)
        return BadUsage(ctx, "set", std::string(setting->key) + ": " + parsed.error);

    std::unique_ptr<CCliServo> servo = OpenServo(ctx);
    if (!servo)
        return CLI_EXIT_FAILED;
    CServoSession& session = servo->Session();
    // Stays as the servo had it. SetSetting returns the changed image separately, and the
    // comparison of the two later tells which registers to write and what the clamps moved.
    RegisterImage image{};
    const SessionOutcome read = session.ReadConfig(image.data());
    if (!read.Ok())
        return Failed(ctx, "set: " + ConfigReadFailure(read));
    // What is refused now depends on the servo's own settings (a speed while
    // speed setting is off): a failure, not bad usage.
    const SetSettingResult set = SetSetting(image, setting->key, value);
    if (!set.ok)
        return Failed(ctx, "set: " + set.error);
    std::string why;
    // Asked on the image with the new value in it and before the first register is written, so a
    // refusal leaves the servo unchanged.
    if (!AnswerQuestions(set.questions, set.image, options.isSet(QStringLiteral("yes")), why))
        return Failed(ctx, "set: " + why);
    // Only the registers of this setting and those the clamps moved along with it, not the whole
    // range that write sends. The list is used three times, for writing, for verifying and for the
    // messages, so that all three speak of the same registers.
    const std::vector<RegWrite> writes = SettingOwnWrites(*setting, image, set);
    // The source records the value as typed, for example "quelmar-cli set speed 50". What a clamp
    // made of it is in the image.
    const ConfigWriteOutcome written = session.WriteConfig(
        set.image.data(), writes, HistorySource("set " + std::string(setting->key) + " " + value), StopOf(ctx));
    // Has to be asked before Ok(): a stopped write is not Ok either and would otherwise end with
    // the status of a failure.
    if (written.stopped) {
        Complain(ctx, "set: stopped (Ctrl+C). " + ConfigWriteFailure(written, writes));
        return CLI_EXIT_STOPPED;
    }
    if (!written.Ok())
        return Failed(ctx, "set: " + ConfigWriteFailure(written, writes));
    if (options.isSet(QStringLiteral("verify"))) {
        // The write is done at this point, so the message carries how far it got and adds that the
        // comparison was left out.
        if (ctx.Stopped()) {
            Complain(ctx, "set: stopped (Ctrl+C). " + ConfigWriteFailure(written, writes) + " Not read back.");
            return CLI_EXIT_STOPPED;
        }
        const ConfigVerifyOutcome verified = session.VerifyConfig(set.image.data(), writes);
        if (!verified.Ok())
            return Failed(ctx, "set: " + ConfigVerifyFailure(verified, writes));
    }
    // Goes to the error stream so that standard output holds the stored value alone, which a
    // script can take as it is.
    if (set.clamped)
        Complain(ctx, std::string("set: ") + setting->key + " " + ShownValueText(*setting, set.requested) +
                          " was clamped to " + ShownValueText(*setting, set.stored) + " as the PROGRAM page clamps it");
    // The other settings the clamps moved with it, and were written.
    for (const std::string& note : ClampNotes(image, set.image, writes, setting))
        Complain(ctx, "set: also " + note);
    // Prints the value after clamping, which may not be the one that was typed.
    ctx.Out() << ShownValueText(*setting, set.stored) << '\n';
    return CLI_EXIT_OK;
}

// ---- pulse ----------------------------------------------------------------

int RunPulse(CliContext& ctx, const QCommandLineParser&, const QStringList& args)
{
    int width = 0;
    std::string why;
    if (!ParseIntArg(args[0], PULSE_MIN_US, PULSE_MAX_US, "WIDTH", width, why))
        return BadUsage(ctx, "pulse", why);
    // Opened directly and not through OpenServo, which enters packet mode and fails when no servo
    // answers. Pulse generation needs only the programmer.
    std::unique_ptr<CCliServo> servo = CCliServo::Open(ctx, why);
    if (!servo)
        return Failed(ctx, why);
    PulseSettings pulse;
    // The cast loses nothing, because ParseIntArg has already held the width to 900..2100.
    pulse.width = static_cast<uint16_t>(width);
    pulse.period = PULSE_PERIOD_US;
    servo->Session().EnterPulseMode(false, pulse);
    // The programmer answers none of these; a send that failed shows as a
    // device found gone.
    if (servo->DeviceLost())
        return Failed(ctx, "pulse: the programmer was unplugged");
    // The box goes on generating the pulse on its own: nothing ends it when
    // the program does.
    ctx.Out() << "pulse generation at " << width << " \xC2\xB5s, period " << PULSE_PERIOD_US
              << " \xC2\xB5s: started; it keeps running after this command ends, until another command "
                 "talks to the servo (every one but pulse puts it under bus control) or the programmer "
                 "loses power\n";
    return CLI_EXIT_OK;
}

// ---- goal -----------------------------------------------------------------

namespace {

// Where a wait for the goal ended.
enum class GoalEnd { Reached, AtEndPoint, StoppedElsewhere, TimedOut, Stopped };

// What goal did and where the servo is: "goal 700 written; position 303,
// moving", "…, at rest" once it is there and still, "…, stopped" where a wait
// found it stopped short (the reason follows on standard error).
std::string GoalDoneText(int goal, const StatusBlock& block, bool stoppedShort)
{
    // Needs both closeness and a speed of 0. With goal 700, position 697 at speed 0 is "at rest",
    // while 697 at speed 12 is still "moving" even though --wait already counts it as arrived.
    const bool there = std::abs(block.position - goal) <= ARRIVED_COUNTS && block.speed == 0;
    // Being there outweighs `stoppedShort`. Without --wait a blocked servo reads as "moving",
    // since a single status read cannot tell a stop from a start.
    const char* state = there ? "at rest" : stoppedShort ? "stopped" : "moving";
    return "goal " + std::to_string(goal) + " written; position " + std::to_string(block.position) + ", " + state;
}

} // namespace

int RunGoal(CliContext& ctx, const QCommandLineParser& options, const QStringList& args)
{
    // Parsed to an int first so that a number outside 0..POSITION_MAX is refused instead of being
    // cut to 16 bits.
    int goal = 0;
    int limitMs = GOAL_WAIT_MS;
    std::string why;
    if (!ParseIntArg(args[0], 0, POSITION_MAX, "POS", goal, why))
        return BadUsage(ctx, "goal", why);
    const QString limit = options.value(QStringLiteral("max-wait"));
    // Up to 600,000 ms, which is ten minutes. Zero is refused, as it would time out before the
    // servo could move.
    if (!limit.isEmpty() && !ParseIntArg(limit, 1, 600000, "--max-wait", limitMs, why))
        return BadUsage(ctx, "goal", why);

    std::unique_ptr<CCliServo> servo = OpenServo(ctx);
    if (!servo)
        return CLI_EXIT_FAILED;
    CServoSession& session = servo->Session();
    // The goal is written only once bus control and torque are on. The first step that fails
    // leaves its outcome in place, and the message below names that step.
    SessionOutcome outcome = session.StartBusControl();
    if (outcome.Ok())
        outcome = session.WriteGoal(static_cast<uint16_t>(goal));
    if (!outcome.Ok()) {
        // The last case stands for the rest: after control mode and torque, writing the goal is
        // the step that remains.
        const char* step = outcome.failed == SessionStep::ControlMode ? "bus control (0x35)"
                           : outcome.failed == SessionStep::Torque    ? "torque on (0x32)"
                                                                      : "the goal (0x37)";
        return Failed(ctx, std::string("goal: writing ") + step + " failed: " + OutcomeReason(outcome.exchange));
    }

    const bool wait = options.isSet(QStringLiteral("wait"));
    // The end points, to tell a servo held at one from one stopped short.
    int16_t minimum = 0;
    // The whole range by default, so that no goal lies beyond it. Without --wait these are not
    // looked at, and the extra request is saved.
    int16_t maximum = POSITION_MAX;
    if (wait) {
        outcome = session.ReadAngleLimits(minimum, maximum);
        if (!outcome.Ok())
            return Failed(ctx, "goal: reading the end points failed: " + OutcomeReason(outcome.exchange));
    }
    // The servo is judged by the positions it reports: there, or no longer
    // moving (at an end point or elsewhere), or out of time.
    const int64_t startUs = ctx.env->nowUs();
    // One limit for the whole wait, measured from after the goal was written; opening the servo
    // does not use it up.
    const int64_t deadline = startUs + int64_t(limitMs) * 1000;
    // The time of the last change that counted as movement; the servo is still when this lies
    // STILL_MS back.
    int64_t movedUs = startUs;
    // -1 means that no position has been seen yet, so the first read starts the still period
    // instead of being compared with anything.
    int movedFrom = -1;
    StatusBlock block;
    // Also the end without --wait, where the loop leaves after one read: the goal was written, and
    // that is all the command was asked to do.
    GoalEnd end = GoalEnd::Reached;
    for (;;) {
        // Read at least once in each mode, because the line printed below needs a position.
        outcome = session.ReadStatusBlock(block);
        if (!outcome.Ok())
            return Failed(ctx, "goal: reading the position failed: " + OutcomeReason(outcome.exchange));
        // Arrival is tested before stillness and time-out, so a servo found at the goal on the
        // last read counts as arrived and not as late.
        if (!wait || std::abs(block.position - goal) <= ARRIVED_COUNTS)
            break;
        const int64_t nowUs = ctx.env->nowUs();
        // Compared with the position of the last counted move, not with the previous read, so slow
        // movement adds up: from 300, a read of 301 is no move but 302 is, and it restarts the 500
        // ms. Jitter between 300 and 301 does not keep the wait alive.
        if (movedFrom < 0 || std::abs(block.position - movedFrom) > STILL_COUNTS) {
            movedFrom = block.position;
            movedUs = nowUs;
        } else if (nowUs - movedUs >= int64_t(STILL_MS) * 1000) {
            // Held at an end point means that the goal lies past it and the servo rests within 5
            // counts of it. With a maximum of 800 and a goal of 900, stopping at 797 is the end
            // point and stopping at 600 is elsewhere. If minimum is above maximum, the pair marks
            // no range and neither test applies.
            const bool beyondMax = minimum <= maximum && goal > maximum &&
                                   std::abs(block.position - maximum) <= ARRIVED_COUNTS;
            const bool beyondMin = minimum <= maximum && goal < minimum &&
                                   std::abs(block.position - minimum) <= ARRIVED_COUNTS;
            end = beyondMax || beyondMin ? GoalEnd::AtEndPoint : GoalEnd::StoppedElsewhere;
            break;
        }
        // Reached only while the servo still moves or has not been still for the full 500 ms,
        // which is why the message says that it is still moving.
        if (nowUs >= deadline) {
            end = GoalEnd::TimedOut;
            break;
        }
        // A pause that returns false was cut short by a stop. Only the waiting ends; the goal
        // stays written and nothing here calls the servo back.
        if (!ctx.env->waitMs(GOAL_POLL_MS)) {
            end = GoalEnd::Stopped;
            break;
        }
    }
    // Printed for each way the wait can end, so standard output has the last position even when
    // the reason for a failure follows on standard error.
    ctx.Out() << GoalDoneText(goal, block, end == GoalEnd::AtEndPoint || end == GoalEnd::StoppedElsewhere) << '\n';
    const std::string at = std::to_string(block.position);
    const std::string target = std::to_string(goal);
    switch (end) {
    case GoalEnd::Reached: return CLI_EXIT_OK;
    case GoalEnd::AtEndPoint: {
        // The loop sets AtEndPoint only for a goal past one of the two end points, so a goal that
        // is not above the maximum lies below the minimum.
        const bool max = goal > maximum;
        return Failed(ctx, "goal: held at the end point " + std::to_string(max ? maximum : minimum) + " (" +
                               (max ? "max_angle" : "min_angle") + "), at " + at + ": " + target +
                               " lies beyond it");
    }
    case GoalEnd::StoppedElsewhere:
        return Failed(ctx, "goal: stopped at " + at + ", " + std::to_string(std::abs(block.position - goal)) +
                               " counts from " + target);
    case GoalEnd::TimedOut:
        return Failed(ctx, "goal: not within " + std::to_string(ARRIVED_COUNTS) + " counts of " + target +
                               " after " + std::to_string(limitMs) + " ms (time-out): still moving, at " + at);
    case GoalEnd::Stopped:
        Complain(ctx, "goal: stopped waiting (Ctrl+C), at " + at);
        return CLI_EXIT_STOPPED;
    }
    // Each case above returns; this gives the function a value on the path after the switch that
    // the compiler still sees.
    return CLI_EXIT_FAILED;
}

// ---- monitor --------------------------------------------------------------

int RunMonitor(CliContext& ctx, const QCommandLineParser& options, const QStringList&)
{
    double rate = MONITOR_RATE_HZ;
    // Zero stands for no limit. A duration from the command line is at least 0.001, so it cannot
    // be mistaken for this.
    double duration = 0; // until stopped
    std::string why;
    const QString rateText = options.value(QStringLiteral("rate"));
    if (!rateText.isEmpty() && !ParseDoubleArg(rateText, 0.1, 200, "--rate", rate, why))
        return BadUsage(ctx, "monitor", why);
    const QString durationText = options.value(QStringLiteral("duration"));
    if (!durationText.isEmpty() && !ParseDoubleArg(durationText, 0.001, 1e6, "--duration", duration, why))
        return BadUsage(ctx, "monitor", why);
    const bool csv = options.isSet(QStringLiteral("csv"));

    std::unique_ptr<CCliServo> servo = OpenServo(ctx);
    if (!servo)
        return CLI_EXIT_FAILED;
    // The goal in force, for the goal column: nothing here changes it.
    uint8_t goalBytes[2] = {};
    // Read once before the loop and repeated in each sample, which keeps the sampling to one
    // request per line.
    const SessionOutcome goalRead = servo->Session().ReadRegisters(REG_GOAL_POSITION, 2, goalBytes);
    if (!goalRead.Ok())
        return Failed(ctx, "monitor: reading the goal (0x37) failed: " + OutcomeReason(goalRead.exchange));
    const int16_t goal = GetReg16(goalBytes, 0);

    std::ostream& out = ctx.Out();
    // With no samples the CSV writer gives its header line alone.
    if (csv)
        out << SamplesCsv({});
    else
        out << "  time_s   goal  position  speed   load\n";
    if (!Flushed(out))
        return CLI_EXIT_FAILED;

    // The rate as a whole number of microseconds: 50 Hz gives 20,000 and 200 Hz gives 5,000. The
    // lower bound of 0.1 Hz keeps the period at 10 seconds or less.
    const int64_t periodUs = std::llround(1e6 / rate);
    const int64_t startUs = ctx.env->nowUs();
    // INT64_MAX puts the end out of reach, so the loop needs no second test for a run without a
    // duration.
    const int64_t endUs = duration > 0 ? startUs + std::llround(duration * 1e6) : INT64_MAX;
    // The planned time of a sample, kept apart from the time it was taken, so that the delay of
    // one read does not shift all that follow.
    int64_t nextUs = startUs;
    uint16_t missed = 0;
    while (!ctx.Stopped()) {
        StatusBlock block;
        const SessionOutcome read = servo->Session().ReadStatusBlock(block);
        // Taken after the reply, so the time printed is the one at which the values were at hand,
        // not the one at which they were asked for.
        const int64_t nowUs = ctx.env->nowUs();
        if (read.Ok()) {
            ScopeSample s;
            s.t = double(nowUs - startUs) / 1e6;
            s.goal = goal;
            s.position = block.position;
            s.speed = block.speed;
            s.load = block.load;
            // The number of reads that failed since the last good one. It travels with the next
            // good sample and then starts again from 0.
            s.missedBefore = missed;
            missed = 0;
            if (csv) {
                // SCOPE's own CSV writer, one sample at a time, its header
                // already written.
                const std::string text = SamplesCsv({s});
                // Each call writes the header and one row, so everything up to the first line
                // break is dropped. Using the same writer keeps the columns as in SCOPE's export.
                out << text.substr(text.find('\n') + 1);
            } else {
                // The widths 8, 7, 10, 7 and 7 match the words of the heading printed above;
                // change both together.
                out << PadLeft(Fixed(s.t, 3), 8) << PadLeft(std::to_string(s.goal), 7)
                    << PadLeft(std::to_string(s.position), 10) << PadLeft(std::to_string(s.speed), 7)
                    << PadLeft(std::to_string(s.load), 7) << '\n';
            }
            // When the reader has closed the pipe, the command ends here instead of sampling on
            // for nobody.
            if (!Flushed(out))
                return CLI_EXIT_FAILED;
        } else if (read.exchange == ExchangeOutcome::DeviceGone || read.exchange == ExchangeOutcome::NotSent) {
            // Without the programmer no later read can succeed, so the run ends. Any other failed
            // read counts as missed and sampling goes on, because a single lost reply should not
            // end a long recording.
            return Failed(ctx, "monitor: " + OutcomeReason(read.exchange));
        } else if (missed < UINT16_MAX) {
            // Stops at 65,535 instead of wrapping to 0, which would make a long gap look like
            // none.
            ++missed;
        }
        // The next sample on the grid of the rate; one that is already due
        // is skipped rather than bunched.
        nextUs += periodUs;
        const int64_t after = ctx.env->nowUs();
        // Rounds the delay up to whole periods. With a period of 20,000, a next sample planned for
        // 20,000 and the clock at 65,000, 45,000 rounds up to three periods and the next sample is
        // at 80,000, still a multiple of 20,000.
        if (nextUs < after)
            nextUs += (after - nextUs + periodUs - 1) / periodUs * periodUs;
        // Asked before the pause, so the command does not wait for a sample it will not take. One
        // second at 50 Hz gives at most 50 samples, planned at 0 to 0.98 s.
        if (nextUs >= endUs)
            break;
        // Rounded up to whole milliseconds so as not to wake before the sample is due: 15,400 µs
        // becomes 16 ms. Being up to a millisecond late does not add up, since the next time comes
        // from the grid.
        if (!ctx.env->waitMs(static_cast<int>((nextUs - after + 999) / 1000)))
            break;
    }
    // Ctrl+C is the ordinary way to end a run without a duration, so it gives status 0 here,
    // unlike in write or goal.
    return CLI_EXIT_OK;
}

// ---- trace ----------------------------------------------------------------

int RunTrace(CliContext& ctx, const QCommandLineParser&, const QStringList& args)
{
    // `args` holds the command to run with its own arguments, so its first entry is that command's
    // name.
    if (args.front() == QLatin1String("trace"))
        return BadUsage(ctx, "trace", "a trace cannot trace itself");
    // The command's own output goes to the error stream, so that the
    // standard output holds the packet monitor's lines alone.
    CTraceRecorder recorder;
    // A copy, so that sending the output elsewhere applies to the inner command only and `ctx`
    // still writes to the real standard output afterwards.
    CliContext inner = ctx;
    inner.out = ctx.err;
    // The inner context only points to the recorder, which therefore has to live until the command
    // has returned.
    inner.trace = &recorder;
    const int status = RunCliCommand(inner, args);
    // Printed in one piece once the command is done, and also when it failed, since the exchanges
    // that led to a failure are what a trace is wanted for.
    ctx.Out() << recorder.Text();
    return status;
}

// ---- the table ------------------------------------------------------------

namespace {

// Characters of a UTF-8 text, for lining columns up ("µs" is two bytes).
size_t Utf8Length(const std::string& text)
{
    // Counts each byte that does not continue a character: "µs" is C2 B5 73, of which B5 is left
    // out, giving 2.
    return static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// set --help: what it does, then every setting of the catalogue with the
// range its VALUE may take and its unit, and the switch it needs on.
std::string SetDescription()
{
    // Repeats the limits 511 and 900 from the low-speed and low-torque questions as plain text, as
    // the help of write does; they do not follow a change in the code that asks.
    std::string text =
        "Reads the configuration, stores VALUE into the setting NAME with the PROGRAM page's limits\n"
        "and clamps, and writes the setting's registers, and any other register that the clamps\n"
        "moved with it, as and in the order the setting group's SET button writes them. Prints the\n"
        "value stored; what the clamps changed goes to standard error. A speed below 511 or a\n"
        "torque below 900 is written only with --yes. A setting the page does not let change in\n"
        "the servo's state (speed while speed_enable is off) is refused with exit status 1.\n"
        "\n"
        "Settings (NAME, the values it takes, and their unit):\n";
    // The columns need two passes over the catalogue: the first finds the widest key and range,
    // the second pads the lines to them.
    size_t keyWidth = 0;
    size_t rangeWidth = 0;
    for (const SettingInfo& setting : SettingCatalog()) {
        keyWidth = std::max(keyWidth, std::string_view(setting.key).size());
        // Measured in characters, because a range may hold a "µ". In bytes, its line would get one
        // space too few.
        rangeWidth = std::max(rangeWidth, Utf8Length(RangeText(setting)));
    }
    for (const SettingInfo& setting : SettingCatalog()) {
        const std::string key = setting.key;
        const std::string range = RangeText(setting);
        // The unit where the range does not say it already: not for a
        // switch, a radio group or a plain "µs".
        std::string unit = setting.kind == SettingKind::Switch || setting.kind == SettingKind::Radio
                               ? std::string()
                               : UnitText(setting);
        if (unit == setting.unit)
            unit.clear();
        if (setting.enabledBy) {
            // The name of the other switch's on state is taken from the catalogue, so the help
            // uses the word that set accepts; "on" stands in if that setting is not found.
            const SettingInfo* by = FindSetting(setting.enabledBy);
            unit += std::string(unit.empty() ? "" : "; ") + "only with " + setting.enabledBy + " " +
                    (by ? by->names[1] : "on");
        }
        // Two spaces more than the widest key, so even the longest one is set off from its range.
        std::string line = "  " + key + std::string(keyWidth - key.size() + 2, ' ') + range;
        // The range is padded only when something follows it, which keeps blanks off the ends of
        // lines.
        if (!unit.empty())
            line += std::string(rangeWidth - Utf8Length(range) + 2, ' ') + unit;
        // Compares addresses, which works because the loop goes through the catalogue by
        // reference. The last line gets no break, as the other descriptions in the table have none
        // either.
        if (&setting != &SettingCatalog().back())
            line += "\n";
        text += line;
    }
    return text;
}

} // namespace

// Built at the first call and then shared; the returned reference stays valid until the program
// ends. Each entry joins a command's name and help to its options, its arguments and the function
// that runs it.
const std::vector<CliCommand>& CliCommands()
{
    // Built once, before the table that points into it.
    static const std::string setDescription = SetDescription();
    // The help texts state limits and defaults in words, such as 900..2100, 5 counts, 5000 ms and
    // 50 samples a second. These are the constants at the top of the file written out by hand, so
    // a changed constant needs its text changed here. The text of set is the exception: its list
    // of settings is made from the catalogue.
    static const std::vector<CliCommand> commands = {
        {"ping", "", "Put the servo line into packet mode and ping the servo.",
         "Sends the programmer's commands 10 (pulse off) and 11 (bus mode), then pings the servo.\n"
         "Exit status 0 when the servo answered.",
         {}, {}, false, RunPing},
        {"info", "[--json]", "Show the programmer, whether a servo answers, and its configuration.",
         "Shows the programmer found (its device path, USB ids, strings and report lengths), whether a\n"
         "servo answers a ping, and the servo's configuration in short.",
         {Flag({"json"}, "Print JSON instead of text.")}, {}, false, RunInfo},
        {"read", "[-o FILE.dat] [--json | --text]", "Read the servo's configuration (50 bytes).",
         "Reads the configuration area 0x00..0x31 in one request. -o saves it as a parameter file\n"
         "(50 bytes, registers in address order, as SAVE writes it; '-' for standard output, which\n"
         "then takes neither --json nor --text). Without -o, or with --text, the settings are\n"
         "printed in the text format that write takes.",
         {Valued({"o", "output"}, "FILE.dat", "Save the 50 bytes to FILE.dat ('-': standard output)."),
          Flag({"json"}, "Print every setting by name, with its unit and raw bytes, as JSON."),
          Flag({"text"}, "Print the settings as 'key = value' lines.")},
         {}, false, RunRead},
        {"write", "FILE [--verify] [--yes]", "Write a parameter file (.dat) or a text file to the servo.",
         "Writes the settings of FILE like WRITE on the PROGRAM page: registers 0x08..0x2C (37\n"
         "bytes) in one request. FILE is a parameter file when its name ends in .dat, otherwise the\n"
         "'key = value' text that read --text prints (settings it leaves out keep the servo's\n"
         "values); '-' reads either from standard input. An empty file is refused. The page's\n"
         "clamps apply: each setting they change is printed after the summary line, with its value\n"
         "in the file and as written. A speed below 511 (with speed setting on) or a torque below\n"
         "900 is written only with --yes. Ctrl+C stops before the next request (exit status 130).",
         {Flag({"verify"}, "Read the registers back and compare every byte written."),
          Flag({"yes"}, "Answer yes to the low-speed and low-torque questions.")},
         {{"FILE", "a 50-byte parameter file (.dat), a text file, or '-' for standard input"}}, false, RunWrite},
        {"get", "NAME", "Print one setting by its name, with its unit.",
         "Reads the configuration and prints the setting NAME as the PROGRAM page shows it (its\n"
         "clamps applied), in its unit: a percentage, microseconds, a number, or a switch's state.\n"
         "The names are the keys of read --text.",
         {}, {{"NAME", "the setting's key, e.g. speed, max_angle, dead_band"}}, false, RunGet},
        {"set", "NAME VALUE [--verify] [--yes]", "Change one setting, writing only its registers.",
         setDescription.c_str(),
         {Flag({"verify"}, "Read the registers back and compare every byte written."),
          Flag({"yes"}, "Answer yes to the low-speed and low-torque questions.")},
         {{"NAME", "the setting's key"}, {"VALUE", "the value in the setting's unit: 50, 49.95, 1500, ON, CW"}},
         false, RunSet},
        {"pulse", "WIDTH", "Generate the RC pulse at WIDTH microseconds.",
         "Switches the programmer to pulse generation at WIDTH microseconds (900..2100) with a\n"
         "20000 \xC2\xB5s period, and starts the pulse. No packet reaches the servo. The programmer keeps\n"
         "sending the pulse after the command ends, until another command talks to the servo\n"
         "(every one but pulse puts it under bus control) or the programmer loses power.",
         {}, {{"WIDTH", "the pulse width in microseconds, 900..2100"}}, false, RunPulse},
        {"goal", "POS [--wait] [--max-wait MS]", "Move the servo to POS under bus control.",
         "Puts the servo under bus control with torque on and writes the goal position POS\n"
         "(0..1023 counts over 200 degrees). Prints what it did and the position read afterwards:\n"
         "'goal 700 written; position 303, moving', or 'at rest' once the servo is within 5 counts\n"
         "of POS and still. With --wait it waits until the servo is there (exit status 0) or has\n"
         "stopped moving ('stopped'), and says where and why it stopped short: held at an end\n"
         "point, stopped elsewhere, or the time-out (exit status 1).",
         {Flag({"wait"}, "Wait until the servo arrives or stops moving."),
          Valued({"max-wait"}, "MS", "With --wait: give up after MS milliseconds (default 5000).")},
         {{"POS", "the goal position, 0..1023"}}, false, RunGoal},
        {"monitor", "[--rate HZ] [--duration S] [--csv]", "Print the servo's position, speed and load.",
         "Reads the status block (present position, speed and load) at HZ samples a second\n"
         "(default 50) for S seconds, or until Ctrl+C. --csv prints SCOPE's CSV export\n"
         "(time_s,goal,position,speed,load); otherwise aligned columns.",
         {Valued({"rate"}, "HZ", "Samples a second, 0.1..200 (default 50)."),
          Valued({"duration"}, "S", "Stop after S seconds (default: at Ctrl+C)."),
          Flag({"csv"}, "Print CSV as SCOPE exports it.")},
         {}, false, RunMonitor},
        {"trace", "-- COMMAND [ARGS]", "Run a command and print the packet monitor's lines.",
         "Runs COMMAND and prints every exchange with the programmer as the packet monitor lists\n"
         "it: a header line, then one tab-separated line per request. The command's own output\n"
         "goes to standard error. The exit status is the command's.",
         {}, {{"COMMAND", "the command to run, with its arguments"}}, true, RunTrace},
        {"batch", "FILE [--verify] [--yes] [--check PROFILE] [--count N]",
         "Production mode: write FILE to one servo after another.",
         "Waits for a servo to answer, writes FILE to it as write does (verifying with --verify),\n"
         "prints one line (the count, OK, or FAIL and why), waits until that servo stops answering,\n"
         "and starts again with the next. Ctrl+C ends it with a summary line; during a servo's\n"
         "write, after the request in flight, with that servo's line and exit status 130. Exit\n"
         "status 1 when any servo failed. An empty or unreadable FILE is refused before the\n"
         "programmer is opened.\n"
         "With --check, each servo written is then given the health check (as check does) by the\n"
         "profile PROFILE ('generic': the built-in one); its verdict ends the servo's line, a failed\n"
         "check makes the servo a FAIL, and the summary counts the checks.\n"
         "With --sim the simulated servo never leaves the programmer: batch programs it and ends,\n"
         "or with --count N programs N servos, each a fresh simulated one.",
         {Flag({"verify"}, "Read each servo's registers back and compare every byte written."),
          Flag({"yes"}, "Answer yes to the low-speed and low-torque questions."),
          Valued({"check"}, "PROFILE", "Health-check each servo after its write, by PROFILE or 'generic'."),
          Valued({"count"}, "N", "With --sim: program N simulated servos, one after another (default 1).")},
         {{"FILE", "a 50-byte parameter file (.dat) or a text file"}}, false, RunBatch},
        {"check", "[--profile FILE] [--json] [--csv FILE] [--report FILE.pdf|FILE.html] | --endurance DURATION [--between A B] [--dwell MS]",
         "Run the servo health check and give its verdict.",
         "Measures the servo in nine steps under bus control: link round trips, centre, end points,\n"
         "dead band each way, travel speed both ways, step responses at 40, 100 and 300 counts,\n"
         "response delay and repeatability, holding, pulse following and fail-safe. Each\n"
         "measurement is PASS, FAIL (with its limit) or SKIPPED (with the reason), judged by the\n"
         "profile FILE (`key = min..max` lines) or the built-in generic one. The configuration is\n"
         "only read; torque, control mode, goal and the line's mode are put back at the end and on\n"
         "Ctrl+C (exit status 130). The steps go to standard error as they start, the report to\n"
         "standard output. Exit status 0 when nothing failed, 1 when a measurement failed or the\n"
         "servo stopped answering, 2 for a profile that does not read.\n"
         "The result is kept in the history with the configuration read at the start.\n"
         "With --endurance the servo moves between the goals A and B (default: a quarter of the way\n"
         "in from each end point) with a dwell at each, for DURATION: per cycle its travel time,\n"
         "overshoot, peak load and position error, and their trend (first hour against last hour,\n"
         "or first and last tenth of a shorter run). It stops with an alarm (exit status 1) on a\n"
         "stall, a run of failed reads or a figure beyond its limit; --profile FILE then holds the\n"
         "limits (travel_s, overshoot_pct, peak_load, error_counts, failed_reads = min..max). --csv\n"
         "FILE appends a row per cycle as the run goes, synced to the disk every minute. A progress\n"
         "line goes to standard error (once a minute when it is not a terminal).",
         {Valued({"profile"}, "FILE", "Judge by the profile FILE instead of the generic one."),
          Flag({"json"}, "Print the report as JSON."),
          Valued({"csv"}, "FILE", "Also save the measurements as CSV to FILE."),
          Valued({"report"}, "FILE", "Also save the report with its plots as PDF (A4) or HTML, by FILE's extension."),
          Valued({"endurance"}, "DURATION",
                 "Endurance run instead: move between two goals for DURATION (90s, 30m, 12h, 1h30m)."),
          Valued({"between"}, "A", "--endurance: the goals A and B (counts; B follows A): --between 400 600."),
          Valued({"dwell"}, "MS", "--endurance: wait MS milliseconds at each goal once there (default 500).")},
         {}, true, RunCheck, true},
        {"history", "list [--since DATE] [--station NAME] [--json] | show ID [--json | --text | -o FILE.dat] | "
                    "export --csv | restore ID [--verify] [--yes]",
         "List, show, export and restore the configuration history.",
         "Reads the history that every read and write of the windows and of quelmar-cli is kept in\n"
         "(with --sim the simulated programmer's; with --database or QUELMAR_DATABASE the shared\n"
         "one). list prints one line per entry, newest first: time (UTC), kind, station, source and\n"
         "ID; --since keeps those from DATE on, --station those of one station. show prints one\n"
         "entry's configuration; --text as write takes it, -o saves its 50 bytes as a parameter\n"
         "file. export --csv prints every entry with its 50 bytes in hexadecimal. restore writes\n"
         "the entry ID back to the servo as write writes a parameter file (the PROGRAM page's\n"
         "clamps, the low-speed and low-torque questions, --verify reading back) and keeps it in the\n"
         "history as restored, naming ID. Only restore opens the programmer.",
         {Valued({"since"}, "DATE", "list, export: entries from DATE (2025-03-14, or an ISO 8601 time) on."),
          Valued({"station"}, "NAME", "list, export: the entries of the station NAME."),
          Flag({"json"}, "list, show: print JSON."),
          Flag({"text"}, "show: print the settings as 'key = value' lines."),
          Valued({"o", "output"}, "FILE.dat", "show: save the entry's 50 bytes to FILE.dat."),
          Flag({"csv"}, "export: print CSV."),
          Flag({"verify"}, "restore: read the registers back and compare every byte written."),
          Flag({"yes"}, "restore: answer yes to the low-speed and low-torque questions.")},
         {{"ACTION", "list, show, export or restore"}}, true, RunHistory, true},
        {"tune", "SETTING VALUE... [--steps N] [--between A B] [--best-by RULE] [--apply] [--json]",
         "Sweep one motion setting over values and show which did best.",
         "Tries the setting SETTING (p_run, p_hold, acc, dcc, punch or dead_band) at each VALUE: writes\n"
         "it as set does (the history keeps each write), makes N step runs from A to B (the servo\n"
         "brought to rest at A before each), and prints SCOPE's sweep table: per value the mean and\n"
         "worst rise time, overshoot, settling time, steady-state error and s/60, the best marked.\n"
         "VALUEs are numbers or ranges FROM..TO with an optional 'step N' after them (30..60 step\n"
         "10); every one is checked against the setting's range before anything is sent. At the\n"
         "end, and on Ctrl+C (exit status 130), the original value is written back, unless --apply\n"
         "keeps the best. The servo is left under bus control at B. Exit status 1 when a write failed\n"
         "(the original is still written back) or the servo stopped answering.",
         {Valued({"steps"}, "N", "Step runs per value, 1..100 (default 3)."),
          Valued({"repeats"}, "N",
                 "Each run the merge of up to N repeats of the step, 1..64 (default 1), until it is sampled\n"
                 "every 2 ms around its events."),
          Valued({"between"}, "A B", "Step from A to B, each 0..1023 (default 300 700)."),
          Valued({"best-by"}, "RULE",
                 "settling (default), rise or overshoot; RULE:X only values that overshot at most X %."),
          Flag({"apply"}, "Write the best value at the end and keep it."),
          Flag({"json"}, "Print the sweep as JSON.")},
         {{"SETTING", "p_run, p_hold, acc, dcc, punch or dead_band"},
          {"VALUE", "a value in the setting's unit, or FROM..TO [step N]"}},
         true, RunTune},
        {"response", "[--from HZ] [--to HZ] [--points N] [--amplitude COUNTS] [--centre COUNTS] [--csv FILE] [--json]",
         "Measure the servo's frequency response (gain and phase against frequency).",
         "Under bus control the goal follows a sine of COUNTS amplitude (default 40) around a centre\n"
         "(default: the middle of the end points) at N frequencies (default 12) log-spaced from HZ\n"
         "(default 0.2) up to the highest the link can sample: the goal is written and the status\n"
         "read once a cycle, and a frequency needs 10 cycles a period (and 5 % to spare). Each\n"
         "frequency is driven for a settling half period or more, then for a few whole periods. Per\n"
         "frequency: the gain (dB) and phase (degrees) of the position against the goal, each with\n"
         "its uncertainty (about 95 %), and the distortion (2nd and 3rd harmonics, %), which grows\n"
         "where the servo is limited by its speed rather than following; then the -3 dB bandwidth,\n"
         "the frequency where the phase passes -90 degrees and a resonance peak. A frequency the\n"
         "link cannot sample is 'not resolved'. The configuration is only read; torque, control\n"
         "mode, goal and the line's mode are put back at the end and on Ctrl+C (exit status 130).\n"
         "Progress goes to standard error, the table (or JSON) to standard output. Exit status 1\n"
         "when the servo stopped answering or the sine leaves the end points.",
         {Valued({"from"}, "HZ", "The lowest frequency, 0.05..50 Hz (default 0.2)."),
          Valued({"to"}, "HZ", "The highest frequency (default: the highest the link can sample)."),
          Valued({"points"}, "N", "Frequencies, 1..100 (default 12)."),
          Valued({"amplitude"}, "COUNTS", "The sine's amplitude, 1..511 counts (default 40)."),
          Valued({"centre"}, "COUNTS", "The sine's centre, 0..1023 (default: the middle of the end points)."),
          Valued({"csv"}, "FILE", "Also save one row per frequency as CSV to FILE."),
          Flag({"json"}, "Print the response as JSON.")},
         {}, false, RunResponse},
    };
    return commands;
}
