// quelmar-cli check --endurance: the servo moved between two goals for a
// duration, with a progress line, a CSV log and a summary.

#include <QFile>

#include "check/endurance.h"
#include "cli/clicommands.h"
#include "cli/clilink.h"

namespace {

constexpr qint64 LIMITS_MAX_BYTES = 1 << 20;
constexpr double QUIET_PROGRESS_EVERY_S = 60; // standard error not a terminal

// --profile FILE: the limits as `key = min..max` lines; none: the defaults.
bool LoadLimits(const QString& path, EnduranceLimits& limits, std::string& why)
{
    // Set before anything can fail, so `limits` holds the defaults without a path and after an
    // error; parsed limits replace them only when the whole text was accepted.
    limits = EnduranceLimits::Defaults();
    if (path.isEmpty())
        return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        why = "cannot read " + path.toStdString() + ": " + file.errorString().toStdString();
        return false;
    }
    // One byte more than the cap is asked for: a file of 1048576 bytes passes, while reading
    // 1048577 shows that it is too long without loading the rest.
    const QByteArray text = file.read(LIMITS_MAX_BYTES + 1);
    if (file.error() != QFileDevice::NoError || text.size() > LIMITS_MAX_BYTES) {
        why = "cannot read " + path.toStdString() + ": " +
              (text.size() > LIMITS_MAX_BYTES ? std::string("longer than 1 MiB") : file.errorString().toStdString());
        return false;
    }
    const ParsedEnduranceLimits parsed = ParseEnduranceLimits(text.toStdString());
    if (!parsed.ok) {
        why = path.toStdString() + ": " + parsed.error;
        return false;
    }
    limits = parsed.limits;
    return true;
}

} // namespace

// Also true for --between, --dwell or a stray argument without --endurance, so that
// RunCheckEndurance gets to answer the misuse with a usage message.
bool IsEnduranceCheck(const QCommandLineParser& options, const QStringList& args)
{
    return options.isSet(QStringLiteral("endurance")) || options.isSet(QStringLiteral("between")) ||
           options.isSet(QStringLiteral("dwell")) || !args.isEmpty();
}

// Checks the options, the limits file and the CSV path before the servo is opened, so a usage
// error leaves the servo line alone. The report is printed however the run ended; the exit status
// then tells a stop with everything put back from a failure.
int RunCheckEndurance(CliContext& ctx, const QCommandLineParser& options, const QStringList& args)
{
    const auto usage = [&ctx](const std::string& why) {
        Complain(ctx, "check: " + why);
        return CLI_EXIT_USAGE;
    };
    const QString between = options.value(QStringLiteral("between"));
    if (!options.isSet(QStringLiteral("endurance"))) {
        if (options.isSet(QStringLiteral("between")) || options.isSet(QStringLiteral("dwell")))
            return usage("--between and --dwell go with --endurance");
        // front() needs an argument here: with none of the three options set, IsEnduranceCheck is
        // true only when `args` is not empty.
        return usage("unexpected argument '" + args.front().toStdString() + "'");
    }
    EnduranceOptions run;
    if (!ParseEnduranceDuration(options.value(QStringLiteral("endurance")).toStdString(), run.seconds))
        return usage("--endurance takes a duration from 1s to 30d such as 90s, 30m, 12h or 1h30m, not '" +
                     options.value(QStringLiteral("endurance")).toStdString() + "'");
    std::string why;
    if (options.isSet(QStringLiteral("between"))) {
        // The parser takes A as the option's value and leaves B as a positional argument, so
        // "--between A B" arrives with exactly one entry in `args`. With none, B is missing; with
        // two or more, args[1] is the surplus one.
        if (args.size() != 1)
            return usage(args.isEmpty() ? "--between takes two goals: --between A B"
                                        : "unexpected argument '" + args[1].toStdString() + "'");
        if (!ParseIntArg(between, 0, POSITION_MAX, "A", run.a, why) ||
            !ParseIntArg(args[0], 0, POSITION_MAX, "B", run.b, why))
            return usage(why);
        if (run.a == run.b)
            return usage("--between needs two different goals");
    } else if (!args.isEmpty()) {
        return usage("unexpected argument '" + args.front().toStdString() + "'");
    }
    // The upper bound of 600000 ms is ten minutes. Without the option the dwell stays as
    // EnduranceOptions sets it.
    if (options.isSet(QStringLiteral("dwell")) &&
        !ParseIntArg(options.value(QStringLiteral("dwell")), 0, 600000, "--dwell", run.dwellMs, why))
        return usage(why);
    if (!LoadLimits(options.value(QStringLiteral("profile")), run.limits, why))
        return usage(why);
    const QString csv = options.value(QStringLiteral("csv"));
    // Asked now because a run may last up to 30 days, and a mistyped folder should show before it
    // starts.
    if (!csv.isEmpty() && !CheckOutputFile(csv, why))
        return usage(why);
    // encodeName gives the bytes the file system uses for the name, which need not be what
    // toStdString (UTF-8) gives.
    run.csvPath = QFile::encodeName(csv).toStdString();

    std::unique_ptr<CCliServo> servo = CCliServo::Open(ctx, why);
    if (!servo) {
        Complain(ctx, why);
        return CLI_EXIT_FAILED;
    }
    RunEnv env;
    CliEnv& cli = *ctx.env;
    // Waits go through the context, so a wait returns false early on a stop, and a different
    // CliEnv can supply its own time.
    env.wait = [&cli](int ms) { return cli.waitMs(ms); };
    env.cancelled = [&cli] { return cli.stopRequested(); };
    // A line kept up to date on a terminal; elsewhere (a log) a line a minute.
    const bool terminal = cli.errTerminal;
    // Starts one interval in the past so that the first report prints at once: at 0 s, 0 - (-60)
    // reaches 60. The next line comes at the first report from 60 s on.
    double lastLine = -QUIET_PROGRESS_EVERY_S;
    bool lineOpen = false;
    const auto progress = [&](const EnduranceProgress& p) {
        if (terminal) {
            // Returns to the start of the line and erases it, so a shorter text leaves no tail of
            // the longer one before it.
            ctx.Err() << "\r\x1b[K" << EnduranceProgressText(p);
            lineOpen = true;
        } else if (p.elapsed - lastLine >= QUIET_PROGRESS_EVERY_S) {
            ctx.Err() << "check: " << EnduranceProgressText(p) << '\n';
            lastLine = p.elapsed;
        } else {
            return;
        }
        ctx.Err().flush();
    };
    const EnduranceReport report = RunEndurance(servo->Session(), run, env, progress);
    // The progress line was left without a newline; this ends it so that the messages below start
    // on a line of their own.
    if (lineOpen)
        ctx.Err() << '\n';

    ctx.Out() << (options.isSet(QStringLiteral("json")) ? EnduranceReportJson(report)
                                                        : EnduranceReportText(report));
    if (report.cancelled) {
        const std::string stopped =
            "check: endurance run stopped (Ctrl+C) after " + EnduranceCyclesText(report.cycles.size()) + "; ";
        // Put back or not, said as it is: a put-back that failed is a failure.
        if (!report.restoreError.empty()) {
            Complain(ctx, stopped + report.restoreError);
            return CLI_EXIT_FAILED;
        }
        Complain(ctx, stopped + "torque, control mode and goal were put back");
        return CLI_EXIT_STOPPED;
    }
    // An alarm and a failed put-back are separate facts, so both can be told for one run.
    if (report.alarm != EnduranceAlarm::None)
        Complain(ctx, "check: endurance run stopped: " + report.alarmText);
    if (!report.restoreError.empty())
        Complain(ctx, "check: " + report.restoreError);
    return report.Passed() ? CLI_EXIT_OK : CLI_EXIT_FAILED;
}
