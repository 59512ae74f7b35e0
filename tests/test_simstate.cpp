// The simulated programmer's state kept between runs: taken, written as
// text, read back and put on another programmer, it goes on as the first.

#include <gtest/gtest.h>

#include <string>

#include "link/registers.h"
#include "sim/simhid.h"
#include "sim/simstate.h"

namespace {

// A servo under bus control on its way to 700, with a stepped motion (ACC
// below the factory value) so that its speed is part of its state.
void StartMove(CSimProgrammer& programmer)
{
    programmer.SetReg(REG_ACC_1, 4);
    programmer.SetReg(REG_ACC_2, 4);
    programmer.SetReg(REG_CONTROL_MODE, CONTROL_MODE_BUS);
    programmer.SetReg(REG_TORQUE_ENABLE, 1);
    programmer.SetReg16(REG_GOAL_POSITION, 700);
}

} // namespace

TEST(SimState, APutBackStateGoesOnAsTheServoItWasTakenFrom)
{
    CSimHidBackend first;
    CSimProgrammer& a = first.AddProgrammer();
    StartMove(a);
    first.Clock().AdvanceMs(40);
    CSimProgrammer::State state = a.Snapshot();
    ASSERT_GT(a.Reg16(REG_PRESENT_POSITION), 511);
    ASSERT_LT(a.Reg16(REG_PRESENT_POSITION), 690) << "still under way";
    state.pulseOn = true;
    SetReg16(state.pgmRegs.data(), 0, 1234);
    const std::string text = SimStateText(state);

    // Another program, later: its clock starts at zero; the state goes on
    // from where it was taken.
    CSimHidBackend second;
    second.Clock().AdvanceMs(5000);
    CSimProgrammer& b = second.AddProgrammer();
    CSimProgrammer::State read;
    std::string why;
    ASSERT_TRUE(ParseSimState(text, read, why)) << why;
    b.Restore(read);
    EXPECT_TRUE(b.PulseOn());
    EXPECT_EQ(b.PulseWidth(), 1234);
    EXPECT_EQ(b.PacketMode(), a.PacketMode());
    for (uint8_t r = 0; r < REG_PRESENT_POSITION; ++r)
        EXPECT_EQ(b.Reg(r), a.Reg(r)) << int(r);
    int elapsed = 0;
    for (int step : {0, 10, 20, 170}) {
        first.Clock().AdvanceMs(step);
        second.Clock().AdvanceMs(step);
        elapsed += step;
        EXPECT_NEAR(b.Reg16(REG_PRESENT_POSITION), a.Reg16(REG_PRESENT_POSITION), 1) << elapsed << " ms on";
        EXPECT_EQ(b.Reg16(REG_PRESENT_SPEED), a.Reg16(REG_PRESENT_SPEED)) << elapsed << " ms on";
    }
    EXPECT_EQ(b.Reg16(REG_PRESENT_POSITION), 700);
}

TEST(SimState, AnyOtherTextIsRefusedAndLeavesTheStateAsItWas)
{
    CSimHidBackend backend;
    const std::string good = SimStateText(backend.AddProgrammer().Snapshot());
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const struct {
        std::string text;
        const char* why;
    } cases[] = {
        {"", "not a simulated servo's state"},
        {replaced("state 1", "state 2"), "not a simulated servo's state"},
        {replaced("pulse_on 0\n", ""), "no pulse_on"},
        {replaced("pulse_on 0", "pulse_on 2"), "a malformed pulse_on"},
        {replaced("position_ppm ", "position_ppm 1."), "a malformed position_ppm"},
        {replaced("programmer_registers DC", "programmer_registers D"), "a malformed programmer_registers"},
        {good + "holding 1\n", "\"holding\" again"},
        {good + "colour blue\n", "an unknown key"},
        {good + "no-value\n", "not \"key value\""},
    };
    for (const auto& c : cases) {
        CSimProgrammer::State state;
        state.pulseOn = true;
        std::string why;
        EXPECT_FALSE(ParseSimState(c.text, state, why)) << c.text;
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_TRUE(state.pulseOn) << "untouched";
    }
}
