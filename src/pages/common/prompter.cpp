/*
 * Puts the program's message boxes and file dialogs behind one replaceable prompter. The helpers
 * that ask the user something look it up at the time of the call, so a replacement counts from the
 * next call on. By default it is the Qt prompter, whose dialogs block the caller until they are
 * closed.
 */
#include "pages/common/prompter.h"

#include <QFile>
#include <QFileDialog>
#include <QMessageBox>

#include "base/atomicsave.h"

const QString APP_NAME = QStringLiteral("Quelmar");

namespace {
CQtPrompter g_qtPrompter;

// Texts keep their CR LF line ends; Qt breaks lines at LF alone.
QString Displayed(QString text)
{
    // The text comes in by value, so the caller's copy keeps its CR LF; a CR without an LF stays.
    return text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

CPrompter* g_prompter = &g_qtPrompter;

QString RunFileDialog(QWidget* owner, const CFileDialogSetup& setup, QFileDialog::AcceptMode mode)
{
    QFileDialog dialog(owner);
    dialog.setAcceptMode(mode);
    // ExistingFile refuses a name that does not exist, while saving must accept a new one.
    dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setNameFilter(setup.filter);
    dialog.setDefaultSuffix(setup.defaultSuffix);
    // QFileDialog asks before an existing file is replaced unless told not to.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().first();
}
} // namespace

CPrompter& Prompter()
{
    return *g_prompter;
}

void SetPrompter(CPrompter* prompter)
{
    // Only the pointer is kept, so a replacement must outlive its use here or be taken out with
    // nullptr first.
    g_prompter = prompter ? prompter : &g_qtPrompter;
}

void ShowMessage(QWidget* owner, const QString& text)
{
    Prompter().Message(owner, text, APP_NAME);
}

bool AskQuestion(QWidget* owner, const QString& text, const QString& title, QuestionDefault byDefault)
{
    return Prompter().Question(owner, text, title, byDefault);
}

bool OpenChosenFile(QWidget* owner, const CFileDialogSetup& setup, QFile& file)
{
    const QString path = Prompter().OpenFileName(owner, setup);
    if (path.isEmpty())
        return false;
    // The file must come in closed, since QFile cannot change its name while open.
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ShowMessage(owner, QStringLiteral("Cannot open file"));
        return false;
    }
    return true;
}

QString CannotSaveText(const QString& path, const SaveResult& result)
{
    // Both texts go into one arg call, so a path that itself contains "%2" is not filled with the
    // error.
    return QStringLiteral("Cannot save file \"%1\": %2.").arg(path, QString::fromStdString(result.error()));
}

void CQtPrompter::Message(QWidget* owner, const QString& text, const QString& title)
{
    QMessageBox box(QMessageBox::NoIcon, title, Displayed(text), QMessageBox::Ok, owner);
    box.exec();
}

bool CQtPrompter::Question(QWidget* owner, const QString& text, const QString& title, QuestionDefault byDefault)
{
    QMessageBox box(QMessageBox::Question, title, Displayed(text), QMessageBox::Yes | QMessageBox::No, owner);
    box.setDefaultButton(byDefault == QuestionDefault::No ? QMessageBox::No : QMessageBox::Yes);
    // Closing the window also counts as No, even when Yes is the default button.
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

QString CQtPrompter::OpenFileName(QWidget* owner, const CFileDialogSetup& setup)
{
    return RunFileDialog(owner, setup, QFileDialog::AcceptOpen);
}

QString CQtPrompter::SaveFileName(QWidget* owner, const CFileDialogSetup& setup)
{
    return RunFileDialog(owner, setup, QFileDialog::AcceptSave);
}
