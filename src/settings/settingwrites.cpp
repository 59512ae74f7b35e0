/*
 * Turns register images into what goes out to the servo: lists of address and width, and the
 * questions to ask first. SetSetting brings a copy of the image to the page's form, stores one
 * value in it, and takes both lists from that changed copy. PrepareWriteAll does the same
 * preparation for a write of everything. SettingOwnWrites then narrows a SetSetting result to the
 * writes one setting needs. Nothing here sends or asks; the functions keep no state and leave the
 * caller's image as it was.
 */
#include "settings/settingwrites.h"

#include <algorithm>

using G = SettingGroup;

std::vector<RegWrite> GroupWrites(SettingGroup group, const RegisterImage& image)
{
    switch (group) {
    case G::FailSafe: return {{REG_FAIL_SAFE, 1}};
    case G::Direction: return {{REG_DIRECTION, 1}};
    case G::DeadBand: return {{REG_DEAD_BAND_1, 1}, {REG_DEAD_BAND_2, 1}};
    case G::Resolution: return {{REG_RESOLUTION, 1}};
    case G::Speed:
        // While speed setting is off the speed value itself is not sent.
        if (image[REG_SPEED_ENABLE] != 0)
            return {{REG_SPEED, 2}, {REG_SPEED_ENABLE, 1}, {REG_MIN_V, 1}};
        return {{REG_SPEED_ENABLE, 1}, {REG_MIN_V, 1}};
    case G::Power: return {{REG_TORQUE, 2}, {REG_PUNCH, 2}};
    case G::Epa: return {{REG_MAX_ANGLE, 2}, {REG_MIN_ANGLE, 2}, {REG_CENTRE_ANGLE, 2}, {REG_FAIL_SAFE_ANGLE, 2}};
    case G::Pulse: return {{REG_MIN_PULSE, 2}, {REG_MAX_PULSE, 2}, {REG_CENTRE_PULSE, 2}};
    case G::Stretch:
        // Both registers of each pair go out.
        return {{REG_P_RUN, 1}, {REG_P_HOLD_1, 1}, {REG_P_HOLD_2, 1}, {REG_ACC_1, 1},
                {REG_ACC_2, 1}, {REG_DCC_1, 1},    {REG_DCC_2, 1},    {REG_RANGE, 1}};
    case G::Overload: return {{REG_UNLOAD, 1}, {REG_OVERLOAD_T, 1}};
    }
    // A group value without a case ends here with no writes.
    return {};
}

const char* QuestionText(WriteQuestion question)
{
    return question == WriteQuestion::LowSpeed ? "Low speed whether to continue"
                                                : "Torsion is too small whether to continue";
}

const char* QuestionTitle(WriteQuestion question)
{
    return question == WriteQuestion::LowSpeed ? "Speed Set" : "Troque Set";
}

namespace {

int16_t Reg(const RegisterImage& image, uint8_t address)
{
    return GetReg16(image.data(), address);
}

// The limit itself passes: with speed setting on, 510 asks and 511 does not.
bool LowSpeed(const RegisterImage& image)
{
    return image[REG_SPEED_ENABLE] != 0 && Reg(image, REG_SPEED) < LOW_SPEED;
}

bool LowTorque(const RegisterImage& image)
{
    return Reg(image, REG_TORQUE) < LOW_TORQUE;
}

} // namespace

std::vector<WriteQuestion> GroupQuestions(SettingGroup group, const RegisterImage& image)
{
    if (group == G::Speed && LowSpeed(image))
        return {WriteQuestion::LowSpeed};
    // Asked whatever the speed settings are.
    if (group == G::Power && LowTorque(image))
        return {WriteQuestion::LowTorque};
    return {};
}

std::vector<WriteQuestion> WriteAllQuestions(const RegisterImage& image)
{
    // Both can apply: speed setting on at 500 with torque 800 gives LowSpeed, then LowTorque.
    std::vector<WriteQuestion> questions;
    if (LowSpeed(image))
        questions.push_back(WriteQuestion::LowSpeed);
    if (LowTorque(image))
        questions.push_back(WriteQuestion::LowTorque);
    return questions;
}

WriteAllPlan PrepareWriteAll(const RegisterImage& image, int16_t pa)
{
    WriteAllPlan plan;
    plan.image = image;
    // Must come before the questions, so that they judge the values that will be sent, not those
    // passed in.
    ApplyShowAll(plan.image, pa);
    plan.questions = WriteAllQuestions(plan.image);
    return plan;
}

SetSettingResult SetSetting(const RegisterImage& image, std::string_view key, std::string_view value, int16_t pa)
{
    SetSettingResult result;
    result.setting = FindSetting(key);
    if (!result.setting) {
        result.error = "unknown setting " + QuotedText(key);
        return result;
    }
    const SettingInfo& setting = *result.setting;
    const SettingValue parsed = ParseSettingValue(setting, value);
    if (!parsed.ok) {
        result.error = std::string(setting.key) + ": " + parsed.error;
        return result;
    }

    RegisterImage shown = image;
    ApplyShowAll(shown, pa);
    // The switch is read from the adjusted copy. enabledBy must be a key FindSetting knows, as its
    // result is dereferenced unchecked.
    if (setting.enabledBy && RawValue(shown, *FindSetting(setting.enabledBy)) == 0) {
        result.error = std::string(setting.key) + " can be changed only while " + setting.enabledBy + " is on";
        return result;
    }

    result.requested = parsed.raw;
    // Changes `shown`, so the image, writes and questions below must be taken after it: switching
    // speed setting on here also puts the speed into the writes.
    result.stored = StoreSetting(shown, pa, setting.id, parsed.raw);
    result.clamped = result.stored != result.requested;
    result.image = shown;
    result.writes = GroupWrites(setting.group, shown);
    result.questions = GroupQuestions(setting.group, shown);
    result.ok = true;
    return result;
}

std::vector<RegWrite> SettingOwnWrites(const SettingInfo& setting, const RegisterImage& read,
                                       const SetSettingResult& set)
{
    // The end is exclusive: a write of width 2 at address 10 covers 10 and 11, not 12.
    const auto covers = [](const RegWrite& w, uint8_t address) {
        return address >= w.address && address < w.address + w.width;
    };
    std::vector<RegWrite> writes;
    for (const RegWrite& w : set.writes) {
        // A pairAddress of 0 means the setting has no second register.
        const bool own = covers(w, setting.address) || (setting.pairAddress && covers(w, setting.pairAddress));
        // Compared with `read`, not the adjusted copy, so changes made by ApplyShowAll count too.
        // One differing byte keeps the whole write.
        const bool changed =
            !std::equal(read.begin() + w.address, read.begin() + w.address + w.width, set.image.begin() + w.address);
        if (own || changed)
            writes.push_back(w);
    }
    return writes;
}
