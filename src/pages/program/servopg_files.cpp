// SAVE and OPEN: the configuration area 0x00..0x31 as a 50-byte parameter
// file, registers in address order, 2-byte registers little-endian.

#include <algorithm>
#include <string>

#include <QFile>

#include "base/atomicsave.h"
#include "pages/program/servopg.h"

// The image's configuration bytes go to a temporary file beside the target,
// which replaces the target only once all 50 bytes are written and flushed.
// A failure at any step leaves an existing file as it was and no partial
// file behind, and the page as unsaved as it was; the message box keeps its
// words, the reason goes out with SaveFailed.
void ServoPG::OnSave()
{
    const QString path = Prompter().SaveFileName(this, m_pSaveDlg);
    if (path.isEmpty())
        return;

    const auto* bytes = reinterpret_cast<const char*>(m_config.data() + CONFIG_AREA_START);
    const SaveResult saved = SaveFileAtomically(path, std::string(bytes, CONFIG_AREA_SIZE));
    if (!saved.ok()) {
        emit SaveFailed(CannotSaveText(path, saved));
        ShowMessage(this, QStringLiteral("Cannot save file"));
        return;
    }
    MarkClean();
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
    std::copy(bytes.cbegin(), bytes.cend(), m_config.begin() + CONFIG_AREA_START);
    file.close();

    ShowAll();
    MarkClean();
}
