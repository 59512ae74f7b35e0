// SAVE and OPEN: the configuration area 0x00..0x31 as a 50-byte parameter
// file, registers in address order, 2-byte registers little-endian.

#include <algorithm>
#include <string>

#include <QDir>
#include <QFile>

#include "base/atomicsave.h"
#include "pages/program/servopg.h"

// The image's configuration bytes go to a temporary file beside the target,
// which replaces the target only once all 50 bytes are written and flushed.
// A failure at any step leaves an existing file as it was and no partial
// file behind, and the page as unsaved as it was; the message box keeps its
// words, the reason goes out as a note. Either way the note names the file.
void ServoPG::OnSave()
{
    const QString path = Prompter().SaveFileName(this, m_pSaveDlg);
    if (path.isEmpty())
        return;

    const auto* bytes = reinterpret_cast<const char*>(m_config.data() + CONFIG_AREA_START);
    const SaveResult saved = SaveFileAtomically(path, std::string(bytes, CONFIG_AREA_SIZE));
    if (!saved.ok()) {
        emit Note(CannotSaveText(path, saved));
        ShowMessage(this, QStringLiteral("Cannot save file"));
        return;
    }
    MarkClean();
    emit Note(SavedText(path));
}

// Loads up to 50 bytes from the start of the file into the image from 0x00
// and shows the whole image. A short file replaces only the bytes it has;
// bytes after the 50th are not read. The file is opened read-only, so a
// write-protected file loads too.
void ServoPG::OnOpen()
{
    QFile file;
    if (!OpenChosenFile(this, m_pOpenDlg, file))
        return;
    const QByteArray bytes = file.read(CONFIG_AREA_SIZE);
    if (file.error() != QFileDevice::NoError) {
        // Opened but not readable (a folder, an I/O error): the page keeps
        // what it had.
        emit Note(QStringLiteral("Cannot read \"%1\": %2; the page is unchanged.")
                      .arg(QDir::toNativeSeparators(file.fileName()), file.errorString()));
        ShowMessage(this, QStringLiteral("Cannot open file"));
        return;
    }
    std::copy(bytes.cbegin(), bytes.cend(), m_config.begin() + CONFIG_AREA_START);
    file.close();

    ShowAll();
    MarkClean();
    emit Note(OpenedText(file.fileName(), static_cast<int>(bytes.size())));
}

QString ServoPG::SavedText(const QString& path)
{
    return QStringLiteral("Saved the page's settings to \"%1\".").arg(QDir::toNativeSeparators(path));
}

QString ServoPG::OpenedText(const QString& path, int bytes)
{
    const QString file = QDir::toNativeSeparators(path);
    if (bytes >= CONFIG_AREA_SIZE)
        return QStringLiteral("Opened \"%1\": its settings are on the page, not written to the servo.").arg(file);
    return QStringLiteral("Opened \"%1\": only %2 of %3 bytes, the rest of the page as it was; not written to "
                          "the servo.")
        .arg(file)
        .arg(bytes)
        .arg(int{CONFIG_AREA_SIZE});
}
