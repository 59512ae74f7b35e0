#include "hid/hid.h"

#include <algorithm>
#include <cstring>

Q_LOGGING_CATEGORY(lcHid, "quelmar.hid", QtInfoMsg)

namespace {
constexpr size_t kStringUnits = 256; // a 512-byte string buffer
constexpr int kMinReportLen = 9;
// A device that keeps streaming reports must not hold a request forever.
constexpr int kMaxDiscard = 64;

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
    CopyBounded(m_szManufacturer, sizeof m_szManufacturer, "BRELIK");
    CopyBounded(m_szProduct, sizeof m_szProduct, "Quelmar");
}

CHid::~CHid()
{
    std::lock_guard<std::recursive_mutex> lock(m_linkLock);
    m_hDevNotify = nullptr;
    m_hDevice.reset();
}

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

int CHid::FindDevice(std::unique_ptr<CHidDevice>& handle)
{
    int result = 3;
    handle.reset();

    const std::vector<std::string> paths = m_backend.Enumerate();
    char16_t text[kStringUnits];
    bool matched = false;

    for (const std::string& path : paths) {
        handle.reset();

        qCDebug(lcHid, "checking HID path \"%s\"", path.c_str());
        int error = 0;
        handle = m_backend.Open(path, error);
        if (!handle) {
            qCDebug(lcHid, "opening failed: %d", error);
            continue;
        }

        uint16_t vendorId = 0;
        uint16_t productId = 0;
        if (!handle->GetAttributes(vendorId, productId))
            vendorId = productId = 0;
        qCDebug(lcHid, "device attributes: vid=%d pid=%d", vendorId, productId);
        if (vendorId != m_nVendorId || productId != m_nProductId)
            continue;

        result = 3;

        std::fill(std::begin(text), std::end(text), u'\0');
        if (!handle->GetManufacturerString(text, kStringUnits)) {
            qCDebug(lcHid, "error obtaining vendor name");
            result = 2;
            continue;
        }
        WideToNarrow(text, kStringUnits);
        const char* narrow = reinterpret_cast<const char*>(text);
        qCDebug(lcHid, "vendorName = \"%s\"", narrow);
        if (std::strcmp(narrow, m_szManufacturer) != 0)
            continue;

        std::fill(std::begin(text), std::end(text), u'\0');
        if (!handle->GetProductString(text, kStringUnits)) {
            qCDebug(lcHid, "error obtaining product name");
            result = 2;
            continue;
        }
        WideToNarrow(text, kStringUnits);
        qCDebug(lcHid, "productName = \"%s\"", narrow);
        if (std::strcmp(narrow, m_szProduct) == 0) {
            matched = true;
            break;
        }
    }

    if (!matched)
        handle.reset();
    return matched ? 0 : result;
}

int CHid::RegisterNotification()
{
    m_hDevNotify = nullptr;
    return 0;
}

int CHid::Connect()
{
    std::lock_guard<std::recursive_mutex> lock(m_linkLock);
    if (m_bConnected)
        return 1;

    const int found = FindDevice(m_hDevice);
    if (!m_bNotifyRegistered) {
        RegisterNotification();
        m_bNotifyRegistered = 1;
    }
    if (found != 0) {
        qCDebug(lcHid, "My Device not detected.");
        m_bConnected = 0;
        return 0;
    }

    qCDebug(lcHid, "My Device detected.");
    m_bConnected = 1;
    m_hDevice->GetReportLengths(m_nFeatureReportLen, m_nInputReportLen, m_nOutputReportLen);
    return 1;
}

std::vector<uint8_t>& CHid::ReportBuffer(std::vector<uint8_t>& buffer, int length)
{
    buffer.assign(static_cast<size_t>(std::max(length, kMinReportLen)), 0);
    return buffer;
}

int CHid::WriteFeatureReports(const uint8_t* data, uint8_t length)
{
    return SendFeatureBlock(data, length) == Transfer::Ok ? 0 : 2;
}

CHid::Transfer CHid::SendFeatureBlock(const uint8_t* data, uint8_t length)
{
    std::lock_guard<std::recursive_mutex> lock(m_linkLock);
    if (!m_bConnected || !m_hDevice)
        return Transfer::NotOpen;

    std::vector<uint8_t>& report = ReportBuffer(m_featureBuffer, m_nFeatureReportLen);
    for (int i = 0; i < ReportCount(length); ++i) {
        std::fill(report.begin(), report.end(), 0);
        std::memcpy(&report[1], data + 8 * i, 8);
        if (!m_hDevice->SendFeatureReport(report.data(), report.size()))
            return Transfer::Gone;
    }
    return Transfer::Ok;
}

int CHid::ReadInputReports(uint8_t* data, uint8_t length)
{
    int reportsRead = 0;
    return ReadInputBlock(data, length, reportsRead) == Transfer::Ok ? 0 : 2;
}

CHid::Transfer CHid::ReadInputBlock(uint8_t* data, uint8_t length, int& reportsRead)
{
    reportsRead = 0;
    std::lock_guard<std::recursive_mutex> lock(m_linkLock);
    if (!m_bConnected || !m_hDevice)
        return Transfer::NotOpen;

    std::vector<uint8_t>& report = ReportBuffer(m_inputBuffer, m_nInputReportLen);
    for (int i = 0; i < ReportCount(length); ++i) {
        std::fill(report.begin(), report.end(), 0);
        const int got = m_hDevice->ReadInputReport(report.data(), report.size(), m_nTimeout);
        if (got < 0)
            return Transfer::Gone;
        if (got == 0)
            return Transfer::Timeout;
        std::memcpy(data + 8 * i, &report[1], 8);
        ++reportsRead;
    }
    return Transfer::Ok;
}

int CHid::WriteOutputReports(const uint8_t* data, uint8_t length)
{
    std::lock_guard<std::recursive_mutex> lock(m_linkLock);
    if (!m_bConnected || !m_hDevice)
        return 2;

    std::vector<uint8_t>& report = ReportBuffer(m_outputBuffer, m_nOutputReportLen);
    for (int i = 0; i < ReportCount(length); ++i) {
        std::fill(report.begin(), report.end(), 0);
        std::memcpy(&report[1], data + 8 * i, 8);
        if (!m_hDevice->SendOutputReport(report.data(), report.size(), m_nTimeout))
            return 2;
    }
    return 0;
}

int CHid::ReadFeatureReport(uint8_t* dest)
{
    std::lock_guard<std::recursive_mutex> lock(m_linkLock);
    if (!m_bConnected || !m_hDevice)
        return 2;

    uint8_t report[kMinReportLen] = {};
    const bool ok = m_hDevice->GetFeatureReport(report, sizeof report);
    std::memcpy(dest, &report[1], 8);
    return ok ? 0 : 2;
}

int CHid::DiscardInputReports()
{
    std::lock_guard<std::recursive_mutex> lock(m_linkLock);
    if (!m_bConnected || !m_hDevice)
        return 0;

    std::vector<uint8_t>& report = ReportBuffer(m_inputBuffer, m_nInputReportLen);
    int dropped = 0;
    while (dropped < kMaxDiscard && m_hDevice->ReadInputReport(report.data(), report.size(), 0) > 0)
        ++dropped;
    if (dropped)
        qCDebug(lcHid, "discarded %d stale input report(s)", dropped);
    return dropped;
}
