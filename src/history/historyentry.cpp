/*
 * Builds and checks the entries of the configuration history, and makes and reads the ids they are
 * filed under. The Make...Entry functions fill in what their caller knows and leave id, time,
 * station and program unset. HistoryEntryProblem judges whether an entry can be stored, so the
 * entry needs its time before it gets there. MakeHistoryId turns a time into an id, and
 * ParseHistoryId gets the same time back, to the millisecond.
 */
#include "history/historyentry.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <utility>

#include <QRandomGenerator>

namespace {

// 9999-12-31T23:59:59.999Z: the last time an id's four-digit year can name.
constexpr qint64 LAST_ID_MS = 253402300799999;

// Pads with zeros on the left: 7 at width 4 gives "0007". A longer value is not cut, so an id
// keeps its fixed width only while each value fits its field.
QString Digits(int value, int width)
{
    return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

// The value of `count` decimal digits of `text` from `from`, or -1.
int DigitsAt(const QString& text, int from, int count)
{
    // The caller must have checked the text's length first. Comparing against '0' and '9' keeps
    // out the digits of other scripts, which QChar::isDigit would accept.
    int value = 0;
    for (int i = from; i < from + count; ++i) {
        const QChar c = text.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

// Uppercase is refused because MakeHistoryId writes lowercase, and ids compare as text.
bool LowerHexAt(const QString& text, int from, int count)
{
    for (int i = from; i < from + count; ++i) {
        const QChar c = text.at(i);
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    return true;
}

} // namespace

// Id and time count too, so two reads of the same image made at different moments are unequal.
bool HistoryEntry::operator==(const HistoryEntry& other) const
{
    return id == other.id && time == other.time && kind == other.kind && image == other.image
        && writes == other.writes && source == other.source && station == other.station && program == other.program
        && report == other.report;
}

// The pointer must be at register 0, as the copy skips CONFIG_AREA_START bytes itself.
HistoryImage HistoryImageOf(const uint8_t* registers)
{
    HistoryImage image;
    std::copy(registers + CONFIG_AREA_START, registers + CONFIG_AREA_START + CONFIG_AREA_SIZE, image.begin());
    return image;
}

// Built on first use and kept until the program ends, so references to it stay valid. A kind
// without a row here is named by its number in HistoryKindName.
const std::vector<HistoryKindRow>& HistoryKinds()
{
    static const std::vector<HistoryKindRow> kinds = {
        {HistoryKind::Read, "read"},
        {HistoryKind::Written, "written"},
        {HistoryKind::Restored, "restored"},
        {HistoryKind::Checked, "checked"},
        {HistoryKind::Response, "response"},
    };
    return kinds;
}

std::string HistoryKindName(HistoryKind kind)
{
    for (const HistoryKindRow& k : HistoryKinds())
        if (k.kind == kind)
            return k.name;
    return "kind " + std::to_string(int(kind));
}

bool HistoryKindIsRead(HistoryKind kind)
{
    return kind == HistoryKind::Read || HistoryKindHasReport(kind);
}

bool HistoryKindHasReport(HistoryKind kind)
{
    return kind == HistoryKind::Checked || kind == HistoryKind::Response;
}

HistoryEntry MakeReadEntry(const HistoryImage& image, const QString& source)
{
    HistoryEntry entry;
    entry.kind = HistoryKind::Read;
    entry.image = image;
    entry.source = source;
    return entry;
}

HistoryEntry MakeWrittenEntry(const HistoryImage& image, std::vector<HistoryWrite> writes, const QString& source)
{
    HistoryEntry entry;
    entry.kind = HistoryKind::Written;
    entry.image = image;
    entry.writes = std::move(writes);
    entry.source = source;
    return entry;
}

HistoryEntry MakeCheckedEntry(const HistoryImage& image, const QString& report, const QString& source)
{
    HistoryEntry entry;
    entry.kind = HistoryKind::Checked;
    entry.image = image;
    entry.report = report;
    entry.source = source;
    return entry;
}

HistoryEntry MakeResponseEntry(const HistoryImage& image, const QString& report, const QString& source)
{
    HistoryEntry entry = MakeCheckedEntry(image, report, source);
    entry.kind = HistoryKind::Response;
    return entry;
}

QString HistoryEntryProblem(const HistoryEntry& entry)
{
    // With the kinds narrowed to these two, the report test below can refuse any report at all.
    if (entry.kind != HistoryKind::Read && entry.kind != HistoryKind::Written)
        return QStringLiteral("unknown kind");
    if (!entry.time.isValid())
        return QStringLiteral("no time");
    const qint64 ms = entry.time.toMSecsSinceEpoch();
    // The lower bound matches ParseHistoryId, which refuses years before 1970.
    if (ms < 0 || ms > LAST_ID_MS)
        return QStringLiteral("time outside the years 1970 to 9999");
    if (entry.kind == HistoryKind::Read && !entry.writes.empty())
        return QStringLiteral("a read with writes");
    if (!entry.report.isEmpty())
        return QStringLiteral("a report on an entry that is no check");
    if (entry.kind == HistoryKind::Written && entry.writes.empty())
        return QStringLiteral("a write without writes");
    // An entry file keeps this count, each write's length and the source's length in one byte
    // each, hence the limit of 255 on all three.
    if (entry.writes.size() > 255)
        return QStringLiteral("more than 255 writes");
    for (const HistoryWrite& write : entry.writes) {
        if (write.bytes.empty() || write.bytes.size() > 255)
            return QStringLiteral("a write of no or more than 255 bytes");
        // The sum is wider than 8 bits and does not wrap: two bytes at 0xFE give 254 + 2 = 256 and
        // pass, three give 257 and fail.
        if (write.address + write.bytes.size() > 256)
            return QStringLiteral("a write past register 0xFF");
    }
    // Counted in UTF-8 bytes, not characters, since that is what the file stores.
    if (entry.source.toUtf8().size() > 255)
        return QStringLiteral("a source longer than 255 bytes");
    return QString();
}

QString MakeHistoryId(const QDateTime& time)
{
    const qint64 ms = time.toMSecsSinceEpoch();

    // Entries of one process in one millisecond are numbered in the order
    // they are made.
    static std::mutex mutex;
    // No valid time equals this start value, so the first id gets number 0.
    static qint64 lastMs = std::numeric_limits<qint64>::min();
    static int sequence = 0;
    int number;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Two calls in one millisecond get 0000 and 0001; any other millisecond, even an earlier
        // one, starts again at 0. The modulo keeps the number within its four digits.
        sequence = ms == lastMs ? (sequence + 1) % 10000 : 0;
        lastMs = ms;
        number = sequence;
    }

    // The fields must come from UTC: local time would break the order of ids when clocks change.
    const QDateTime utc = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    const QDate d = utc.date();
    const QTime t = utc.time();
    const quint32 random = QRandomGenerator::global()->generate();
    return Digits(d.year(), 4) + Digits(d.month(), 2) + Digits(d.day(), 2) + QLatin1Char('T') + Digits(t.hour(), 2)
        + Digits(t.minute(), 2) + Digits(t.second(), 2) + QLatin1Char('.') + Digits(t.msec(), 3)
        + QLatin1String("Z-") + Digits(number, 4) + QLatin1Char('-')
        + QStringLiteral("%1").arg(random, 8, 16, QLatin1Char('0'));
}

bool ParseHistoryId(const QString& id, QDateTime* time)
{
    // Must come first: the fixed positions read below exist only in a text of this length.
    if (id.size() != HISTORY_ID_LENGTH)
        return false;
    if (id.at(8) != QLatin1Char('T') || id.at(15) != QLatin1Char('.') || id.at(19) != QLatin1Char('Z')
        || id.at(20) != QLatin1Char('-') || id.at(25) != QLatin1Char('-'))
        return false;
    // A field that is not all digits comes back as -1. The year, date and time tests below refuse
    // that value, so only the sequence number needs a test of its own.
    const int year = DigitsAt(id, 0, 4);
    const int month = DigitsAt(id, 4, 2);
    const int day = DigitsAt(id, 6, 2);
    const int hour = DigitsAt(id, 9, 2);
    const int minute = DigitsAt(id, 11, 2);
    const int second = DigitsAt(id, 13, 2);
    const int msec = DigitsAt(id, 16, 3);
    if (DigitsAt(id, 21, 4) < 0 || !LowerHexAt(id, 26, 8))
        return false;
    if (year < 1970 || !QDate::isValid(year, month, day) || !QTime::isValid(hour, minute, second, msec))
        return false;
    // Written only on success; a refused id leaves the caller's time as it was.
    if (time)
        *time = QDateTime(QDate(year, month, day), QTime(hour, minute, second, msec), Qt::UTC);
    return true;
}

std::vector<HistoryRange> ChangedRanges(const HistoryImage& before, const HistoryImage& after)
{
    std::vector<HistoryRange> ranges;
    size_t a = 0;
    while (a < before.size()) {
        if (before[a] == after[a]) {
            ++a;
            continue;
        }
        // With bytes 1 and 2 differing, start is 1 and the inner loop stops at 3, which gives
        // address 1, count 2. Both fit 8 bits because the image has only 50 bytes.
        const size_t start = a;
        while (a < before.size() && before[a] != after[a])
            ++a;
        ranges.push_back({static_cast<uint8_t>(start), static_cast<uint8_t>(a - start)});
    }
    return ranges;
}
