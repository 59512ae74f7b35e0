#pragma once

#include <memory>

#include "hid/hid.h"
#include "link/exchange.h"

class CServoUsb;
class CServoSession;

// One programmer's link and the servo session on it, owned together, for a
// program that opens the link itself (the command line). The programmer is
// reached through Hid() (connect, device path, plug in again, the reply
// wait) and the servo through Session() alone, so that every request to the
// servo goes the one way the windows' requests go.
class CServoLink {
public:
    explicit CServoLink(CHidBackend& backend);
    ~CServoLink();
    CServoLink(const CServoLink&) = delete;
    CServoLink& operator=(const CServoLink&) = delete;

    CHid& Hid();
    const CHid& Hid() const;
    CServoSession& Session() { return *m_session; }

    // Told of every later request (CServoUsb::AttachObserver).
    void AttachObserver(CExchangeObserver* observer);
    void DetachObserver(CExchangeObserver* observer);

private:
    std::unique_ptr<CServoUsb> m_link;
    std::unique_ptr<CServoSession> m_session;
};
