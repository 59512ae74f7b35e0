/*
 * Builds the link before the session that refers to it, so the session is destroyed first; the
 * destructor sits here because the header only declares the owned types.
 */
#include "link/servolink.h"

#include "link/servosession.h"
#include "link/servousb.h"

CServoLink::CServoLink(CHidBackend& backend)
    : m_link(std::make_unique<CServoUsb>(nullptr, backend))
    , m_session(std::make_unique<CServoSession>(*m_link))
{
}

CServoLink::~CServoLink() = default;

CHid& CServoLink::Hid()
{
    return *m_link;
}

const CHid& CServoLink::Hid() const
{
    return *m_link;
}

void CServoLink::AttachObserver(CExchangeObserver* observer)
{
    m_link->AttachObserver(observer);
}

void CServoLink::DetachObserver(CExchangeObserver* observer)
{
    m_link->DetachObserver(observer);
}
