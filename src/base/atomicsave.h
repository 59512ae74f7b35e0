#pragma once

#include <string>
#include <utility>

#include <QString>

// How a save went: saved, or not, with the reason in the system's words
// ("No space left on device", "File too large", "Permission denied"...),
// always in English whatever the locale.
class [[nodiscard]] SaveResult {
public:
    // Saved.
    SaveResult() = default;
    static SaveResult Failure(std::string error) { return SaveResult(std::move(error)); }
    // The system's text for `errnoValue`, in English.
    static SaveResult FromErrno(int errnoValue);

    bool ok() const { return m_ok; }
    // Why the save failed; empty when it did not.
    const std::string& error() const { return m_error; }

private:
    explicit SaveResult(std::string error) : m_ok(false), m_error(std::move(error)) {}

    bool m_ok = true;
    std::string m_error;
};

// Writes `bytes` to `path` so that the file is either wholly replaced or left
// as it was, byte for byte:
//   - a new file "<path>.XXXXXX" is made beside it (never through a symbolic
//     link), with the permission bits of the file it replaces, or
//     0666 less the umask for a new one;
//   - every byte is written (short writes and interrupted calls resumed,
//     each call checked), the file is flushed to the disk (fsync) and closed;
//   - it is renamed over `path`: a symbolic link at `path` is replaced
//     itself, its target is never written;
//   - the folder is flushed, so that the rename outlives a crash.
// On any failure the temporary file is removed and the result says why. Only
// a failure to flush the folder comes after the rename: the new bytes are in
// place then, but the save is reported as failed, since a crash could still
// lose it.
SaveResult SaveFileAtomically(const QString& path, const std::string& bytes);
