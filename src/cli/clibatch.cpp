// batch: production mode, one servo after another on a test rig.

#include "cli/clicommands.h"
#include "cli/clilink.h"
#include "link/protocol.h"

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

class CBatch {
public:
    CBatch(CliContext& ctx, CCliServo& servo, const CliWriteFile& file, bool verify)
        : m_ctx(ctx),
          m_servo(servo),
          m_file(file),
          m_verify(verify)
    {
    }

    int Run()
    {
        Complain(m_ctx, "batch: waiting for a servo; Ctrl+C ends");
        while (WaitFor(true)) {
            ProgramOne();
            if (!WaitFor(false))
                break;
        }
        m_ctx.Out() << m_count << (m_count == 1 ? " servo: " : " servos: ") << m_ok << " OK, " << m_failed
                    << " FAIL\n";
        m_ctx.Out().flush();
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
            if (!m_servo.Link().Connected()) {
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
        CServoUsb& link = m_servo.Link();
        Complain(m_ctx, "batch: the programmer was unplugged; waiting for it");
        while (link.Reconnect() != 1) {
            if (!m_ctx.env->waitMs(PROGRAMMER_PAUSE_MS))
                return false;
        }
        Complain(m_ctx, "batch: the programmer is back at " + link.DevicePath());
        // A programmer plugged in again starts generating the pulse.
        m_servo.EnterPacketMode();
        return !m_ctx.Stopped();
    }

    void ProgramOne()
    {
        ++m_count;
        const CliResult result = WriteFileToServo(m_servo, m_file, m_verify);
        std::ostream& out = m_ctx.Out();
        out << m_count << ' ';
        if (result.ok) {
            ++m_ok;
            out << (m_ctx.env->colour ? GREEN : "") << "OK" << (m_ctx.env->colour ? PLAIN : "");
        } else {
            ++m_failed;
            out << (m_ctx.env->colour ? RED : "") << "FAIL" << (m_ctx.env->colour ? PLAIN : "") << ' '
                << result.why;
        }
        out << '\n';
        out.flush();
    }

    CliContext& m_ctx;
    CCliServo& m_servo;
    const CliWriteFile& m_file;
    const bool m_verify;
    int m_count = 0;
    int m_ok = 0;
    int m_failed = 0;
};

} // namespace

int RunBatch(CliContext& ctx, const QCommandLineParser& options, const QStringList& args)
{
    CliWriteFile file;
    const int loaded = LoadWriteFile(ctx, "batch", args[0], options.isSet(QStringLiteral("yes")), file);
    if (loaded != CLI_EXIT_OK)
        return loaded;
    std::string why;
    std::unique_ptr<CCliServo> servo = CCliServo::Open(ctx, why);
    if (!servo) {
        Complain(ctx, why);
        return CLI_EXIT_FAILED;
    }
    // Packet mode once; the servos that come and go answer on it.
    servo->EnterPacketMode();
    return CBatch(ctx, *servo, file, options.isSet(QStringLiteral("verify"))).Run();
}
