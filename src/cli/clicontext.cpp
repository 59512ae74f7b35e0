/*
 * Holds what the commands run on: a backend made on first request, messages on the error stream, a
 * recorder of link exchanges, a stop that cuts waits short, and an output buffer that remembers
 * why writing failed. CliEnv::RealTime ties the clock, the waits and the stop query to one
 * CCliStop. Text sent through CFdStreamBuf gathers in its buffer and reaches the descriptor when
 * the buffer fills, on a flush or at destruction; StreamError then puts the kept errno into words.
 */
#include "cli/clicontext.h"

#include <cerrno>
#include <chrono>
#include <utility>

#include <unistd.h>

#include "base/atomicsave.h"

CHidBackend* CliContext::Backend(std::string& why) const
{
    // The flag, not the pointer, records the asking: a factory that gave nullptr is not asked
    // again, and later calls repeat the reason.
    if (!m_backendAsked) {
        m_backendAsked = true;
        CliBackendChoice choice;
        choice.sim = sim;
        choice.simReset = simReset;
        choice.simServo = simServo;
        choice.simLink = simLink;
        m_backend = (*backends)(choice);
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
    // The entry is made before the lock is taken, so Text() on another thread waits only for the
    // push.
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
        // Set under the mutex that WaitMs holds while it tests the flag; otherwise the notify
        // could fall between that test and the sleep and be lost.
        const std::lock_guard<std::mutex> lock(m_lock);
        m_requested = true;
    }
    m_changed.notify_all();
}

bool CCliStop::WaitMs(int ms)
{
    std::unique_lock<std::mutex> lock(m_lock);
    // The predicate is tested before sleeping, so a stop already requested returns at once, and a
    // spurious wakeup does not shorten the wait.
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
    // Both lambdas keep a reference, so the CCliStop has to outlive the returned env.
    env.waitMs = [&stop](int ms) { return stop.WaitMs(ms); };
    env.stopRequested = [&stop] { return stop.Requested(); };
    return env;
}

// ---- checked output ------------------------------------------------------

CFdStreamBuf::CFdStreamBuf(int fd)
    : m_fd(fd)
{
    setp(m_buffer, m_buffer + sizeof m_buffer);
}

CFdStreamBuf::~CFdStreamBuf()
{
    Drain();
}

bool CFdStreamBuf::WriteAll(const char* s, size_t n)
{
    // The first error sticks: later writes fail at once, and Error() still names the original
    // cause.
    if (m_error)
        return false;
    while (n > 0) {
        const ssize_t written = ::write(m_fd, s, n);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            m_error = written < 0 ? errno : EIO;
            return false;
        }
        s += written;
        n -= static_cast<size_t>(written);
    }
    return true;
}

bool CFdStreamBuf::Drain()
{
    const size_t n = static_cast<size_t>(pptr() - pbase());
    // Reset before the write, so bytes that fail are dropped rather than sent a second time by the
    // destructor.
    setp(m_buffer, m_buffer + sizeof m_buffer);
    return n == 0 || WriteAll(m_buffer, n);
}

CFdStreamBuf::int_type CFdStreamBuf::overflow(int_type c)
{
    if (!Drain())
        return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize CFdStreamBuf::xsputn(const char* s, std::streamsize n)
{
    if (n <= epptr() - pptr()) {
        traits_type::copy(pptr(), s, static_cast<size_t>(n));
        pbump(static_cast<int>(n));
        return n;
    }
    // Text too long for the free space goes straight to the descriptor, after the buffered bytes
    // so that the order holds.
    if (!Drain() || !WriteAll(s, static_cast<size_t>(n)))
        return 0;
    return n;
}

int CFdStreamBuf::sync()
{
    return Drain() ? 0 : -1;
}

std::string StreamError(const std::ostream& stream)
{
    const auto* buffer = dynamic_cast<const CFdStreamBuf*>(stream.rdbuf());
    if (buffer && buffer->Error())
        return SaveResult::FromErrno(buffer->Error()).error();
    return "write error";
}
