#pragma once

#include <cstddef>
#include <string>

#include <sys/types.h>

// The endurance run's CSV log: opened for appending, never through a
// symbolic link (O_NOFOLLOW); each row goes to the file in one write as it
// comes (a kill loses at most the row being written, and a row the disk
// refuses is cut back off), and the file is synced to the disk when asked.
// Every failure says what could not be done to which file. POSIX only.
class CEnduranceLog {
public:
    ~CEnduranceLog();

    // Opens `path`, writing the header into an empty file.
    bool Open(const std::string& path, std::string& why);
    // The line whole, or (as far as the file lets itself be cut back)
    // nothing of it.
    bool Write(const std::string& line, std::string& why);
    bool Sync(std::string& why);
    bool Close(std::string& why);

    size_t Bytes() const { return m_bytes; }

private:
    bool Fail(const char* what, std::string& why);

    std::string m_path;
    int m_fd = -1;
    off_t m_size = 0;   // the file's, after the last whole line
    size_t m_bytes = 0; // written by this run
};
