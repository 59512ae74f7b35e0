#pragma once

#include <cstdint>
#include <random>

#include <QString>
#include <QStringList>

#include "history/historyentry.h"

// The entries that the crash test's writer (history_writer) adds. Each one
// follows from the writer's seed and its number, both named in its source,
// so that the test can tell an entry read back is the one that was meant.

inline QString CrashSource(uint32_t seed, uint32_t number)
{
    return QStringLiteral("crash %1 %2").arg(seed).arg(number);
}

inline bool ParseCrashSource(const QString& source, uint32_t* seed, uint32_t* number)
{
    const QStringList parts = source.split(QLatin1Char(' '));
    bool okSeed = false;
    bool okNumber = false;
    if (parts.size() != 3 || parts[0] != QLatin1String("crash"))
        return false;
    *seed = parts[1].toUInt(&okSeed);
    *number = parts[2].toUInt(&okNumber);
    return okSeed && okNumber;
}

// Reads and writes of several sizes: from no write to a few dozen.
inline HistoryEntry CrashEntry(uint32_t seed, uint32_t number)
{
    std::mt19937 random(seed * 1000003u + number);
    HistoryImage image;
    for (uint8_t& b : image)
        b = static_cast<uint8_t>(random());
    if (number % 3 == 0)
        return MakeReadEntry(image, CrashSource(seed, number));
    std::vector<HistoryWrite> writes(1 + random() % 40);
    for (HistoryWrite& write : writes) {
        write.address = static_cast<uint8_t>(random() % CONFIG_AREA_SIZE);
        write.bytes.resize(1 + random() % (CONFIG_AREA_SIZE - write.address));
        for (uint8_t& b : write.bytes)
            b = static_cast<uint8_t>(random());
    }
    return MakeWrittenEntry(image, std::move(writes), CrashSource(seed, number));
}
