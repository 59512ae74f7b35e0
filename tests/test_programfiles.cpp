// SAVE and OPEN of 50-byte parameter files, through the page's buttons with
// scripted file dialogs.

#include "programpagefixture.h"

#include <QAbstractButton>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

using namespace pg;

namespace {

// The expected file content, spelled out so that no comparison depends on the page's own defaults.
// The offset is the register address and two-byte values have the low byte first: offsets 0x13 and
// 0x14 hold 08 07, which is 0x0708 = 1800.
const uint8_t DEFAULT_FILE[50] = {
    0x00, 0x10, 0x10, 0x01, 0x03, 0x14, 0x0A, 0x02, 0x00, 0x02, 0x02, 0x08, 0x08, 0x0E, 0x0E, 0x06, 0x06,
    0x00, 0x00, 0x08, 0x07, 0x00, 0xFF, 0x03, 0x00, 0x01, 0xFF, 0x02, 0xFF, 0x01, 0xFF, 0x01, 0x01, 0x00,
    0x02, 0x34, 0x08, 0x84, 0x03, 0xDC, 0x05, 0x1E, 0x4B, 0x64, 0x32, 0xF4, 0x01, 0x3C, 0x30, 0x4E,
};

QByteArray DefaultFile()
{
    // The length must be passed: the first byte is zero, so a constructor that looks for a
    // terminator would return an empty array.
    return QByteArray(reinterpret_cast<const char*>(DEFAULT_FILE), sizeof DEFAULT_FILE);
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened yields a marker text, so it can never compare equal to an empty
    // file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<cannot read>");
}

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // Truncation matters where one path is written repeatedly with shorter content, as in.dat is
    // below. ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Gives each test its own directory and a scripted answer for the file dialogs. An empty path
// plays the part of a cancelled dialog.
class ProgramFilesTest : public ProgramPageTest {
protected:
    QString Path(const QString& name) const { return dir.filePath(name); }

    // OPEN of `path` through the dialog.
    void Open(const QString& path)
    {
        // The answer has to be in place before the click, because the tests examine the outcome as
        // soon as Click returns.
        prompter.openPath = path;
        Click(IDC_OPEN);
    }
    void Save(const QString& path)
    {
        prompter.savePath = path;
        Click(IDC_SAVE);
    }

    // Built anew with the fixture object of each test and removed with its content when that
    // object is destroyed.
    QTemporaryDir dir;
};

TEST_F(ProgramFilesTest, SaveWritesTheFiftyConfigurationBytesAndAddsTheExtension)
{
    // The name has no extension, so the file has to turn up as servo.dat and not as servo.
    Save(Path("servo"));

    EXPECT_EQ(ReadAll(Path("servo.dat")).toHex(' '), DefaultFile().toHex(' '));
    EXPECT_FALSE(QFile::exists(Path("servo")));
    EXPECT_TRUE(prompter.Messages().empty());
    EXPECT_EQ(page->LogText(), QString("Instructions:"));
    EXPECT_TRUE(programmer.Packets().empty()) << "SAVE does not talk to the servo";
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"servo.dat"}) << "no temporary file left";
}

TEST_F(ProgramFilesTest, SaveOverAnExistingFileReplacesItWhole)
{
    // 80 bytes are longer than the 50 saved, so writing in place without truncating would leave 30
    // bytes of 0x5A at the end.
    WriteFile(Path("old.dat"), QByteArray(80, '\x5A'));
    Save(Path("old.dat"));
    EXPECT_EQ(ReadAll(Path("old.dat")).toHex(' '), DefaultFile().toHex(' '));
}

TEST_F(ProgramFilesTest, SaveThatCannotWriteTellsTheUserAndChangesNothing)
{
    // A directory standing where the file should go, with a file of its own.
    ASSERT_TRUE(QDir(dir.path()).mkdir("taken.dat"));
    WriteFile(Path("taken.dat/keep.dat"), "keep");

    const struct {
        const char* name;
        QString path;
    } cases[] = {
        {"missing directory", Path("no/such/dir/servo.dat")},
        {"path is a directory", Path("taken.dat")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorded boxes pile up, so without this the second case would see the first one's
        // message too.
        prompter.shown.clear();
        const std::string before = pagedriver::Snapshot(*page);
        const RegisterImage image = page->m_config;

        Save(c.path);

        EXPECT_EQ(prompter.Messages(), std::vector<QString>{"Cannot save file"});
        EXPECT_EQ(page->m_config, image);
        EXPECT_EQ(pagedriver::Snapshot(*page), before);
        EXPECT_EQ(page->LogText(), QString("Instructions:"));
    }
    EXPECT_EQ(ReadAll(Path("taken.dat/keep.dat")), QByteArray("keep"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"taken.dat"})
        << "nothing written beside the target";
    // Lists the directory itself as well, since a leftover could also have landed inside it.
    EXPECT_EQ(QDir(Path("taken.dat")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"keep.dat"});
}

TEST_F(ProgramFilesTest, CancelledDialogsDoNothing)
{
    const std::string before = pagedriver::Snapshot(*page);
    // A null path is what the dialog returns when the user cancels.
    Save(QString());
    Open(QString());
    EXPECT_TRUE(prompter.Messages().empty());
    EXPECT_EQ(pagedriver::Snapshot(*page), before);
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST_F(ProgramFilesTest, OpenAfterChangesRestoresEveryControlWithoutTouchingTheServo)
{
    // A configuration far from the defaults in every group.
    Type(IDC_P_HOLD, "12");
    Type(IDC_ACC, "20");
    Type(IDC_PUNCH, "40");
    Type(IDC_MIN_V, "77");
    Drag(IDC_TORQUE, 900);
    Drag(IDC_MIN_ANGLE, 300);
    Drag(IDC_MAX_PULSE, 2300);
    // The overload time and the speed bar start disabled, so their boxes are ticked before values
    // are entered.
    Click(IDC_OVERLOAD_ENABLE);
    Type(IDC_OVERLOAD_T, "100");
    Click(IDC_SPEED_ENABLE);
    Drag(IDC_SPEED, 600);
    Click(IDC_DEAD_BAND_1 + 3);
    Click(IDC_RESOLUTION_1 + 4);
    Click(IDC_DIRECTION);
    const std::string saved = pagedriver::Snapshot(*page);
    const RegisterImage image = page->m_config;

    Save(Path("mine.dat"));
    Click(IDC_RESET);
    Type(IDC_RANGE, "3");
    // Proves that the page really differs from the saved state; otherwise an OPEN that did nothing
    // would pass.
    ASSERT_NE(pagedriver::Snapshot(*page), saved);
    // The direction, dead-band and resolution clicks above write to the servo at once, so their
    // packets must go before OPEN is judged.
    programmer.ClearLog();

    Open(Path("mine.dat"));

    EXPECT_EQ(pagedriver::Snapshot(*page), saved);
    // Only the first 50 bytes are compared, because the file holds no more than that.
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 50, page->m_config.begin()));
    EXPECT_TRUE(prompter.Messages().empty());
    EXPECT_TRUE(programmer.Packets().empty()) << "OPEN does not talk to the servo";
}

TEST_F(ProgramFilesTest, OpenCopiesAsManyBytesAsTheFileHasUpToFifty)
{
    // Recognisable bytes that the setters take as they are.
    QByteArray content = DefaultFile();
    content[0x02] = '\x21';
    content[0x07] = '\x27';
    // Both bytes of the pair get the same value. A pair that disagrees can be changed by the
    // setters, as the dead-band pair is in the next test, and would then no longer match the file.
    content[REG_P_HOLD_1] = content[REG_P_HOLD_2] = 5;
    content[REG_MIN_V] = 99;
    content[REG_OPAQUE_31] = '\x99';

    // 20 bytes cover 0x00 to 0x13: P(Hold) at 0x0B comes from the file, while MinV at 0x2C keeps
    // the typed 7. Of 60 bytes the last ten are ignored. An empty file leaves the reset values
    // standing and is no error.
    const struct {
        const char* name;
        QByteArray bytes;
        QString pHold, minV;
    } cases[] = {
        {"20 bytes", content.left(20), "5", "7"},
        {"60 bytes", content + QByteArray(10, '\xEE'), "5", "99"},
        {"empty", QByteArray(), "8", "7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Click(IDC_RESET);
        Type(IDC_MIN_V, "7"); // the image now differs from the file after 0x13
        WriteFile(Path("in.dat"), c.bytes);
        // Taken after RESET and typing, so bytes that the file does not reach are expected to keep
        // their current values.
        RegisterImage expected = page->m_config;
        std::copy_n(c.bytes.begin(), std::min<qsizetype>(c.bytes.size(), 50), expected.begin());

        Open(Path("in.dat"));

        EXPECT_EQ(page->m_config, expected);
        EXPECT_EQ(Text(IDC_P_HOLD), c.pHold);
        EXPECT_EQ(Text(IDC_MIN_V), c.minV);
    }
    // The messages are not cleared between cases, so this one check covers all three files.
    EXPECT_TRUE(prompter.Messages().empty());
}

TEST_F(ProgramFilesTest, OpenShowsTheImageThroughTheSetters)
{
    QByteArray content = DefaultFile();
    content[REG_MIN_ANGLE] = 20; // below the 60-count margin
    // The default 256 has a high byte of 1. Left in place it would make the value 0x0114 = 276,
    // which is above the margin and would not be clamped.
    content[REG_MIN_ANGLE + 1] = 0;
    content[REG_DEAD_BAND_1] = 4;
    content[REG_DEAD_BAND_2] = 1;
    WriteFile(Path("odd.dat"), content);

    Open(Path("odd.dat"));

    // The clamped value must reach the image as well as the track bar. The label follows from it:
    // 60 / 1023 = 5.9%.
    EXPECT_EQ(page->Reg16(REG_MIN_ANGLE), 60);
    EXPECT_EQ(Position(IDC_MIN_ANGLE), 60);
    EXPECT_EQ(Text(IDC_MIN_ANGLE_LABEL), QString("Min:5.9%"));
    EXPECT_EQ(page->Reg8(REG_DEAD_BAND_1), 4);
    EXPECT_EQ(page->Reg8(REG_DEAD_BAND_2), 4);
    EXPECT_TRUE(page->Ctl<QAbstractButton>(IDC_DEAD_BAND_1 + 3)->isChecked());
}

TEST_F(ProgramFilesTest, OpenOfAReadOnlyFileLoads)
{
    // As root the permission is not enforced, so this only tells apart an
    // open for writing when run as an ordinary user.
    QByteArray content = DefaultFile();
    // Differs from the default 100, so the text shows that the file was really loaded.
    content[REG_RANGE] = 42;
    WriteFile(Path("ro.dat"), content);
    ASSERT_TRUE(QFile::setPermissions(Path("ro.dat"), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));

    Open(Path("ro.dat"));

    EXPECT_TRUE(prompter.Messages().empty());
    EXPECT_EQ(Text(IDC_RANGE), QString("42"));
}

TEST_F(ProgramFilesTest, OpenOfAMissingFileSaysSoAndKeepsTheImage)
{
    // Moves the page off its defaults, so a failed OPEN that fell back to them would be noticed.
    Type(IDC_P_HOLD, "3");
    const std::string before = pagedriver::Snapshot(*page);
    const RegisterImage image = page->m_config;

    Open(Path("absent.dat"));

    EXPECT_EQ(prompter.Messages(), std::vector<QString>{"Cannot open file"});
    EXPECT_EQ(prompter.shown.back().title, QString("Quelmar"));
    EXPECT_EQ(page->m_config, image);
    EXPECT_EQ(pagedriver::Snapshot(*page), before);
}

} // namespace
