// The UPGRADE page: loading HEX files line by line, and the WRITE probe.

#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "pages/upgrade/upgradedlg.h"
#include "simpagerig.h"
#include "wirelog.h"

using namespace up;

namespace {

// Fixture over the simulated programmer and servo: the rig supplies the link, session, prompter
// and clock, and each test drives the page by clicking its buttons. Tests that need a page without
// earlier state replace `page` with a new one on the same session.
class UpgradePageTest : public ::testing::Test, protected SimPageRig<CUpgradeDlg> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_EQ(link.Connect(), 1);
        page = std::make_unique<CUpgradeDlg>(nullptr, &session);
        page->show();
        page->ActivatePage();
        // Activating the page sends commands of its own; clearing the log afterwards leaves each
        // test with only the traffic it causes.
        programmer.ClearLog();
    }

    // Writes a file and picks it in the OPEN dialog.
    void Open(const QByteArray& content)
    {
        // Every call reuses one path, and the file is removed first, so the new file inherits
        // neither content nor permissions from the previous one.
        const QString path = dir.filePath("firmware.hex");
        QFile file(path);
        file.remove();
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        prompter.openPath = path;
        // Cleared before the click, so Messages() afterwards holds only what this one OPEN showed,
        // even when a test opens several files.
        prompter.shown.clear();
        Click(IDC_OPEN);
    }

    bool WriteEnabled() const { return Enabled(IDC_WRITE); }
    // Finds the label by its object name, so the page has to keep that name.
    QString FileLine() const { return page->findChild<QLabel*>("fileInfo")->text(); }

    QTemporaryDir dir;
};

TEST_F(UpgradePageTest, LoadsLineByLine)
{
    struct Case {
        const char* name;
        QByteArray content;
        int words;       // image words afterwards
        QString message; // empty: loaded
    };
    const QByteArray rec1 = ":0400000001020304F2";
    // A type 04 record with two data bytes. The loader does not sort records by type: these bytes
    // are stored as one more image word, which makes 2 + 1 = 3 in the first case.
    const QByteArray rec2 = ":020000040000FA";
    const QByteArray eof = ":00000001FF";
    // The counts after an error show how far loading got: words from earlier lines stay, and a
    // record with a wrong checksum has already been stored when the check fails, hence 2 + 2 = 4.
    // An end-of-file record adds nothing and does not stop the reading, so a record after it still
    // counts. With a lone CR both records form one bad line, and nothing is stored.
    const Case cases[] = {
        {"LF", rec1 + "\n" + rec2 + "\n" + eof + "\n", 3, ""},
        {"CR LF", rec1 + "\r\n" + rec2 + "\r\n" + eof + "\r\n", 3, ""},
        {"no line end at the end", rec1 + "\n" + eof, 2, ""},
        {"empty file", "", 0, ""},
        {"records after end of file", eof + "\n" + rec1 + "\n", 2, ""},
        {"blank line in the middle", rec1 + "\n\n" + eof + "\n", 2, "hex file fromat error"},
        {"blank line at the end", rec1 + "\n" + eof + "\n\n", 2, "hex file fromat error"},
        {"lone CR is no line end", rec1 + "\r" + eof + "\n", 0, "hex file fromat error"},
        {"wrong checksum", rec1 + "\n:0400000001020304F3\n" + eof + "\n", 4, "hex file fromat error"},
        {"binary junk", QByteArray("\x00\xff:zz\n", 6), 0, "hex file fromat error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new page for each case, because a failed OPEN leaves WRITE as it was: with one shared
        // page, an earlier success would keep it enabled in the error cases.
        page = std::make_unique<CUpgradeDlg>(nullptr, &session);
        Open(c.content);
        EXPECT_EQ(prompter.Messages(), c.message.isEmpty() ? std::vector<QString>{} : std::vector<QString>{c.message});
        EXPECT_EQ(page->m_pImage->m_nCount, c.words);
        EXPECT_EQ(WriteEnabled(), c.message.isEmpty());
    }
    EXPECT_TRUE(programmer.Packets().empty()) << "loading sends nothing";
}

TEST_F(UpgradePageTest, FailedOpenLeavesWriteEnabled)
{
    Open(":00000001FF\n");
    ASSERT_TRUE(WriteEnabled());

    Open(":00000001FF\n\n");
    EXPECT_EQ(prompter.Messages(), std::vector<QString>{"hex file fromat error"});
    EXPECT_TRUE(WriteEnabled());

    // Set by hand instead of through Open(), which would create the file.
    prompter.openPath = dir.filePath("missing.hex");
    prompter.shown.clear();
    Click(IDC_OPEN);
    EXPECT_EQ(prompter.Messages(), std::vector<QString>{"Cannot open file"});
    EXPECT_TRUE(WriteEnabled());

    // Cancel changes nothing.
    prompter.openPath.clear();
    prompter.shown.clear();
    // An empty path from the prompter plays the cancelled dialog. The dialog itself is still
    // recorded in prompter.shown, while Messages() leaves it out.
    const int count = page->m_pImage->m_nCount;
    Click(IDC_OPEN);
    EXPECT_TRUE(prompter.Messages().empty());
    EXPECT_EQ(page->m_pImage->m_nCount, count);
    EXPECT_EQ(prompter.shown.at(0).text, QString("Hex Files (*.hex)"));
    EXPECT_EQ(prompter.shown.at(0).title, QString("hex"));
}

TEST_F(UpgradePageTest, ReadOnlyFirmwareLoads)
{
    Open(":00000001FF\n");
    QFile::setPermissions(prompter.openPath, QFileDevice::ReadOwner);
    // The new page starts with WRITE disabled, so finding it enabled below proves that the
    // read-only file itself was loaded.
    page = std::make_unique<CUpgradeDlg>(nullptr, &session);
    prompter.shown.clear();
    Click(IDC_OPEN);
    EXPECT_TRUE(prompter.Messages().empty());
    EXPECT_TRUE(WriteEnabled());
}

TEST_F(UpgradePageTest, TooLargeFileIsRefusedWithItsOwnMessage)
{
    // 513 records of 16 bytes: one more than the image holds.
    QByteArray content;
    for (int i = 0; i < 513; ++i)
        content += ":10000000000102030405060708090A0B0C0D0E0F78\n";
    Open(content);
    ASSERT_EQ(prompter.Messages().size(), 1u);
    EXPECT_TRUE(prompter.Messages()[0].startsWith("hex file too large"));
    // 512 records of 8 words fill the image; the 513th is refused without the count passing the
    // limit.
    EXPECT_EQ(page->m_pImage->m_nCount, HEX_IMAGE_WORDS);
    EXPECT_FALSE(WriteEnabled());
}

TEST_F(UpgradePageTest, EachOpenStartsFromAnEmptyImage)
{
    // One page, two files: what the second one leaves must not depend on
    // what the first one loaded, or failed to load.
    const QByteArray record16 = ":10000000000102030405060708090A0B0C0D0E0F78\n"; // 8 words, 0x0001 first
    const QByteArray large = record16.repeated(300);                              // 2400 words
    const QByteArray tooLarge = record16.repeated(513);
    const QByteArray small = ":0400000001020304F2\n:00000001FF\n"; // 0x0102 0x0304
    const QByteArray badChecksum = ":0400000001020304F2\n:0400000001020304F3\n";
    struct Case {
        const char* name;
        QByteArray first, second;
        int words; // image words after the second file
        uint16_t lastWord;
        QString message; // of the second file; empty: none
        bool write;      // WRITE enabled afterwards
    };
    // A second load that appended to the first would show here: 2400 + 2400 words exceed the 4096
    // the image holds, so the large file would be refused. The last two cases differ only in
    // WRITE: a format error keeps the state it finds, enabled by the small file but never enabled
    // after the one that was too large.
    const Case cases[] = {
        {"a large file twice", large, large, 2400, 0x0E0F, "", true},
        {"a file too large, then a small one", tooLarge, small, 2, 0x0304, "", true},
        {"a format error, then a small one", badChecksum, small, 2, 0x0304, "", true},
        {"a small one, then a format error", small, badChecksum, 4, 0x0304, "hex file fromat error", true},
        {"a file too large, then a format error", tooLarge, badChecksum, 4, 0x0304, "hex file fromat error", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page = std::make_unique<CUpgradeDlg>(nullptr, &session);
        Open(c.first);
        Open(c.second);
        EXPECT_EQ(prompter.Messages(), c.message.isEmpty() ? std::vector<QString>{} : std::vector<QString>{c.message});
        EXPECT_EQ(page->m_pImage->m_nCount, c.words);
        // Words are stored with the first byte high: the final bytes 0E 0F of a 16-byte record
        // give 0x0E0F.
        EXPECT_EQ(page->m_pImage->m_wData[c.words - 1], c.lastWord);
        EXPECT_EQ(WriteEnabled(), c.write);
    }
}

TEST_F(UpgradePageTest, ReadErrorIsReported)
{
    // Reading this process's memory at offset 0 fails with an I/O error.
    QFile probe("/proc/self/mem");
    // The file exists only where the system provides it. Opening must succeed for the test to mean
    // anything, since a failed open gives a different message from a failed read.
    if (!probe.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "no /proc/self/mem";
    probe.close();
    const QString link = dir.filePath("memory.hex");
    ASSERT_TRUE(QFile::link("/proc/self/mem", link));
    prompter.openPath = link;
    Click(IDC_OPEN);
    EXPECT_EQ(prompter.Messages(), std::vector<QString>{"Cannot read file"});
    EXPECT_FALSE(WriteEnabled());
}

TEST_F(UpgradePageTest, WriteProbesOnceAndRestoresTheTimeout)
{
    Open(":00000001FF\n");
    programmer.ClearLog();

    // A silent servo: one 5000 ms wait, then "upgrade error".
    programmer.SetServoAttached(false);
    const int64_t before = backend.Clock().NowUs();
    Click(IDC_WRITE);
    // The clock is virtual, so the wait can be compared exactly: one time-out of 5000 ms in
    // microseconds. A retry would double it and add a second line to the wire log.
    EXPECT_EQ(backend.Clock().NowUs() - before, 5000 * 1000);
    EXPECT_EQ(prompter.Messages(), std::vector<QString>{"upgrade error"});
    EXPECT_EQ(link.m_nTimeout, 500);
    EXPECT_EQ(WireLog(programmer), std::vector<std::string>{"read 00 1"});

    // An answering servo: nothing shown.
    programmer.SetServoAttached(true);
    prompter.shown.clear();
    // A value other than the 500 seen above shows that the probe puts back whatever time-out it
    // found, not a fixed one.
    link.m_nTimeout = 700;
    Click(IDC_WRITE);
    EXPECT_TRUE(prompter.Messages().empty());
    EXPECT_EQ(link.m_nTimeout, 700);
    EXPECT_TRUE(WriteEnabled());
}

// The line under the buttons names the file that loaded; any OPEN that
// fails takes the name away, a cancel leaves it.
TEST_F(UpgradePageTest, FileLineNamesTheLoadedFileUntilAnOpenFails)
{
    // 19 characters and a line feed, then 11 and a line feed, make the 32 bytes; the four data
    // bytes make the 2 words.
    const QByteArray good = ":0400000001020304F2\n:00000001FF\n"; // 32 bytes, 2 words
    EXPECT_EQ(FileLine(), QString());
    Open(good);
    EXPECT_EQ(FileLine(), "firmware.hex: 32 bytes, 2 words of data, checked; not sent to the servo");

    prompter.openPath.clear();
    Click(IDC_OPEN);
    EXPECT_EQ(FileLine(), "firmware.hex: 32 bytes, 2 words of data, checked; not sent to the servo")
        << "cancel changes nothing";

    // isNull() separates a null array from an empty one, so an empty file could be added here as
    // content without being taken for the missing file.
    const struct {
        const char* name;
        QByteArray content; // null: a file that is not there
    } failures[] = {{"format error", good + "\n"}, {"missing file", QByteArray()}};
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        // Loads a good file first, so that there is a name for the failure to take away.
        Open(good);
        ASSERT_FALSE(FileLine().isEmpty());
        if (f.content.isNull()) {
            prompter.openPath = dir.filePath("missing.hex");
            Click(IDC_OPEN);
        } else {
            Open(f.content);
        }
        EXPECT_EQ(prompter.Messages().size(), 1u);
        EXPECT_EQ(FileLine(), QString());
    }

    Open(":00000001FF");
    EXPECT_EQ(FileLine(), "firmware.hex: 11 bytes, 0 words of data, checked; not sent to the servo");
}

// WRITE's probe is told as a note when the servo answered; a failure is the
// page's own message box alone.
TEST_F(UpgradePageTest, AnsweredProbeIsToldAsANote)
{
    Open(":00000001FF\n");
    // The spy records from here on, so anything emitted while the file was loaded is not counted.
    QSignalSpy notes(page.get(), &CUpgradeDlg::Note);
    Click(IDC_WRITE);
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(notes.at(0).at(0).toString(), "The servo answered the probe; nothing was flashed.");
    EXPECT_TRUE(prompter.Messages().empty());

    programmer.SetServoAttached(false);
    Click(IDC_WRITE);
    // Still the one note from the answered probe: the failure added none.
    EXPECT_EQ(notes.size(), 1);
    EXPECT_EQ(prompter.Messages(), std::vector<QString>{"upgrade error"});
}

TEST_F(UpgradePageTest, ActivateSendsPulseOffAndBusMode)
{
    page->ActivatePage();
    page->ActivatePage();
    // Both commands go out on every activation, in this order, even when the page is already
    // active.
    EXPECT_EQ(WireLog(programmer), (std::vector<std::string>{"cmd 10", "cmd 11", "cmd 10", "cmd 11"}));
}

} // namespace
