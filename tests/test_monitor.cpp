// The packet monitor: the exchange log on the link, its table model (rows,
// bound, polling filter, pause, clear, text) and its window.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include "decimalcomma.h"
#include "link/packetdecoder.h"
#include "link/registers.h"
#include "monitor/exchangelog.h"
#include "monitor/monitormodel.h"
#include "pagedriver.h"
#include "pages/monitor/monitorwindow.h"
#include "pages/test/servotest.h"
#include "scriptedprompter.h"
#include "simlink.h"

namespace {

std::string Cell(const CMonitorModel& model, int row, int column)
{
    return model.data(model.index(row, column)).toString().toStdString();
}

class MonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(sim.ConnectInPacketMode(), 1);
        log.Attach(sim.link);
    }

    void ReadStatus()
    {
        uint8_t block[STATUS_BLOCK_COUNT];
        sim.link.ReadData(BROADCAST_ID, STATUS_BLOCK_START, STATUS_BLOCK_COUNT, block);
    }

    SimLink sim;
    CExchangeLog log;
    CMonitorModel model{log};
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

// Every kind of request and every way a request can end, as a row.
TEST_F(MonitorTest, EachRequestAndOutcomeAsARow)
{
    const uint8_t one = 1;
    const uint8_t width[2] = {0xDC, 0x05};
    uint8_t buffer[STATUS_BLOCK_COUNT];
    auto statusRead = [&] { ReadStatus(); };
    const struct {
        const char* name;
        std::function<void()> request;
        ReplyFault fault; // Delay 0: as sent
        int param;
        const char* direction;
        const char* sent;
        const char* words;
        const char* reply; // a pattern
        const char* outcome;
    } cases[] = {
        {"ping", [&] { sim.link.Ping(BROADCAST_ID); }, ReplyFault::Delay, 0, "TX/RX", "FF FF FE 02 01 FE", "ping", "ok",
         "ok"},
        {"status read", statusRead, ReplyFault::Delay, 0, "TX/RX", "FF FF FE 04 02 3B 09 B7",
         "read 0x3B \u00D79 (present position .. 0x43)", R"(position 5\d\d, speed -?\d+, load -?\d+)", "ok"},
        {"one register", [&] { sim.link.ReadData(BROADCAST_ID, REG_MIN_ANGLE, 2, buffer); }, ReplyFault::Delay, 0,
         "TX/RX", "FF FF FE 04 02 18 02 E1", "read 0x18 \u00D72 (min angle)", nullptr, "ok"},
        {"write", [&] { sim.link.WriteData(BROADCAST_ID, REG_FAIL_SAFE, 1, &one); }, ReplyFault::Delay, 0, "TX/RX",
         "FF FF FE 04 03 21 01 D8", "write 0x21 \u2190 1 (fail safe)", "ok", "ok"},
        {"reset", [&] { sim.link.ResetServo(BROADCAST_ID); }, ReplyFault::Delay, 0, "TX/RX", "FF FF FE 02 06 F9",
         "reset", "ok", "ok"},
        {"pulse mode", [&] { sim.link.SendCommand(PGM_CMD_PULSE_MODE); }, ReplyFault::Delay, 0, "TX",
         "FF FF FE 02 07 F8", "programmer command 7 \"pulse mode\"", "", "ok"},
        {"pulse on", [&] { sim.link.SendCommand(PGM_CMD_PULSE_ON); }, ReplyFault::Delay, 0, "TX", "FF FF FE 02 09 F6",
         "programmer command 9 \"pulse output on\"", "", "ok"},
        {"pulse off", [&] { sim.link.SendCommand(PGM_CMD_PULSE_OFF); }, ReplyFault::Delay, 0, "TX",
         "FF FF FE 02 0A F5", "programmer command 10 \"pulse output off\"", "", "ok"},
        {"bus mode", [&] { sim.link.SendCommand(PGM_CMD_BUS_MODE); }, ReplyFault::Delay, 0, "TX",
         "FF FF FE 02 0B F4", "programmer command 11 \"bus mode\"", "", "ok"},
        {"pulse width", [&] { sim.link.WriteProgrammer(PGM_REG_PULSE_WIDTH, 2, width); }, ReplyFault::Delay, 0, "TX",
         "FF FF FE 05 08 00 DC 05 13", "programmer register 0 \u2190 1500 \u00B5s (pulse width)", "", "ok"},
        {"time-out", statusRead, ReplyFault::Drop, 0, "TX/RX", nullptr, nullptr, "", "time-out"},
        {"cut short", statusRead, ReplyFault::CutShort, 0, "TX/RX", nullptr, nullptr, "", "time-out"},
        {"bad checksum", statusRead, ReplyFault::BadChecksum, 0, "TX/RX", nullptr, nullptr, "", "bad checksum"},
        {"bad header", statusRead, ReplyFault::BadHeader, 0, "TX/RX", nullptr, nullptr, "", "bad header"},
        {"wrong length", statusRead, ReplyFault::WrongLength, 0, "TX/RX", nullptr, nullptr, "", "wrong length"},
        {"error byte", statusRead, ReplyFault::ErrorByte, 0x20, "TX/RX", nullptr, nullptr,
         R"(position 5\d\d, speed -?\d+, load -?\d+, error 0x20)", "error byte"},
        {"wrong id", [&] { sim.link.ReadData(0x01, STATUS_BLOCK_START, STATUS_BLOCK_COUNT, buffer); },
         ReplyFault::ForeignId, 0x02, "TX/RX", "FF FF 01 04 02 3B 09 B4", nullptr, "", "wrong id"},
    };
    sim.programmer.SetReg16(REG_PRESENT_POSITION, 512);
    sim.backend.Clock().AdvanceMs(1000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fault != ReplyFault::Delay || c.param != 0)
            sim.programmer.InjectReplyFault(c.fault, c.param);
        c.request();
        model.Update();
        const int row = model.rowCount() - 1;
        ASSERT_GE(row, 0);
        EXPECT_EQ(Cell(model, row, CMonitorModel::COL_DIRECTION), c.direction);
        if (c.sent) {
            EXPECT_EQ(Cell(model, row, CMonitorModel::COL_SENT), c.sent);
        }
        if (c.words) {
            EXPECT_EQ(Cell(model, row, CMonitorModel::COL_REQUEST), c.words);
        }
        if (c.reply) {
            EXPECT_TRUE(std::regex_match(Cell(model, row, CMonitorModel::COL_REPLY), std::regex(c.reply)))
                << Cell(model, row, CMonitorModel::COL_REPLY);
        }
        EXPECT_EQ(Cell(model, row, CMonitorModel::COL_OUTCOME), c.outcome);
        // What came is shown in hex, whatever its fate; nothing for a command.
        const MonitorEntry& e = model.Entry(row);
        EXPECT_EQ(Cell(model, row, CMonitorModel::COL_RECEIVED), HexText(e.Reply(), e.ReplyLength()));
        EXPECT_EQ(e.ReplyLength() == 0, std::string(c.direction) == "TX" || c.fault == ReplyFault::Drop);
        sim.backend.Clock().AdvanceMs(1000); // late reports come and go
    }
    EXPECT_EQ(model.rowCount(), static_cast<int>(std::size(cases)));

    // Unplugged: both a request with a reply and a command say so.
    sim.programmer.Unplug();
    sim.link.Ping(BROADCAST_ID);
    sim.link.SendCommand(PGM_CMD_PULSE_OFF);
    model.Update();
    ASSERT_EQ(model.rowCount(), static_cast<int>(std::size(cases)) + 2);
    EXPECT_EQ(Cell(model, model.rowCount() - 2, CMonitorModel::COL_OUTCOME), "unplugged");
    EXPECT_EQ(Cell(model, model.rowCount() - 1, CMonitorModel::COL_OUTCOME), "unplugged");
}

// Times since the log started and round trips, in ms with a point.
TEST_F(MonitorTest, TimesAreMillisecondsSinceTheLogStarted)
{
    ReadStatus();
    model.Update();
    ASSERT_EQ(model.rowCount(), 1);
    const MonitorEntry& e = model.Entry(0);
    EXPECT_GE(e.timeUs, 0);
    EXPECT_GE(e.roundTripUs, 0);
    const std::regex ms(R"(\d+\.\d{3})");
    EXPECT_TRUE(std::regex_match(Cell(model, 0, CMonitorModel::COL_TIME), ms));
    EXPECT_TRUE(std::regex_match(Cell(model, 0, CMonitorModel::COL_ROUND_TRIP), ms));

    MonitorEntry fixed = e;
    fixed.timeUs = 1234567;
    fixed.roundTripUs = 2045;
    EXPECT_EQ(EntryTimeText(fixed), "1234.567");
    EXPECT_EQ(EntryRoundTripText(fixed), "2.045");
}

// The last CAPACITY exchanges stay; older rows are removed as rows, never
// by a reset, with the polling filter on or off.
TEST_F(MonitorTest, KeepsTheLast100000Entries)
{
    ReadStatus();
    sim.link.Ping(BROADCAST_ID);
    MonitorDelivery d = log.TakeNew();
    ASSERT_EQ(d.entries.size(), 2u);
    const MonitorEntry poll = d.entries[0];
    const MonitorEntry ping = d.entries[1];
    // Entries at even times are status polls.
    auto batch = [&](size_t n, int64_t firstTime) {
        std::deque<MonitorEntry> entries;
        for (size_t i = 0; i < n; ++i) {
            const int64_t t = firstTime + static_cast<int64_t>(i);
            entries.push_back(t % 2 ? ping : poll);
            entries.back().timeUs = t;
        }
        return entries;
    };

    // The full bound, and a small one under the model tester, which checks
    // every insertion and removal against the rows (too slow for 100,000).
    for (const size_t capacity : {CMonitorModel::CAPACITY, size_t{10}}) {
        for (const bool hide : {false, true}) {
            SCOPED_TRACE(std::to_string(capacity) + (hide ? ", polling hidden" : ", all shown"));
            CMonitorModel model{log, capacity};
            std::unique_ptr<QAbstractItemModelTester> tester;
            if (capacity < 100)
                tester = std::make_unique<QAbstractItemModelTester>(
                    &model, QAbstractItemModelTester::FailureReportingMode::Fatal);
            model.SetHidePolling(hide);
            QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
            QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
            const int64_t tenth = static_cast<int64_t>(capacity / 10);
            for (int64_t k = 0; k < 10; ++k)
                model.Append(batch(capacity / 10, k * tenth));
            EXPECT_EQ(model.EntryCount(), capacity);
            EXPECT_EQ(removed.count(), 0);
            const int64_t next = static_cast<int64_t>(capacity);
            model.Append(batch(6, next));
            EXPECT_EQ(model.EntryCount(), capacity);
            EXPECT_EQ(model.rowCount(), static_cast<int>(hide ? capacity / 2 : capacity));
            EXPECT_EQ(model.Entry(0).timeUs, hide ? 7 : 6);
            EXPECT_EQ(model.Entry(model.rowCount() - 1).timeUs, next + 5);
            EXPECT_EQ(removed.count(), 1);
            // A batch larger than the bound keeps its own newest.
            model.Append(batch(capacity + 2, 2 * next));
            EXPECT_EQ(model.EntryCount(), capacity);
            EXPECT_EQ(model.Entry(model.rowCount() - 1).timeUs, 3 * next + 1);
            EXPECT_EQ(resets.count(), 0);
        }
    }

    // The log's own inbox is bounded too, and hands over the newest, oldest
    // first, counting what it let go.
    CExchangeLog small(3);
    small.Attach(sim.link);
    for (uint8_t reg : {0, 2, 4, 0, 2})
        sim.link.WriteProgrammer(reg, 1, &reg);
    const MonitorDelivery kept = small.TakeNew();
    ASSERT_EQ(kept.entries.size(), 3u);
    EXPECT_EQ(kept.dropped, 2u);
    EXPECT_EQ(kept.entries[0].Sent()[5], 4);
    EXPECT_EQ(kept.entries[1].Sent()[5], 0);
    EXPECT_EQ(kept.entries[2].Sent()[5], 2);
    EXPECT_LE(kept.entries[0].timeUs, kept.entries[2].timeUs);
}

// One switch hides the status reads, whatever came before or comes after;
// pause holds the rows still without losing what comes; clear empties both.
TEST_F(MonitorTest, PollingFilterPauseAndClear)
{
    const uint8_t one = 1;
    ReadStatus();
    sim.link.Ping(BROADCAST_ID);
    ReadStatus();
    sim.link.WriteData(BROADCAST_ID, REG_TORQUE_ENABLE, 1, &one);
    model.Update();
    ASSERT_EQ(model.rowCount(), 4);

    model.SetHidePolling(true);
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(Cell(model, 0, CMonitorModel::COL_REQUEST), "ping");
    EXPECT_EQ(Cell(model, 1, CMonitorModel::COL_REQUEST), "write 0x32 \u2190 1 (torque enable)");
    ReadStatus();
    sim.link.SendCommand(PGM_CMD_PULSE_OFF);
    model.Update();
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(Cell(model, 2, CMonitorModel::COL_REQUEST), "programmer command 10 \"pulse output off\"");
    model.SetHidePolling(false);
    EXPECT_EQ(model.rowCount(), 6);

    model.SetPaused(true);
    ReadStatus();
    sim.link.Ping(BROADCAST_ID);
    model.Update();
    EXPECT_EQ(model.rowCount(), 6);
    EXPECT_EQ(model.HeldCount(), 2u);
    model.SetPaused(false);
    ASSERT_EQ(model.rowCount(), 8);
    EXPECT_EQ(Cell(model, 7, CMonitorModel::COL_REQUEST), "ping");
    EXPECT_LE(model.Entry(5).timeUs, model.Entry(6).timeUs);

    model.SetPaused(true);
    sim.link.Ping(BROADCAST_ID);
    model.Update();
    model.Clear();
    model.SetPaused(false);
    EXPECT_EQ(model.rowCount(), 0);
    sim.link.Ping(BROADCAST_ID);
    model.Update();
    EXPECT_EQ(model.rowCount(), 1);
}

// Exchanges made on another thread (the travel test's timer, the scope's
// sampler) while the user-interface thread makes its own all arrive, in the
// order they were made, through the log's notice and gathering timer.
TEST_F(MonitorTest, ExchangesFromASecondThreadArriveThroughTheEventLoop)
{
    constexpr int kEach = 1500;
    std::atomic<bool> go{false};
    std::thread sampler([&] {
        while (!go) {
        }
        for (int i = 0; i < kEach; ++i)
            ReadStatus();
    });
    go = true;
    for (int i = 0; i < kEach; ++i) {
        sim.link.Ping(BROADCAST_ID);
        if (i % 100 == 0)
            QCoreApplication::processEvents();
    }
    sampler.join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return model.rowCount() == 2 * kEach; }, 5000)) << model.rowCount();
    int polls = 0;
    for (int r = 0; r < model.rowCount(); ++r) {
        polls += IsStatusPoll(model.Entry(r));
        EXPECT_EQ(Cell(model, r, CMonitorModel::COL_OUTCOME), "ok");
        if (r > 0) {
            ASSERT_LE(model.Entry(r - 1).timeUs, model.Entry(r).timeUs);
        }
    }
    EXPECT_EQ(polls, kEach);
    log.Detach();
    sim.link.Ping(BROADCAST_ID);
    QTest::qWait(2 * CExchangeLog::GATHER_MS);
    EXPECT_EQ(model.rowCount(), 2 * kEach);
}

// The window: its title and controls work the model; Save… writes the rows
// shown, one line each, with a point for decimals under a decimal-comma
// locale.
TEST_F(MonitorTest, WindowSavesTheRowsShownAsText)
{
    DecimalCommaLocale comma;
    struct GermanQtLocale {
        GermanQtLocale() { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }
        ~GermanQtLocale() { QLocale::setDefault(previous); }
        const QLocale previous;
    } german;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    CScriptedPrompter prompter;
    prompter.savePath = dir.filePath(QStringLiteral("traffic"));

    // The window's model is the one that takes from the log.
    log.Detach();
    CExchangeLog windowLog;
    windowLog.Attach(sim.link);
    CMonitorWindow window(windowLog);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Packet monitor"));
    EXPECT_EQ(window.HidePollingBox()->text(), QStringLiteral("Hide status polling"));
    EXPECT_EQ(window.PauseButton()->text(), QStringLiteral("Pause"));
    EXPECT_EQ(window.ClearButton()->text(), QStringLiteral("Clear"));
    EXPECT_EQ(window.SaveButton()->text(), QStringLiteral("Save\u2026"));
    window.show();

    ReadStatus();
    sim.link.Ping(BROADCAST_ID);
    sim.programmer.InjectReplyFault(ReplyFault::Drop);
    sim.link.Ping(BROADCAST_ID);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.Model().rowCount() == 3; }, 2000));

    window.HidePollingBox()->click();
    EXPECT_TRUE(window.Model().HidePolling());
    QTest::mouseClick(window.SaveButton(), Qt::LeftButton);
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, QStringLiteral("Text files (*.txt)"));

    QFile file(dir.filePath(QStringLiteral("traffic.txt")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 4); // the header, two rows and the end of the last
    EXPECT_EQ(lines[0], QStringLiteral("time_ms\tdirection\tsent\trequest\treceived\treply\tround_trip_ms\toutcome"));
    const std::regex ping(R"(\d+\.\d{3}\tTX/RX\tFF FF FE 02 01 FE\tping\tFF FF 01 02 00 FC\tok\t\d+\.\d{3}\tok)");
    EXPECT_TRUE(std::regex_match(lines[1].toStdString(), ping)) << lines[1].toStdString();
    const std::regex lost(R"(\d+\.\d{3}\tTX/RX\tFF FF FE 02 01 FE\tping\t\t\t\d+\.\d{3}\ttime-out)");
    EXPECT_TRUE(std::regex_match(lines[2].toStdString(), lost)) << lines[2].toStdString();
    EXPECT_EQ(lines[3], QString());

    window.PauseButton()->click();
    EXPECT_TRUE(window.Model().Paused());
    window.ClearButton()->click();
    EXPECT_EQ(window.Model().rowCount(), 0);
}

// A ping as the link records it, `us` microseconds after the log's start:
// the entry's time tells which one it was.
CExchange PingAt(const CExchangeLog& log, int64_t us)
{
    static const uint8_t ping[] = {0xFF, 0xFF, 0xFE, 0x02, 0x01, 0xFE};
    CExchange e;
    e.start = log.Origin() + std::chrono::microseconds(us);
    e.end = e.start;
    e.expectsReply = true;
    e.sentLength = sizeof ping;
    std::copy(std::begin(ping), std::end(ping), e.sent.begin());
    return e;
}

std::vector<int64_t> Times(const std::vector<MonitorEntry>& entries)
{
    std::vector<int64_t> times;
    for (const MonitorEntry& e : entries)
        times.push_back(e.timeUs);
    return times;
}

// The log's ring hands over the newest exchanges oldest first however often
// it has wrapped and wherever the last take left it, counts the ones it let
// go, and never moves its storage: it was allocated whole at the start.
TEST(ExchangeLogRing, KeepsTheNewestInOrderAcrossWrapsWithoutMovingItsStorage)
{
    CExchangeLog ring(5);
    const auto storage = ring.Storage();
    const struct {
        int64_t made;                  // exchanges made before the take
        std::vector<int64_t> expected; // the times handed over
        uint64_t dropped;              // let go so far
    } takes[] = {
        {3, {0, 1, 2}, 0},
        {7, {5, 6, 7, 8, 9}, 2},
        {5, {10, 11, 12, 13, 14}, 2}, // exactly full
        {12, {22, 23, 24, 25, 26}, 9}, // wrapped twice
        {1, {27}, 9},
        {0, {}, 9},
        {4, {28, 29, 30, 31}, 9},
    };
    int64_t t = 0;
    for (const auto& take : takes) {
        SCOPED_TRACE(t);
        for (int64_t i = 0; i < take.made; ++i)
            ring.OnExchange(PingAt(ring, t++));
        const MonitorDelivery d = ring.TakeNew();
        EXPECT_EQ(Times(d.entries), take.expected);
        EXPECT_EQ(d.dropped, take.dropped);
        EXPECT_EQ(ring.Storage(), storage);
    }

    // The full-size log too, through thirty thousand exchanges.
    CExchangeLog log;
    ASSERT_EQ(log.Capacity(), 10000u);
    const auto logStorage = log.Storage();
    for (int64_t i = 0; i < 30000; ++i) {
        log.OnExchange(PingAt(log, i));
        if (i == 15000)
            log.TakeNew();
    }
    EXPECT_EQ(log.Storage(), logStorage);
    const MonitorDelivery d = log.TakeNew();
    ASSERT_EQ(d.entries.size(), 10000u);
    EXPECT_EQ(d.entries.front().timeUs, 20000);
    EXPECT_EQ(d.entries.back().timeUs, 29999);
    EXPECT_EQ(d.dropped, 5001u + 4999u); // 15,001 before the first take, 14,999 after
}

// Before the window is first opened the log keeps the last 10,000
// requests, and the window says so when older ones were let go; once it is
// open, its table keeps the last 100,000.
TEST(MonitorOpening, KeepsTenThousandUntilOpenedAndSaysSo)
{
    // A few requests only: all kept, nothing to say.
    {
        CExchangeLog log;
        for (int64_t i = 0; i < 50; ++i)
            log.OnExchange(PingAt(log, i));
        CMonitorWindow window(log);
        EXPECT_EQ(window.Model().EntryCount(), 50u);
        EXPECT_EQ(window.Model().OpeningNote(), "");
        EXPECT_TRUE(window.NoteLabel()->isHidden());
    }

    CExchangeLog log;
    for (int64_t i = 0; i < 12345; ++i)
        log.OnExchange(PingAt(log, i));
    CMonitorWindow window(log);
    CMonitorModel& model = window.Model();
    ASSERT_EQ(model.EntryCount(), 10000u);
    EXPECT_EQ(model.Entry(0).timeUs, 2345);
    EXPECT_EQ(model.Entry(9999).timeUs, 12344);
    const QString note =
        QStringLiteral("Kept the last 10,000 requests from before this window was opened; 2,345 older ones were not kept.");
    EXPECT_EQ(QString::fromStdString(model.OpeningNote()), note);
    window.show();
    EXPECT_TRUE(window.NoteLabel()->isVisible());
    EXPECT_EQ(window.NoteLabel()->text(), note);

    // Open, the table grows to its own bound as the log is taken from.
    int64_t t = 12345;
    for (int round = 0; round < 10; ++round) {
        for (int i = 0; i < 9500; ++i)
            log.OnExchange(PingAt(log, t++));
        model.Update();
    }
    EXPECT_EQ(model.EntryCount(), CMonitorModel::CAPACITY);
    EXPECT_EQ(CMonitorModel::CAPACITY, 100000u);
    EXPECT_EQ(model.Entry(0).timeUs, t - 100000);
    EXPECT_EQ(model.Entry(99999).timeUs, t - 1);

    // Clear takes the rows the note spoke of, and the note with them.
    window.ClearButton()->click();
    EXPECT_TRUE(window.NoteLabel()->isHidden());
}

// The TEST page's pulse adjustment as the monitor reads the byte it sends:
// every adjustment that can be typed and goes out as that byte, so that the
// one on the page is among them (a byte read as signed turned 200 into -56).
TEST(MonitorPulseAdjust, ReadsAsTheTestPageShowsIt)
{
    SimLink sim;
    ASSERT_EQ(sim.link.Connect(), 1);
    CExchangeLog log;
    log.Attach(sim.link);
    CMonitorModel model(log);
    CScriptedPrompter prompter;
    ServoTest page(nullptr, &sim.session);
    page.show();
    const struct {
        const char* adjust; // typed on the page
        const char* sent;   // the register write
        const char* words;  // the monitor's reading
        const char* shown;  // the page's confirmation
    } cases[] = {
        {"0", "FF FF FE 04 08 04 00 F1", "0 \u00B5s", "Adjust:0us"},
        {"12", "FF FF FE 04 08 04 0C E5", "12 \u00B5s", "Adjust:12us"},
        {"156", "FF FF FE 04 08 04 9C 55", "156 \u00B5s", "Adjust:156us"},
        {"200", "FF FF FE 04 08 04 C8 29", "200 or -56 \u00B5s", "Adjust:200us"},
        {"-56", "FF FF FE 04 08 04 C8 29", "200 or -56 \u00B5s", "Adjust:-56us"},
        {"255", "FF FF FE 04 08 04 FF F2", "255 or -1 \u00B5s", "Adjust:255us"},
        {"-1", "FF FF FE 04 08 04 FF F2", "255 or -1 \u00B5s", "Adjust:-1us"},
        {"-5", "FF FF FE 04 08 04 FB F6", "251 or -5 \u00B5s", "Adjust:-5us"},
        {"-99", "FF FF FE 04 08 04 9D 54", "157 or -99 \u00B5s", "Adjust:-99us"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.adjust);
        pagedriver::Type(page, tp::IDC_CYCLE, QStringLiteral("20000"));
        pagedriver::Type(page, tp::IDC_ADJUST, QString::fromLatin1(c.adjust));
        prompter.shown.clear();
        pagedriver::Click(page, tp::IDC_SIGNAL_SET);
        ASSERT_EQ(prompter.shown.size(), 1u);
        EXPECT_TRUE(prompter.shown[0].text.endsWith(QString::fromLatin1(c.shown))) << prompter.shown[0].text.toStdString();
        model.Update();
        const int last = model.rowCount() - 1;
        ASSERT_GE(last, 0);
        EXPECT_EQ(Cell(model, last, CMonitorModel::COL_SENT), c.sent);
        EXPECT_EQ(Cell(model, last, CMonitorModel::COL_REQUEST),
                  std::string("programmer register 4 \u2190 ") + c.words + " (pulse adjust)");
    }
}

// The packet monitor's columns fit the widest text they have held, and
// their headers, at every desktop font size.
class MonitorColumns : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        QFont font = m_appFont;
        font.setPointSize(GetParam());
        QApplication::setFont(font);
    }
    void TearDown() override { QApplication::setFont(m_appFont); }

    // An exchange of `sent` (its checksum added) and `reply`, at `us`.
    static MonitorEntry Entry(std::vector<uint8_t> sent, std::vector<uint8_t> reply, int64_t us,
                              ExchangeOutcome outcome = ExchangeOutcome::Ok)
    {
        sent.push_back(PacketChecksum(sent.data() + 2, sent.size() - 2));
        MonitorEntry e;
        e.timeUs = us;
        e.roundTripUs = us / 7;
        e.outcome = outcome;
        e.expectsReply = !reply.empty();
        e.sentLength = static_cast<uint8_t>(sent.size());
        e.bytes = sent;
        e.bytes.insert(e.bytes.end(), reply.begin(), reply.end());
        return e;
    }

    static void ExpectColumnsFit(const CMonitorWindow& window)
    {
        QCoreApplication::processEvents(); // the view lays out new rows later
        const QTableView* view = window.View();
        const QAbstractItemModel* model = view->model();
        const QFontMetrics metrics = view->fontMetrics();
        // The hex columns hold 12 bytes sent and 16 received ("FF FF FE
        // ..."); a longer packet is cut short there, whole in the cell's
        // tooltip.
        for (int c = 0; c < CMonitorModel::COL_COUNT; ++c) {
            SCOPED_TRACE(model->headerData(c, Qt::Horizontal).toString().toStdString());
            const int bytes = c == CMonitorModel::COL_SENT ? 12 : c == CMonitorModel::COL_RECEIVED ? 16 : 0;
            const bool hex = bytes > 0;
            const int hexRoom = metrics.horizontalAdvance(QString(3 * bytes - 1, QLatin1Char('0')));
            EXPECT_GE(view->columnWidth(c), view->horizontalHeader()->sectionSizeHint(c));
            for (int r = 0; r < model->rowCount(); ++r) {
                const QModelIndex index = model->index(r, c);
                const QString text = model->data(index).toString();
                const int room = window.TextRoom(index).width();
                if (hex && metrics.horizontalAdvance(text) > hexRoom) {
                    EXPECT_GE(room, hexRoom) << text.toStdString();
                    EXPECT_LT(room, metrics.horizontalAdvance(text)) << text.toStdString();
                    EXPECT_EQ(window.CellToolTip(index), text);
                } else {
                    EXPECT_GE(room, metrics.horizontalAdvance(text)) << text.toStdString();
                    EXPECT_EQ(window.CellToolTip(index), QString()) << text.toStdString();
                }
            }
        }
    }

    // Every column lies within the window as it opens: a long packet's hex
    // pushes none of the words or the outcome out of it.
    static void ExpectColumnsInside(const CMonitorWindow& window)
    {
        const QTableView* view = window.View();
        const int last = CMonitorModel::COL_COUNT - 1;
        EXPECT_LE(view->columnViewportPosition(last) + view->horizontalHeader()->sectionSizeHint(last),
                  view->viewport()->width());
        for (int c = 0; c < last; ++c)
            EXPECT_LE(view->columnViewportPosition(c) + view->columnWidth(c), view->viewport()->width())
                << view->model()->headerData(c, Qt::Horizontal).toString().toStdString();
    }

    const QFont m_appFont = QApplication::font();
};

TEST_P(MonitorColumns, EachColumnFitsItsWidestText)
{
    CExchangeLog log;
    CMonitorWindow window(log);
    window.show();
    EXPECT_EQ(window.View()->font().pointSize(), GetParam()); // the fixed-pitch face at the desktop's size
    CMonitorModel& model = window.Model();
    const std::vector<uint8_t> statusReply = {0xFF, 0xFF, 0x01, 0x0B, 0x20, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0, 0, 0, 0xB1};

    // Short rows first, then wider ones: the columns widen as rows come.
    model.Append({Entry({0xFF, 0xFF, 0xFE, 0x02, 0x01}, {0xFF, 0xFF, 0x01, 0x02, 0x00, 0xFC}, 12),
                  Entry({0xFF, 0xFF, 0xFE, 0x02, 0x0A}, {}, 15)});
    ExpectColumnsFit(window);
    std::vector<uint8_t> longWrite = {0xFF, 0xFF, 0xFE, 42, 0x03, 0x00};
    longWrite.resize(44, 0xAB);
    model.Append({Entry(longWrite, {0xFF, 0xFF, 0x01, 0x02, 0x00}, 98765432109, ExchangeOutcome::BadChecksum),
                  Entry({0xFF, 0xFF, 0xFE, 0x03, 0x08, 0x04, 0xFB}, {}, 98765432110),
                  Entry({0xFF, 0xFF, 0xFE, 0x04, 0x02, 0x00, 0x32}, std::vector<uint8_t>(statusReply.begin(), statusReply.begin() + 9), 98765432111)});
    ExpectColumnsFit(window);
    ExpectColumnsInside(window);

    // Status polling that came while hidden fits once shown.
    window.HidePollingBox()->setChecked(true);
    model.Append({Entry({0xFF, 0xFF, 0xFE, 0x04, 0x02, 0x3B, 0x09}, statusReply, 98765432112)});
    window.HidePollingBox()->setChecked(false);
    ASSERT_EQ(Cell(model, model.rowCount() - 1, CMonitorModel::COL_REPLY),
              "position -32768, speed -32768, load -32768, error 0x20");
    ExpectColumnsFit(window);
}

// Opened over what a session has sent (a READ, the Stretch group's SET, the
// robot mode's writes, status polling), the window is as wide as its
// columns: the words and the outcome are in it, not beyond its right edge.
TEST_P(MonitorColumns, OpensWideEnoughForTheRowsItOpensWith)
{
    SimLink sim(SimTime::Virtual, SimLinkProfile::UsbLowSpeed);
    ASSERT_EQ(sim.ConnectInPacketMode(), 1);
    CExchangeLog log;
    log.Attach(sim.link);
    uint8_t config[CONFIG_AREA_SIZE];
    ASSERT_EQ(sim.link.ReadData(BROADCAST_ID, CONFIG_AREA_START, CONFIG_AREA_SIZE, config), CONFIG_AREA_SIZE);
    const uint8_t stretch[] = {8, 8, 14, 14, 6, 6};
    ASSERT_EQ(sim.link.WriteData(BROADCAST_ID, REG_P_HOLD_1, sizeof stretch, stretch), 1);
    const uint8_t runTime[] = {1, 1, 0xFF, 0x01};
    ASSERT_EQ(sim.link.WriteData(BROADCAST_ID, REG_TORQUE_ENABLE, sizeof runTime, runTime), 1);
    for (int i = 0; i < 20; ++i) {
        uint8_t block[STATUS_BLOCK_COUNT];
        ASSERT_EQ(sim.link.ReadData(BROADCAST_ID, STATUS_BLOCK_START, STATUS_BLOCK_COUNT, block), STATUS_BLOCK_COUNT);
    }
    log.Detach();

    CMonitorWindow window(log);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_GT(window.Model().rowCount(), 20);
    ExpectColumnsFit(window);
    ExpectColumnsInside(window);
}

INSTANTIATE_TEST_SUITE_P(DesktopFonts, MonitorColumns, ::testing::Range(9, 15),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "pt"; });

} // namespace
