// quelmar-cli tune: the tuning sweep of one motion setting, its table and
// the value that did best.

#include <algorithm>
#include <cmath>

#include "cli/clicommands.h"
#include "cli/clilink.h"
#include "scope/scopebuffer.h"
#include "scope/tuningsweep.h"

namespace {

constexpr int SAMPLE_MS = 10; // the status read every 10 ms, as SCOPE's 100 Hz

// Hands back the usage exit status, so a caller can report and leave in one return. RunTune calls
// it only before it opens the programmer, so a usage error sends nothing to the servo.
int TuneUsage(const CliContext& ctx, const std::string& why)
{
    Complain(ctx, "tune: " + why);
    ctx.Err() << "Try 'quelmar-cli tune --help'.\n";
    return CLI_EXIT_USAGE;
}

// The sweep's options, read from the words after SETTING (and from those
// QCommandLineParser took before it): the values and the options may come
// in any order there, and --between takes two words.
struct TuneArgs {
    // ParseTuneArgs joins the words "30", "40" to "30 40"; they stay text until ParseSweepValues
    // reads them for the setting.
    std::string values; // the value words, apart by spaces
    int steps = 3;
    int repeats = 1;
    int a = 300;
    int b = 700;
    SweepBestBy bestBy = SweepBestBy::Settling;
    // Negative means no limit. ParseRule accepts 0 to 1000, so a limit of 0 is a real one and
    // cannot be taken for "none".
    double maxOvershootPct = -1;
    bool apply = false;
    bool json = false;
};

// "settling", "rise", "overshoot", each with ":X" for the overshoot limit.
bool ParseRule(const QString& text, TuneArgs& args, std::string& why)
{
    // "rise:5" has its colon at 4: the name is "rise" and the limit is read from "5". Without a
    // colon the whole text is the name and the limit is left alone.
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    const QString name = colon < 0 ? text : text.left(colon);
    if (!ParseSweepBestBy(name.toStdString(), args.bestBy)) {
        why = "--best-by takes settling, rise or overshoot, with :X for the most overshoot in %, not '" +
              text.toStdString() + "'";
        return false;
    }
    if (colon >= 0)
        return ParseDoubleArg(text.mid(colon + 1), 0, 1000, "the overshoot limit of --best-by", args.maxOvershootPct,
                              why);
    return true;
}

// Fills `args` in two passes: first the options QCommandLineParser took, then the words after
// SETTING. Both write the same fields, so with --steps 2 before SETTING and --steps 5 after it, 5
// counts. On false, `why` holds the message and `args` may be half filled, so the caller must drop
// it.
bool ParseTuneArgs(const QCommandLineParser& options, const QStringList& words, TuneArgs& args, std::string& why)
{
    // Options before SETTING went through QCommandLineParser.
    if (options.isSet(QStringLiteral("steps")) &&
        !ParseIntArg(options.value(QStringLiteral("steps")), 1, SweepPlan::MAX_STEPS, "--steps", args.steps, why))
        return false;
    if (options.isSet(QStringLiteral("repeats")) &&
        !ParseIntArg(options.value(QStringLiteral("repeats")), 1, CStepRunner::MAX_REPEATS, "--repeats", args.repeats,
                     why))
        return false;
    if (options.isSet(QStringLiteral("best-by")) && !ParseRule(options.value(QStringLiteral("best-by")), args, why))
        return false;
    // QCommandLineParser gives an option one value at most, so the two words of --between can only
    // be read by the loop below.
    if (options.isSet(QStringLiteral("between"))) {
        why = "--between takes A and B after SETTING";
        return false;
    }
    args.apply = options.isSet(QStringLiteral("apply"));
    args.json = options.isSet(QStringLiteral("json"));
    for (qsizetype i = 0; i < words.size(); ++i) {
        QString word = words[i];
        QString inlineValue;
        bool hasInline = false;
        // "--steps=5" is split at its first '=' into the option "--steps" and the value "5", so
        // the comparisons below see the bare name in both spellings.
        if (word.startsWith(QLatin1String("--")) && word.contains(QLatin1Char('='))) {
            inlineValue = word.mid(word.indexOf(QLatin1Char('=')) + 1);
            word = word.left(word.indexOf(QLatin1Char('=')));
            hasInline = true;
        }
        // Gives the option's next value: the inline one first, and only once, then the words that
        // follow, moving the loop's own index past them. So "--between=300 700" yields 300 and
        // then 700, and 700 is not seen again as a sweep value.
        const auto next = [&](QString& value) {
            if (hasInline) {
                value = inlineValue;
                hasInline = false;
                return true;
            }
            if (i + 1 >= words.size()) {
                why = "missing value after " + word.toStdString();
                return false;
            }
            value = words[++i];
            return true;
        };
        QString value;
        if (word == QLatin1String("--steps")) {
            if (!next(value) || !ParseIntArg(value, 1, SweepPlan::MAX_STEPS, "--steps", args.steps, why))
                return false;
        } else if (word == QLatin1String("--repeats")) {
            if (!next(value) || !ParseIntArg(value, 1, CStepRunner::MAX_REPEATS, "--repeats", args.repeats, why))
                return false;
        } else if (word == QLatin1String("--between")) {
            QString second;
            // Both words are fetched before either is parsed, and the chain stops at the first
            // failure, so `why` tells of that one.
            if (!next(value) || !next(second) || !ParseIntArg(value, 0, POSITION_MAX, "A", args.a, why) ||
                !ParseIntArg(second, 0, POSITION_MAX, "B", args.b, why))
                return false;
            if (args.a == args.b) {
                why = "A and B must differ";
                return false;
            }
        } else if (word == QLatin1String("--best-by")) {
            if (!next(value) || !ParseRule(value, args, why))
                return false;
        } else if (word == QLatin1String("--apply") || word == QLatin1String("--json")) {
            if (hasInline) {
                why = word.toStdString() + " takes no value";
                return false;
            }
            (word == QLatin1String("--apply") ? args.apply : args.json) = true;
        } else if (word.startsWith(QLatin1Char('-')) && word.size() > 1 && !word[1].isDigit()) {
            // "-x" ends here, but "-5" does not: a dash before a digit goes on to the value words,
            // where ParseSweepValues judges it.
            why = "unknown option " + word.toStdString();
            return false;
        } else {
            args.values += (args.values.empty() ? "" : " ") + word.toStdString();
        }
    }
    return true;
}

} // namespace

// Checks all arguments first, then opens the programmer, refuses to start over an unfinished
// trial, takes the servo under bus control and runs the sweep by reading the status and calling
// Advance() until it no longer runs. The results are printed before the exit status is chosen, so
// a stopped or failed sweep still shows what it measured.
int RunTune(CliContext& ctx, const QCommandLineParser& options, const QStringList& positionals)
{
    // The caller must see to at least one positional: the list is indexed here without a test.
    const QString name = positionals[0];
    const SettingInfo* setting = FindSetting(name.toStdString());
    if (!setting || !SweepableSetting(*setting)) {
        std::string names;
        for (const SettingInfo* s : SweepableSettings())
            names += std::string(names.empty() ? "" : ", ") + s->key;
        return TuneUsage(ctx, (setting ? "a sweep does not take '" : "unknown setting '") + name.toStdString() +
                                  "'; it takes " + names);
    }
    TuneArgs args;
    std::string why;
    if (!ParseTuneArgs(options, positionals.mid(1), args, why))
        return TuneUsage(ctx, why);
    const SweepValues values = ParseSweepValues(*setting, args.values);
    if (!values.ok)
        return TuneUsage(ctx, std::string(setting->key) + ": " + values.error);

    // The progress callback below holds `plan` by reference, so it has to outlive the sweep and
    // keep its values while the sweep runs.
    SweepPlan plan;
    plan.setting = setting;
    plan.values = values.values;
    plan.steps = args.steps;
    plan.repeats = args.repeats;
    plan.a = args.a;
    plan.b = args.b;
    plan.bestBy = args.bestBy;
    plan.maxOvershootPct = args.maxOvershootPct;
    plan.applyBest = args.apply;
    plan.source = HistorySource("tune");

    std::unique_ptr<CCliServo> servo = CCliServo::Open(ctx, why);
    if (!servo) {
        Complain(ctx, why);
        return CLI_EXIT_FAILED;
    }
    // What the servo holds now may be a trial value of a sweep that never
    // ended: it must not become this sweep's original.
    if (const HistoryTrial trial = servo->UnfinishedTrial(); trial.Open()) {
        Complain(ctx, "tune: " + TrialText(trial) + "; put it back first" +
                          (TrialPutBackCommand(trial).empty() ? std::string()
                                                              : " (" + TrialPutBackCommand(trial) + ")"));
        return CLI_EXIT_FAILED;
    }
    CServoSession& session = servo->Session();
    const SessionOutcome entered = session.EnterBusMode(1);
    if (!entered.Ok()) {
        // A failed ping gets the message for a servo that did not answer; a later step names bus
        // control and the reason of its exchange.
        Complain(ctx, entered.failed == SessionStep::Ping
                          ? PacketModeFailure(entered)
                          : "tune: putting the servo under bus control failed: " + OutcomeReason(entered.exchange));
        return CLI_EXIT_FAILED;
    }

    CliEnv& env = *ctx.env;
    // The sweep's steps and the samples on the session's clock, each stamped
    // when its request reached the servo.
    const auto now = [&session] { return session.Now(); };
    CScopeBuffer buffer;
    CTuningSweep sweep(session, buffer, now,
                       {[&](size_t index) {
                            // Progress on the error stream, so that standard output holds the table.
                            ctx.Err() << "tune: " << setting->key << " " << ValueText(*setting, plan.values[index])
                                      << " (" << index + 1 << "/" << plan.values.size() << ")\n";
                            ctx.Err().flush();
                        },
                        {}, {}});
    // The stagger of the repeats: no read before the time the sweep says.
    double holdUntil = 0;
    // Set before Start(), so that a hold the sweep asks for while starting is not lost. Times here
    // are seconds on the session's clock.
    sweep.SetReadHold([&holdUntil](double until) { holdUntil = until; });
    // False from Start() alone does not end the command: while the sweep is still running, the
    // loop goes on with it.
    if (!sweep.Start(plan) && !sweep.Running()) {
        // Nothing could be tried: the read or the first write failed.
        if (!sweep.RestoreError().empty())
            Complain(ctx, "tune: " + sweep.RestoreError());
        Complain(ctx, "tune: " + sweep.Error());
        return CLI_EXIT_FAILED;
    }
    bool stopped = false;
    while (sweep.Running()) {
        if (env.stopRequested()) {
            stopped = true;
            sweep.Cancel();
            break;
        }
        if (now() < holdUntil) {
            // Waits in slices of at most 10 ms, so that a stop is noticed and the sweep advanced
            // during a long hold. With 25 ms left it waits 10; with 0.3 ms left the rounding gives
            // 0, which is raised to 1 so the loop does not spin.
            const double wait = std::min(holdUntil - now(), SAMPLE_MS / 1000.0);
            if (!env.waitMs(std::max(1, int(std::lround(wait * 1000))))) {
                stopped = true;
                sweep.Cancel();
                break;
            }
            sweep.Advance();
            continue;
        }
        const int64_t startUs = env.nowUs();
        StatusBlock block;
        const SessionOutcome read = session.ReadStatusBlock(block);
        if (read.Ok()) {
            ScopeSample s;
            s.t = StampOnClock(now, session, read.sentAt);
            // The goal comes from the session's record; position, speed and load come from the
            // block just read.
            s.goal = static_cast<int16_t>(session.Record().goal);
            s.position = block.position;
            s.speed = block.speed;
            s.load = block.load;
            buffer.Append(s);
        } else {
            // A failed read does not end the loop by itself: it is marked as a gap, and the loop
            // goes on while the sweep runs.
            buffer.AppendGap();
        }
        // Called after the sample or gap is appended, so the buffer is up to date when the sweep
        // moves on.
        sweep.Advance();
        if (!sweep.Running())
            break;
        // The time of the read and of Advance() comes off the period: 3700 us count as 3 ms and
        // leave a wait of 7. After 12 ms the rest would be -2, so the wait is 1 ms.
        const int64_t spentMs = (env.nowUs() - startUs) / 1000;
        if (!env.waitMs(int(std::max<int64_t>(1, SAMPLE_MS - spentMs)))) {
            stopped = true;
            sweep.Cancel();
        }
    }

    ctx.Out() << (args.json ? SweepJson(sweep) : SweepTableText(SweepTableOf(sweep)));
    const std::string key = setting->key;
    // With --json these lines are left out, so that standard output holds nothing but the JSON.
    if (!args.json) {
        const int best = sweep.BestIndex();
        if (best >= 0)
            ctx.Out() << "best: " << key << " " << ValueText(*setting, sweep.Results()[size_t(best)].value) << '\n';
        else
            ctx.Out() << "best: none" << (plan.maxOvershootPct >= 0 ? " (no value kept its overshoot to the limit)" : "")
                      << '\n';
        // "applied" needs a chosen value that was applied. Otherwise it says "kept", and claims
        // the original was written back only when there is no restore error.
        ctx.Out() << (sweep.AppliedIndex() >= 0 ? "applied: " : "kept: ") << key << " "
                  << ValueText(*setting, sweep.FinalValue())
                  << (sweep.AppliedIndex() < 0 && sweep.RestoreError().empty() ? " (the original, written back)" : "")
                  << '\n';
    }
    if (!sweep.RestoreError().empty())
        Complain(ctx, "tune: " + sweep.RestoreError());
    // Tested before the Failed state, so a sweep the user stopped is reported as stopped.
    if (stopped) {
        Complain(ctx, "tune: stopped (Ctrl+C); " +
                          (sweep.RestoreError().empty() ? key + " " + ValueText(*setting, sweep.FinalValue()) +
                                                              " was written back"
                                                        : std::string("the original could not be written back")));
        return CLI_EXIT_STOPPED;
    }
    if (sweep.CurrentState() == CTuningSweep::State::Failed) {
        Complain(ctx, "tune: " + sweep.Error());
        return CLI_EXIT_FAILED;
    }
    // A sweep that ran to its end still fails when the original could not be put back. The message
    // was already given above.
    if (!sweep.RestoreError().empty())
        return CLI_EXIT_FAILED;
    // Finding no best value is a result, not a failure: with --apply it is mentioned, and the exit
    // status stays OK.
    if (args.apply && sweep.AppliedIndex() < 0)
        Complain(ctx, "tune: no value was best by the rule; nothing applied");
    return CLI_EXIT_OK;
}
