/*
 * Turns history entries into the plain strings shown in lists, messages and questions.
 * HistoryTimeText and HistoryKindText give the parts of HistoryEntryTitle, while
 * HistoryChangesText lays stored images out as full register images before they are compared.
 * Nothing is kept between calls.
 */
#include "pages/history/historytexts.h"

#include <algorithm>
#include <string>
#include <vector>

#include "settings/settingdiff.h"

namespace {

const QString NOTHING = QStringLiteral("\u2014");

} // namespace

QString HistoryTimeText(const QDateTime& time)
{
    // A format string reads the same in every locale: digits and separators
    // only, no names.
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString HistoryKindText(HistoryKind kind)
{
    return QString::fromStdString(HistoryKindName(kind));
}

std::vector<HistoryKind> HistoryKindsShown()
{
    std::vector<HistoryKind> kinds;
    for (const HistoryKindRow& k : HistoryKinds())
        kinds.push_back(k.kind);
    return kinds;
}

QString HistoryEntryTitle(const QDateTime& time, HistoryKind kind, const QString& source)
{
    // One arg call with three texts fills the places in a single pass, so a source that itself
    // holds "%1" is shown as it is.
    return QStringLiteral("%1  %2  %3").arg(HistoryTimeText(time), HistoryKindText(kind), source);
}

RegisterImage RegisterImageOf(const HistoryImage& image)
{
    // Zeroed first: only the bytes from CONFIG_AREA_START on are copied, so two images can differ
    // only there.
    RegisterImage registers{};
    std::copy(image.begin(), image.end(), registers.begin() + CONFIG_AREA_START);
    return registers;
}

QString HistoryChangesText(const HistoryEntry& entry, const HistoryEntry* before)
{
    std::string text;
    if (!HistoryKindIsRead(entry.kind)) {
        std::vector<RegWrite> writes;
        // A write's length goes into one byte, so it is capped: 300 bytes count as 255 rather than
        // wrapping to 44.
        for (const HistoryWrite& w : entry.writes)
            writes.push_back({w.address, static_cast<uint8_t>(std::min<size_t>(w.bytes.size(), 0xFF))});
        // Against the entry before it, only what the write changed; the
        // first entry of all has nothing to compare with.
        if (!before)
            text = WrittenText(writes, RegisterImageOf(entry.image));
        else if ((text = WrittenChangesText(writes, RegisterImageOf(before->image), RegisterImageOf(entry.image)))
                     .empty())
            return QStringLiteral("no setting changed");
    } else if (before) {
        text = ChangesText(RegisterImageOf(before->image), RegisterImageOf(entry.image));
    }
    return text.empty() ? NOTHING : QString::fromStdString(text);
}

QString HistoryNotKeptText(const QString& folder, const QString& reason)
{
    return QStringLiteral("No history entry was kept in \"%1\": %2.").arg(folder, reason);
}
