#pragma once

#include <functional>
#include <string>

// Arrival and removal of the machine's HID device nodes (/dev/hidrawN), as
// the system announces them. The link uses them to notice a programmer
// unplugged and plugged in again without sending a request.
struct CDeviceEvent {
    enum class Kind { Added, Removed };
    Kind kind = Kind::Added;
    std::string path; // the hidraw node, e.g. "/dev/hidraw3"

    bool operator==(const CDeviceEvent& other) const { return kind == other.kind && path == other.path; }
};

// Where device events come from. Events are handed to the handler on the
// thread that owns the watcher (for the udev watcher, the thread whose event
// loop it was made on), one at a time and in the order they happened.
class CDeviceWatcher {
public:
    using Handler = std::function<void(const CDeviceEvent&)>;

    virtual ~CDeviceWatcher() = default;

    // Replaces the handler; an empty one drops the events.
    void SetHandler(Handler handler) { m_handler = std::move(handler); }

    // Whether events can come at all. False where the system gives none
    // (no udev, a container): then only a search finds a device.
    virtual bool Watching() const = 0;

protected:
    void Report(const CDeviceEvent& event)
    {
        if (m_handler)
            m_handler(event);
    }

private:
    Handler m_handler;
};

// Events fed by hand, for tests and for the simulated programmer.
class CManualDeviceWatcher : public CDeviceWatcher {
public:
    bool Watching() const override { return true; }

    void Feed(const CDeviceEvent& event) { Report(event); }
    void Added(const std::string& path) { Report({CDeviceEvent::Kind::Added, path}); }
    void Removed(const std::string& path) { Report({CDeviceEvent::Kind::Removed, path}); }
};
