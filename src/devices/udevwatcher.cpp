/*
 * Turns udev's hidraw announcements into CDeviceEvent reports for the handler set on the base
 * class. The constructor builds a chain of udev context, monitor and socket notifier, and stops at
 * the first step that fails. From then on the owning thread's event loop drives everything: a
 * readable socket runs Drain(), which filters each device through EventFor() and passes on what is
 * left.
 */
#include "devices/udevwatcher.h"

#include <cstring>

#include <QSocketNotifier>

#include <libudev.h>

Q_LOGGING_CATEGORY(lcDevices, "quelmar.devices", QtInfoMsg)

CUdevWatcher::CUdevWatcher()
{
    m_udev = udev_new();
    if (!m_udev) {
        qCDebug(lcDevices, "udev not available: no device events");
        return;
    }
    // "udev": events after udevd has set the node up (owner, permissions),
    // so that an arrival can be opened at once.
    m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
    // The filter goes in before receiving is enabled, so the socket carries hidraw events from its
    // first message.
    if (!m_monitor || udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "hidraw", nullptr) < 0
        || udev_monitor_enable_receiving(m_monitor) < 0) {
        qCDebug(lcDevices, "udev monitor not available: no device events");
        return;
    }
    const int fd = udev_monitor_get_fd(m_monitor);
    if (fd < 0) {
        qCDebug(lcDevices, "udev monitor has no socket: no device events");
        return;
    }
    // Set only once every step has worked, which is why Watching() can test this pointer alone.
    m_notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { Drain(); });
    qCDebug(lcDevices, "watching hidraw devices");
}

CUdevWatcher::~CUdevWatcher()
{
    m_notifier.reset(); // before the socket it watches is closed
    if (m_monitor)
        udev_monitor_unref(m_monitor);
    if (m_udev)
        udev_unref(m_udev);
}

std::optional<CDeviceEvent> CUdevWatcher::EventFor(const char* action, const char* devnode)
{
    if (!action || !devnode || !*devnode)
        return std::nullopt;
    if (std::strcmp(action, "add") == 0)
        return CDeviceEvent{CDeviceEvent::Kind::Added, devnode};
    if (std::strcmp(action, "remove") == 0)
        return CDeviceEvent{CDeviceEvent::Kind::Removed, devnode};
    return std::nullopt;
}

void CUdevWatcher::Drain()
{
    while (udev_device* device = udev_monitor_receive_device(m_monitor)) {
        const char* action = udev_device_get_action(device);
        const char* node = udev_device_get_devnode(device);
        qCDebug(lcDevices, "udev %s %s", action ? action : "(none)", node ? node : "(no node)");
        const std::optional<CDeviceEvent> event = EventFor(action, node);
        // The action and node strings belong to the device, but the event holds its own copy of
        // the path, so the device can be released before the handler runs.
        udev_device_unref(device);
        if (event)
            Report(*event);
    }
}
