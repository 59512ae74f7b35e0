// The time to write a health check's report (target: under 1 s): a check
// of the healthy simulated servo in virtual time, then its report made and
// saved as HTML and as PDF (A4) in a temporary folder, the atomic save and
// its fsync included. Run by hand: build/bench/bench_report (a few seconds).

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QTemporaryDir>

#include "benchutil.h"
#include "link/protocol.h"
#include "link/servosession.h"
#include "link/servousb.h"
#include "report/checkdocument.h"
#include "sim/simhid.h"

namespace {

const CheckReport& Report()
{
    static const CheckReport report = [] {
        CSimHidBackend backend{SimTime::Virtual};
        backend.AddProgrammer();
        CServoUsb link{nullptr, backend};
        link.Connect();
        link.SendCommand(PGM_CMD_PULSE_OFF);
        link.SendCommand(PGM_CMD_BUS_MODE);
        CServoSession session{link};
        CSimClock& clock = backend.Clock();
        CheckEnv env;
        env.cancelled = [] { return false; };
        env.wait = [&clock](int ms) {
            clock.AdvanceMs(ms);
            return true;
        };
        return RunHealthCheck(session, GenericCheckProfile(), env);
    }();
    return report;
}

double g_ms[2] = {std::nan(""), std::nan("")};

void Save(benchmark::State& state, const char* name, int slot)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QString::fromLatin1(name));
    CheckReportInfo info;
    info.time = QDateTime::currentDateTimeUtc();
    info.station = QStringLiteral("bench");
    info.programmer = QStringLiteral("simulated programmer");
    const CheckReport& report = Report();
    double total = 0;
    for (auto _ : state) {
        const auto start = benchutil::Clock::now();
        const SaveResult saved = SaveCheckReport(path, report, info);
        total += benchutil::Ms(benchutil::Clock::now() - start);
        if (!saved.ok())
            state.SkipWithError(saved.error().c_str());
    }
    g_ms[slot] = total / double(state.iterations());
}

void BM_ReportHtml(benchmark::State& state) { Save(state, "report.html", 0); }
void BM_ReportPdf(benchmark::State& state) { Save(state, "report.pdf", 1); }
BENCHMARK(BM_ReportHtml)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ReportPdf)->Unit(benchmark::kMillisecond)->Iterations(10);

void PrintSummary()
{
    for (int i = 0; i < 2; ++i)
        if (!std::isnan(g_ms[i]))
            std::printf("report as %s: %.0f ms to make and save (target < 1000: %s)\n", i ? "PDF" : "HTML", g_ms[i],
                        g_ms[i] < 1000 ? "met" : "MISSED");
}

} // namespace

int main(int argc, char** argv)
{
    return benchutil::RunWithQt<QGuiApplication>(argc, argv, PrintSummary);
}
