#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QObject>
#include <QTimer>

#include "link/exchange.h"
#include "link/servosession.h"

class CDeviceWatcher;
struct CDeviceEvent;

// Whether the program has a programmer to talk to.
enum class ProgrammerState : uint8_t {
    NotConnected, // none opened yet (the chooser has not found one)
    Connected,    // opened, and nothing says it went away
    Unplugged,    // a send or read found it gone, or the system announced its removal
};

// What the status bar shows, as one snapshot: the programmer, how the last
// request that expected a reply went, and the servo line's mode as the
// program last set it. Made from what the link already does; nothing here
// sends a request.
struct LinkStatus {
    ProgrammerState programmer = ProgrammerState::NotConnected;
    std::string path;             // the open programmer's device node
    bool anyReply = false;        // a request that expects a reply was made
    ExchangeOutcome lastReply = ExchangeOutcome::Ok;
    int64_t roundTripUs = 0;      // of that request
    LineMode line = LineMode::Unknown;
};

// The connection to the programmer over the program's life: notices an
// unplug (a failed send or read, a removal event), connects again when the
// programmer comes back (an arrival event, or a search before the next user
// action where the system gives no events), and lets the user pick one of
// several programmers. It only connects: putting the servo line back into
// the state a window works in is the window's business, on Reconnected().
//
// Lives on the user-interface thread. The link tells it of every exchange
// on whatever thread made it (OnExchange); it keeps the summary under its
// own lock and posts one notice, so StatusChanged() comes on its thread, at
// most once per COALESCE_MS while requests go on.
class CProgrammerConnection : public QObject, public CExchangeObserver {
    Q_OBJECT

public:
    static constexpr int COALESCE_MS = 100;
    // An arrival can come before the node may be opened (udev applies
    // permissions after announcing it): the connection tries again a few
    // times.
    static constexpr int ARRIVAL_RETRIES = 3;
    static constexpr int ARRIVAL_RETRY_MS = 300;

    // watcher may be null (no device events at all). Both must outlive this.
    CProgrammerConnection(CServoSession& session, CDeviceWatcher* watcher, QObject* parent = nullptr);
    ~CProgrammerConnection() override;

    LinkStatus Status() const;

    // Before a user action that needs the link: a poll of the open device
    // (nothing is sent) shows whether it went away unnoticed, unplugged
    // and maybe plugged in again while nothing was asked of it; when it was
    // found gone, one search for it (the path last used first). True when it
    // was connected again (Reconnected() has been emitted by then).
    bool SearchIfUnplugged();

    enum class SearchResult {
        Connected,   // the programmer in use is there; nothing changed
        Reconnected, // one was connected (Reconnected() has been emitted)
        NotFound,    // none is there
    };
    // The user's search: looks every time, also when nothing has failed
    // yet. The programmer in use counts as there while its device polls
    // well and is still listed among the programmers present; otherwise it
    // is searched for as after an unplug, and any programmer found is
    // connected when none was.
    SearchResult Search();

    // Every programmer present, for the user's choice.
    std::vector<std::string> Programmers();
    // Makes the programmer at path the one used: true when it is now
    // (Reconnected() has been emitted when it changed).
    bool Choose(const std::string& path);

    void OnExchange(const CExchange& exchange) override;

signals:
    // The status has changed; read Status().
    void StatusChanged();
    // The programmer was found gone.
    void Unplugged();
    // A programmer is connected again, or another one was chosen: the servo
    // line is in the programmer's power-up state and the line mode unknown.
    void Reconnected();

private:
    // On this thread: a posted notice of exchanges, or the coalescing
    // timer's.
    void OnNotice();
    void OnDeviceEvent(const CDeviceEvent& event);
    void OnArrival();
    // The search for the programmer after it was found gone (or for any,
    // when none was connected): true when one was connected.
    bool Reconnect();
    // After the link has taken a new device.
    void AfterConnect();
    void NoticeUnplug();

    CServoSession& m_session;
    CDeviceWatcher* m_watcher;
    QTimer m_coalesce;
    QTimer m_arrivalRetry;
    int m_retriesLeft = 0;
    bool m_wasUnplugged = false; // on this thread: Unplugged() was emitted

    // Shared with the requesting threads.
    mutable std::mutex m_lock;
    bool m_anyReply = false;
    ExchangeOutcome m_lastReply = ExchangeOutcome::Ok;
    int64_t m_roundTripUs = 0;
    bool m_noticePosted = false; // a notice is on its way, or the timer runs
    bool m_dirty = false;        // exchanges came since the last notice
};
