/*
 * Puts hidapi behind the CHidBackend and CHidDevice interfaces. The backend lists interface paths
 * and opens one of them; the device object it returns owns the hidapi handle and closes it when
 * destroyed. On the way through, library results take the form the interfaces promise: wide
 * strings become 16-bit units, negative returns become false or -1, and input payloads get a
 * report ID byte in front. The backend's lifetime brackets hidapi's own start and end, so it
 * should outlive the devices it opens.
 */
#include "hidapi/hidapibackend.h"

#include <cerrno>
#include <cwchar>

#include <hidapi/hidapi.h>

namespace {

// hidapi has no call for report lengths; the programmer's reports are all
// 9 bytes (report ID 0 and 8 payload bytes).
constexpr int kReportLen = 9;
// Counted in wchar_t elements, the terminator included, as hidapi's string calls expect.
constexpr size_t kMaxString = 256;

// Copies a wchar_t string (UTF-32 on Linux) into 16-bit units, writing
// characters beyond the 16-bit range as surrogate pairs.
void ToUnits(const wchar_t* text, char16_t* buffer, size_t units)
{
    if (units == 0)
        return;
    size_t out = 0;
    // out + 1 < units keeps one unit free, so the terminator after the loop fits even when the
    // text is cut short.
    for (const wchar_t* p = text; *p && out + 1 < units; ++p) {
        const auto c = static_cast<uint32_t>(*p);
        if (c > 0xFFFF && c <= 0x10FFFF) {
            // A pair takes two units besides the terminator. When they do not fit the text ends
            // here, so that no half pair is written.
            if (out + 2 >= units)
                break;
            // For example U+1F600: less 0x10000 it is 0xF600, whose upper bits give 0xD83D and
            // whose lower ten give 0xDE00.
            buffer[out++] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            buffer[out++] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            // A value above 0x10FFFF is no character and becomes the replacement character.
            buffer[out++] = static_cast<char16_t>(c > 0xFFFF ? 0xFFFD : c);
        }
    }
    buffer[out] = 0;
}

class CHidApiDevice : public CHidDevice {
public:
    explicit CHidApiDevice(hid_device* device)
        : m_device(device)
    {
    }
    ~CHidApiDevice() override { hid_close(m_device); }

    bool GetAttributes(uint16_t& vendorId, uint16_t& productId) override
    {
        // The structure belongs to the device handle, so it is not freed here.
        hid_device_info* info = hid_get_device_info(m_device);
        if (!info)
            return false;
        vendorId = info->vendor_id;
        productId = info->product_id;
        return true;
    }

    bool GetManufacturerString(char16_t* buffer, size_t units) override
    {
        wchar_t text[kMaxString] = {};
        if (hid_get_manufacturer_string(m_device, text, kMaxString) != 0)
            return false;
        ToUnits(text, buffer, units);
        return true;
    }

    bool GetProductString(char16_t* buffer, size_t units) override
    {
        wchar_t text[kMaxString] = {};
        if (hid_get_product_string(m_device, text, kMaxString) != 0)
            return false;
        ToUnits(text, buffer, units);
        return true;
    }

    void GetReportLengths(int& featureLen, int& inputLen, int& outputLen) override
    {
        featureLen = inputLen = outputLen = kReportLen;
    }

    bool SendFeatureReport(const uint8_t* report, size_t length) override
    {
        return hid_send_feature_report(m_device, report, length) >= 0;
    }

    int ReadInputReport(uint8_t* report, size_t length, int timeoutMs) override
    {
        // There must be room for the ID byte and at least one payload byte.
        if (length < 2)
            return -1;
        // Without numbered reports hidapi delivers the payload alone.
        const int n = hid_read_timeout(m_device, report + 1, length - 1, timeoutMs);
        if (n < 0)
            return -1;
        if (n == 0)
            return 0;
        report[0] = 0;
        return 1;
    }

    bool SendOutputReport(const uint8_t* report, size_t length, int /*timeoutMs*/) override
    {
        return hid_write(m_device, report, length) >= 0;
    }

    bool GetFeatureReport(uint8_t* report, size_t length) override
    {
        return hid_get_feature_report(m_device, report, length) >= 0;
    }

private:
    hid_device* m_device;
};

} // namespace

CHidApiBackend::CHidApiBackend()
{
    hid_init();
}

CHidApiBackend::~CHidApiBackend()
{
    hid_exit();
}

std::vector<std::string> CHidApiBackend::Enumerate()
{
    std::vector<std::string> paths;
    // Zero for both ids matches every device; choosing by id is left to the caller.
    hid_device_info* list = hid_enumerate(0, 0);
    for (hid_device_info* d = list; d; d = d->next) {
        if (d->path)
            paths.emplace_back(d->path);
    }
    hid_free_enumeration(list);
    return paths;
}

std::unique_ptr<CHidDevice> CHidApiBackend::Open(const std::string& path, int& error)
{
    // Cleared first, so that a failure that sets no errno is not reported with an older one. The
    // error can then be 0, and nullptr alone is the sign of failure.
    errno = 0;
    hid_device* device = hid_open_path(path.c_str());
    if (!device) {
        error = errno;
        return nullptr;
    }
    error = 0;
    return std::make_unique<CHidApiDevice>(device);
}

std::string CHidApiBackend::LibraryVersion()
{
    return std::string("hidapi ") + hid_version_str() + " (hidraw)";
}
