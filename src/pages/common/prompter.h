#pragma once

#include <QString>

class QFile;
class QWidget;
class SaveResult;

// The application's name: the title of every message box that has none of
// its own.
extern const QString APP_NAME;

// How a file dialog is set up: one file type and the extension added to a
// name typed without one.
struct CFileDialogSetup {
    QString filter;        // e.g. "Servo Files (*.dat)"
    QString defaultSuffix; // e.g. "dat"
};

// The answer Enter gives to a question: Yes, as the toolkit has it, or No,
// for a question whose Yes loses something.
enum class QuestionDefault { Yes, No };

// Every message box and file dialog of the program goes through this seam,
// so that tests can answer them. The running program uses CQtPrompter.
class CPrompter {
public:
    virtual ~CPrompter() = default;

    // A modal box with an OK button.
    virtual void Message(QWidget* owner, const QString& text, const QString& title) = 0;
    // A modal Yes/No box with a question-mark icon; true for Yes. Enter
    // answers `byDefault`; Esc answers No.
    virtual bool Question(QWidget* owner, const QString& text, const QString& title,
                          QuestionDefault byDefault = QuestionDefault::Yes) = 0;
    // The chosen path, or an empty text when the dialog was cancelled. The
    // save dialog asks before an existing file is replaced.
    virtual QString OpenFileName(QWidget* owner, const CFileDialogSetup& setup) = 0;
    virtual QString SaveFileName(QWidget* owner, const CFileDialogSetup& setup) = 0;
};

// The prompter in use; CQtPrompter unless replaced.
CPrompter& Prompter();
// Replaces the prompter (nullptr restores the real one). Not owned.
void SetPrompter(CPrompter* prompter);

// Shorthands for the common cases, titled with APP_NAME.
void ShowMessage(QWidget* owner, const QString& text);
bool AskQuestion(QWidget* owner, const QString& text, const QString& title,
                 QuestionDefault byDefault = QuestionDefault::Yes);
// Asks for a file to open and opens it read-only into `file`, so that
// write-protected files load too. False when the dialog was cancelled, or
// after "Cannot open file" when the file cannot be opened.
bool OpenChosenFile(QWidget* owner, const CFileDialogSetup& setup, QFile& file);
// A save that failed, naming the file and the reason:
// Cannot save file "/home/me/run.csv": No space left on device.
QString CannotSaveText(const QString& path, const SaveResult& result);

// Real QMessageBox and QFileDialog.
class CQtPrompter : public CPrompter {
public:
    void Message(QWidget* owner, const QString& text, const QString& title) override;
    bool Question(QWidget* owner, const QString& text, const QString& title,
                  QuestionDefault byDefault = QuestionDefault::Yes) override;
    QString OpenFileName(QWidget* owner, const CFileDialogSetup& setup) override;
    QString SaveFileName(QWidget* owner, const CFileDialogSetup& setup) override;
};
