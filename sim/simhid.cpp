/*
 * Plays /dev/hidraw devices in memory: feature reports go in, are joined into packets, obeyed by
 * the box or handed to the servo model, and the answers come back as timed input reports. Control
 * runs from Open, which makes a handle, through SendFeatureReport, TakeFeatureReport, TakePacket
 * and QueueReply to ReadInputReport. Backend, boxes and handles share one SimCore, whose mutex is
 * not recursive: the box's public methods take it, while its private helpers expect it held and
 * must not call the public ones. The servo moves lazily: Sync brings it up to the clock's now, so
 * it has to run before a change to whatever drives the motion. In virtual time a read moves the
 * clock; in real time it sleeps on the condition variable.
 */
#include "simhid.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>

#include "link/protocol.h"

// State shared by a backend, its programmers and the devices opened on them.
// One lock serialises all of it.
struct SimCore {
    explicit SimCore(SimTime mode) : clock(mode) {}
    std::mutex mutex;
    std::condition_variable reportQueued; // also signalled on unplug
    // Also advanced without the mutex, by reads on a foreign device and during the transfer time
    // in SendFeatureReport.
    CSimClock clock;
    // Grows but never shrinks: an unplug sets its index to false, and PlugIn may take that index
    // again.
    std::vector<bool> pathTaken; // by N of /dev/hidrawN: held by a present device
    std::vector<CSimHidBackend::PlugEvent> plugEvents;
};

using Lock = std::unique_lock<std::mutex>;

// ---------------------------------------------------------------------------
// Devices

namespace {
// Cuts a string that does not fit and still terminates it: "BRELIK" into 4 units gives "BRE" and a
// 0. Fails only for a null buffer or zero units, so a cut string counts as success.
bool CopyString(const std::u16string& s, char16_t* buffer, size_t units)
{
    if (buffer == nullptr || units == 0)
        return false;
    const size_t n = std::min(s.size(), units - 1);
    std::copy_n(s.begin(), n, buffer);
    buffer[n] = 0;
    return true;
}

// Some other HID device: answers its identity and nothing else.
class CSimForeignDevice : public CHidDevice {
public:
    CSimForeignDevice(std::shared_ptr<SimCore> core, uint16_t vid, uint16_t pid,
                      std::u16string manufacturer, std::u16string product)
        : m_core(std::move(core)), m_vid(vid), m_pid(pid),
          m_manufacturer(std::move(manufacturer)), m_product(std::move(product))
    {
    }

    bool GetAttributes(uint16_t& vendorId, uint16_t& productId) override
    {
        vendorId = m_vid;
        productId = m_pid;
        return true;
    }
    bool GetManufacturerString(char16_t* buffer, size_t units) override
    {
        return CopyString(m_manufacturer, buffer, units);
    }
    bool GetProductString(char16_t* buffer, size_t units) override
    {
        return CopyString(m_product, buffer, units);
    }
    void GetReportLengths(int& featureLen, int& inputLen, int& outputLen) override
    {
        featureLen = 0;
        inputLen = 9;
        outputLen = 2;
    }
    bool SendFeatureReport(const uint8_t*, size_t) override { return false; }
    // A timeout of zero or below returns at once without moving the clock; there is no endless
    // wait here.
    int ReadInputReport(uint8_t*, size_t, int timeoutMs) override
    {
        // Nothing ever comes; waiting needs no lock.
        if (timeoutMs > 0)
            m_core->clock.AdvanceMs(timeoutMs);
        return 0;
    }
    bool SendOutputReport(const uint8_t*, size_t, int) override { return true; }
    bool GetFeatureReport(uint8_t*, size_t) override { return false; }

private:
    std::shared_ptr<SimCore> m_core;
    uint16_t m_vid, m_pid;
    std::u16string m_manufacturer, m_product;
};
} // namespace

bool CProgrammerLookalike::GetAttributes(uint16_t& vendorId, uint16_t& productId)
{
    vendorId = PROGRAMMER_VENDOR_ID;
    productId = PROGRAMMER_PRODUCT_ID;
    return true;
}

bool CProgrammerLookalike::GetManufacturerString(char16_t* buffer, size_t units)
{
    return CopyString(PROGRAMMER_MANUFACTURER, buffer, units);
}

bool CProgrammerLookalike::GetProductString(char16_t* buffer, size_t units)
{
    return CopyString(PROGRAMMER_PRODUCT, buffer, units);
}

void CProgrammerLookalike::GetReportLengths(int& featureLen, int& inputLen, int& outputLen)
{
    featureLen = inputLen = outputLen = static_cast<int>(REPORT_SIZE);
}

// An open handle on a programmer box. It works while the box stays plugged
// in; once unplugged, the handle stays dead even after the box comes back.
class CSimProgrammerDevice : public CHidDevice {
public:
    // Reads the generation through m_box because the parameter has been moved from by then; this
    // relies on m_box being declared before m_generation. Takes no lock itself: Open constructs it
    // with the core's lock held.
    explicit CSimProgrammerDevice(std::shared_ptr<CSimProgrammer> box)
        : m_box(std::move(box)), m_generation(m_box->m_generation)
    {
    }

    bool GetAttributes(uint16_t& vendorId, uint16_t& productId) override
    {
        Lock lock(m_box->m_core->mutex);
        if (!Alive())
            return false;
        vendorId = m_box->m_vendorId;
        productId = m_box->m_productId;
        return true;
    }

    bool GetManufacturerString(char16_t* buffer, size_t units) override
    {
        Lock lock(m_box->m_core->mutex);
        return Alive() && m_box->m_manufacturerReadable &&
               CopyString(m_box->m_manufacturer, buffer, units);
    }

    bool GetProductString(char16_t* buffer, size_t units) override
    {
        Lock lock(m_box->m_core->mutex);
        return Alive() && m_box->m_productReadable &&
               CopyString(m_box->m_product, buffer, units);
    }

    void GetReportLengths(int& featureLen, int& inputLen, int& outputLen) override
    {
        featureLen = inputLen = outputLen = static_cast<int>(REPORT_SIZE);
    }

    // Only whole 9-byte reports with report ID 0 are accepted, as the box's
    // report descriptor demands.
    // The report reaches the box after the link's transfer time: the clock
    // moves on (virtual time) or the sender waits (real time) first, without
    // the lock, as a control transfer blocks its caller.
    bool SendFeatureReport(const uint8_t* report, size_t length) override
    {
        Lock lock(m_box->m_core->mutex);
        if (!Alive() || report == nullptr || length != REPORT_SIZE || report[0] != 0)
            return false;
        // Copied while the lock is held, since SetLinkProfile may change it during the transfer.
        const int64_t transferUs = m_box->m_featureUs;
        if (transferUs > 0) {
            lock.unlock();
            m_box->m_core->clock.AdvanceUs(transferUs);
            lock.lock();
            // Checked a second time because the box may have been unplugged while the lock was
            // free. If it was plugged in again meanwhile, the changed generation still fails the
            // send.
            if (!Alive())
                return false;
        }
        return m_box->TakeFeatureReport(report);
    }

    // Returns 1 for a delivered report, 0 for a timeout and -1 for a dead handle or an unusable
    // buffer. In real time a negative timeout waits without a deadline.
    int ReadInputReport(uint8_t* report, size_t length, int timeoutMs) override
    {
        SimCore& core = *m_box->m_core;
        Lock lock(core.mutex);
        if (report == nullptr || length == 0)
            return -1;
        auto& input = m_box->m_input;
        const int64_t waitUs = static_cast<int64_t>(timeoutMs) * 1000;

        if (core.clock.Mode() == SimTime::Virtual) {
            if (!Alive())
                return -1;
            // Nobody sleeps in virtual time; the read itself moves the clock. At now = 10000 us
            // with a 5 ms timeout, a report due at 12000 sets the clock to 12000 and is delivered.
            // One due at 16000 stays queued, the clock goes to 15000 and the read returns 0.
            if (!input.empty() && (timeoutMs < 0 || input.front().dueUs <= core.clock.NowUs() + waitUs)) {
                core.clock.AdvanceToUs(input.front().dueUs);
                return Deliver(report, length);
            }
            core.clock.AdvanceUs(waitUs);
            return 0;
        }

        const int64_t deadline = core.clock.NowUs() + waitUs;
        // Every wake-up starts over from the top, since it may come from a new report, an unplug,
        // the timer or nothing at all. The waits release the lock, so nothing learned before them
        // still holds.
        for (;;) {
            if (!Alive())
                return -1;
            const int64_t now = core.clock.NowUs();
            // Tested before the deadline, so a report due exactly at the deadline is delivered
            // rather than timed out.
            if (!input.empty() && input.front().dueUs <= now)
                return Deliver(report, length);
            if (timeoutMs >= 0 && now >= deadline)
                return 0;
            // Sleeps until the deadline or the front report's due time, whichever is earlier. The
            // maximum value stands for neither: no deadline and an empty queue.
            int64_t wake = timeoutMs >= 0 ? deadline : std::numeric_limits<int64_t>::max();
            if (!input.empty())
                wake = std::min(wake, input.front().dueUs);
            // The untimed wait keeps the maximum value from reaching wait_for, where adding such a
            // span to the current time could overflow.
            if (wake == std::numeric_limits<int64_t>::max())
                core.reportQueued.wait(lock);
            else
                core.reportQueued.wait_for(lock, std::chrono::microseconds(wake - now));
        }
    }

    bool SendOutputReport(const uint8_t*, size_t, int) override
    {
        Lock lock(m_box->m_core->mutex);
        return Alive(); // the box has no use for output reports
    }

    bool GetFeatureReport(uint8_t* report, size_t length) override
    {
        Lock lock(m_box->m_core->mutex);
        if (!Alive() || report == nullptr || length == 0)
            return false;
        // Leaves the report ID in the first byte as the caller set it and zeroes the rest; with a
        // length of 1 nothing is written.
        std::fill(report + 1, report + length, 0);
        return true;
    }

private:
    // Lock held.
    bool Alive() const { return m_box->m_plugged && m_box->m_generation == m_generation; }

    // Hands out the first queued report; lock held.
    int Deliver(uint8_t* report, size_t length)
    {
        // Copied, not referenced, because pop_front destroys the queue's element. The queue must
        // not be empty and length must be at least 1, or length - 1 would wrap; ReadInputReport
        // checks both before it calls.
        const auto payload = m_box->m_input.front().payload;
        m_box->m_input.pop_front();
        report[0] = 0x00;
        std::copy_n(payload.begin(), std::min(length - 1, payload.size()), report + 1);
        // A count of reports, not of bytes.
        return 1;
    }

    // Shared ownership keeps the box, and through it the core, alive for as long as the handle
    // exists.
    std::shared_ptr<CSimProgrammer> m_box;
    const int m_generation;
};

// ---------------------------------------------------------------------------
// The programmer box

CSimProgrammer::CSimProgrammer(std::shared_ptr<SimCore> core, int64_t nowUs)
    : m_core(std::move(core)),
      m_latencyUs(SimLinkTimingOf(SimLinkProfile::Fast, m_core->clock.Mode() == SimTime::Real).processingUs),
      m_servo(nowUs)
{
    ::SetReg16(m_pgmRegs.data(), PGM_REG_PULSE_WIDTH, 1500);
    ::SetReg16(m_pgmRegs.data(), PGM_REG_PULSE_PERIOD, 20000);
    m_pgmRegs[PGM_REG_PULSE_ADJUST] = 0;
}

// Derives what the servo sees on its line from the box's state. The one line carries either
// packets or the pulse, so packet mode hides a pulse that is switched on without clearing
// m_pulseOn.
SimLineState CSimProgrammer::Line() const
{
    SimLineState line;
    line.powered = m_attached;
    line.pulse = !m_packetMode && m_pulseOn;
    // The adjust register is read as a signed byte: width 1500 with adjust 0xF6 (-10) gives 1490.
    line.pulseUs = static_cast<uint16_t>(GetReg16(m_pgmRegs.data(), PGM_REG_PULSE_WIDTH)) +
                   static_cast<int8_t>(m_pgmRegs[PGM_REG_PULSE_ADJUST]);
    return line;
}

// Applies the present line state to the whole stretch since the last call, so callers that change
// mode, pulse, registers, power or the servo call it first; otherwise the new state would act on
// time already past. It is const because the servo and the trajectory are mutable, which lets
// read-only queries bring the motion up to date.
void CSimProgrammer::Sync() const
{
    const int64_t now = m_core->clock.NowUs();
    const SimLineState line = Line();
    // The line was as it is now since the last call: the points in between
    // are the motion under it.
    for (; m_trajectoryStepUs > 0 && m_trajectoryNextUs <= now; m_trajectoryNextUs += m_trajectoryStepUs) {
        // Stops the servo at each sampling instant on the way. With a step of 500, the next point
        // at 1000 and now at 2100, it records 1000, 1500 and 2000, leaves 2500 as the next, and
        // the call after the loop covers the last 100 us.
        m_servo.Advance(m_trajectoryNextUs, line);
        m_trajectory.push_back(SimTrajectoryPoint{
            static_cast<double>(m_trajectoryNextUs) / 1e6, m_servo.HornPosition(),
            static_cast<int>(std::lround(m_servo.Target(line))),
            static_cast<int16_t>(m_servo.Reg(REG_PRESENT_TORQUE) | (m_servo.Reg(REG_PRESENT_TORQUE + 1) << 8))});
    }
    m_servo.Advance(now, line);
}

namespace {
// Appends to a log that keeps its newest `capacity` entries.
template <typename Log, typename Entry>
void Append(Log& log, size_t capacity, const Entry& entry)
{
    if (capacity == 0)
        return;
    // Makes room for the one entry to come: with capacity 3 and 3 entries it erases 1, and the
    // append brings the log back to 3.
    if (log.size() >= capacity)
        log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(log.size() - capacity + 1));
    log.push_back(entry);
}
} // namespace

// Needs a full 9-byte report, which SendFeatureReport has checked. Returns true even when this
// report triggers the planned unplug, because the box did take it.
bool CSimProgrammer::TakeFeatureReport(const uint8_t* report)
{
    std::array<uint8_t, 9> logged;
    std::copy_n(report, logged.size(), logged.begin());
    Append(m_featureLog, m_logCapacity, logged);

    const uint8_t* payload = report + 1;
    // Once a packet is open, every payload is added to it, even one that begins FF FF itself; only
    // completion or PlugIn empties the assembly.
    if (!m_assembly.empty() || (payload[0] == 0xFF && payload[1] == 0xFF))
        m_assembly.insert(m_assembly.end(), payload, payload + REPORT_PAYLOAD);
    // The first test makes sure the LENGTH byte at index 3 exists. LENGTH 4 needs 8 bytes and fits
    // one report; LENGTH 7 needs 11, so two reports are gathered and the last 5 of their 16 bytes
    // are cut off.
    if (m_assembly.size() >= 4 && m_assembly.size() >= m_assembly[3] + 4u) {
        m_assembly.resize(m_assembly[3] + 4u); // the rest is zero fill
        TakePacket();
        m_assembly.clear();
    }

    // Counted after the packet has been handled, so the last report still takes effect on box and
    // servo. Reports whose payload was ignored count too.
    if (m_unplugCountdown > 0 && --m_unplugCountdown == 0)
        UnplugLocked();
    return true;
}

void CSimProgrammer::TakePacket()
{
    const std::vector<uint8_t>& p = m_assembly;
    Append(m_packetLog, m_logCapacity, p);
    const uint8_t length = p[3];
    // The checksum covers the id up to the byte before it: for LENGTH 4 that is indexes 2 to 6,
    // compared with index 7. LENGTH is tested first because with 0 there would be no byte at index
    // 4 to read as the instruction, and with 1 that byte would be the checksum.
    if (length < 2 || PacketChecksum(p.data() + 2, length + 1u) != p[length + 3u])
        return;

    Sync(); // the motion so far ran under the old state
    const uint8_t instruction = p[4];
    // Handled before the mode test below, so that the bus-mode command gets through while the line
    // is still in pulse mode.
    if (p[2] == BROADCAST_ID && instruction >= PGM_CMD_PULSE_MODE && instruction <= PGM_CMD_BUS_MODE) {
        ObeyProgrammerCommand(p);
        return;
    }
    if (!m_packetMode || !m_attached)
        return; // the line carries the pulse, or nobody is on it
    std::vector<uint8_t> status;
    // When Handle returns false, neither a goal arrival is noted nor a fault used up.
    if (!m_servo.Handle(p, status))
        return;
    // Tests whether the written range touches either byte of the goal position. LENGTH - 3 is the
    // number of data bytes: with the goal at G, a write from G - 1 with two bytes ends before G +
    // 1 and counts, with one byte it ends before G and does not.
    if (instruction == INST_WRITE && length >= 4 && p[5] <= REG_GOAL_POSITION + 1 &&
        p[5] + (length - 3) > REG_GOAL_POSITION)
        m_goalArrivalUs = m_core->clock.NowUs();
    // The servo has already acted on the request; a fault from here on spoils only the answer.
    QueueReply(std::move(status));
}

// The caller has synced the motion and checked the packet. The pulse switch and the registers
// survive a mode change, so a pulse left on resumes when the line returns to pulse mode.
void CSimProgrammer::ObeyProgrammerCommand(const std::vector<uint8_t>& p)
{
    switch (p[4]) {
    case PGM_CMD_PULSE_MODE:
        m_packetMode = false;
        break;
    case INST_PGM_WRITE: {
        // register, data...: consecutive registers from the first one
        const size_t count = p[3] - 2u;
        if (count < 1)
            break;
        // The count includes the register number itself, so data starts at i = 1. LENGTH 5 gives
        // count 3: with p[5] = 0, p[6] goes to register 0 and p[7] to register 1.
        for (size_t i = 1; i < count; ++i) {
            // Held in size_t so that a high start register runs past the end and is skipped
            // instead of wrapping round to register 0.
            const size_t reg = p[5] + i - 1;
            if (reg < m_pgmRegs.size())
                m_pgmRegs[reg] = p[5 + i];
        }
        break;
    }
    case PGM_CMD_PULSE_ON:
        m_pulseOn = true;
        break;
    case PGM_CMD_PULSE_OFF:
        m_pulseOn = false;
        break;
    case PGM_CMD_BUS_MODE:
        m_packetMode = true;
        break;
    default:
        break;
    }
}

// Expects a complete status packet: FF FF, id, LENGTH, error byte, parameters, checksum. Applies
// at most one fault, splits the bytes into 8-byte payloads and queues them with a common ready
// time.
void CSimProgrammer::QueueReply(std::vector<uint8_t> status)
{
    int64_t due = m_core->clock.NowUs() + m_latencyUs;
    bool cutShort = false;
    if (!m_faults.empty()) {
        const Fault fault = m_faults.front();
        // Used up by this reply whatever its kind. Injected input reports bypass this method and
        // leave the faults queued.
        m_faults.pop_front();
        // Makes the checksum right again after a change, so that the receiver meets just the
        // intended fault. For a 6-byte status it sums the 3 bytes from index 2 and stores the
        // result at index 5.
        const auto resum = [&status] {
            status.back() = PacketChecksum(status.data() + 2, status.size() - 3);
        };
        switch (fault.kind) {
        case ReplyFault::Drop:
            return;
        case ReplyFault::Delay:
            due += static_cast<int64_t>(fault.param) * 1000;
            break;
        case ReplyFault::CutShort:
            cutShort = true;
            break;
        case ReplyFault::BadChecksum:
            status.back() ^= 0xFF;
            break;
        case ReplyFault::BadHeader:
            status[0] = 0xFE;
            break;
        case ReplyFault::ErrorByte:
            status[4] = static_cast<uint8_t>(fault.param);
            resum();
            break;
        case ReplyFault::WrongLength:
            // Inserted before the checksum, with LENGTH raised to match. An 8-byte status becomes
            // 9 bytes and spills into a second report.
            status.insert(status.end() - 1, 0x00);
            ++status[3];
            resum();
            break;
        case ReplyFault::ShortLength:
            // In a status without parameters the byte removed is the error byte: 6 bytes with
            // LENGTH 2 become 5 with LENGTH 1.
            status.erase(status.end() - 2);
            --status[3];
            resum();
            break;
        case ReplyFault::ForeignId:
            status[2] = static_cast<uint8_t>(fault.param);
            resum();
            break;
        }
    }

    // Rounds up: 6 or 8 bytes take one report, 9 take two. The zero fill below pads the last one.
    std::vector<std::array<uint8_t, 8>> reports((status.size() + 7) / 8);
    for (auto& r : reports)
        r.fill(0);
    for (size_t i = 0; i < status.size(); ++i)
        reports[i / 8][i % 8] = status[i];
    if (cutShort) {
        // Removing the only report would be the same as Drop, so a single one keeps its header, id
        // and LENGTH and loses the rest.
        if (reports.size() > 1)
            reports.pop_back();
        else
            std::fill(reports[0].begin() + 4, reports[0].end(), 0);
    }
    for (const auto& r : reports)
        QueueReport(due, r);
}

void CSimProgrammer::QueueReport(int64_t readyUs, const std::array<uint8_t, 8>& payload)
{
    int64_t dueUs = m_pollUs > 0 ? NextPollUs(readyUs) : readyUs;
    // First in, first out: a report due earlier waits behind a late one.
    if (!m_input.empty())
        dueUs = std::max(dueUs, m_input.back().dueUs);
    m_input.push_back(InputReport{dueUs, payload});
    // Wakes readers sleeping in real time, which then work out their wake-up time again from the
    // front of the queue.
    m_core->reportQueued.notify_all();
}

// Needs a polling interval above zero, which QueueReport checks. With interval 1000, phase 300 and
// the last poll at 1300, a report ready at 2100 gets the poll at 2300. A second one ready at the
// same time starts from 2301 and gets 3300, which spreads a two-report answer over two polls.
int64_t CSimProgrammer::NextPollUs(int64_t readyUs)
{
    const int64_t phase = m_pollPhaseUs % m_pollUs;
    const int64_t from = std::max(readyUs, m_lastPollUs + 1) - phase;
    // The first grid instant at or after `from`, rounding toward +infinity
    // also before the phase.
    int64_t k = from / m_pollUs;
    // Integer division cuts toward zero, so a positive remainder needs one step up. A negative
    // `from` is already rounded up: ready at 100 with phase 300 gives -200, k = 0 and the poll at
    // 300.
    if (k * m_pollUs < from)
        ++k;
    m_lastPollUs = phase + k * m_pollUs;
    return m_lastPollUs;
}

void CSimProgrammer::Connected()
{
    // Where in its polling interval a connection starts is chance; a fixed
    // scramble of the connection's number keeps it the same from run to run.
    uint64_t x = static_cast<uint64_t>(m_openCount) * 0x9E3779B97F4A7C15ull;
    // Unsigned arithmetic, where overflow wraps by definition; with signed integers the
    // multiplications could overflow into undefined behaviour.
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 32;
    // Kept wider than one interval, since SetLinkProfile may change the interval later; NextPollUs
    // reduces it to the current one.
    m_pollPhaseUs = static_cast<int64_t>(x % 1000000u);
}

void CSimProgrammer::UnplugLocked()
{
    Sync(); // from now on the servo is unpowered
    m_plugged = false;
    // Saved before the servo is cut off, so that PlugIn can attach it again as it was.
    m_attachedAtUnplug = m_attached;
    m_attached = false;
    // Cancels a countdown still running, so that it does not carry over to the next plug-in.
    m_unplugCountdown = -1;
    if (m_pathIndex < m_core->pathTaken.size())
        m_core->pathTaken[m_pathIndex] = false;
    m_core->plugEvents.push_back({false, PathLocked()});
    // Sleeping readers wake, find their handle dead and return -1.
    m_core->reportQueued.notify_all();
}

std::string CSimProgrammer::PathLocked() const
{
    return "/dev/hidraw" + std::to_string(m_pathIndex);
}

// Public members: each takes the lock.

void CSimProgrammer::SetIds(uint16_t vendorId, uint16_t productId)
{
    Lock lock(m_core->mutex);
    m_vendorId = vendorId;
    m_productId = productId;
}

void CSimProgrammer::SetManufacturer(const std::u16string& s)
{
    Lock lock(m_core->mutex);
    m_manufacturer = s;
}

void CSimProgrammer::SetProduct(const std::u16string& s)
{
    Lock lock(m_core->mutex);
    m_product = s;
}

void CSimProgrammer::SetManufacturerReadable(bool readable)
{
    Lock lock(m_core->mutex);
    m_manufacturerReadable = readable;
}

void CSimProgrammer::SetProductReadable(bool readable)
{
    Lock lock(m_core->mutex);
    m_productReadable = readable;
}

void CSimProgrammer::SetOpenable(bool openable)
{
    Lock lock(m_core->mutex);
    m_openable = openable;
}

void CSimProgrammer::SetServoAttached(bool attached)
{
    Lock lock(m_core->mutex);
    // While unplugged the call has no effect: what PlugIn restores is the attachment at the moment
    // of the unplug.
    if (!m_plugged)
        return;
    Sync();
    m_attached = attached;
}

void CSimProgrammer::ReplaceServo()
{
    Lock lock(m_core->mutex);
    Sync(); // the old servo's motion up to now, then it is gone
    // The new object knows nothing of the old one's wear, which is why the box keeps its own copy
    // in m_wear to apply again.
    m_servo = CSimServo(m_core->clock.NowUs());
    if (m_wear.Any())
        m_servo.SetWear(m_wear);
}

void CSimProgrammer::SetServoWear(const SimWear& wear)
{
    Lock lock(m_core->mutex);
    Sync();
    m_wear = wear;
    m_servo.SetWear(wear);
}

void CSimProgrammer::AlterWrittenRegister(uint8_t address, uint8_t value)
{
    Lock lock(m_core->mutex);
    m_servo.SetWriteAlteration(address, value);
}

void CSimProgrammer::Unplug()
{
    Lock lock(m_core->mutex);
    if (m_plugged)
        UnplugLocked();
}

void CSimProgrammer::UnplugAfterFeatureReports(int n)
{
    Lock lock(m_core->mutex);
    if (!m_plugged)
        return;
    if (n <= 0)
        UnplugLocked();
    else
        m_unplugCountdown = n;
}

bool CSimProgrammer::Plugged() const
{
    Lock lock(m_core->mutex);
    return m_plugged;
}

// Injected faults, logs, link timing and the open count carry over; line state, registers and
// queues do not.
void CSimProgrammer::PlugIn()
{
    Lock lock(m_core->mutex);
    if (m_plugged)
        return;
    Sync(); // the unpowered stretch up to now

    std::vector<bool>& taken = m_core->pathTaken;
    // Picks the lowest free index: with 0 and 2 taken it is 1, with 0 and 1 taken it is 2 and the
    // list grows.
    m_pathIndex = static_cast<size_t>(std::find(taken.begin(), taken.end(), false) - taken.begin());
    if (m_pathIndex == taken.size())
        taken.push_back(true);
    else
        taken[m_pathIndex] = true;
    // Plugged alone would bring old handles back to life; the new number keeps them dead.
    ++m_generation;
    m_plugged = true;
    m_attached = m_attachedAtUnplug;

    // Power-up state of the box.
    m_packetMode = false;
    m_pulseOn = false;
    ::SetReg16(m_pgmRegs.data(), PGM_REG_PULSE_WIDTH, 1500);
    ::SetReg16(m_pgmRegs.data(), PGM_REG_PULSE_PERIOD, 20000);
    m_pgmRegs[PGM_REG_PULSE_ADJUST] = 0;
    // A half-sent packet would otherwise swallow the first payloads after the plug-in, and old
    // replies would reach a new handle.
    m_assembly.clear();
    m_input.clear();

    // And of the servo: run-time registers as at power-up, except the
    // present values, which follow the horn where it is.
    RegisterImage initial{};
    LoadRuntimeDefaults(initial.data());
    // Starting past the configuration area leaves the configuration untouched. The present values
    // are skipped because setting the present position would move the horn.
    for (size_t a = CONFIG_AREA_SIZE; a < REG_IMAGE_SIZE; ++a) {
        if (a < REG_PRESENT_POSITION || a > REG_PRESENT_TORQUE + 1u)
            m_servo.SetReg(static_cast<uint8_t>(a), initial[a]);
    }
    Sync();

    m_core->plugEvents.push_back({true, PathLocked()});
}

std::string CSimProgrammer::Path() const
{
    Lock lock(m_core->mutex);
    return PathLocked();
}

void CSimProgrammer::InjectReplyFault(ReplyFault fault, int param)
{
    Lock lock(m_core->mutex);
    m_faults.push_back(Fault{fault, param});
}

void CSimProgrammer::InjectInputReport(const std::array<uint8_t, 8>& payload)
{
    Lock lock(m_core->mutex);
    // Takes neither the processing time nor a fault, but still follows the polling grid and the
    // queue's order.
    QueueReport(m_core->clock.NowUs(), payload);
}

void CSimProgrammer::SetReportLatencyUs(int64_t us)
{
    Lock lock(m_core->mutex);
    m_latencyUs = std::max<int64_t>(us, 0);
}

// Overwrites a latency set with SetReportLatencyUs, so a custom latency has to be set afterwards.
// Reports already queued keep their due times.
void CSimProgrammer::SetLinkProfile(SimLinkProfile profile)
{
    Lock lock(m_core->mutex);
    const SimLinkTiming timing = SimLinkTimingOf(profile, m_core->clock.Mode() == SimTime::Real);
    m_profile = profile;
    m_featureUs = timing.featureReportUs;
    m_pollUs = timing.pollUs;
    m_latencyUs = timing.processingUs;
}

SimLinkProfile CSimProgrammer::LinkProfile() const
{
    Lock lock(m_core->mutex);
    return m_profile;
}

void CSimProgrammer::StartTrajectory(int64_t stepUs)
{
    Lock lock(m_core->mutex);
    Sync(); // the motion before the start is not recorded
    m_trajectory.clear();
    // At least 1, because a step of 0 means that nothing is recorded.
    m_trajectoryStepUs = std::max<int64_t>(stepUs, 1);
    // The first point is the starting instant itself, taken at the next Sync even if the clock has
    // not moved.
    m_trajectoryNextUs = m_core->clock.NowUs();
}

std::vector<SimTrajectoryPoint> CSimProgrammer::Trajectory() const
{
    Lock lock(m_core->mutex);
    Sync();
    return m_trajectory;
}

double CSimProgrammer::LastGoalArrival() const
{
    Lock lock(m_core->mutex);
    return m_goalArrivalUs < 0 ? std::numeric_limits<double>::quiet_NaN()
                               : static_cast<double>(m_goalArrivalUs) / 1e6;
}

std::vector<std::array<uint8_t, 9>> CSimProgrammer::FeatureReports() const
{
    Lock lock(m_core->mutex);
    return {m_featureLog.begin(), m_featureLog.end()};
}

std::vector<std::vector<uint8_t>> CSimProgrammer::Packets() const
{
    Lock lock(m_core->mutex);
    return {m_packetLog.begin(), m_packetLog.end()};
}

void CSimProgrammer::SetLogCapacity(size_t entries)
{
    Lock lock(m_core->mutex);
    // Lowering the capacity drops the oldest entries at once: from 5 entries to a capacity of 2,
    // the first 3 go.
    m_logCapacity = entries;
    if (m_featureLog.size() > entries)
        m_featureLog.erase(m_featureLog.begin(),
                           m_featureLog.begin() + static_cast<std::ptrdiff_t>(m_featureLog.size() - entries));
    if (m_packetLog.size() > entries)
        m_packetLog.erase(m_packetLog.begin(),
                          m_packetLog.begin() + static_cast<std::ptrdiff_t>(m_packetLog.size() - entries));
    m_featureLog.shrink_to_fit();
    m_packetLog.shrink_to_fit();
}

size_t CSimProgrammer::LogCapacity() const
{
    Lock lock(m_core->mutex);
    return m_logCapacity;
}

void CSimProgrammer::ClearLog()
{
    Lock lock(m_core->mutex);
    m_featureLog.clear();
    m_packetLog.clear();
    m_featureLog.shrink_to_fit();
    m_packetLog.shrink_to_fit();
}

// Counts successful opens of this box; a refused one is not included.
int CSimProgrammer::OpenCount() const
{
    Lock lock(m_core->mutex);
    return m_openCount;
}

size_t CSimProgrammer::PendingInputReports() const
{
    Lock lock(m_core->mutex);
    return m_input.size();
}

bool CSimProgrammer::PacketMode() const
{
    Lock lock(m_core->mutex);
    return m_packetMode;
}

bool CSimProgrammer::PulseOn() const
{
    Lock lock(m_core->mutex);
    return m_pulseOn;
}

// The register as written, without the adjustment that Line adds.
uint16_t CSimProgrammer::PulseWidth() const
{
    Lock lock(m_core->mutex);
    return static_cast<uint16_t>(GetReg16(m_pgmRegs.data(), PGM_REG_PULSE_WIDTH));
}

uint16_t CSimProgrammer::PulsePeriod() const
{
    Lock lock(m_core->mutex);
    return static_cast<uint16_t>(GetReg16(m_pgmRegs.data(), PGM_REG_PULSE_PERIOD));
}

// The raw byte: an adjustment of -10 reads as 246.
uint8_t CSimProgrammer::PulseAdjust() const
{
    Lock lock(m_core->mutex);
    return m_pgmRegs[PGM_REG_PULSE_ADJUST];
}

CSimProgrammer::State CSimProgrammer::Snapshot() const
{
    Lock lock(m_core->mutex);
    Sync();
    State state;
    state.packetMode = m_packetMode;
    state.pulseOn = m_pulseOn;
    state.pgmRegs = m_pgmRegs;
    state.servo = m_servo.Snapshot();
    return state;
}

// The first Sync finishes the motion under the old state before it is replaced. Whether box and
// servo are plugged in or attached is not restored.
void CSimProgrammer::Restore(const State& state)
{
    Lock lock(m_core->mutex);
    Sync();
    m_packetMode = state.packetMode;
    m_pulseOn = state.pulseOn;
    m_pgmRegs = state.pgmRegs;
    m_servo.Restore(state.servo, m_core->clock.NowUs());
}

uint8_t CSimProgrammer::Reg(uint8_t address) const
{
    Lock lock(m_core->mutex);
    Sync();
    return m_servo.Reg(address);
}

// Low byte first, read as signed: 0xF6 followed by 0xFF gives -10.
int16_t CSimProgrammer::Reg16(uint8_t address) const
{
    Lock lock(m_core->mutex);
    Sync();
    return static_cast<int16_t>(m_servo.Reg(address) | (m_servo.Reg(address + 1) << 8));
}

void CSimProgrammer::SetReg(uint8_t address, uint8_t value)
{
    Lock lock(m_core->mutex);
    Sync();
    m_servo.SetReg(address, value);
}

// Both bytes go in under one lock, so no other thread sees half a value: 1500 is 0x05DC, stored as
// DC, then 05. Inside the class this name hides the global function, hence the leading :: where
// m_pgmRegs is written.
void CSimProgrammer::SetReg16(uint8_t address, uint16_t value)
{
    Lock lock(m_core->mutex);
    Sync();
    m_servo.SetReg(address, static_cast<uint8_t>(value & 0xFF));
    m_servo.SetReg(static_cast<uint8_t>(address + 1), static_cast<uint8_t>(value >> 8));
}

// ---------------------------------------------------------------------------
// The backend

struct CSimHidBackend::Entry {
    std::shared_ptr<CSimProgrammer> programmer; // null for a foreign device
    uint16_t vendorId = 0, productId = 0;
    std::u16string manufacturer, product;
    size_t pathIndex = 0; // a programmer's moves with it: the programmer holds it
};

CSimHidBackend::CSimHidBackend(SimTime mode) : m_core(std::make_shared<SimCore>(mode)) {}

CSimHidBackend::~CSimHidBackend() = default;

CSimClock& CSimHidBackend::Clock()
{
    return m_core->clock;
}

double CSimHidBackend::NowSeconds() const
{
    return static_cast<double>(m_core->clock.NowUs()) / 1e6;
}

void CSimHidBackend::SetLinkProfile(SimLinkProfile profile)
{
    std::vector<std::shared_ptr<CSimProgrammer>> programmers;
    {
        Lock lock(m_core->mutex);
        m_linkProfile = profile;
        // A copy, because each box's SetLinkProfile takes the same mutex and would deadlock if
        // called inside this block. A box added after the block finds the new profile in
        // m_linkProfile.
        programmers = m_programmers;
    }
    for (const auto& programmer : programmers)
        programmer->SetLinkProfile(profile);
}

CSimProgrammer& CSimHidBackend::AddProgrammer()
{
    std::shared_ptr<CSimProgrammer> box;
    SimLinkProfile profile;
    {
        Lock lock(m_core->mutex);
        // Plain new, since the constructor is private and make_shared could not reach it.
        box.reset(new CSimProgrammer(m_core, m_core->clock.NowUs()));
        // A new box goes at the end and does not fill gaps left by unplugged ones, unlike PlugIn.
        box->m_pathIndex = m_core->pathTaken.size();
        m_core->pathTaken.push_back(true);
        m_programmers.push_back(box);
        m_entries.push_back(Entry{box, 0, 0, {}, {}, box->m_pathIndex});
        profile = m_linkProfile;
    }
    // Outside the block above because it takes the lock itself.
    box->SetLinkProfile(profile);
    return *box;
}

CSimProgrammer& CSimHidBackend::Programmer(int index)
{
    Lock lock(m_core->mutex);
    // An index out of range throws std::out_of_range; a negative one turns into a huge size_t and
    // throws as well.
    return *m_programmers.at(static_cast<size_t>(index));
}

int CSimHidBackend::ProgrammerCount() const
{
    Lock lock(m_core->mutex);
    return static_cast<int>(m_programmers.size());
}

void CSimHidBackend::AddForeignDevice(uint16_t vendorId, uint16_t productId,
                                      const std::u16string& manufacturer, const std::u16string& product)
{
    Lock lock(m_core->mutex);
    m_entries.push_back(Entry{nullptr, vendorId, productId, manufacturer, product, m_core->pathTaken.size()});
    m_core->pathTaken.push_back(true);
}

namespace {
std::string PathOf(size_t index)
{
    return "/dev/hidraw" + std::to_string(index);
}
} // namespace

std::vector<std::string> CSimHidBackend::Enumerate()
{
    Lock lock(m_core->mutex);
    std::vector<size_t> present;
    for (const Entry& e : m_entries) {
        if (!e.programmer)
            present.push_back(e.pathIndex);
        else if (e.programmer->m_plugged)
            present.push_back(e.programmer->m_pathIndex);
    }
    // Sorted as numbers, since as text hidraw10 would come before hidraw2. Entry order is not
    // enough: a box plugged in again may hold another index.
    std::sort(present.begin(), present.end());
    std::vector<std::string> paths;
    for (size_t index : present)
        paths.push_back(PathOf(index));
    return paths;
}

std::vector<CSimHidBackend::PlugEvent> CSimHidBackend::TakePlugEvents()
{
    Lock lock(m_core->mutex);
    std::vector<PlugEvent> events;
    events.swap(m_core->plugEvents);
    return events;
}

std::unique_ptr<CHidDevice> CSimHidBackend::Open(const std::string& path, int& error)
{
    Lock lock(m_core->mutex);
    for (const Entry& e : m_entries) {
        // An unplugged programmer holds no path.
        if (e.programmer && !e.programmer->m_plugged)
            continue;
        if (PathOf(e.programmer ? e.programmer->m_pathIndex : e.pathIndex) != path)
            continue;
        if (!e.programmer) {
            error = 0;
            return std::make_unique<CSimForeignDevice>(m_core, e.vendorId, e.productId,
                                                       e.manufacturer, e.product);
        }
        if (!e.programmer->m_openable) {
            error = EACCES;
            return nullptr;
        }
        // Raised before Connected, which derives the polling phase from this count.
        ++e.programmer->m_openCount;
        e.programmer->Connected();
        error = 0;
        return std::make_unique<CSimProgrammerDevice>(e.programmer);
    }
    // No present device holds the path, be it unknown or that of an unplugged box.
    error = ENOENT;
    return nullptr;
}
