// File > Export settings as text and Import settings from text.

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTabBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QUrl>
#include <QVBoxLayout>

#include <map>

#include "app/servomain.h"
#include "base/valuecalc.h"
#include "connection/programmerconnection.h"
#include "history/configjournal.h"
#include "settings/settingstext.h"
#include "link/servosession.h"
#include "link/servousb.h"
#include "monitor/exchangelog.h"
#include "pages/common/prompter.h"
#include "pages/common/servopage.h"
#include "history/historydb.h"
#include "pages/history/comparewindow.h"
#include "pages/history/historytexts.h"
#include "pages/history/historywindow.h"
#include "pages/monitor/monitorwindow.h"
#include "pages/program/servopg.h"
#include "base/atomicsave.h"
#include "pages/scope/horndial.h"
#include "pages/scope/scopepage.h"
#include "pages/test/servotest.h"
#include "pages/upgrade/upgradedlg.h"

using namespace mw;

// The PROGRAM page's settings as a commented `key = value` text, with every
// setting's name, value, unit and address.
void CServoMain::OnExportText()
{
    const QString path =
        Prompter().SaveFileName(this, {QStringLiteral("Settings text (*.txt)"), QStringLiteral("txt")});
    if (path.isEmpty())
        return;
    const SaveResult saved = SaveFileAtomically(path, SettingsText(m_pProgramPage->m_config));
    if (!saved.ok()) {
        ShowMessage(this, CannotSaveText(path, saved));
        return;
    }
    // Kept in a file, as SAVE keeps the page's settings.
    m_pProgramPage->MarkClean();
}

// A settings text onto the PROGRAM page: nothing is written, and the page
// holds unsaved changes unless the servo is known to hold the same. The
// whole text is checked first; a fault names its line and nothing is
// applied.
void CServoMain::OnImportText()
{
    QFile file;
    if (!OpenChosenFile(this, {QStringLiteral("Settings text (*.txt)"), QStringLiteral("txt")}, file))
        return;
    // Far more than any settings text; a larger file is not one.
    constexpr qint64 MAX_TEXT = 1 << 20;
    const QByteArray text = file.read(MAX_TEXT + 1);
    if (text.size() > MAX_TEXT) {
        ShowMessage(this, QStringLiteral("The settings were not imported: the file is too large for a settings text"));
        return;
    }
    const ParsedSettings parsed =
        ParseSettingsText(std::string_view(text.constData(), size_t(text.size())), m_pProgramPage->m_config);
    if (!parsed.ok) {
        ShowMessage(this, QStringLiteral("The settings were not imported: %1")
                              .arg(QString::fromStdString(parsed.error.message)));
        return;
    }
    m_pProgramPage->LoadImage(parsed.image.data());
    if (m_nCurPage != PAGE_PROGRAM)
        m_statusBar->showMessage(QStringLiteral("Settings imported onto the PROGRAM page; nothing was written."),
                                 STATUS_NOTE_MS);
}
