// batch: production mode, one servo after another on a test rig.

#include <cmath>

#include "check/checkreport.h"
#include "cli/clicommands.h"
#include "cli/clilink.h"

namespace {

// Pings this far apart while waiting for a servo to come or to go.
constexpr int PING_PAUSE_MS = 250;
// A servo counts as gone after this many pings in a row went unanswered, so
// that one lost reply does not program the same servo twice.
constexpr int GONE_AFTER_MISSES = 2;
// While the programmer itself is away, it is looked for this often.
constexpr int PROGRAMMER_PAUSE_MS = 500;

const char* const GREEN = "\033[32m";
const char* const RED = "\033[31m";
const char* const PLAIN = "\033[0m";

// ": speed.up_s60 0.9 s/60° (limit 0.03..0.6), ..." for the lines that
// failed; ": " and the error for a check that could not finish.
std::string CheckFailures(const CheckReport& report)
{
    if (!report.error.empty())
        return ": " + report.error;
    std::string text;
    for (const CheckLine& line : report.lines) {
        if (line.verdict != CheckVerdict::Fail)
            continue;
        text += (text.empty() ? ": " : ", ") + std::string(line.measure->key) + " " + CheckNumberText(line.value);
        if (!std::isnan(line.value) && *line.measure->unit)
            text += std::string(" ") + line.measure->unit;
        text += " (limit " + line.limit + ")";
    }
    if (!report.restoreError.empty())
        text += (text.empty() ? ": " : "; ") + report.restoreError;
    return text;
}

class CBatch {
public:
    // `check`: the profile each servo is checked by after its write, or null.
    // `simulated` > 0: on the simulated programmer, whose servo never
    // leaves: that many servos, each a fresh simulated one.
    CBatch(CliContext& ctx, CCliServo& servo, const CliWriteFile& file, bool verify, const CheckProfile* check,
           int simulated = 0)
        : m_ctx(ctx),
          m_servo(servo),
          m_file(file),
          m_name(file.file.ShortName()),
          m_verify(verify),
          m_check(check),
          m_simulated(simulated)
    {
    }

    int Run()
    {
        if (m_simulated > 0)
            Complain(m_ctx, "batch: the simulated servo never leaves the programmer: " +
                                std::string(m_simulated == 1 ? "1 servo, then the end"
                                                             : std::to_string(m_simulated) +
                                                                   " servos, each a fresh simulated one") +
                                "; Ctrl+C ends");
        else
            Complain(m_ctx, "batch: waiting for a servo; Ctrl+C ends");
        while (WaitFor(true)) {
            if (m_ctx.Stopped())
                break;
            if (!ProgramOne())
                break;
            if (m_simulated > 0) {
                // The next simulated servo takes the place of this one.
                if (m_count >= m_simulated || !m_ctx.env->replaceSimServo || !m_ctx.env->replaceSimServo())
                    break;
                continue;
            }
            if (!WaitFor(false))
                break;
        }
        std::ostream& out = m_ctx.Out();
        out << m_count << (m_count == 1 ? " servo: " : " servos: ") << m_ok << " OK, " << m_failed << " FAIL";
        if (m_stopped)
            out << ", " << m_stopped << " stopped";
        if (m_check)
            out << "; checks: " << m_checksPassed << " PASS, " << m_checksFailed << " FAIL";
        out << '\n';
        out.flush();
        // A put-back that failed outweighs the stop; a Ctrl+C while waiting
        // for the next servo is a stop as much as one during a write.
        if (m_putBackFailed || out.fail())
            return CLI_EXIT_FAILED;
        if (m_stopped || m_ctx.Stopped())
            return CLI_EXIT_STOPPED;
        return m_failed ? CLI_EXIT_FAILED : CLI_EXIT_OK;
    }

private:
    // Pings until the servo answers (`answering`) or has stopped answering;
    // false when stopped first. A programmer that went away took its servo
    // with it: whatever answers once it is back is the next servo.
    bool WaitFor(bool answering)
    {
        int misses = 0;
        for (;;) {
            if (m_ctx.Stopped())
                return false;
            if (!m_servo.Connected()) {
                if (!answering)
                    return true;
                if (!KeepProgrammer())
                    return false;
            }
            const bool answered = m_servo.Ping();
            if (answering && answered)
                return true;
            if (!answering) {
                misses = answered ? 0 : misses + 1;
                if (misses >= GONE_AFTER_MISSES)
                    return true;
            }
            if (!m_ctx.env->waitMs(PING_PAUSE_MS))
                return false;
        }
    }

    // The programmer open again after it was unplugged; false when stopped
    // while it was away.
    bool KeepProgrammer()
    {
        Complain(m_ctx, "batch: the programmer was unplugged; waiting for it");
        while (!m_servo.Reconnect()) {
            if (!m_ctx.env->waitMs(PROGRAMMER_PAUSE_MS))
                return false;
        }
        Complain(m_ctx, "batch: the programmer is back at " + m_servo.DevicePath());
        // A programmer plugged in again starts generating the pulse; the
        // pings that follow tell whether a servo answers.
        m_servo.Session().EnterPacketMode(false);
        return !m_ctx.Stopped();
    }

    // Writes the file to the servo that answered and prints its line;
    // false when the run ends here (stopped part-way, or the output failed).
    bool ProgramOne()
    {
        using End = CliWriteReport::End;
        ++m_count;
        m_servo.NewServo();
        const std::string source = "batch " + m_name + ", servo " + std::to_string(m_count);
        const CliWriteReport report = WriteFileToServo(m_ctx, m_servo, m_file, m_verify, HistorySource(source));
        std::ostream& out = m_ctx.Out();
        const bool colour = m_ctx.env->colour;
        out << m_count << ' ';
        switch (report.end) {
        case End::Written: {
            if (!m_check) {
                ++m_ok;
                out << (colour ? GREEN : "") << "OK" << (colour ? PLAIN : "") << ClampSummary(report.clamps);
                MarkNotKept(out);
                break;
            }
            // Checked as written; a check that fails makes the servo a failure.
            Complain(m_ctx, "batch: checking servo " + std::to_string(m_count));
            const CheckReport check =
                CheckServo(m_ctx, m_servo, *m_check, HistorySource(source + ", check"), false);
            out << (colour ? GREEN : "") << "OK" << (colour ? PLAIN : "") << ", check ";
            if (check.cancelled) {
                ++m_stopped;
                out << (colour ? RED : "") << "STOPPED" << (colour ? PLAIN : "") << " (Ctrl+C); ";
                // Said as it went: a put-back that failed is no success.
                if (check.restoreError.empty()) {
                    out << "torque, control mode and goal were put back";
                } else {
                    ++m_putBackFailed;
                    out << "not put back: " << check.restoreError;
                }
            } else if (CheckOutcomeText(check) == "PASS") {
                ++m_ok;
                ++m_checksPassed;
                out << (colour ? GREEN : "") << "PASS" << (colour ? PLAIN : "");
            } else {
                ++m_failed;
                ++m_checksFailed;
                out << (colour ? RED : "") << CheckOutcomeText(check) << (colour ? PLAIN : "") << CheckFailures(check);
            }
            out << ClampSummary(report.clamps);
            MarkNotKept(out);
            if (check.cancelled) {
                out << '\n';
                out.flush();
                return false;
            }
            break;
        }
        case End::Failed:
            ++m_failed;
            out << (colour ? RED : "") << "FAIL" << (colour ? PLAIN : "") << ' ' << report.why;
            break;
        case End::Stopped:
            ++m_stopped;
            out << (colour ? RED : "") << "STOPPED" << (colour ? PLAIN : "") << " (Ctrl+C). " << report.why;
            break;
        }
        out << '\n';
        out.flush();
        return report.end != End::Stopped && !out.fail();
    }

    // A servo whose configuration the history did not keep (the warning
    // above says why) is marked on its line.
    void MarkNotKept(std::ostream& out)
    {
        if (!m_servo.HistoryKept())
            out << " (no history entry kept)";
    }

    CliContext& m_ctx;
    CCliServo& m_servo;
    const CliWriteFile& m_file;
    const std::string m_name; // the file's name, for the history
    const bool m_verify;
    const CheckProfile* m_check;
    const int m_simulated;
    int m_checksPassed = 0;
    int m_checksFailed = 0;
    int m_count = 0;
    int m_ok = 0;
    int m_failed = 0;
    int m_stopped = 0;
    int m_putBackFailed = 0; // stopped checks whose put-back failed
};

} // namespace

int RunBatch(CliContext& ctx, const QCommandLineParser& options, const QStringList& args)
{
    CliWriteFile file;
    const int loaded = LoadWriteFile(ctx, "batch", args[0], options.isSet(QStringLiteral("yes")), file);
    if (loaded != CLI_EXIT_OK)
        return loaded;
    std::string why;
    CheckProfile profile;
    const bool check = options.isSet(QStringLiteral("check"));
    const QString profileFile = options.value(QStringLiteral("check"));
    if (check && !LoadCheckProfile(profileFile == QLatin1String("generic") ? QString() : profileFile, profile, why)) {
        Complain(ctx, "batch: --check " + why);
        return CLI_EXIT_USAGE;
    }
    int count = 1;
    if (options.isSet(QStringLiteral("count"))) {
        bool number = false;
        count = options.value(QStringLiteral("count")).toInt(&number);
        if (!number || count < 1) {
            Complain(ctx, "batch: --count: '" + options.value(QStringLiteral("count")).toStdString() +
                              "' is no number of servos (1 or more)");
            return CLI_EXIT_USAGE;
        }
        if (!ctx.sim) {
            Complain(ctx, "batch: --count is for the simulated programmer (--sim); real servos come and go");
            return CLI_EXIT_USAGE;
        }
    }
    std::unique_ptr<CCliServo> servo = CCliServo::Open(ctx, why);
    if (!servo) {
        Complain(ctx, why);
        return CLI_EXIT_FAILED;
    }
    // Packet mode once; the servos that come and go answer on it.
    servo->Session().EnterPacketMode(false);
    return CBatch(ctx, *servo, file, options.isSet(QStringLiteral("verify")), check ? &profile : nullptr,
                  ctx.sim ? count : 0)
        .Run();
}
