// The configuration history: what an entry costs to commit, how many entries
// four programs writing at once get through, and the History window at
// 100,000 entries, against the folder of entry files of earlier versions
// (CHistoryStore) on the same machine in the same run.
//
//   BM_Commit/<store>       one entry's commit: median and p99, with 1,000
//                           entries already in the store
//   BM_FourWriters/<store>  entries per second, four processes (this program
//                           again) writing 250 entries each into one store
//   BM_WindowAt100k         the History window over 100,000 entries: its
//                           opening, each filter, a jump to the last row, a
//                           new entry while shown, and the memory it takes
//   BM_OldStoreLoad         the old folder's Load at the size the commit run
//                           left it (what its window did on opening)
//
// <store>: sqlite (a file under $TMPDIR, on the machine's disk), postgresql
// (QUELMAR_TEST_PG_URL, as scripts/with-postgres.sh sets it; skipped without
// it) and old_store. The 100,000 entries are made in /dev/shm when it exists,
// since making them on a disk with a flush per entry takes minutes.
// Offscreen unless QT_QPA_PLATFORM says otherwise. About two minutes; run by
// hand: scripts/with-postgres.sh build/bench/bench_history

#include <unistd.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QComboBox>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>

#include "benchutil.h"
#include "history/configjournal.h"
#include "history/historydb.h"
#include "history/historystore.h"
#include "link/registers.h"
#include "pages/history/comparewindow.h"
#include "pages/history/historywindow.h"
#include "pages/program/servopg.h"
#include "simlink.h"

using namespace benchutil;

namespace {

constexpr int PRELOAD = 1000;
constexpr int COMMITS = 200;
// Four writers with 250 entries each should leave 1000 entries, the number to compare with the
// "stored" column of the summary.
constexpr int WRITERS = 4;
constexpr int EACH = 250;
constexpr int WINDOW_ENTRIES = 100000;

// Set first thing in main, before any benchmark runs. BM_FourWriters hands it to execl, which
// takes it as a path and does not search PATH.
char* g_self = nullptr;

QString PgUrl()
{
    return qEnvironmentVariable("QUELMAR_TEST_PG_URL");
}

// Makes entry n the same way on every run. REG_P_RUN holds n modulo 256, so two entries in a row
// never carry the same image. n % 3 picks the sort: a read, a write of one register, or a write of
// the whole block. Entry 4 has 4 in both registers and is the write "SET PID 4"; 100,000 entries
// hold 33,334 reads and 33,333 of each write.
HistoryEntry MakeEntry(int n)
{
    RegisterImage registers{};
    LoadConfigDefaults(registers.data());
    HistoryImage image = HistoryImageOf(registers.data());
    image[REG_P_RUN] = uint8_t(n);
    image[REG_DEAD_BAND_1] = uint8_t(n % 7);
    if (n % 3 == 0)
        return MakeReadEntry(image);
    if (n % 3 == 1)
        return MakeWrittenEntry(image, {{REG_P_RUN, {image[REG_P_RUN]}}},
                                QStringLiteral("SET PID %1").arg(n));
    return MakeWrittenEntry(image, {{WRITE_ALL_START, std::vector<uint8_t>(image.begin() + WRITE_ALL_START,
                                                                           image.begin() + WRITE_ALL_START
                                                                               + WRITE_ALL_COUNT)}},
                            QStringLiteral("quelmar-cli batch master.dat, servo %1").arg(n));
}

// One store of each kind behind one call.
struct Store {
    // OpenStore fills exactly one of the two pointers, and Add and the counting in BM_FourWriters
    // choose their path by whether db is null.
    std::unique_ptr<CHistoryDb> db;
    std::unique_ptr<CHistoryStore> old;

    bool Add(HistoryEntry entry, QString* why)
    {
        // The two stores report failure differently: the old one returns a bool and takes the
        // text's address, the database returns a result whose error text is empty on success. Here
        // why must not be null, since the database path writes through it in either case.
        if (!db)
            return old->Add(entry, why);
        *why = db->Add(entry).error;
        return why->isEmpty();
    }
};

// kind: 0 sqlite, 1 postgresql, 2 old_store. The folder is the SQLite file's
// or the old store's.
Store OpenStore(int kind, const QString& folder, const QString& program = QStringLiteral("bench_history"))
{
    // Only the database gets the program name, so entries can be picked out by writer there but
    // not in the old store. The kinds 0 and 1 differ just in the URL, which is empty for SQLite.
    Store store;
    if (kind == 2)
        store.old = std::make_unique<CHistoryStore>(folder + QStringLiteral("/history"));
    else
        store.db = std::make_unique<CHistoryDb>(folder + QStringLiteral("/history.sqlite"),
                                                kind == 1 ? PgUrl() : QString(), program);
    return store;
}

// Indexed by kind, in the order of the benchmarks' Arg values. The names also become folder names:
// BM_OldStoreLoad spells out "commit-old_store", so a change here must be made there too.
const char* KIND_NAMES[] = {"sqlite", "postgresql", "old_store"};

// A step in the window: how long the user-interface thread was held at a
// stretch (the step's own call, then each round of events until `ready`),
// and how long until `ready` (the rows shown).
struct StepTime {
    double blockMs = 0;
    double readyMs = 0;
};

// Filled by the benchmarks and read by PrintSummary after the last of them. The timings start as
// NAN, so a benchmark that was skipped or filtered out shows as nan in the table and not as a time
// of zero.
struct Figures {
    double commitMedian[3] = {NAN, NAN, NAN};
    double commitP99[3] = {NAN, NAN, NAN};
    double perSecond[3] = {NAN, NAN, NAN};
    int failures[3] = {0, 0, 0};
    int stored[3] = {0, 0, 0};
    double oldLoadMs = NAN;
    int oldLoadEntries = 0;
    StepTime windowOpen;
    double windowRssMb = NAN;
    double makeSeconds = NAN;
    std::vector<std::pair<std::string, StepTime>> windowSteps;
} g_figures;

QTemporaryDir& CommitDir()
{
    // Created on the first call and removed at exit, so the folders outlive the benchmark that
    // made them; BM_OldStoreLoad needs what BM_Commit left. The writer processes get their folder
    // as an argument and never call this, so their exit does not remove it.
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/bench-history-XXXXXX"));
    return dir;
}

// Times each Add by itself, after an untimed preload, and reports the median as the iteration's
// time. The first failing Add ends the benchmark before any figure is stored.
void BM_Commit(benchmark::State& state)
{
    const int kind = int(state.range(0));
    if (kind == 1 && PgUrl().isEmpty()) {
        state.SkipWithError("skipped: QUELMAR_TEST_PG_URL is not set (run under scripts/with-postgres.sh)");
        return;
    }
    for (auto _ : state) {
        const QString folder = CommitDir().path() + QStringLiteral("/commit-") + QString::fromLatin1(KIND_NAMES[kind]);
        QDir().mkpath(folder);
        Store store = OpenStore(kind, folder);
        QString why;
        for (int n = 0; n < PRELOAD; ++n)
            if (!store.Add(MakeEntry(n), &why)) {
                state.SkipWithError(("preload failed: " + why).toStdString().c_str());
                return;
            }
        std::vector<double> ms;
        for (int n = 0; n < COMMITS; ++n) {
            const auto start = Clock::now();
            // The entries go on from number 1000 where the preload stopped. Building the entry
            // lies inside the timed stretch, for all three stores alike.
            const bool ok = store.Add(MakeEntry(PRELOAD + n), &why);
            ms.push_back(Ms(Clock::now() - start));
            if (!ok) {
                state.SkipWithError(("commit failed: " + why).toStdString().c_str());
                return;
            }
        }
        // Sorted for Percentile. With 200 samples only about two lie above the 99th percentile, so
        // a few slow flushes are enough to move it.
        std::sort(ms.begin(), ms.end());
        g_figures.commitMedian[kind] = Percentile(ms, 50);
        g_figures.commitP99[kind] = Percentile(ms, 99);
        // The library expects seconds here, while the samples are in milliseconds.
        state.SetIterationTime(g_figures.commitMedian[kind] / 1000);
        state.counters["median_ms"] = g_figures.commitMedian[kind];
        state.counters["p99_ms"] = g_figures.commitP99[kind];
    }
}
BENCHMARK(BM_Commit)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Depends on BM_Commit/2 having run before it in the same process, hence its place after it; a
// full run leaves 1000 + 200 = 1200 entries to load. Only Load is timed, not the construction of
// the store.
void BM_OldStoreLoad(benchmark::State& state)
{
    for (auto _ : state) {
        CHistoryStore old(CommitDir().path() + QStringLiteral("/commit-old_store/history"));
        const auto start = Clock::now();
        const HistoryLoad loaded = old.Load();
        g_figures.oldLoadMs = Ms(Clock::now() - start);
        g_figures.oldLoadEntries = int(loaded.entries.size());
        state.SetIterationTime(g_figures.oldLoadMs / 1000);
        state.counters["entries"] = g_figures.oldLoadEntries;
    }
}
BENCHMARK(BM_OldStoreLoad)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The writer processes: this program with --writer.
// The writers' program name, by which their entries are counted in a shared
// database that holds others too.
const QString WRITERS_PROGRAM = QStringLiteral("bench-history-writers");

// Body of a writer process. A failed entry is reported on stderr and the loop goes on, so the
// others still load the store; the exit status then tells the parent that at least one failed, not
// how many.
int RunWriter(int kind, const QString& folder, int count)
{
    Store store = OpenStore(kind, folder, WRITERS_PROGRAM);
    int failed = 0;
    for (int n = 0; n < count; ++n) {
        QString why;
        if (!store.Add(MakeEntry(n), &why)) {
            ++failed;
            std::fprintf(stderr, "bench_history writer: %s\n", why.toLocal8Bit().constData());
        }
    }
    return failed == 0 ? 0 : 1;
}

// Starts the writers as separate processes, waits for all of them and then counts what reached the
// store. Real processes are used so that they compete for the store through its own locking,
// sharing no connection or memory.
void BM_FourWriters(benchmark::State& state)
{
    const int kind = int(state.range(0));
    if (kind == 1 && PgUrl().isEmpty()) {
        state.SkipWithError("skipped: QUELMAR_TEST_PG_URL is not set (run under scripts/with-postgres.sh)");
        return;
    }
    for (auto _ : state) {
        const QString folder = CommitDir().path() + QStringLiteral("/writers-") + QString::fromLatin1(KIND_NAMES[kind]);
        QDir().mkpath(folder);
        {
            // Made before the writers start, so that they share a store.
            Store store = OpenStore(kind, folder);
            QString why;
            store.Add(MakeEntry(0), &why);
        }
        // The arguments are turned into strings before the fork, so that the child has nothing to
        // do but call execl.
        const std::string kindText = std::to_string(kind);
        const std::string folderText = folder.toStdString();
        const std::string countText = std::to_string(EACH);
        // The clock covers starting the processes and opening their stores as well as the writing,
        // until the last one has been waited for.
        const auto start = Clock::now();
        std::vector<pid_t> pids;
        for (int i = 0; i < WRITERS; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                execl(g_self, g_self, "--writer", kindText.c_str(), folderText.c_str(), countText.c_str(),
                      static_cast<char*>(nullptr));
                // Reached only if execl failed. _exit and not exit: exit would run the static
                // destructors inherited from the parent, and the one in CommitDir would remove the
                // folder the other writers are using. The status 127 makes the parent count this
                // writer as failed.
                _exit(127);
            }
            pids.push_back(pid);
        }
        int failures = 0;
        for (pid_t pid : pids) {
            int status = 0;
            waitpid(pid, &status, 0);
            // A writer ended by a signal counts as failed too, as WIFEXITED is then false. The
            // figure is a number of processes, 0 to 4, not of entries.
            failures += WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
        }
        const double seconds = Ms(Clock::now() - start) / 1000;
        Store store = OpenStore(kind, folder);
        HistoryFilter theirs;
        theirs.text = WRITERS_PROGRAM;
        // The entry made before the start must not be counted. In a database the filter leaves it
        // out, because it was written under the name bench_history; the old store has no such name
        // to go by, so one is taken off its total.
        g_figures.stored[kind] = store.db ? store.db->Count(theirs).value : int(store.old->Load().entries.size()) - 1;
        // Uses the intended 1000 entries, whatever the writers reported, so the rate means
        // something only beside the stored and failed figures. If all ends in 2 s, it is 500 per
        // second.
        g_figures.perSecond[kind] = WRITERS * EACH / seconds;
        g_figures.failures[kind] = failures;
        state.SetIterationTime(seconds);
        state.counters["entries_per_s"] = g_figures.perSecond[kind];
        state.counters["stored"] = g_figures.stored[kind];
        state.counters["writers_failed"] = failures;
    }
}
BENCHMARK(BM_FourWriters)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Resident memory, in MiB.
double RssMb()
{
    // The second number in statm is the resident size in pages: 25,600 pages of 4096 bytes give
    // 100 MiB. If the file can't be opened or read, the result is 0.
    FILE* f = std::fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Runs step and then handles events in rounds until ready() holds. blockMs keeps the longest
// single stretch, readyMs the whole time: a step of 4 ms followed by rounds of 2 and 9 ms gives a
// blockMs of 9. Events are handled at least once before ready is asked, so with the default ready
// the time covers the step and one round.
StepTime Timed(const std::function<void()>& step, const std::function<bool()>& ready = [] { return true; })
{
    StepTime time;
    const auto start = Clock::now();
    step();
    time.blockMs = Ms(Clock::now() - start);
    for (;;) {
        const auto round = Clock::now();
        QCoreApplication::processEvents();
        time.blockMs = std::max(time.blockMs, Ms(Clock::now() - round));
        // Gives up after 30 s without an error, so a readyMs of 30,000 or more means that the rows
        // may never have been shown.
        if (ready() || Ms(Clock::now() - start) > 30000)
            break;
        // The pause keeps the loop from spinning while a result is on its way. It lies outside the
        // timed round, so it adds to readyMs but not to blockMs.
        usleep(200);
    }
    time.readyMs = Ms(Clock::now() - start);
    return time;
}

// Fills a database file, closes it, opens it again through a second CHistoryDb and times the
// window's steps on that. The steps build on one another: each filter starts from the fields the
// one before left, so their order matters.
void BM_WindowAt100k(benchmark::State& state)
{
    for (auto _ : state) {
        const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
        QTemporaryDir dir(base + QStringLiteral("/bench-history-window-XXXXXX"));
        const QString file = dir.path() + QStringLiteral("/history.sqlite");
        CHistoryDb db(file, QString(), QStringLiteral("bench_history"));
        const auto making = Clock::now();
        // Entries lie one minute apart and end a minute before now, so they span about 69 days.
        // The casts are needed: 100,000 × 60,000 is 6,000,000,000, too large for a 32-bit int.
        const qint64 first = QDateTime::currentMSecsSinceEpoch() - qint64(WINDOW_ENTRIES) * 60000;
        for (int n = 0; n < WINDOW_ENTRIES; ++n) {
            HistoryEntry entry = MakeEntry(n);
            entry.time = QDateTime::fromMSecsSinceEpoch(first + qint64(n) * 60000, Qt::UTC);
            QString why;
            if (!(why = db.Add(entry).error).isEmpty()) {
                state.SkipWithError(("making the entries failed: " + why).toStdString().c_str());
                return;
            }
        }
        g_figures.makeSeconds = Ms(Clock::now() - making) / 1000;
        db.Close();

        SimLink link;
        link.ConnectInPacketMode();
        CHistoryDb store(file, QString(), QStringLiteral("bench_history"));
        CConfigJournal journal(&store);
        // Opened, as the program opens its history at the start (the import).
        store.Count().value;
        ServoPG page(nullptr, &link.session);
        // Handles what creating the page has queued, so that it isn't charged to the window's
        // opening.
        QCoreApplication::processEvents();

        // Taken after the store, journal and page exist, so the difference leaves out their
        // creation and holds what opening the window added.
        const double rssBefore = RssMb();
        std::unique_ptr<CHistoryWindow> window;
        // Captures window by reference because it is still null here; Timed asks only after the
        // step has created it.
        const auto counted = [&] { return !window->Model()->Busy(); };
        g_figures.windowOpen = Timed(
            [&] {
                window = std::make_unique<CHistoryWindow>(store, journal, page);
                window->show();
            },
            counted);
        g_figures.windowRssMb = RssMb() - rssBefore;

        auto& steps = g_figures.windowSteps;
        steps.clear();
        QTableView* table = window->Table();
        CHistoryModel* model = window->Model();
        // Turns a row number into a ready test: the row counts as shown once the model returns an
        // entry for it. The inner lambda copies model and row, as it outlives the call that makes
        // it.
        const auto rowShown = [model](int row) { return [model, row] { return model->Entry(row) != nullptr; }; };
        steps.push_back({"jump to the last row", Timed([&] { table->scrollToBottom(); }, rowShown(WINDOW_ENTRIES - 1))});
        steps.push_back({"back to the first", Timed([&] { table->scrollToTop(); }, rowShown(0))});
        // The fields are set before the clock starts, so the figure holds ApplyFilter and the wait
        // for its result, not the changes to the widgets.
        const auto filter = [&](const char* what, const std::function<void()>& set) {
            set();
            steps.push_back({what, Timed([&] { window->ApplyFilter(); }, counted)});
        };
        filter("filter: kind written", [&] {
            window->KindBox()->setCurrentIndex(window->KindBox()->findText(QStringLiteral("written")));
        });
        filter("filter: + source \"batch\"", [&] { window->SourceEdit()->setText(QStringLiteral("batch")); });
        filter("filter: text \"servo 4711\" alone", [&] {
            // Undoes the two filters before, so that the text is searched for alone.
            window->KindBox()->setCurrentIndex(0);
            window->SourceEdit()->clear();
            window->TextEdit()->setText(QStringLiteral("servo 4711"));
        });
        filter("filter: station, no match", [&] {
            window->TextEdit()->clear();
            window->StationEdit()->setText(QStringLiteral("elsewhere"));
        });
        filter("filter: none again", [&] { window->StationEdit()->clear(); });
        // Goes through the journal, not straight to the store, so that the open window's reaction
        // to the new entry is part of the time.
        const auto newEntry = [&] {
            RegisterImage registers{};
            LoadConfigDefaults(registers.data());
            journal.ConfigRead(registers.data());
        };
        steps.push_back({"a new entry while shown", Timed(newEntry, counted)});
        steps.push_back({"Reload", Timed([&] { window->Reload(); }, counted)});
        std::unique_ptr<CCompareWindow> compare;
        // No ready test is given, so the time until ready here is the opening and one round of
        // events.
        steps.push_back({"Compare window: open", Timed([&] {
                             compare = std::make_unique<CCompareWindow>(store, journal, page);
                             compare->show();
                         })});
        compare.reset();
        state.SetIterationTime(g_figures.windowOpen.readyMs / 1000);
        state.counters["open_ready_ms"] = g_figures.windowOpen.readyMs;
        state.counters["open_block_ms"] = g_figures.windowOpen.blockMs;
        state.counters["rss_mib"] = g_figures.windowRssMb;
        // Destroyed ahead of the page, journal and store it was built on, which are locals and go
        // at the end of the iteration.
        window.reset();
    }
}
BENCHMARK(BM_WindowAt100k)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Prints every row, whether or not its benchmark ran; skipped ones show nan for times and 0 for
// counts.
void PrintSummary()
{
    std::printf("\nThe history, %s build, %ld cores, load average at the end: ", QUELMAR_BUILD_TYPE,
                sysconf(_SC_NPROCESSORS_ONLN));
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3)
        std::printf("%.1f %.1f %.1f\n", load[0], load[1], load[2]);
    std::printf("%-12s %12s %12s %16s %8s %8s\n", "store", "commit p50", "commit p99", "4 writers", "stored",
                "failed");
    for (int k = 0; k < 3; ++k)
        std::printf("%-12s %9.2f ms %9.2f ms %11.0f /s %8d %8d\n", KIND_NAMES[k], g_figures.commitMedian[k],
                    g_figures.commitP99[k], g_figures.perSecond[k], g_figures.stored[k], g_figures.failures[k]);
    std::printf("(commits with %d entries in before; %d writers x %d entries; sqlite and old_store under %s)\n",
                PRELOAD, WRITERS, EACH, QDir::tempPath().toLocal8Bit().constData());
    std::printf("old store: Load of %d entries %.1f ms\n", g_figures.oldLoadEntries, g_figures.oldLoadMs);
    std::printf("History window at %d entries (made in %.0f s), memory +%.1f MiB; the longest hold of the\n"
                "user-interface thread, and the time until the rows are shown:\n",
                WINDOW_ENTRIES, g_figures.makeSeconds, g_figures.windowRssMb);
    std::printf("  %-34s %8.1f ms %8.1f ms\n", "open", g_figures.windowOpen.blockMs, g_figures.windowOpen.readyMs);
    for (const auto& [what, time] : g_figures.windowSteps)
        std::printf("  %-34s %8.1f ms %8.1f ms\n", what.c_str(), time.blockMs, time.readyMs);
}

} // namespace

int main(int argc, char** argv)
{
    g_self = argv[0];
    // Checked before anything else, so a writer starts neither the benchmarks nor a graphical
    // application. The five arguments are the program, --writer, the kind, the folder and the
    // count, in the order BM_FourWriters passes them.
    if (argc == 5 && std::strcmp(argv[1], "--writer") == 0) {
        QCoreApplication app(argc, argv);
        return RunWriter(std::atoi(argv[2]), QString::fromLocal8Bit(argv[3]), std::atoi(argv[4]));
    }
    std::setlocale(LC_ALL, "C");
    // Must come before QApplication, whose constructor chooses the platform plugin. A value set by
    // the user is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintSummary();
    return 0;
}
