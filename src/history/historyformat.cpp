/*
 * Turns history entries into checksummed binary files and back, and keeps a text index with one
 * line for each entry. Encoding an entry writes placeholders for length and checksum, appends the
 * body, then fills both in. Decoding tests the header, length and checksum before it trusts any
 * field, then checks the contents with ParseHistoryId and HistoryEntryProblem. Both decoders
 * finish by encoding their result again and comparing it with the input, so a change to an encoder
 * also changes what its decoder accepts. The encoders do not check their input, so entries must be
 * valid before they are encoded.
 */
#include "history/historyformat.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// The header's fields follow each other without gaps: 8 bytes of magic, 2 of version at 8, 4 of
// length at 10 and 4 of checksum at 14, so the body starts at 18. EncodeHistoryEntry appends in
// this same order, and the two must change together.
constexpr size_t MAGIC_SIZE = 8;
constexpr size_t VERSION_OFFSET = 8;
constexpr size_t LENGTH_OFFSET = 10;
constexpr size_t CRC_OFFSET = 14;

const QByteArray INDEX_HEADER = QByteArrayLiteral("QLMRHIST-INDEX");
const QByteArray INDEX_END = QByteArrayLiteral("END");

// Low byte first, whatever the machine's own byte order: 0x1234 is stored as 34 12.
void PutU16(QByteArray& out, uint16_t v)
{
    out.append(static_cast<char>(v & 0xFF));
    out.append(static_cast<char>(v >> 8));
}

void PutU32(QByteArray& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Overwrites four bytes that must already be there; it does not grow the array.
void SetU32(QByteArray& out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[static_cast<qsizetype>(at) + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Goes from the highest byte down, so 34 12 gives 0x1234. The cast to uint8_t keeps bytes from
// 0x80 up from being sign-extended into the bits above. The caller checks the range, and size may
// be at most 8.
uint64_t GetLE(const QByteArray& in, size_t at, int size)
{
    uint64_t v = 0;
    for (int i = size - 1; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(in[static_cast<qsizetype>(at) + i]);
    return v;
}

// Reads fields one after the other; any read past the end sets `overrun`
// and yields zeros.
class Cursor {
public:
    // Keeps a reference, so the bytes must outlive the cursor. The start must not lie past their
    // end, as Has relies on that.
    Cursor(const QByteArray& bytes, size_t at) : m_bytes(bytes), m_at(at) {}

    uint64_t Le(int size)
    {
        if (!Has(static_cast<size_t>(size)))
            return 0;
        const uint64_t v = GetLE(m_bytes, m_at, size);
        m_at += static_cast<size_t>(size);
        return v;
    }

    QByteArray Bytes(size_t count)
    {
        if (!Has(count))
            return QByteArray();
        const QByteArray v = m_bytes.mid(static_cast<qsizetype>(m_at), static_cast<qsizetype>(count));
        m_at += count;
        return v;
    }

    // Once set it stays set, and later reads yield nothing even if they would fit. A caller can
    // therefore read a row of fields and test this once at the end.
    bool overrun = false;
    bool AtEnd() const { return m_at == static_cast<size_t>(m_bytes.size()); }

private:
    bool Has(size_t count)
    {
        // Compares with what is left instead of adding to m_at, so a large count cannot overflow.
        // The subtraction cannot wrap, because m_at moves only after this test has passed.
        if (overrun || count > static_cast<size_t>(m_bytes.size()) - m_at) {
            overrun = true;
            return false;
        }
        return true;
    }

    const QByteArray& m_bytes;
    size_t m_at;
};

HistoryDecoded Problem(HistoryProblem problem, const QString& reason)
{
    HistoryDecoded result;
    result.problem = problem;
    result.reason = reason;
    return result;
}

// Lets DecodeHistoryIndex set the reason and return the problem in one statement; the reason may
// be null.
HistoryProblem IndexProblem(HistoryProblem problem, const QString& text, QString* reason)
{
    if (reason)
        *reason = text;
    return problem;
}

// Always eight lowercase digits: 0x1a2b gives "00001a2b".
QByteArray Hex8(uint32_t v)
{
    return QByteArray::number(v, 16).rightJustified(8, '0');
}

// Decimal digits without a sign or leading zeros, within 32 bits.
bool ParseU32(const QByteArray& text, uint32_t* value)
{
    // toUInt alone is too lenient, so the number is written out again and compared: "007" reads as
    // 7, comes back as "7" and is refused.
    bool ok = false;
    const uint v = text.toUInt(&ok, 10);
    if (!ok || QByteArray::number(v) != text)
        return false;
    *value = v;
    return true;
}

bool ParseHex8(const QByteArray& text, uint32_t* value)
{
    // The same comparison as in ParseU32, here against Hex8: it refuses uppercase, a "0x" prefix
    // and any length other than eight.
    bool ok = false;
    const uint v = text.toUInt(&ok, 16);
    if (!ok || Hex8(v) != text)
        return false;
    *value = v;
    return true;
}

// `bytes` as text when they are well-formed UTF-8.
bool Utf8(const QByteArray& bytes, QString* text)
{
    *text = QString::fromUtf8(bytes);
    // fromUtf8 puts replacement characters where the bytes are malformed, so those do not come
    // back as the same bytes.
    return text->toUtf8() == bytes;
}

} // namespace

const char* HistoryProblemText(HistoryProblem problem)
{
    switch (problem) {
    case HistoryProblem::None: return "";
    case HistoryProblem::Truncated: return "truncated";
    case HistoryProblem::Corrupt: return "corrupt";
    case HistoryProblem::Foreign: return "foreign";
    case HistoryProblem::Unreadable: return "unreadable";
    }
    // Reached only for a number outside the enum.
    return "";
}

// The common CRC-32, as used by zlib and PNG: "123456789" gives 0xCBF43926, and no bytes give 0.
// Files already written depend on it, so the result must never change.
uint32_t HistoryCrc32(const char* data, size_t size)
{
    // Computed once, on the first call; C++ makes this initialization safe between threads.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i)
        crc = table[(crc ^ static_cast<uint8_t>(data[i])) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// The entry must pass HistoryEntryProblem and have its id first. Lengths and counts are cut to one
// byte here, so a source of 256 bytes would be stored with length 0.
QByteArray EncodeHistoryEntry(const HistoryEntry& entry)
{
    QByteArray out;
    out.append(HISTORY_MAGIC, MAGIC_SIZE);
    PutU16(out, HISTORY_FORMAT_VERSION);
    PutU32(out, 0); // length, set below
    PutU32(out, 0); // CRC, set below
    out.append(reinterpret_cast<const char*>(entry.image.data()), static_cast<qsizetype>(entry.image.size()));
    out.append(static_cast<char>(entry.kind));
    const uint64_t ms = static_cast<uint64_t>(entry.time.toMSecsSinceEpoch());
    // Low half first, which makes the two halves one 8-byte little-endian number, as the decoder
    // reads it with Le(8).
    PutU32(out, static_cast<uint32_t>(ms));
    PutU32(out, static_cast<uint32_t>(ms >> 32));
    const QByteArray id = entry.id.toLatin1();
    out.append(static_cast<char>(id.size()));
    out.append(id);
    const QByteArray source = entry.source.toUtf8();
    out.append(static_cast<char>(source.size()));
    out.append(source);
    out.append(static_cast<char>(entry.writes.size()));
    for (const HistoryWrite& write : entry.writes) {
        out.append(static_cast<char>(write.address));
        out.append(static_cast<char>(write.bytes.size()));
        out.append(reinterpret_cast<const char*>(write.bytes.data()), static_cast<qsizetype>(write.bytes.size()));
    }
    // The length counts the whole file, header included, so it can be set only after the last
    // append. The checksum covers just the body, and so does not depend on the length or on
    // itself.
    SetU32(out, LENGTH_OFFSET, static_cast<uint32_t>(out.size()));
    SetU32(out, CRC_OFFSET, HistoryCrc32(out.constData() + HISTORY_HEADER_SIZE, out.size() - HISTORY_HEADER_SIZE));
    return out;
}

HistoryDecoded DecodeHistoryEntry(const QByteArray& bytes, const QString& expectedId)
{
    const size_t size = static_cast<size_t>(bytes.size());
    const QByteArray magic(HISTORY_MAGIC, MAGIC_SIZE);

    // The header, field by field: what is missing at its end is a cut file,
    // what differs at its start is someone else's.
    if (size < MAGIC_SIZE) {
        if (magic.startsWith(bytes))
            return Problem(HistoryProblem::Truncated, size ? QStringLiteral("cut inside the header")
                                                           : QStringLiteral("empty"));
        return Problem(HistoryProblem::Foreign, QStringLiteral("not a history entry"));
    }
    if (!bytes.startsWith(magic))
        return Problem(HistoryProblem::Foreign, QStringLiteral("not a history entry"));
    if (size < HISTORY_HEADER_SIZE)
        return Problem(HistoryProblem::Truncated, QStringLiteral("cut inside the header"));
    // Tested before length and checksum, so that a newer format is reported as foreign and not as
    // damaged.
    const auto version = static_cast<uint16_t>(GetLE(bytes, VERSION_OFFSET, 2));
    if (version == 0)
        return Problem(HistoryProblem::Corrupt, QStringLiteral("format version 0"));
    if (version > HISTORY_FORMAT_VERSION)
        return Problem(HistoryProblem::Foreign,
                       QStringLiteral("format version %1, newer than this program reads").arg(version));
    const auto length = static_cast<uint32_t>(GetLE(bytes, LENGTH_OFFSET, 4));
    // Fewer bytes than the header promises mean a cut file. After this test and the next, size and
    // length are equal, so the checksum runs over exactly the body that was written.
    if (size < length)
        return Problem(HistoryProblem::Truncated, QStringLiteral("%1 of %2 bytes").arg(size).arg(length));
    if (size > length)
        return Problem(HistoryProblem::Corrupt, QStringLiteral("%1 bytes where %2 were written").arg(size).arg(length));
    const auto crc = static_cast<uint32_t>(GetLE(bytes, CRC_OFFSET, 4));
    if (HistoryCrc32(bytes.constData() + HISTORY_HEADER_SIZE, size - HISTORY_HEADER_SIZE) != crc)
        return Problem(HistoryProblem::Corrupt, QStringLiteral("checksum mismatch"));

    // The body. Its checksum is right, so a field that does not fit here was
    // written so: by another program, or by a broken one.
    HistoryDecoded result;
    HistoryEntry& entry = result.entry;
    Cursor in(bytes, HISTORY_IMAGE_OFFSET);
    const QByteArray image = in.Bytes(CONFIG_AREA_SIZE);
    // On an overrun Bytes returns an empty array, and copying from it would read past its end.
    if (!in.overrun)
        std::memcpy(entry.image.data(), image.constData(), CONFIG_AREA_SIZE);
    const auto kind = static_cast<uint8_t>(in.Le(1));
    const auto ms = static_cast<qint64>(in.Le(8));
    // The inner Le(1) takes the length byte and moves the cursor before Bytes reads that many, so
    // the text follows its length directly.
    const QByteArray id = in.Bytes(static_cast<size_t>(in.Le(1)));
    const QByteArray source = in.Bytes(static_cast<size_t>(in.Le(1)));
    const auto writeCount = static_cast<size_t>(in.Le(1));
    // Stopping at an overrun saves adding up to 255 empty writes for fields that are not there.
    for (size_t w = 0; w < writeCount && !in.overrun; ++w) {
        HistoryWrite write;
        write.address = static_cast<uint8_t>(in.Le(1));
        const QByteArray data = in.Bytes(static_cast<size_t>(in.Le(1)));
        write.bytes.assign(data.cbegin(), data.cend());
        entry.writes.push_back(std::move(write));
    }
    // One test covers the fields read above; until it has passed, kind, ms, id and source may be
    // mere zeros or empty.
    if (in.overrun)
        return Problem(HistoryProblem::Corrupt, QStringLiteral("fields run past the end"));
    if (!in.AtEnd())
        return Problem(HistoryProblem::Corrupt, QStringLiteral("bytes after the last field"));

    // The raw number is checked before the cast. Restored, Checked and Response are refused too,
    // as entry files hold only reads and writes.
    if (kind != static_cast<uint8_t>(HistoryKind::Read) && kind != static_cast<uint8_t>(HistoryKind::Written))
        return Problem(HistoryProblem::Corrupt, QStringLiteral("unknown kind %1").arg(kind));
    entry.kind = static_cast<HistoryKind>(kind);
    entry.id = QString::fromLatin1(id);
    QDateTime idTime;
    if (!ParseHistoryId(entry.id, &idTime))
        return Problem(HistoryProblem::Corrupt, QStringLiteral("no valid id"));
    // The time is stored twice, as a number and within the id, and the two must agree to the
    // millisecond.
    if (idTime.toMSecsSinceEpoch() != ms)
        return Problem(HistoryProblem::Corrupt, QStringLiteral("time differs from its id"));
    entry.time = idTime;
    if (!Utf8(source, &entry.source))
        return Problem(HistoryProblem::Corrupt, QStringLiteral("source not UTF-8"));
    // Applies the rules for storing to what was read, such as no writes on a read and no write
    // past register 0xFF.
    const QString wrong = HistoryEntryProblem(entry);
    if (!wrong.isEmpty())
        return Problem(HistoryProblem::Corrupt, wrong);
    // An entry has exactly one form as bytes. This also covers the header, which the checksum
    // leaves out.
    if (EncodeHistoryEntry(entry) != bytes)
        return Problem(HistoryProblem::Corrupt, QStringLiteral("not as written"));
    // A null id skips this test. It comes last, so a damaged file is reported as corrupt, and only
    // an intact one under the wrong name as foreign.
    if (!expectedId.isNull() && entry.id != expectedId)
        return Problem(HistoryProblem::Foreign, QStringLiteral("holds entry %1").arg(entry.id));
    return result;
}

// ---- Index ------------------------------------------------------------------

bool HistorySummary::operator==(const HistorySummary& other) const
{
    return id == other.id && time == other.time && kind == other.kind && source == other.source
        && fileLength == other.fileLength && fileCrc == other.fileCrc;
}

// The checksum is copied from the file's header, not computed, so fileBytes should be a complete
// encoded entry. Bytes shorter than a header leave fileCrc at its default.
HistorySummary SummaryOf(const HistoryEntry& entry, const QByteArray& fileBytes)
{
    HistorySummary summary;
    summary.id = entry.id;
    summary.time = entry.time;
    summary.kind = entry.kind;
    summary.source = entry.source;
    summary.fileLength = static_cast<uint32_t>(fileBytes.size());
    if (static_cast<size_t>(fileBytes.size()) >= HISTORY_HEADER_SIZE)
        summary.fileCrc = static_cast<uint32_t>(GetLE(fileBytes, CRC_OFFSET, 4));
    return summary;
}

// Takes the rows by value, so sorting leaves the caller's list alone. Sorting by id puts them in
// time order and makes the output independent of the order they came in.
QByteArray EncodeHistoryIndex(std::vector<HistorySummary> rows)
{
    std::sort(rows.begin(), rows.end(),
              [](const HistorySummary& a, const HistorySummary& b) { return a.id < b.id; });
    QByteArray out = INDEX_HEADER + ' ' + QByteArray::number(HISTORY_FORMAT_VERSION) + '\n';
    for (const HistorySummary& row : rows) {
        // Percent-encoding turns "SET Speed" into "SET%20Speed", so a source can hold neither the
        // space that separates fields nor the newline that ends a line.
        out += row.id.toLatin1() + ' ' + (row.kind == HistoryKind::Written ? 'W' : 'R') + ' '
            + QByteArray::number(row.fileLength) + ' ' + Hex8(row.fileCrc) + ' ' + row.source.toUtf8().toPercentEncoding()
            + '\n';
    }
    // Taken before the end line is added, so it covers the header and the rows. The count includes
    // the header line: two rows give "END 3".
    const uint32_t crc = HistoryCrc32(out.constData(), static_cast<size_t>(out.size()));
    out += INDEX_END + ' ' + QByteArray::number(static_cast<qulonglong>(rows.size() + 1)) + ' ' + Hex8(crc) + '\n';
    return out;
}

HistoryProblem DecodeHistoryIndex(const QByteArray& bytes, std::vector<HistorySummary>* rows, QString* reason)
{
    // The caller's rows are emptied at once and filled only after the last test, so a failure
    // never leaves part of an index behind.
    rows->clear();
    if (!bytes.startsWith(INDEX_HEADER + ' '))
        return IndexProblem(HistoryProblem::Foreign, QStringLiteral("not a history index"), reason);
    if (!bytes.endsWith('\n'))
        return IndexProblem(HistoryProblem::Truncated, QStringLiteral("no end line"), reason);

    // The final newline is dropped first; otherwise split would add an empty last line, and that
    // would be taken for the end line.
    QList<QByteArray> lines = bytes.left(bytes.size() - 1).split('\n');
    const QList<QByteArray> header = lines.first().split(' ');
    uint32_t version = 0;
    if (header.size() != 2 || !ParseU32(header[1], &version) || version == 0)
        return IndexProblem(HistoryProblem::Corrupt, QStringLiteral("bad header"), reason);
    // Decided before looking at the end line, which another version may write differently.
    if (version != HISTORY_FORMAT_VERSION)
        return IndexProblem(HistoryProblem::Foreign, QStringLiteral("format version %1").arg(version), reason);

    const QList<QByteArray> end = lines.last().split(' ');
    uint32_t count = 0;
    uint32_t crc = 0;
    // A file cut exactly between two lines still ends in a newline, but its last line is then a
    // row or the header, so it counts as truncated.
    if (lines.size() < 2 || end.size() != 3 || end[0] != INDEX_END || !ParseU32(end[1], &count)
        || !ParseHex8(end[2], &crc))
        return IndexProblem(HistoryProblem::Truncated, QStringLiteral("no end line"), reason);
    // Leaves out the end line and its newline, which gives the same bytes the encoder took its
    // checksum over. With two rows there are four lines, and the count must be 4 - 1 = 3.
    const qsizetype body = bytes.size() - lines.last().size() - 1;
    if (count != static_cast<uint32_t>(lines.size() - 1)
        || HistoryCrc32(bytes.constData(), static_cast<size_t>(body)) != crc)
        return IndexProblem(HistoryProblem::Corrupt, QStringLiteral("checksum mismatch"), reason);

    std::vector<HistorySummary> decoded;
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].split(' ');
        HistorySummary row;
        if (fields.size() != 5 || !ParseHistoryId(QString::fromLatin1(fields[0]), &row.time)
            || (fields[1] != "R" && fields[1] != "W") || !ParseU32(fields[2], &row.fileLength)
            || !ParseHex8(fields[3], &row.fileCrc)
            || !Utf8(QByteArray::fromPercentEncoding(fields[4]), &row.source))
            return IndexProblem(HistoryProblem::Corrupt, QStringLiteral("bad line %1").arg(i + 1), reason);
        row.id = QString::fromLatin1(fields[0]);
        row.kind = fields[1] == "W" ? HistoryKind::Written : HistoryKind::Read;
        // Ids must strictly rise, which refuses duplicates as well as a wrong order.
        if (!decoded.empty() && !(decoded.back().id < row.id))
            return IndexProblem(HistoryProblem::Corrupt, QStringLiteral("lines out of order"), reason);
        decoded.push_back(std::move(row));
    }
    // Catches what the field tests let through, such as a source with "%41" where the encoder
    // writes a plain "A".
    if (EncodeHistoryIndex(decoded) != bytes)
        return IndexProblem(HistoryProblem::Corrupt, QStringLiteral("not as written"), reason);
    *rows = std::move(decoded);
    return HistoryProblem::None;
}
