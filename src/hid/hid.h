#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QLoggingCategory>

#include "hid/hidbackend.h"

class QObject;

// Trace lines of the device search. Debug output only and off by default;
// turn them on with QT_LOGGING_RULES="quelmar.hid.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcHid)

// Finds the programmer among the machine's HID devices, opens it and moves
// blocks of bytes to and from it, 8 payload bytes per report: feature reports
// towards the programmer, input reports back from it.
//
// Every call on the device handle is made under m_linkLock, so the link can
// be used from the user-interface thread and a timer thread alike.
class CHid {
public:
    CHid(QObject* pOwner, CHidBackend& backend);
    virtual ~CHid();

    CHid(const CHid&) = delete;
    CHid& operator=(const CHid&) = delete;

    // How a search for the programmer ended.
    enum class ConnectResult {
        Connected, // found and opened, or (OpenAgain) still open and usable
        NotFound,  // no device with the programmer's ids and strings
        Refused,   // a device with its ids refused to give its strings
    };

    // How a block transfer went.
    enum class Transfer {
        Ok,
        Timeout,    // an input report did not come within m_nTimeout
        Gone,       // the device refused a report or failed a read
        NotOpen,    // no device is open; nothing was tried
    };

    // Finds the programmer and opens it; Connected at once while one is
    // open.
    ConnectResult Open();
    // Connect(): 1 when the programmer was found and opened, 0 when not.
    int Connect() { return Open() == ConnectResult::Connected ? 1 : 0; }

    // Unplug and plug in again. m_bConnected says a device was opened and
    // stays 1 until Disconnect(); requests on a device that went away keep
    // going to it and fail as they always did. On top of that:

    // True while the open device is usable: one is open, and no send or read
    // since it was opened found it gone, nor was its removal noted.
    bool Connected() const { return m_bConnected && !m_bDeviceLost; }
    bool DeviceLost() const { return m_bDeviceLost; }
    // Seconds on the devices' clock (the backend's): the time base of every
    // stamp the link takes.
    double NowSeconds() const { return m_backend.NowSeconds(); }
    // A removal announced for path (a device event): marks the open device
    // lost when it is the one. True when it was.
    bool NoteRemoved(const std::string& path);
    // Closes the device; m_bConnected becomes 0.
    void Disconnect();
    // Nothing to do (Connected) while Connected(). Otherwise the search of
    // Open() again, ids and strings checked, with the path last open tried
    // first (a programmer plugged in again mostly gets its old path back, so
    // a choice among several survives it). A match replaces the device. No
    // match leaves the link as it was, lost device and all.
    ConnectResult OpenAgain();
    int Reconnect() { return OpenAgain() == ConnectResult::Connected ? 1 : 0; }
    // Paths of every programmer present (ids and strings checked), in
    // enumeration order; the open device counts if it is present.
    std::vector<std::string> FindProgrammers();
    // Opens the programmer at path after the same checks; it replaces the
    // open device. Anything else leaves the link as it was.
    ConnectResult OpenAt(const std::string& path);
    int ConnectTo(const std::string& path) { return OpenAt(path) == ConnectResult::Connected ? 1 : 0; }
    // The open device's path; empty before the first connection and after
    // Disconnect().
    std::string DevicePath() const;

    // Block operations. A block of length L travels in ceil(L / 8) reports,
    // and the caller's buffer must hold that many times 8 bytes.
    Transfer SendFeatureBlock(const uint8_t* data, uint8_t length);
    // reportsRead: the reports stored at data before the transfer ended.
    // waitMs: the wait for each report, 0 for m_nTimeout.
    Transfer ReadInputBlock(uint8_t* data, uint8_t length, int& reportsRead, int waitMs = 0);
    Transfer SendOutputBlock(const uint8_t* data, uint8_t length);
    // One feature report's 8 payload bytes into dest.
    Transfer ReadFeatureBlock(uint8_t* dest);

    // The block operations as integer codes: 0 on success, 2 on failure.
    int WriteFeatureReports(const uint8_t* data, uint8_t length) { return Code(SendFeatureBlock(data, length)); }
    int ReadInputReports(uint8_t* data, uint8_t length)
    {
        int reportsRead = 0;
        return Code(ReadInputBlock(data, length, reportsRead));
    }
    int WriteOutputReports(const uint8_t* data, uint8_t length) { return Code(SendOutputBlock(data, length)); }
    int ReadFeatureReport(uint8_t* dest) { return Code(ReadFeatureBlock(dest)); }

    // Drops input reports that are already waiting, so that a late reply to
    // an earlier request is never taken for the reply to the next one.
    // Returns the number of reports dropped. A poll that finds the device
    // gone marks it lost (DeviceLost()).
    int DiscardInputReports();

    // Number of reports a block of `length` bytes takes.
    static int ReportCount(uint8_t length) { return length / 8 + (length % 8 ? 1 : 0); }

    // Converts a zero-terminated string of 16-bit units in place into 8-bit
    // characters: units below 0x100 keep their low byte, any other becomes
    // '?'. `units` bounds the buffer.
    static void WideToNarrow(char16_t* buffer, size_t units);

    // Read by the shell and the pages: whether the programmer is open, and
    // the per-report wait in milliseconds.
    std::atomic<int> m_bConnected{0};
    std::atomic<int> m_nTimeout{500};
    // What the open device reported, and whether notices were registered.
    int m_bNotifyRegistered = 0;
    int m_nFeatureReportLen = 0;
    int m_nInputReportLen = 0;
    int m_nOutputReportLen = 0;

protected:
    QObject* m_pOwner;
    // The identity searched for.
    char m_szManufacturer[64];
    char m_szProduct[64];
    uint16_t m_nVendorId = 0x16C0;
    uint16_t m_nProductId = 0x05DF;
    std::unique_ptr<CHidDevice> m_hDevice;
    void* m_hDevNotify = nullptr;

    // The search over the machine's devices. path, when given, gets the
    // path of the device found.
    ConnectResult Search(std::unique_ptr<CHidDevice>& handle, std::string* path = nullptr);
    // Search() as integer codes: 0 found and open, 2 a device with matching
    // ids refused a string, 3 not found.
    int FindDevice(std::unique_ptr<CHidDevice>& handle, std::string* path = nullptr);

    // Device notifications are not used on this platform; always 0.
    int RegisterNotification();

    // Held for the whole of each block operation; CServoUsb also holds it
    // across a request and its reply.
    std::recursive_mutex m_linkLock;

private:
    static int Code(Transfer transfer) { return transfer == Transfer::Ok ? 0 : 2; }

    // How one path fared in the search.
    enum class Check {
        Match,
        NoIdMatch,   // not opened, or other ids
        Refused,     // matching ids; a string was refused
        OtherString, // matching ids; another maker or product
    };
    Check CheckPath(const std::string& path, std::unique_ptr<CHidDevice>& handle);
    // The search over paths in the order given; as Search().
    ConnectResult SearchPaths(const std::vector<std::string>& paths, std::unique_ptr<CHidDevice>& handle,
                    std::string* found);
    // Makes handle, which passed the checks, the open device; link lock held.
    void Adopt(std::unique_ptr<CHidDevice> handle, const std::string& path);

    // Set by a transfer that finds the device gone or by NoteRemoved();
    // cleared when a device is opened.
    std::atomic<bool> m_bDeviceLost{false};
    mutable std::mutex m_pathLock; // m_devicePath only: never waits for a request
    std::string m_devicePath;

    // Report buffers sized to the device's report lengths (at least 9 bytes).
    std::vector<uint8_t>& ReportBuffer(std::vector<uint8_t>& buffer, int length);

    CHidBackend& m_backend;
    std::vector<uint8_t> m_featureBuffer;
    std::vector<uint8_t> m_inputBuffer;
    std::vector<uint8_t> m_outputBuffer;
};
