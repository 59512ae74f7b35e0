// A writer of history entries into a history database, for the tests that
// kill it and that run several at once. Says on its standard output what it
// has done:
//
//   "ready"     the database is named; entries follow
//   "A <id> <ms>" the entry <id>, made at <ms>, has been added (Add returned)
//   "R <ms>"    entries older than <ms> (since 1970, UTC) are being removed
//   "F <text>"  an Add failed; the writer stops
//
//   history_writer FILE SEED            adds for as long as it lives, keeping
//                                       the newest few
//   history_writer FILE SEED COUNT [URL] adds COUNT entries and ends; with
//                                       URL, into that PostgreSQL database

#include <cstdlib>
#include <string>

#include <unistd.h>

#include "history/historydb.h"
#include "historycrash.h"

namespace {

// Each line goes out in one write: a kill comes before it or after it.
void Say(const std::string& line)
{
    const std::string text = line + '\n';
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n <= 0)
            std::_Exit(3);
        done += static_cast<size_t>(n);
    }
}

// The newest this many entries are kept, so the database stays small
// however many writers come and go.
constexpr size_t KEEP = 16;

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 5)
        return 2;
    const QString url = argc == 5 ? QString::fromLocal8Bit(argv[4]) : QString();
    CHistoryDb store(QString::fromLocal8Bit(argv[1]), url, QStringLiteral("history_writer"));
    const auto seed = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const long count = argc >= 4 ? std::strtol(argv[3], nullptr, 10) : -1;
    Say("ready");
    for (uint32_t number = 0; count < 0 || number < uint32_t(count); ++number) {
        if (count < 0 && number % 8 == 0) {
            const HistoryList list = store.List();
            if (list.entries.size() > KEEP) {
                const QDateTime cutoff = list.entries[KEEP].time;
                Say("R " + std::to_string(cutoff.toMSecsSinceEpoch()));
                store.RemoveOlderThan(cutoff);
            }
        }
        HistoryEntry entry = CrashEntry(seed, number);
        QString error;
        if (!(error = store.Add(entry).error).isEmpty()) {
            Say("F " + error.toStdString());
            return 1;
        }
        Say("A " + entry.id.toStdString() + " " + std::to_string(entry.time.toMSecsSinceEpoch()));
    }
    return 0;
}
