// The commands of quelmar-cli on the servo link, and their table.

#include "cli/clicommands.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/atomicsave.h"
#include "cli/clifiles.h"
#include "cli/clilink.h"
#include "link/protocol.h"
#include "scope/scopecsv.h"

namespace {

// The commands' own limits.
constexpr int PULSE_MIN_US = 900;
constexpr int PULSE_MAX_US = 2100;
constexpr int PULSE_PERIOD_US = 20000;
constexpr int ARRIVED_COUNTS = 5;     // goal --wait: this close counts as there
constexpr int GOAL_POLL_MS = 20;      // goal --wait: status reads this far apart
constexpr int GOAL_WAIT_MS = 5000;    // goal --wait: the default limit
constexpr double MONITOR_RATE_HZ = 50; // monitor: the default rate

QCommandLineOption Flag(const QStringList& names, const char* description)
{
    return QCommandLineOption(names, QString::fromUtf8(description));
}

QCommandLineOption Valued(const QStringList& names, const char* valueName, const char* description)
{
    return QCommandLineOption(names, QString::fromUtf8(description), QString::fromLatin1(valueName));
}

int Failed(const CliContext& ctx, const std::string& why)
{
    Complain(ctx, why);
    return CLI_EXIT_FAILED;
}

int BadUsage(const CliContext& ctx, const char* command, const std::string& why)
{
    Complain(ctx, std::string(command) + ": " + why);
    return CLI_EXIT_USAGE;
}

// Opens the programmer and puts the servo line into packet mode. nullptr
// after saying why.
std::unique_ptr<CCliServo> OpenServo(const CliContext& ctx)
{
    std::string why;
    std::unique_ptr<CCliServo> servo = CCliServo::Open(ctx, why);
    if (!servo) {
        Complain(ctx, why);
        return nullptr;
    }
    const CliResult entered = servo->EnterPacketMode();
    if (!entered.ok) {
        Complain(ctx, entered.why);
        return nullptr;
    }
    return servo;
}

std::string Fixed(double value, int decimals)
{
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::string(buffer, r.ptr);
}

std::string PadLeft(const std::string& text, size_t width)
{
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

} // namespace

// ---- ping -----------------------------------------------------------------

int RunPing(CliContext& ctx, const QCommandLineParser&, const QStringList&)
{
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
    if (json && text)
        return BadUsage(ctx, "read", "--json and --text exclude each other");
    const QString output = options.value(QStringLiteral("output"));
    std::string why;
    if (!output.isEmpty() && output != QLatin1String("-") && !CheckOutputFile(output, why))
        return BadUsage(ctx, "read", why);

    std::unique_ptr<CCliServo> servo = OpenServo(ctx);
    if (!servo)
        return CLI_EXIT_FAILED;
    RegisterImage image{};
    const CliResult read = servo->ReadConfig(image);
    if (!read.ok)
        return Failed(ctx, read.why);

    const std::string bytes(reinterpret_cast<const char*>(image.data()) + CONFIG_AREA_START, CONFIG_AREA_SIZE);
    if (output == QLatin1String("-")) {
        ctx.Out() << bytes;
    } else if (!output.isEmpty() && !SaveFileAtomically(output, bytes)) {
        Complain(ctx, "read: cannot write " + output.toStdString());
        return CLI_EXIT_USAGE;
    }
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
    file.path = path;
    file.yes = yes;
    file.load = LoadConfigFile(path, file.image, why);
    if (file.load == FileLoad::Unreadable)
        return BadUsage(ctx, command, why);
    // A parameter file's questions are known now; a text file's once the
    // servo's configuration is under it.
    if (file.load == FileLoad::Complete && !PrepareWrite(file.image, yes, file.prepared, why))
        return Failed(ctx, std::string(command) + ": " + why);
    return CLI_EXIT_OK;
}

CliResult WriteFileToServo(CCliServo& servo, const CliWriteFile& file, bool verify)
{
    RegisterImage prepared = file.prepared;
    if (file.load == FileLoad::Partial) {
        RegisterImage current{};
        CliResult step = servo.ReadConfig(current);
        if (!step.ok)
            return step;
        RegisterImage merged{};
        std::string why;
        if (!MergeConfigFile(file.path, current, merged, why) || !PrepareWrite(merged, file.yes, prepared, why))
            return CliResult::Fail(why);
    }
    const std::vector<RegWrite> writes = {WRITE_ALL_RANGE};
    CliResult step = servo.WriteRegisters(prepared, writes);
    if (step.ok && verify)
        step = servo.Verify(prepared, writes);
    return step;
}

int RunWrite(CliContext& ctx, const QCommandLineParser& options, const QStringList& args)
{
    CliWriteFile file;
    const int loaded = LoadWriteFile(ctx, "write", args[0], options.isSet(QStringLiteral("yes")), file);
    if (loaded != CLI_EXIT_OK)
        return loaded;
    std::unique_ptr<CCliServo> servo = OpenServo(ctx);
    if (!servo)
        return CLI_EXIT_FAILED;
    const bool verify = options.isSet(QStringLiteral("verify"));
    const CliResult written = WriteFileToServo(*servo, file, verify);
    if (!written.ok)
        return Failed(ctx, "write: " + written.why);
    ctx.Out() << "wrote " << SpanText(WRITE_ALL_START, WRITE_ALL_COUNT) << (verify ? ", verified" : "") << '\n';
    return CLI_EXIT_OK;
}

// ---- get and set ----------------------------------------------------------

namespace {

// "49.95 %", "1500 µs", "ON", "2".
std::string ValueWithUnit(const SettingInfo& setting, int raw)
{
    std::string text = ValueText(setting, raw);
    if (*setting.unit)
        text += std::string(" ") + setting.unit;
    return text;
}

// The setting of a NAME argument, or nullptr after a usage message that
// lists the names.
const SettingInfo* SettingArg(const CliContext& ctx, const char* command, const QString& name)
{
    const SettingInfo* setting = FindSetting(name.toStdString());
    if (!setting) {
        std::string names;
        for (const SettingInfo& s : SettingCatalog())
            names += std::string(names.empty() ? "" : ", ") + s.key;
        BadUsage(ctx, command, "unknown setting '" + name.toStdString() + "'; the settings are " + names);
    }
    return setting;
}

// Of the writes of the setting's group, in their order, those of the
// setting's own register(s) and of any register whose bytes the page's
// clamps changed from what the servo holds (a fail-safe angle that follows
// the maximum down). The group's other registers keep what the servo has.
std::vector<RegWrite> SettingWrites(const SettingInfo& setting, const RegisterImage& read,
                                    const SetSettingResult& set)
{
    const auto covers = [](const RegWrite& w, uint8_t address) {
        return address >= w.address && address < w.address + w.width;
    };
    std::vector<RegWrite> writes;
    for (const RegWrite& w : set.writes) {
        const bool own = covers(w, setting.address) || (setting.pairAddress && covers(w, setting.pairAddress));
        const bool changed =
            !std::equal(read.begin() + w.address, read.begin() + w.address + w.width, set.image.begin() + w.address);
        if (own || changed)
            writes.push_back(w);
    }
    return writes;
}

} // namespace

int RunGet(CliContext& ctx, const QCommandLineParser&, const QStringList& args)
{
    const SettingInfo* setting = SettingArg(ctx, "get", args[0]);
    if (!setting)
        return CLI_EXIT_USAGE;
    std::unique_ptr<CCliServo> servo = OpenServo(ctx);
    if (!servo)
        return CLI_EXIT_FAILED;
    RegisterImage image{};
    const CliResult read = servo->ReadConfig(image);
    if (!read.ok)
        return Failed(ctx, "get: " + read.why);
    // As the PROGRAM page shows it after READ, its clamps applied.
    ApplyShowAll(image, DEFAULT_PA);
    ctx.Out() << ValueWithUnit(*setting, RawValue(image, *setting)) << '\n';
    return CLI_EXIT_OK;
}

int RunSet(CliContext& ctx, const QCommandLineParser& options, const QStringList& args)
{
    const SettingInfo* setting = SettingArg(ctx, "set", args[0]);
    if (!setting)
        return CLI_EXIT_USAGE;
    const std::string value = args[1].toStdString();
    const SettingValue parsed = ParseSettingValue(*setting, value);
    if (!parsed.ok)
        return BadUsage(ctx, "set", std::string(setting->key) + ": " + parsed.error);

    std::unique_ptr<CCliServo> servo = OpenServo(ctx);
    if (!servo)
        return CLI_EXIT_FAILED;
    RegisterImage image{};
    CliResult step = servo->ReadConfig(image);
    if (!step.ok)
        return Failed(ctx, "set: " + step.why);
    const SetSettingResult set = SetSetting(image, setting->key, value);
    if (!set.ok)
        return BadUsage(ctx, "set", set.error);
    std::string why;
    if (!AnswerQuestions(set.questions, set.image, options.isSet(QStringLiteral("yes")), why))
        return Failed(ctx, "set: " + why);
    const std::vector<RegWrite> writes = SettingWrites(*setting, image, set);
    step = servo->WriteRegisters(set.image, writes);
    if (step.ok && options.isSet(QStringLiteral("verify")))
        step = servo->Verify(set.image, writes);
    if (!step.ok)
        return Failed(ctx, "set: " + step.why);
    if (set.clamped)
        Complain(ctx, std::string("set: ") + setting->key + " " + ValueWithUnit(*setting, set.requested) +
                          " was clamped to " + ValueWithUnit(*setting, set.stored) + " as the PROGRAM page clamps it");
    ctx.Out() << ValueWithUnit(*setting, set.stored) << '\n';
    return CLI_EXIT_OK;
}

// ---- pulse ----------------------------------------------------------------

int RunPulse(CliContext& ctx, const QCommandLineParser&, const QStringList& args)
{
    int width = 0;
    std::string why;
    if (!ParseIntArg(args[0], PULSE_MIN_US, PULSE_MAX_US, "WIDTH", width, why))
        return BadUsage(ctx, "pulse", why);
    std::unique_ptr<CCliServo> servo = CCliServo::Open(ctx, why);
    if (!servo)
        return Failed(ctx, why);
    PulseSettings pulse;
    pulse.width = static_cast<uint16_t>(width);
    pulse.period = PULSE_PERIOD_US;
    servo->Session().EnterPulseMode(false, pulse);
    // The programmer answers none of these; a send that failed shows as a
    // device found gone.
    if (servo->Link().DeviceLost())
        return Failed(ctx, "pulse: the programmer was unplugged");
    return CLI_EXIT_OK;
}

// ---- goal -----------------------------------------------------------------

int RunGoal(CliContext& ctx, const QCommandLineParser& options, const QStringList& args)
{
    int goal = 0;
    int limitMs = GOAL_WAIT_MS;
    std::string why;
    if (!ParseIntArg(args[0], 0, POSITION_MAX, "POS", goal, why))
        return BadUsage(ctx, "goal", why);
    const QString limit = options.value(QStringLiteral("max-wait"));
    if (!limit.isEmpty() && !ParseIntArg(limit, 1, 600000, "--max-wait", limitMs, why))
        return BadUsage(ctx, "goal", why);

    std::unique_ptr<CCliServo> servo = OpenServo(ctx);
    if (!servo)
        return CLI_EXIT_FAILED;
    CServoSession& session = servo->Session();
    SessionOutcome outcome = session.WriteControlMode(CONTROL_MODE_BUS);
    if (outcome.Ok())
        outcome = session.WriteTorque(1);
    if (outcome.Ok())
        outcome = session.WriteGoal(static_cast<uint16_t>(goal));
    if (!outcome.Ok()) {
        const char* step = outcome.failed == SessionStep::ControlMode ? "bus control (0x35)"
                           : outcome.failed == SessionStep::Torque    ? "torque on (0x32)"
                                                                      : "the goal (0x37)";
        return Failed(ctx, std::string("goal: writing ") + step + " failed: " + OutcomeReason(outcome.exchange));
    }

    const bool wait = options.isSet(QStringLiteral("wait"));
    // The servo stops at its end points: a goal beyond them is waited for
    // only as far as the end point, and then reported as not reached.
    int target = goal;
    int16_t minimum = 0;
    int16_t maximum = POSITION_MAX;
    if (wait) {
        outcome = session.ReadAngleLimits(minimum, maximum);
        if (!outcome.Ok())
            return Failed(ctx, "goal: reading the end points failed: " + OutcomeReason(outcome.exchange));
        if (minimum <= maximum)
            target = std::clamp<int>(goal, minimum, maximum);
    }
    const int64_t deadline = ctx.env->nowUs() + int64_t(limitMs) * 1000;
    StatusBlock block;
    for (;;) {
        outcome = session.ReadStatusBlock(block);
        if (!outcome.Ok())
            return Failed(ctx, "goal: reading the position failed: " + OutcomeReason(outcome.exchange));
        if (!wait || std::abs(block.position - target) <= ARRIVED_COUNTS)
            break;
        if (ctx.env->nowUs() >= deadline || !ctx.env->waitMs(GOAL_POLL_MS)) {
            ctx.Out() << block.position << '\n';
            return Failed(ctx, "goal: not within " + std::to_string(ARRIVED_COUNTS) + " counts of " +
                                   std::to_string(goal) +
                                   (ctx.Stopped() ? " when stopped" : " after " + std::to_string(limitMs) + " ms") +
                                   ": at " + std::to_string(block.position));
        }
    }
    ctx.Out() << block.position << '\n';
    if (target != goal)
        return Failed(ctx, "goal: " + std::to_string(goal) + " lies beyond the servo's end points (" +
                               std::to_string(minimum) + ".." + std::to_string(maximum) + "): it stopped at " +
                               std::to_string(block.position));
    return CLI_EXIT_OK;
}

// ---- monitor --------------------------------------------------------------

int RunMonitor(CliContext& ctx, const QCommandLineParser& options, const QStringList&)
{
    double rate = MONITOR_RATE_HZ;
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
    ExchangeOutcome exchange = ExchangeOutcome::Ok;
    if (servo->Link().ReadData(BROADCAST_ID, REG_GOAL_POSITION, 2, goalBytes, &exchange) == -1)
        return Failed(ctx, "monitor: reading the goal (0x37) failed: " + OutcomeReason(exchange));
    const int16_t goal = GetReg16(goalBytes, 0);

    std::ostream& out = ctx.Out();
    if (csv)
        out << SamplesCsv({});
    else
        out << "  time_s   goal  position  speed   load\n";
    out.flush();

    const int64_t periodUs = std::llround(1e6 / rate);
    const int64_t startUs = ctx.env->nowUs();
    const int64_t endUs = duration > 0 ? startUs + std::llround(duration * 1e6) : INT64_MAX;
    int64_t nextUs = startUs;
    uint16_t missed = 0;
    int result = CLI_EXIT_OK;
    while (!ctx.Stopped()) {
        StatusBlock block;
        const SessionOutcome read = servo->Session().ReadStatusBlock(block);
        const int64_t nowUs = ctx.env->nowUs();
        if (read.Ok()) {
            ScopeSample s;
            s.t = double(nowUs - startUs) / 1e6;
            s.goal = goal;
            s.position = block.position;
            s.speed = block.speed;
            s.load = block.load;
            s.missedBefore = missed;
            missed = 0;
            if (csv) {
                // SCOPE's own CSV writer, one sample at a time, its header
                // already written.
                const std::string text = SamplesCsv({s});
                out << text.substr(text.find('\n') + 1);
            } else {
                out << PadLeft(Fixed(s.t, 3), 8) << PadLeft(std::to_string(s.goal), 7)
                    << PadLeft(std::to_string(s.position), 10) << PadLeft(std::to_string(s.speed), 7)
                    << PadLeft(std::to_string(s.load), 7) << '\n';
            }
            out.flush();
        } else if (read.exchange == ExchangeOutcome::DeviceGone || read.exchange == ExchangeOutcome::NotSent) {
            result = Failed(ctx, "monitor: " + OutcomeReason(read.exchange));
            break;
        } else if (missed < UINT16_MAX) {
            ++missed;
        }
        // The next sample on the grid of the rate; one that is already due
        // is skipped rather than bunched.
        nextUs += periodUs;
        const int64_t after = ctx.env->nowUs();
        if (nextUs < after)
            nextUs += (after - nextUs + periodUs - 1) / periodUs * periodUs;
        if (nextUs >= endUs)
            break;
        if (!ctx.env->waitMs(static_cast<int>((nextUs - after + 999) / 1000)))
            break;
    }
    return result;
}

// ---- trace ----------------------------------------------------------------

int RunTrace(CliContext& ctx, const QCommandLineParser&, const QStringList& args)
{
    if (args.front() == QLatin1String("trace"))
        return BadUsage(ctx, "trace", "a trace cannot trace itself");
    // The command's own output goes to the error stream, so that the
    // standard output holds the packet monitor's lines alone.
    CTraceRecorder recorder;
    CliContext inner = ctx;
    inner.out = ctx.err;
    inner.trace = &recorder;
    const int status = RunCliCommand(inner, args);
    ctx.Out() << recorder.Text();
    return status;
}

// ---- the table ------------------------------------------------------------

const std::vector<CliCommand>& CliCommands()
{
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
         "(50 bytes, registers in address order, as SAVE writes it; '-' for standard output).\n"
         "Without -o, or with --text, the settings are printed in the text format that write takes.",
         {Valued({"o", "output"}, "FILE.dat", "Save the 50 bytes to FILE.dat ('-': standard output)."),
          Flag({"json"}, "Print every setting by name, with its unit and raw bytes, as JSON."),
          Flag({"text"}, "Print the settings as 'key = value' lines.")},
         {}, false, RunRead},
        {"write", "FILE [--verify] [--yes]", "Write a parameter file (.dat) or a text file to the servo.",
         "Writes the settings of FILE like WRITE on the PROGRAM page: registers 0x08..0x2C (37\n"
         "bytes) in one request. FILE is a parameter file when its name ends in .dat, otherwise the\n"
         "'key = value' text that read --text prints (settings it leaves out keep the servo's\n"
         "values). The page's clamps apply. A speed below 511 (with speed setting on) or a torque\n"
         "below 900 is written only with --yes.",
         {Flag({"verify"}, "Read the registers back and compare every byte written."),
          Flag({"yes"}, "Answer yes to the low-speed and low-torque questions.")},
         {{"FILE", "a 50-byte parameter file (.dat) or a text file"}}, false, RunWrite},
        {"get", "NAME", "Print one setting by its name, with its unit.",
         "Reads the configuration and prints the setting NAME as the PROGRAM page shows it (its\n"
         "clamps applied), in its unit: a percentage, microseconds, a number, or a switch's state.\n"
         "The names are the keys of read --text.",
         {}, {{"NAME", "the setting's key, e.g. speed, max_angle, dead_band"}}, false, RunGet},
        {"set", "NAME VALUE [--verify] [--yes]", "Change one setting, writing only its registers.",
         "Reads the configuration, stores VALUE into the setting NAME with the PROGRAM page's limits\n"
         "and clamps, and writes the setting's registers, and any other register that the clamps\n"
         "moved with it, as and in the order the setting group's SET button writes them. Prints the\n"
         "value stored. A speed below 511 or a torque below 900 is written only with --yes.",
         {Flag({"verify"}, "Read the registers back and compare every byte written."),
          Flag({"yes"}, "Answer yes to the low-speed and low-torque questions.")},
         {{"NAME", "the setting's key"}, {"VALUE", "the value in the setting's unit: 50, 49.95, 1500, ON, CW"}},
         false, RunSet},
        {"pulse", "WIDTH", "Generate the RC pulse at WIDTH microseconds.",
         "Switches the programmer to pulse generation at WIDTH microseconds (900..2100) with a\n"
         "20000 us period, and starts the pulse. No packet reaches the servo.",
         {}, {{"WIDTH", "the pulse width in microseconds, 900..2100"}}, false, RunPulse},
        {"goal", "POS [--wait] [--max-wait MS]", "Move the servo to POS under bus control.",
         "Puts the servo under bus control with torque on and writes the goal position POS\n"
         "(0..1023 counts over 200 degrees). Prints the position read afterwards; with --wait, once\n"
         "the servo is within 5 counts of POS.",
         {Flag({"wait"}, "Wait until the servo is within 5 counts of POS."),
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
        {"batch", "FILE [--verify] [--yes]", "Production mode: write FILE to one servo after another.",
         "Waits for a servo to answer, writes FILE to it as write does (verifying with --verify),\n"
         "prints one line (the count, OK, or FAIL and why), waits until that servo stops answering,\n"
         "and starts again with the next. Ctrl+C ends it with a summary line. Exit status 1 when\n"
         "any servo failed.",
         {Flag({"verify"}, "Read each servo's registers back and compare every byte written."),
          Flag({"yes"}, "Answer yes to the low-speed and low-torque questions.")},
         {{"FILE", "a 50-byte parameter file (.dat) or a text file"}}, false, RunBatch},
    };
    return commands;
}
