#include "base/atomicsave.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QRandomGenerator>

namespace {

// The folder part of a local path: "." for a bare name, "/" for a file in
// the root.
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Six letters and digits, as mkstemp's "XXXXXX".
std::string RandomSuffix()
{
    static const char chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix(6, 'X');
    for (char& c : suffix)
        c = chars[QRandomGenerator::global()->bounded(int(sizeof chars - 1))];
    return suffix;
}

// The open temporary file; removed unless released.
class TemporaryFile {
public:
    ~TemporaryFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }

    // Makes a new file "<target>.XXXXXX"; false with errno set.
    bool Create(const std::string& target, mode_t mode)
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string path = target + "." + RandomSuffix();
            m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (m_fd >= 0) {
                m_path = path;
                return true;
            }
            if (errno != EEXIST)
                return false;
        }
        return false; // errno is EEXIST
    }

    int Fd() const { return m_fd; }
    const std::string& Path() const { return m_path; }

    // Closes the file; false with errno set. The file stays to be removed.
    bool Close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

    // The file has been renamed into place: nothing to remove.
    void Release() { m_path.clear(); }

private:
    int m_fd = -1;
    std::string m_path;
};

bool WriteAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) { // not for a regular file; do not spin
            errno = EIO;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

bool SyncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced;
}

} // namespace

SaveResult SaveResult::FromErrno(int errnoValue)
{
    // The "C" locale's texts: the same words in every locale.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    const char* text = c ? strerror_l(errnoValue, c) : nullptr;
    return Failure(text ? std::string(text) : "error " + std::to_string(errnoValue));
}

SaveResult SaveFileAtomically(const QString& path, const std::string& bytes)
{
    if (path.isEmpty())
        return SaveResult::FromErrno(ENOENT);
    const std::string target = QFile::encodeName(path).toStdString();

    // The permission bits of the file replaced; a new file gets what any
    // program's new file gets (0666 less the umask, applied by open).
    mode_t mode = 0666;
    bool keepMode = false;
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return SaveResult::FromErrno(EISDIR);
        if (S_ISREG(st.st_mode)) {
            mode = st.st_mode & 0777;
            keepMode = true;
        }
    } else if (errno != ENOENT) {
        return SaveResult::FromErrno(errno);
    }

    TemporaryFile temporary;
    if (!temporary.Create(target, mode))
        return SaveResult::FromErrno(errno);
    if (keepMode && ::fchmod(temporary.Fd(), mode) != 0)
        return SaveResult::FromErrno(errno);
    if (!WriteAll(temporary.Fd(), bytes))
        return SaveResult::FromErrno(errno);
    if (::fsync(temporary.Fd()) != 0)
        return SaveResult::FromErrno(errno);
    if (!temporary.Close())
        return SaveResult::FromErrno(errno);
    if (::rename(temporary.Path().c_str(), target.c_str()) != 0)
        return SaveResult::FromErrno(errno);
    temporary.Release();
    if (!SyncFolder(FolderOf(target)))
        return SaveResult::FromErrno(errno);
    return SaveResult();
}
