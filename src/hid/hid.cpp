/*
 * Finds a HID device by its ids and its two name strings, keeps it open and moves data through it
 * in 8-byte blocks. Open, OpenAgain and OpenAt differ in which paths they try, but each identifies
 * a device through CheckPath and installs it through Adopt. The link lock covers opening, closing
 * and transfers, while the path has a smaller lock of its own, taken second where both are needed.
 * A device found gone is only marked lost; its handle and path stay until another device is
 * adopted or Disconnect is called.
 */
#include "hid/hid.h"

#include <algorithm>
#include <cstring>

Q_LOGGING_CATEGORY(lcHid, "quelmar.hid", QtInfoMsg)

namespace {
constexpr size_t kStringUnits = 256; // a 512-byte string buffer
// One leading report number byte plus the 8 data bytes that each block transfer copies.
constexpr int kMinReportLen = 9;
// A device that keeps streaming reports must not hold a request forever.
constexpr int kMaxDiscard = 64;

// strncpy writes no terminator when src fills the space, so the last byte is set by hand. size
// must be at least 1.
void CopyBounded(char* dest, size_t size, const char* src)
{
    std::strncpy(dest, src, size - 1);
    dest[size - 1] = '\0';
}
} // namespace

CHid::CHid(QObject* pOwner, CHidBackend& backend)
    : m_pOwner(pOwner)
    , m_backend(backend)
{
    // CheckPath compares these with the device's strings exactly, case included.
    CopyBounded(m_szManufacturer, sizeof m_szManufacturer, "BRELIK");
    CopyBounded(m_szProduct, sizeof m_szProduct, "Quelmar");
}

CHid::~CHid()
{
    // Waits for a transfer still running on another thread before the handle is released.
    std::lock_guard<std::recursive_mutex> lock(m_linkLock);
    m_hDevNotify = nullptr;
    m_hDevice.reset();
}

// Narrows the text in place, so afterwards the same buffer must be read as char. Units from 0x100
// up become '?', and the result holds at most units - 1 characters: u"AB" becomes the bytes 'A',
// 'B', 0.
void CHid::WideToNarrow(char16_t* buffer, size_t units)
{
    if (!buffer || units == 0)
        return;
    // Byte i of the narrow text never lies beyond unit i, so the units still
    // to be read are never overwritten.
    char* narrow = reinterpret_cast<char*>(buffer);
    size_t i = 0;
    for (; i < units - 1 && buffer[i] != 0; ++i) {
        const char16_t unit = buffer[i];
        narrow[i] = unit < 0x100 ? static_cast<char>(unit & 0xFF) : '?';
    }
    narrow[i] = '\0';
}

// Opens path and compares ids first, then manufacturer, then product. On Match, handle owns the
// open device; after another result it may still hold one that was opened and rejected, so callers
// must reset it or check the next path, which resets it first.
CHid::Check CHid::CheckPath(const std::string& path, std::unique_ptr<CHidDevice>& handle)
{
    handle.reset();
    char16_t text[kStringUnits];

    qCDebug(lcHid, "checking HID path \"%s\"", path.c_str());
    int error = 0;
    handle = m_backend.Open(path, error);
    if (!handle) {
        qCDebug(lcHid, "opening failed: %d", error);
        return Check::NoIdMatch;
    }

    uint16_t vendorId = 0;
    uint16_t productId = 0;
    // Failed attributes count as ids 0 and 0, so whatever the call may have stored is not
    // compared.
    if (!handle->GetAttributes(vendorId, productId))
        vendorId = productId = 0;
    qCDebug(lcHid, "device attributes: vid=%d pid=%d", vendorId, productId);
    if (vendorId != m_nVendorId || productId != m_nProductId)
        return Check::NoIdMatch;

    std::fill(std::begin(text), std::end(text), u'\0');
    if (!handle->GetManufacturerString(text, kStringUnits)) {
        qCDebug(lcHid, "error obtaining vendor name");
        return Check::Refused;
    }
    WideToNarrow(text, kStringUnits);
    const char* narrow = reinterpret_cast<const char*>(text);
    qCDebug(lcHid, "vendorName = \"%s\"", narrow);
    if (std::strcmp(narrow, m_szManufacturer) != 0)
        return Check::OtherString;

    // The buffer is reused, so it is cleared of the manufacturer text first; narrow still points
    // at it and sees the product name after the conversion.
    std::fill(std::begin(text), std::end(text), u'\0');
    if (!handle->GetProductString(text, kStringUnits)) {
        qCDebug(lcHid, "error obtaining product name");
        return Check::Refused;
    }
    WideToNarrow(text, kStringUnits);
    qCDebug(lcHid, "productName = \"%s\"", narrow);
    return std::strcmp(narrow, m_szProduct) == 0 ? Check::Match : Check::OtherString;
}

// Takes the first match and leaves it open in handle. Without one, the last path whose ids matched
// decides the result: a refusal followed by a device with other strings gives NotFound, the
// reverse order gives Refused. Paths with other ids change nothing.
CHid::ConnectResult CHid::SearchPaths(const std::vector<std::string>& paths, std::unique_ptr<CHidDevice>& handle,
                                      std::string* found)
{
    ConnectResult result = ConnectResult::NotFound;
    handle.reset();
    for (const std::string& path : paths) {
        switch (CheckPath(path, handle)) {
        case Check::Match:
            if (found)
                *found = path;
            return ConnectResult::Connected;
        case Check::NoIdMatch:
            break;
        case Check::Refused:
            result = ConnectResult::Refused;
            break;
        case Check::OtherString:
            result = ConnectResult::NotFound; // a later id match resets a refusal
            break;
        }
    }
    handle.reset();
    return result;
}

CHid::ConnectResult CHid::Search(std::unique_ptr<CHidDevice>& handle, std::string* path)
{
    return SearchPaths(m_backend.Enumerate(), handle, path);
}

// Search as an integer code: 0 for connected, 2 for refused, 3 for not found.
int CHid::FindDevice(std::unique_ptr<CHidDevice>& handle, std::string* path)
{
    switch (Search(handle, path)) {
    case ConnectResult::Connected:
        return 0;
    case ConnectResult::Refused:
        return 2;
    case ConnectResult::NotFound:
        break;
    }
    return 3;
}

int CHid::RegisterNotification()
{
    m_hDevNotify = nullptr;
    return 0;
}

CHid::ConnectResult CHid::Open()
{
    std::lock_guard<std::recursive_mutex> lock(m_linkLock);
    // Tests the flag alone, which losing the device does not clear, so a lost device is not
    // searched for here.
    if (m_bConnected)
        return ConnectResult::Connected;

    std::string path;
    const ConnectResult found = Search(m_hDevice, &path);
    if (!m_bNotifyRegistered) {
        RegisterNotification();
        m_bNotifyRegistered = 1;
    }
    if (found != ConnectResult::Connected) {
        qCDebug(lcHid, "My Device not detected.");
        m_bConnected = 0;
        return found;
    }

    qCDebug(lcHid, "My Device detected.");
    Adopt(std::move(m_hDevice), path);
    return ConnectResult::Connected;
}

// Makes an opened device the current one; the caller holds the link lock and passes a non-null
// handle. The assignment releases the device held before, and the report lengths are read anew
// because the transfers size their buffers by them.
void CHid::Adopt(std::unique_ptr<CHidDevice> handle, const std::string& path)
{
    m_hDevice = std::move(handle);
    m_hDevice->GetReportLengths(m_nFeatureReportLen, m_nInputReportLen, m_nOutputReportLen);
    {
        std::lock_guard<std::mutex> pathLock(m_pathLock);
        m_devicePath = path;
    }
    m_bDeviceLost = false;
    m_bConnected = 1;
}

// Takes only the path lock, so a removal event need not wait for a transfer that holds the link
// lock. The handle is left alone here, since a transfer may be using it. An event for another path
// returns false and changes nothing.
bool CHid::NoteRemoved(const std::string& path)
{
    std::lock_guard<std::mutex> pathLock(m_pathLock);
    if (!m_bConnected || path.empty() || path != m_devicePath)
        return false;
    m_bDeviceLost = true;
    return true;
}

void CHid::Disconnect()
{
    std::lock_guard<std::recursive_mutex> lock(m_linkLock);
    m_bConnected = 0;
    m_hDevice.reset();
    m_bDeviceLost = false;
    std::lock_guard<std::mutex> pathLock(m_pathLock);
    m_devicePath.clear();
}

CHid::ConnectResult CHid::OpenAgain()
{
    std::lock_guard<std::recursive_mutex> lock(m_linkLock);
    if (Connected())
        return ConnectResult::Connected;

    std::vector<std::string> paths = m_backend.Enumerate();
    const std::string last = DevicePath();
    const auto it = std::find(paths.begin(), paths.end(), last);
    // Moves the path used last to the front and keeps the others in order: with c used last, a, b,
    // c is tried as c, a, b.
    if (it != paths.end())
        std::rotate(paths.begin(), it, it + 1);

    // Searching into a local handle leaves the old path in place when nothing is found, so the
    // next attempt still prefers it.
    std::unique_ptr<CHidDevice> handle;
    std::string path;
    const ConnectResult found = SearchPaths(paths, handle, &path);
    if (found != ConnectResult::Connected) {
        qCDebug(lcHid, "My Device not detected.");
        return found;
    }
    qCDebug(lcHid, "My Device detected.");
    Adopt(std::move(handle), path);
    return ConnectResult::Connected;
}

// Opens each path briefly to identify it, with at most one such handle at a time. The current
// device stays as it is, but its transfers wait on the link lock until the listing is done.
std::vector<std::string> CHid::FindProgrammers()
{
    std::lock_guard<std::recursive_mutex> lock(m_linkLock);
    std::vector<std::string> found;
    std::unique_ptr<CHidDevice> handle;
    for (const std::string& path : m_backend.Enumerate()) {
        if (CheckPath(path, handle) == Check::Match)
            found.push_back(path);
        handle.reset();
    }
    qCDebug(lcHid, "programmers found: %d", static_cast<int>(found.size()));
    return found;
}

CHid::ConnectResult CHid::OpenAt(const std::string& path)
{
    std::lock_guard<std::recursive_mutex> lock(m_linkLock);
    std::unique_ptr<CHidDevice> handle;
    const Check check = CheckPath(path, handle);
    // A failed check returns before Adopt, so the device in use stays in use.
    if (check != Check::Match) {
        qCDebug(lcHid, "My Device not detected.");
        return check == Check::Refused ? ConnectResult::Refused : ConnectResult::NotFound;
    }
    qCDebug(lcHid, "My Device detected.");
    Adopt(std::move(handle), path);
    return ConnectResult::Connected;
}

std::string CHid::DevicePath() const
{
    std::lock_guard<std::mutex> pathLock(m_pathLock);
    return m_devicePath;
}

// Zeroes the buffer and makes it at least 9 bytes long, so copying 8 bytes at offset 1 stays
// inside it even if the device gave a shorter length.
std::vector<uint8_t>& CHid::ReportBuffer(std::vector<uint8_t>& buffer, int length)
{
    buffer.assign(static_cast<size_t>(std::max(length, kMinReportLen)), 0);
    return buffer;
}

CHid::Transfer CHid::SendFeatureBlock(const uint8_t* data, uint8_t length)
{
    std::lock_guard<std::recursive_mutex> lock(m_linkLock);
    if (!m_bConnected || !m_hDevice)
        return Transfer::NotOpen;

    std::vector<uint8_t>& report = ReportBuffer(m_featureBuffer, m_nFeatureReportLen);
    for (int i = 0; i < ReportCount(length); ++i) {
        std::fill(report.begin(), report.end(), 0);
        // Copies whole 8-byte blocks, so data must be readable up to 8 * ReportCount(length)
        // bytes. Byte 0, the report number, stays 0.
        std::memcpy(&report[1], data + 8 * i, 8);
        if (!m_hDevice->SendFeatureReport(report.data(), report.size())) {
            m_bDeviceLost = true;
            return Transfer::Gone;
        }
    }
    return Transfer::Ok;
}

CHid::Transfer CHid::ReadInputBlock(uint8_t* data, uint8_t length, int& reportsRead, int waitMs)
{
    reportsRead = 0;
    std::lock_guard<std::recursive_mutex> lock(m_linkLock);
    if (!m_bConnected || !m_hDevice)
        return Transfer::NotOpen;

    // A waitMs of 0 or less selects the default timeout. The wait applies to each report, so a
    // block of three reports at 100 ms can take about 300 ms.
    const int wait = waitMs > 0 ? waitMs : m_nTimeout.load();
    std::vector<uint8_t>& report = ReportBuffer(m_inputBuffer, m_nInputReportLen);
    for (int i = 0; i < ReportCount(length); ++i) {
        std::fill(report.begin(), report.end(), 0);
        const int got = m_hDevice->ReadInputReport(report.data(), report.size(), wait);
        if (got < 0) {
            m_bDeviceLost = true;
            return Transfer::Gone;
        }
        // Blocks already received stay in data, and reportsRead tells the caller how many are
        // valid.
        if (got == 0)
            return Transfer::Timeout;
        std::memcpy(data + 8 * i, &report[1], 8);
        ++reportsRead;
    }
    return Transfer::Ok;
}

CHid::Transfer CHid::SendOutputBlock(const uint8_t* data, uint8_t length)
{
    std::lock_guard<std::recursive_mutex> lock(m_linkLock);
    if (!m_bConnected || !m_hDevice)
        return Transfer::NotOpen;

    std::vector<uint8_t>& report = ReportBuffer(m_outputBuffer, m_nOutputReportLen);
    for (int i = 0; i < ReportCount(length); ++i) {
        std::fill(report.begin(), report.end(), 0);
        std::memcpy(&report[1], data + 8 * i, 8);
        // The timeout is passed anew for each report. A failure ends the block at once, though
        // earlier reports have already been sent.
        if (!m_hDevice->SendOutputReport(report.data(), report.size(), m_nTimeout))
            return Transfer::Gone;
    }
    return Transfer::Ok;
}

CHid::Transfer CHid::ReadFeatureBlock(uint8_t* dest)
{
    std::lock_guard<std::recursive_mutex> lock(m_linkLock);
    if (!m_bConnected || !m_hDevice)
        return Transfer::NotOpen;

    uint8_t report[kMinReportLen] = {};
    const bool ok = m_hDevice->GetFeatureReport(report, sizeof report);
    // Copied even when the read failed, so dest must have room for 8 bytes and its content counts
    // only when the result is Ok.
    std::memcpy(dest, &report[1], 8);
    return ok ? Transfer::Ok : Transfer::Gone;
}

int CHid::DiscardInputReports()
{
    std::lock_guard<std::recursive_mutex> lock(m_linkLock);
    if (!m_bConnected || !m_hDevice)
        return 0;

    std::vector<uint8_t>& report = ReportBuffer(m_inputBuffer, m_nInputReportLen);
    int dropped = 0;
    int got = 0;
    // A wait of 0 makes each read a poll, so the loop ends once the queue is empty, on an error,
    // or after 64 reports. Stopping at that limit leaves got positive, so a busy device is not
    // taken for a lost one.
    while (dropped < kMaxDiscard && (got = m_hDevice->ReadInputReport(report.data(), report.size(), 0)) > 0)
        ++dropped;
    // A poll that finds the device gone says so, as any read does.
    if (got < 0)
        m_bDeviceLost = true;
    if (dropped)
        qCDebug(lcHid, "discarded %d stale input report(s)", dropped);
    return dropped;
}
