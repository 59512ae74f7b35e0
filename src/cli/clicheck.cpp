// quelmar-cli check: the servo health check, its verdict and its report.

#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QSysInfo>

#include "base/atomicsave.h"
#include "check/checkprofile.h"
#include "check/checkreport.h"
#include "check/healthcheck.h"
#include "cli/clicommands.h"
#include "cli/clifiles.h"
#include "cli/clilink.h"
#include "history/historydb.h"
#include "report/checkdocument.h"

namespace {

// 1 << 20 is 1,048,576 bytes, the 1 MiB that the message in LoadCheckProfile names; change the two
// together.
constexpr qint64 PROFILE_MAX_BYTES = 1 << 20;

} // namespace

// Fills `profile` and returns true, or sets `why` and returns false with `profile` left as it was.
// `why` carries no command name, because check and batch each put their own in front of it.
bool LoadCheckProfile(const QString& path, CheckProfile& profile, std::string& why)
{
    // An empty path means the built-in profile. RunCheck passes one when --profile is not given,
    // and batch turns the word "generic" into one.
    if (path.isEmpty()) {
        profile = GenericCheckProfile();
        return true;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        why = "cannot read " + path.toStdString() + ": " + file.errorString().toStdString();
        return false;
    }
    // One byte more than the limit is asked for, so that a file of exactly 1,048,576 bytes passes
    // while a longer one shows itself by the extra byte, without being read to its end.
    const QByteArray text = file.read(PROFILE_MAX_BYTES + 1);
    if (text.size() > PROFILE_MAX_BYTES) {
        why = path.toStdString() + ": longer than a profile can be (1 MiB)";
        return false;
    }
    // QFile::read gives back an empty or short array on an error too, so the error state has to be
    // asked. Otherwise a read that broke off would go to the parser as if it were the whole
    // profile.
    if (file.error() != QFileDevice::NoError) {
        why = "cannot read " + path.toStdString() + ": " + file.errorString().toStdString();
        return false;
    }
    const ParsedProfile parsed = ParseCheckProfile(text.toStdString(), path.toStdString());
    if (!parsed.ok) {
        why = path.toStdString() + ": " + parsed.error.message;
        return false;
    }
    profile = parsed.profile;
    return true;
}

namespace {

// Keeps the check in the history, with the configuration read at its start;
// a check that could not read it has nothing to keep. A failure is a
// warning: the check's verdict stays the exit status.
void KeepCheck(CliContext& ctx, const CheckReport& report, const std::string& source)
{
    // A check stopped by Ctrl+C is kept as well, as long as the configuration had been read by
    // then.
    if (!report.configRead)
        return;
    CHistoryDb store(HistoryDatabaseFile(ctx.sim), HistoryDatabaseUrl(QString::fromStdString(ctx.database)),
                     ctx.sim ? QStringLiteral("quelmar-cli --sim") : QStringLiteral("quelmar-cli"));
    // The entry holds the configuration and the whole report as JSON, so the history can show the
    // measurements beside the registers they belong to.
    HistoryEntry entry = MakeCheckedEntry(HistoryImageOf(report.config.data()),
                                          QString::fromStdString(CheckReportJson(report)),
                                          QString::fromStdString(source));
    const HistoryResult added = store.Add(entry);
    if (!added)
        Complain(ctx, "check: no history entry was kept: " + store.Where().toStdString() + ": " +
                          added.error.toStdString());
}

} // namespace

// Shared by check and batch: runs the check on a servo that is already open, keeps it in the
// history and hands back the report. Printing the verdict and choosing an exit status are left to
// the caller. batch passes false for `progress`, so that the step lines do not come between its
// own.
CheckReport CheckServo(CliContext& ctx, CCliServo& servo, const CheckProfile& profile, const std::string& source,
                       bool progress)
{
    CheckEnv env;
    CliEnv& cli = *ctx.env;
    // The callbacks hold references to the caller's context, which is enough because `env` ends
    // with this call.
    env.wait = [&cli](int ms) { return cli.waitMs(ms); };
    env.cancelled = [&cli] { return cli.stopRequested(); };
    // Progress on the error stream, so that standard output holds the report.
    if (progress)
        env.stepStarted = [&ctx](CheckStep step) {
            // Steps count from 0 in the enum and from 1 for the reader, so the first one prints as
            // 1/CHECK_STEP_COUNT.
            ctx.Err() << "check: " << int(step) + 1 << "/" << CHECK_STEP_COUNT << " " << CheckStepName(step) << '\n';
            ctx.Err().flush();
        };
    // The pulse step at the TEST page's default period and adjustment.
    const CheckReport report = RunHealthCheck(servo.Session(), profile, env);
    KeepCheck(ctx, report, source);
    return report;
}

int RunCheck(CliContext& ctx, const QCommandLineParser& options, const QStringList& args)
{
    // This has to come before the profile is loaded: in an endurance run --profile holds other
    // limits, which are not read as a health check profile here.
    if (IsEnduranceCheck(options, args)) // cliendurance.cpp
        return RunCheckEndurance(ctx, options, args);
    std::string why;
    CheckProfile profile;
    if (!LoadCheckProfile(options.value(QStringLiteral("profile")), profile, why)) {
        Complain(ctx, "check: " + why);
        return CLI_EXIT_USAGE;
    }
    const QString csv = options.value(QStringLiteral("csv"));
    // Both output paths are tested before the programmer is opened, so that a mistyped path is
    // refused at once and not after a whole check has moved the servo.
    if (!csv.isEmpty() && !CheckOutputFile(csv, why)) {
        Complain(ctx, "check: " + why);
        return CLI_EXIT_USAGE;
    }

    const QString reportFile = options.value(QStringLiteral("report"));
    if (!reportFile.isEmpty()) {
        if (CheckReportFormOf(reportFile) == CheckReportForm::Unknown) {
            Complain(ctx, "check: --report " + reportFile.toStdString() + ": a report is a .pdf or an .html file");
            return CLI_EXIT_USAGE;
        }
        if (!CheckOutputFile(reportFile, why)) {
            Complain(ctx, "check: " + why);
            return CLI_EXIT_USAGE;
        }
        // Drawing the plots and the PDF's text takes Qt Gui: main makes a
        // QGuiApplication when --report is given.
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            Complain(ctx, "check: --report cannot draw here (no QGuiApplication)");
            return CLI_EXIT_FAILED;
        }
    }

    std::unique_ptr<CCliServo> servo = CCliServo::Open(ctx, why);
    if (!servo) {
        Complain(ctx, why);
        return CLI_EXIT_FAILED;
    }
    CheckReportInfo info;
    // Taken before the check runs, so the report carries the time of its start.
    info.time = QDateTime::currentDateTimeUtc();
    info.station = QSysInfo::machineHostName();
    info.programmer = QString::fromStdString(servo->DevicePath());
    if (ctx.sim)
        info.programmer += QStringLiteral(" (simulated programmer)");
    const CheckReport report = CheckServo(ctx, *servo, profile, HistorySource("check"), true);

    // The report is printed before any file is saved, so a failed save still leaves the result on
    // standard output.
    ctx.Out() << (options.isSet(QStringLiteral("json")) ? CheckReportJson(report) : CheckReportText(report));
    if (!csv.isEmpty()) {
        const SaveResult saved = SaveFileAtomically(csv, CheckReportCsv(report));
        if (!saved.ok()) {
            Complain(ctx, "check: cannot write " + csv.toStdString() + ": " + saved.error());
            return CLI_EXIT_FAILED;
        }
    }
    // The CSV above is written for a check that ended early too; the drawn report needs the
    // servo's configuration and is left out without it, with a message.
    if (!reportFile.isEmpty() && report.configRead) {
        const SaveResult saved = SaveCheckReport(reportFile, report, info);
        if (!saved.ok()) {
            Complain(ctx, "check: cannot write " + reportFile.toStdString() + ": " + saved.error());
            return CLI_EXIT_FAILED;
        }
    } else if (!reportFile.isEmpty()) {
        Complain(ctx, "check: no report was written to " + reportFile.toStdString() +
                          ": the check ended before it had read the servo's configuration");
    }
    if (report.cancelled) {
        // Put back or not, said as it is: a put-back that failed is a failure.
        if (!report.restoreError.empty()) {
            Complain(ctx, "check: stopped (Ctrl+C); " + report.restoreError);
            return CLI_EXIT_FAILED;
        }
        Complain(ctx, "check: stopped (Ctrl+C); torque, control mode and goal were put back");
        return CLI_EXIT_STOPPED;
    }
    // Both lines can appear: a check may break off with an error and then also fail to put the
    // servo back. Neither sets the exit status, which comes from Passed() below.
    if (!report.error.empty())
        Complain(ctx, "check: " + report.error);
    if (!report.restoreError.empty())
        Complain(ctx, "check: " + report.restoreError);
    return report.Passed() ? CLI_EXIT_OK : CLI_EXIT_FAILED;
}
