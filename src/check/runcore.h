#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "link/registers.h"
#include "link/servosession.h"
#include "scope/scopesample.h"

// The core of a timed run on the servo (the health check, the endurance
// run): time on the session's clock, waits and the stop from outside, the
// status read stamped where the servo took it, the goal write stamped where
// it took effect, and the state a run takes and puts back.

// What a run gets from outside: waiting, the stop, and who sees its samples.
// Time is never the environment's: it is the session's clock
// (CServoSession::Now), the devices' clock that stamps the requests, in the
// program (the machine's clock) and in tests (the simulation's) alike.
struct RunEnv {
    // Lets about `ms` milliseconds pass (real waiting in the program, the
    // virtual clock moved on in tests); false when the run is to stop
    // instead. A wait that returns early is waited again for what is left.
    std::function<bool(int ms)> wait;
    // Whether a stop has been asked for, without waiting.
    std::function<bool()> cancelled;
    // Told of each status read (optional), on the run's thread: goal and
    // position for a live plot. It must only hand the sample on.
    std::function<void(const ScopeSample&)> sampled;
};

// What a run on the servo finds when it starts and puts back when it ends:
// the line's mode, and torque, control mode and goal (0x32..0x38) once they
// were read.
struct ServoHold {
    bool taken = false; // Take was called: there is something to put back
    LineMode line = LineMode::Unknown;
    bool read = false; // torque, control mode and goal are known
    uint8_t torque = 1;
    uint8_t controlMode = CONTROL_MODE_PULSE;
    uint16_t goal = POSITION_MAX / 2;

    // Notes the line's mode, enters packet mode with a ping and reads
    // torque, control mode and goal. On failure `what` names the request.
    SessionOutcome Take(CServoSession& session, std::string& what);
    // Torque, control mode and goal written back (in packet mode), then the
    // line back to pulse generation with `pulse` when it was there; nothing
    // before a Take. Empty, or what was and was not put back and why.
    std::string PutBack(CServoSession& session, const PulseSettings& pulse) const;
};

// The start of a run that reads the configuration: the servo taken
// (ServoHold::Take), then the configuration area read into `config`. On
// failure `what` names the request that failed.
SessionOutcome TakeAndReadConfig(ServoHold& hold, CServoSession& session, RegisterImage& config,
                                 std::string& what);

// The end points a configuration sets (MinAngle, MaxAngle), the lower first,
// each within 0..POSITION_MAX.
void EndPointsOf(const RegisterImage& config, int& low, int& high);

// "<what> failed: <reason>", `what` being the failed step's own text
// ("the torque write (0x32)") when empty.
std::string RunFailureText(const SessionOutcome& outcome, const std::string& what = "");

// One run's clock, waits, stop and stamped requests on the session.
class CServoRun {
public:
    CServoRun(CServoSession& session, const RunEnv& env) : m_s(session), m_env(env) {}

    CServoSession& Session() { return m_s; }
    // Seconds on the session's clock.
    double Now() const { return m_s.Now(); }

    // Whether the run is to stop: asked for from outside, or a wait said
    // so. Once true it stays true.
    bool Cancelled();
    // Waits until `deadline` on the session's clock, however long each wait
    // of the environment really took; false when the run is to stop.
    bool WaitUntil(double deadline);
    // `seconds` from now on the session's clock.
    bool Wait(double seconds) { return WaitUntil(Now() + seconds); }

    // One status read; `sample` stamped when the request reached the servo
    // (SessionOutcome::sentAt), with the goal in force. Not Ok: `sample` is
    // untouched and nobody is told.
    SessionOutcome Read(StatusBlock& block, ScopeSample& sample);
    // The goal written; on success GoalAt() is when it reached the servo.
    SessionOutcome WriteGoal(int goal);
    int Goal() const { return m_goal; }
    double GoalAt() const { return m_goalAt; }
    // Bus control, then torque on.
    SessionOutcome StartBusControl() { return m_s.StartBusControl(); }

private:
    CServoSession& m_s;
    const RunEnv& m_env;
    bool m_cancelled = false;
    int m_goal = POSITION_MAX / 2;
    double m_goalAt = std::numeric_limits<double>::quiet_NaN();
};
