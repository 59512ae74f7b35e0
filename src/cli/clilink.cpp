#include "cli/clilink.h"

#include <algorithm>
#include <cstdio>

#include "link/packetdecoder.h"
#include "link/protocol.h"

namespace {

std::string Hex2(uint8_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// "0x16 (speed), 0x15 (speed enable)", or "none".
std::string SpanList(const std::vector<RegWrite>& writes, size_t from, size_t to)
{
    std::string text;
    for (size_t i = from; i < to; ++i) {
        if (!text.empty())
            text += ", ";
        text += SpanText(writes[i].address, writes[i].width);
    }
    return text.empty() ? "none" : text;
}

} // namespace

std::string OutcomeReason(ExchangeOutcome outcome)
{
    switch (outcome) {
    case ExchangeOutcome::Ok:
    case ExchangeOutcome::ErrorByte: return "answered";
    case ExchangeOutcome::Timeout: return "no answer (time-out)";
    case ExchangeOutcome::DeviceGone: return "the programmer was unplugged";
    case ExchangeOutcome::NotSent: return "nothing could be sent to the programmer";
    default: return std::string("a bad reply (") + ExchangeOutcomeText(outcome) + ")";
    }
}

std::string SpanText(uint8_t address, uint8_t width)
{
    if (width > 2) {
        const auto last = static_cast<uint8_t>(address + width - 1);
        return Hex2(address) + ".." + Hex2(last) + " (" + std::to_string(width) + " bytes)";
    }
    const RegisterInfo* r = FindRegister(address);
    if (width == 1 && r && r->address != address)
        return Hex2(address) + " (" + RegisterLabel(r->address) + ", high byte)";
    const std::string label = RegisterLabel(address);
    return label.rfind("0x", 0) == 0 ? label : Hex2(address) + " (" + label + ")";
}

CCliServo::CCliServo(CHidBackend& backend, CExchangeObserver* trace)
    : m_link(nullptr, backend),
      m_trace(trace)
{
    if (m_trace)
        m_link.AttachObserver(m_trace);
}

CCliServo::~CCliServo()
{
    if (m_trace)
        m_link.DetachObserver(m_trace);
}

std::unique_ptr<CCliServo> CCliServo::Open(const CliContext& ctx, std::string& why)
{
    CHidBackend* backend = ctx.Backend(why);
    if (!backend)
        return nullptr;
    std::unique_ptr<CCliServo> servo(new CCliServo(*backend, ctx.trace));
    servo->m_link.m_nTimeout = ctx.timeoutMs;
    if (servo->m_link.Connect() != 1) {
        why = ctx.sim ? "no simulated programmer found"
                      : "no programmer found (USB 16c0:05df, \"BRELIK\" \"Quelmar\"): is it plugged in, and may "
                        "this user open its /dev/hidraw node?";
        return nullptr;
    }
    return servo;
}

CliResult CCliServo::EnterPacketMode()
{
    m_link.SendCommand(PGM_CMD_PULSE_OFF);
    m_link.SendCommand(PGM_CMD_BUS_MODE);
    ExchangeOutcome outcome = ExchangeOutcome::Ok;
    if (!Ping(&outcome))
        return CliResult::Fail("no servo answered the ping: " + OutcomeReason(outcome));
    return {};
}

bool CCliServo::Ping(ExchangeOutcome* outcome)
{
    return m_link.Ping(BROADCAST_ID, outcome) == 1;
}

CliResult CCliServo::ReadConfig(RegisterImage& image)
{
    ExchangeOutcome outcome = ExchangeOutcome::Ok;
    if (m_link.ReadData(BROADCAST_ID, CONFIG_AREA_START, CONFIG_AREA_SIZE, image.data() + CONFIG_AREA_START,
                        &outcome) == -1)
        return CliResult::Fail("reading the configuration (0x00..0x31) failed: " + OutcomeReason(outcome));
    return {};
}

CliResult CCliServo::WriteRegisters(const RegisterImage& image, const std::vector<RegWrite>& writes)
{
    for (size_t i = 0; i < writes.size(); ++i) {
        const RegWrite& w = writes[i];
        ExchangeOutcome outcome = ExchangeOutcome::Ok;
        if (m_link.WriteData(BROADCAST_ID, w.address, w.width, image.data() + w.address, &outcome) == 1)
            continue;
        // A request whose reply never came may have reached the servo all
        // the same; one that was never sent did not.
        std::string why = "writing " + SpanText(w.address, w.width) + " failed: " + OutcomeReason(outcome);
        if (outcome != ExchangeOutcome::NotSent)
            why += "; the servo may or may not have taken it";
        why += ". Written before it: " + SpanList(writes, 0, i) + ".";
        if (i + 1 < writes.size())
            why += " Not sent: " + SpanList(writes, i + 1, writes.size()) + ".";
        return CliResult::Fail(why);
    }
    return {};
}

CliResult CCliServo::Verify(const RegisterImage& image, const std::vector<RegWrite>& writes)
{
    if (writes.empty())
        return {};
    // One read over everything written; only the written bytes are compared.
    uint8_t first = writes.front().address;
    unsigned end = first;
    for (const RegWrite& w : writes) {
        first = std::min(first, w.address);
        end = std::max(end, static_cast<unsigned>(w.address + w.width));
    }
    const auto count = static_cast<uint8_t>(end - first);
    RegisterImage back{};
    ExchangeOutcome outcome = ExchangeOutcome::Ok;
    if (m_link.ReadData(BROADCAST_ID, first, count, back.data() + first, &outcome) == -1)
        return CliResult::Fail("reading back " + SpanText(first, count) + " failed: " + OutcomeReason(outcome));
    for (const RegWrite& w : writes) {
        for (unsigned a = w.address; a < w.address + w.width; ++a) {
            if (back[a] == image[a])
                continue;
            return CliResult::Fail("verify: " + SpanText(static_cast<uint8_t>(a), 1) + " wrote " +
                                   HexText(&image[a], 1) + ", read back " + HexText(&back[a], 1));
        }
    }
    return {};
}
