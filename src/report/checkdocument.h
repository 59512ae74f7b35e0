#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QString>

#include "base/atomicsave.h"
#include "check/healthcheck.h"

// A health check's report for people: HTML and PDF (A4). Drawing needs a
// QGuiApplication.

// Where and when the check ran, for the report's head.
struct CheckReportInfo {
    QDateTime time;     // the check's start
    QString station;    // the host name
    QString programmer; // the programmer's device path, "... (simulated programmer)", ...
    QString batch;      // the batch the servo was checked in ("" outside a batch)
};

// The traces of `step` (the step responses or the full travels) on one
// plot: position in counts against the time since the goal write, the goal
// dashed, one colour per trace and a legend. `size` in pixels.
QImage CheckTracePlot(const CheckReport& report, CheckStep step, const QSize& size);

// One HTML file: the plots inside it as PNG data.
QString CheckReportHtml(const CheckReport& report, const CheckReportInfo& info);

// The same as a PDF of A4 pages; empty when Qt could not write it.
QByteArray CheckReportPdf(const CheckReport& report, const CheckReportInfo& info);

enum class CheckReportForm { Html, Pdf, Unknown };
// By the extension, in any case: ".pdf", ".html" or ".htm".
CheckReportForm CheckReportFormOf(const QString& path);

// Writes the report to `path` in the form its extension names, through the
// atomic save. Not saved, with the reason, for another extension.
SaveResult SaveCheckReport(const QString& path, const CheckReport& report, const CheckReportInfo& info);
