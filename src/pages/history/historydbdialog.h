#pragma once

#include <QDialog>

#include "history/historysettings.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// The Settings dialog of the history's database, titled "History database":
// the desk file alone, or a shared PostgreSQL database
// (postgresql://USER@HOST:PORT/DB) with "Test connection". OK keeps the
// choice (HistorySettingsFile) without a password: a URL typed with one is
// kept and used without it, and the dialog says to put the password in
// ~/.pgpass, where PostgreSQL's client library finds it. When
// QUELMAR_DATABASE (or an option) decides, the dialog says so: the choice
// is kept for the runs where it does not.
class CHistoryDatabaseDialog : public QDialog {
    Q_OBJECT

public:
    // `option`: the database of the command line, if any; `deskFile`: the
    // program's own file (the simulated programs' differs), by default the
    // real programmer's.
    explicit CHistoryDatabaseDialog(const QString& settingsFile, const QString& option = QString(),
                                    QWidget* parent = nullptr, const QString& deskFile = QString());

    // Keeps the choice; false, with the reason, when it could not be kept or
    // the address is none.
    bool Apply(QString* why);
    // The database chosen (without a password; empty: the desk file alone)
    // and the one in use now that it is kept.
    QString ChosenUrl() const;
    HistoryDatabaseChoice InUse() const;

    QRadioButton* DeskButton() const { return m_desk; }
    QRadioButton* SharedButton() const { return m_shared; }
    QLineEdit* UrlEdit() const { return m_url; }
    QPushButton* TestButton() const { return m_test; }
    QLabel* TestLabel() const { return m_testResult; }
    QLabel* PasswordLabel() const { return m_password; }
    QLabel* DecidedLabel() const { return m_decided; }

    void done(int result) override;

private:
    void UpdateControls();
    void OnTest();

    QString m_settingsFile;
    QString m_option;
    QRadioButton* m_desk = nullptr;
    QRadioButton* m_shared = nullptr;
    QLineEdit* m_url = nullptr;
    QPushButton* m_test = nullptr;
    QLabel* m_testResult = nullptr;
    QLabel* m_password = nullptr;
    QLabel* m_decided = nullptr;
};
