#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>

#include <QStringList>

class CHidBackend;

// quelmar-cli below its main: the command line parsed, each command run on
// the servo link, data written to `out`, messages to `err`.

// Exit statuses.
constexpr int CLI_EXIT_OK = 0;      // done
constexpr int CLI_EXIT_FAILED = 1;  // the programmer or the servo failed
constexpr int CLI_EXIT_USAGE = 2;   // bad command line or unreadable file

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
    // Colour in the output: stdout is a terminal.
    bool colour = false;
    // What --version prints after the program's name.
    const char* version = "";

    // Real time, with `stop` ending the waits.
    static CliEnv RealTime(CCliStop& stop);
};

// The HID backend a command runs on: called once, when a command first needs
// the programmer, with whether --sim was given. nullptr: none is available
// that way (a build without hidapi, asked for the real programmer). The
// backend stays the caller's.
using CliBackendFactory = std::function<CHidBackend*(bool sim)>;

// Runs one command line. `args` as QCoreApplication::arguments() has them,
// the program's name first. Returns the exit status.
int RunCli(const QStringList& args, const CliBackendFactory& backend, std::ostream& out, std::ostream& err,
           CliEnv& env);

// The same on one backend, whatever --sim says (tests).
int RunCli(const QStringList& args, CHidBackend& backend, std::ostream& out, std::ostream& err, CliEnv& env);
