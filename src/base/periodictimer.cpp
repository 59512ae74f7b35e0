#include "base/periodictimer.h"

#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace {

constexpr int64_t kNsPerSecond = 1000000000;

// Asks the scheduler for short slices for this thread: a thread woken with
// a shorter slice than the one running may take its processor at once,
// where it would otherwise wait for the running thread's slice to end (up
// to a few milliseconds). Normal policy and priority are kept; a kernel
// that does not know slice requests ignores this.
void AskForShortSlices()
{
    struct {
        uint32_t size;
        uint32_t policy;
        uint64_t flags;
        int32_t nice;
        uint32_t priority;
        uint64_t runtime;
        uint64_t deadline;
        uint64_t period;
    } attr{};
    attr.size = sizeof attr;
    attr.policy = SCHED_OTHER;
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    attr.nice = errno == 0 ? nice : 0;
    attr.runtime = 100000; // ns: the shortest slice the scheduler grants
    syscall(SYS_sched_setattr, 0, &attr, 0U);
}

} // namespace

CMonotonicTimerClock::CMonotonicTimerClock()
    : m_timerFd(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC))
    , m_wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

CMonotonicTimerClock::~CMonotonicTimerClock()
{
    for (int fd : {m_timerFd, m_wakeFd})
        if (fd >= 0)
            close(fd);
}

int64_t CMonotonicTimerClock::NowNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * kNsPerSecond + now.tv_nsec;
}

bool CMonotonicTimerClock::SleepUntil(int64_t deadlineNs)
{
    if (!Usable())
        return false;
    // A deadline already past fires at once; one at or before the clock's
    // zero is taken as its first nanosecond (a zero time would disarm the
    // timer instead).
    if (deadlineNs < 1)
        deadlineNs = 1;
    itimerspec at{};
    at.it_value.tv_sec = static_cast<time_t>(deadlineNs / kNsPerSecond);
    at.it_value.tv_nsec = static_cast<long>(deadlineNs % kNsPerSecond);
    if (timerfd_settime(m_timerFd, TFD_TIMER_ABSTIME, &at, nullptr) != 0)
        return false;
    pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {m_timerFd, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (fds[0].revents != 0)
            return false;
        if (fds[1].revents & POLLIN) {
            uint64_t expirations = 0;
            if (read(m_timerFd, &expirations, sizeof expirations) < 0 && errno != EAGAIN)
                return false;
            return true;
        }
    }
}

void CMonotonicTimerClock::Wake()
{
    if (m_wakeFd < 0)
        return;
    const uint64_t one = 1;
    while (write(m_wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void CMonotonicTimerClock::ClearWake()
{
    if (m_wakeFd < 0)
        return;
    uint64_t pending = 0;
    while (read(m_wakeFd, &pending, sizeof pending) > 0) {
    }
}

CThreadTimer::CThreadTimer(std::unique_ptr<CTimerClock> clock)
    : m_clock(clock ? std::move(clock) : std::make_unique<CMonotonicTimerClock>())
{
}

CThreadTimer::~CThreadTimer()
{
    Stop();
}

void CThreadTimer::Start(int periodMs, std::function<bool()> tick)
{
    Stop();
    // A clock that cannot sleep leaves the timer stopped.
    if (!m_clock->Usable())
        return;
    m_clock->ClearWake();
    m_running = true;
    m_thread = std::thread(&CThreadTimer::Run, this, periodMs, std::move(tick));
}

void CThreadTimer::Stop()
{
    if (m_thread.joinable()) {
        m_clock->Wake();
        m_thread.join();
    }
    m_running = false;
}

void CThreadTimer::Run(int periodMs, std::function<bool()> tick)
{
    // Timers of this thread wake it at the deadline itself, not up to the
    // default 50 us slack later.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    AskForShortSlices();
    const int64_t period = int64_t{periodMs} * 1000000;
    int64_t deadline = m_clock->NowNs() + period;
    for (;;) {
        if (!m_clock->SleepUntil(deadline))
            break;
        if (!tick())
            break;
        // The next deadline follows from the last one, whenever the tick
        // ended. A tick that ran past it skips every deadline already past
        // rather than firing them back to back.
        deadline += period;
        const int64_t now = m_clock->NowNs();
        if (deadline < now)
            deadline += (now - deadline + period - 1) / period * period;
    }
    m_running = false;
}
