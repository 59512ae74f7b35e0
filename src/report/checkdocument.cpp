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

QString Number(double value)
{
    return QString::fromStdString(CheckNumberText(value));
}

QString Escaped(const std::string& text)
{
    return QString::fromStdString(text).toHtmlEscaped();
}

// A step for about `ticks` divisions of `span`: 1, 2 or 5 times a power of ten.
double TickStep(double span, int ticks)
{
    if (!(span > 0))
        return 1;
    const double raw = span / ticks;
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

const char* OutcomeColour(const CheckReport& report)
{
    return report.Passed() ? PASS_COLOUR : report.cancelled ? SKIPPED_COLOUR : FAIL_COLOUR;
}

QString TraceTitle(CheckStep step)
{
    return step == CheckStep::Step ? QStringLiteral("Step responses") : QStringLiteral("Full travel");
}

bool HasTraces(const CheckReport& report, CheckStep step)
{
    return std::any_of(report.traces.begin(), report.traces.end(),
                       [step](const CheckTrace& t) { return t.step == step && !t.samples.empty(); });
}

QString TimeText(const QDateTime& time)
{
    return time.isValid() ? time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'")) : QStringLiteral("-");
}

// The document; `plotSource(step)` is the src of a plot's image.
template <typename Source>
QString Html(const CheckReport& report, const CheckReportInfo& info, Source plotSource)
{
    QString html = QStringLiteral(
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Servo health check</title>\n"
        "<style>body { font-family: sans-serif; font-size: 10pt; } "
        "table { border-collapse: collapse; } th, td { padding: 2px 6px; text-align: left; } "
        "th { background-color: #e8e8e8; } h1 { font-size: 16pt; } h2 { font-size: 12pt; }</style>\n"
        "</head><body>\n");
    const QString outcome = QString::fromStdString(CheckOutcomeText(report));
    html += QStringLiteral("<h1>Servo health check: <span style=\"color: %1\">%2</span></h1>\n")
                .arg(QLatin1String(OutcomeColour(report)), outcome);
    html += QStringLiteral("<table>\n");
    const auto row = [&html](const QString& name, const QString& value) {
        html += QStringLiteral("<tr><td><b>%1</b></td><td>%2</td></tr>\n").arg(name, value);
    };
    row(QStringLiteral("Verdict"),
        QStringLiteral("%1: %2 pass, %3 fail, %4 skipped")
            .arg(outcome)
            .arg(report.Count(CheckVerdict::Pass))
            .arg(report.Count(CheckVerdict::Fail))
            .arg(report.Count(CheckVerdict::Skipped)));
    row(QStringLiteral("Profile"), Escaped(report.profile));
    row(QStringLiteral("Time"), TimeText(info.time));
    row(QStringLiteral("Duration"), Number(report.seconds) + QStringLiteral(" s"));
    row(QStringLiteral("Station"), info.station.toHtmlEscaped());
    row(QStringLiteral("Programmer"), info.programmer.toHtmlEscaped());
    if (!report.error.empty())
        row(QStringLiteral("Stopped"), Escaped(report.error));
    if (report.cancelled)
        row(QStringLiteral("Stopped"), QStringLiteral("cancelled"));
    if (!report.restoreError.empty())
        row(QStringLiteral("Warning"), Escaped(report.restoreError));
    html += QStringLiteral("</table>\n");

    html += QStringLiteral("<h2>Measurements</h2>\n<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\" "
                           "width=\"100%\">\n<tr><th width=\"31%\">Measurement</th><th width=\"10%\">Value</th>"
                           "<th width=\"11%\">Unit</th><th width=\"13%\">Limit</th><th width=\"13%\">Verdict</th>"
                           "<th width=\"22%\">Note</th></tr>\n");
    for (const CheckStepTime& step : report.steps) {
        if (!step.ran)
            continue;
        html += QStringLiteral("<tr><td colspan=\"6\" bgcolor=\"#f4f4f4\"><b>%1</b> (%2 s)</td></tr>\n")
                    .arg(QString::fromLatin1(CheckStepName(step.step)), Number(step.seconds));
        for (const CheckLine& line : report.lines) {
            if (line.measure->step != step.step)
                continue;
            html += QStringLiteral("<tr><td>%1<br><small>%2</small></td><td align=\"right\">%3</td><td>%4</td>"
                                   "<td>%5</td><td><b><span style=\"color: %6\">%7</span></b></td><td>%8</td></tr>\n")
                        .arg(Escaped(line.measure->key), Escaped(line.measure->description), Number(line.value),
                             Escaped(line.measure->unit), line.limit.empty() ? QStringLiteral("-") : Escaped(line.limit),
                             QLatin1String(VerdictColour(line.verdict)),
                             QLatin1String(CheckVerdictText(line.verdict)), Escaped(line.note));
        }
    }
    html += QStringLiteral("</table>\n");

    for (CheckStep step : {CheckStep::Step, CheckStep::Speed}) {
        if (!HasTraces(report, step))
            continue;
        html += QStringLiteral("<h2>%1</h2>\n<p><img src=\"%2\" width=\"%3\" alt=\"%1\"></p>\n")
                    .arg(TraceTitle(step), plotSource(step))
                    .arg(PLOT_SHOWN_WIDTH);
    }

    if (report.configRead) {
        html += QStringLiteral("<h2>Configuration at the start</h2>\n<table border=\"1\" cellspacing=\"0\" "
                               "cellpadding=\"3\" width=\"100%\">\n<tr><th width=\"40%\">Setting</th>"
                               "<th width=\"60%\">Value</th></tr>\n");
        for (const SettingInfo& setting : SettingCatalog()) {
            const std::string group = GroupName(setting.group);
            const std::string name = group.empty() || group == setting.label
                                         ? std::string(setting.label)
                                         : group + " " + setting.label;
            html += QStringLiteral("<tr><td>%1</td><td>%2</td></tr>\n")
                        .arg(Escaped(name), Escaped(ShownValueText(setting, RawValue(report.config, setting))));
        }
        html += QStringLiteral("</table>\n");
    }
    html += QStringLiteral("</body></html>\n");
    return html;
}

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
            yMin = std::min({yMin, double(s.position), double(trace->goal), double(trace->from)});
            yMax = std::max({yMax, double(s.position), double(trace->goal), double(trace->from)});
        }
    }
    if (traces.empty()) {
        yMin = 0;
        yMax = 1023;
        tMax = 1;
    }
    if (!(tMax > 0))
        tMax = 0.1;
    const double pad = std::max(5.0, (yMax - yMin) * 0.06);
    yMin -= pad;
    yMax += pad;

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const double scale = size.height() / 320.0;
    QFont font = painter.font();
    font.setPixelSize(std::max(8, int(11 * scale)));
    painter.setFont(font);
    const QFontMetrics metrics(font);
    const int left = metrics.horizontalAdvance(QStringLiteral("00000")) + int(14 * scale);
    const int bottom = metrics.height() * 2 + int(10 * scale);
    const int top = metrics.height() + int(12 * scale);
    const QRectF plot(left, top, size.width() - left - 12 * scale, size.height() - top - bottom);
    const auto x = [&](double t) { return plot.left() + t / tMax * plot.width(); };
    const auto y = [&](double v) { return plot.bottom() - (v - yMin) / (yMax - yMin) * plot.height(); };

    // Grid and scales.
    painter.setPen(QPen(QColor(0xdd, 0xdd, 0xdd), scale));
    const double tStep = TickStep(tMax, 8);
    const double yStep = TickStep(yMax - yMin, 6);
    for (double t = 0; t <= tMax + 1e-9; t += tStep) {
        painter.setPen(QPen(QColor(0xdd, 0xdd, 0xdd), scale));
        painter.drawLine(QPointF(x(t), plot.top()), QPointF(x(t), plot.bottom()));
        painter.setPen(Qt::black);
        const QString label = Number(t);
        painter.drawText(QPointF(x(t) - metrics.horizontalAdvance(label) / 2.0, plot.bottom() + metrics.ascent() + 4 * scale),
                         label);
    }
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
    for (size_t i = traces.size(); i-- > 0;) {
        const CheckTrace& trace = *traces[i];
        const QColor colour = TRACE_COLOURS[i % 3];
        painter.setPen(QPen(colour, 1.5 * scale, Qt::DashLine));
        painter.drawLine(QPointF(x(0), y(trace.goal)), QPointF(x(tMax), y(trace.goal)));
        QPainterPath path;
        path.moveTo(x(0), y(trace.from));
        for (const ScopeSample& s : trace.samples)
            path.lineTo(x(s.t - trace.stepTime), y(s.position));
        painter.setPen(QPen(colour, 2 * scale));
        painter.drawPath(path);
        const QString label = QStringLiteral("%1: %2 \u2192 %3").arg(QString::fromStdString(trace.name)).arg(trace.from).arg(trace.goal);
        legendX -= metrics.horizontalAdvance(label) + 30 * scale;
        painter.drawLine(QPointF(legendX, top - 10 * scale), QPointF(legendX + 18 * scale, top - 10 * scale));
        painter.setPen(Qt::black);
        painter.drawText(QPointF(legendX + 22 * scale, top - 6 * scale), label);
    }
    painter.end();
    return image;
}

QString CheckReportHtml(const CheckReport& report, const CheckReportInfo& info)
{
    return Html(report, info, [&report](CheckStep step) {
        return QStringLiteral("data:image/png;base64,") +
               QString::fromLatin1(Png(CheckTracePlot(report, step, PLOT_PIXELS)).toBase64());
    });
}

QByteArray CheckReportPdf(const CheckReport& report, const CheckReportInfo& info)
{
    QTextDocument document;
    for (CheckStep step : {CheckStep::Step, CheckStep::Speed})
        if (HasTraces(report, step))
            document.addResource(QTextDocument::ImageResource, QUrl(PlotName(step)),
                                 CheckTracePlot(report, step, PLOT_PIXELS));
    document.setHtml(Html(report, info, [](CheckStep step) { return PlotName(step); }));

    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly))
        return QByteArray();
    {
        QPdfWriter writer(&buffer);
        writer.setTitle(QStringLiteral("Servo health check"));
        writer.setCreator(QStringLiteral("Quelmar"));
        // No margins of the writer's own: the document's print keeps 2 cm
        // on every side.
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0),
                                         QPageLayout::Millimeter));
        writer.setResolution(300);
        document.print(&writer);
    }
    buffer.close();
    return bytes;
}

CheckReportForm CheckReportFormOf(const QString& path)
{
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
        if (pdf.isEmpty())
            return SaveResult::Failure("the PDF could not be made");
        return SaveFileAtomically(path, pdf.toStdString());
    }
    case CheckReportForm::Html: return SaveFileAtomically(path, CheckReportHtml(report, info).toUtf8().toStdString());
    default: return SaveResult::Failure("a report is a .pdf or an .html file");
    }
}
