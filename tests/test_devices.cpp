// Device events and replugging: the watchers, the simulated programmer
// unplugged and plugged in again, and the link following it there.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "devices/devicewatcher.h"
#include "devices/udevwatcher.h"
#include "link/protocol.h"
#include "link/registers.h"
#include "link/servousb.h"
#include "sim/simhid.h"

namespace {

using Kind = CDeviceEvent::Kind;

// --- The watchers -------------------------------------------------------------

TEST(ManualWatcher, HandsEventsToTheHandlerInOrder)
{
    CManualDeviceWatcher watcher;
    watcher.Added("/dev/hidraw9"); // no handler yet: dropped

    std::vector<CDeviceEvent> seen;
    watcher.SetHandler([&](const CDeviceEvent& e) { seen.push_back(e); });
    watcher.Added("/dev/hidraw3");
    watcher.Removed("/dev/hidraw3");
    watcher.Feed({Kind::Added, "/dev/hidraw1"});
    const std::vector<CDeviceEvent> expected = {
        {Kind::Added, "/dev/hidraw3"}, {Kind::Removed, "/dev/hidraw3"}, {Kind::Added, "/dev/hidraw1"}};
    EXPECT_EQ(seen, expected);

    watcher.SetHandler({});
    watcher.Removed("/dev/hidraw1");
    EXPECT_EQ(seen.size(), 3u);
}

TEST(UdevWatcher, TurnsAddAndRemoveOfANodeIntoEvents)
{
    struct Case {
        const char* action;
        const char* node;
        bool event;
        Kind kind;
    };
    const Case cases[] = {
        {"add", "/dev/hidraw2", true, Kind::Added},
        {"remove", "/dev/hidraw2", true, Kind::Removed},
        {"change", "/dev/hidraw2", false, Kind::Added},
        {"bind", "/dev/hidraw2", false, Kind::Added},
        {"add", nullptr, false, Kind::Added},
        {"add", "", false, Kind::Added},
        {nullptr, "/dev/hidraw2", false, Kind::Added},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.action ? c.action : "(null)") + " " + (c.node ? c.node : "(null)"));
        const auto event = CUdevWatcher::EventFor(c.action, c.node);
        ASSERT_EQ(event.has_value(), c.event);
        if (event) {
            EXPECT_EQ(event->kind, c.kind);
            EXPECT_EQ(event->path, c.node);
        }
    }
}

// This machine has no USB devices and, in a container, no udev events: the
// watcher is made, runs an event loop for a while and goes without a word.
TEST(UdevWatcher, StaysSilentWhereNoEventsCome)
{
    int argc = 1;
    char name[] = "test_devices";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    int events = 0;
    {
        CUdevWatcher watcher;
        watcher.SetHandler([&](const CDeviceEvent&) { ++events; });
        std::printf("udev monitor %s\n", watcher.Watching() ? "set up" : "not available");
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 200)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    EXPECT_EQ(events, 0);

    // Made and dropped again and again: every socket goes back.
    const auto openFiles = [] {
        const std::filesystem::directory_iterator fds("/proc/self/fd");
        return std::distance(begin(fds), end(fds));
    };
    const auto before = openFiles();
    for (int i = 0; i < 100; ++i)
        CUdevWatcher watcher;
    EXPECT_EQ(openFiles(), before);
}

// --- The simulated programmer plugged in again -----------------------------------

class SimReplug : public testing::Test {
protected:
    CSimHidBackend backend;
    CSimProgrammer& box = backend.AddProgrammer();

    using Events = std::vector<std::pair<bool, std::string>>;
    Events TakeEvents()
    {
        Events events;
        for (const auto& e : backend.TakePlugEvents())
            events.emplace_back(e.plugged, e.path);
        return events;
    }
};

TEST_F(SimReplug, ComesBackUnderTheLowestFreePathAndTellsOfIt)
{
    backend.AddForeignDevice(0x046D, 0xC52B, u"Logitech", u"USB Receiver"); // hidraw1
    CSimProgrammer& second = backend.AddProgrammer();                          // hidraw2
    EXPECT_TRUE(TakeEvents().empty()) << "devices there from the start make no event";

    // Alone: its old path.
    box.Unplug();
    box.PlugIn();
    box.PlugIn(); // already in: nothing
    EXPECT_EQ(box.Path(), "/dev/hidraw0");
    EXPECT_EQ(TakeEvents(), (Events{{false, "/dev/hidraw0"}, {true, "/dev/hidraw0"}}));

    // Both out, the second back first: it takes hidraw0, the first hidraw2.
    box.Unplug();
    second.Unplug();
    EXPECT_EQ(backend.Enumerate(), std::vector<std::string>{"/dev/hidraw1"});
    second.PlugIn();
    box.PlugIn();
    EXPECT_EQ(second.Path(), "/dev/hidraw0");
    EXPECT_EQ(box.Path(), "/dev/hidraw2");
    EXPECT_EQ(backend.Enumerate(), (std::vector<std::string>{"/dev/hidraw0", "/dev/hidraw1", "/dev/hidraw2"}));
    EXPECT_EQ(TakeEvents(), (Events{{false, "/dev/hidraw0"},
                                    {false, "/dev/hidraw2"},
                                    {true, "/dev/hidraw0"},
                                    {true, "/dev/hidraw2"}}));

    int error = 0;
    auto device = backend.Open("/dev/hidraw0", error);
    ASSERT_TRUE(device);
    EXPECT_EQ(second.OpenCount(), 1);
    EXPECT_EQ(box.OpenCount(), 0);
}

TEST_F(SimReplug, StartsAfreshAndOldHandlesStayDead)
{
    int error = 0;
    std::unique_ptr<CHidDevice> old = backend.Open("/dev/hidraw0", error);
    ASSERT_TRUE(old);
    CServoUsb link(nullptr, backend);
    ASSERT_EQ(link.Connect(), 1);

    // A configured box and servo, with a reply still queued.
    const uint8_t width[] = {0xD0, 0x07};
    link.WriteProgrammer(PGM_REG_PULSE_WIDTH, 2, width);
    link.SendCommand(PGM_CMD_PULSE_ON);
    link.SendCommand(PGM_CMD_BUS_MODE);
    const uint8_t torqueOn = 1;
    ASSERT_EQ(link.WriteData(CSimServo::ID, REG_TORQUE_ENABLE, 1, &torqueOn), 1);
    box.SetReg16(REG_GOAL_POSITION, 700);
    box.SetReg(REG_P_RUN, 44);
    box.InjectInputReport({1, 2, 3, 4, 5, 6, 7, 8});
    const int16_t position = box.Reg16(REG_PRESENT_POSITION);

    box.Unplug();
    box.PlugIn();

    EXPECT_FALSE(box.PacketMode());
    EXPECT_FALSE(box.PulseOn());
    EXPECT_EQ(box.PulseWidth(), 1500);
    EXPECT_EQ(box.PulsePeriod(), 20000);
    EXPECT_EQ(box.PulseAdjust(), 0);
    EXPECT_EQ(box.PendingInputReports(), 0u);
    RegisterImage initial{};
    LoadRuntimeDefaults(initial.data());
    EXPECT_EQ(box.Reg(REG_TORQUE_ENABLE), initial[REG_TORQUE_ENABLE]);
    EXPECT_EQ(box.Reg16(REG_GOAL_POSITION), GetReg16(initial.data(), REG_GOAL_POSITION));
    EXPECT_EQ(box.Reg(REG_P_RUN), 44) << "the configuration stays";
    EXPECT_EQ(box.Reg16(REG_PRESENT_POSITION), position) << "the horn stays where it was";

    // Handles from before the unplug, the link's included, stay dead.
    uint8_t report[9] = {};
    EXPECT_FALSE(old->SendFeatureReport(report, sizeof report));
    EXPECT_EQ(old->ReadInputReport(report, sizeof report, 0), -1);
    EXPECT_EQ(link.SendCommand(PGM_CMD_BUS_MODE), 0);

    // A new one works.
    std::unique_ptr<CHidDevice> fresh = backend.Open("/dev/hidraw0", error);
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->SendFeatureReport(report, sizeof report));
}

TEST_F(SimReplug, ServoStaysDetachedWhenItWasBeforeTheUnplug)
{
    box.SetServoAttached(false);
    box.Unplug();
    box.PlugIn();
    CServoUsb link(nullptr, backend);
    ASSERT_EQ(link.Connect(), 1);
    ASSERT_EQ(link.SendCommand(PGM_CMD_BUS_MODE), 1);
    ExchangeOutcome outcome = ExchangeOutcome::Ok;
    EXPECT_EQ(link.Ping(CSimServo::ID, &outcome), 0);
    EXPECT_EQ(outcome, ExchangeOutcome::Timeout);
}

// --- The link following the programmer out and back in ---------------------------

// A link with the programmer in bus mode, and a device watcher wired to it
// as the window is to be: a removal marks the link's device lost, an arrival
// reconnects a link that has none.
class LinkReplug : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(link.Connect(), 1);
        ASSERT_EQ(link.SendCommand(PGM_CMD_BUS_MODE), 1);
        watcher.SetHandler([this](const CDeviceEvent& e) {
            if (e.kind == Kind::Removed)
                link.NoteRemoved(e.path);
            else if (!link.Connected())
                reconnects.push_back(link.Reconnect());
        });
    }

    // What udev would say of the unplugs and plug-ins so far.
    void DeliverEvents()
    {
        for (const auto& e : backend.TakePlugEvents()) {
            if (e.plugged)
                watcher.Added(e.path);
            else
                watcher.Removed(e.path);
        }
    }

    ExchangeOutcome Ping()
    {
        ExchangeOutcome outcome = ExchangeOutcome::NotSent;
        link.Ping(CSimServo::ID, &outcome);
        return outcome;
    }

    CSimHidBackend backend;
    CSimProgrammer& box = backend.AddProgrammer();
    CServoUsb link{nullptr, backend};
    CManualDeviceWatcher watcher;
    std::vector<int> reconnects;
};

TEST_F(LinkReplug, RemovalAndArrivalEventsReconnect)
{
    box.Unplug();
    DeliverEvents();
    EXPECT_FALSE(link.Connected()) << "noticed without a request";
    EXPECT_EQ(link.m_bConnected, 1);
    EXPECT_EQ(Ping(), ExchangeOutcome::DeviceGone) << "a request fails as it always did";

    box.PlugIn();
    DeliverEvents();
    EXPECT_EQ(reconnects, std::vector<int>{1});
    EXPECT_TRUE(link.Connected());
    EXPECT_EQ(link.DevicePath(), "/dev/hidraw0");
    EXPECT_EQ(box.OpenCount(), 2);

    // The box came back in pulse mode: the servo answers once the line is
    // put back under bus control.
    EXPECT_EQ(Ping(), ExchangeOutcome::Timeout);
    ASSERT_EQ(link.SendCommand(PGM_CMD_BUS_MODE), 1);
    EXPECT_EQ(Ping(), ExchangeOutcome::Ok);
}

TEST_F(LinkReplug, WithoutEventsAFailedRequestAndOneSearchDoIt)
{
    box.Unplug(); // udev says nothing here
    EXPECT_TRUE(link.Connected());
    EXPECT_EQ(Ping(), ExchangeOutcome::DeviceGone);
    EXPECT_FALSE(link.Connected());

    // The next action searches first; with the box still out nothing
    // changes, and the request fails as before.
    EXPECT_EQ(link.Reconnect(), 0);
    EXPECT_EQ(Ping(), ExchangeOutcome::DeviceGone);
    EXPECT_EQ(box.OpenCount(), 1);

    box.PlugIn();
    EXPECT_EQ(link.Reconnect(), 1);
    ASSERT_EQ(link.SendCommand(PGM_CMD_BUS_MODE), 1);
    EXPECT_EQ(Ping(), ExchangeOutcome::Ok);
    EXPECT_EQ(link.Reconnect(), 1);
    EXPECT_EQ(box.OpenCount(), 2) << "no search while the device works";
}

TEST_F(LinkReplug, EventsOfOtherDevicesChangeNothing)
{
    backend.AddForeignDevice(0x046D, 0xC52B, u"Logitech", u"USB Receiver");
    watcher.Removed("/dev/hidraw7");
    watcher.Added("/dev/hidraw1");
    EXPECT_TRUE(link.Connected());
    EXPECT_TRUE(reconnects.empty());
    EXPECT_EQ(box.OpenCount(), 1);
    EXPECT_EQ(Ping(), ExchangeOutcome::Ok);
}

TEST_F(LinkReplug, UnplugInTheMiddleOfARequestThenBack)
{
    uint8_t data[WRITE_ALL_COUNT] = {};
    box.UnplugAfterFeatureReports(2);
    EXPECT_EQ(link.WriteData(CSimServo::ID, WRITE_ALL_START, WRITE_ALL_COUNT, data), 0);
    EXPECT_FALSE(link.Connected());
    box.PlugIn();
    DeliverEvents();
    EXPECT_EQ(reconnects, std::vector<int>{1});
    ASSERT_EQ(link.SendCommand(PGM_CMD_BUS_MODE), 1);
    EXPECT_EQ(link.WriteData(CSimServo::ID, WRITE_ALL_START, WRITE_ALL_COUNT, data), 1);
}

} // namespace
