#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "link/exchange.h"
#include "monitor/exchangelog.h"

// What every command of quelmar-cli runs with: where its output and its
// messages go, time and waits, the backend it opens, and the global options.
struct CliContext {
    std::ostream* out;
    std::ostream* err;
    CliEnv* env;
    const CliBackendFactory* backends;
    bool sim = false;
    bool simReset = false;
    std::string simServo; // --sim-servo
    std::string simLink;  // --sim-link
    // --database: the shared history's postgresql:// address; empty: the
    // environment's QUELMAR_DATABASE, else the desk's file alone.
    std::string database;
    int timeoutMs = 500;
    // `trace`: told of every exchange of the link the command opens.
    CExchangeObserver* trace = nullptr;

    std::ostream& Out() const { return *out; }
    std::ostream& Err() const { return *err; }
    bool Stopped() const { return env->stopRequested(); }

    // The backend, asked of the factory the first time; nullptr with the
    // reason in `why` when there is none.
    CHidBackend* Backend(std::string& why) const;

private:
    mutable CHidBackend* m_backend = nullptr;
    mutable bool m_backendAsked = false;
};

// "quelmar-cli: " + message, one line on the error stream.
void Complain(const CliContext& ctx, const std::string& message);

// The exchanges of a link as the packet monitor has them, for `trace`. Each
// one is copied into an entry with the monitor's own MakeMonitorEntry and
// printed with its MonitorText, so the lines read as the monitor's export.
class CTraceRecorder : public CExchangeObserver {
public:
    CTraceRecorder();
    void OnExchange(const CExchange& exchange) override;
    // The header line and one line per exchange so far.
    std::string Text() const;

private:
    const CExchange::Clock::time_point m_origin;
    mutable std::mutex m_lock;
    std::vector<MonitorEntry> m_entries;
};
