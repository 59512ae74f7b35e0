// The health check's report as HTML and PDF: checks of simulated servos in
// virtual time, written, rendered with poppler (pdftoppm, pdftotext; those
// cases are skipped when it is missing) and read back.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>

#include <set>

#include <sstream>

#include "check/checkreport.h"
#include "cli/cli.h"
#include "decimalcomma.h"
#include "report/checkdocument.h"
#include "settings/settingtable.h"
#include "settings/settingvalues.h"
#include "wornservo.h"

namespace {

// Runs one health check on a simulated servo whose wear is named by `wear` and returns the report
// by value, so the result outlives the rig it came from.
CheckReport RunCheck(const std::string& wear)
{
    WornServoRig sim(wear);
    // The session and the environment both come from `sim`, so the rig has to stay alive until the
    // check returns.
    return RunHealthCheck(sim.session, GenericCheckProfile(), sim.Env());
}

// The check runs on the first call only; the function-local static then hands the same object to
// each later caller. Tests share it read-only, and its fixed address lets them tell the two
// reports apart by pointer.
const CheckReport& Healthy()
{
    static const CheckReport report = RunCheck("healthy");
    return report;
}

const CheckReport& Overshooting()
{
    static const CheckReport report = RunCheck("worn-overshoot");
    return report;
}

// Fixed details for the report's header. The time is given in UTC, so the expected text
// "2026-03-14 09:26:53 UTC" doesn't depend on the machine's time zone.
CheckReportInfo Info()
{
    CheckReportInfo info;
    info.time = QDateTime(QDate(2026, 3, 14), QTime(9, 26, 53), Qt::UTC);
    info.station = QStringLiteral("bench-7");
    info.programmer = QStringLiteral("simulated programmer");
    return info;
}

// Gives an empty array when the file can't be opened, so a missing report shows up as a failed
// comparison in the calling test.
QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The text poppler reads from a PDF, or a null array with `why` when it is
// not installed.
QByteArray PdfText(const QString& pdf, std::string* why)
{
    // Looking for pdftotext stands in for pdfinfo and pdftoppm as well, which belong to the same
    // package.
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty()) {
        *why = "pdftotext is not installed (package poppler-utils)";
        return QByteArray();
    }
    QProcess process;
    // "-layout" keeps the columns of a table row side by side in the text, and the final "-" sends
    // the text to standard output instead of a file.
    process.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    process.waitForFinished(30000);
    // The ligatures of "fi" and "fl" as two letters.
    return process.readAllStandardOutput().replace("\xEF\xAC\x81", "fi").replace("\xEF\xAC\x82", "fl");
}

} // namespace

// The check keeps the moves it plots: two full travels, three steps, each
// from the goal write until the servo stood at its goal.
TEST(CheckReportDocument, TheCheckKeepsTheTravelsAndStepResponsesItPlots)
{
    const CheckReport& report = Healthy();
    ASSERT_TRUE(report.Passed());
    std::vector<std::string> names;
    for (const CheckTrace& trace : report.traces) {
        names.push_back(trace.name);
        // Must stop the test here, because front() and back() below are undefined on an empty
        // vector.
        ASSERT_FALSE(trace.samples.empty()) << trace.name;
        EXPECT_GE(trace.samples.front().t, trace.stepTime) << trace.name;
        EXPECT_NEAR(trace.samples.back().position, trace.goal, 3) << trace.name;
        // Keeps the check above meaningful: a servo that never left `from` would be more than 30
        // away from the goal, far outside the tolerance of 3.
        EXPECT_GT(std::abs(trace.goal - trace.from), 30) << trace.name;
    }
    // Comparing whole vectors fixes the order as well as the names, and rules out an extra trace.
    EXPECT_EQ(names, (std::vector<std::string>{"up", "down", "small", "medium", "large"}));

    // Each trace of a plot in its own colour, over a white ground.
    const QImage plot = CheckTracePlot(report, CheckStep::Step, QSize(800, 320));
    // Collects each distinct colour of the image. pixel() returns the alpha in the top byte, so
    // the mask turns 0xFF1F77B4 into 0x1F77B4 for the lookup below.
    std::set<QRgb> colours;
    for (int y = 0; y < plot.height(); ++y)
        for (int x = 0; x < plot.width(); ++x)
            colours.insert(plot.pixel(x, y) & 0xFFFFFF);
    // The match is exact, so each of the three step traces needs at least one pixel in its full
    // colour; a shade blended with the background doesn't count.
    for (QRgb trace : {0x1f77b4u, 0xd62728u, 0x2ca02cu})
        EXPECT_TRUE(colours.count(trace)) << std::hex << trace;
}

TEST(CheckReportDocument, PdfIsA4AndHoldsTheVerdictMeasurementsAndConfiguration)
{
    QTemporaryDir dir;
    for (const CheckReport* report : {&Healthy(), &Overshooting()}) {
        // Comparing addresses works because both functions return a reference to one static
        // object.
        const bool healthy = report == &Healthy();
        SCOPED_TRACE(healthy ? "healthy" : "worn-overshoot");
        // Both reports share one folder, so their PDFs, and the page images named after them, need
        // different names.
        const QString pdf = dir.filePath(healthy ? "healthy.pdf" : "worn.pdf");
        const SaveResult saved = SaveCheckReport(pdf, *report, Info());
        ASSERT_TRUE(saved.ok()) << saved.error();
        const QByteArray bytes = ReadFile(pdf);
        ASSERT_TRUE(bytes.startsWith("%PDF-")) << bytes.left(16).toStdString();

        std::string why;
        // Saving and the "%PDF-" signature are checked before this point, so they are tested for
        // the healthy report even without poppler. The skip ends the whole test, not just this
        // round of the loop.
        const QByteArray text = PdfText(pdf, &why);
        if (text.isNull())
            GTEST_SKIP() << why;
        QProcess info;
        info.start(QStringLiteral("pdfinfo"), {pdf});
        ASSERT_TRUE(info.waitForFinished(30000));
        // A4 is 210 x 297 mm, which at 72 points to the inch is 595.3 x 841.9 points, shown by
        // pdfinfo as 595 x 842.
        EXPECT_TRUE(info.readAllStandardOutput().contains("595 x 842 pts (A4)")) << "not A4";
        EXPECT_TRUE(text.contains(healthy ? "Servo health check: PASS" : "Servo health check: FAIL"))
            << text.left(400).toStdString();
        EXPECT_TRUE(text.contains("bench-7"));
        EXPECT_TRUE(text.contains("2026-03-14 09:26:53 UTC"));
        EXPECT_TRUE(text.contains("step.large.overshoot_pct"));
        // The "fi" in "Configuration" can come out of the PDF as a single ligature; this matches
        // because PdfText turns it back into two letters.
        EXPECT_TRUE(text.contains("Configuration at the start"));
        const SettingInfo& max = Setting(SettingId::MaxAngle);
        // The expected text is built from the report's own configuration with the settings'
        // formatter, so no angle is written into the test.
        EXPECT_TRUE(text.contains(QByteArray::fromStdString(ShownValueText(max, RawValue(report->config, max)))));

        // Every page renders.
        QProcess render;
        // The last argument is only a prefix: pdftoppm adds the page number and ".png", which the
        // "healthy-*.png" and "worn-*.png" patterns below pick up.
        render.start(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("40"),
                                                  pdf, dir.filePath(healthy ? "healthy" : "worn")});
        ASSERT_TRUE(render.waitForFinished(60000));
        EXPECT_EQ(render.exitCode(), 0) << render.readAllStandardError().toStdString();
        const QStringList pages =
            QDir(dir.path()).entryList({QString::fromLatin1(healthy ? "healthy-*.png" : "worn-*.png")});
        EXPECT_GE(pages.size(), 2) << "the measurements, plots and configuration take more than one page";
        for (const QString& page : pages) {
            const QImage image(dir.filePath(page));
            ASSERT_FALSE(image.isNull()) << page.toStdString();
            // 210 x 297 mm at 40 dpi.
            EXPECT_NEAR(image.width(), 331, 2);
            // 297 / 25.4 * 40 gives 467.7 pixels and 210 / 25.4 * 40 gives 330.7; the tolerance of
            // 2 allows for rounding.
            EXPECT_NEAR(image.height(), 468, 2);
        }
    }
}

TEST(CheckReportDocument, HtmlIsOneFileWithItsPlotsTheSameInEveryLocale)
{
    // Has to be constructed before the HTML is made. It lives until the end of the test, so the
    // numbers formatted for comparison below are made under it too.
    const DecimalCommaLocale comma;
    const QString html = CheckReportHtml(Overshooting(), Info());
    EXPECT_NE(html.indexOf(QStringLiteral("Servo health check: <span style=\"color: #b3261e\">FAIL</span>")), -1);
    // The images are embedded as base64 data, which is what lets the report be a single file.
    EXPECT_EQ(html.count(QStringLiteral("<img src=\"data:image/png;base64,")), 2);
    EXPECT_NE(html.indexOf(QStringLiteral("simulated programmer")), -1);
    // The failing line, in red with its limit.
    const int overshoot = html.indexOf(QStringLiteral("step.large.overshoot_pct"));
    ASSERT_NE(overshoot, -1);
    // Cuts out the text from the key to the end of its table row, so a FAIL or a number in another
    // row can't satisfy the checks below.
    const QString row = html.mid(overshoot, html.indexOf(QStringLiteral("</tr>"), overshoot) - overshoot);
    EXPECT_NE(row.indexOf(QStringLiteral("#b3261e\">FAIL")), -1) << row.toStdString();
    EXPECT_NE(row.indexOf(QString::fromStdString(GenericCheckProfile().Limit("step.large.overshoot_pct")->Text())), -1);
    const CheckLine* line = nullptr;
    // The pointer stays valid after the loop because Overshooting() returns a static report, not a
    // temporary one.
    for (const CheckLine& l : Overshooting().lines)
        if (std::string(l.measure->key) == "step.large.overshoot_pct")
            line = &l;
    ASSERT_TRUE(line);
    EXPECT_NE(row.indexOf(QString::fromStdString(CheckNumberText(line->value))), -1) << row.toStdString();
    if (comma.Active()) {
        EXPECT_EQ(QString::fromStdString(CheckNumberText(line->value)).indexOf(QLatin1Char(',')), -1);
    }
}

TEST(CheckReportDocument, SavedThroughTheAtomicSaveNeverThroughALinkAndFailuresTold)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("elsewhere.html");
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("keep me");
    // Closing flushes the buffered text to disk before the save, so the later comparison reads the
    // real content.
    file.close();
    const QString link = dir.filePath("report.html");
    ASSERT_TRUE(QFile::link(target, link));
    ASSERT_TRUE(SaveCheckReport(link, Healthy(), Info()).ok());
    // Together these three checks show that the save replaced the link itself: the name is now a
    // regular file, it holds the report, and the old target is unchanged.
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(ReadFile(link).startsWith("<!DOCTYPE html>"));
    EXPECT_EQ(ReadFile(target), QByteArray("keep me"));

    const SaveResult other = SaveCheckReport(dir.filePath("report.txt"), Healthy(), Info());
    EXPECT_FALSE(other.ok());
    EXPECT_EQ(other.error(), "a report is a .pdf or an .html file");
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("report.txt")));
    // The extension is a valid one, so the error comes from the missing folder, which saving
    // doesn't create.
    const SaveResult nowhere = SaveCheckReport(dir.filePath("no/such/folder.pdf"), Healthy(), Info());
    EXPECT_FALSE(nowhere.ok());
    EXPECT_EQ(nowhere.error(), "No such file or directory");
}

// quelmar-cli check --report on the simulated programmer in virtual time:
// the extension chooses the form; one it does not know is bad usage before
// the programmer is opened.
TEST(CheckReportDocument, CliCheckWritesTheReportItsExtensionNames)
{
    QTemporaryDir dir;
    CSimHidBackend backend{SimTime::Virtual};
    CSimProgrammer& programmer = backend.AddProgrammer();
    CliEnv env;
    env.nowUs = [&backend] { return backend.Clock().NowUs(); };
    // Waiting moves the simulated clock forward instead of sleeping, and nowUs reads that same
    // clock, so the command's waits take no real time.
    env.waitMs = [&backend](int ms) {
        backend.Clock().AdvanceMs(ms);
        return true;
    };
    env.stopRequested = [] { return false; };
    // Runs the command line with the program name put in front of `args`. `err` is overwritten on
    // each call, so it holds the errors of the latest run only.
    const auto run = [&](const QStringList& args, std::string* err) {
        std::ostringstream out, errors;
        const int status = RunCli(QStringList{QStringLiteral("quelmar-cli")} + args, backend, out, errors, env);
        *err = errors.str();
        return status;
    };
    std::string err;
    EXPECT_EQ(run({"check", "--report", dir.filePath("report.odt")}, &err), CLI_EXIT_USAGE);
    EXPECT_NE(err.find("a report is a .pdf or an .html file"), std::string::npos) << err;
    EXPECT_EQ(programmer.OpenCount(), 0);

    // No servo: nothing to report, and it says so.
    programmer.SetServoAttached(false);
    EXPECT_EQ(run({"check", "--report", dir.filePath("none.pdf")}, &err), CLI_EXIT_FAILED);
    EXPECT_NE(err.find("no report was written to "), std::string::npos) << err;
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("none.pdf")));
    programmer.SetServoAttached(true);

    // The upper-case name checks that the extension is recognised whatever its case. The test's
    // own endsWith("html") is case-sensitive and sends that name to the PDF branch.
    for (const char* name : {"report.html", "REPORT.PDF"}) {
        SCOPED_TRACE(name);
        const QString path = dir.filePath(name);
        ASSERT_EQ(run({"check", "--report", path}, &err), CLI_EXIT_OK) << err;
        const QByteArray bytes = ReadFile(path);
        if (QByteArray(name).endsWith("html")) {
            EXPECT_TRUE(bytes.contains("Servo health check: <span style=\"color: #1e7b34\">PASS</span>"));
            // The command is given no station, and the report shows this machine's host name,
            // escaped here for HTML as it is in the report.
            EXPECT_TRUE(bytes.contains("<td>" + QSysInfo::machineHostName().toHtmlEscaped().toUtf8() + "</td>"));
            EXPECT_TRUE(bytes.contains("<h2>Full travel</h2>"));
        } else {
            EXPECT_TRUE(bytes.startsWith("%PDF-"));
        }
    }
}

// The PDF as poppler reads it: no measurement's row split over two pages
// (its plain name and its key on the same page, the key and the unit whole),
// the failed lines on page 1, and the station's identity.
TEST(CheckReportDocument, NoRowIsSplitNoKeyOrUnitBrokenAndPageOneListsWhatFailed)
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath("worn.pdf");
    CheckReportInfo info = Info();
    info.batch = QStringLiteral("batch 17");
    info.programmer = QStringLiteral("/dev/hidraw3");
    ASSERT_TRUE(SaveCheckReport(pdf, Overshooting(), info).ok());
    std::string why;
    const QByteArray text = PdfText(pdf, &why);
    if (text.isNull())
        GTEST_SKIP() << why;
    // pdftotext puts a form feed after each page, so an index in this list is the page number less
    // one: pages[0] is page 1.
    const QList<QByteArray> pages = text.split('\f');
    ASSERT_GE(pages.size(), 2);
    for (const CheckLine& line : Overshooting().lines) {
        SCOPED_TRACE(line.measure->key);
        int page = -1;
        for (int i = 0; i < pages.size() && page < 0; ++i) {
            // A key broken over two lines or two pages matches nowhere and leaves `page` at -1.
            if (pages[i].contains(line.measure->key))
                page = i;
        }
        // Must stop the test here, because `page` is used as an index straight after.
        ASSERT_GE(page, 0) << "the key is not whole on any page";
        EXPECT_TRUE(pages[page].contains(line.measure->name)) << "its name is not on the key's page";
        // Tests the unit's first character: a measure with an empty unit has nothing to look for.
        if (*line.measure->unit)
            EXPECT_TRUE(pages[page].contains(line.measure->unit));
    }
    EXPECT_TRUE(pages[0].contains("Failed"));
    for (const CheckLine* line : Overshooting().Failed())
        EXPECT_TRUE(pages[0].contains(QByteArray::fromStdString(line->measure->name))) << line->measure->name;
    EXPECT_TRUE(pages[0].contains("batch 17"));
    EXPECT_TRUE(pages[0].contains("/dev/hidraw3"));
}
