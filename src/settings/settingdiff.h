#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "settings/settingcatalog.h"

// Settings compared between configurations: which settings differ between
// two images, which ones a set of register writes touched, and the rows of a
// side-by-side comparison of several images of which only some bytes may be
// known. Names are the catalogue's labels, values are shown as everywhere
// else (ShownValueText); the History and Compare windows show these texts.
//
// A setting's bytes are its register (1 or 2 bytes from `address`), the
// second register of a pair, and for a bit setting only its bit. Its value is
// RawValue; the second register of a pair does not take part in it.

// "Min (EPA)": the label, with the group's name when the label is not the
// group's own ("Speed", "Fail Safe" stand alone). Labels repeat across
// groups ("Min", "Enable"); these titles do not.
std::string SettingTitle(const SettingInfo& setting);

// ---- between two images ------------------------------------------------------

struct SettingDifference {
    const SettingInfo* setting = nullptr;
    int before = 0;
    int after = 0;
};

// The settings whose values (RawValue) differ, in catalogue order.
std::vector<SettingDifference> ChangedSettings(const RegisterImage& before, const RegisterImage& after);

// Configuration addresses (0x00..0x31) whose bytes differ in bits that hold
// no setting's value: the registers no setting uses, the high bits of
// REG_UNLOAD beside the overload bit, and the second register of each pair.
std::vector<uint8_t> ChangedOtherBytes(const RegisterImage& before, const RegisterImage& after);

// "Max (EPA) 75.0% (767 counts, 150.0°) → 80.0% (818 counts, 159.9°), bytes
// 0x2D 0x2E": what ChangedSettings and ChangedOtherBytes found, or "" when
// the images hold the same configuration.
std::string ChangesText(const RegisterImage& before, const RegisterImage& after);

// ---- what writes touched -------------------------------------------------------

// The settings with at least one byte (register, pair register or the
// register of a bit) among the written ones, in catalogue order.
std::vector<const SettingInfo*> SettingsWritten(const std::vector<RegWrite>& writes);

// "Max (EPA) 75.0% (767 counts, 150.0°), Punch (Power) 0": those settings with their values in
// `after`, or "" when the writes touched none.
std::string WrittenText(const std::vector<RegWrite>& writes, const RegisterImage& after);

// Of the settings the writes touched, those whose values differ between
// `before` and `after`, as ChangesText words them ("" when none changed).
std::string WrittenChangesText(const std::vector<RegWrite>& writes, const RegisterImage& before,
                               const RegisterImage& after);

// ---- a comparison -------------------------------------------------------------

// One column of a comparison: an image and which of its configuration bytes
// are known (a servo whose bytes were not all read, a file shorter than 50
// bytes). Bytes above the configuration area are never looked at.
struct SettingSource {
    RegisterImage image{};
    std::array<bool, CONFIG_AREA_SIZE> known{};

    // Every configuration byte known.
    static SettingSource Whole(const RegisterImage& image);
};

// Whether every byte the setting's value lies in (its register; for a bit
// setting its register) is known in `source`.
bool SettingKnown(const SettingSource& source, const SettingInfo& setting);

struct CompareCell {
    bool known = false;
    int raw = 0;
    std::string text; // ShownValueText, or "?" when not known
    // Known, the reference column's cell known too, and another value. The
    // reference column's own cells never differ.
    bool differs = false;
};

struct CompareRow {
    const SettingInfo* setting = nullptr;
    std::vector<CompareCell> cells; // one per source, in the order given
};

// One row per catalogue setting, in catalogue order; cells compared with the
// cell of sources[reference].
std::vector<CompareRow> CompareSettings(const std::vector<SettingSource>& sources, size_t reference = 0);
