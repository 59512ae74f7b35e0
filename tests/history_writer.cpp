// The writer that the crash test kills: adds history entries to a folder for
// as long as it lives, keeping the newest few, and says on its standard
// output what it has done:
//
//   "ready"     the store is open; entries follow
//   "A <id>"    the entry <id> has been added (Add returned)
//   "R <ms>"    entries older than <ms> (since 1970, UTC) are being removed
//   "F <text>"  an Add failed; the writer stops
//
//   history_writer FOLDER SEED

#include <cstdlib>
#include <string>

#include <unistd.h>

#include "history/historystore.h"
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

// The newest this many entries are kept, so the folder stays small however
// many writers come and go.
constexpr size_t KEEP = 16;

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    CHistoryStore store(QString::fromLocal8Bit(argv[1]));
    const auto seed = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    Say("ready");
    for (uint32_t number = 0;; ++number) {
        if (number % 8 == 0) {
            const HistoryList list = store.List();
            if (list.entries.size() > KEEP) {
                const QDateTime cutoff = list.entries[KEEP].time;
                Say("R " + std::to_string(cutoff.toMSecsSinceEpoch()));
                store.RemoveOlderThan(cutoff);
            }
        }
        HistoryEntry entry = CrashEntry(seed, number);
        QString error;
        if (!store.Add(entry, &error)) {
            Say("F " + error.toStdString());
            return 1;
        }
        Say("A " + entry.id.toStdString());
    }
}
