// The simulated servo's motion model as the scope sees it: step responses
// measured with the scope's own figures, one setting changed at a time.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "scope/stepmetrics.h"
#include "sim/simservo.h"

namespace {

struct Setting {
    uint8_t address;
    int value;
    bool twoBytes;
};

// A step of the goal from 300 to 700 (inside the factory end points 256 and
// 767) under bus control, sampled every 10 ms
// for 1.5 s, with the settings changed from the factory ones.
StepMetrics StepWith(const std::vector<Setting>& settings, int from = 300, int to = 700)
{
    CSimServo servo(0);
    SimLineState line;
    for (const Setting& s : settings) {
        servo.SetReg(s.address, static_cast<uint8_t>(s.value & 0xFF));
        if (s.twoBytes)
            servo.SetReg(static_cast<uint8_t>(s.address + 1), static_cast<uint8_t>(s.value >> 8));
    }
    servo.SetReg(REG_CONTROL_MODE, CONTROL_MODE_BUS);
    servo.SetReg(REG_GOAL_POSITION, static_cast<uint8_t>(from & 0xFF));
    servo.SetReg(REG_GOAL_POSITION + 1, static_cast<uint8_t>(from >> 8));
    servo.SetReg(REG_PRESENT_POSITION, static_cast<uint8_t>(from & 0xFF));
    servo.SetReg(REG_PRESENT_POSITION + 1, static_cast<uint8_t>(from >> 8));
    servo.Advance(0, line);
    servo.SetReg(REG_GOAL_POSITION, static_cast<uint8_t>(to & 0xFF));
    servo.SetReg(REG_GOAL_POSITION + 1, static_cast<uint8_t>(to >> 8));

    std::vector<ScopeSample> samples;
    for (int k = 1; k <= 150; ++k) {
        servo.Advance(k * 10000, line);
        ScopeSample s;
        s.t = k * 0.010;
        s.goal = static_cast<int16_t>(to);
        s.position = static_cast<int16_t>(servo.Reg(REG_PRESENT_POSITION) | servo.Reg(REG_PRESENT_POSITION + 1) << 8);
        samples.push_back(s);
    }
    return ComputeStepMetrics(samples, 0.0, from, to);
}

TEST(SimMotionModel, EachMotionSettingVisiblyChangesTheStepResponse)
{
    const StepMetrics factory = StepWith({});
    ASSERT_TRUE(factory.valid);
    // 400 counts at 1023 counts per 400 ms: there in about 0.16 s, dead on.
    EXPECT_NEAR(factory.settling.value, 0.16, 0.011);
    EXPECT_EQ(factory.overshootPct, 0);
    EXPECT_EQ(factory.steadyError, 0);

    const struct {
        const char* name;
        std::vector<Setting> settings;
        double riseAtLeast, overshootAtLeast, settlingAtLeast, errorAtLeast;
    } cases[] = {
        // Half speed: twice the rise time.
        {"Speed", {{REG_SPEED_ENABLE, 1, false}, {REG_SPEED, 512, true}}, 1.8 * factory.rise.value, 0, 0, 0},
        // A gentle start or a braking ramp: later there.
        {"ACC", {{REG_ACC_1, 0, false}}, 0, 0, factory.settling.value + 0.02, 0},
        {"DCC", {{REG_DCC_1, 56, false}}, 0, 0, factory.settling.value + 0.02, 0},
        {"P(Run)", {{REG_P_RUN, 130, false}}, 0, 5.0, factory.settling.value + 0.05, 0},
        {"DeadBand", {{REG_DEAD_BAND_1, 5, false}}, 0, 0, 0, 3.0},
        // Each on its own: a hold out of tune hunts past the goal, a soft one
        // for longer; punch kicks the servo past it.
        {"P(Hold) stiff", {{REG_P_HOLD_1, 30, false}}, 0, 1.0, 0, 0},
        {"P(Hold) soft", {{REG_P_HOLD_1, 0, false}}, 0, 1.0, factory.settling.value + 0.05, 0},
        {"Punch", {{REG_PUNCH, 200, true}}, 0, 2.0, factory.settling.value + 0.02, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const StepMetrics m = StepWith(c.settings);
        ASSERT_TRUE(m.valid);
        EXPECT_GE(m.rise.value, c.riseAtLeast);
        EXPECT_GE(m.overshootPct, c.overshootAtLeast);
        EXPECT_GE(m.settling.value, c.settlingAtLeast);
        EXPECT_GE(m.steadyError, c.errorAtLeast);
        EXPECT_FALSE(std::isnan(m.settling.value)) << "comes to rest";
    }

    // A stiffer hold overshoots less; punch gets a gentle start going sooner
    // and pushes through a dead band.
    const StepMetrics soft = StepWith({{REG_P_RUN, 130, false}, {REG_P_HOLD_1, 0, false}});
    const StepMetrics stiff = StepWith({{REG_P_RUN, 130, false}, {REG_P_HOLD_1, 30, false}});
    EXPECT_GT(soft.overshootPct, stiff.overshootPct + 2);
    const StepMetrics gentle = StepWith({{REG_ACC_1, 0, false}});
    const StepMetrics punched = StepWith({{REG_ACC_1, 0, false}, {REG_PUNCH, 200, true}});
    EXPECT_LT(punched.travel.value, gentle.travel.value - 0.01);
    EXPECT_LT(StepWith({{REG_DEAD_BAND_1, 5, false}, {REG_PUNCH, 128, true}}).steadyError, 1.5);

    // Steps down mirror steps up.
    const StepMetrics down = StepWith({{REG_P_RUN, 130, false}}, 700, 300);
    const StepMetrics up = StepWith({{REG_P_RUN, 130, false}});
    EXPECT_NEAR(down.overshootPct, up.overshootPct, 0.5);
}

} // namespace
