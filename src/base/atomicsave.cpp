#include "base/atomicsave.h"

#include <QSaveFile>

bool SaveFileAtomically(const QString& path, const std::string& bytes)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly)
        && file.write(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size())
        && file.commit();
    // An uncommitted QSaveFile discards its temporary file when it goes.
}
