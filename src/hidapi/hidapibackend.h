#pragma once

#include <string>

#include "hid/hidbackend.h"

// The machine's HID devices through hidapi (hidraw backend on Linux).
class CHidApiBackend : public CHidBackend {
public:
    CHidApiBackend();
    ~CHidApiBackend() override;

    std::vector<std::string> Enumerate() override;
    std::unique_ptr<CHidDevice> Open(const std::string& path, int& error) override;

    // "hidapi 0.13.1 (hidraw)": the library the program runs on.
    static std::string LibraryVersion();
};
