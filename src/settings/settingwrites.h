#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "settings/settingrules.h"

// What goes out to the servo: each group's writes in order, the questions
// asked before a group or WRITE goes out, WRITE for a caller without the
// page, and one setting changed as the page changes it.

// Writes are RegWrite (link/registers.h): `width` image bytes from `address`.

// The writes of a group's SET button (or its toggle / radio click), in the
// order they are sent. The Speed group sends the speed only while speed
// setting is enabled in `image`.
std::vector<RegWrite> GroupWrites(SettingGroup group, const RegisterImage& image);

// Speeds and torques below these are written only after the user agrees.
constexpr int16_t LOW_SPEED = 511;
constexpr int16_t LOW_TORQUE = 900;

enum class WriteQuestion : uint8_t {
    LowSpeed,  // speed setting enabled and the speed below LOW_SPEED
    LowTorque, // torque below LOW_TORQUE
};
// The question box's text and title, exactly as the page shows them.
const char* QuestionText(WriteQuestion question);
const char* QuestionTitle(WriteQuestion question);

// The questions to ask, in order, before the group's writes go out; a No
// ends the command. Speed asks LowSpeed, Power asks LowTorque, the others
// nothing.
std::vector<WriteQuestion> GroupQuestions(SettingGroup group, const RegisterImage& image);
// WRITE's questions: LowSpeed, then LowTorque, as they apply.
std::vector<WriteQuestion> WriteAllQuestions(const RegisterImage& image);

// WRITE for a caller without the page: the image as the page would hold it
// after showing it (ApplyShowAll with the margin `pa`), the questions to
// ask, and the one write to send.
struct WriteAllPlan {
    RegisterImage image{};
    std::vector<WriteQuestion> questions;
    RegWrite write = WRITE_ALL_RANGE;
};
WriteAllPlan PrepareWriteAll(const RegisterImage& image, int16_t pa = DEFAULT_PA);

// One setting changed as the page changes it: the image is first taken as
// the page shows it (ApplyShowAll with `pa`), then `value` (in the user's
// unit, ValueText's form) is checked against the page's range and stored
// with the page's clamps. The result holds the new image, the value stored,
// and what the page's SET button (or the click) of the setting's group asks
// and sends, in order.
//
// Refused, with a message and no image: an unknown key, a value that does
// not read or is out of range, and a setting the page does not let the user
// change while its switch (enabledBy) is off.
struct SetSettingResult {
    bool ok = false;
    std::string error;
    const SettingInfo* setting = nullptr;
    RegisterImage image{};
    int requested = 0; // the register value asked for
    int stored = 0;    // the register value stored after the clamps
    bool clamped = false;
    std::vector<RegWrite> writes;
    std::vector<WriteQuestion> questions;
};
SetSettingResult SetSetting(const RegisterImage& image, std::string_view key, std::string_view value,
                            int16_t pa = DEFAULT_PA);

// Of the writes of a SetSetting result, in their order, those of the
// setting's own register(s) and of any register whose bytes the page's
// clamps changed from what the servo holds (`read`: a fail-safe angle that
// follows the maximum down). The group's other registers keep what the
// servo has: one setting changed alone (`quelmar-cli set`, the tuning sweep).
std::vector<RegWrite> SettingOwnWrites(const SettingInfo& setting, const RegisterImage& read,
                                       const SetSettingResult& set);
