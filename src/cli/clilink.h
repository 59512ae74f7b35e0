#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/clicontext.h"
#include "link/registers.h"
#include "link/servosession.h"
#include "link/servousb.h"
#include "settings/settingcatalog.h"

// How a step on the servo went: ok, or why not, in words for the user.
struct CliResult {
    bool ok = true;
    std::string why;

    static CliResult Fail(std::string why) { return {false, std::move(why)}; }
};

// The reason a request failed, for a message: "no answer (time-out)", "the
// programmer was unplugged", "a bad reply (bad checksum)", ...
std::string OutcomeReason(ExchangeOutcome outcome);

// "0x16 (speed)" for a register of one or two bytes, "0x08..0x2C (37 bytes)"
// for a longer block.
std::string SpanText(uint8_t address, uint8_t width);

// The programmer and the servo behind it, as the commands use them: the one
// link and the servo session on it. Each step says in words what went wrong;
// nothing is printed here.
class CCliServo {
public:
    // Opens the first programmer of the context's backend, with the
    // context's reply wait and its trace observer attached. nullptr, with the
    // reason in `why`, when there is none.
    static std::unique_ptr<CCliServo> Open(const CliContext& ctx, std::string& why);
    ~CCliServo();

    CServoUsb& Link() { return m_link; }
    CServoSession& Session() { return m_session; }

    // The servo line to packet traffic (commands 10 and 11) and a ping.
    CliResult EnterPacketMode();
    // One ping; `outcome` says how it went.
    bool Ping(ExchangeOutcome* outcome = nullptr);
    // The id of the servo that answered the last request.
    uint8_t LastId() const { return m_link.m_status.id; }

    // The configuration area 0x00..0x31 into image[0x00..0x31].
    CliResult ReadConfig(RegisterImage& image);

    // Each write in order, from the image; stops at the first that fails.
    // The reason then names what was written before it, the write that
    // failed, and what was never sent.
    CliResult WriteRegisters(const RegisterImage& image, const std::vector<RegWrite>& writes);

    // Reads back the registers of `writes` and compares every byte with the
    // image: the first that differs is named with both values.
    CliResult Verify(const RegisterImage& image, const std::vector<RegWrite>& writes);

private:
    CCliServo(CHidBackend& backend, CExchangeObserver* trace);

    CServoUsb m_link;
    CServoSession m_session{m_link};
    CExchangeObserver* m_trace;
};
