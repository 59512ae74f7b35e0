// The health check's own time on the servo (target: at most 45 s of servo
// time for the healthy servo at usb-low-speed), and each of its figures
// against the simulated servo's true trajectory at every link profile. The
// check runs in virtual time: what is measured is the servo's time the check
// takes, not the machine's. Run by hand: build/bench/bench_check (under a
// second).

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "check/checkreport.h"
#include "check/healthcheck.h"
#include "link/protocol.h"
#include "link/servosession.h"
#include "link/servousb.h"
#include "scope/stepmetrics.h"
#include "sim/simhid.h"
#include "sim/simlinkprofile.h"

namespace {

struct Run {
    CheckReport report;
    std::vector<SimTrajectoryPoint> truth;
};

Run CheckAt(SimLinkProfile profile)
{
    CSimHidBackend backend{SimTime::Virtual};
    backend.SetLinkProfile(profile);
    CSimProgrammer& programmer = backend.AddProgrammer();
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
    programmer.StartTrajectory(500);
    Run run;
    run.report = RunHealthCheck(session, GenericCheckProfile(), env);
    run.truth = programmer.Trajectory();
    return run;
}

// The true response to the first goal step from `from` to `to`, read
// without a link (whole counts every 0.5 ms).
StepMetrics TrueStep(const std::vector<SimTrajectoryPoint>& truth, int from, int to)
{
    for (size_t i = 1; i < truth.size(); ++i) {
        if (truth[i].goal != to || truth[i - 1].goal != from)
            continue;
        std::vector<ScopeSample> samples;
        for (size_t j = i; j < truth.size() && truth[j].goal == to; ++j) {
            ScopeSample s;
            s.t = truth[j].t;
            s.position = int16_t(std::lround(truth[j].position));
            samples.push_back(s);
        }
        return ComputeStepMetrics(samples, (truth[i - 1].t + truth[i].t) / 2, int(std::lround(truth[i - 1].position)),
                                  to);
    }
    return StepMetrics();
}

const CheckLine* Line(const CheckReport& report, const char* key)
{
    for (const CheckLine& line : report.lines)
        if (std::string(line.measure->key) == key)
            return &line;
    return nullptr;
}

std::string Measured(const CheckLine* line, double scale)
{
    if (!line || std::isnan(line->value))
        return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%.1f ± %.1f", line->value * scale, line->resolution * scale);
    return text;
}

} // namespace

int main()
{
    Run runs[3];
    for (size_t p = 0; p < 3; ++p)
        runs[p] = CheckAt(ALL_SIM_LINK_PROFILES[p]);

    for (size_t p = 0; p < 3; ++p) {
        const CheckReport& r = runs[p].report;
        std::printf("%s: %s, %.1f s of servo time (%s)\n", SimLinkProfileName(ALL_SIM_LINK_PROFILES[p]),
                    CheckOutcomeText(r).c_str(), r.seconds, r.link.c_str());
        for (const CheckStepTime& s : r.steps) {
            std::printf("  %-24s %6.2f s", CheckStepName(s.step), s.seconds);
            if (s.repeats)
                std::printf("  (%d moves repeated)", s.repeats);
            std::printf("\n");
        }
    }
    const bool within = runs[1].report.seconds <= 45;
    std::printf("usb-low-speed: %.1f s of servo time, target at most 45 s: %s\n\n", runs[1].report.seconds,
                within ? "met" : "NOT MET");

    // Each time figure: the truth, and what the check measured at each
    // profile (value ± resolution), in ms (s/60° in ms/60°).
    std::printf("%-22s %10s %18s %18s %18s\n", "figure (ms)", "truth", "fast", "usb-low-speed", "usb-low-speed-20");
    const struct {
        const char* key;
        int from, to;
        int which; // 0 rise, 1 settling, 2 s/60° of the travel
    } figures[] = {
        {"step.small.rise_s", 491, 531, 0},     {"step.small.settling_s", 491, 531, 1},
        {"step.medium.rise_s", 461, 561, 0},    {"step.medium.settling_s", 461, 561, 1},
        {"step.large.rise_s", 361, 661, 0},     {"step.large.settling_s", 361, 661, 1},
        {"speed.up_s60", 256, 767, 2},          {"speed.down_s60", 767, 256, 2},
    };
    for (const auto& f : figures) {
        const StepMetrics truth = TrueStep(runs[0].truth, f.from, f.to);
        const double t = f.which == 0 ? truth.rise.value : f.which == 1 ? truth.settling.value : truth.secPer60.value;
        std::printf("%-22s %10.1f %18s %18s %18s\n", f.key, t * 1000, Measured(Line(runs[0].report, f.key), 1000).c_str(),
                    Measured(Line(runs[1].report, f.key), 1000).c_str(),
                    Measured(Line(runs[2].report, f.key), 1000).c_str());
    }
    std::printf("%-22s %10.1f %18s %18s %18s\n", "response.delay_ms", 0.0,
                Measured(Line(runs[0].report, "response.delay_ms"), 1).c_str(),
                Measured(Line(runs[1].report, "response.delay_ms"), 1).c_str(),
                Measured(Line(runs[2].report, "response.delay_ms"), 1).c_str());
    return within ? 0 : 1;
}
