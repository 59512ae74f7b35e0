// quelmar-cli's command line: the global options, the table of commands and
// their help, parsed with QCommandLineParser.

#include <algorithm>
#include <optional>

#include "cli/cli.h"
#include "cli/clicommands.h"
#include "history/historydb.h"

namespace {

// Shared by the global help and each command's help. It ends in a space because the caller appends
// the command's name directly.
const char* const USAGE_PREFIX = "Usage: quelmar-cli [--sim] [--sim-reset] [--timeout MS] ";

// Built in one place so that the global parser, each command's parser and the help text agree on
// the names. Both parsers look the option up as "help".
QCommandLineOption HelpOption()
{
    return QCommandLineOption({"h", "help"}, "Show this help.");
}

// "  -o, --output FILE.dat" for the option list.
std::string OptionLabel(const QCommandLineOption& option)
{
    std::string label;
    for (const QString& name : option.names()) {
        if (!label.empty())
            label += ", ";
        // Names of one letter take one dash, longer ones two, so {"h", "help"} becomes "-h,
        // --help".
        label += (name.size() == 1 ? "-" : "--") + name.toStdString();
    }
    if (!option.valueName().isEmpty())
        label += " " + option.valueName().toStdString();
    return label;
}

// Two columns: the labels, then the texts lined up after the longest label.
std::string Columns(const std::vector<std::pair<std::string, std::string>>& rows)
{
    // The width is that of the longest label, so it has to be known before any row is written; the
    // subtraction below can then never go under zero.
    size_t width = 0;
    for (const auto& row : rows)
        width = std::max(width, row.first.size());
    std::string text;
    // With labels of 5 and 13 characters, the first is followed by 10 spaces and the second by 2.
    // A row with an empty label gets padding alone, which is how a text continues on the next
    // line.
    for (const auto& row : rows)
        text += "  " + row.first + std::string(width - row.first.size() + 2, ' ') + row.second + "\n";
    return text;
}

// The option texts are written out by hand here, because RunCliLine registers its options without
// descriptions. An option added there has to be added here too, or the help won't show it.
std::string GlobalHelp()
{
    std::string text = std::string(USAGE_PREFIX) + "COMMAND [ARGS]\n\n"
                       "Sets up and drives one servo on the Quelmar USB programmer, from a script or a\n"
                       "test rig. Data goes to standard output, messages to standard error.\n\n"
                       "Options:\n";
    text += Columns({
        {"--sim", "Use the simulated programmer and servo instead of the real one. The simulated"},
        {"", "servo keeps its settings, position and motion from one run to the next."},
        {"--sim-reset", "Start the simulated servo afresh (factory settings, at rest at the centre);"},
        {"", "implies --sim. Alone, it only does that."},
        {"--sim-servo NAME", "Wear the simulated servo for this run (implies --sim): healthy,"},
        {"", "worn-deadband, worn-slow, worn-overshoot, worn-gear, worn-stall, worn-drift."},
        {"--sim-link NAME", "The simulated programmer's USB timing (implies --sim): usb-low-speed"},
        {"", "(the default, as the real box: 2 ms a request report, replies on 8 ms"},
        {"", "polls), usb-low-speed-20 (20 ms polls) or fast (1 ms a reply)."},
        {"--timeout MS", "How long each reply report is waited for (1..60000 ms, default 500)."},
        {"--database URL", "Keep the history in the shared database postgresql://USER@HOST:PORT/DB"},
        {"", "(default: QUELMAR_DATABASE; without either, this computer's file alone)."},
        {"-h, --help", "Show this help. COMMAND --help shows a command's."},
        {"--version", "Print the version."},
    });
    text += "\nCommands:\n";
    std::vector<std::pair<std::string, std::string>> rows;
    // The rows come from the same table FindCliCommand searches, so a command added to it appears
    // in the help without further work.
    for (const CliCommand& c : CliCommands())
        rows.emplace_back(c.name, c.summary);
    text += Columns(rows);
    text += "\nExit status: 0 done; 1 the programmer or the servo failed; 2 bad usage or an\n"
            "unreadable file (nothing is sent then).\n";
    return text;
}

// What QCommandLineParser found wrong, as the other messages read:
// "unknown option --bogus", "missing value after --output".
std::string ParseError(const QCommandLineParser& parser)
{
    // Unknown options are looked at before the parser's general error text, and only the first is
    // named. Qt gives the names without dashes, so they are put back by length.
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty())
        return "unknown option " + std::string(unknown.front().size() == 1 ? "-" : "--") +
               unknown.front().toStdString();
    std::string text = parser.errorText().toStdString();
    // The text is placed after a prefix such as "--help: " would be, in mid-sentence, so its final
    // full stop and leading capital are dropped. Only A to Z is lowered; any other first character
    // stays.
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

// Reports the message, points to the fitting help and returns the usage status, so that callers
// can end with "return Usage(...)". Without a command, the hint names the global help.
int Usage(const CliContext& ctx, const std::string& message, const char* command = nullptr)
{
    Complain(ctx, message);
    ctx.Err() << "Try 'quelmar-cli " << (command ? std::string(command) + " " : std::string()) << "--help'.\n";
    return CLI_EXIT_USAGE;
}

} // namespace

const CliCommand* FindCliCommand(const QString& name)
{
    // The match is exact, including case. The pointer returned refers to an entry of the table
    // itself, so the caller doesn't own it.
    for (const CliCommand& c : CliCommands()) {
        if (name == QLatin1String(c.name))
            return &c;
    }
    return nullptr;
}

std::string CliCommandHelp(const CliCommand& command)
{
    std::string text = std::string(USAGE_PREFIX) + command.name;
    // An empty synopsis is skipped to avoid a trailing space; it must not be null, since it is
    // dereferenced here.
    if (*command.synopsis)
        text += std::string(" ") + command.synopsis;
    text += "\n\n" + std::string(command.description) + "\n";
    if (!command.positionals.empty()) {
        std::vector<std::pair<std::string, std::string>> rows;
        for (const CliPositional& p : command.positionals)
            rows.emplace_back(p.name, p.description);
        text += "\nArguments:\n" + Columns(rows);
    }
    std::vector<std::pair<std::string, std::string>> rows;
    for (const QCommandLineOption& o : command.options)
        rows.emplace_back(OptionLabel(o), o.description().toStdString());
    // The help option is not in the command's own list; RunCliCommand adds it to the parser
    // separately, so it is added to the rows here as well.
    rows.emplace_back(OptionLabel(HelpOption()), HelpOption().description().toStdString());
    text += "\nOptions:\n" + Columns(rows);
    return text;
}

// Both bounds are allowed, and the whole text must be a number: "12ms" is refused. On failure
// `value` keeps what it held, so a default set beforehand survives, and `why` holds the complete
// message.
bool ParseIntArg(const QString& text, int low, int high, const char* what, int& value, std::string& why)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < low || v > high) {
        why = std::string(what) + " must be a whole number from " + std::to_string(low) + " to " +
              std::to_string(high) + ", not '" + text.toStdString() + "'";
        return false;
    }
    value = v;
    return true;
}

bool ParseDoubleArg(const QString& text, double low, double high, const char* what, double& value,
                    std::string& why)
{
    bool ok = false;
    const double v = text.toDouble(&ok); // "." as the decimal point in every locale
    if (!ok || !(v >= low && v <= high)) {
        why = std::string(what) + " must be a number from " + QString::number(low).toStdString() + " to " +
              QString::number(high).toStdString() + ", not '" + text.toStdString() + "'";
        return false;
    }
    value = v;
    return true;
}

// Here `args` starts with the command's name, not the program's. An empty list and an unknown name
// both end in a usage message before any parser is set up.
int RunCliCommand(CliContext& ctx, const QStringList& args)
{
    const CliCommand* command = args.isEmpty() ? nullptr : FindCliCommand(args.front());
    if (!command)
        return Usage(ctx, args.isEmpty() ? "no command given" : "unknown command '" + args.front().toStdString() + "'");

    // A parser of its own for each command, so that it knows that command's options and help but
    // not the global ones, which must come before the command's name.
    QCommandLineParser parser;
    // trace passes everything after its command's name on to that command.
    parser.setOptionsAfterPositionalArgumentsMode(command->moreArgs && !command->optionsAmongArgs
                                                      ? QCommandLineParser::ParseAsPositionalArguments
                                                      : QCommandLineParser::ParseAsOptions);
    for (const QCommandLineOption& o : command->options)
        parser.addOption(o);
    parser.addOption(HelpOption());
    QStringList parsed = args;
    // The parser takes the first entry as the program's name and skips it. The command's name
    // stands there, so it is replaced rather than removed; removing it would lose the first real
    // argument.
    parsed.front() = QStringLiteral("quelmar-cli");
    // parse() only reports an error, whereas process() would print it and end the program,
    // bypassing the caller's streams and exit status.
    if (!parser.parse(parsed))
        return Usage(ctx, std::string(command->name) + ": " + ParseError(parser), command->name);
    // Looked at before the arguments are counted, so that help can be had without giving the
    // required ones.
    if (parser.isSet(QStringLiteral("help"))) {
        ctx.Out() << CliCommandHelp(*command);
        return CLI_EXIT_OK;
    }
    const QStringList positionals = parser.positionalArguments();
    const auto needed = static_cast<qsizetype>(command->positionals.size());
    // The count given is also the index of the first one missing: with two needed and one given,
    // positionals[1] is named.
    if (positionals.size() < needed)
        return Usage(ctx, std::string(command->name) + ": missing " + command->positionals[positionals.size()].name,
                     command->name);
    // Likewise `needed` is the index of the first argument too many. Commands with moreArgs take
    // any number beyond the required ones and check them themselves.
    if (positionals.size() > needed && !command->moreArgs)
        return Usage(ctx,
                     std::string(command->name) + ": unexpected argument '" +
                         positionals[needed].toStdString() + "'",
                     command->name);
    // The parser is a local lent to the command for the length of this call; its return value
    // becomes the exit status.
    return command->run(ctx, parser, positionals);
}

namespace {

// The global options, then the command.
int RunCliLine(CliContext& ctx, const QStringList& args)
{
    std::ostream& out = ctx.Out();
    const CliEnv& env = *ctx.env;
    QCommandLineParser parser;
    // The first argument that is not an option is the command; what follows
    // it is the command's.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    const QCommandLineOption sim(QStringLiteral("sim"));
    const QCommandLineOption simReset(QStringLiteral("sim-reset"));
    const QCommandLineOption simServo(QStringLiteral("sim-servo"), QString(), QStringLiteral("NAME"));
    const QCommandLineOption simLink(QStringLiteral("sim-link"), QString(), QStringLiteral("NAME"));
    const QCommandLineOption timeout(QStringLiteral("timeout"), QString(), QStringLiteral("MS"));
    const QCommandLineOption database(QStringLiteral("database"), QString(), QStringLiteral("URL"));
    const QCommandLineOption version(QStringLiteral("version"));
    parser.addOption(sim);
    parser.addOption(simReset);
    parser.addOption(simServo);
    parser.addOption(simLink);
    parser.addOption(timeout);
    parser.addOption(database);
    parser.addOption(version);
    parser.addOption(HelpOption());
    if (!parser.parse(args))
        return Usage(ctx, ParseError(parser));
    // Help, then version, are answered before any option's value is checked, so they work even
    // beside a bad --timeout or --sim-servo.
    if (parser.isSet(QStringLiteral("help"))) {
        out << GlobalHelp();
        return CLI_EXIT_OK;
    }
    if (parser.isSet(version)) {
        out << "quelmar-cli " << env.version << '\n';
        return CLI_EXIT_OK;
    }
    ctx.simReset = parser.isSet(simReset);
    // A simulated servo or link by one of the names the simulator has.
    const auto nameFrom = [&](const QCommandLineOption& option, const std::string& what, const std::string& these,
                              const std::vector<std::string>& names, std::string& value) -> std::optional<int> {
        // An empty result means go on, whether the option was absent or its name was accepted; a
        // value is the exit status of an error already reported. An absent option leaves `value`
        // as it was.
        if (!parser.isSet(option))
            return std::nullopt;
        const std::string name = parser.value(option).toStdString();
        // An empty list of names matches nothing, so the option is then refused and the message
        // ends without a list of choices.
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            std::string list;
            for (const std::string& n : names)
                list += (list.empty() ? "" : ", ") + n;
            return Usage(ctx, "--" + option.names().front().toStdString() + ": unknown " + what + " '" + name +
                                  "'" + (list.empty() ? "" : "; " + these + " are " + list));
        }
        value = name;
        return std::nullopt;
    };
    if (const auto status =
            nameFrom(simServo, "simulated servo", "the simulated servos", env.simServoNames, ctx.simServo))
        return *status;
    if (const auto status = nameFrom(simLink, "link", "the simulated links", env.simLinkNames, ctx.simLink))
        return *status;
    // Each of the other simulator options implies --sim. The names can be tested for being
    // non-empty because nameFrom stores only names found in the lists.
    ctx.sim = parser.isSet(sim) || ctx.simReset || !ctx.simServo.empty() || !ctx.simLink.empty();
    if (parser.isSet(timeout)) {
        std::string why;
        // The result goes straight into the context, which keeps its default when --timeout is
        // absent.
        if (!ParseIntArg(parser.value(timeout), 1, 60000, "--timeout", ctx.timeoutMs, why))
            return Usage(ctx, why);
    }
    if (parser.isSet(database)) {
        QString why;
        HistoryServer server;
        // Parsed here only to refuse a malformed URL before the command runs; the parsed server is
        // dropped and the text itself is kept in the context.
        if (!ParseHistoryUrl(parser.value(database), &server, &why))
            return Usage(ctx, "--database: " + why.toStdString());
        ctx.database = parser.value(database).toStdString();
    }
    // Comes after the other options were checked, so a bad one ends the run before the simulated
    // servo is replaced. With a command following, simReset stays in the context and the command
    // runs as usual.
    if (ctx.simReset && parser.positionalArguments().isEmpty()) {
        // The fresh servo is made now and kept for the next run.
        std::string why;
        ctx.Backend(why);
        out << "the simulated servo starts afresh\n";
        return CLI_EXIT_OK;
    }
    // The remaining arguments start with the command's name; when there are none, RunCliCommand
    // reports that no command was given.
    return RunCliCommand(ctx, parser.positionalArguments());
}

} // namespace

int RunCli(const QStringList& args, const CliBackendFactory& backends, std::ostream& out, std::ostream& err,
           CliEnv& env)
{
    // Holds pointers to the caller's streams, environment and factory, so all of them must last
    // until this call returns.
    CliContext ctx;
    ctx.out = &out;
    ctx.err = &err;
    ctx.env = &env;
    ctx.backends = &backends;
    int status = RunCliLine(ctx, args);
    // Everything written is flushed and checked here at the latest: data
    // that did not reach standard output is a failure, with the reason.
    out.flush();
    if (out.fail()) {
        Complain(ctx, "cannot write standard output: " + StreamError(out));
        // Only a success is turned into a failure; a status such as 2 for bad usage is kept, since
        // it tells more.
        status = status == CLI_EXIT_OK ? CLI_EXIT_FAILED : status;
    }
    // Flushed after the check of `out`, because that check may itself have written a complaint
    // here.
    err.flush();
    if (err.fail())
        status = status == CLI_EXIT_OK ? CLI_EXIT_FAILED : status;
    return status;
}

int RunCli(const QStringList& args, CHidBackend& backend, std::ostream& out, std::ostream& err, CliEnv& env)
{
    // The choice is ignored, so the given backend is used even without --sim. The context keeps a
    // pointer to this factory, which is why it is a named local that outlives the call below.
    const CliBackendFactory factory = [&backend](const CliBackendChoice&) { return &backend; };
    return RunCli(args, factory, out, err, env);
}
