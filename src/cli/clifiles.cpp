#include "cli/clifiles.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "settings/settingcatalog.h"
#include "settings/settingstext.h"

namespace {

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
    return true;
}

// The settings text of `path` over `base`, the whole text checked first.
bool ParseTextFile(const QString& path, const RegisterImage& base, RegisterImage& image, std::string& why)
{
    QByteArray bytes;
    if (!ReadWholeFile(path, bytes, why))
        return false;
    const ParsedSettings parsed = ParseSettingsText(std::string_view(bytes.constData(), bytes.size()), base);
    if (!parsed.ok) {
        why = path.toStdString() + ": " + parsed.error.message;
        return false;
    }
    image = parsed.image;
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

} // namespace

FileLoad LoadConfigFile(const QString& path, RegisterImage& image, std::string& why)
{
    if (!IsParameterFileName(path)) {
        // Checked against the defaults now, so that a bad file stops the
        // command before anything is sent; the servo's own configuration is
        // the base once it has been read.
        RegisterImage defaults{};
        LoadConfigDefaults(defaults.data());
        return ParseTextFile(path, defaults, image, why) ? FileLoad::Partial : FileLoad::Unreadable;
    }
    QByteArray bytes;
    if (!ReadWholeFile(path, bytes, why))
        return FileLoad::Unreadable;
    if (bytes.size() != CONFIG_AREA_SIZE) {
        why = path.toStdString() + ": " + std::to_string(bytes.size()) + " bytes; a parameter file has exactly " +
              std::to_string(CONFIG_AREA_SIZE);
        return FileLoad::Unreadable;
    }
    image = RegisterImage{};
    std::copy(bytes.cbegin(), bytes.cend(), image.begin() + CONFIG_AREA_START);
    return FileLoad::Complete;
}

bool MergeConfigFile(const QString& path, const RegisterImage& current, RegisterImage& image, std::string& why)
{
    return ParseTextFile(path, current, image, why);
}

bool AnswerQuestions(const std::vector<WriteQuestion>& questions, const RegisterImage& image, bool yes,
                     std::string& why)
{
    if (yes || questions.empty())
        return true;
    const WriteQuestion q = questions.front();
    const SettingInfo& s = Setting(q == WriteQuestion::LowSpeed ? SettingId::Speed : SettingId::Torque);
    const int raw = RawValue(image, s);
    const int low = q == WriteQuestion::LowSpeed ? LOW_SPEED : LOW_TORQUE;
    why = std::string("refused: ") + s.key + " " + ValueText(s, raw) + " " + s.unit + " (" + std::to_string(raw) +
          " of " + std::to_string(s.span) + ") is below " + std::to_string(low) + ", and the PROGRAM page asks \"" +
          QuestionText(q) + "\"; --yes writes it all the same";
    return false;
}

bool PrepareWrite(const RegisterImage& image, bool yes, RegisterImage& prepared, std::string& why)
{
    const WriteAllPlan plan = PrepareWriteAll(image);
    prepared = plan.image;
    return AnswerQuestions(plan.questions, plan.image, yes, why);
}

bool CheckOutputFile(const QString& path, std::string& why)
{
    const QFileInfo info(path);
    if (info.isDir()) {
        why = path.toStdString() + ": a folder, not a file";
        return false;
    }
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
    // One line per group: "  Speed: Enable OFF, Speed 100 %, MinV 50".
    std::string text;
    for (size_t g = 0; g < SETTING_GROUP_COUNT; ++g) {
        const auto group = static_cast<SettingGroup>(g);
        std::string line;
        for (const SettingInfo& s : SettingCatalog()) {
            if (s.group != group)
                continue;
            line += line.empty() ? "  " + std::string(GroupName(group)) + ": " : ", ";
            std::string value = ValueText(s, RawValue(image, s));
            if (*s.unit)
                value += std::string(" ") + s.unit;
            // A group of one setting goes without its label: "Direction: CW".
            line += Alone(s) ? value : std::string(s.label) + " " + value;
        }
        if (!line.empty())
            text += line + "\n";
    }
    return text;
}
