#pragma once

#include <memory>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>

#include "cli/clicontext.h"
#include "check/healthcheck.h"
#include "cli/clifiles.h"

// The commands of quelmar-cli, one table: each command's name, its
// arguments, its options and the function that runs it. Options are parsed
// by QCommandLineParser; the help texts are made from the same table.

struct CliPositional {
    const char* name;        // "FILE", "WIDTH"
    const char* description;
};

struct CliCommand;
// Runs a command whose options and arguments have been parsed and checked
// for their number; returns the exit status.
using CliRun = int (*)(CliContext& ctx, const QCommandLineParser& options, const QStringList& args);

struct CliCommand {
    const char* name;
    const char* synopsis;    // after the command's name: "[-o FILE.dat] [--json | --text]"
    const char* summary;     // one line, for the list of commands
    const char* description; // the command's --help, after the usage line
    std::vector<QCommandLineOption> options;
    std::vector<CliPositional> positionals;
    bool moreArgs;           // takes any number of arguments after the positionals (trace)
    CliRun run;
    // With moreArgs: options among the arguments are still the command's
    // (history); else everything after the positionals is passed on (trace).
    bool optionsAmongArgs = false;
};

// Every command, in the order `quelmar-cli --help` lists them.
const std::vector<CliCommand>& CliCommands();
const CliCommand* FindCliCommand(const QString& name);

// Runs the command line `args` (the command's name first) in `ctx`: parses
// the command's options, answers --help, checks the arguments and runs it.
int RunCliCommand(CliContext& ctx, const QStringList& args);

// The command's --help text.
std::string CliCommandHelp(const CliCommand& command);

// Parsing of arguments, each giving a usage message on failure.
bool ParseIntArg(const QString& text, int low, int high, const char* what, int& value, std::string& why);
bool ParseDoubleArg(const QString& text, double low, double high, const char* what, double& value,
                    std::string& why);

// A file for write and batch, loaded and checked before anything is sent.
struct CliWriteFile {
    ConfigFileBytes file;
    FileLoad load = FileLoad::Unreadable;
    RegisterImage image{};    // the file's bytes (Complete), or its settings over the defaults
    RegisterImage prepared{}; // Complete: the bytes to write
    bool yes = false;         // --yes
};
// Loads FILE ("-": standard input) for `command`; the exit status when it
// cannot be written (2 unreadable, empty or malformed, 1 a question
// refused), else CLI_EXIT_OK.
int LoadWriteFile(const CliContext& ctx, const char* command, const QString& path, bool yes, CliWriteFile& file);

// How writing a file to a servo went.
struct CliWriteReport {
    enum class End {
        Written, // every byte written (and, with verify, read back the same)
        Failed,  // a request failed, a question refused, a byte read back differs
        Stopped, // Ctrl+C: the request in flight completed, nothing more was sent
    };
    End end = End::Written;
    bool verified = false;
    std::string why;                 // Failed, Stopped: what was written and what was not
    std::vector<std::string> clamps; // what the page's clamps changed of the file (ClampNotes)
};

class CCliServo;
// Opens the programmer and puts the servo line into packet mode. nullptr
// after saying why.
std::unique_ptr<CCliServo> OpenServo(const CliContext& ctx);

// Writes the file to the servo as WRITE does (a text file over the servo's
// own configuration, read first), then, with `verify`, reads back and
// compares every byte written. `source` names the action in the history.
// Stops before the next request once the context's stop is asked for.
CliWriteReport WriteFileToServo(const CliContext& ctx, CCliServo& servo, const CliWriteFile& file, bool verify,
                                const std::string& source);

// "; the servo now differs from the file where the PROGRAM page's clamps
// changed it:" and the clamp notes on lines of their own, indented; "" when
// the clamps changed nothing. Follows the line that reports a write.
std::string ClampSummary(const std::vector<std::string>& clamps);

// A history entry's source: "quelmar-cli " + what, cut to the length an
// entry keeps.
std::string HistorySource(const std::string& what);

// The health check for check and batch --check (clicheck.cpp). The profile
// of FILE, or the generic one for an empty path; false with the reason.
bool LoadCheckProfile(const QString& path, CheckProfile& profile, std::string& why);
// Checks the servo on the context's clock and stop, keeps the result in the
// history as `source` (a warning when it cannot be kept), and tells each
// step on the error stream when `progress`.
CheckReport CheckServo(CliContext& ctx, CCliServo& servo, const CheckProfile& profile, const std::string& source,
                       bool progress);

// The commands themselves (clicommands.cpp, clibatch.cpp).
int RunPing(CliContext& ctx, const QCommandLineParser& options, const QStringList& args);
int RunInfo(CliContext& ctx, const QCommandLineParser& options, const QStringList& args);
int RunRead(CliContext& ctx, const QCommandLineParser& options, const QStringList& args);
int RunWrite(CliContext& ctx, const QCommandLineParser& options, const QStringList& args);
int RunGet(CliContext& ctx, const QCommandLineParser& options, const QStringList& args);
int RunSet(CliContext& ctx, const QCommandLineParser& options, const QStringList& args);
int RunPulse(CliContext& ctx, const QCommandLineParser& options, const QStringList& args);
int RunGoal(CliContext& ctx, const QCommandLineParser& options, const QStringList& args);
int RunMonitor(CliContext& ctx, const QCommandLineParser& options, const QStringList& args);
int RunTrace(CliContext& ctx, const QCommandLineParser& options, const QStringList& args);
int RunBatch(CliContext& ctx, const QCommandLineParser& options, const QStringList& args);
int RunCheck(CliContext& ctx, const QCommandLineParser& options, const QStringList& args); // clicheck.cpp
int RunHistory(CliContext& ctx, const QCommandLineParser& options, const QStringList& args); // clihistory.cpp
int RunTune(CliContext& ctx, const QCommandLineParser& options, const QStringList& args); // clitune.cpp
int RunResponse(CliContext& ctx, const QCommandLineParser& options, const QStringList& args); // cliresponse.cpp
// check --endurance (cliendurance.cpp): whether the check's options ask for
// the endurance run, and the run.
bool IsEnduranceCheck(const QCommandLineParser& options, const QStringList& args);
int RunCheckEndurance(CliContext& ctx, const QCommandLineParser& options, const QStringList& args);
