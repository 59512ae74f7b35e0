/*
 * Maps each outcome of a request to fixed text; the strings are literals, so a caller may keep the
 * pointer and must not free it.
 */
#include "link/exchange.h"

const char* ExchangeOutcomeText(ExchangeOutcome outcome)
{
    switch (outcome) {
    case ExchangeOutcome::Ok: return "ok";
    case ExchangeOutcome::Timeout: return "time-out";
    case ExchangeOutcome::DeviceGone: return "device gone";
    case ExchangeOutcome::NotSent: return "not sent";
    case ExchangeOutcome::BadHeader: return "bad header";
    case ExchangeOutcome::WrongLength: return "wrong length";
    case ExchangeOutcome::WrongId: return "wrong id";
    case ExchangeOutcome::BadChecksum: return "bad checksum";
    case ExchangeOutcome::ErrorByte: return "error byte";
    }
    // Reached only by a value that matches no enumerator, such as one cast from a stray number.
    return "?";
}
