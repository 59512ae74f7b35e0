#include "scope/scoperun.h"

#include "link/registers.h"

RunSettings RunSettings::FromImage(const uint8_t* regs)
{
    RunSettings s;
    s.pHold = regs[REG_P_HOLD_1];
    s.pRun = regs[REG_P_RUN];
    s.range = regs[REG_RANGE];
    s.acc = regs[REG_ACC_1];
    s.dcc = regs[REG_DCC_1];
    s.punch = GetReg16(regs, REG_PUNCH);
    s.speed = GetReg16(regs, REG_SPEED);
    s.speedEnable = regs[REG_SPEED_ENABLE];
    s.deadBand = regs[REG_DEAD_BAND_1];
    s.read = true;
    return s;
}

std::string RunSettings::Label() const
{
    if (!read)
        return "settings not read";
    return "P(Hold) " + std::to_string(pHold) + " P(Run) " + std::to_string(pRun) + " Range " + std::to_string(range)
        + " ACC " + std::to_string(acc) + " DCC " + std::to_string(dcc) + " Punch " + std::to_string(punch)
        + " Speed " + std::to_string(speed) + (speedEnable ? " on" : " off") + " DB " + std::to_string(deadBand);
}
