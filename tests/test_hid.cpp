// CHid: device search, block transport and trace lines, over the simulated
// programmer.

#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <cstring>
#include <functional>
#include <vector>

#include "hid/hid.h"
#include "sim/simhid.h"

namespace {

// Exposes the search so that its result codes can be checked.
class SearchableHid : public CHid {
public:
    using CHid::CHid;
    // The handle is local, so the device it owns is released on return and the probe keeps nothing
    // open. Only the result code and whether a handle was given survive. The cases below see 0 for
    // found, 2 for a refused string and 3 for no match.
    int Find()
    {
        std::unique_ptr<CHidDevice> handle;
        const int result = FindDevice(handle);
        found = handle != nullptr;
        return result;
    }
    bool found = false;
};

// One arrangement of devices and what the search should make of it. openedProgrammer counts
// programmers only: a programmer listed after a foreign device is still index 0.
struct SearchCase {
    const char* name;
    std::function<void(CSimHidBackend&)> setUp;
    int findResult;
    int openedProgrammer; // index of the programmer the link talks to, or -1
};

// Each arrangement is searched twice, once through FindDevice for its code and once through
// Connect for what a user of the link sees. A refusal and an empty bus differ in the code but both
// make Connect return 0.
TEST(HidSearch, MatchesIdsAndBothStringsInEnumerationOrder)
{
    const auto good = [](CSimHidBackend& b) { b.AddProgrammer(); };
    // Ids and both strings must match exactly, letter case included. The refusal code describes
    // the last box with the right ids: a refused string gives 2, but a later box that answers with
    // another product turns it back into 3. A box that cannot be read or opened does not end the
    // search, so a good one behind it is still found at index 1.
    const SearchCase cases[] = {
        {"nothing attached", [](CSimHidBackend&) {}, 3, -1},
        {"only other devices", [](CSimHidBackend& b) { b.AddForeignDevice(0x046D, 0xC52B, u"Logitech", u"USB Receiver"); }, 3, -1},
        {"programmer after other devices",
         [&](CSimHidBackend& b) {
             b.AddForeignDevice(0x046D, 0xC52B, u"Logitech", u"USB Receiver");
             good(b);
         },
         0, 0},
        {"two programmers: the first wins", [&](CSimHidBackend& b) { good(b); good(b); }, 0, 0},
        {"same ids, other maker", [](CSimHidBackend& b) { b.AddProgrammer().SetManufacturer(u"brelik"); }, 3, -1},
        {"maker with a wide character",
         [](CSimHidBackend& b) { b.AddProgrammer().SetManufacturer(u"BREL\u0130K"); }, 3, -1},
        {"same ids, other product", [](CSimHidBackend& b) { b.AddProgrammer().SetProduct(u"Quelmar2"); }, 3, -1},
        {"product string refused", [](CSimHidBackend& b) { b.AddProgrammer().SetProductReadable(false); }, 2, -1},
        {"maker string refused", [](CSimHidBackend& b) { b.AddProgrammer().SetManufacturerReadable(false); }, 2, -1},
        {"refusal then a good one",
         [&](CSimHidBackend& b) {
             b.AddProgrammer().SetProductReadable(false);
             good(b);
         },
         0, 1},
        {"a later id match resets the refusal",
         [](CSimHidBackend& b) {
             b.AddProgrammer().SetProductReadable(false);
             b.AddProgrammer().SetProduct(u"Other");
         },
         3, -1},
        {"unopenable programmer is skipped",
         [&](CSimHidBackend& b) {
             b.AddProgrammer().SetOpenable(false);
             good(b);
         },
         0, 1},
        {"other vendor id", [](CSimHidBackend& b) { b.AddProgrammer().SetIds(0x16C1, 0x05DF); }, 3, -1},
        {"other product id", [](CSimHidBackend& b) { b.AddProgrammer().SetIds(0x16C0, 0x05DE); }, 3, -1},
        {"unplugged programmer", [](CSimHidBackend& b) { b.AddProgrammer().Unplug(); }, 3, -1},
    };

    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.name);
        CSimHidBackend backend;
        c.setUp(backend);

        SearchableHid probe(nullptr, backend);
        EXPECT_EQ(probe.Find(), c.findResult);
        EXPECT_EQ(probe.found, c.findResult == 0);

        CHid hid(nullptr, backend);
        EXPECT_EQ(hid.Connect(), c.openedProgrammer >= 0 ? 1 : 0);
        EXPECT_EQ(hid.m_bConnected, c.openedProgrammer >= 0 ? 1 : 0);
        // Without an open device there are no report lengths to check and no box to write to.
        if (c.openedProgrammer < 0)
            continue;

        // Nine bytes are one report ID and eight bytes of data, which is why a block of 8 goes out
        // as a single report.
        EXPECT_EQ(hid.m_nFeatureReportLen, 9);
        EXPECT_EQ(hid.m_nInputReportLen, 9);
        const uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        ASSERT_EQ(hid.WriteFeatureReports(block, 8), 0);
        // The return value alone would not show which box was opened. The report found in that
        // box's log does.
        EXPECT_EQ(backend.Programmer(c.openedProgrammer).FeatureReports().size(), 1u);
    }
}

// The result types of the search: a box with the programmer's ids that
// refused its strings is told apart from no programmer at all, by the first
// search, the search again and the open of one path alike.
TEST(HidSearch, ResultTellsARefusalFromNothingFound)
{
    using Result = CHid::ConnectResult;
    struct Case {
        const char* name;
        std::function<void(CSimHidBackend&)> setUp;
        Result result;      // Open() and OpenAgain()
        Result firstPath;   // OpenAt() the first device's path
    };
    // The fourth case separates the two columns. The whole search passes the refused box, meets
    // one with another product and ends as NotFound, while opening the first path alone sees only
    // the refusal.
    const Case cases[] = {
        {"nothing attached", [](CSimHidBackend&) {}, Result::NotFound, Result::NotFound},
        {"a programmer", [](CSimHidBackend& b) { b.AddProgrammer(); }, Result::Connected, Result::Connected},
        {"product string refused", [](CSimHidBackend& b) { b.AddProgrammer().SetProductReadable(false); },
         Result::Refused, Result::Refused},
        {"a later id match resets the refusal",
         [](CSimHidBackend& b) {
             b.AddProgrammer().SetProductReadable(false);
             b.AddProgrammer().SetProduct(u"Other");
         },
         Result::NotFound, Result::Refused},
        {"other maker", [](CSimHidBackend& b) { b.AddProgrammer().SetManufacturer(u"brelik"); }, Result::NotFound,
         Result::NotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSimHidBackend backend;
        c.setUp(backend);

        CHid first(nullptr, backend);
        EXPECT_EQ(first.Open(), c.result);
        EXPECT_EQ(first.Connected(), c.result == Result::Connected);
        // Every entry point gets its own CHid, so that a device opened or a path remembered by an
        // earlier call cannot influence the next result.
        CHid again(nullptr, backend);
        EXPECT_EQ(again.OpenAgain(), c.result);

        const std::vector<std::string> paths = backend.Enumerate();
        CHid at(nullptr, backend);
        // With no device attached there is no first path to take, so a path that does not exist
        // stands in and must give NotFound.
        EXPECT_EQ(at.OpenAt(paths.empty() ? std::string("/dev/hidraw9") : paths.front()), c.firstPath);
        EXPECT_EQ(at.Connected(), c.firstPath == Result::Connected);
    }
}

// The search stops at the first match. Opening further boxes just to look at them would touch
// hardware that the user may be using for something else.
TEST(HidSearch, SecondProgrammerIsNeverOpened)
{
    CSimHidBackend backend;
    backend.AddProgrammer();
    CSimProgrammer& second = backend.AddProgrammer();
    CHid hid(nullptr, backend);
    ASSERT_EQ(hid.Connect(), 1);
    EXPECT_EQ(second.OpenCount(), 0);
}

TEST(HidSearch, ConnectCanBeRetriedUntilTheProgrammerAppears)
{
    CSimHidBackend backend;
    CHid hid(nullptr, backend);
    EXPECT_EQ(hid.Connect(), 0);
    // Registration for device notices does not depend on finding a box: the flag is set even
    // though this Connect failed.
    EXPECT_EQ(hid.m_bNotifyRegistered, 1);
    backend.AddProgrammer();
    EXPECT_EQ(hid.Connect(), 1);
    EXPECT_EQ(hid.m_bConnected, 1);
}

// The conversion works in place, so the same buffer is read back as chars. Units up to 0xFF keep
// their value and larger ones become '?'. U+0100 shows why: its low byte is 0, and plain
// truncation would end the string after the 'A'.
TEST(HidStrings, WideToNarrow)
{
    struct Case {
        std::u16string wide;
        std::string narrow;
    };
    const Case cases[] = {
        {u"BRELIK", "BRELIK"},
        {u"", ""},
        {u"Caf\u00E9", "Caf\xE9"},
        {u"A\u0100B\u4E2D", "A?B?"},
    };
    for (const Case& c : cases) {
        // Zero-filled and longer than any text in the table, so the copied text is terminated. The
        // size passed to WideToNarrow counts 16-bit units, not bytes.
        char16_t buffer[16] = {};
        std::copy(c.wide.begin(), c.wide.end(), buffer);
        CHid::WideToNarrow(buffer, 16);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer)), c.narrow);
    }

    // A buffer with no terminator is cut at its last unit.
    char16_t full[4] = {u'a', u'b', u'c', u'd'};
    CHid::WideToNarrow(full, 4);
    EXPECT_STREQ(reinterpret_cast<const char*>(full), "abc");
}

// A link connected to a single programmer for the transfer tests. The member order matters: the
// programmer's initializer adds the box to the backend, which must already exist, and SetUp can
// only then connect. If the connect fails, the test body does not run.
class HidBlocks : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(hid.Connect(), 1); }

    CSimHidBackend backend;
    CSimProgrammer& programmer = backend.AddProgrammer();
    CHid hid{nullptr, backend};
};

// The length is rounded up to whole reports of 8 bytes, so 9 bytes take 2 reports and 255 take 32.
// The last report is filled from the source as well, not padded. A caller must therefore own
// memory up to the next multiple of 8, which is why the vector has 256 bytes for a length of 255.
TEST_F(HidBlocks, LengthGivesTheNumberOfReports)
{
    std::vector<uint8_t> data(256);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i);

    const std::pair<uint8_t, size_t> cases[] = {{0, 0}, {1, 1}, {8, 1}, {9, 2}, {16, 2}, {255, 32}};
    for (const auto& [length, reports] : cases) {
        SCOPED_TRACE(length);
        // Without clearing, the reports of the previous length would be counted again.
        programmer.ClearLog();
        EXPECT_EQ(hid.WriteFeatureReports(data.data(), length), 0);
        const auto sent = programmer.FeatureReports();
        ASSERT_EQ(sent.size(), reports);
        for (size_t i = 0; i < sent.size(); ++i) {
            // Byte 0 of every logged report is the ID, so data byte 8 * i sits at index 1 and the
            // last one at index 8.
            EXPECT_EQ(sent[i][0], 0x00) << "report ID";
            EXPECT_EQ(sent[i][1], data[8 * i]);
            EXPECT_EQ(sent[i][8], data[8 * i + 7]);
        }
    }
    EXPECT_EQ(hid.ReadInputReports(data.data(), 0), 0);
}

TEST_F(HidBlocks, ReadTakesEachReportWithinTheTimeout)
{
    programmer.InjectInputReport({1, 2, 3, 4, 5, 6, 7, 8});
    programmer.InjectInputReport({9, 10, 11, 12, 13, 14, 15, 16});
    uint8_t dest[24];
    // A pattern that appears in neither report shows which bytes the read has touched.
    std::memset(dest, 0xEE, sizeof dest);

    // Two reports queued, three asked for: the third times out.
    const int64_t before = backend.Clock().NowUs();
    // The read fails as a whole with 2, yet the two reports that came are already in the buffer.
    // After a failure the contents must not be taken as either complete or untouched.
    EXPECT_EQ(hid.ReadInputReports(dest, 24), 2);
    // Queued reports cost no simulated time, so the 500 ms all belong to the missing third one.
    // The clock is the backend's own, and an exact comparison is possible.
    EXPECT_EQ(backend.Clock().NowUs() - before, 500 * 1000);
    EXPECT_EQ(dest[0], 1);
    EXPECT_EQ(dest[15], 16);
    EXPECT_EQ(dest[16], 0xEE) << "nothing copied for the missing report";
}

// The result is the number of reports dropped, so the second call gives 0 on the queue just
// emptied. Since the clock does not move, discarding can come before a command without delaying
// it.
TEST_F(HidBlocks, DiscardDropsOnlyWhatIsQueued)
{
    programmer.InjectInputReport({1, 2, 3, 4, 5, 6, 7, 8});
    programmer.InjectInputReport({1, 2, 3, 4, 5, 6, 7, 8});
    const int64_t before = backend.Clock().NowUs();
    EXPECT_EQ(hid.DiscardInputReports(), 2);
    EXPECT_EQ(hid.DiscardInputReports(), 0);
    EXPECT_EQ(backend.Clock().NowUs(), before) << "discarding never waits";
}

// All four operations answer 2, the same code as a failed transfer, and none of them opens the
// device on demand. Callers have to connect first.
TEST(HidUnconnected, BlockOperationsFailWithoutTouchingTheDevice)
{
    CSimHidBackend backend;
    CSimProgrammer& programmer = backend.AddProgrammer();
    CHid hid(nullptr, backend);
    uint8_t data[16] = {};
    EXPECT_EQ(hid.WriteFeatureReports(data, 8), 2);
    EXPECT_EQ(hid.ReadInputReports(data, 8), 2);
    EXPECT_EQ(hid.WriteOutputReports(data, 8), 2);
    EXPECT_EQ(hid.ReadFeatureReport(data), 2);
    EXPECT_EQ(programmer.OpenCount(), 0);
    EXPECT_EQ(backend.Clock().NowUs(), 0);
}

// Global because a Qt message handler is a plain function and can carry no state of its own. Each
// test that reads it has to clear it first.
QStringList g_trace;

void CaptureTrace(QtMsgType, const QMessageLogContext& context, const QString& text)
{
    // The category may be null, so it is tested before strcmp. Messages of other categories are
    // dropped, which keeps unrelated Qt output out of the comparison.
    if (context.category && std::strcmp(context.category, "quelmar.hid") == 0)
        g_trace << text;
}

TEST(HidTrace, SearchIsTracedInOrderAndOffByDefault)
{
    // Must come before the filter rules are set, as it checks the state without any rule.
    EXPECT_FALSE(lcHid().isDebugEnabled());

    CSimHidBackend backend;
    backend.AddForeignDevice(0x046D, 0xC52B, u"Logitech", u"USB Receiver");
    backend.AddProgrammer();

    g_trace.clear();
    QLoggingCategory::setFilterRules("quelmar.hid.debug=true");
    const QtMessageHandler previous = qInstallMessageHandler(CaptureTrace);
    CHid hid(nullptr, backend);
    hid.Connect();
    // The handler and the rules are put back before the first assertion. A failing ASSERT leaves
    // the test at once and would otherwise let later tests run with tracing on and captured.
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());

    const QStringList paths = [&] {
        QStringList p;
        for (const std::string& s : backend.Enumerate())
            p << QString::fromStdString(s);
        return p;
    }();
    ASSERT_EQ(paths.size(), 2);
    // Ids are printed in decimal: 0x046D is 1133 and 0x16C0 is 5824. The foreign device is dropped
    // on its ids, so no string lines follow it. Only the second path goes on to its maker and
    // product.
    const QStringList expected = {
        QString("checking HID path \"%1\"").arg(paths[0]),
        "device attributes: vid=1133 pid=50475",
        QString("checking HID path \"%1\"").arg(paths[1]),
        "device attributes: vid=5824 pid=1503",
        "vendorName = \"BRELIK\"",
        "productName = \"Quelmar\"",
        "My Device detected.",
    };
    EXPECT_EQ(g_trace, expected);
}


// --- Unplug, plug in again, and a choice among programmers -------------------

// Where the link's block writes land: the feature reports each box took.
std::vector<size_t> ReportsPerBox(CSimHidBackend& backend)
{
    std::vector<size_t> counts;
    // The index counts programmers and skips foreign devices, so an entry's place is not the
    // number in its path.
    for (int i = 0; i < backend.ProgrammerCount(); ++i)
        counts.push_back(backend.Programmer(i).FeatureReports().size());
    return counts;
}

// Exactly one report long, so a box's report count equals the number of blocks written to it.
const uint8_t kBlock[8] = {1, 2, 3, 4, 5, 6, 7, 8};

// Two notions of being connected are kept apart here. Connected() turns false once a transfer
// fails, while m_bConnected and the result of Connect() stay 1. Code that needs a working device
// must ask Connected() or DeviceLost(), and must call Reconnect() to get the box back.
TEST(HidReplug, LostOnAFailedTransferUntilTheSearchFindsTheBoxAgain)
{
    CSimHidBackend backend;
    CSimProgrammer& box = backend.AddProgrammer();
    CHid hid(nullptr, backend);
    ASSERT_EQ(hid.Connect(), 1);
    EXPECT_TRUE(hid.Connected());
    EXPECT_EQ(hid.DevicePath(), "/dev/hidraw0");

    box.Unplug();
    EXPECT_TRUE(hid.Connected()) << "nothing has tried the device yet";
    EXPECT_EQ(hid.WriteFeatureReports(kBlock, 8), 2);
    EXPECT_FALSE(hid.Connected());
    EXPECT_TRUE(hid.DeviceLost());
    EXPECT_EQ(hid.m_bConnected, 1);
    EXPECT_EQ(hid.Connect(), 1) << "Connect() still says what it always said";

    // No box: the link stays as it was, lost device and all.
    EXPECT_EQ(hid.Reconnect(), 0);
    EXPECT_TRUE(hid.DeviceLost());
    EXPECT_EQ(hid.DevicePath(), "/dev/hidraw0");

    box.PlugIn();
    EXPECT_EQ(hid.Reconnect(), 1);
    EXPECT_TRUE(hid.Connected());
    // The log is emptied so that the single report counted next can only come from the reopened
    // link.
    box.ClearLog();
    EXPECT_EQ(hid.WriteFeatureReports(kBlock, 8), 0);
    EXPECT_EQ(box.FeatureReports().size(), 1u);

    // A failed read marks it lost as well.
    box.Unplug();
    uint8_t dest[8];
    EXPECT_EQ(hid.ReadInputReports(dest, 8), 2);
    EXPECT_TRUE(hid.DeviceLost());
}

// A familiar path is not proof of the same box, because another device may have taken it
// meanwhile. Reconnect therefore repeats the checks on ids and strings, and a box that refuses a
// string or cannot be opened leaves the link unconnected.
TEST(HidReplug, ReconnectChecksIdsAndStringsAsConnectDoes)
{
    struct Case {
        const char* name;
        std::function<void(CSimProgrammer&)> whileOut;
        int reconnected;
    };
    const Case cases[] = {
        {"same box", [](CSimProgrammer&) {}, 1},
        {"other product", [](CSimProgrammer& p) { p.SetProduct(u"Quelmar2"); }, 0},
        {"other maker", [](CSimProgrammer& p) { p.SetManufacturer(u"brelik"); }, 0},
        {"product string refused", [](CSimProgrammer& p) { p.SetProductReadable(false); }, 0},
        {"other ids", [](CSimProgrammer& p) { p.SetIds(0x16C0, 0x05DE); }, 0},
        {"not openable", [](CSimProgrammer& p) { p.SetOpenable(false); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSimHidBackend backend;
        CSimProgrammer& box = backend.AddProgrammer();
        CHid hid(nullptr, backend);
        ASSERT_EQ(hid.Connect(), 1);
        box.Unplug();
        // Marks the device lost without needing a failed transfer first.
        hid.NoteRemoved(box.Path());
        // The change is made while the box is out, so the first look after plugging in already
        // meets the new identity.
        c.whileOut(box);
        box.PlugIn();
        EXPECT_EQ(hid.Reconnect(), c.reconnected);
        EXPECT_EQ(hid.Connected(), c.reconnected == 1);
    }
}

// NoteRemoved answers whether the path was that of the open device. With nothing open, another
// node's path or an empty one, it returns false and a working link stays up, so every removal
// event can be passed on unfiltered.
TEST(HidReplug, RemovalIsNotedForTheOpenDeviceOnly)
{
    CSimHidBackend backend;
    backend.AddProgrammer();
    CHid hid(nullptr, backend);
    EXPECT_FALSE(hid.NoteRemoved("/dev/hidraw0")) << "nothing open";
    ASSERT_EQ(hid.Connect(), 1);
    EXPECT_FALSE(hid.NoteRemoved("/dev/hidraw1"));
    EXPECT_FALSE(hid.NoteRemoved(""));
    EXPECT_TRUE(hid.Connected());
    EXPECT_TRUE(hid.NoteRemoved("/dev/hidraw0"));
    EXPECT_FALSE(hid.Connected());

    // Removed but not gone (an event for a node that came back at once):
    // the search opens it again.
    EXPECT_EQ(hid.Reconnect(), 1);
    EXPECT_EQ(hid.WriteFeatureReports(kBlock, 8), 0);
}

TEST(HidReplug, DisconnectClosesTheDevice)
{
    CSimHidBackend backend;
    CSimProgrammer& box = backend.AddProgrammer();
    CHid hid(nullptr, backend);
    ASSERT_EQ(hid.Connect(), 1);
    hid.NoteRemoved("/dev/hidraw0");
    // Disconnect goes further than a loss: it clears the lost state and forgets the path too.
    // Writes then fail with 2 until a new Connect, which searches from the start.
    hid.Disconnect();
    EXPECT_EQ(hid.m_bConnected, 0);
    EXPECT_FALSE(hid.Connected());
    EXPECT_FALSE(hid.DeviceLost());
    EXPECT_EQ(hid.DevicePath(), "");
    EXPECT_EQ(hid.WriteFeatureReports(kBlock, 8), 2);
    EXPECT_TRUE(box.FeatureReports().empty());
    EXPECT_EQ(hid.Connect(), 1);
    EXPECT_EQ(hid.WriteFeatureReports(kBlock, 8), 0);
}

TEST(HidChoice, EveryProgrammerListedAndTheChosenOneUsed)
{
    // Five devices, four of them programmers by their ids. Only hidraw0 and hidraw2 also answer
    // with the right strings. In ReportsPerBox the entries stand for hidraw0, 2, 3 and 4, so the
    // chosen box is entry 1.
    CSimHidBackend backend;
    backend.AddProgrammer();                                                 // hidraw0
    backend.AddForeignDevice(0x046D, 0xC52B, u"Logitech", u"USB Receiver"); // hidraw1
    CSimProgrammer& chosen = backend.AddProgrammer();                        // hidraw2
    backend.AddProgrammer().SetProduct(u"Other");                            // hidraw3
    backend.AddProgrammer().SetProductReadable(false);                       // hidraw4
    CHid hid(nullptr, backend);

    // Listing goes on past the first match and leaves out the refused box, the box with the other
    // product and the foreign device.
    EXPECT_EQ(hid.FindProgrammers(), (std::vector<std::string>{"/dev/hidraw0", "/dev/hidraw2"}));
    EXPECT_EQ(hid.m_bConnected, 0) << "listing opens nothing for good";

    ASSERT_EQ(hid.ConnectTo("/dev/hidraw2"), 1);
    EXPECT_EQ(hid.DevicePath(), "/dev/hidraw2");
    EXPECT_EQ(hid.WriteFeatureReports(kBlock, 8), 0);
    EXPECT_EQ(ReportsPerBox(backend), (std::vector<size_t>{0, 1, 0, 0}));
    EXPECT_EQ(hid.FindProgrammers(), (std::vector<std::string>{"/dev/hidraw0", "/dev/hidraw2"}))
        << "the open one is listed too";

    // Anything but a programmer leaves the choice as it was.
    for (const char* path : {"/dev/hidraw1", "/dev/hidraw3", "/dev/hidraw4", "/dev/hidraw9", ""}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(hid.ConnectTo(path), 0);
        EXPECT_EQ(hid.DevicePath(), "/dev/hidraw2");
        EXPECT_TRUE(hid.Connected());
    }
    EXPECT_EQ(hid.WriteFeatureReports(kBlock, 8), 0);
    // The second report in the same box proves that the open handle still works after five refused
    // choices, not just that the path is still remembered.
    EXPECT_EQ(ReportsPerBox(backend), (std::vector<size_t>{0, 2, 0, 0}));

    // Plugged in again under its old path, the chosen box is taken back,
    // though the search would meet the other one first.
    chosen.Unplug();
    hid.NoteRemoved("/dev/hidraw2");
    chosen.PlugIn();
    // The path last open is tried before the general search. Starting with the search would switch
    // silently to hidraw0, and the next write would reach the wrong box.
    ASSERT_EQ(hid.Reconnect(), 1);
    EXPECT_EQ(hid.DevicePath(), "/dev/hidraw2");
    EXPECT_EQ(hid.WriteFeatureReports(kBlock, 8), 0);
    EXPECT_EQ(ReportsPerBox(backend), (std::vector<size_t>{0, 3, 0, 0}));

    // Gone for good: the search takes the other one.
    chosen.Unplug();
    hid.NoteRemoved("/dev/hidraw2");
    // The old path fails this time, so the general search runs and hidraw0 gets its first block.
    // Code that depends on one particular box should compare DevicePath() after a reconnect.
    ASSERT_EQ(hid.Reconnect(), 1);
    EXPECT_EQ(hid.DevicePath(), "/dev/hidraw0");
    EXPECT_EQ(hid.WriteFeatureReports(kBlock, 8), 0);
    EXPECT_EQ(ReportsPerBox(backend), (std::vector<size_t>{1, 3, 0, 0}));
}

TEST(HidTrace, ReconnectAndListingAreTracedAsTheSearch)
{
    CSimHidBackend backend;
    backend.AddForeignDevice(0x046D, 0xC52B, u"Logitech", u"USB Receiver");
    CSimProgrammer& box = backend.AddProgrammer();
    CHid hid(nullptr, backend);
    ASSERT_EQ(hid.Connect(), 1);
    box.Unplug();
    hid.NoteRemoved("/dev/hidraw1");
    box.PlugIn();

    // Cleared after the first Connect and the replug, so only the reconnect and the listing are
    // compared.
    g_trace.clear();
    QLoggingCategory::setFilterRules("quelmar.hid.debug=true");
    const QtMessageHandler previous = qInstallMessageHandler(CaptureTrace);
    hid.Reconnect();
    hid.FindProgrammers();
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());

    // Reconnect finds the box at its old path and never looks at hidraw0. The listing then visits
    // both paths and ends with a total where the search has its line about the detected device.
    const QStringList expected = {
        // The path last open first.
        "checking HID path \"/dev/hidraw1\"",
        "device attributes: vid=5824 pid=1503",
        "vendorName = \"BRELIK\"",
        "productName = \"Quelmar\"",
        "My Device detected.",
        // Then every path.
        "checking HID path \"/dev/hidraw0\"",
        "device attributes: vid=1133 pid=50475",
        "checking HID path \"/dev/hidraw1\"",
        "device attributes: vid=5824 pid=1503",
        "vendorName = \"BRELIK\"",
        "productName = \"Quelmar\"",
        "programmers found: 1",
    };
    EXPECT_EQ(g_trace, expected);
}

} // namespace
