#include "connection/programmerconnection.h"

#include <algorithm>
#include <chrono>

#include "devices/devicewatcher.h"
#include "link/servousb.h"

CProgrammerConnection::CProgrammerConnection(CServoSession& session, CDeviceWatcher* watcher, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_watcher(watcher)
{
    m_coalesce.setSingleShot(true);
    m_coalesce.setInterval(COALESCE_MS);
    connect(&m_coalesce, &QTimer::timeout, this, [this] {
        bool again = false;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            again = m_dirty;
            m_dirty = false;
            m_noticePosted = again;
        }
        if (again) {
            OnNotice();
            m_coalesce.start();
        }
    });
    m_arrivalRetry.setSingleShot(true);
    m_arrivalRetry.setInterval(ARRIVAL_RETRY_MS);
    connect(&m_arrivalRetry, &QTimer::timeout, this, &CProgrammerConnection::OnArrival);

    if (m_watcher)
        m_watcher->SetHandler([this](const CDeviceEvent& event) { OnDeviceEvent(event); });
    m_session.Link().AttachObserver(this);
}

CProgrammerConnection::~CProgrammerConnection()
{
    m_session.Link().DetachObserver(this);
    if (m_watcher)
        m_watcher->SetHandler({});
}

LinkStatus CProgrammerConnection::Status() const
{
    LinkStatus status;
    CServoUsb& link = m_session.Link();
    if (!link.m_bConnected)
        status.programmer = ProgrammerState::NotConnected;
    else
        status.programmer = link.DeviceLost() ? ProgrammerState::Unplugged : ProgrammerState::Connected;
    status.path = link.DevicePath();
    status.line = m_session.Record().line;
    std::lock_guard<std::mutex> lock(m_lock);
    status.anyReply = m_anyReply;
    status.lastReply = m_lastReply;
    status.roundTripUs = m_roundTripUs;
    return status;
}

void CProgrammerConnection::OnExchange(const CExchange& exchange)
{
    // On the requesting thread, link lock held: copy and post, nothing more.
    // Every exchange may change the status (a command that finds the
    // programmer gone, too); only those that expect a reply say how the
    // servo answered.
    std::lock_guard<std::mutex> lock(m_lock);
    if (exchange.expectsReply) {
        m_anyReply = true;
        m_lastReply = exchange.outcome;
        m_roundTripUs = std::chrono::duration_cast<std::chrono::microseconds>(exchange.end - exchange.start).count();
    }
    m_dirty = true;
    if (m_noticePosted)
        return;
    m_noticePosted = true;
    m_dirty = false;
    QMetaObject::invokeMethod(
        this,
        [this] {
            OnNotice();
            m_coalesce.start();
        },
        Qt::QueuedConnection);
}

void CProgrammerConnection::OnNotice()
{
    if (m_session.Link().DeviceLost())
        NoticeUnplug();
    emit StatusChanged();
}

void CProgrammerConnection::NoticeUnplug()
{
    if (m_wasUnplugged)
        return;
    m_wasUnplugged = true;
    emit Unplugged();
}

void CProgrammerConnection::OnDeviceEvent(const CDeviceEvent& event)
{
    CServoUsb& link = m_session.Link();
    if (event.kind == CDeviceEvent::Kind::Removed) {
        if (link.NoteRemoved(event.path)) {
            NoticeUnplug();
            emit StatusChanged();
        }
        return;
    }
    // An arrival matters only while the programmer in use is gone; any
    // other programmer shows up in the user's choice.
    if (!link.m_bConnected || !link.DeviceLost())
        return;
    m_retriesLeft = ARRIVAL_RETRIES;
    OnArrival();
}

void CProgrammerConnection::OnArrival()
{
    CServoUsb& link = m_session.Link();
    if (!link.DeviceLost())
        return;
    if (link.OpenAgain() == CHid::ConnectResult::Connected) {
        AfterConnect();
        return;
    }
    if (m_retriesLeft-- > 0)
        m_arrivalRetry.start();
}

bool CProgrammerConnection::SearchIfUnplugged()
{
    CServoUsb& link = m_session.Link();
    if (!link.m_bConnected)
        return false;
    // A poll of the device: one that went away, or was plugged in again
    // meanwhile, leaves a handle that fails it and is then marked lost.
    if (!link.DeviceLost())
        link.DiscardInputReports();
    if (!link.DeviceLost())
        return false;
    return Reconnect();
}

CProgrammerConnection::SearchResult CProgrammerConnection::Search()
{
    CServoUsb& link = m_session.Link();
    if (link.m_bConnected && !link.DeviceLost()) {
        link.DiscardInputReports();
        if (!link.DeviceLost()) {
            const std::string path = link.DevicePath();
            const std::vector<std::string> present = link.FindProgrammers();
            if (std::find(present.begin(), present.end(), path) != present.end())
                return SearchResult::Connected;
            // Not listed any more: gone, though no request has failed yet.
            link.NoteRemoved(path);
        }
    }
    return Reconnect() ? SearchResult::Reconnected : SearchResult::NotFound;
}

bool CProgrammerConnection::Reconnect()
{
    CServoUsb& link = m_session.Link();
    if (link.OpenAgain() != CHid::ConnectResult::Connected) {
        if (link.m_bConnected)
            NoticeUnplug();
        emit StatusChanged();
        return false;
    }
    AfterConnect();
    return true;
}

std::vector<std::string> CProgrammerConnection::Programmers()
{
    return m_session.Link().FindProgrammers();
}

bool CProgrammerConnection::Choose(const std::string& path)
{
    CServoUsb& link = m_session.Link();
    if (link.Connected() && link.DevicePath() == path)
        return true;
    if (link.OpenAt(path) != CHid::ConnectResult::Connected)
        return false;
    AfterConnect();
    return true;
}

void CProgrammerConnection::AfterConnect()
{
    m_arrivalRetry.stop();
    m_wasUnplugged = false;
    // A programmer just opened generates its power-up pulse whatever the
    // program set before.
    m_session.ForgetLineMode();
    emit Reconnected();
    emit StatusChanged();
}
