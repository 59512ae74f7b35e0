#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The seam between CHid and the machine's HID devices. The program uses the
// hidapi implementation (CHidApiBackend); the simulated programmer in sim/
// implements the same two interfaces, so everything above this seam runs
// unchanged against either.
//
// CHid calls these only with its link lock held, so implementations need not
// guard against concurrent calls on one device.

// One opened HID device interface. Destroying it closes the device.
class CHidDevice {
public:
    virtual ~CHidDevice() = default;

    // USB vendor and product id. false when they cannot be read.
    virtual bool GetAttributes(uint16_t& vendorId, uint16_t& productId) = 0;

    // The manufacturer / product string as 16-bit units, ending in a zero
    // unit, in a buffer of `units` units (the terminator included).
    // false when the device refuses the string.
    virtual bool GetManufacturerString(char16_t* buffer, size_t units) = 0;
    virtual bool GetProductString(char16_t* buffer, size_t units) = 0;

    // Report lengths in bytes, the report-ID byte included.
    virtual void GetReportLengths(int& featureLen, int& inputLen, int& outputLen) = 0;

    // Sends one feature report; report[0] is the report ID.
    // false when the system refuses it.
    virtual bool SendFeatureReport(const uint8_t* report, size_t length) = 0;

    // Waits at most timeoutMs for the next input report and stores it with
    // its report ID at report[0] (0x00) and the payload from report[1] on.
    // Returns 1 when a report was stored, 0 on time-out, -1 on error
    // (for example the device was unplugged). timeoutMs 0 polls.
    virtual int ReadInputReport(uint8_t* report, size_t length, int timeoutMs) = 0;

    // Sends one output report, waiting at most timeoutMs. false on failure.
    virtual bool SendOutputReport(const uint8_t* report, size_t length, int timeoutMs) = 0;

    // Gets the feature report whose ID is report[0] into report.
    // false when the system refuses.
    virtual bool GetFeatureReport(uint8_t* report, size_t length) = 0;
};

// The machine's HID device interfaces.
class CHidBackend {
public:
    virtual ~CHidBackend() = default;

    // Paths of the HID device interfaces present, in enumeration order.
    virtual std::vector<std::string> Enumerate() = 0;

    // Opens the interface at path for reading and writing. On failure
    // returns nullptr and sets error to a system error code.
    virtual std::unique_ptr<CHidDevice> Open(const std::string& path, int& error) = 0;

    // Seconds on the clock the devices live by: the machine's monotonic
    // clock, or a simulation's own (virtual) clock. The link stamps its
    // requests with it, so that a figure measured from the stamps is true
    // to the device's time whichever clock that is.
    virtual double NowSeconds() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
};
