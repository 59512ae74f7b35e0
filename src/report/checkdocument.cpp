/*
 * Turns a finished health check into something people can read: an HTML file with its plots
 * inside, or a paginated A4 PDF. Both forms start from Build, which cuts the report into a head,
 * tables and plots and asks a callback for the address of a plot's image. Html strings the pieces
 * into one document, while CheckReportPdf measures them one after another and starts a new page
 * when the next does not fit. Both put the measurements first, then the plots, then the
 * configuration. SaveCheckReport picks the form from the path's extension.
 */
#include "report/checkdocument.h"

#include <algorithm>
#include <cmath>

#include <QBuffer>
#include <QFileInfo>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QTextDocument>
#include <QUrl>

#include "check/checkreport.h"
#include "settings/settingtable.h"
#include "settings/settingvalues.h"

namespace {

const QColor TRACE_COLOURS[] = {QColor(0x1f, 0x77, 0xb4), QColor(0xd6, 0x27, 0x28), QColor(0x2c, 0xa0, 0x2c)};
const char* const PASS_COLOUR = "#1e7b34";
const char* const FAIL_COLOUR = "#b3261e";
const char* const SKIPPED_COLOUR = "#6b6b6b";

// Plot size in pixels, drawn at twice the size it is shown at.
const QSize PLOT_PIXELS(1600, 640);
// The width of the page between the margins is about 640 pixels of the
// document.
constexpr int PLOT_SHOWN_WIDTH = 600;

// The tables and the plots' scale labels both take their numbers from here, so a value reads the
// same in the text and on an axis.
QString Number(double value)
{
    return QString::fromStdString(CheckNumberText(value));
}

// Text from the report passes through here before it goes into markup: a profile name or note
// holding "<" or "&" would otherwise be read as HTML and break the table around it.
QString Escaped(const std::string& text)
{
    return QString::fromStdString(text).toHtmlEscaped();
}

// A step for about `ticks` divisions of `span`: 1, 2 or 5 times a power of ten.
double TickStep(double span, int ticks)
{
    // Written as a negation so that NaN takes this way out too, along with zero and negative
    // spans; the logarithm below needs a positive number.
    if (!(span > 0))
        return 1;
    const double raw = span / ticks;
    // The largest power of ten not above the raw step. A span of 1.3 in 8 divisions gives raw
    // 0.1625 and power 0.1; 1 x 0.1 is too small, so the step is 2 x 0.1 = 0.2, which makes six
    // whole divisions.
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * power)
            return m * power;
    return 10 * power;
}

const char* VerdictColour(CheckVerdict verdict)
{
    return verdict == CheckVerdict::Pass ? PASS_COLOUR : verdict == CheckVerdict::Fail ? FAIL_COLOUR : SKIPPED_COLOUR;
}

// The order of the tests matters: a cancelled check is grey rather than red, although it has not
// passed.
const char* OutcomeColour(const CheckReport& report)
{
    return report.Passed() ? PASS_COLOUR : report.cancelled ? SKIPPED_COLOUR : FAIL_COLOUR;
}

QString TraceTitle(CheckStep step)
{
    return step == CheckStep::Step ? QStringLiteral("Step responses") : QStringLiteral("Full travel");
}

// CheckTracePlot filters traces by the same two conditions, so a step accepted here has at least
// one curve on its plot. Build and CheckReportPdf must agree on this test, or an image would be
// named without being supplied.
bool HasTraces(const CheckReport& report, CheckStep step)
{
    return std::any_of(report.traces.begin(), report.traces.end(),
                       [step](const CheckTrace& t) { return t.step == step && !t.samples.empty(); });
}

// The time is converted to UTC before it is formatted, so the literal "UTC" in the pattern is true
// whatever zone the time came in.
QString TimeText(const QDateTime& time)
{
    return time.isValid() ? time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'")) : QStringLiteral("-");
}

const QString STYLE = QStringLiteral(
    "body { font-family: sans-serif; font-size: 10pt; } "
    "table { border-collapse: collapse; } th, td { padding: 2px 6px; text-align: left; } "
    "th { background-color: #e8e8e8; } h1 { font-size: 16pt; } h2 { font-size: 12pt; }");

// The report in pieces: the head, then tables whose rows are kept whole on a
// page (the PDF is paginated by the rows), then the plots.
struct Table {
    QString open;              // <h2>..</h2><table ...> and its header row
    std::vector<QString> rows; // each <tr>..</tr>, never split over two pages
};
// The measurements are the first table, even when they have no rows; Html and CheckReportPdf rely
// on that to place the plots straight after them. No table here carries its closing tag: whoever
// joins the rows adds it, since the PDF may have to close and reopen a table between two rows.
struct Pieces {
    QString head;
    std::vector<Table> tables;
    std::vector<QString> plots; // one <h2> and <img> each
};

const char* const TABLE_OPEN = "<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\" width=\"100%\">\n";

// `plotSource` takes a CheckStep and returns the text for the image's src. It is called just for
// the steps that have traces, so a source that draws the plot does no work for an absent one.
template <typename Source>
Pieces Build(const CheckReport& report, const CheckReportInfo& info, Source plotSource)
{
    Pieces pieces;
    QString& html = pieces.head;
    const QString outcome = QString::fromStdString(CheckOutcomeText(report));
    html += QStringLiteral("<h1>Servo health check: <span style=\"color: %1\">%2</span></h1>\n")
                .arg(QLatin1String(OutcomeColour(report)), outcome);
    html += QStringLiteral("<table>\n");
    const auto row = [&html](const QString& name, const QString& value) {
        // Both values go into one arg() call, which replaces the markers in a single pass. With
        // two chained calls, a "%2" inside the first value would be taken for a marker.
        html += QStringLiteral("<tr><td><b>%1</b></td><td>%2</td></tr>\n").arg(name, value);
    };
    row(QStringLiteral("Verdict"), outcome + QStringLiteral(": ") + Escaped(CheckCountsText(report)));
    row(QStringLiteral("Profile"), Escaped(report.profile));
    row(QStringLiteral("Time"), TimeText(info.time));
    row(QStringLiteral("Duration"), Number(report.seconds) + QStringLiteral(" s"));
    row(QStringLiteral("Station"), info.station.toHtmlEscaped());
    row(QStringLiteral("Programmer"), info.programmer.toHtmlEscaped());
    if (!info.batch.isEmpty())
        row(QStringLiteral("Batch"), info.batch.toHtmlEscaped());
    if (!report.link.empty())
        row(QStringLiteral("Link"), Escaped(report.link));
    if (!report.error.empty())
        row(QStringLiteral("Stopped"), Escaped(report.error));
    if (report.cancelled)
        row(QStringLiteral("Stopped"), QStringLiteral("cancelled"));
    if (!report.restoreError.empty())
        row(QStringLiteral("Warning"), Escaped(report.restoreError));
    if (!report.stall.empty())
        row(QStringLiteral("Stall"), Escaped(report.stall) + QStringLiteral(" (the lines that follow from it say so)"));
    html += QStringLiteral("</table>\n");
    const std::vector<const CheckLine*> failed = report.Failed();
    if (!failed.empty()) {
        html += QStringLiteral("<h2>Failed</h2>\n<ul>\n");
        for (const CheckLine* line : failed)
            html += QStringLiteral("<li>%1</li>\n").arg(Escaped(CheckFailedLineText(*line)));
        html += QStringLiteral("</ul>\n");
    }

    // The measurements: the plain name with its key below, cells that must
    // not wrap kept on one line.
    Table measures;
    // The widths add up to 100%. They are fixed because the PDF lays out each page as a document
    // of its own: columns sized by their content could shift from one page to the next.
    measures.open = QStringLiteral("<h2>Measurements</h2>\n") + QLatin1String(TABLE_OPEN) +
                    QStringLiteral("<tr><th width=\"33%\">Measurement</th><th width=\"14%\">Value</th>"
                                   "<th width=\"10%\">Unit</th><th width=\"10%\">Limit</th><th width=\"11%\">Verdict</th>"
                                   "<th width=\"22%\">Note</th></tr>\n");
    for (const CheckStepTime& step : report.steps) {
        // A step that did not run loses its heading and also its lines, since the lines are picked
        // per step inside this loop.
        if (!step.ran)
            continue;
        // The bracket opened here stays open so that the number of repeated moves can be added;
        // the row's format below closes it with "%1)".
        QString title = QStringLiteral("<b>%1</b> (%2 s").arg(QString::fromLatin1(CheckStepName(step.step)), Number(step.seconds));
        if (step.repeats > 0)
            title += QStringLiteral(", %1 moves repeated").arg(step.repeats);
        measures.rows.push_back(
            QStringLiteral("<tr><td colspan=\"6\" bgcolor=\"#f4f4f4\">%1)</td></tr>\n").arg(title));
        for (const CheckLine& line : report.lines) {
            if (line.measure->step != step.step)
                continue;
            measures.rows.push_back(
                QStringLiteral("<tr><td>%1<br><small style=\"white-space: nowrap\">%2</small></td>"
                               "<td align=\"right\" style=\"white-space: nowrap\">%3</td>"
                               "<td style=\"white-space: nowrap\">%4</td><td style=\"white-space: nowrap\">%5</td>"
                               "<td><b><span style=\"color: %6\">%7</span></b></td><td>%8</td></tr>\n")
                    .arg(Escaped(line.measure->name), Escaped(line.measure->key), Escaped(CheckValueText(line)),
                         Escaped(line.measure->unit), line.limit.empty() ? QStringLiteral("-") : Escaped(line.limit),
                         QLatin1String(VerdictColour(line.verdict)), QLatin1String(CheckVerdictText(line.verdict)),
                         Escaped(line.note)));
        }
    }
    pieces.tables.push_back(std::move(measures));

    if (report.configRead) {
        Table config;
        config.open = QStringLiteral("<h2>Configuration at the start</h2>\n") + QLatin1String(TABLE_OPEN) +
                      QStringLiteral("<tr><th width=\"40%\">Setting</th><th width=\"60%\">Value</th></tr>\n");
        for (const SettingInfo& setting : SettingCatalog()) {
            // The setting as the report's readers call it ("Torque", where
            // the PROGRAM page's own label reads "Troque").
            const std::string label = SettingName(setting);
            const std::string group = GroupName(setting.group);
            // The group goes before the label unless it is empty or would just repeat it: group
            // "A" with label "B" gives "A B", group "A" with label "A" gives "A".
            const std::string name = group.empty() || group == label ? label : group + " " + label;
            config.rows.push_back(QStringLiteral("<tr><td>%1</td><td>%2</td></tr>\n")
                                      .arg(Escaped(name), Escaped(ShownValueText(setting, RawValue(report.config, setting)))));
        }
        pieces.tables.push_back(std::move(config));
    }

    // The same steps in the same order as the images in CheckReportPdf. CheckStep::Speed is the
    // one titled as full travel.
    for (CheckStep step : {CheckStep::Step, CheckStep::Speed}) {
        if (!HasTraces(report, step))
            continue;
        // The title serves twice, as heading and as alternative text, because %1 occurs twice. The
        // height is left out, so the image keeps its proportions at the shown width.
        pieces.plots.push_back(QStringLiteral("<h2>%1</h2>\n<p><img src=\"%2\" width=\"%3\" alt=\"%1\"></p>\n")
                                   .arg(TraceTitle(step), plotSource(step))
                                   .arg(PLOT_SHOWN_WIDTH));
    }
    return pieces;
}

QString Document(const QString& body)
{
    // The body goes in as it is, so its text must be escaped already. CheckReportPdf calls this
    // once per page, which gives the pages the same style as the HTML file.
    return QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Servo health check</title>\n"
                          "<style>") +
           STYLE + QStringLiteral("</style>\n</head><body>\n") + body + QStringLiteral("</body></html>\n");
}

// The document; `plotSource(step)` is the src of a plot's image.
template <typename Source>
QString Html(const CheckReport& report, const CheckReportInfo& info, Source plotSource)
{
    const Pieces pieces = Build(report, info, plotSource);
    QString body = pieces.head;
    // The measurements, the plots, then the configuration.
    for (size_t i = 0; i < pieces.tables.size(); ++i) {
        body += pieces.tables[i].open;
        for (const QString& row : pieces.tables[i].rows)
            body += row;
        body += QStringLiteral("</table>\n");
        // Index 0 is the measurements table, so the plots land between it and the configuration.
        // CheckReportPdf spells out the same order by hand; a change here needs one there.
        if (i == 0) {
            for (const QString& plot : pieces.plots)
                body += plot;
        }
    }
    return Document(body);
}

// In the PDF these names are both the src in the markup and the address under which the image is
// registered with the document. The two must be equal, or the image is not found.
QString PlotName(CheckStep step)
{
    return step == CheckStep::Step ? QStringLiteral("plot-step.png") : QStringLiteral("plot-travel.png");
}

QByteArray Png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

// Works in two passes: the first finds the range of the axes over the step's traces, the second
// draws grid, traces and legend with that range. Sizes are derived from the image's height, so a
// larger image has thicker lines and bigger text rather than more empty space.
QImage CheckTracePlot(const CheckReport& report, CheckStep step, const QSize& size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    std::vector<const CheckTrace*> traces;
    for (const CheckTrace& trace : report.traces)
        if (trace.step == step && !trace.samples.empty())
            traces.push_back(&trace);

    double tMax = 0;
    double yMin = 1e9;
    double yMax = -1e9;
    for (const CheckTrace* trace : traces) {
        for (const ScopeSample& s : trace->samples) {
            tMax = std::max(tMax, s.t - trace->stepTime);
            // The goal and the starting position count as well as the samples, so the dashed line
            // stays inside the plot even when the servo never got there.
            yMin = std::min({yMin, double(s.position), double(trace->goal), double(trace->from)});
            yMax = std::max({yMax, double(s.position), double(trace->goal), double(trace->from)});
        }
    }
    // With no trace the limits still hold their starting values of 1e9 and -1e9, so a plain range
    // replaces them and an empty grid is drawn.
    if (traces.empty()) {
        yMin = 0;
        yMax = 1023;
        tMax = 1;
    }
    // A single sample at the moment of the step leaves the time span at zero, and x() divides by
    // it.
    if (!(tMax > 0))
        tMax = 0.1;
    // Positions 300 to 700 get 24 counts on either side, so the axis runs from 276 to 724. The
    // minimum of 5 keeps at least 10 counts between the limits, so that y() does not divide by
    // zero for a servo that did not move.
    const double pad = std::max(5.0, (yMax - yMin) * 0.06);
    yMin -= pad;
    yMax += pad;

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Lengths below are given for an image 320 pixels high. At the report's 640 the scale is 2, so
    // the font is 22 pixels and the grid lines are 2 wide.
    const double scale = size.height() / 320.0;
    QFont font = painter.font();
    font.setPixelSize(std::max(8, int(11 * scale)));
    painter.setFont(font);
    const QFontMetrics metrics(font);
    // The margins come from the font: five digits of room at the left, two lines of text below for
    // the time labels and the axis title, and one line above for the legend.
    const int left = metrics.horizontalAdvance(QStringLiteral("00000")) + int(14 * scale);
    const int bottom = metrics.height() * 2 + int(10 * scale);
    const int top = metrics.height() + int(12 * scale);
    const QRectF plot(left, top, size.width() - left - 12 * scale, size.height() - top - bottom);
    const auto x = [&](double t) { return plot.left() + t / tMax * plot.width(); };
    // Image rows count downwards while positions count upwards, hence the subtraction from the
    // bottom edge.
    const auto y = [&](double v) { return plot.bottom() - (v - yMin) / (yMax - yMin) * plot.height(); };

    // Grid and scales.
    painter.setPen(QPen(QColor(0xdd, 0xdd, 0xdd), scale));
    const double tStep = TickStep(tMax, 8);
    const double yStep = TickStep(yMax - yMin, 6);
    // The step is added up in floating point, so the sum can end a hair above tMax; the small
    // allowance keeps the last grid line.
    for (double t = 0; t <= tMax + 1e-9; t += tStep) {
        painter.setPen(QPen(QColor(0xdd, 0xdd, 0xdd), scale));
        painter.drawLine(QPointF(x(t), plot.top()), QPointF(x(t), plot.bottom()));
        painter.setPen(Qt::black);
        const QString label = Number(t);
        painter.drawText(QPointF(x(t) - metrics.horizontalAdvance(label) / 2.0, plot.bottom() + metrics.ascent() + 4 * scale),
                         label);
    }
    // Starts at the first multiple of the step inside the range, so that the labels are round:
    // from 137 with a step of 50 the first line is at 150.
    for (double v = std::ceil(yMin / yStep) * yStep; v <= yMax; v += yStep) {
        painter.setPen(QPen(QColor(0xdd, 0xdd, 0xdd), scale));
        painter.drawLine(QPointF(plot.left(), y(v)), QPointF(plot.right(), y(v)));
        painter.setPen(Qt::black);
        const QString label = Number(v);
        painter.drawText(QPointF(plot.left() - metrics.horizontalAdvance(label) - 5 * scale, y(v) + metrics.ascent() / 2.0 - 1),
                         label);
    }
    painter.setPen(QPen(Qt::black, scale));
    painter.drawRect(plot);
    const QString xTitle = QStringLiteral("time since the goal was written (s)");
    painter.drawText(QPointF(plot.center().x() - metrics.horizontalAdvance(xTitle) / 2.0,
                             size.height() - metrics.descent() - 4 * scale),
                     xTitle);
    painter.drawText(QPointF(4 * scale, top - 6 * scale), QStringLiteral("position (counts); goal dashed"));

    // The traces, and the legend along the top.
    double legendX = plot.right();
    // Runs from the last trace to the first because the legend is filled from the right edge
    // leftwards. The entries thus read in the traces' order, and the first trace is painted last,
    // on top of the others.
    for (size_t i = traces.size(); i-- > 0;) {
        const CheckTrace& trace = *traces[i];
        // The index is the trace's place among those plotted, so the colours follow the plot and
        // start again with the fourth trace.
        const QColor colour = TRACE_COLOURS[i % 3];
        painter.setPen(QPen(colour, 1.5 * scale, Qt::DashLine));
        painter.drawLine(QPointF(x(0), y(trace.goal)), QPointF(x(tMax), y(trace.goal)));
        QPainterPath path;
        // The curve starts at the old position at time zero, so the wait before the first sample
        // shows as part of the line.
        path.moveTo(x(0), y(trace.from));
        for (const ScopeSample& s : trace.samples)
            path.lineTo(x(s.t - trace.stepTime), y(s.position));
        painter.setPen(QPen(colour, 2 * scale));
        painter.drawPath(path);
        // Each sample marked, so that a response covered by few samples is
        // not taken for a smooth curve.
        painter.setBrush(colour);
        for (const ScopeSample& s : trace.samples)
            painter.drawEllipse(QPointF(x(s.t - trace.stepTime), y(s.position)), 2.2 * scale, 2.2 * scale);
        painter.setBrush(Qt::NoBrush);
        const QString label = QStringLiteral("%1: %2 \u2192 %3").arg(QString::fromStdString(trace.name)).arg(trace.from).arg(trace.goal);
        legendX -= metrics.horizontalAdvance(label) + 30 * scale;
        painter.drawLine(QPointF(legendX, top - 10 * scale), QPointF(legendX + 18 * scale, top - 10 * scale));
        painter.setPen(Qt::black);
        painter.drawText(QPointF(legendX + 22 * scale, top - 6 * scale), label);
    }
    // Painting is ended by hand because the painter is still in scope when the image is returned.
    painter.end();
    return image;
}

QString CheckReportHtml(const CheckReport& report, const CheckReportInfo& info)
{
    // The image's bytes are written into the src itself, so the file can be moved or mailed
    // without companions.
    return Html(report, info, [&report](CheckStep step) {
        return QStringLiteral("data:image/png;base64,") +
               QString::fromLatin1(Png(CheckTracePlot(report, step, PLOT_PIXELS)).toBase64());
    });
}

QByteArray CheckReportPdf(const CheckReport& report, const CheckReportInfo& info)
{
    // Laid out page by page on an A4 page of 794 x 1123 document pixels
    // (96 per inch) with 2 cm margins, each page its own document: a table
    // row that does not fit on a page goes whole to the next, with the
    // table's header row again above it.
    const QSizeF page(794, 1123);
    constexpr double MARGIN = 76;
    // The plots are drawn once and reused: laidOut hands them to each trial document as well as to
    // the final ones.
    std::vector<std::pair<QUrl, QImage>> images;
    for (CheckStep step : {CheckStep::Step, CheckStep::Speed})
        if (HasTraces(report, step))
            images.push_back({QUrl(PlotName(step)), CheckTracePlot(report, step, PLOT_PIXELS)});
    // Measuring and drawing share this setup, so a page that was found to fit comes out the same
    // when it is painted. The resources are added before setHtml so that the images, and with them
    // their heights, are there for the layout.
    const auto laidOut = [&](const QString& body, QTextDocument& document) {
        for (const auto& [url, image] : images)
            document.addResource(QTextDocument::ImageResource, url, image);
        document.setDocumentMargin(MARGIN);
        document.setPageSize(page);
        document.setHtml(Document(body));
    };
    // Lays out the whole page so far for each piece tried. That costs time, but gives the real
    // height with wrapped notes and images, which could not be told from the text alone.
    const auto fits = [&](const QString& body) {
        QTextDocument document;
        laidOut(body, document);
        return document.pageCount() <= 1;
    };
    const Pieces pieces = Build(report, info, [](CheckStep step) { return PlotName(step); });
    std::vector<QString> pages;
    QString current = pieces.head;
    // `close` is counted in the trial and added to the finished page, but not to `current`, which
    // stays open for the next row. If 30 rows fit and the 31st does not, the page is closed after
    // 30 and the next starts with the table's head and row 31.
    const auto place = [&](const QString& piece, const QString& again, const QString& close) {
        // `again`: what a new page starts with before it (a table's head).
        if (fits(current + piece + close)) {
            current += piece;
            return;
        }
        pages.push_back(current + close);
        current = again + piece;
    };
    const auto table = [&](const Table& t) {
        const QString close = QStringLiteral("</table>\n");
        current += t.open;
        bool first = true;
        for (const QString& row : t.rows) {
            if (first && !fits(current + row + close)) {
                // Not even the first row fits under the heading: the table
                // begins on the next page.
                current.chop(t.open.size());
                pages.push_back(current);
                current = t.open;
            }
            first = false;
            place(row, t.open, close);
        }
        current += close;
    };
    if (!pieces.tables.empty())
        table(pieces.tables[0]);
    for (const QString& plot : pieces.plots)
        place(plot, QString(), QString());
    for (size_t i = 1; i < pieces.tables.size(); ++i)
        table(pieces.tables[i]);
    pages.push_back(current);

    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly))
        return QByteArray();
    {
        QPdfWriter writer(&buffer);
        writer.setTitle(QStringLiteral("Servo health check"));
        writer.setCreator(QStringLiteral("Quelmar"));
        // The printer margins are zero because each document already has its own margin; setting
        // both would indent the text twice.
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0),
                                         QPageLayout::Millimeter));
        writer.setResolution(300);
        QPainter painter;
        if (!painter.begin(&writer))
            return QByteArray();
        // From document pixels to the writer's dots. A4 at 300 dots per inch is about 2480 dots
        // wide, so the scale is near 3.12.
        const double scale = double(writer.width()) / page.width();
        for (size_t i = 0; i < pages.size(); ++i) {
            // The writer begins with a page of its own, so a new one is asked for from the second
            // page on.
            if (i > 0 && !writer.newPage())
                return QByteArray();
            QTextDocument document;
            laidOut(pages[i], document);
            // The scale is applied afresh for each page; without save and restore it would
            // multiply from page to page.
            painter.save();
            painter.scale(scale, scale);
            document.drawContents(&painter, QRectF(QPointF(0, 0), page));
            painter.restore();
        }
        painter.end();
    }
    // The inner block has ended by now, so painter and writer are gone before the buffer they
    // wrote into is closed.
    buffer.close();
    return bytes;
}

CheckReportForm CheckReportFormOf(const QString& path)
{
    // Only what follows the last dot counts: "servo.1.PDF" is a PDF, "servo.pdf.txt" is unknown.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("pdf"))
        return CheckReportForm::Pdf;
    if (suffix == QLatin1String("html") || suffix == QLatin1String("htm"))
        return CheckReportForm::Html;
    return CheckReportForm::Unknown;
}

SaveResult SaveCheckReport(const QString& path, const CheckReport& report, const CheckReportInfo& info)
{
    switch (CheckReportFormOf(path)) {
    case CheckReportForm::Pdf: {
        const QByteArray pdf = CheckReportPdf(report, info);
        // CheckReportPdf signals failure with empty bytes. Stopping here means that
        // SaveFileAtomically is not called with them.
        if (pdf.isEmpty())
            return SaveResult::Failure("the PDF could not be made");
        return SaveFileAtomically(path, pdf.toStdString());
    }
    case CheckReportForm::Html: return SaveFileAtomically(path, CheckReportHtml(report, info).toUtf8().toStdString());
    default: return SaveResult::Failure("a report is a .pdf or an .html file");
    }
}
