#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/clicontext.h"
#include "history/historydb.h"
#include "history/historyentry.h"
#include "link/registers.h"
#include "link/servosession.h"

class CServoLink;
class CCliHistory;

// The reason a request failed, for a message: "no answer (time-out)", "the
// programmer was unplugged", "a bad reply (bad checksum)", ...
std::string OutcomeReason(ExchangeOutcome outcome);

// "0x16 (speed)" for a register of one or two bytes, "0x08..0x2C (37 bytes)"
// for a longer block.
std::string SpanText(uint8_t address, uint8_t width);

// Messages for the session's outcomes, in words for the user.
// "no servo answered the ping: no answer (time-out)".
std::string PacketModeFailure(const SessionOutcome& outcome);
// "reading the configuration (0x00..0x31) failed: ...".
std::string ConfigReadFailure(const SessionOutcome& outcome);
// A list of writes that did not all go through: the write that failed, what
// was written before it and what was never sent. "writing 0x09 (dead band 1)
// failed: ...; the servo may or may not have taken it. Written before it:
// none. Not sent: 0x0A (dead band 2)." Stopped before one: "Written: 0x09
// (dead band 1). Not sent: 0x0A (dead band 2)."
std::string ConfigWriteFailure(const ConfigWriteOutcome& outcome, const std::vector<RegWrite>& writes);
// "verify: 0x14 (torque, high byte) wrote 07, read back 03", or the read's
// failure.
std::string ConfigVerifyFailure(const ConfigVerifyOutcome& outcome, const std::vector<RegWrite>& writes);

// A trial a sweep did not put back, in words: "P(Run) 50 is a trial value
// from an unfinished tune on 2025-03-14 09:26 UTC; the original was 30".
std::string TrialText(const HistoryTrial& trial);
// The command that puts the original back ("quelmar-cli set p_run 30"), or
// empty when the trial's setting is not known.
std::string TrialPutBackCommand(const HistoryTrial& trial);

// The programmer and the servo behind it, as the commands use them: the one
// link and the servo session on it, with the configuration history attached
// to the session, so that every configuration read and write of a command is
// kept as the windows keep theirs. Configuration goes through Session()
// alone; the link itself is reached only for what is no configuration (a
// ping, the device path, plugging in again).
class CCliServo {
public:
    // Opens the first programmer of the context's backend, with the
    // context's reply wait and its trace observer attached. nullptr, with the
    // reason in `why`, when there is none. An entry the history cannot keep
    // is reported as a warning on the context's error stream.
    static std::unique_ptr<CCliServo> Open(const CliContext& ctx, std::string& why);
    ~CCliServo();

    CServoSession& Session() { return *m_session; }

    // One ping; `outcome` says how it went.
    bool Ping(ExchangeOutcome* outcome = nullptr);
    // The id of the servo that answered the last request.
    uint8_t LastId() const;

    std::string DevicePath() const;
    std::vector<std::string> FindProgrammers();
    bool Connected() const;
    bool DeviceLost() const;
    // The programmer opened again after it was unplugged; false while it is
    // away. The servo line is in its power-up state then.
    bool Reconnect();

    // Whether the history kept the entry of the last read or write that
    // makes one (a warning said why not).
    bool HistoryKept() const;

    // The trial a sweep left on the servo (Open() false: none).
    HistoryTrial UnfinishedTrial() const;

    // Another servo is on the line (batch): the history knows nothing of it.
    void NewServo();

    // The history keeps the next write as `kind` (Restored for history
    // restore), the writes after it as Written.
    void KeepNextWritesAs(HistoryKind kind);

private:
    CCliServo(const CliContext& ctx, CHidBackend& backend);

    std::unique_ptr<CServoLink> m_link;
    CServoSession* m_session;
    std::unique_ptr<CCliHistory> m_history;
    CExchangeObserver* m_trace;
};
