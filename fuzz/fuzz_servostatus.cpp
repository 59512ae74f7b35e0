// CServoUsb's status parsing fed with arbitrary input reports.
//
// Input: a run of requests, each a 4-byte head followed by what the
// programmer answers while that request runs:
//
//   head:  kind id address count
//          (kind & 0x0F) % 3: 0 ReadData(id, address, count), 1 Ping(id),
//                             2 WriteData(id, address, count, pattern);
//          kind & 0x80: the programmer refuses the request's feature reports;
//          kind & 0x40: the reply is a well-formed status for the request,
//                       its error byte and parameters taken from the data
//                       (and its id too for a broadcast request);
//          kind & 0x20: ... with one byte of it then changed, at a position
//                       and by a value taken from the data.
//   each read of an input report (the stale-report sweep before the request
//   included) takes one control byte: % 4 == 2 a time-out, % 4 == 3 an error,
//   otherwise an input report carrying the next 8 bytes: of the data, or of
//   the well-formed status once the request is sent. With the data used up
//   every read times out.
//
// Whatever the answer, a call returns -1 or the count (ReadData), 0 or 1
// (Ping, WriteData), and succeeds exactly when the reports read after the
// request was sent hold a well-formed status for it. ReadData's destination
// lies between guard bytes: nothing beyond `count` is written, and nothing at
// all on failure.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzzcheck.h"
#include "link/protocol.h"
#include "link/servousb.h"
#include "sim/simhid.h"

namespace {

// The fuzz data as seen by the programmer.
struct Script {
    const uint8_t* p = nullptr;
    const uint8_t* end = nullptr;
    bool refuseSends = false;
    bool wellFormed = false;
    bool corrupt = false;
    uint8_t id = 0;
    unsigned expectedLength = 0;
    // The well-formed status being handed out, built at its first read.
    std::vector<uint8_t> status;
    size_t statusPos = 0;
    // Input-report payloads handed out since the last feature report: the
    // status of the request in flight.
    std::vector<uint8_t> replies;
    int repliesRead = 0;
    // Feature-report payloads of the request in flight.
    std::vector<uint8_t> sent;
    bool requestStarted = false;

    size_t Left() const { return static_cast<size_t>(end - p); }
    uint8_t Take() { return Left() ? *p++ : 0; }

    // FF FF id LENGTH error parameters... checksum, for the request in flight.
    void BuildStatus()
    {
        const uint8_t error = Take();
        const uint8_t replyId = id == BROADCAST_ID ? Take() : id;
        status = {0xFF, 0xFF, replyId, static_cast<uint8_t>(expectedLength), error};
        for (unsigned i = 2; i < expectedLength; ++i)
            status.push_back(Take());
        status.push_back(PacketChecksum(&status[2], expectedLength + 1));
        if (corrupt) {
            const uint8_t position = Take();
            status[position % status.size()] ^= static_cast<uint8_t>(Take() | 1);
        }
        statusPos = 0;
    }
};

class FuzzDevice : public CProgrammerLookalike {
public:
    explicit FuzzDevice(Script& script) : m_script(script) {}

    bool SendFeatureReport(const uint8_t* report, size_t length) override
    {
        CHECK(length >= REPORT_SIZE && report[0] == 0, static_cast<int>(length), report[0]);
        if (!m_script.requestStarted) {
            // The request's first report: what is read from now on is its status.
            m_script.requestStarted = true;
            m_script.replies.clear();
            m_script.repliesRead = 0;
            m_script.sent.clear();
        }
        if (m_script.refuseSends)
            return false;
        m_script.sent.insert(m_script.sent.end(), report + 1, report + REPORT_SIZE);
        return true;
    }

    int ReadInputReport(uint8_t* report, size_t length, int) override
    {
        CHECK(length >= REPORT_SIZE, static_cast<int>(length), 0);
        if (m_script.Left() == 0)
            return 0;
        const uint8_t control = *m_script.p++;
        if (control % 4 == 2)
            return 0;
        if (control % 4 == 3)
            return -1;
        std::memset(report, 0, length);
        if (m_script.requestStarted && m_script.wellFormed) {
            if (m_script.status.empty())
                m_script.BuildStatus();
            for (size_t i = 0; i < REPORT_PAYLOAD && m_script.statusPos < m_script.status.size(); ++i)
                report[1 + i] = m_script.status[m_script.statusPos++];
        } else {
            const size_t n = std::min(m_script.Left(), REPORT_PAYLOAD);
            std::memcpy(report + 1, m_script.p, n);
            m_script.p += n;
        }
        if (m_script.requestStarted) {
            m_script.replies.insert(m_script.replies.end(), report + 1, report + REPORT_SIZE);
            ++m_script.repliesRead;
        }
        return 1;
    }

    bool SendOutputReport(const uint8_t*, size_t, int) override { return false; }
    bool GetFeatureReport(uint8_t*, size_t) override { return false; }

private:
    Script& m_script;
};

class FuzzBackend : public CHidBackend {
public:
    explicit FuzzBackend(Script& script) : m_script(script) {}
    std::vector<std::string> Enumerate() override { return {"fuzz"}; }
    std::unique_ptr<CHidDevice> Open(const std::string&, int&) override
    {
        return std::make_unique<FuzzDevice>(m_script);
    }

private:
    Script& m_script;
};

int Reports(size_t bytes) { return static_cast<int>((bytes + REPORT_PAYLOAD - 1) / REPORT_PAYLOAD); }

// Whether the reports read after the request hold a status of LENGTH
// `expectedLength` from `id`: all its reports read, header, id and checksum right.
bool StatusValid(const Script& s, uint8_t id, unsigned expectedLength)
{
    const size_t total = expectedLength + 4;
    if (s.repliesRead != Reports(total))
        return false;
    const std::vector<uint8_t>& b = s.replies;
    if (b[0] != 0xFF || b[1] != 0xFF || b[3] != expectedLength)
        return false;
    if (id != BROADCAST_ID && b[2] != id)
        return false;
    return PacketChecksum(&b[2], expectedLength + 1) == b[expectedLength + 3];
}

// The request that went out: one packet, header and checksum right.
void CheckRequest(const Script& s, uint8_t id, uint8_t instruction, unsigned paramCount)
{
    if (s.refuseSends)
        return;
    const unsigned length = paramCount + 2;
    CHECK(s.sent.size() == static_cast<size_t>(Reports(length + 4)) * REPORT_PAYLOAD, static_cast<int>(s.sent.size()),
          static_cast<int>(length));
    CHECK(s.sent[0] == 0xFF && s.sent[1] == 0xFF && s.sent[2] == id && s.sent[3] == length && s.sent[4] == instruction,
          s.sent[3], s.sent[4]);
    CHECK(PacketChecksum(&s.sent[2], length + 1) == s.sent[length + 3], s.sent[length + 3], static_cast<int>(length));
}

constexpr size_t kGuard = 16;
constexpr uint8_t kGuardByte = 0xA7;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Script script;
    script.p = data;
    script.end = data + size;
    FuzzBackend backend(script);
    CServoUsb link(nullptr, backend);
    CHECK(link.Connect() == 1, 0, 0);

    uint8_t pattern[256];
    for (size_t i = 0; i < sizeof pattern; ++i)
        pattern[i] = static_cast<uint8_t>(i * 37 + 11);

    for (int request = 0; request < 32 && script.Left() >= 4; ++request) {
        const uint8_t kind = script.p[0];
        const uint8_t id = script.p[1];
        const uint8_t address = script.p[2];
        const uint8_t count = script.p[3];
        script.p += 4;
        script.refuseSends = (kind & 0x80) != 0;
        script.wellFormed = (kind & 0x40) != 0;
        script.corrupt = (kind & 0x20) != 0;
        script.id = id;
        script.status.clear();
        script.requestStarted = false;
        script.replies.clear();
        script.repliesRead = 0;
        script.sent.clear();

        const int op = (kind & 0x0F) % 3;
        script.expectedLength = op == 0 ? count + 2u : 2u;
        switch (op) {
        case 0: {
            // Guard bytes before and after the largest destination a count can ask for.
            uint8_t buffer[kGuard + 256 + kGuard];
            std::memset(buffer, kGuardByte, sizeof buffer);
            uint8_t* dest = buffer + kGuard;
            const int result = link.ReadData(id, address, count, dest);
            CHECK(result == -1 || result == count, result, count);
            const bool valid = count <= READ_DATA_MAX && StatusValid(script, id, count + 2u);
            CHECK((result == count) == valid, result, count);
            if (count <= READ_DATA_MAX) {
                CheckRequest(script, id, INST_READ, 2);
                if (!script.refuseSends)
                    CHECK(script.sent[5] == address && script.sent[6] == count, script.sent[5], script.sent[6]);
            }
            const size_t written = result == count ? count : 0;
            for (size_t i = 0; i < sizeof buffer; ++i) {
                if (i >= kGuard && i < kGuard + written)
                    CHECK(buffer[i] == script.replies[5 + (i - kGuard)], static_cast<int>(i), buffer[i]);
                else
                    CHECK(buffer[i] == kGuardByte, static_cast<int>(i), buffer[i]);
            }
            break;
        }
        case 1: {
            const int result = link.Ping(id);
            CHECK(result == 0 || result == 1, result, 0);
            CHECK((result == 1) == StatusValid(script, id, 2), result, script.repliesRead);
            CheckRequest(script, id, INST_PING, 0);
            break;
        }
        default: {
            const int result = link.WriteData(id, address, count, pattern);
            CHECK(result == 0 || result == 1, result, count);
            const bool valid = count <= WRITE_DATA_MAX && StatusValid(script, id, 2);
            CHECK((result == 1) == valid, result, count);
            if (count <= WRITE_DATA_MAX) {
                CheckRequest(script, id, INST_WRITE, count + 1u);
                if (!script.refuseSends)
                    CHECK(script.sent[5] == address && std::memcmp(&script.sent[6], pattern, count) == 0, address,
                          count);
            }
            break;
        }
        }
    }
    return 0;
}
