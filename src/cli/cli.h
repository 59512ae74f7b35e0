#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <istream>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include <QStringList>

class CHidBackend;

// quelmar-cli below its main: the command line parsed, each command run on
// the servo link, data written to `out`, messages to `err`.

// Exit statuses.
constexpr int CLI_EXIT_OK = 0;      // done
constexpr int CLI_EXIT_FAILED = 1;  // the programmer or the servo failed
constexpr int CLI_EXIT_USAGE = 2;   // bad command line or unreadable file
constexpr int CLI_EXIT_STOPPED = 130; // Ctrl+C stopped a write part-way (128 + SIGINT)

// An output stream's buffer on a file descriptor (standard output, standard
// error) that keeps the reason when a write fails: every write is checked,
// and a stream over it fails (badbit) once one did. Flushes at destruction.
class CFdStreamBuf : public std::streambuf {
public:
    explicit CFdStreamBuf(int fd);
    ~CFdStreamBuf() override;
    CFdStreamBuf(const CFdStreamBuf&) = delete;
    CFdStreamBuf& operator=(const CFdStreamBuf&) = delete;

    // errno of the write that failed, 0 while none did.
    int Error() const { return m_error; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

private:
    bool Drain();
    bool WriteAll(const char* s, size_t n);

    int m_fd;
    int m_error = 0;
    char m_buffer[4096];
};

// Why writes to `stream` failed, in the system's words ("No space left on
// device"), the same in every locale.
std::string StreamError(const std::ostream& stream);

// A stop asked for from outside (Ctrl+C), and waits that end early when it
// comes. Thread-safe; Request() may come from a signal-handling thread.
class CCliStop {
public:
    void Request();
    bool Requested() const { return m_requested.load(); }
    // Waits `ms` milliseconds, or less when a stop is asked for. False when
    // a stop has been asked for.
    bool WaitMs(int ms);

private:
    std::atomic<bool> m_requested{false};
    std::mutex m_lock;
    std::condition_variable m_changed;
};

// What the commands need from around them besides the device: time, waiting
// and the terminal. The defaults are the machine's monotonic clock and real
// waits that a CCliStop ends; tests put the simulation's virtual clock here.
struct CliEnv {
    // Microseconds on a monotonic clock.
    std::function<int64_t()> nowUs;
    // Waits `ms` (between pings, between samples); false when the command
    // is to stop instead (Ctrl+C).
    std::function<bool(int ms)> waitMs;
    // Whether a stop has been asked for, without waiting.
    std::function<bool()> stopRequested;
    // Standard input, for `write -`; nullptr: none.
    std::istream* in = nullptr;
    // Colour in the output: stdout is a terminal.
    bool colour = false;
    // Standard error is a terminal: a progress line may be rewritten in place.
    bool errTerminal = false;
    // What --version prints after the program's name.
    const char* version = "";
    // The names --sim-servo takes ("healthy", "worn-gear", ...); none: the
    // option is refused.
    std::vector<std::string> simServoNames;
    // The names --sim-link takes ("fast", "usb-low-speed", ...); none: the
    // option is refused.
    std::vector<std::string> simLinkNames;
    // With --sim: puts a fresh simulated servo on the simulated programmer
    // in place of the one there (batch --count), false when there is none.
    std::function<bool()> replaceSimServo;

    // Real time, with `stop` ending the waits.
    static CliEnv RealTime(CCliStop& stop);
};

// What the command line asks of the backend: the simulated programmer
// (--sim), and a fresh simulated servo instead of the one kept from the runs
// before (--sim-reset, which implies --sim).
struct CliBackendChoice {
    bool sim = false;
    bool simReset = false;
    // --sim-servo NAME (implies --sim): the simulated servo worn as NAME for
    // this run; "" a sound one.
    std::string simServo;
    // --sim-link NAME (implies --sim): the simulated programmer's timing;
    // "" the default, the real box's (usb-low-speed).
    std::string simLink;
};

// The HID backend a command runs on: called once, when a command first needs
// the programmer (or for --sim-reset alone). nullptr: none is available
// that way (a build without hidapi, asked for the real programmer). The
// backend stays the caller's.
using CliBackendFactory = std::function<CHidBackend*(const CliBackendChoice& choice)>;

// Runs one command line. `args` as QCoreApplication::arguments() has them,
// the program's name first. Returns the exit status. Both streams are
// flushed and checked at the end: a write to `out` that failed ends with
// "quelmar-cli: cannot write standard output: <reason>" and status 1 (a
// failure of `err` with status 1 alone).
int RunCli(const QStringList& args, const CliBackendFactory& backend, std::ostream& out, std::ostream& err,
           CliEnv& env);

// The same on one backend, whatever --sim says (tests).
int RunCli(const QStringList& args, CHidBackend& backend, std::ostream& out, std::ostream& err, CliEnv& env);
