#include "cli/clicontext.h"

#include <chrono>
#include <utility>

CHidBackend* CliContext::Backend(std::string& why) const
{
    if (!m_backendAsked) {
        m_backendAsked = true;
        m_backend = (*backends)(sim);
    }
    if (!m_backend)
        why = "this quelmar-cli was built without hidapi and reaches only the simulated programmer: use --sim";
    return m_backend;
}

void Complain(const CliContext& ctx, const std::string& message)
{
    ctx.Err() << "quelmar-cli: " << message << '\n';
    ctx.Err().flush();
}

CTraceRecorder::CTraceRecorder()
    : m_origin(CExchange::Clock::now())
{
}

void CTraceRecorder::OnExchange(const CExchange& exchange)
{
    MonitorEntry entry = MakeMonitorEntry(exchange, m_origin);
    const std::lock_guard<std::mutex> lock(m_lock);
    m_entries.push_back(std::move(entry));
}

std::string CTraceRecorder::Text() const
{
    const std::lock_guard<std::mutex> lock(m_lock);
    std::vector<const MonitorEntry*> entries;
    entries.reserve(m_entries.size());
    for (const MonitorEntry& e : m_entries)
        entries.push_back(&e);
    return MonitorText(entries);
}

// ---- stop and real time -------------------------------------------------

void CCliStop::Request()
{
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_requested = true;
    }
    m_changed.notify_all();
}

bool CCliStop::WaitMs(int ms)
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait_for(lock, std::chrono::milliseconds(ms > 0 ? ms : 0), [this] { return m_requested.load(); });
    return !m_requested;
}

CliEnv CliEnv::RealTime(CCliStop& stop)
{
    CliEnv env;
    env.nowUs = [] {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    env.waitMs = [&stop](int ms) { return stop.WaitMs(ms); };
    env.stopRequested = [&stop] { return stop.Requested(); };
    return env;
}
