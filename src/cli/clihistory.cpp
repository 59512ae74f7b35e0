// quelmar-cli history: the configuration history read from the command
// line: list, show one entry, export as CSV, and restore, which writes an
// entry back to the servo as write writes a parameter file. Only restore
// opens the programmer.

#include <cstdio>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "base/atomicsave.h"
#include "base/numbertext.h"
#include "cli/clicommands.h"
#include "cli/clilink.h"
#include "history/historydb.h"
#include "scope/scopecsv.h"
#include "settings/settingdiff.h"
#include "settings/settingstext.h"

namespace {

// "2025-03-14T09:26:53.123Z", as Qt::ISODateWithMs writes a UTC time (the
// history keeps none before 1970), without the formatter's cost for every
// line of a long list.
std::string TimeText(const QDateTime& time)
{
    constexpr qint64 DAY_MS = 86400000;
    const qint64 ms = time.toMSecsSinceEpoch();
    qint64 days = ms / DAY_MS;
    qint64 rest = ms % DAY_MS;
    if (rest < 0) {
        rest += DAY_MS;
        --days;
    }
    const QDate date = QDate(1970, 1, 1).addDays(days);
    char text[] = "0000-00-00T00:00:00.000Z";
    const auto put = [&text](int at, int digits, int value) {
        for (int i = at + digits - 1; i >= at; --i, value /= 10)
            text[i] = char('0' + value % 10);
    };
    put(0, 4, date.year());
    put(5, 2, date.month());
    put(8, 2, date.day());
    put(11, 2, int(rest / 3600000));
    put(14, 2, int(rest / 60000 % 60));
    put(17, 2, int(rest / 1000 % 60));
    put(20, 3, int(rest % 1000));
    return text;
}

std::string Hex(const HistoryImage& image)
{
    std::string hex;
    char two[3];
    for (uint8_t byte : image) {
        std::snprintf(two, sizeof two, "%02x", byte);
        hex += two;
    }
    return hex;
}

RegisterImage Registers(const HistoryImage& image)
{
    RegisterImage registers{};
    std::copy(image.begin(), image.end(), registers.begin() + CONFIG_AREA_START);
    return registers;
}

// The entry's own fields as JSON members, without braces, straight onto
// `out` (a long list makes no string of each line).
void WriteJsonFields(std::ostream& out, const HistoryEntry& entry)
{
    out << "\"id\": " << JsonString(entry.id.toStdString()) << ", \"time\": " << JsonString(TimeText(entry.time))
        << ", \"kind\": " << JsonString(HistoryKindName(entry.kind))
        << ", \"station\": " << JsonString(entry.station.toStdString())
        << ", \"program\": " << JsonString(entry.program.toStdString())
        << ", \"source\": " << JsonString(entry.source.toStdString());
}

// A health check's verdict from its report's JSON: "Health check: FAIL
// (profile generic; 27 pass, 1 fail, 2 skipped)"; a report that does not
// read says so.
std::string CheckSummaryLine(const QString& report)
{
    const QJsonObject object = QJsonDocument::fromJson(report.toUtf8()).object();
    if (!object.value(QStringLiteral("verdict")).isString())
        return "Health check: the report could not be read";
    int counts[4] = {0, 0, 0, 0};
    for (const QJsonValue& line : object.value(QStringLiteral("measurements")).toArray()) {
        const QString verdict = line.toObject().value(QStringLiteral("verdict")).toString();
        counts[verdict == QLatin1String("PASS")   ? 0
               : verdict == QLatin1String("FAIL") ? 1
               : verdict == QLatin1String("INFO") ? 3
                                                  : 2] += 1;
    }
    // As the check's own verdict line counts them (CheckCountsText).
    return "Health check: " + object.value(QStringLiteral("verdict")).toString().toStdString() + " (profile " +
           object.value(QStringLiteral("profile")).toString().toStdString() + "; " + std::to_string(counts[0]) +
           " pass, " + std::to_string(counts[1]) + " fail, " + std::to_string(counts[2]) + " skipped" +
           (counts[3] ? ", " + std::to_string(counts[3]) + " info" : std::string()) + ")";
}

// A frequency response's summary from its JSON, as the response's own table
// ends: the outcome and the frequencies measured, the -3 dB bandwidth with
// the phase there, the -90 degree crossing and the resonance peak, one a
// line; a JSON that does not read says so.
std::string ResponseSummaryLines(const QString& report)
{
    const QJsonObject object = QJsonDocument::fromJson(report.toUtf8()).object();
    if (!object.value(QStringLiteral("outcome")).isString())
        return "Frequency response: the result could not be read";
    const auto text = [&object](const char* key) {
        return object.value(QLatin1String(key)).toString().toStdString();
    };
    std::string lines = "Frequency response: " + text("outcome") + " (" +
                        std::to_string(object.value(QStringLiteral("frequencies")).toArray().size()) + " of " +
                        std::to_string(object.value(QStringLiteral("points")).toInt()) + " frequencies)";
    lines += "\n-3 dB bandwidth: " + text("bandwidth_text");
    const QJsonValue phase = object.value(QStringLiteral("bandwidth_phase_deg"));
    if (phase.isDouble())
        lines += " (phase there " + ShortNumberText(phase.toDouble(), 1) + "\u00b0)";
    lines += "\nphase -90\u00b0 at: " + text("phase_90_text");
    lines += "\nresonance peak: " + text("resonance_text");
    return lines;
}

// "2025-03-14" (the start of that day, UTC) or an ISO 8601 time.
bool ParseSince(const QString& text, QDateTime* since)
{
    const QDate day = QDate::fromString(text, Qt::ISODate);
    if (day.isValid() && text.size() == 10) {
        *since = QDateTime(day, QTime(0, 0), Qt::UTC);
        return true;
    }
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid())
        return false;
    if (time.timeSpec() == Qt::LocalTime)
        time.setTimeSpec(Qt::UTC);
    *since = time.toUTC();
    return true;
}

int BadUsage(const CliContext& ctx, const char* command, const std::string& why)
{
    Complain(ctx, std::string(command) + ": " + why);
    return CLI_EXIT_USAGE;
}

int Failed(const CliContext& ctx, const std::string& why)
{
    Complain(ctx, why);
    return CLI_EXIT_FAILED;
}

// A read's error, and what it found damaged (a database moved aside) or
// could not open for writing (read-only), on the error stream; the exit
// status the error makes.
int ReadEnded(const CliContext& ctx, const HistoryResult& result)
{
    for (const HistoryNote& note : result.notes)
        if (note.problem == HistoryProblem::Corrupt || note.problem == HistoryProblem::Unreadable)
            Complain(ctx, "history: warning: " + note.text.toStdString());
    if (result.ok())
        return CLI_EXIT_OK;
    Complain(ctx, "history: " + result.error.toStdString());
    return CLI_EXIT_FAILED;
}

// The start of an ID, as the list shows it; show and restore take it.
std::string ShortId(const QString& id)
{
    return id.left(8).toStdString();
}

// What differs from the entry listed after it (the one before it in time).
std::string ChangesOf(const HistoryEntry& entry, const HistoryEntry* before)
{
    if (!before)
        return "\u2014";
    const std::string text = ChangesText(Registers(before->image), Registers(entry.image));
    return text.empty() ? "no setting changed" : text;
}

} // namespace

int RunHistory(CliContext& ctx, const QCommandLineParser& options, const QStringList& args)
{
    const QString action = args.value(0);
    const bool json = options.isSet(QStringLiteral("json"));
    const bool text = options.isSet(QStringLiteral("text"));
    const QString output = options.value(QStringLiteral("output"));
    CHistoryDb store(HistoryDatabaseFile(ctx.sim), HistoryDatabaseUrl(QString::fromStdString(ctx.database)),
                     ctx.sim ? QStringLiteral("quelmar-cli --sim") : QStringLiteral("quelmar-cli"));
    // A damaged file an earlier program moved aside: told once, with the
    // first read (ReadEnded), and then seen.
    store.TakeDamageNote();

    if (action == QLatin1String("list") || action == QLatin1String("export")) {
        const bool csv = options.isSet(QStringLiteral("csv"));
        if (args.size() > 1)
            return BadUsage(ctx, "history", "unexpected argument '" + args[1].toStdString() + "'");
        if (action == QLatin1String("export") && !csv)
            return BadUsage(ctx, "history", "export takes --csv");
        if (json && csv)
            return BadUsage(ctx, "history", "--json and --csv exclude each other");
        HistoryFilter filter;
        if (options.isSet(QStringLiteral("since")) && !ParseSince(options.value(QStringLiteral("since")), &filter.since))
            return BadUsage(ctx, "history",
                            "--since: '" + options.value(QStringLiteral("since")).toStdString() +
                                "' is no date (2025-03-14) or time (2025-03-14T09:26:53Z)");
        filter.station = options.value(QStringLiteral("station"));
        // Streamed: each entry written as it is read, so that a long history
        // is never held whole. The text list holds one entry back, for its
        // changes against the one before it.
        std::ostream& out = ctx.Out();
        size_t count = 0;
        bool held = false;
        HistoryEntry last;
        const auto line = [&out](const HistoryEntry& e, const HistoryEntry* before) {
            out << TimeText(e.time) << '\t' << HistoryKindName(e.kind) << '\t' << e.station.toStdString() << '\t'
                << e.source.toStdString() << '\t' << ChangesOf(e, before) << '\t' << ShortId(e.id) << '\n';
        };
        if (csv)
            out << "id,time,kind,station,program,source,image\n";
        else if (json)
            out << "[";
        const HistoryResult read = store.Each(filter, [&](const HistoryEntry& e) {
            if (csv) {
                out << e.id.toStdString() << ',' << TimeText(e.time) << ',' << HistoryKindName(e.kind) << ','
                    << CsvField(e.station.toStdString()) << ',' << CsvField(e.program.toStdString()) << ','
                    << CsvField(e.source.toStdString()) << ',' << Hex(e.image) << '\n';
            } else if (json) {
                out << (count ? ",\n {" : "\n {");
                WriteJsonFields(out, e);
                out << '}';
            } else {
                if (held)
                    line(last, &e);
                last = e;
                held = true;
            }
            ++count;
            return !out.fail();
        }, !json);
        if (held)
            line(last, nullptr);
        if (json)
            out << (count == 0 ? "]\n" : "\n]\n");
        return ReadEnded(ctx, read);
    }

    if (action == QLatin1String("show")) {
        if (args.size() != 2)
            return BadUsage(ctx, "history", args.size() < 2 ? "show needs the entry's ID"
                                                            : "unexpected argument '" + args[2].toStdString() + "'");
        if (json && text)
            return BadUsage(ctx, "history", "--json and --text exclude each other");
        std::string why;
        if (!output.isEmpty() && !CheckOutputFile(output, why))
            return BadUsage(ctx, "history", why);
        const HistoryValue<HistoryEntry> loaded = store.LoadEntry(args[1]);
        if (const int failed = ReadEnded(ctx, loaded))
            return failed;
        const HistoryEntry& entry = loaded.value;
        if (!output.isEmpty()) {
            const std::string bytes(reinterpret_cast<const char*>(entry.image.data()), entry.image.size());
            const SaveResult saved = SaveFileAtomically(output, bytes);
            if (!saved.ok())
                return Failed(ctx, "history: cannot write " + output.toStdString() + ": " + saved.error());
        }
        const RegisterImage registers = Registers(entry.image);
        if (json) {
            std::string settings = ConfigJson(registers);
            while (!settings.empty() && settings.back() == '\n')
                settings.pop_back();
            ctx.Out() << '{';
            WriteJsonFields(ctx.Out(), entry);
            ctx.Out() << ", \"settings\": " << settings;
            // A health check's report or a response's JSON, as the run gave it.
            if (HistoryKindHasReport(entry.kind) && !entry.report.isEmpty())
                ctx.Out() << ", \"report\": " << entry.report.trimmed().toStdString();
            ctx.Out() << "}\n";
        } else if (text) {
            // As write takes it.
            ctx.Out() << ConfigText(registers);
        } else if (output.isEmpty()) {
            ctx.Out() << TimeText(entry.time) << ' ' << HistoryKindName(entry.kind) << ' '
                      << entry.source.toStdString() << " (" << entry.station.toStdString() << ", "
                      << entry.program.toStdString() << ") " << entry.id.toStdString() << '\n';
            if (entry.kind == HistoryKind::Checked)
                ctx.Out() << CheckSummaryLine(entry.report) << '\n';
            else if (entry.kind == HistoryKind::Response)
                ctx.Out() << ResponseSummaryLines(entry.report) << '\n';
            ctx.Out() << ConfigText(registers);
        }
        return CLI_EXIT_OK;
    }
    if (action == QLatin1String("restore")) {
        if (args.size() != 2)
            return BadUsage(ctx, "history", args.size() < 2 ? "restore needs the entry's ID"
                                                            : "unexpected argument '" + args[2].toStdString() + "'");
        for (const char* other : {"json", "text", "output", "csv", "since", "station"}) {
            if (options.isSet(QString::fromLatin1(other)))
                return BadUsage(ctx, "history", "restore takes --verify and --yes only");
        }
        const HistoryValue<HistoryEntry> loaded = store.LoadEntry(args[1]);
        if (const int failed = ReadEnded(ctx, loaded))
            return failed;
        const HistoryEntry& entry = loaded.value;
        const QString id = entry.id;
        store.Close();
        // The entry's 50 bytes as write takes a parameter file: the page's
        // clamps and WRITE's questions first, then the one write path.
        CliWriteFile file;
        file.yes = options.isSet(QStringLiteral("yes"));
        file.file.name = "history entry " + id.toStdString();
        file.load = FileLoad::Complete;
        file.image = Registers(entry.image);
        std::string why;
        if (!PrepareWrite(file.image, file.yes, file.prepared, why))
            return Failed(ctx, "history restore: " + why);
        std::unique_ptr<CCliServo> servo = OpenServo(ctx);
        if (!servo)
            return CLI_EXIT_FAILED;
        servo->KeepNextWritesAs(HistoryKind::Restored);
        const CliWriteReport report = WriteFileToServo(ctx, *servo, file, options.isSet(QStringLiteral("verify")),
                                                       HistorySource("history restore " + id.toStdString()));
        switch (report.end) {
        case CliWriteReport::End::Failed: return Failed(ctx, "history restore: " + report.why);
        case CliWriteReport::End::Stopped:
            Complain(ctx, "history restore: stopped (Ctrl+C). " + report.why);
            return CLI_EXIT_STOPPED;
        case CliWriteReport::End::Written: break;
        }
        ctx.Out() << "restored " << id.toStdString() << ": wrote " << SpanText(WRITE_ALL_START, WRITE_ALL_COUNT)
                  << (report.verified ? ", verified" : "") << ClampSummary(report.clamps) << '\n';
        return CLI_EXIT_OK;
    }
    return BadUsage(ctx, "history", "unknown action '" + action.toStdString() + "' (list, show, export, restore)");
}
