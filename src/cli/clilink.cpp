#include "cli/clilink.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "history/configjournal.h"
#include "history/historydb.h"
#include "link/packetdecoder.h"
#include "link/protocol.h"
#include "link/servolink.h"
#include "settings/settingcatalog.h"
#include "settings/settingtable.h"
#include "settings/settingvalues.h"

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
    for (size_t i = from; i < to && i < writes.size(); ++i) {
        if (!text.empty())
            text += ", ";
        text += SpanText(writes[i].address, writes[i].width);
    }
    return text.empty() ? "none" : text;
}

} // namespace

// The history of the command's configuration transfers: the journal the
// windows use, on the store of the real or the simulated programmer, and a
// second observer after it that tells the user when an entry the journal
// meant to keep was not kept. The servo operation itself goes on either way.
class CCliHistory : public CConfigObserver {
public:
    // The history's database of the real or the simulated programmer (or
    // the shared one of --database or QUELMAR_DATABASE), with the folder of
    // earlier versions imported once.
    CCliHistory(bool sim, const QString& database, std::function<void(const std::string&)> warn)
        : m_store(HistoryDatabaseFile(sim), HistoryDatabaseUrl(database),
                  sim ? QStringLiteral("quelmar-cli --sim") : QStringLiteral("quelmar-cli")),
          m_journal(&m_store),
          m_warn(std::move(warn))
    {
        // A history that cannot be opened is told with the first entry it
        // does not keep; the import tries again at the next start.
        m_store.ImportFolder(HistoryFolder(sim));
        // A damaged file moved aside by an earlier program: told once.
        const HistoryValue<QString> damage = m_store.TakeDamageNote();
        if (!damage.value.isEmpty())
            Warn(m_warnedNotes, damage.value.toStdString());
        QObject::connect(&m_journal, &CConfigJournal::EntryAdded, [this] { m_added = true; });
    }

    void Attach(CServoSession& session)
    {
        session.AttachConfigObserver(&m_journal);
        session.AttachConfigObserver(this);
    }

    void Detach(CServoSession& session)
    {
        session.DetachConfigObserver(this);
        session.DetachConfigObserver(&m_journal);
    }

    void Forget() { m_journal.Forget(); }
    CHistoryDb& Store() { return m_store; }
    // Whether the entry of the last transfer that makes one was kept.
    bool LastKept() const { return m_lastKept; }
    void KeepNextWritesAs(HistoryKind kind) { m_journal.KeepNextWritesAs(kind); }

    // Called after the journal for the same transfer: a read always makes an
    // entry, a list of writes when at least one went through.
    void ConfigRead(const uint8_t*) override { Check(); }
    void WritesBegin(const std::string&) override
    {
        m_wrote = false;
        m_added = false;
    }
    void Wrote(uint8_t, const uint8_t*, size_t) override { m_wrote = true; }
    void WritesEnd(const uint8_t*) override
    {
        if (m_wrote)
            Check();
        m_wrote = false;
    }

private:
    void Check()
    {
        const bool added = m_added;
        m_added = false;
        m_lastKept = added;
        // What the store said of it: an entry that waits for the server
        // (and why the server did not take it), a damaged file moved aside.
        // Each once per run.
        for (const HistoryNote& note : m_journal.LastNotes())
            Warn(m_warnedNotes, note.text.toStdString());
        if (added) {
            // A failure after an entry was kept is a new outage: told again.
            m_warned.clear();
            return;
        }
        // The same failure once in a row, not once per servo of a batch.
        Warn(m_warned, "no history entry was kept: " + m_store.Where().toStdString() + ": " +
                           m_journal.LastError().toStdString());
    }

    void Warn(std::set<std::string>& told, const std::string& message)
    {
        if (told.insert(message).second)
            m_warn(message);
    }

    CHistoryDb m_store;
    CConfigJournal m_journal;
    std::function<void(const std::string&)> m_warn;
    bool m_added = false;
    bool m_wrote = false;
    bool m_lastKept = true;
    std::set<std::string> m_warned;      // failures since the last entry kept
    std::set<std::string> m_warnedNotes; // notes of this run
};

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

std::string PacketModeFailure(const SessionOutcome& outcome)
{
    return "no servo answered the ping: " + OutcomeReason(outcome.exchange);
}

std::string ConfigReadFailure(const SessionOutcome& outcome)
{
    return "reading the configuration (0x00..0x31) failed: " + OutcomeReason(outcome.exchange);
}

std::string ConfigWriteFailure(const ConfigWriteOutcome& outcome, const std::vector<RegWrite>& writes)
{
    const size_t i = outcome.written;
    if (outcome.stopped)
        return "Written: " + SpanList(writes, 0, i) + ". Not sent: " + SpanList(writes, i, writes.size()) + ".";
    if (i >= writes.size())
        return "Written: " + SpanList(writes, 0, writes.size()) + ".";
    // A request whose reply never came may have reached the servo all the
    // same; one that was never sent did not.
    const RegWrite& w = writes[i];
    std::string why = "writing " + SpanText(w.address, w.width) + " failed: " + OutcomeReason(outcome.exchange);
    if (outcome.exchange != ExchangeOutcome::NotSent)
        why += "; the servo may or may not have taken it";
    why += ". Written before it: " + SpanList(writes, 0, i) + ".";
    if (i + 1 < writes.size())
        why += " Not sent: " + SpanList(writes, i + 1, writes.size()) + ".";
    return why;
}

std::string ConfigVerifyFailure(const ConfigVerifyOutcome& outcome, const std::vector<RegWrite>& writes)
{
    if (!outcome.read.Ok()) {
        unsigned first = writes.empty() ? 0 : writes.front().address;
        unsigned end = first;
        for (const RegWrite& w : writes) {
            first = std::min<unsigned>(first, w.address);
            end = std::max<unsigned>(end, unsigned(w.address) + w.width);
        }
        return "reading back " + SpanText(static_cast<uint8_t>(first), static_cast<uint8_t>(end - first)) +
               " failed: " + OutcomeReason(outcome.read.exchange);
    }
    return "verify: " + SpanText(outcome.address, 1) + " wrote " + HexText(&outcome.wrote, 1) + ", read back " +
           HexText(&outcome.readBack, 1);
}

// ---- the servo -------------------------------------------------------------

CCliServo::CCliServo(const CliContext& ctx, CHidBackend& backend)
    : m_link(std::make_unique<CServoLink>(backend)),
      m_session(&m_link->Session()),
      m_trace(ctx.trace)
{
    if (m_trace)
        m_link->AttachObserver(m_trace);
    m_link->Hid().m_nTimeout = ctx.timeoutMs;
    const CliContext* context = &ctx;
    m_history = std::make_unique<CCliHistory>(ctx.sim, QString::fromStdString(ctx.database),
                                              [context](const std::string& message) {
        Complain(*context, "warning: " + message);
    });
    m_history->Attach(*m_session);
    // A sweep killed before it put its trial value back: said at the start
    // of every command that opens the servo, until the original is back.
    const HistoryTrial trial = UnfinishedTrial();
    if (trial.Open()) {
        const std::string command = TrialPutBackCommand(trial);
        Complain(ctx, "warning: " + TrialText(trial) + ": put it back" +
                          (command.empty() ? std::string(" (history restore an entry before it)")
                                           : " with: " + command));
    }
}

CCliServo::~CCliServo()
{
    m_history->Detach(*m_session);
    if (m_trace)
        m_link->DetachObserver(m_trace);
}

std::unique_ptr<CCliServo> CCliServo::Open(const CliContext& ctx, std::string& why)
{
    CHidBackend* backend = ctx.Backend(why);
    if (!backend)
        return nullptr;
    std::unique_ptr<CCliServo> servo(new CCliServo(ctx, *backend));
    if (servo->m_link->Hid().Open() != CHid::ConnectResult::Connected) {
        why = ctx.sim ? "no simulated programmer found"
                      : "no programmer found (USB 16c0:05df, \"BRELIK\" \"Quelmar\"): is it plugged in, and may "
                        "this user open its /dev/hidraw node?";
        return nullptr;
    }
    return servo;
}

bool CCliServo::Ping(ExchangeOutcome* outcome)
{
    const SessionOutcome ping = m_session->Ping();
    if (outcome)
        *outcome = ping.exchange;
    return ping.Ok();
}

uint8_t CCliServo::LastId() const
{
    return m_session->LastReplyId();
}

std::string CCliServo::DevicePath() const
{
    return m_link->Hid().DevicePath();
}

std::vector<std::string> CCliServo::FindProgrammers()
{
    return m_link->Hid().FindProgrammers();
}

bool CCliServo::Connected() const
{
    return m_link->Hid().Connected();
}

bool CCliServo::DeviceLost() const
{
    return m_link->Hid().DeviceLost();
}

bool CCliServo::Reconnect()
{
    if (m_link->Hid().OpenAgain() != CHid::ConnectResult::Connected)
        return false;
    m_session->ForgetLineMode();
    m_history->Forget();
    return true;
}

namespace {

bool TrialWords(const HistoryTrial& trial, SweepTrialWords* words)
{
    RegisterImage before{};
    std::copy(trial.original.begin(), trial.original.end(), before.begin() + CONFIG_AREA_START);
    return ReadSweepTrial(trial.source.toStdString(), before, words);
}

} // namespace

std::string TrialText(const HistoryTrial& trial)
{
    const std::string date = trial.time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'")).toStdString();
    SweepTrialWords words;
    if (!TrialWords(trial, &words))
        return "\"" + trial.source.toStdString() + "\" wrote a trial value in an unfinished sweep on " + date;
    return std::string(words.setting->label) + " " + words.tried + " is a trial value from an unfinished tune on " +
           date + "; the original was " + words.original;
}

std::string TrialPutBackCommand(const HistoryTrial& trial)
{
    SweepTrialWords words;
    if (!TrialWords(trial, &words))
        return std::string();
    return "quelmar-cli set " + std::string(words.setting->key) + " " + words.original;
}

HistoryTrial CCliServo::UnfinishedTrial() const
{
    return m_history->Store().UnfinishedTrial().value;
}

bool CCliServo::HistoryKept() const
{
    return m_history->LastKept();
}

void CCliServo::NewServo()
{
    m_history->Forget();
}

void CCliServo::KeepNextWritesAs(HistoryKind kind)
{
    m_history->KeepNextWritesAs(kind);
}
