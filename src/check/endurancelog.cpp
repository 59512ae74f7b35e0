/*
 * Appends whole lines to a regular file through POSIX calls and counts the bytes added. Open() has
 * to succeed before the other calls, and m_size marks the end of the last whole line, to which
 * Write() cuts back a line that fails halfway.
 */
#include "check/endurancelog.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/atomicsave.h"
#include "check/endurance.h"

CEnduranceLog::~CEnduranceLog()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CEnduranceLog::Open(const std::string& path, std::string& why)
{
    m_path = path;
    m_fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (m_fd < 0)
        return Fail("cannot open", why);
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        return Fail("cannot open", why);
    if (!S_ISREG(st.st_mode)) {
        why = "cannot write the log " + m_path + ": not a regular file";
        return false;
    }
    m_size = st.st_size;
    return st.st_size > 0 || Write(EnduranceCsvHeader() + "\n", why);
}

bool CEnduranceLog::Write(const std::string& line, std::string& why)
{
    for (size_t done = 0; done < line.size();) {
        const ssize_t n = ::write(m_fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            Fail("cannot write", why);
            // With m_size 500 and 30 of 80 bytes out, the cut goes back to 500 and the 30 leave
            // the count; Fail() ran first, while errno was still the write's.
            if (done && ::ftruncate(m_fd, m_size) == 0)
                m_bytes -= done;
            return false;
        }
        done += size_t(n);
        m_bytes += size_t(n);
    }
    m_size += off_t(line.size());
    return true;
}

bool CEnduranceLog::Sync(std::string& why)
{
    return ::fdatasync(m_fd) == 0 || Fail("cannot sync", why);
}

bool CEnduranceLog::Close(std::string& why)
{
    const int fd = m_fd;
    // Cleared before the close, so the destructor does not close the descriptor a second time.
    m_fd = -1;
    return ::close(fd) == 0 || Fail("cannot close", why);
}

bool CEnduranceLog::Fail(const char* what, std::string& why)
{
    const int e = errno;
    why = std::string(what) + " the log " + m_path + ": " + SaveResult::FromErrno(e).error();
    return false;
}
