// quelmar-cli run in-process against the simulated programmer, in virtual
// time: each command's output, exit status and the packets that went out;
// files in and out (standard input too); WRITE's clamps, what they changed,
// and its questions; read-back verification; bad usage that sends nothing;
// output that cannot be written; the history the commands keep; Ctrl+C in
// the middle of a write; the programmer unplugged mid-write or mid-monitor;
// and batch over servos that come and go.

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include "cli/cli.h"
#include "decimalcomma.h"
#include "history/historydb.h"
#include "link/registers.h"
#include "scope/scopecsv.h"
#include "settings/settingstext.h"
#include "settings/settingtable.h"
#include "settings/settingvalues.h"
#include "sim/simhid.h"
#include "unitstable.h"
#include "wirelog.h"

namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;
using Lines = std::vector<std::string>;

const Lines kPacketMode = {"cmd 10", "cmd 11", "ping"};

Lines Concat(Lines a, const Lines& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Lines SplitLines(const std::string& text)
{
    Lines lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The simulated programmer with its servo, and quelmar-cli run on it in
// virtual time: every wait of a command moves the clock on and then runs
// whatever the test scheduled up to then.
class CliRig : public ::testing::Test {
protected:
    CliRig()
    {
        env.nowUs = [this] { return backend.Clock().NowUs(); };
        env.waitMs = [this](int ms) {
            backend.Clock().AdvanceMs(ms);
            RunDue();
            return !stop;
        };
        env.stopRequested = [this] {
            if (stopWhen && stopWhen())
                stop = true;
            return stop;
        };
        env.version = "9.8.7";
        // The history goes to a folder of the test's own.
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        // And the choice of a shared database the windows keep.
        qputenv("XDG_CONFIG_HOME", (data.path() + QStringLiteral("/config")).toUtf8());
    }

    int Run(std::initializer_list<const char*> args)
    {
        QStringList list{QStringLiteral("quelmar-cli")};
        for (const char* a : args)
            list << QString::fromUtf8(a);
        std::ostringstream outStream, errStream;
        const int status = RunCli(list, backend, outStream, errStream, env);
        out = outStream.str();
        err = errStream.str();
        return status;
    }

    // Ctrl+C as soon as the last packet the programmer took starts with
    // `prefix` ("write 09", "read 00 50").
    void StopAfter(const std::string& prefix)
    {
        stopWhen = [this, prefix] {
            const Lines wire = WireLog(programmer);
            return !wire.empty() && wire.back().rfind(prefix, 0) == 0;
        };
    }

    // The history entries in the real programmer's history (or the
    // simulated one's), newest first.
    static std::vector<HistoryEntry> History(bool simulated = false)
    {
        return CHistoryDb(HistoryDatabaseFile(simulated)).Load().entries;
    }
    static std::vector<std::string> HistorySources(bool simulated = false)
    {
        std::vector<std::string> sources;
        for (const HistoryEntry& e : History(simulated))
            sources.push_back(e.source.toStdString());
        return sources;
    }

    // `action` once the virtual clock reaches `ms`.
    void At(int64_t ms, std::function<void()> action) { schedule.emplace(ms * 1000, std::move(action)); }

    void RunDue()
    {
        while (!schedule.empty() && schedule.begin()->first <= backend.Clock().NowUs()) {
            auto action = std::move(schedule.begin()->second);
            schedule.erase(schedule.begin());
            action();
        }
    }

    QString Path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
    std::string PathText(const char* name) const { return Path(name).toStdString(); }

    void WriteFile(const char* name, const QByteArray& bytes)
    {
        QFile file(Path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QByteArray ReadFile(const char* name) const
    {
        QFile file(Path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The servo's configuration area as a parameter file has it.
    QByteArray ServoConfig() const
    {
        QByteArray bytes;
        for (uint8_t a = 0; a < CONFIG_AREA_SIZE; ++a)
            bytes.append(static_cast<char>(programmer.Reg(a)));
        return bytes;
    }

    // The factory configuration, as a parameter file.
    static QByteArray DefaultConfig()
    {
        RegisterImage image{};
        LoadConfigDefaults(image.data());
        return QByteArray(reinterpret_cast<const char*>(image.data()), CONFIG_AREA_SIZE);
    }

    static void Put16(QByteArray& bytes, uint8_t address, uint16_t value)
    {
        bytes[address] = static_cast<char>(value & 0xFF);
        bytes[address + 1] = static_cast<char>(value >> 8);
    }

    // Nothing reached the programmer: not even opened.
    void ExpectUntouched() const
    {
        EXPECT_EQ(programmer.OpenCount(), 0);
        EXPECT_TRUE(programmer.FeatureReports().empty());
    }

    CSimHidBackend backend{SimTime::Virtual};
    CSimProgrammer& programmer = backend.AddProgrammer();
    CliEnv env;
    bool stop = false;
    std::function<bool()> stopWhen;
    std::multimap<int64_t, std::function<void()>> schedule;
    QTemporaryDir dir;
    QTemporaryDir data;
    std::string out;
    std::string err;
};

// ---- ping, info -------------------------------------------------------------

TEST_F(CliRig, PingPutsTheLineIntoPacketModeAndPings)
{
    EXPECT_EQ(Run({"ping"}), CLI_EXIT_OK);
    EXPECT_EQ(out, "servo answered, id 1\n");
    EXPECT_EQ(WireLog(programmer), kPacketMode);
    EXPECT_TRUE(programmer.PacketMode());
}

TEST_F(CliRig, PingWithoutServoOrProgrammerFails)
{
    programmer.SetServoAttached(false);
    EXPECT_EQ(Run({"ping"}), CLI_EXIT_FAILED);
    EXPECT_EQ(out, "");
    EXPECT_THAT(err, HasSubstr("no servo answered the ping: no answer (time-out)"));

    programmer.Unplug();
    EXPECT_EQ(Run({"ping"}), CLI_EXIT_FAILED);
    EXPECT_THAT(err, HasSubstr("no programmer found"));
}

TEST_F(CliRig, InfoShowsProgrammerServoAndConfiguration)
{
    EXPECT_EQ(Run({"info"}), CLI_EXIT_OK);
    EXPECT_THAT(out, HasSubstr("programmer: /dev/hidraw0\n  USB ids: 16c0:05df\n  strings: \"BRELIK\" \"Quelmar\"\n"));
    EXPECT_THAT(out, HasSubstr("servo: answers, id 1\n"));
    EXPECT_THAT(out, HasSubstr("  Speed: Enable off, Speed 100% (1023 counts), MinV 50\n"));
    EXPECT_THAT(out, HasSubstr("  Pulse: Min 900 \xC2\xB5s, Max 2100 \xC2\xB5s, Center 1500 \xC2\xB5s\n"));
    // Beyond the PROGRAM page the setting is spelt as a word.
    EXPECT_THAT(out, HasSubstr("  Power: Torque 100% (1800 counts), Punch 0\n"));
    EXPECT_THAT(out, Not(HasSubstr("Troque")));

    EXPECT_EQ(Run({"info", "--json"}), CLI_EXIT_OK);
    QJsonParseError error;
    const QJsonObject info = QJsonDocument::fromJson(QByteArray::fromStdString(out), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << out;
    const QJsonObject p = info["programmer"].toObject();
    EXPECT_EQ(p["path"].toString(), "/dev/hidraw0");
    EXPECT_EQ(p["vendor_id"].toString(), "16c0");
    EXPECT_EQ(p["product_id"].toString(), "05df");
    EXPECT_EQ(p["manufacturer"].toString(), "BRELIK");
    EXPECT_EQ(p["product"].toString(), "Quelmar");
    EXPECT_TRUE(info["servo"].toObject()["answers"].toBool());
    EXPECT_EQ(info["configuration"].toObject()["settings"].toObject()["torque"].toObject()["raw"].toInt(), 1800);
}

TEST_F(CliRig, InfoWithoutServoSaysSoAndFails)
{
    backend.AddProgrammer(); // a second box, not used
    programmer.SetServoAttached(false);
    EXPECT_EQ(Run({"info", "--json"}), CLI_EXIT_FAILED);
    const QJsonObject info = QJsonDocument::fromJson(QByteArray::fromStdString(out)).object();
    EXPECT_FALSE(info["servo"].toObject()["answers"].toBool());
    EXPECT_TRUE(info["configuration"].isNull());
    EXPECT_EQ(info["other_programmers"].toArray(), QJsonArray{"/dev/hidraw1"});
    EXPECT_THAT(err, HasSubstr("no servo answered"));
}

// The simulated programmers under other device paths: paths with quotes,
// backslashes and a control character, as a JSON string must escape them.
class CRenamingBackend : public CHidBackend {
public:
    explicit CRenamingBackend(CHidBackend& inner)
        : m_inner(inner)
    {
    }
    static std::string Odd(const std::string& path) { return path + " \"quoted\" back\\slash\ttab"; }
    std::vector<std::string> Enumerate() override
    {
        std::vector<std::string> paths = m_inner.Enumerate();
        for (std::string& p : paths)
            p = Odd(p);
        return paths;
    }
    std::unique_ptr<CHidDevice> Open(const std::string& path, int& error) override
    {
        for (const std::string& p : m_inner.Enumerate()) {
            if (Odd(p) == path)
                return m_inner.Open(p, error);
        }
        error = ENOENT;
        return nullptr;
    }

private:
    CHidBackend& m_inner;
};

TEST_F(CliRig, InfoJsonEscapesQuotesAndBackslashesInItsStrings)
{
    backend.AddProgrammer();
    CRenamingBackend renamed(backend);
    std::ostringstream o, e;
    ASSERT_EQ(RunCli({"quelmar-cli", "info", "--json"}, renamed, o, e, env), CLI_EXIT_OK) << e.str();
    QJsonParseError error;
    const QJsonObject info = QJsonDocument::fromJson(QByteArray::fromStdString(o.str()), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << o.str();
    EXPECT_EQ(info["programmer"].toObject()["path"].toString().toStdString(),
              CRenamingBackend::Odd("/dev/hidraw0"));
    EXPECT_EQ(info["other_programmers"].toArray(),
              QJsonArray{QString::fromStdString(CRenamingBackend::Odd("/dev/hidraw1"))});
}

// ---- read and write -----------------------------------------------------------

TEST_F(CliRig, ReadSavesThe50BytesAndPrintsTextOrJson)
{
    programmer.SetReg16(REG_SPEED, 700);
    programmer.SetReg(REG_P_RUN, 44);
    const QByteArray servo = ServoConfig();

    EXPECT_EQ(Run({"read", "-o", PathText("servo.dat").c_str()}), CLI_EXIT_OK);
    EXPECT_EQ(ReadFile("servo.dat"), servo);
    EXPECT_EQ(out, "");
    EXPECT_EQ(WireLog(programmer), Concat(kPacketMode, {"read 00 50"}));

    RegisterImage image{};
    std::copy(servo.begin(), servo.end(), image.begin());
    EXPECT_EQ(Run({"read", "--text"}), CLI_EXIT_OK);
    EXPECT_EQ(out, SettingsText(image));
    EXPECT_EQ(Run({"read"}), CLI_EXIT_OK);
    EXPECT_EQ(out, SettingsText(image));
    EXPECT_EQ(Run({"read", "--json"}), CLI_EXIT_OK);
    EXPECT_EQ(out, SettingsJson(image));
    EXPECT_EQ(Run({"read", "-o", "-"}), CLI_EXIT_OK);
    EXPECT_EQ(QByteArray::fromStdString(out), servo);
}

TEST_F(CliRig, ReadThenWriteRoundTripsByteForByte)
{
    // Settings away from the factory's, within the page's clamps.
    programmer.SetReg(REG_DEAD_BAND_1, 4);
    programmer.SetReg(REG_DEAD_BAND_2, 4);
    programmer.SetReg16(REG_TORQUE, 1500);
    programmer.SetReg16(REG_MAX_ANGLE, 900);
    programmer.SetReg16(REG_MIN_PULSE, 1000);
    programmer.SetReg(REG_DIRECTION, 0);
    programmer.SetReg(REG_MIN_V, 77);
    const QByteArray original = ServoConfig();
    ASSERT_EQ(Run({"read", "-o", PathText("a.dat").c_str()}), CLI_EXIT_OK);
    ASSERT_EQ(Run({"read", "--text"}), CLI_EXIT_OK);
    WriteFile("a.txt", QByteArray::fromStdString(out));

    for (const char* file : {"a.dat", "a.txt"}) {
        SCOPED_TRACE(file);
        programmer.ReplaceServo(); // factory settings
        ASSERT_NE(ServoConfig().mid(8, 37), original.mid(8, 37));
        programmer.ClearLog();
        EXPECT_EQ(Run({"write", PathText(file).c_str(), "--verify"}), CLI_EXIT_OK) << err;
        EXPECT_EQ(out, "wrote 0x08..0x2C (37 bytes), verified\n");
        // The write range as read; the bytes around it are the new servo's.
        const QByteArray now = ServoConfig();
        EXPECT_EQ(now.mid(8, 37), original.mid(8, 37));
        EXPECT_EQ(now.left(8), DefaultConfig().left(8));
        EXPECT_EQ(now.mid(45), DefaultConfig().mid(45));
        // A text file goes over the servo's own configuration, read first.
        const Lines write = {"write 08 " + HexText(reinterpret_cast<const uint8_t*>(original.constData()) + 8, 37),
                             "read 08 37"};
        EXPECT_EQ(WireLog(programmer),
                  Concat(Concat(kPacketMode, std::string(file) == "a.txt" ? Lines{"read 00 50"} : Lines{}), write));
    }
}

TEST_F(CliRig, WriteReadsTheFileFromStandardInput)
{
    // The text, or a parameter file's 50 bytes, told apart by the content.
    std::istringstream text("dead_band = 4\n");
    env.in = &text;
    EXPECT_EQ(Run({"write", "-", "--verify"}), CLI_EXIT_OK) << err;
    EXPECT_EQ(programmer.Reg(REG_DEAD_BAND_1), 4);
    EXPECT_EQ(programmer.Reg(REG_DEAD_BAND_2), 4);

    QByteArray file = DefaultConfig();
    file[REG_P_RUN] = 44;
    std::istringstream bytes(file.toStdString());
    env.in = &bytes;
    EXPECT_EQ(Run({"write", "-"}), CLI_EXIT_OK) << err;
    EXPECT_EQ(ServoConfig().mid(8, 37), file.mid(8, 37));
    EXPECT_THAT(HistorySources(), ElementsAre("quelmar-cli write -", "quelmar-cli write -", "READ"));

    std::istringstream nothing("");
    env.in = &nothing;
    programmer.ClearLog();
    EXPECT_EQ(Run({"write", "-"}), CLI_EXIT_USAGE);
    EXPECT_EQ(err, "quelmar-cli: write: standard input: empty\n");
    EXPECT_TRUE(programmer.FeatureReports().empty());
}

TEST_F(CliRig, VerifyCatchesAByteTheServoChanged)
{
    WriteFile("a.dat", DefaultConfig());
    const std::string file = PathText("a.dat");
    // The servo acknowledges the write but keeps another value: in the middle
    // of the block, in its last byte, and in a write of one byte.
    const struct {
        uint8_t address;
        uint8_t keeps;
        std::vector<const char*> args;
        const char* message;
    } cases[] = {
        {REG_TORQUE + 1, 0x03, {"write", file.c_str()},
         "write: verify: 0x14 (torque, high byte) wrote 07, read back 03"},
        {REG_MIN_V, 0x33, {"write", file.c_str()}, "write: verify: 0x2C (min v) wrote 32, read back 33"},
        {REG_RESOLUTION, 0x04, {"set", "resolution", "2"}, "set: verify: 0x22 (resolution) wrote 02, read back 04"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        programmer.ReplaceServo();
        programmer.AlterWrittenRegister(c.address, c.keeps);
        QStringList args{QStringLiteral("quelmar-cli")};
        for (const char* a : c.args)
            args << QString::fromUtf8(a);
        std::ostringstream o, e;
        EXPECT_EQ(RunCli(args, backend, o, e, env), CLI_EXIT_OK) << e.str(); // not read back
        args << QStringLiteral("--verify");
        std::ostringstream o2, e2;
        EXPECT_EQ(RunCli(args, backend, o2, e2, env), CLI_EXIT_FAILED);
        EXPECT_EQ(o2.str(), "");
        EXPECT_EQ(e2.str(), std::string("quelmar-cli: ") + c.message + "\n");
    }
}

TEST_F(CliRig, WriteReportsWhatThePagesClampsChanged)
{
    QByteArray file = DefaultConfig();
    Put16(file, REG_MIN_ANGLE, 10); // below the PA margin of 60
    file[REG_ACC_2] = 40;           // the pair's second differs from its first
    WriteFile("a.dat", file);

    EXPECT_EQ(Run({"write", PathText("a.dat").c_str(), "--verify"}), CLI_EXIT_OK) << err;
    EXPECT_EQ(programmer.Reg16(REG_MIN_ANGLE), 60);
    EXPECT_EQ(programmer.Reg(REG_ACC_2), programmer.Reg(REG_ACC_1));
    const std::string acc = std::to_string(programmer.Reg(REG_ACC_1));
    EXPECT_EQ(out, "wrote 0x08..0x2C (37 bytes), verified; the servo now differs from the file where the PROGRAM "
                   "page's clamps changed it:\n"
                   "  min_angle: 10 \xE2\x86\x92 60 (kept inside the end-point limits)\n"
                   "  0x0E (acc 2): 40 \xE2\x86\x92 " + acc +
                       " (the second register of acc takes the first's value)\n");

    // A text that names the dead band alone, on a servo whose end points lie
    // beyond the page's limits: the end points and the fail-safe angle that
    // follows them change too, and say so.
    programmer.SetReg16(REG_MIN_ANGLE, 0);
    programmer.SetReg16(REG_MAX_ANGLE, 1023);
    programmer.SetReg16(REG_FAIL_SAFE_ANGLE, 1000);
    WriteFile("db.txt", "dead_band = 3\n");
    EXPECT_EQ(Run({"write", PathText("db.txt").c_str()}), CLI_EXIT_OK) << err;
    EXPECT_EQ(programmer.Reg(REG_DEAD_BAND_1), 3);
    EXPECT_THAT(SplitLines(out),
                ElementsAre("wrote 0x08..0x2C (37 bytes); the servo now differs from the file where the PROGRAM "
                            "page's clamps changed it:",
                            "  max_angle: 1023 \xE2\x86\x92 963 (kept inside the end-point limits)",
                            "  min_angle: 0 \xE2\x86\x92 60 (kept inside the end-point limits)",
                            "  fail_safe_angle: 1000 \xE2\x86\x92 963 (kept between the end points)"));
}

TEST_F(CliRig, LowSpeedAndTorqueAreWrittenOnlyWithYes)
{
    QByteArray lowSpeed = DefaultConfig();
    lowSpeed[REG_SPEED_ENABLE] = 1;
    Put16(lowSpeed, REG_SPEED, 300);
    Put16(lowSpeed, REG_TORQUE, 500);
    WriteFile("slow.dat", lowSpeed);
    QByteArray lowTorque = DefaultConfig();
    Put16(lowTorque, REG_TORQUE, 500);
    WriteFile("weak.dat", lowTorque);

    EXPECT_EQ(Run({"write", PathText("slow.dat").c_str()}), CLI_EXIT_FAILED);
    EXPECT_THAT(err, HasSubstr("speed 29.3% (300 counts) is below 511 counts"));
    EXPECT_THAT(err, HasSubstr("\"Low speed whether to continue\"; --yes writes it all the same"));
    EXPECT_EQ(Run({"write", PathText("weak.dat").c_str()}), CLI_EXIT_FAILED);
    EXPECT_THAT(err, HasSubstr("\"Torsion is too small whether to continue\""));
    ExpectUntouched();

    EXPECT_EQ(Run({"write", PathText("slow.dat").c_str(), "--yes"}), CLI_EXIT_OK) << err;
    EXPECT_EQ(programmer.Reg16(REG_SPEED), 300);
    EXPECT_EQ(programmer.Reg16(REG_TORQUE), 500);
}

TEST_F(CliRig, UnplugDuringWriteSaysWhatWasWritten)
{
    WriteFile("a.dat", DefaultConfig());
    // Commands 10 and 11 and the ping take a report each; the write's 44
    // bytes take six, and the programmer goes after the second.
    programmer.UnplugAfterFeatureReports(3 + 2);
    EXPECT_EQ(Run({"write", PathText("a.dat").c_str()}), CLI_EXIT_FAILED);
    EXPECT_EQ(out, "");
    EXPECT_THAT(err, HasSubstr("writing 0x08..0x2C (37 bytes) failed: the programmer was unplugged; the servo may "
                               "or may not have taken it. Written before it: none."));

    // A setting of two registers: the first fails and the second is never
    // sent; then the first goes and the second fails.
    programmer.PlugIn();
    programmer.ClearLog();
    programmer.UnplugAfterFeatureReports(3 + 1 + 1); // packet mode, the read, 0x09
    EXPECT_EQ(Run({"set", "dead_band", "3"}), CLI_EXIT_FAILED);
    EXPECT_THAT(err, HasSubstr("writing 0x09 (dead band 1) failed: the programmer was unplugged; the servo may or "
                               "may not have taken it. Written before it: none. Not sent: 0x0A (dead band 2)."));
    programmer.PlugIn();
    programmer.UnplugAfterFeatureReports(3 + 1 + 1 + 1);
    EXPECT_EQ(Run({"set", "dead_band", "3"}), CLI_EXIT_FAILED);
    EXPECT_THAT(err, HasSubstr("writing 0x0A (dead band 2) failed: the programmer was unplugged; the servo may or "
                               "may not have taken it. Written before it: 0x09 (dead band 1).\n"));
}

// ---- get, set --------------------------------------------------------------------

// The units table: `get` prints each setting as every window shows it, and
// `read --json` and `read --text` hold the exact value that reads back.
TEST_F(CliRig, GetPrintsTheValueAsTheWindowsShowItInEveryLocale)
{
    DecimalCommaLocale comma;
    const RegisterImage image = unitstable::Image();
    for (uint8_t a = 0; a < CONFIG_AREA_SIZE; ++a)
        programmer.SetReg(a, image[a]);
    for (const unitstable::Row& row : unitstable::Rows()) {
        const SettingInfo& s = Setting(row.id);
        EXPECT_EQ(Run({"get", s.key}), CLI_EXIT_OK) << s.key << err;
        EXPECT_EQ(out, std::string(row.shown) + "\n") << s.key;
    }
    EXPECT_EQ(Run({"read", "--json"}), CLI_EXIT_OK);
    EXPECT_THAT(out, HasSubstr("\"min_angle\": {\"label\": \"Min\", \"group\": \"EPA\", \"value\": 25, \"unit\": \"%\""));
    EXPECT_EQ(Run({"read", "--text"}), CLI_EXIT_OK);
    EXPECT_THAT(out, HasSubstr("\nspeed = 49.95\n"));

    // As the page shows it after READ: its clamps applied.
    programmer.SetReg16(REG_MIN_ANGLE, 5);
    EXPECT_EQ(Run({"get", "min_angle"}), CLI_EXIT_OK);
    EXPECT_EQ(out, "5.9% (60 counts, 11.7\u00b0)\n");
}

TEST_F(CliRig, SetWritesTheSettingsRegistersAsItsGroupsSetDoes)
{
    const Lines read = Concat(kPacketMode, {"read 00 50"});
    EXPECT_EQ(Run({"set", "max_angle", "80"}), CLI_EXIT_OK) << err;
    EXPECT_EQ(out, "80.0% (818 counts, 159.9\u00b0)\n");
    EXPECT_EQ(programmer.Reg16(REG_MAX_ANGLE), 818);
    EXPECT_EQ(WireLog(programmer), Concat(read, {"write 1A 32 03"}));

    // Both registers of a pair, in the group's order, read back.
    programmer.ClearLog();
    EXPECT_EQ(Run({"set", "dead_band", "4", "--verify"}), CLI_EXIT_OK) << err;
    EXPECT_EQ(WireLog(programmer), Concat(read, {"write 09 04", "write 0A 04", "read 09 2"}));

    // A register the page's clamps move with the setting goes too: the
    // fail-safe angle follows the maximum down, after the group's order.
    programmer.SetReg16(REG_FAIL_SAFE_ANGLE, 700);
    programmer.ClearLog();
    EXPECT_EQ(Run({"set", "max_angle", "60"}), CLI_EXIT_OK) << err;
    EXPECT_EQ(WireLog(programmer), Concat(read, {"write 1A 66 02", "write 1E 66 02"}));
    EXPECT_EQ(programmer.Reg16(REG_FAIL_SAFE_ANGLE), 614);
    EXPECT_EQ(err, "quelmar-cli: set: also fail_safe_angle: 700 \xE2\x86\x92 614 (kept between the end points)\n");

    // Clamped as the page clamps: the minimum angle stays above the margin.
    programmer.ClearLog();
    EXPECT_EQ(Run({"set", "min_angle", "1"}), CLI_EXIT_OK);
    EXPECT_EQ(out, "5.9% (60 counts, 11.7\u00b0)\n");
    EXPECT_THAT(err, HasSubstr("min_angle 1.0% (10 counts, 2.0\u00b0) was clamped to 5.9% (60 counts, 11.7\u00b0)"));
    EXPECT_EQ(programmer.Reg16(REG_MIN_ANGLE), 60);
    EXPECT_EQ(WireLog(programmer), Concat(read, {"write 18 3C 00"}));
}

TEST_F(CliRig, SetRefusals)
{
    // The page lets nobody change the speed while speed setting is off, nor
    // the overload time while overload protection is off: the servo's state
    // refuses, after the programmer was opened, so these are failures.
    EXPECT_EQ(Run({"set", "speed", "40"}), CLI_EXIT_FAILED);
    EXPECT_EQ(err, "quelmar-cli: set: speed can be changed only while speed_enable is on\n");
    programmer.ClearLog();
    EXPECT_EQ(Run({"set", "overload_time", "20"}), CLI_EXIT_FAILED);
    EXPECT_EQ(err, "quelmar-cli: set: overload_time can be changed only while overload_enable is on\n");
    EXPECT_EQ(WireLog(programmer), Concat(kPacketMode, {"read 00 50"}));
    // A low torque needs --yes; nothing is written without it.
    programmer.ClearLog();
    EXPECT_EQ(Run({"set", "torque", "30"}), CLI_EXIT_FAILED);
    EXPECT_THAT(err, HasSubstr("torque 30% (540 counts) is below 900 counts"));
    EXPECT_EQ(WireLog(programmer), Concat(kPacketMode, {"read 00 50"}));
    programmer.ClearLog();
    EXPECT_EQ(Run({"set", "torque", "30", "--yes"}), CLI_EXIT_OK);
    EXPECT_EQ(programmer.Reg16(REG_TORQUE), 540);
    EXPECT_EQ(WireLog(programmer), Concat(kPacketMode, {"read 00 50", "write 13 1C 02"}));
}

// ---- pulse, goal, monitor, trace ---------------------------------------------------

TEST_F(CliRig, PulseGeneratesThePulseAndSaysItKeepsRunning)
{
    EXPECT_EQ(Run({"pulse", "1200"}), CLI_EXIT_OK);
    EXPECT_EQ(out, "pulse generation at 1200 \xC2\xB5s, period 20000 \xC2\xB5s: started; it keeps running after "
                   "this command ends, until another command talks to the servo (every one but pulse puts it under "
                   "bus control) or the programmer loses power\n");
    EXPECT_EQ(WireLog(programmer), Lines({"cmd 7", "pgm 0 B0 04", "pgm 2 20 4E", "pgm 4 00", "cmd 9"}));
    EXPECT_FALSE(programmer.PacketMode());
    EXPECT_TRUE(programmer.PulseOn());
    EXPECT_EQ(programmer.PulseWidth(), 1200);
}

TEST_F(CliRig, GoalWaitsUntilTheServoArrives)
{
    EXPECT_EQ(Run({"goal", "600", "--wait"}), CLI_EXIT_OK) << err;
    EXPECT_THAT(out, MatchesRegex("goal 600 written; position [0-9]+, at rest\n"));
    EXPECT_NEAR(std::stoi(out.substr(out.find("position ") + 9)), 600, 5);
    EXPECT_EQ(err, "");
    EXPECT_NEAR(programmer.Reg16(REG_PRESENT_POSITION), 600, 5);
    const Lines wire = WireLog(programmer);
    ASSERT_GE(wire.size(), 10u);
    EXPECT_EQ(Lines(wire.begin(), wire.begin() + 8),
              Concat(kPacketMode, {"write 35 01", "write 32 01", "write 37 58 02", "read 18 2", "read 1A 2"}));
    EXPECT_EQ(wire.back(), "read 3B 9");
}

TEST_F(CliRig, GoalSaysWhereAndWhyTheServoStoppedShort)
{
    // Judged on the positions read back: a servo held at its end point, one
    // that stops short of the goal (a wide dead band), one too slow for the
    // time allowed. None of the first two waits out the time-out.
    const struct {
        const char* name;
        std::function<void(CSimProgrammer&)> servo;
        std::vector<const char*> args;
        int position;
        const char* message;
    } cases[] = {
        {"end point", [](CSimProgrammer&) {}, {"goal", "1000", "--wait"}, 767,
         "quelmar-cli: goal: held at the end point 767 (max_angle), at 76"},
        {"short", [](CSimProgrammer& p) { p.SetReg(REG_DEAD_BAND_1, 20); }, {"goal", "600", "--wait"}, 582,
         "quelmar-cli: goal: stopped at 582, 18 counts from 600\n"},
        {"slow",
         [](CSimProgrammer& p) {
             p.SetReg(REG_SPEED_ENABLE, 1);
             p.SetReg16(REG_SPEED, 16);
         },
         {"goal", "300", "--wait", "--max-wait", "200"}, -1,
         "quelmar-cli: goal: not within 5 counts of 300 after 200 ms (time-out): still moving, at "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        programmer.ReplaceServo();
        c.servo(programmer);
        QStringList args{QStringLiteral("quelmar-cli")};
        for (const char* a : c.args)
            args << QString::fromUtf8(a);
        std::ostringstream o, e;
        EXPECT_EQ(RunCli(args, backend, o, e, env), CLI_EXIT_FAILED);
        if (c.position >= 0) {
            // Stopped short: where, and that it does not move on.
            EXPECT_THAT(o.str(), MatchesRegex("goal [0-9]+ written; position [0-9]+, stopped\n"));
            EXPECT_NEAR(std::stoi(o.str().substr(o.str().find("position ") + 9)), c.position, 1);
        } else {
            EXPECT_THAT(o.str(), MatchesRegex("goal 300 written; position [0-9]+, moving\n"));
        }
        EXPECT_THAT(e.str(), HasSubstr(c.message));
    }
}

TEST_F(CliRig, MonitorPrintsScopesCsvOrColumnsInEveryLocale)
{
    DecimalCommaLocale comma;
    EXPECT_EQ(Run({"monitor", "--duration", "0.1", "--rate", "50", "--csv"}), CLI_EXIT_OK) << err;
    std::vector<ScopeSample> samples;
    for (int i = 0; i < 5; ++i) {
        ScopeSample s;
        s.t = i * 0.02;
        s.goal = 511;
        s.position = 511;
        s.load = CSimServo::HOLDING_LOAD;
        samples.push_back(s);
    }
    EXPECT_EQ(out, SamplesCsv(samples));
    EXPECT_EQ(WireLog(programmer), Concat(kPacketMode, {"read 37 2", "read 3B 9", "read 3B 9", "read 3B 9",
                                                         "read 3B 9", "read 3B 9"}));

    EXPECT_EQ(Run({"monitor", "--duration", "0.05", "--rate", "40"}), CLI_EXIT_OK);
    EXPECT_EQ(out, "  time_s   goal  position  speed   load\n"
                   "   0.000    511       511      0     24\n"
                   "   0.025    511       511      0     24\n");
}

TEST_F(CliRig, MonitorEndsWhenStopped)
{
    At(1000, [this] { stop = true; });
    EXPECT_EQ(Run({"monitor", "--rate", "10", "--csv"}), CLI_EXIT_OK);
    EXPECT_EQ(SplitLines(out).size(), 1u + 10u);
}

TEST_F(CliRig, MonitorFailsWhenTheProgrammerIsUnplugged)
{
    // Gone in the middle: the samples so far, then the reason and status 1,
    // not an endless run of missed samples.
    At(100, [this] { programmer.Unplug(); });
    At(5000, [this] { stop = true; });
    EXPECT_EQ(Run({"monitor", "--rate", "50"}), CLI_EXIT_FAILED);
    EXPECT_EQ(err, "quelmar-cli: monitor: the programmer was unplugged\n");
    EXPECT_GE(SplitLines(out).size(), 1u + 5u);
    EXPECT_FALSE(stop);

    // Gone before it starts.
    EXPECT_EQ(Run({"monitor", "--duration", "1"}), CLI_EXIT_FAILED);
    EXPECT_EQ(out, "");
    EXPECT_THAT(err, HasSubstr("quelmar-cli: no programmer found"));
}

TEST_F(CliRig, TracePrintsThePacketMonitorsLines)
{
    EXPECT_EQ(Run({"trace", "--", "ping"}), CLI_EXIT_OK);
    EXPECT_EQ(err, "servo answered, id 1\n"); // the command's own output
    const Lines lines = SplitLines(out);
    ASSERT_EQ(lines.size(), 4u) << out;
    EXPECT_EQ(lines[0], "time_ms\tdirection\tsent\trequest\treceived\treply\tround_trip_ms\toutcome");
    EXPECT_THAT(lines[1], HasSubstr("\tTX\tFF FF FE 02 0A F5\tprogrammer command 10 \"pulse output off\"\t\t\t"));
    EXPECT_THAT(lines[2], HasSubstr("\tprogrammer command 11 \"bus mode\"\t"));
    EXPECT_THAT(lines[3], HasSubstr("\tTX/RX\tFF FF FE 02 01 FE\tping\tFF FF 01 02 00 FC\tok\t"));

    // The failure of the command, and its status, come through.
    programmer.SetServoAttached(false);
    EXPECT_EQ(Run({"trace", "read", "--json"}), CLI_EXIT_FAILED);
    EXPECT_THAT(SplitLines(out).back(), HasSubstr("\tping\t\t\t"));
    EXPECT_THAT(SplitLines(out).back(), HasSubstr("\ttime-out"));
}

// ---- bad usage ------------------------------------------------------------------

TEST_F(CliRig, BadUsageAndBadFilesSendNothing)
{
    WriteFile("short.dat", DefaultConfig().left(20));
    WriteFile("bad.txt", "speed = 50\nspede = 3\n");
    WriteFile("range.txt", "torque = 140\n");
    const std::string shortDat = PathText("short.dat");
    const std::string badTxt = PathText("bad.txt");
    const std::string rangeTxt = PathText("range.txt");
    WriteFile("empty.txt", "");
    WriteFile("comments.txt", "# nothing but a comment\n\n");
    WriteFile("empty.dat", "");
    const std::string emptyTxt = PathText("empty.txt");
    const std::string commentsTxt = PathText("comments.txt");
    const std::string emptyDat = PathText("empty.dat");
    const std::string missing = PathText("missing.dat");
    const std::string noFolder = PathText("no/such/a.dat");
    const struct {
        std::vector<const char*> args;
        const char* message;
    } cases[] = {
        {{}, "no command given"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"--bogus", "ping"}, "quelmar-cli: unknown option --bogus\n"},
        {{"read", "--bogus"}, "quelmar-cli: read: unknown option --bogus\n"},
        {{"read", "-x"}, "quelmar-cli: read: unknown option -x\n"},
        {{"read", "-o"}, "quelmar-cli: read: missing value after '-o'\n"},
        {{"read", "--json", "--text"}, "--json and --text exclude each other"},
        {{"read", "-o", "-", "--json"}, "read: -o - puts the 50 bytes on standard output; --json cannot go there too"},
        {{"read", "-o", "-", "--text"}, "--text cannot go there too"},
        {{"read", "-o", noFolder.c_str()}, "no folder"},
        {{"ping", "extra"}, "ping: unexpected argument 'extra'"},
        {{"write"}, "write: missing FILE"},
        {{"--timeout", "0", "ping"}, "--timeout must be a whole number from 1 to 60000, not '0'"},
        {{"pulse", "800"}, "WIDTH must be a whole number from 900 to 2100, not '800'"},
        {{"pulse", "wide"}, "not 'wide'"},
        {{"goal", "1024"}, "POS must be a whole number from 0 to 1023"},
        {{"goal", "5", "--wait", "--max-wait", "x"}, "--max-wait must be"},
        {{"monitor", "--rate", "0"}, "--rate must be a number from 0.1 to 200, not '0'"},
        {{"monitor", "--duration", "1,5"}, "--duration must be a number"},
        {{"write", missing.c_str()}, "missing.dat: no such file"},
        {{"write", shortDat.c_str()}, "short.dat: 20 bytes; a parameter file has exactly 50"},
        {{"write", badTxt.c_str()}, "bad.txt: line 2: unknown setting"},
        {{"batch", rangeTxt.c_str()}, "range.txt: line 1:"},
        {{"batch", emptyTxt.c_str()}, "empty.txt: empty"},
        {{"batch", commentsTxt.c_str()}, "comments.txt: names no setting"},
        {{"write", emptyDat.c_str()}, "empty.dat: empty"},
        {{"get", "sped"}, "unknown setting 'sped'; the settings are fail_safe, direction"},
        {{"set", "speed", "fast"}, "set: speed:"},
        {{"set", "dead_band", "6"}, "set: dead_band:"},
        {{"trace", "--", "trace", "ping"}, "a trace cannot trace itself"},
    };
    for (const auto& c : cases) {
        QStringList args{QStringLiteral("quelmar-cli")};
        std::string line;
        for (const char* a : c.args) {
            args << QString::fromUtf8(a);
            line += std::string(" ") + a;
        }
        SCOPED_TRACE(line);
        std::ostringstream o, e;
        EXPECT_EQ(RunCli(args, backend, o, e, env), CLI_EXIT_USAGE);
        EXPECT_EQ(o.str(), "");
        EXPECT_THAT(e.str(), HasSubstr(c.message));
        EXPECT_THAT(e.str(), HasSubstr("quelmar-cli: "));
    }
    ExpectUntouched();
}

TEST_F(CliRig, HelpAndVersionTouchNothing)
{
    EXPECT_EQ(Run({"--version"}), CLI_EXIT_OK);
    EXPECT_EQ(out, "quelmar-cli 9.8.7\n");
    EXPECT_EQ(Run({"--help"}), CLI_EXIT_OK);
    for (const char* command : {"ping", "info", "read", "write", "get", "set", "pulse", "goal", "monitor", "trace",
                                "batch"}) {
        EXPECT_THAT(out, HasSubstr(std::string("\n  ") + command + " "));
        std::ostringstream o, e;
        QStringList args{"quelmar-cli", command, "--help"};
        EXPECT_EQ(RunCli(args, backend, o, e, env), CLI_EXIT_OK) << command;
        EXPECT_THAT(o.str(), HasSubstr(std::string("Usage: quelmar-cli [--sim] [--sim-reset] [--timeout MS] ") + command));
        EXPECT_THAT(o.str(), HasSubstr("  -h, --help"));
    }
    ExpectUntouched();
}

// set --help lists every setting of the catalogue, once, with what set takes
// for it: its range in its unit, its unit where the range does not say it,
// and the switch it needs on.
TEST_F(CliRig, SetHelpListsEverySettingWithItsRangeAndUnit)
{
    EXPECT_EQ(Run({"set", "--help"}), CLI_EXIT_OK);
    for (const SettingInfo& setting : SettingCatalog()) {
        SCOPED_TRACE(setting.key);
        const std::string row = std::string("\n  ") + setting.key + " ";
        ASSERT_THAT(out, HasSubstr(row));
        const size_t at = out.find(row);
        EXPECT_EQ(out.find(row, at + 1), std::string::npos) << "listed twice";
        const std::string line = out.substr(at + 1, out.find('\n', at + 1) - at - 1);
        EXPECT_THAT(line, HasSubstr(RangeText(setting)));
        if (setting.enabledBy) {
            EXPECT_THAT(line, HasSubstr(std::string("only with ") + setting.enabledBy + " on"));
        }
    }
    const struct {
        const char* key;
        const char* says;
    } rows[] = {
        {"speed", "0 to 100 %      % of 1023 counts; only with speed_enable on"},
        {"max_angle", "0 to 100 %      % of 1023 counts (200\xC2\xB0)"},
        {"min_pulse", "500 to 2500 \xC2\xB5s\n"},
        {"overload_time", "0 to 255 x20ms  x20ms (20 ms steps); only with overload_enable on"},
        {"direction", "CCW or CW\n"},
        {"dead_band", "1 to 5\n"},
        {"p_run", "0 to 255        no unit"},
    };
    for (const auto& r : rows)
        EXPECT_THAT(out, HasSubstr(std::string(r.key) + std::string(17 - std::strlen(r.key), ' ') + r.says)) << r.key;
    ExpectUntouched();
}

// ---- output that cannot be written ------------------------------------------------

TEST_F(CliRig, OutputThatCannotBeWrittenIsAFailureWithItsReason)
{
    // Standard output on a device that is always full.
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::vector<std::vector<const char*>> commands = {
        {"read", "--json"}, {"read", "--text"}, {"read", "-o", "-"}, {"--help"}, {"monitor", "--duration", "10"},
    };
    for (const auto& command : commands) {
        QStringList args{QStringLiteral("quelmar-cli")};
        std::string line;
        for (const char* a : command) {
            args << QString::fromUtf8(a);
            line += std::string(" ") + a;
        }
        SCOPED_TRACE(line);
        programmer.ClearLog();
        CFdStreamBuf full(fd);
        std::ostream o(&full);
        std::ostringstream e;
        EXPECT_EQ(RunCli(args, backend, o, e, env), CLI_EXIT_FAILED);
        EXPECT_EQ(e.str(), "quelmar-cli: cannot write standard output: No space left on device\n");
        // monitor stops at its first line that did not go out.
        const Lines wire = WireLog(programmer);
        EXPECT_EQ(std::count(wire.begin(), wire.end(), "read 3B 9"), 0);
    }

    // Messages that cannot be written: the status says it all the same.
    {
        CFdStreamBuf full(fd);
        std::ostream e(&full);
        std::ostringstream o;
        EXPECT_EQ(RunCli({"quelmar-cli", "set", "min_angle", "1"}, backend, o, e, env), CLI_EXIT_FAILED);
        EXPECT_EQ(o.str(), "5.9% (60 counts, 11.7\u00b0)\n");
    }
    ::close(fd);
}

// ---- the history --------------------------------------------------------------------

TEST_F(CliRig, ReadsAndWritesGoIntoTheHistoryLikeTheWindows)
{
    QByteArray tuned = DefaultConfig();
    tuned[REG_P_RUN] = 44;
    WriteFile("tuned.dat", tuned);
    EXPECT_EQ(Run({"read", "--json"}), CLI_EXIT_OK);
    EXPECT_EQ(Run({"write", PathText("tuned.dat").c_str(), "--verify"}), CLI_EXIT_OK);
    EXPECT_EQ(Run({"set", "dead_band", "3"}), CLI_EXIT_OK);
    EXPECT_EQ(Run({"ping"}), CLI_EXIT_OK);
    EXPECT_EQ(Run({"goal", "600"}), CLI_EXIT_OK);
    EXPECT_EQ(err, "");
    // Just after the write, without waiting: on its way.
    EXPECT_THAT(out, MatchesRegex("goal 600 written; position [0-9]+, moving\n"));
    EXPECT_THAT(HistorySources(),
                ElementsAre("quelmar-cli set dead_band 3", "READ", "quelmar-cli write tuned.dat", "READ"));
    const std::vector<HistoryEntry> entries = History();
    ASSERT_EQ(entries.size(), 4u);
    // What was written, as sent; the configuration as the servo now holds it.
    EXPECT_EQ(entries[2].kind, HistoryKind::Written);
    ASSERT_EQ(entries[2].writes.size(), 1u);
    EXPECT_EQ(entries[2].writes[0].address, WRITE_ALL_START);
    EXPECT_EQ(entries[2].writes[0].bytes.size(), WRITE_ALL_COUNT);
    EXPECT_EQ(entries[0].writes.size(), 2u);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(entries[0].image.data()), CONFIG_AREA_SIZE), ServoConfig());

    // The simulated programmer's history is kept apart.
    EXPECT_TRUE(History(true).empty());
    EXPECT_EQ(Run({"--sim", "set", "dead_band", "2"}), CLI_EXIT_OK);
    EXPECT_THAT(HistorySources(true), ElementsAre("quelmar-cli set dead_band 2", "READ"));
    EXPECT_EQ(History().size(), 4u);
}

// --database: a shared history; while its server cannot be reached, the
// entries wait in this computer's file, the outbox, and the servo
// operation goes on with a warning that says why, once. An address that is
// none is refused before the programmer is opened.
TEST_F(CliRig, DatabaseOptionKeepsEntriesForTheSharedHistory)
{
    const char* nowhere = "postgresql://quelmar@127.0.0.1:1/history";
    EXPECT_EQ(Run({"--database", nowhere, "set", "dead_band", "3"}), CLI_EXIT_OK);
    EXPECT_EQ(out, "3\n");
    EXPECT_THAT(SplitLines(err),
                ElementsAre(StartsWith("quelmar-cli: warning: The shared history \"postgresql://quelmar@127.0.0.1:1/"
                                       "history\" did not take the entry (connection to server")));
    EXPECT_THAT(HistorySources(), ElementsAre("quelmar-cli set dead_band 3", "READ"));
    EXPECT_EQ(CHistoryDb(HistoryDatabaseFile(false), QString::fromLatin1(nowhere)).Pending().value, 2);

    for (const char* bad : {"history.example", "postgresql://127.0.0.1/history", "postgresql://quelmar@host"}) {
        programmer.ClearLog();
        EXPECT_EQ(Run({"--database", bad, "set", "dead_band", "4"}), CLI_EXIT_USAGE) << bad;
        EXPECT_THAT(err, HasSubstr("--database: ")) << bad;
        EXPECT_TRUE(programmer.Packets().empty()) << bad;
    }
    EXPECT_EQ(programmer.Reg(REG_DEAD_BAND_2), 3);
}

// history list, show and export read what the other commands kept, and
// never open the programmer.
TEST_F(CliRig, HistoryListsShowsAndExportsTheEntries)
{
    ASSERT_EQ(Run({"set", "dead_band", "3"}), CLI_EXIT_OK);
    const std::vector<HistoryEntry> entries = History();
    ASSERT_EQ(entries.size(), 2u);
    const std::string written = entries[0].id.toStdString();
    const std::string read = entries[1].id.toStdString();
    programmer.ClearLog();

    ASSERT_EQ(Run({"history", "list"}), CLI_EXIT_OK);
    const std::vector<std::string> lines = SplitLines(out);
    ASSERT_EQ(lines.size(), 2u) << out;
    // What changed against the entry before it, and the start of the ID.
    EXPECT_THAT(lines[0], EndsWith("\twritten\t" + entries[0].station.toStdString() +
                                   "\tquelmar-cli set dead_band 3\tDeadBand 2 \u2192 3, byte 0x0A\t" +
                                   written.substr(0, 8)));
    EXPECT_THAT(lines[1],
                EndsWith("\tread\t" + entries[1].station.toStdString() + "\tREAD\t\u2014\t" + read.substr(0, 8)));
    ASSERT_EQ(Run({"history", "list", "--json"}), CLI_EXIT_OK);
    EXPECT_THAT(out, HasSubstr("{\"id\": \"" + written + "\", \"time\": \""));
    EXPECT_THAT(out, HasSubstr("\"kind\": \"read\", \"station\": "));
    // The filters: none from the future, none of another station.
    ASSERT_EQ(Run({"history", "list", "--since", "2999-01-01"}), CLI_EXIT_OK);
    EXPECT_EQ(out, "");
    ASSERT_EQ(Run({"history", "list", "--station", "another-station"}), CLI_EXIT_OK);
    EXPECT_EQ(out, "");
    ASSERT_EQ(Run({"history", "list", "--since", "2000-01-01T00:00:00Z"}), CLI_EXIT_OK);
    EXPECT_EQ(SplitLines(out).size(), 2u);

    // One entry: its 50 bytes as a parameter file, its settings as write takes them.
    ASSERT_EQ(Run({"history", "show", written.c_str(), "-o", PathText("kept.dat").c_str()}), CLI_EXIT_OK);
    EXPECT_EQ(ReadFile("kept.dat"), ServoConfig());
    ASSERT_EQ(Run({"history", "show", written.c_str(), "--text"}), CLI_EXIT_OK);
    EXPECT_THAT(out, HasSubstr("\ndead_band = 3\n"));
    ASSERT_EQ(Run({"history", "show", written.c_str(), "--json"}), CLI_EXIT_OK);
    EXPECT_THAT(out, HasSubstr("\"source\": \"quelmar-cli set dead_band 3\", \"settings\": {"));

    ASSERT_EQ(Run({"history", "export", "--csv"}), CLI_EXIT_OK);
    const std::vector<std::string> rows = SplitLines(out);
    ASSERT_EQ(rows.size(), 3u) << out;
    EXPECT_EQ(rows[0], "id,time,kind,station,program,source,image");
    EXPECT_THAT(rows[1], StartsWith(written + ","));
    EXPECT_EQ(rows[1].substr(rows[1].size() - 100), ServoConfig().toHex().toStdString());

    // Refusals: a missing entry fails, words that are none are bad usage.
    EXPECT_EQ(Run({"history", "show", "no-such-entry"}), CLI_EXIT_FAILED);
    EXPECT_THAT(err, HasSubstr("no such entry"));
    EXPECT_EQ(Run({"history", "frob"}), CLI_EXIT_USAGE);
    EXPECT_EQ(Run({"history", "show"}), CLI_EXIT_USAGE);
    EXPECT_EQ(Run({"history", "export"}), CLI_EXIT_USAGE);
    EXPECT_EQ(Run({"history", "list", "--since", "May"}), CLI_EXIT_USAGE);
    EXPECT_EQ(Run({"history", "show", read.c_str(), "--json", "--text"}), CLI_EXIT_USAGE);
    EXPECT_TRUE(programmer.Packets().empty());
}

// history restore writes an entry's bytes back through write's one path:
// the same packets as writing them from a parameter file, read back with
// --verify, and a new entry of kind restored that names the one it wrote.
TEST_F(CliRig, HistoryRestoreWritesAnEntryBackByteForByte)
{
    programmer.SetReg(REG_DEAD_BAND_1, 4);
    programmer.SetReg(REG_DEAD_BAND_2, 4);
    programmer.SetReg16(REG_MAX_ANGLE, 900);
    programmer.SetReg(REG_MIN_V, 77);
    const QByteArray original = ServoConfig();
    ASSERT_EQ(Run({"read", "--json"}), CLI_EXIT_OK);
    ASSERT_EQ(History().size(), 1u);
    const std::string id = History()[0].id.toStdString();

    programmer.ReplaceServo(); // factory settings
    programmer.ClearLog();
    ASSERT_EQ(Run({"history", "restore", id.c_str(), "--verify"}), CLI_EXIT_OK) << err;
    EXPECT_EQ(out, "restored " + id + ": wrote 0x08..0x2C (37 bytes), verified\n");
    EXPECT_EQ(err, "");
    EXPECT_EQ(WireLog(programmer),
              Concat(kPacketMode, {"write 08 " + HexText(reinterpret_cast<const uint8_t*>(original.constData()) + 8, 37),
                                   "read 08 37"}));
    EXPECT_EQ(ServoConfig().mid(8, 37), original.mid(8, 37));

    const std::vector<HistoryEntry> entries = History();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].kind, HistoryKind::Restored);
    EXPECT_EQ(entries[0].source.toStdString(), "quelmar-cli history restore " + id);
    ASSERT_EQ(entries[0].writes.size(), 1u);
    EXPECT_EQ(entries[0].writes[0].address, WRITE_ALL_START);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(entries[0].writes[0].bytes.data()), WRITE_ALL_COUNT),
              original.mid(8, 37));
    EXPECT_EQ(entries[1].id.toStdString(), id);
    ASSERT_EQ(Run({"history", "list"}), CLI_EXIT_OK);
    EXPECT_THAT(SplitLines(out)[0], HasSubstr("\trestored\t"));
    // A write after it is a written entry again.
    ASSERT_EQ(Run({"set", "dead_band", "3"}), CLI_EXIT_OK);
    EXPECT_EQ(History()[0].kind, HistoryKind::Written);
}

TEST_F(CliRig, HistoryRestoreRefusalsAndFailures)
{
    programmer.SetReg16(REG_TORQUE, 500);
    ASSERT_EQ(Run({"read", "--json"}), CLI_EXIT_OK);
    const std::string weak = History()[0].id.toStdString();
    programmer.ReplaceServo();
    programmer.ClearLog();

    // Refused before the programmer is reached: no entry, bad usage, and
    // WRITE's question without --yes.
    EXPECT_EQ(Run({"history", "restore", "no-such-entry"}), CLI_EXIT_FAILED);
    EXPECT_THAT(err, HasSubstr("no such entry"));
    EXPECT_EQ(Run({"history", "restore"}), CLI_EXIT_USAGE);
    EXPECT_EQ(Run({"history", "restore", weak.c_str(), "--json"}), CLI_EXIT_USAGE);
    EXPECT_EQ(Run({"history", "restore", weak.c_str()}), CLI_EXIT_FAILED);
    EXPECT_THAT(err, HasSubstr("history restore: "));
    EXPECT_THAT(err, HasSubstr("\"Torsion is too small whether to continue\""));
    EXPECT_TRUE(programmer.Packets().empty());

    // A write that fails says what was written, as write says it, and keeps
    // no entry.
    programmer.UnplugAfterFeatureReports(3 + 2);
    EXPECT_EQ(Run({"history", "restore", weak.c_str(), "--yes"}), CLI_EXIT_FAILED);
    EXPECT_EQ(out, "");
    EXPECT_THAT(err, HasSubstr("history restore: writing 0x08..0x2C (37 bytes) failed: the programmer was unplugged"));
    EXPECT_EQ(History().size(), 1u);

    programmer.PlugIn();
    programmer.ReplaceServo();
    EXPECT_EQ(Run({"history", "restore", weak.c_str(), "--yes"}), CLI_EXIT_OK) << err;
    EXPECT_EQ(programmer.Reg16(REG_TORQUE), 500);
    EXPECT_EQ(History()[0].kind, HistoryKind::Restored);
}

// A symbolic link where the database file belongs is never followed: the
// entry is not kept, the link and what it names stay as they are, and the
// user is told.
TEST_F(CliRig, ALinkWhereTheHistoryBelongsIsLeftAloneAndSaid)
{
    const QString file = HistoryDatabaseFile(false);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
    const QString target = data.filePath(QStringLiteral("elsewhere.sqlite"));
    ASSERT_TRUE(QFile::link(target, file));

    EXPECT_EQ(Run({"read", "--text"}), CLI_EXIT_OK);
    EXPECT_EQ(err, "quelmar-cli: warning: no history entry was kept: " + file.toStdString() + ": \"" +
                       file.toStdString() + "\" is a symbolic link; it was left as it is\n");
    EXPECT_TRUE(QFileInfo(file).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST_F(CliRig, AHistoryThatCannotBeKeptIsAWarningOnly)
{
    // Where the history folder would be made, a file stands.
    QFile blocker(data.filePath(QStringLiteral("quelmar")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    EXPECT_EQ(Run({"set", "dead_band", "3"}), CLI_EXIT_OK);
    EXPECT_EQ(out, "3\n");
    EXPECT_EQ(programmer.Reg(REG_DEAD_BAND_2), 3);
    // One line for the read and the write that could not be kept alike.
    const std::string warning =
        "quelmar-cli: warning: no history entry was kept: " + HistoryDatabaseFile(false).toStdString() + ": ";
    EXPECT_EQ(err.rfind(warning, 0), 0u) << err;
    EXPECT_EQ(SplitLines(err).size(), 1u) << err;

    // The servo's own failure keeps its status.
    programmer.SetServoAttached(false);
    EXPECT_EQ(Run({"set", "dead_band", "4"}), CLI_EXIT_FAILED);
    EXPECT_EQ(err, "quelmar-cli: no servo answered the ping: no answer (time-out)\n");
}

// ---- Ctrl+C in the middle of a write ----------------------------------------------------

TEST_F(CliRig, CtrlCDuringAWriteFinishesTheRequestAndSendsNothingMore)
{
    WriteFile("a.dat", DefaultConfig());
    WriteFile("a.txt", "dead_band = 3\n");
    const std::string dat = PathText("a.dat");
    const std::string txt = PathText("a.txt");
    const struct {
        std::vector<const char*> args;
        const char* after; // the last request before Ctrl+C
        const char* message;
    } cases[] = {
        {{"set", "dead_band", "3"}, "write 09",
         "quelmar-cli: set: stopped (Ctrl+C). Written: 0x09 (dead band 1). Not sent: 0x0A (dead band 2).\n"},
        {{"write", txt.c_str()}, "read 00 50",
         "quelmar-cli: write: stopped (Ctrl+C). Written: none. Not sent: 0x08..0x2C (37 bytes).\n"},
        {{"write", dat.c_str(), "--verify"}, "write 08",
         "quelmar-cli: write: stopped (Ctrl+C). Written: 0x08..0x2C (37 bytes). Not read back.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.after);
        programmer.ClearLog();
        stop = false;
        StopAfter(c.after);
        QStringList args{QStringLiteral("quelmar-cli")};
        for (const char* a : c.args)
            args << QString::fromUtf8(a);
        std::ostringstream o, e;
        EXPECT_EQ(RunCli(args, backend, o, e, env), CLI_EXIT_STOPPED);
        EXPECT_EQ(o.str(), "");
        EXPECT_EQ(e.str(), c.message);
        EXPECT_EQ(WireLog(programmer).back().rfind(c.after, 0), 0u);
    }
}

// ---- batch ----------------------------------------------------------------------

TEST_F(CliRig, BatchProgramsServosThatComeAndGo)
{
    QByteArray file = DefaultConfig();
    Put16(file, REG_MAX_ANGLE, 800);
    file[REG_P_RUN] = 40;
    WriteFile("rig.dat", file);

    // Three servos in turn; the second keeps 03 in the torque's high byte.
    programmer.SetServoAttached(false);
    At(1000, [this] { programmer.SetServoAttached(true); });
    At(3000, [this] { programmer.SetServoAttached(false); });
    At(4000, [this] {
        programmer.ReplaceServo();
        programmer.AlterWrittenRegister(REG_TORQUE + 1, 0x03);
        programmer.SetServoAttached(true);
    });
    At(6000, [this] { programmer.SetServoAttached(false); });
    At(7000, [this] {
        programmer.ReplaceServo();
        programmer.SetServoAttached(true);
    });
    At(8500, [this, &file] { EXPECT_EQ(ServoConfig().mid(8, 37), file.mid(8, 37)); });
    At(9000, [this] { programmer.SetServoAttached(false); });
    At(10000, [this] { stop = true; });

    EXPECT_EQ(Run({"batch", PathText("rig.dat").c_str(), "--verify"}), CLI_EXIT_STOPPED);
    EXPECT_THAT(SplitLines(out), ElementsAre("1 OK", "2 FAIL verify: 0x14 (torque, high byte) wrote 07, read back 03",
                                             "3 OK", "3 servos: 2 OK, 1 FAIL"));
    EXPECT_THAT(err, HasSubstr("waiting for a servo"));
    // Each servo was written once: three writes and three read-backs.
    const Lines wire = WireLog(programmer);
    EXPECT_EQ(std::count_if(wire.begin(), wire.end(), [](const std::string& l) { return l.rfind("write 08", 0) == 0; }), 3);
    EXPECT_EQ(std::count(wire.begin(), wire.end(), "read 08 37"), 3);
    // Waiting is pinging at a modest rate, not a busy loop: ten seconds of
    // virtual time take a few dozen pings.
    const auto pings = std::count(wire.begin(), wire.end(), "ping");
    EXPECT_GT(pings, 10);
    EXPECT_LT(pings, 60);
    // Each servo's write is in the history, by its number in the run.
    EXPECT_THAT(HistorySources(), ElementsAre("quelmar-cli batch rig.dat, servo 3",
                                              "quelmar-cli batch rig.dat, servo 2",
                                              "quelmar-cli batch rig.dat, servo 1"));
}

// batch --check: each servo written is checked; a worn one fails its check
// and counts as a failure, and each check is in the history.
TEST_F(CliRig, BatchChecksEachServoAfterItsWriteAndCountsAFailedCheck)
{
    WriteFile("rig.dat", DefaultConfig());
    programmer.SetServoAttached(false);
    At(1000, [this] { programmer.SetServoAttached(true); });
    At(20000, [this] { programmer.SetServoAttached(false); });
    At(21000, [this] {
        SimWear worn;
        ASSERT_TRUE(SimWearNamed("worn-overshoot", worn));
        programmer.SetServoWear(worn);
        programmer.ReplaceServo();
        programmer.SetServoAttached(true);
    });
    At(60000, [this] { programmer.SetServoAttached(false); });
    At(61000, [this] { stop = true; });

    EXPECT_EQ(Run({"batch", PathText("rig.dat").c_str(), "--check", "generic"}), CLI_EXIT_STOPPED) << err;
    const std::vector<std::string> lines = SplitLines(out);
    ASSERT_EQ(lines.size(), 3u) << out;
    EXPECT_EQ(lines[0], "1 OK, check PASS");
    // The lines that failed, each with its value and limit.
    EXPECT_THAT(lines[1], StartsWith("2 OK, check FAIL: step.small.overshoot_pct "));
    EXPECT_THAT(lines[1], HasSubstr(" % (limit 0..20), step.medium.overshoot_pct "));
    EXPECT_THAT(lines[1], HasSubstr(", step.large.overshoot_pct "));
    EXPECT_EQ(lines[2], "2 servos: 1 OK, 1 FAIL; checks: 1 PASS, 1 FAIL");
    EXPECT_THAT(err, HasSubstr("batch: checking servo 2"));
    std::vector<std::string> checks;
    for (const HistoryEntry& e : History())
        if (e.kind == HistoryKind::Checked)
            checks.push_back(e.source.toStdString());
    EXPECT_THAT(checks, ElementsAre("quelmar-cli batch rig.dat, servo 2, check",
                                    "quelmar-cli batch rig.dat, servo 1, check"));

    // A profile that does not read is refused before the programmer is opened.
    WriteFile("bad.txt", "centre.error_counts = x\n");
    EXPECT_EQ(Run({"batch", PathText("rig.dat").c_str(), "--check", PathText("bad.txt").c_str()}), CLI_EXIT_USAGE);
    EXPECT_THAT(err, HasSubstr("batch: --check "));
}

TEST_F(CliRig, BatchProgramsAServoWhosePingsAnswerIntermittentlyOnce)
{
    WriteFile("rig.dat", DefaultConfig());
    // While the first servo stays on the rig, now and then a ping goes
    // unanswered, never two in a row; then the next servo comes.
    for (int ms : {500, 1700})
        At(ms, [this] { programmer.InjectReplyFault(ReplyFault::Drop); });
    At(3000, [this] { programmer.SetServoAttached(false); });
    At(4000, [this] {
        programmer.ReplaceServo();
        programmer.SetServoAttached(true);
    });
    At(4600, [this] { programmer.InjectReplyFault(ReplyFault::Drop); });
    At(6000, [this] { stop = true; });

    EXPECT_EQ(Run({"batch", PathText("rig.dat").c_str()}), CLI_EXIT_STOPPED);
    EXPECT_THAT(SplitLines(out), ElementsAre("1 OK", "2 OK", "2 servos: 2 OK, 0 FAIL"));
    const Lines wire = WireLog(programmer);
    EXPECT_EQ(std::count_if(wire.begin(), wire.end(),
                            [](const std::string& l) { return l.rfind("write 08", 0) == 0; }),
              2);
}

TEST_F(CliRig, BatchStoppedDuringAServosWriteSaysWhatWasNotWritten)
{
    WriteFile("rig.txt", "dead_band = 3\n");
    StopAfter("read 00 50");
    EXPECT_EQ(Run({"batch", PathText("rig.txt").c_str()}), CLI_EXIT_STOPPED);
    EXPECT_THAT(SplitLines(out), ElementsAre("1 STOPPED (Ctrl+C). Written: none. Not sent: 0x08..0x2C (37 bytes).",
                                             "1 servo: 0 OK, 0 FAIL, 1 stopped"));
    EXPECT_EQ(WireLog(programmer).back(), "read 00 50");
}

TEST_F(CliRig, BatchOutlivesTheProgrammerUnpluggedBetweenServos)
{
    WriteFile("rig.dat", DefaultConfig());
    At(1000, [this] { programmer.Unplug(); });
    At(2000, [this] {
        programmer.PlugIn();
        programmer.ReplaceServo();
    });
    At(4000, [this] { stop = true; });
    EXPECT_EQ(Run({"batch", PathText("rig.dat").c_str()}), CLI_EXIT_STOPPED);
    EXPECT_THAT(SplitLines(out), ElementsAre("1 OK", "2 OK", "2 servos: 2 OK, 0 FAIL"));
    EXPECT_THAT(err, HasSubstr("the programmer was unplugged; waiting for it"));
    EXPECT_THAT(err, HasSubstr("the programmer is back at /dev/hidraw0"));
}

TEST_F(CliRig, BatchStoppedBeforeAnyServoRefusesAQuestionFirst)
{
    QByteArray weak = DefaultConfig();
    Put16(weak, REG_TORQUE, 100);
    WriteFile("weak.dat", weak);
    EXPECT_EQ(Run({"batch", PathText("weak.dat").c_str()}), CLI_EXIT_FAILED);
    EXPECT_THAT(err, HasSubstr("batch: refused: torque"));
    ExpectUntouched();

    programmer.SetServoAttached(false);
    At(2000, [this] { stop = true; });
    // Ctrl+C while waiting for a servo: the summary, and the stop's status.
    EXPECT_EQ(Run({"batch", PathText("weak.dat").c_str(), "--yes"}), CLI_EXIT_STOPPED);
    EXPECT_EQ(out, "0 servos: 0 OK, 0 FAIL\n");
}

} // namespace
