#pragma once

#include <array>
#include <chrono>
#include <cstdint>

#include "link/protocol.h"

// How one request over the link ended. A request counts as answered for
// Ok and ErrorByte only: the servo's error byte does not affect acceptance.
enum class ExchangeOutcome : uint8_t {
    Ok,           // sent, and the reply (if one was expected) accepted
    Timeout,      // no whole reply came within the wait
    DeviceGone,   // the programmer refused a report or failed a read: unplugged
    NotSent,      // nothing was sent: no programmer is open, or the request
                  // was refused as too long for a packet
    BadHeader,    // the reply did not begin FF FF
    WrongLength,  // the reply's LENGTH is not the one the request expects
    WrongId,      // the reply came from another id than the one asked
    BadChecksum,  // the reply's checksum is wrong
    ErrorByte,    // accepted, with the servo's error byte set
};

// "ok", "time-out", "device gone", "not sent", "bad header",
// "wrong length", "wrong id", "bad checksum", "error byte".
const char* ExchangeOutcomeText(ExchangeOutcome outcome);

inline bool ExchangeAnswered(ExchangeOutcome outcome)
{
    return outcome == ExchangeOutcome::Ok || outcome == ExchangeOutcome::ErrorByte;
}

// One request of the link as it went: the packet sent, the reply bytes
// received (none for the programmer's own commands, which get no reply),
// when it started and ended, and its outcome.
struct CExchange {
    using Clock = std::chrono::steady_clock;

    Clock::time_point start;
    Clock::time_point end;
    // When the request's last feature report went out, in seconds on the
    // devices' clock (CHid::NowSeconds): the moment the request reached the
    // servo, as near as the host can know it. A status read's sample and a
    // goal write's effect belong to this moment, not to the reply's arrival.
    double sentAt = 0;
    ExchangeOutcome outcome = ExchangeOutcome::Ok;
    bool expectsReply = false;
    uint8_t sentLength = 0;  // LENGTH + 4
    uint8_t replyLength = 0; // bytes received, at most the expected status's
    std::array<uint8_t, PACKET_BUFFER_SIZE> sent{};
    std::array<uint8_t, PACKET_BUFFER_SIZE> reply{};
};

// Told of every request of a link, on the thread that made it and with the
// link lock held: it must only copy what it needs, never call the link, and
// return at once.
class CExchangeObserver {
public:
    virtual ~CExchangeObserver() = default;
    virtual void OnExchange(const CExchange& exchange) = 0;
};
