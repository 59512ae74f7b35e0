#pragma once

#include <memory>
#include <optional>

#include <QLoggingCategory>

#include "devices/devicewatcher.h"

class QSocketNotifier;
struct udev;
struct udev_monitor;

// Trace lines of the device watcher; debug output, off by default
// (QT_LOGGING_RULES="quelmar.devices.debug=true").
Q_DECLARE_LOGGING_CATEGORY(lcDevices)

// Device events of the "hidraw" subsystem from udev. The monitor's socket is
// watched by a QSocketNotifier on the event loop of the thread that makes the
// watcher: nothing runs between events, no timer, no polling.
//
// Where udev cannot be reached, or gives no events (containers, sandboxes
// without udevd), the watcher stays silent: Watching() is false when the
// monitor could not be set up, and an idle monitor simply never fires.
class CUdevWatcher : public CDeviceWatcher {
public:
    CUdevWatcher();
    ~CUdevWatcher() override;

    CUdevWatcher(const CUdevWatcher&) = delete;
    CUdevWatcher& operator=(const CUdevWatcher&) = delete;

    bool Watching() const override { return m_notifier != nullptr; }

    // The event a udev action on a device node makes: "add" and "remove"
    // with a node; nothing for other actions ("change", "bind"...) or
    // without a node.
    static std::optional<CDeviceEvent> EventFor(const char* action, const char* devnode);

private:
    // Takes every event the monitor holds; the socket does not block.
    void Drain();

    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
