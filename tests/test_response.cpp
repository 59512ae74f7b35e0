// The frequency response against the simulated servo's own motion in virtual
// time: gain and phase against the true response at each link profile, the
// bandwidth, the distortion of a rate-limited servo, the fits on their own,
// what is left on the servo after Cancel, and the CLI's forms.

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "decimalcomma.h"
#include "linkprofiles.h"
#include "response/freqresponse.h"
#include "response/responsereport.h"
#include "simlink.h"
#include "virtualcli.h"
#include "wirelog.h"

namespace {

constexpr double PI = 3.14159265358979323846;

struct ResponseRig : SimLink {
    explicit ResponseRig(SimLinkProfile profile = SimLinkProfile::Fast) : SimLink(SimTime::Virtual, profile)
    {
        ConnectInPacketMode();
    }

    ResponseResult Run(const ResponseOptions& options)
    {
        ResponseEnv env;
        CSimClock& clock = backend.Clock();
        env.cancelled = [this, &clock] { return cancelAtUs >= 0 && clock.NowUs() >= cancelAtUs; };
        env.wait = [this, &clock](int ms) {
            clock.AdvanceMs(ms);
            return !(cancelAtUs >= 0 && clock.NowUs() >= cancelAtUs);
        };
        return RunFrequencyResponse(session, options, env);
    }

    int64_t cancelAtUs = -1;
};

// The servo's true response over a trace's measured periods, from the
// simulation's own record of its goal and horn every 100 us: the Fourier
// integrals of both at the trace's frequency.
struct TrueResponse {
    double gainDb = NAN;
    double phaseDeg = NAN;
};
TrueResponse TrueResponseOf(const std::vector<SimTrajectoryPoint>& points, const ResponseTrace& trace)
{
    const double w = 2 * PI * trace.hz;
    double gs = 0, gc = 0, ps = 0, pc = 0;
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        const SimTrajectoryPoint& p = points[i];
        if (p.t < trace.measureFrom || p.t >= trace.measureTo)
            continue;
        const double dt = std::min(points[i + 1].t, trace.measureTo) - p.t;
        const double mid = p.t + dt / 2 - trace.start;
        gs += p.goal * std::sin(w * mid) * dt;
        gc += p.goal * std::cos(w * mid) * dt;
        ps += p.position * std::sin(w * mid) * dt;
        pc += p.position * std::cos(w * mid) * dt;
    }
    TrueResponse r;
    r.gainDb = 20 * std::log10(std::hypot(ps, pc) / std::hypot(gs, gc));
    r.phaseDeg = (std::atan2(pc, ps) - std::atan2(gc, gs)) * 180 / PI;
    r.phaseDeg = std::remainder(r.phaseDeg, 360.0);
    return r;
}

} // namespace

// The true points of a run: per frequency its trace's truth, resolved where
// the run's point was.
std::vector<ResponsePoint> TruePoints(const ResponseResult& r, const std::vector<SimTrajectoryPoint>& trajectory)
{
    std::vector<ResponsePoint> truth;
    for (size_t i = 0; i < r.points.size(); ++i) {
        const TrueResponse t = TrueResponseOf(trajectory, r.traces[i]);
        ResponsePoint p;
        p.hz = r.points[i].hz;
        p.resolved = r.points[i].resolved;
        p.gainDb = t.gainDb;
        p.phaseDeg = t.phaseDeg;
        p.gainDbU = 0;
        truth.push_back(p);
    }
    return truth;
}

class ResponseAtProfile : public LinkProfileTest {};

// Against the simulated servo's own record of its goal and horn, at a small
// amplitude (the servo follows) and a large one (it is rate-limited above
// about 2 Hz): gain within 1 dB and phase within 5 degrees at `fast` and
// `usb-low-speed` wherever resolved, and at every profile the truth within
// the figures' stated uncertainty (give or take 0.1 dB and 0.5 degree: the
// truth's own 100 us grid, and the servo's motion between two samples that
// no fit of one sample a hold can see).
TEST_P(ResponseAtProfile, GainAndPhaseFollowTheServosTrueMotion)
{
    const bool tight = Profile() != SimLinkProfile::UsbLowSpeed20;
    for (const int amplitude : {40, 250}) {
        SCOPED_TRACE("amplitude " + std::to_string(amplitude));
        ResponseRig rig(Profile());
        rig.programmer.StartTrajectory(100);
        ResponseOptions options;
        options.amplitude = amplitude;
        const ResponseResult r = rig.Run(options);
        ASSERT_TRUE(r.Done()) << r.error << r.restoreError;
        ASSERT_EQ(r.points.size(), 12u);
        EXPECT_DOUBLE_EQ(r.points.front().hz, 0.2);
        EXPECT_NEAR(r.points.back().hz, r.link.maxHz, 1e-9);
        const std::vector<ResponsePoint> truth = TruePoints(r, rig.programmer.Trajectory());
        int resolved = 0;
        for (size_t i = 0; i < r.points.size(); ++i) {
            const ResponsePoint& p = r.points[i];
            SCOPED_TRACE(std::to_string(p.hz) + " Hz");
            if (!p.resolved)
                continue;
            ++resolved;
            const double phaseError = std::remainder(p.phaseDeg - truth[i].phaseDeg, 360.0);
            if (tight) {
                EXPECT_NEAR(p.gainDb, truth[i].gainDb, 1.0);
                EXPECT_NEAR(phaseError, 0, 5.0);
            }
            EXPECT_LE(std::abs(p.gainDb - truth[i].gainDb), p.gainDbU + 0.1);
            EXPECT_LE(std::abs(phaseError), p.phaseDegU + 0.5);
        }
        // The top frequency is where the link's limit puts it: resolved.
        EXPECT_EQ(resolved, 12);
    }
}

// A rate-limited servo's -3 dB bandwidth, within 10 % of the true one, where
// the link reaches it: 40 counts on the fast link (about 18 Hz), 250 counts
// (about 2.9 Hz) on both.
TEST_P(ResponseAtProfile, BandwidthWithinTenPercentOfTheTrueOne)
{
    if (Profile() == SimLinkProfile::UsbLowSpeed20)
        GTEST_SKIP() << "the link samples up to 1.2 Hz, below the bandwidth of either amplitude";
    for (const int amplitude : {40, 250}) {
        if (amplitude == 40 && Profile() != SimLinkProfile::Fast)
            continue;
        SCOPED_TRACE("amplitude " + std::to_string(amplitude));
        ResponseRig rig(Profile());
        rig.programmer.StartTrajectory(100);
        ResponseOptions options;
        options.amplitude = amplitude;
        const ResponseResult r = rig.Run(options);
        ASSERT_TRUE(r.Done()) << r.error;
        std::vector<ResponsePoint> truth = TruePoints(r, rig.programmer.Trajectory());
        const ResponseSummary trueSummary = SummariseResponse(truth);
        ASSERT_TRUE(trueSummary.bandwidth.Found()) << trueSummary.bandwidth.text;
        ASSERT_TRUE(r.summary.bandwidth.Found()) << r.summary.bandwidth.text;
        EXPECT_NEAR(r.summary.bandwidth.value / trueSummary.bandwidth.value, 1, 0.10);
        EXPECT_NEAR(r.summary.bandwidth.second, trueSummary.bandwidth.second, 5);
        // A rate limiter has no resonance.
        EXPECT_EQ(r.summary.resonance.text, "none");
    }
}

INSTANTIATE_LINK_PROFILES(ResponseAtProfile);

// Where the goal's speed stays well below the servo's top speed (1023 counts
// in 400 ms) the servo follows and the position is a clean sine; where it
// asks for twice that and more, the servo runs at its top speed back and
// forth, a triangle, whose 3rd harmonic is a ninth of the fundamental.
TEST(Response, ARateLimitedAmplitudeShowsItsDistortion)
{
    ResponseRig rig(SimLinkProfile::Fast);
    ResponseOptions options;
    options.amplitude = 250;
    options.fromHz = 0.5;
    options.toHz = 8;
    options.points = 5;
    const ResponseResult r = rig.Run(options);
    ASSERT_TRUE(r.Done()) << r.error;
    const double topSpeed = CSimServo::FULL_SPEED_COUNTS_PER_MS * 1000;
    for (const ResponsePoint& p : r.points) {
        SCOPED_TRACE(std::to_string(p.hz) + " Hz");
        const double asked = 2 * PI * p.hz * options.amplitude;
        if (asked < topSpeed / 2) {
            EXPECT_LT(p.distortionPct, 1);
        } else if (asked > 2 * topSpeed) {
            EXPECT_NEAR(p.distortionPct, 100.0 / 9, 2);
        }
    }
    EXPECT_LT(r.points.front().distortionPct, 1);
    EXPECT_GT(r.points.back().distortionPct, 9);
}

// A frequency above what the link samples ten times a period is run as asked
// and reported "not resolved" with the reason; the summary says where its
// knowledge ends.
TEST(Response, FrequenciesTheLinkCannotSampleAreNotResolved)
{
    ResponseRig rig(SimLinkProfile::UsbLowSpeed);
    ResponseOptions options;
    options.fromHz = 1;
    options.toHz = 8;
    options.points = 4; // 1, 2, 4, 8 Hz against about 3 Hz
    const ResponseResult r = rig.Run(options);
    ASSERT_TRUE(r.Done()) << r.error;
    ASSERT_EQ(r.points.size(), 4u);
    EXPECT_NEAR(r.link.maxHz, 31.25 / 10.5, 0.01); // a 32 ms cycle
    EXPECT_TRUE(r.points[0].resolved);
    EXPECT_TRUE(r.points[1].resolved);
    for (const size_t i : {2u, 3u}) {
        EXPECT_FALSE(r.points[i].resolved);
        EXPECT_NE(r.points[i].note.find("goal updates and samples a period, 10 needed"), std::string::npos)
            << r.points[i].note;
    }
    EXPECT_EQ(r.summary.bandwidth.text, "not resolved: above 2 Hz");
    const std::string text = ResponseText(r);
    EXPECT_NE(text.find("   8.000  not resolved: 3.9 goal updates and samples a period, 10 needed\n"),
              std::string::npos)
        << text;
}

// The summary from a table of points: the crossings interpolated on a log
// frequency axis, phases unwrapped, a resonance only where the gain stands
// above 0 dB by more than its uncertainty, and what lies outside.
TEST(Response, SummaryFiguresFromATable)
{
    const auto point = [](double hz, double gain, double phase, double gainU = 0.1, bool resolved = true) {
        ResponsePoint p;
        p.hz = hz;
        p.gainDb = gain;
        p.gainDbU = gainU;
        p.phaseDeg = phase;
        p.resolved = resolved;
        return p;
    };
    // A second-order servo with a peak: +2 dB at 4 Hz, -3 dB between 8 and
    // 16 Hz, the phase wrapping past -180 at the top.
    std::vector<ResponsePoint> peaked = {point(1, 0.2, -5),   point(2, 0.8, -15),   point(4, 2, -60),
                                         point(8, -1, -120),  point(16, -5, -170),  point(32, -15, 175)};
    ResponseSummary s = SummariseResponse(peaked);
    EXPECT_DOUBLE_EQ(peaked.back().phaseDeg, -185); // unwrapped
    const double bw = std::exp(std::log(8) + 0.5 * (std::log(16) - std::log(8)));
    EXPECT_NEAR(s.bandwidth.value, bw, 1e-9);
    EXPECT_NEAR(s.bandwidth.second, -145, 1e-9);
    EXPECT_EQ(s.bandwidth.text, "11.3 Hz");
    EXPECT_NEAR(s.phase90.value, std::exp(std::log(4) + 0.5 * std::log(2)), 1e-9);
    EXPECT_EQ(s.resonance.text, "+2 dB at 4 Hz");
    EXPECT_DOUBLE_EQ(s.resonance.value, 4);

    // A rise within its uncertainty is no peak; nothing crosses; an
    // unresolved point is left out.
    std::vector<ResponsePoint> flat = {point(1, 0.05, -1, 0.1), point(2, 0.08, -3, 0.1),
                                       point(4, -9, -100, 0.1, false)};
    s = SummariseResponse(flat);
    EXPECT_EQ(s.resonance.text, "none");
    EXPECT_EQ(s.bandwidth.text, "not resolved: above 2 Hz");
    EXPECT_FALSE(s.bandwidth.Found());
    EXPECT_EQ(s.phase90.text, "not resolved: above 2 Hz");

    std::vector<ResponsePoint> low = {point(0.2, -4, -95)};
    s = SummariseResponse(low);
    EXPECT_EQ(s.bandwidth.text, "not resolved: below 0.2 Hz");
    std::vector<ResponsePoint> none = {point(1, 0, 0, 0.1, false)};
    EXPECT_EQ(SummariseResponse(none).bandwidth.text, "not resolved");
}

// The fits on their own. Sampled: a sine with 2nd and 3rd harmonics and an
// offset at irregular times with noise comes back within its uncertainty;
// the uncertainty widens where the samples leave half the period bare.
// Held: a staircase's fit is its fundamental, attenuated and delayed by the
// hold as the formula of a zero-order hold says.
TEST(Response, FitsRecoverAKnownSine)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> jitter(0.2, 1.8);
    std::normal_distribution<double> noise(0, 0.5);
    const double hz = 2;
    const double w = 2 * PI * hz;
    const auto signal = [w](double t) {
        return 500 + 30 * std::sin(w * t + 0.7) + 3 * std::sin(2 * w * t) + 2 * std::cos(3 * w * t);
    };
    std::vector<double> t, x, tHalf, xHalf;
    for (double at = 0; at < 2; at += 0.01 * jitter(random)) {
        t.push_back(at);
        x.push_back(signal(at) + noise(random));
        if (std::fmod(at * hz, 1.0) < 0.5) {
            tHalf.push_back(at);
            xHalf.push_back(x.back());
        }
    }
    const SineFit fit = FitSampledSine(t, x, hz);
    ASSERT_TRUE(fit.ok);
    EXPECT_NEAR(fit.amplitude, 30, 3 * fit.amplitudeU);
    EXPECT_NEAR(fit.phase, 0.7, 3 * fit.phaseU);
    EXPECT_NEAR(fit.offset, 500, 0.2);
    EXPECT_NEAR(fit.Harmonic(2), 3, 0.2);
    EXPECT_NEAR(fit.Harmonic(3), 2, 0.2);
    EXPECT_NEAR(fit.sigma, 0.5, 0.1);
    EXPECT_GT(fit.amplitudeU, 0);
    const SineFit half = FitSampledSine(tHalf, xHalf, hz);
    ASSERT_TRUE(half.ok);
    EXPECT_GT(half.phaseU, 1.5 * fit.phaseU);
    EXPECT_FALSE(FitSampledSine({0, 0.1, 0.2}, {1, 2, 3}, hz).ok); // fewer points than terms

    // A sine held for 25 ms at a time, 4 periods.
    const double hold = 0.025;
    std::vector<double> ht, hx;
    for (double at = 0; at < 2; at += hold) {
        ht.push_back(at);
        hx.push_back(100 + 40 * std::sin(w * at));
    }
    const SineFit held = FitHeldSine(ht, hx, 0, 2, hz);
    ASSERT_TRUE(held.ok);
    const double x0 = PI * hz * hold;
    EXPECT_NEAR(held.amplitude, 40 * std::sin(x0) / x0, 0.01);
    EXPECT_NEAR(held.phase, -x0, 1e-3);
    EXPECT_NEAR(held.offset, 100, 1e-6);
    EXPECT_FALSE(FitHeldSine(ht, hx, -0.1, 2, hz).ok); // nothing held before the first stamp
}

// The servo left as found: a run stopped part-way writes goal, control mode
// and torque back (on the wire, last), and one whose sine would leave the
// end points never moves the servo.
TEST(Response, CancelPutsTheServoBackAndASineBeyondTheEndPointsIsRefused)
{
    ResponseRig rig(SimLinkProfile::UsbLowSpeed);
    rig.programmer.SetReg16(REG_GOAL_POSITION, 480);
    rig.cancelAtUs = 4'000'000; // in the first frequency
    ResponseResult r = rig.Run({});
    EXPECT_TRUE(r.cancelled);
    EXPECT_TRUE(r.restoreError.empty()) << r.restoreError;
    EXPECT_TRUE(r.points.empty());
    EXPECT_EQ(ResponseOutcomeText(r), "CANCELLED");
    EXPECT_LT(rig.backend.Clock().NowUs(), 4'100'000); // stopped at once
    EXPECT_EQ(rig.programmer.Reg(REG_CONTROL_MODE), CONTROL_MODE_PULSE);
    EXPECT_EQ(rig.programmer.Reg(REG_TORQUE_ENABLE), 1);
    EXPECT_EQ(rig.programmer.Reg16(REG_GOAL_POSITION), 480);
    std::vector<std::string> wire = WireLog(rig.programmer);
    ASSERT_GE(wire.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(wire.end() - 3, wire.end()),
              (std::vector<std::string>{"write 37 E0 01", "write 35 00", "write 32 01"}));

    // End points 300..900: the centre defaults to their middle, 600, and
    // 600 ± 320 leaves them.
    ResponseRig narrow;
    narrow.programmer.SetReg16(REG_MIN_ANGLE, 300);
    narrow.programmer.SetReg16(REG_MAX_ANGLE, 900);
    narrow.programmer.ClearLog();
    ResponseOptions options;
    options.amplitude = 320;
    r = narrow.Run(options);
    EXPECT_EQ(r.centre, 600);
    EXPECT_EQ(r.error, "the sine 600 ± 320 counts leaves the end points 300..900");
    EXPECT_FALSE(r.Done());
    wire = WireLog(narrow.programmer);
    EXPECT_EQ(std::count_if(wire.begin(), wire.end(),
                            [](const std::string& l) { return l.rfind("write 37", 0) == 0; }),
              1) // the put-back alone
        << ::testing::PrintToString(wire);
}

// The forms read the same in every locale, the JSON parses as the README
// shows it, the CSV has one row a frequency.
TEST(Response, TextCsvAndJsonInEveryLocale)
{
    ResponseRig rig(SimLinkProfile::Fast);
    ResponseOptions options;
    options.fromHz = 1.5;
    options.toHz = 30;
    options.points = 3;
    const ResponseResult r = rig.Run(options);
    ASSERT_TRUE(r.Done()) << r.error;
    const std::string text = ResponseText(r);
    const std::string csv = ResponseCsv(r);
    const std::string json = ResponseJson(r);
    DecimalCommaLocale comma;
    EXPECT_EQ(ResponseText(r), text);
    EXPECT_EQ(ResponseCsv(r), csv);
    EXPECT_EQ(ResponseJson(r), json);
    EXPECT_NE(text.find("\n   1.500       0.00 ± 0.01         0.0 ± 0.3           0.1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n   30.00      -7.61 ± 0.13       -60.5 ± 6.3           9.4\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n-3 dB bandwidth: 12.1 Hz (phase there -24°)\nphase -90° at: not resolved: above 30 Hz\n"
                        "resonance peak: none\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(csv.substr(0, csv.find('\n')),
              "hz,gain_db,gain_db_uncertainty,phase_deg,phase_deg_uncertainty,distortion_pct,resolved,samples,periods,"
              "note");
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 4);
    EXPECT_EQ(csv.rfind("\n30,", csv.size() - 2) != std::string::npos, true) << csv;
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json;
    EXPECT_EQ(o["format"].toString(), "quelmar-response");
    EXPECT_EQ(o["version"].toInt(), 1);
    EXPECT_EQ(o["frequencies"].toArray().size(), 3);
    EXPECT_NEAR(o["bandwidth_hz"].toDouble(), r.summary.bandwidth.value, 1e-3);
    EXPECT_TRUE(o["resonance_hz"].isNull());
    EXPECT_EQ(o["resonance_text"].toString(), "none");
}

// quelmar-cli response: the JSON on standard output read back, the CSV saved,
// progress on standard error; bad usage sends nothing; Ctrl+C puts the servo
// back and exits 130.
TEST(CliResponse, JsonCsvProgressUsageAndCtrlC)
{
    VirtualCli cli;
    const QString csv = cli.dir.filePath("response.csv");
    ASSERT_EQ(cli.Run({"response", "--from", "1", "--to", "8", "--points", "4", "--amplitude", "30", "--json",
                       "--csv", csv}),
              CLI_EXIT_OK)
        << cli.err;
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(cli.out)).object();
    EXPECT_EQ(o["format"].toString(), "quelmar-response");
    EXPECT_EQ(o["amplitude"].toInt(), 30);
    EXPECT_EQ(o["centre"].toInt(), 511);
    const QJsonArray frequencies = o["frequencies"].toArray();
    ASSERT_EQ(frequencies.size(), 4);
    for (const QJsonValue& f : frequencies) {
        for (const char* key : {"hz", "gain_db", "gain_db_uncertainty", "phase_deg", "phase_deg_uncertainty",
                                "distortion_pct"})
            EXPECT_TRUE(f[key].isDouble()) << key;
        EXPECT_TRUE(f["resolved"].toBool());
    }
    EXPECT_DOUBLE_EQ(frequencies[3]["hz"].toDouble(), 8);
    EXPECT_NEAR(frequencies[0]["gain_db"].toDouble(), 0, 0.1);
    EXPECT_TRUE(o["bandwidth_hz"].isNull());
    EXPECT_EQ(o["bandwidth_text"].toString(), "not resolved: above 8 Hz");
    EXPECT_NE(cli.err.find("response: 1/4 1 Hz\nresponse: 2/4 2 Hz\n"), std::string::npos) << cli.err;
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().count('\n'), 5);

    for (const QStringList& bad : {QStringList{"response", "--to", "0.1"}, QStringList{"response", "--amplitude", "0"},
                                   QStringList{"response", "--points", "x"},
                                   QStringList{"response", "--csv", cli.dir.filePath("no/such/folder.csv")}}) {
        EXPECT_EQ(cli.Run(bad), CLI_EXIT_USAGE) << bad.join(' ').toStdString();
        EXPECT_EQ(cli.err.rfind("quelmar-cli: response: ", 0), 0u) << cli.err;
    }
    EXPECT_EQ(cli.programmer.OpenCount(), 1);

    cli.stopAtUs = cli.backend.Clock().NowUs() + 3'000'000;
    EXPECT_EQ(cli.Run({"response"}), CLI_EXIT_STOPPED);
    EXPECT_NE(cli.err.find("response: stopped (Ctrl+C); torque, control mode and goal were put back\n"),
              std::string::npos)
        << cli.err;
    EXPECT_EQ(cli.out.rfind("Frequency response: CANCELLED", 0), 0u) << cli.out;
    EXPECT_EQ(cli.programmer.Reg(REG_CONTROL_MODE), CONTROL_MODE_PULSE);
    const std::vector<std::string> wire = WireLog(cli.programmer);
    ASSERT_GE(wire.size(), 3u);
    EXPECT_EQ(wire.back(), "write 32 01");

    // Stopped as the servo went away: the put-back failed, and so does the
    // command, saying what was not put back.
    const int64_t stopAt = cli.backend.Clock().NowUs() + 3'000'000;
    cli.stopAtUs = stopAt;
    cli.env.waitMs = [&cli, stopAt](int ms) {
        cli.backend.Clock().AdvanceMs(ms);
        if (cli.backend.Clock().NowUs() >= stopAt)
            cli.programmer.SetServoAttached(false);
        return !cli.env.stopRequested();
    };
    EXPECT_EQ(cli.Run({"response"}), CLI_EXIT_FAILED);
    EXPECT_NE(cli.err.find("response: stopped (Ctrl+C); putting back torque, control mode and goal failed: "),
              std::string::npos)
        << cli.err;
}

// A deadline a whole millisecond ahead, summed in seconds, is reached after
// that millisecond: the clock's whole microseconds and the sum's rounding
// never cost another one (the response's holds are built of such sums).
TEST(Response, TheRunCoreWaitsToADeadlineSummedInSecondsAndNoLonger)
{
    ResponseRig rig;
    ResponseEnv env;
    CSimClock& clock = rig.backend.Clock();
    env.cancelled = [] { return false; };
    env.wait = [&clock](int ms) {
        clock.AdvanceMs(ms);
        return true;
    };
    CServoRun run(rig.session, env);
    for (int i = 0; i < 200; ++i) {
        const int64_t before = clock.NowUs();
        ASSERT_TRUE(run.WaitUntil(run.Now() + 0.001));
        ASSERT_EQ(clock.NowUs() - before, 1000) << "at " << before << " us";
    }
}
// A servo that rings (P(Run) 200 carries it past each goal, ACC 4 ramps its
// speed): its peak above 0 dB, the -90 degree crossing and the bandwidth come
// out where the true response has them.
TEST(Response, ARingingServosPeakAndCrossingsMatchItsTrueResponse)
{
    ResponseRig rig(SimLinkProfile::Fast);
    rig.programmer.SetReg(REG_P_RUN, 200);
    rig.programmer.SetReg(REG_ACC_1, 4);
    rig.programmer.StartTrajectory(100);
    const ResponseResult r = rig.Run({});
    ASSERT_TRUE(r.Done()) << r.error;
    std::vector<ResponsePoint> truth = TruePoints(r, rig.programmer.Trajectory());
    const ResponseSummary t = SummariseResponse(truth);
    ASSERT_TRUE(r.summary.resonance.Found()) << r.summary.resonance.text;
    ASSERT_TRUE(t.resonance.Found());
    EXPECT_DOUBLE_EQ(r.summary.resonance.value, t.resonance.value);
    EXPECT_NEAR(r.summary.resonance.second, t.resonance.second, 0.1);
    ASSERT_TRUE(r.summary.phase90.Found()) << r.summary.phase90.text;
    EXPECT_NEAR(r.summary.phase90.value / t.phase90.value, 1, 0.05);
    EXPECT_NEAR(r.summary.bandwidth.value / t.bandwidth.value, 1, 0.05);
    for (size_t i = 0; i < truth.size(); ++i) {
        EXPECT_NEAR(r.points[i].gainDb, truth[i].gainDb, 1.0) << r.points[i].hz << " Hz";
        // At 50 Hz the horn swings about a count: the phase is known to its
        // stated uncertainty (10 degrees) rather than to 5.
        EXPECT_NEAR(std::remainder(r.points[i].phaseDeg - truth[i].phaseDeg, 360.0), 0,
                    std::max(5.0, r.points[i].phaseDegU))
            << r.points[i].hz << " Hz";
    }
}

// A servo that stops answering mid-run ends it with the request that failed,
// keeps what was measured before, and says that it could not be put back.
TEST(Response, AServoThatStopsAnsweringEndsTheRunAndSaysItWasNotPutBack)
{
    ResponseRig rig(SimLinkProfile::Fast);
    ResponseEnv env;
    CSimClock& clock = rig.backend.Clock();
    env.cancelled = [] { return false; };
    env.wait = [&](int ms) {
        clock.AdvanceMs(ms);
        if (clock.NowUs() >= 24'000'000) // in the second frequency
            rig.programmer.SetServoAttached(false);
        return true;
    };
    const ResponseResult r = RunFrequencyResponse(rig.session, {}, env);
    EXPECT_EQ(ResponseOutcomeText(r), "ERROR");
    EXPECT_EQ(r.error, "reading the status (0x3B) failed: time-out");
    EXPECT_EQ(r.points.size(), 1u);
    EXPECT_EQ(r.restoreError.rfind("putting back torque, control mode and goal failed: ", 0), 0u) << r.restoreError;
    const std::string text = ResponseText(r);
    EXPECT_NE(text.find("\nerror: reading the status (0x3B) failed: time-out\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nnot put back: putting back torque"), std::string::npos) << text;
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(ResponseJson(r))).object();
    EXPECT_EQ(o["outcome"].toString(), "ERROR");
    EXPECT_EQ(o["frequencies"].toArray().size(), 1);
    EXPECT_FALSE(o["restore_error"].toString().isEmpty());
}

namespace {

// The history entries of one kind, as `history list --json` gives them.
std::vector<QJsonObject> ListedOfKind(VirtualCli& cli, const char* kind)
{
    std::vector<QJsonObject> listed;
    EXPECT_EQ(cli.Run({"history", "list", "--json"}), CLI_EXIT_OK) << cli.err;
    for (const QJsonValue& entry : QJsonDocument::fromJson(QByteArray::fromStdString(cli.out)).array())
        if (entry["kind"].toString() == QLatin1String(kind))
            listed.push_back(entry.toObject());
    return listed;
}

QByteArray FileBytes(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

} // namespace

// Each run that read the configuration is kept as a "response" entry, a
// finished one and a cancelled one alike: the configuration read at its
// start and its JSON; `history show` gives the summary and, with --json,
// the response's JSON whole. A history that cannot be kept is said.
TEST(CliResponse, EachRunIsKeptInTheHistoryWithTheConfigurationAndItsJson)
{
    VirtualCli cli;
    ASSERT_EQ(cli.Run({"set", "dead_band", "3"}), CLI_EXIT_OK) << cli.err;
    ASSERT_EQ(cli.Run({"response", "--from", "1", "--to", "8", "--points", "4", "--amplitude", "30", "--json"}),
              CLI_EXIT_OK)
        << cli.err;
    const QJsonObject measured = QJsonDocument::fromJson(QByteArray::fromStdString(cli.out)).object();
    ASSERT_FALSE(measured.isEmpty()) << cli.out;

    std::vector<QJsonObject> kept = ListedOfKind(cli, "response");
    ASSERT_EQ(kept.size(), 1u) << cli.out;
    EXPECT_EQ(kept[0]["source"].toString(), "quelmar-cli response");
    const QString id = kept[0]["id"].toString();

    // The configuration as read gives it.
    const QString image = cli.dir.filePath("kept.bin");
    const QString read = cli.dir.filePath("read.bin");
    ASSERT_EQ(cli.Run({"history", "show", id, "--output", image}), CLI_EXIT_OK) << cli.err;
    ASSERT_EQ(cli.Run({"read", "--output", read}), CLI_EXIT_OK) << cli.err;
    const QByteArray bytes = FileBytes(image);
    ASSERT_EQ(bytes.size(), CONFIG_AREA_SIZE);
    EXPECT_EQ(bytes, FileBytes(read));
    EXPECT_EQ(uint8_t(bytes[REG_DEAD_BAND_2 - CONFIG_AREA_START]), 3);

    ASSERT_EQ(cli.Run({"history", "show", id, "--json"}), CLI_EXIT_OK) << cli.err;
    const QJsonObject shown = QJsonDocument::fromJson(QByteArray::fromStdString(cli.out)).object();
    EXPECT_EQ(shown["kind"].toString(), "response") << cli.out;
    EXPECT_EQ(shown["report"].toObject(), measured) << cli.out;
    EXPECT_TRUE(shown["settings"].isObject()) << cli.out;

    ASSERT_EQ(cli.Run({"history", "show", id}), CLI_EXIT_OK) << cli.err;
    EXPECT_NE(cli.out.find("\nFrequency response: DONE (4 of 4 frequencies)\n"
                           "-3 dB bandwidth: not resolved: above 8 Hz\n"
                           "phase -90\u00b0 at: " +
                           measured["phase_90_text"].toString().toStdString() +
                           "\nresonance peak: " + measured["resonance_text"].toString().toStdString() + "\n"),
              std::string::npos)
        << cli.out;
    EXPECT_NE(cli.out.find("\ndead_band = 3\n"), std::string::npos) << cli.out;

    // Cancelled: kept too, as the run ended.
    cli.stopAtUs = cli.backend.Clock().NowUs() + 3'000'000;
    EXPECT_EQ(cli.Run({"response"}), CLI_EXIT_STOPPED) << cli.err;
    cli.stopAtUs = -1;
    kept = ListedOfKind(cli, "response");
    ASSERT_EQ(kept.size(), 2u);
    ASSERT_EQ(cli.Run({"history", "show", kept[0]["id"].toString() == id ? kept[1]["id"].toString()
                                                                         : kept[0]["id"].toString()}),
              CLI_EXIT_OK)
        << cli.err;
    EXPECT_NE(cli.out.find("\nFrequency response: CANCELLED ("), std::string::npos) << cli.out;

    // Where the history folder would be made, a file stands: the run's
    // outcome stays the exit status, and the lost entry is said.
    VirtualCli blocked;
    QFile blocker(blocked.data.filePath(QStringLiteral("quelmar")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_EQ(blocked.Run({"response", "--from", "1", "--to", "2", "--points", "2"}), CLI_EXIT_OK) << blocked.err;
    EXPECT_NE(blocked.err.find("quelmar-cli: response: no history entry was kept: "), std::string::npos)
        << blocked.err;
}
