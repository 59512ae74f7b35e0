/*
 * Turns a finished, failed or cancelled response run into three texts: a table for the terminal,
 * CSV rows and one JSON object. Each of the three reads the same result and changes nothing in it,
 * so they can be called in any order. Small helpers format the numbers and decide what stands in
 * for a figure that is not finite: "-" in the table, an empty field in the CSV. The table and the
 * JSON take their one-word outcome from the same function, so they cannot disagree about it.
 */
#include "response/responsereport.h"

#include <cmath>

#include "base/jsonwriter.h"
#include "base/numbertext.h"

namespace {

// "-" for a figure not known.
std::string Num(double value, int decimals)
{
    // Infinity counts as not known too, as isfinite rejects it along with NaN.
    return std::isfinite(value) ? ShortNumberText(value, decimals) : "-";
}

// `value` with exactly `decimals` digits, for the table's columns.
std::string Fixed(double value, int decimals)
{
    if (!std::isfinite(value))
        return "-";
    // Rounds first, then fills up with zeros whatever digits the number text lacks: for 3 decimals
    // a text of "1.5" has one digit after the point and becomes "1.500", and "2" first gets its
    // point and becomes "2.000".
    const double scale = std::pow(10.0, decimals);
    const double r = std::round(value * scale) / scale;
    std::string text = ShortNumberText(r, decimals);
    const size_t point = text.find('.');
    const size_t have = point == std::string::npos ? 0 : text.size() - point - 1;
    if (decimals > 0 && point == std::string::npos)
        text += '.';
    // The min keeps the unsigned subtraction from wrapping round to a huge count if the text
    // already has more digits than asked for.
    text.append(size_t(decimals) - std::min(have, size_t(decimals)), '0');
    return text;
}

// Right-aligns by columns shown, not bytes: "1.25 ± 0.03" is 12 bytes but 11 columns, so a width
// of 18 puts 7 spaces before it.
std::string Pad(const std::string& text, size_t width)
{
    // "±" and "°" take two bytes for one column.
    size_t columns = 0;
    // UTF-8 continuation bytes have the top bits 10; leaving them out counts each character once.
    for (const char c : text)
        columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    // Text as wide as the column or wider is returned whole, never cut; the test also keeps width
    // - columns from going below zero in unsigned arithmetic.
    return columns >= width ? text : std::string(width - columns, ' ') + text;
}

// Quotes a field only when it holds a comma, a quote or a line feed, and doubles the quotes
// inside, so that a note with a comma in it stays one column.
std::string CsvField(const std::string& text)
{
    if (text.find_first_of(",\"\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (const char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

std::string CsvNumber(double value, int decimals)
{
    return std::isfinite(value) ? ShortNumberText(value, decimals) : "";
}

} // namespace

std::string ResponseOutcomeText(const ResponseResult& r)
{
    // Cancelling is tested first, so a cancelled run whose restoring also failed reads
    // "CANCELLED"; the restore error still shows in the table's last lines and in the JSON.
    if (r.cancelled)
        return "CANCELLED";
    if (!r.error.empty() || !r.restoreError.empty())
        return "ERROR";
    return "DONE";
}

std::string ResponseText(const ResponseResult& r)
{
    const ResponseOptions& o = r.options;
    std::string text = "Frequency response: " + ResponseOutcomeText(r) + " (" + std::to_string(r.points.size()) + " of " +
                       std::to_string(r.planned.size()) + " frequencies";
    // front() and back() need at least one planned frequency, and a run can end before any is
    // planned.
    if (!r.planned.empty())
        text += ", " + Num(r.planned.front(), 3) + ".." + Num(r.planned.back(), 3) + " Hz";
    text += "; amplitude " + std::to_string(o.amplitude) + " counts around " + std::to_string(r.centre) + "; " +
            ShortNumberText(r.seconds, 1) + " s)\n";
    // The link's times start as NaN, so this line is left out when the limit was never worked out.
    // The update rate is rounded down so as not to promise more than the link gives: 55.9 shows as
    // 55.
    if (std::isfinite(r.link.cycleSeconds))
        text += "link: " + ShortNumberText(r.link.writeSeconds * 1000, 1) + " ms a goal write, " +
                ShortNumberText(r.link.readSeconds * 1000, 1) + " ms a read: " +
                ShortNumberText(std::floor(r.link.updatesPerSecond), 0) + " goal updates a second, up to " +
                Num(r.link.maxHz, 2) + " Hz at " + std::to_string(RESPONSE_UPDATES_PER_PERIOD) + " a period and " +
                ShortNumberText((RESPONSE_RATE_HEADROOM - 1) * 100, 0) + " % spare\n";
    // The summary is drawn from the points, so without any both the table and the summary figures
    // are left out.
    if (!r.points.empty()) {
        text += "\n" + Pad("Hz", 8) + Pad("gain dB", 18) + Pad("phase °", 18) + Pad("distortion %", 14) + "\n";
        for (const ResponsePoint& p : r.points) {
            // Three decimals below 10 Hz and two from there on, to keep close frequencies apart at
            // the low end: 0.2 shows as "0.200" and 18.3 as "18.30".
            text += Pad(Fixed(p.hz, p.hz < 10 ? 3 : 2), 8);
            if (p.resolved) {
                text += Pad(Fixed(p.gainDb, 2) + " ± " + Fixed(p.gainDbU, 2), 18);
                text += Pad(Fixed(p.phaseDeg, 1) + " ± " + Fixed(p.phaseDegU, 1), 18);
                text += Pad(Fixed(p.distortionPct, 1), 14);
            } else {
                // The reason takes the place of all the remaining columns and is not padded, as
                // nothing follows it on the row.
                text += "  not resolved: " + p.note;
            }
            text += "\n";
        }
        const ResponseSummary& s = r.summary;
        text += "\n-3 dB bandwidth: " + s.bandwidth.text;
        if (s.bandwidth.Found())
            text += " (phase there " + Num(s.bandwidth.second, 1) + "°)";
        text += "\nphase -90° at: " + s.phase90.text;
        text += "\nresonance peak: " + s.resonance.text + "\n";
    }
    // Outside the block for the points, so that a run that failed before its first frequency still
    // says why.
    if (!r.error.empty())
        text += "error: " + r.error + "\n";
    if (!r.restoreError.empty())
        text += "not put back: " + r.restoreError + "\n";
    return text;
}

std::string ResponseCsv(const ResponseResult& r)
{
    std::string csv = "hz,gain_db,gain_db_uncertainty,phase_deg,phase_deg_uncertainty,distortion_pct,resolved,samples,"
                      "periods,note\n";
    // The ten fields must stay in the order of the header above. An unresolved frequency keeps its
    // row, with empty fields for the figures it lacks. Only the note is free text, so only it goes
    // through CsvField.
    for (const ResponsePoint& p : r.points)
        csv += CsvNumber(p.hz, 4) + "," + CsvNumber(p.gainDb, 3) + "," + CsvNumber(p.gainDbU, 3) + "," +
               CsvNumber(p.phaseDeg, 2) + "," + CsvNumber(p.phaseDegU, 2) + "," + CsvNumber(p.distortionPct, 2) + "," +
               (p.resolved ? "true" : "false") + "," + std::to_string(p.samples) + "," + std::to_string(p.periods) +
               "," + CsvField(p.note) + "\n";
    return csv;
}

std::string ResponseJson(const ResponseResult& r)
{
    const ResponseOptions& o = r.options;
    const ResponseSummary& s = r.summary;
    CJsonWriter json;
    json.BeginObject();
    json.Key("format").String("quelmar-response");
    json.Key("version").Int(1);
    json.Key("outcome").String(ResponseOutcomeText(r));
    json.Key("cancelled").Bool(r.cancelled);
    json.Key("error");
    // Either branch writes exactly one value for the key just given; no error is null rather than
    // an empty string.
    r.error.empty() ? json.Null() : json.String(r.error);
    json.Key("restore_error");
    r.restoreError.empty() ? json.Null() : json.String(r.restoreError);
    json.Key("amplitude").Int(o.amplitude);
    json.Key("centre").Int(r.centre);
    // The range comes from the frequencies planned, not from the options, where a toHz of 0 only
    // stands for the highest the link allows. The empty test guards front() and back().
    json.Key("from_hz").Number(r.planned.empty() ? NAN : r.planned.front(), 4);
    json.Key("to_hz").Number(r.planned.empty() ? NAN : r.planned.back(), 4);
    // This counts the frequencies planned; the array below holds those run to their end, so after
    // a cancel it can be shorter.
    json.Key("points").Int(static_cast<int64_t>(r.planned.size()));
    json.Key("seconds").Number(r.seconds, 3);
    json.Key("link").BeginObject();
    json.Key("read_s").Number(r.link.readSeconds, 6);
    json.Key("write_s").Number(r.link.writeSeconds, 6);
    json.Key("updates_per_s").Number(r.link.updatesPerSecond, 2);
    json.Key("max_hz").Number(r.link.maxHz, 4);
    json.Key("updates_per_period").Int(RESPONSE_UPDATES_PER_PERIOD);
    json.EndObject();
    json.Key("frequencies").BeginArray();
    for (const ResponsePoint& p : r.points) {
        json.BeginObject();
        json.Key("hz").Number(p.hz, 4);
        json.Key("gain_db").Number(p.gainDb, 3);
        json.Key("gain_db_uncertainty").Number(p.gainDbU, 3);
        json.Key("phase_deg").Number(p.phaseDeg, 2);
        json.Key("phase_deg_uncertainty").Number(p.phaseDegU, 2);
        json.Key("distortion_pct").Number(p.distortionPct, 2);
        json.Key("resolved").Bool(p.resolved);
        json.Key("samples").Int(p.samples);
        json.Key("periods").Int(p.periods);
        json.Key("note");
        p.note.empty() ? json.Null() : json.String(p.note);
        json.EndObject();
    }
    json.EndArray();
    // The values are written whether or not the figure was found; the text beside each tells the
    // reader why a value is missing.
    json.Key("bandwidth_hz").Number(s.bandwidth.value, 4);
    json.Key("bandwidth_phase_deg").Number(s.bandwidth.second, 2);
    json.Key("bandwidth_text").String(s.bandwidth.text);
    json.Key("phase_90_hz").Number(s.phase90.value, 4);
    json.Key("phase_90_text").String(s.phase90.text);
    json.Key("resonance_hz").Number(s.resonance.value, 4);
    json.Key("resonance_gain_db").Number(s.resonance.second, 3);
    json.Key("resonance_text").String(s.resonance.text);
    json.EndObject();
    return json.Text() + "\n";
}
