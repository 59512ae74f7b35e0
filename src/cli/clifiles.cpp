/*
 * Turns a file or standard input into a register image to write, and images into text to read.
 * ReadConfigFile fetches the bytes; LoadConfigBytes takes them as a whole parameter file or as a
 * settings text over the defaults; MergeConfigText lays such a text over the configuration read
 * from the servo. PrepareWrite then makes the image to write and settles its questions, and
 * ClampNotes words what differs between two images. Functions that can fail leave the reason in
 * `why`, and nothing here sends anything to the servo.
 */
#include "cli/clifiles.h"

#include <algorithm>
#include <iterator>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "cli/clilink.h"
#include "settings/settingcatalog.h"
#include "settings/settingdiff.h"
#include "settings/settingstext.h"

namespace {

// U+2192, between a value before and after.
const char* const ARROW = " \xE2\x86\x92 ";

// Goes by the name alone, in either case: "servo.DAT" counts. For a named file this decides
// whether LoadConfigBytes tries the bytes as text or only as a parameter file.
bool IsParameterFileName(const QString& path)
{
    return path.endsWith(QLatin1String(".dat"), Qt::CaseInsensitive);
}

// The whole file, or false with the reason.
bool ReadWholeFile(const QString& path, QByteArray& bytes, std::string& why)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        why = path.toStdString() + ": no such file";
        return false;
    }
    if (info.isDir()) {
        why = path.toStdString() + ": a folder, not a file";
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        why = path.toStdString() + ": cannot be read (" + file.errorString().toStdString() + ")";
        return false;
    }
    bytes = file.readAll();
    // readAll returns whatever it got before an error, so only the error state tells a file cut
    // short from a complete one.
    if (file.error() != QFileDevice::NoError) {
        why = path.toStdString() + ": cannot be read (" + file.errorString().toStdString() + ")";
        return false;
    }
    return true;
}

// The settings text of `file` over `base`, the whole text checked first.
bool ParseText(const ConfigFileBytes& file, const RegisterImage& base, ParsedSettings& parsed, std::string& why)
{
    // The view carries the length, so a zero byte in the file does not end the text early.
    parsed = ParseSettingsText(std::string_view(file.bytes.constData(), file.bytes.size()), base);
    if (!parsed.ok) {
        why = file.name + ": " + parsed.error.message;
        return false;
    }
    return true;
}

// The only setting of its group.
bool Alone(const SettingInfo& setting)
{
    int count = 0;
    for (const SettingInfo& s : SettingCatalog())
        count += s.group == setting.group ? 1 : 0;
    return count == 1;
}

// Why the page's clamps move a setting, in a few words.
const char* ClampReason(SettingId id)
{
    switch (id) {
    case SettingId::MaxAngle:
    case SettingId::MinAngle: return "kept inside the end-point limits";
    case SettingId::CentreAngle:
    case SettingId::FailSafeAngle: return "kept between the end points";
    case SettingId::MinPulse:
    case SettingId::MaxPulse: return "kept on its side of the centre pulse";
    case SettingId::CentrePulse: return "kept between the min and max pulse";
    default: return "as the PROGRAM page stores it";
    }
}

// Whether one of the writes covers the address. A write at 10 of width 2 covers 10 and 11, but not
// 12.
bool Written(const std::vector<RegWrite>& writes, unsigned address)
{
    for (const RegWrite& w : writes) {
        if (address >= w.address && address < unsigned(w.address) + w.width)
            return true;
    }
    return false;
}

} // namespace

std::string ConfigFileBytes::ShortName() const
{
    return standardInput ? "-" : QFileInfo(QString::fromStdString(name)).fileName().toStdString();
}

bool ReadConfigFile(const QString& path, std::istream* in, ConfigFileBytes& file, std::string& why)
{
    // Cleared first, so flags and bytes from an earlier use of `file` cannot mix with the new
    // ones.
    file = ConfigFileBytes{};
    if (path == QLatin1String("-")) {
        file.name = "standard input";
        file.standardInput = true;
        if (!in) {
            why = "standard input: none to read";
            return false;
        }
        // The extra parentheses around the first iterator keep this a variable; without them the
        // line would declare a function.
        const std::string text((std::istreambuf_iterator<char>(*in)), std::istreambuf_iterator<char>());
        if (in->bad()) {
            why = "standard input: cannot be read";
            return false;
        }
        file.bytes = QByteArray::fromStdString(text);
    } else {
        file.name = path.toStdString();
        file.parameterFile = IsParameterFileName(path);
        if (!ReadWholeFile(path, file.bytes, why))
            return false;
    }
    if (file.bytes.isEmpty()) {
        why = file.name + ": empty";
        return false;
    }
    return true;
}

// Complete means `image` holds the file's bytes in the configuration area and zeros elsewhere;
// Partial means it holds the defaults with the text's settings over them, good for checking but
// not yet the servo's own values. With Unreadable `image` is left as it was.
FileLoad LoadConfigBytes(const ConfigFileBytes& file, RegisterImage& image, std::string& why)
{
    if (!file.parameterFile) {
        // Checked against the defaults now, so that a bad file stops the
        // command before anything is sent; the servo's own configuration is
        // the base once it has been read.
        RegisterImage defaults{};
        LoadConfigDefaults(defaults.data());
        ParsedSettings parsed;
        std::string textWhy;
        if (ParseText(file, defaults, parsed, textWhy)) {
            if (parsed.changes.empty()) {
                why = file.name + ": names no setting";
                return FileLoad::Unreadable;
            }
            image = parsed.image;
            return FileLoad::Partial;
        }
        // Standard input that is no text may be a parameter file.
        if (!file.standardInput || file.bytes.size() != CONFIG_AREA_SIZE) {
            // The text parser's message is passed on only here; standard input of exactly
            // CONFIG_AREA_SIZE bytes goes on below as a parameter file, with `why` untouched.
            why = textWhy;
            return FileLoad::Unreadable;
        }
    }
    if (file.bytes.size() != CONFIG_AREA_SIZE) {
        why = file.name + ": " + std::to_string(file.bytes.size()) + " bytes; a parameter file has exactly " +
              std::to_string(CONFIG_AREA_SIZE);
        return FileLoad::Unreadable;
    }
    image = RegisterImage{};
    // The file has no addresses of its own: its byte 0 belongs at CONFIG_AREA_START. The size
    // check above keeps the copy within the area.
    std::copy(file.bytes.cbegin(), file.bytes.cend(), image.begin() + CONFIG_AREA_START);
    return FileLoad::Complete;
}

// Parses the text again with `current` as the base, so settings it does not name keep the servo's
// values instead of the defaults. `image` changes only on success.
bool MergeConfigText(const ConfigFileBytes& file, const RegisterImage& current, RegisterImage& image,
                     std::string& why)
{
    ParsedSettings parsed;
    if (!ParseText(file, current, parsed, why))
        return false;
    image = parsed.image;
    return true;
}

// One note for each setting or other byte that differs between the images and lies in `writes`,
// such as "key: 40 → 50 (reason)". `except` leaves out one setting together with its second
// register; nullptr leaves out none.
std::vector<std::string> ClampNotes(const RegisterImage& before, const RegisterImage& after,
                                    const std::vector<RegWrite>& writes, const SettingInfo* except)
{
    std::vector<std::string> notes;
    for (const SettingDifference& d : ChangedSettings(before, after)) {
        // A difference that no write covers does not reach the servo through these writes, so it
        // is not reported.
        if (d.setting == except || !Written(writes, d.setting->address))
            continue;
        notes.push_back(std::string(d.setting->key) + ": " + std::to_string(d.before) + ARROW +
                        std::to_string(d.after) + " (" + ClampReason(d.setting->id) + ")");
    }
    for (const uint8_t address : ChangedOtherBytes(before, after)) {
        if (!Written(writes, address))
            continue;
        // The second register of a pair follows the first; other bytes are
        // stored as the page stores their registers.
        const SettingInfo* pair = nullptr;
        for (const SettingInfo& s : SettingCatalog()) {
            if (s.pairAddress == address)
                pair = &s;
        }
        // `pair` is tested as well because with `except` null, a byte that belongs to no pair
        // would compare equal and lose its note.
        if (pair == except && pair)
            continue;
        const std::string reason =
            pair ? std::string("the second register of ") + pair->key + " takes the first's value"
                 : std::string("as the PROGRAM page stores it");
        notes.push_back(SpanText(address, 1) + ": " + std::to_string(before[address]) + ARROW +
                        std::to_string(after[address]) + " (" + reason + ")");
    }
    return notes;
}

bool AnswerQuestions(const std::vector<WriteQuestion>& questions, const RegisterImage& image, bool yes,
                     std::string& why)
{
    if (yes || questions.empty())
        return true;
    // One unanswered question is enough to refuse, so only the first is worded; --yes answers them
    // all at once.
    const WriteQuestion q = questions.front();
    // The setting here and the limit below must come from the same question; whatever is not
    // LowSpeed is treated as the torque question.
    const SettingInfo& s = Setting(q == WriteQuestion::LowSpeed ? SettingId::Speed : SettingId::Torque);
    const int raw = RawValue(image, s);
    const int low = q == WriteQuestion::LowSpeed ? LOW_SPEED : LOW_TORQUE;
    why = std::string("refused: ") + s.key + " " + ShownValueText(s, raw) + " is below " + std::to_string(low) +
          " counts, and the PROGRAM page asks \"" +
          QuestionText(q) + "\"; --yes writes it all the same";
    return false;
}

// The questions are judged on the prepared image, not on the caller's, since that is what would be
// written. `prepared` is filled even when the answer is a refusal.
bool PrepareWrite(const RegisterImage& image, bool yes, RegisterImage& prepared, std::string& why)
{
    const WriteAllPlan plan = PrepareWriteAll(image);
    prepared = plan.image;
    return AnswerQuestions(plan.questions, plan.image, yes, why);
}

// Looks at the path without opening or creating anything, so an existing file passes and the later
// write can still fail.
bool CheckOutputFile(const QString& path, std::string& why)
{
    const QFileInfo info(path);
    if (info.isDir()) {
        why = path.toStdString() + ": a folder, not a file";
        return false;
    }
    // A relative path is resolved against the working directory: for "out.csv" that directory
    // itself is checked.
    if (!info.absoluteDir().exists()) {
        why = path.toStdString() + ": no folder " + info.absolutePath().toStdString();
        return false;
    }
    return true;
}

std::string ConfigText(const RegisterImage& image)
{
    return SettingsText(image);
}

std::string ConfigJson(const RegisterImage& image)
{
    return SettingsJson(image);
}

std::string ConfigShort(const RegisterImage& image)
{
    // One line per group: "  Speed: Enable off, Speed 100% (1023 counts), MinV 50".
    std::string text;
    // Groups form the outer loop, so each gets one line in group order even if the catalog does
    // not keep its settings together.
    for (size_t g = 0; g < SETTING_GROUP_COUNT; ++g) {
        const auto group = static_cast<SettingGroup>(g);
        std::string line;
        for (const SettingInfo& s : SettingCatalog()) {
            if (s.group != group)
                continue;
            // An empty line means this is the group's first setting, which brings the group's
            // name; later ones bring only a comma.
            line += line.empty() ? "  " + std::string(GroupName(group)) + ": " : ", ";
            const std::string value = ShownValueText(s, RawValue(image, s));
            // A group of one setting goes without its label: "Direction: CW".
            line += Alone(s) ? value : std::string(SettingName(s)) + " " + value;
        }
        // A group with no setting in the catalog leaves no blank line.
        if (!line.empty())
            text += line + "\n";
    }
    return text;
}
