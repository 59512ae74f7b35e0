// quelmar-cli response: the servo's frequency response, its table, CSV and
// JSON.

#include "base/atomicsave.h"
#include "base/numbertext.h"
#include "cli/clicommands.h"
#include "cli/clilink.h"
#include "history/historydb.h"
#include "response/freqresponse.h"
#include "response/responsereport.h"

namespace {

// The options into `options`; false with the usage message in `why`.
bool ReadResponseOptions(const QCommandLineParser& parser, ResponseOptions& options, std::string& why)
{
    const auto value = [&](const char* name) { return parser.value(QLatin1String(name)); };
    const auto set = [&](const char* name) { return parser.isSet(QLatin1String(name)); };
    if (set("from") &&
        !ParseDoubleArg(value("from"), RESPONSE_MIN_HZ, RESPONSE_MAX_HZ, "--from", options.fromHz, why))
        return false;
    if (set("to") && !ParseDoubleArg(value("to"), RESPONSE_MIN_HZ, RESPONSE_MAX_HZ, "--to", options.toHz, why))
        return false;
    if (set("to") && options.toHz < options.fromHz) {
        why = "--to " + ShortNumberText(options.toHz) + " lies below --from " + ShortNumberText(options.fromHz);
        return false;
    }
    if (set("points") && !ParseIntArg(value("points"), 1, 100, "--points", options.points, why))
        return false;
    if (set("amplitude") &&
        !ParseIntArg(value("amplitude"), 1, POSITION_MAX / 2, "--amplitude", options.amplitude, why))
        return false;
    if (set("centre") && !ParseIntArg(value("centre"), 0, POSITION_MAX, "--centre", options.centre, why))
        return false;
    return true;
}

// Keeps the response in the history, with the configuration read at its
// start (a cancelled or failed run too); a run that could not read it has
// nothing to keep. A failure is a warning: the run's outcome stays the exit
// status.
void KeepResponse(CliContext& ctx, const ResponseResult& result)
{
    if (!result.configRead)
        return;
    CHistoryDb store(HistoryDatabaseFile(ctx.sim), HistoryDatabaseUrl(QString::fromStdString(ctx.database)),
                     ctx.sim ? QStringLiteral("quelmar-cli --sim") : QStringLiteral("quelmar-cli"));
    HistoryEntry entry = MakeResponseEntry(HistoryImageOf(result.config.data()),
                                           QString::fromStdString(ResponseJson(result)),
                                           QString::fromStdString(HistorySource("response")));
    const HistoryResult added = store.Add(entry);
    if (!added)
        Complain(ctx, "response: no history entry was kept: " + store.Where().toStdString() + ": " +
                          added.error.toStdString());
}

} // namespace

int RunResponse(CliContext& ctx, const QCommandLineParser& options, const QStringList&)
{
    std::string why;
    ResponseOptions run;
    if (!ReadResponseOptions(options, run, why)) {
        Complain(ctx, "response: " + why);
        return CLI_EXIT_USAGE;
    }
    const QString csv = options.value(QStringLiteral("csv"));
    if (!csv.isEmpty() && !CheckOutputFile(csv, why)) {
        Complain(ctx, "response: " + why);
        return CLI_EXIT_USAGE;
    }
    std::unique_ptr<CCliServo> servo = CCliServo::Open(ctx, why);
    if (!servo) {
        Complain(ctx, why);
        return CLI_EXIT_FAILED;
    }

    ResponseEnv env;
    CliEnv& cli = *ctx.env;
    env.wait = [&cli](int ms) { return cli.waitMs(ms); };
    env.cancelled = [&cli] { return cli.stopRequested(); };
    // Progress on the error stream, so that standard output holds the result.
    env.frequencyStarted = [&ctx](int index, int count, double hz) {
        ctx.Err() << "response: " << index + 1 << "/" << count << " " << ShortNumberText(hz, 3) << " Hz\n";
        ctx.Err().flush();
    };
    const ResponseResult result = RunFrequencyResponse(servo->Session(), run, env);
    KeepResponse(ctx, result);

    ctx.Out() << (options.isSet(QStringLiteral("json")) ? ResponseJson(result) : ResponseText(result));
    bool saved = true;
    if (!csv.isEmpty() && !result.points.empty()) {
        const SaveResult save = SaveFileAtomically(csv, ResponseCsv(result));
        if (!save.ok()) {
            Complain(ctx, "response: cannot write " + csv.toStdString() + ": " + save.error());
            saved = false;
        }
    } else if (!csv.isEmpty()) {
        Complain(ctx, "response: nothing was written to " + csv.toStdString() + ": no frequency was measured");
    }
    if (result.cancelled) {
        // Put back or not, said as it is: a put-back that failed is a failure.
        if (!result.restoreError.empty()) {
            Complain(ctx, "response: stopped (Ctrl+C); " + result.restoreError);
            return CLI_EXIT_FAILED;
        }
        Complain(ctx, "response: stopped (Ctrl+C); torque, control mode and goal were put back");
        return saved ? CLI_EXIT_STOPPED : CLI_EXIT_FAILED;
    }
    if (!result.error.empty())
        Complain(ctx, "response: " + result.error);
    if (!result.restoreError.empty())
        Complain(ctx, "response: " + result.restoreError);
    return result.Done() && saved ? CLI_EXIT_OK : CLI_EXIT_FAILED;
}
