#pragma once

#include <QString>

// Where the windows keep the history, as the user chose it in their Settings
// dialog: the desk file alone, or a shared PostgreSQL database. Kept with
// QSettings (INI) as "history/database" in quelmar/quelmar.conf of the
// configuration folder ($XDG_CONFIG_HOME, usually ~/.config), never with a
// password: a URL's password is left out before it is kept, and the server
// is reached with the password libpq finds in ~/.pgpass (or PGPASSFILE).
//
// What decides, strongest first: --database (the CLI), QUELMAR_DATABASE,
// the kept choice, else the desk file alone.

QString HistorySettingsFile();

// The kept URL, or empty (the desk file alone).
QString StoredHistoryDatabase(const QString& settingsFile = HistorySettingsFile());

// Keeps `url` (empty: the desk file alone) without its password. False, with
// the reason, when the file could not be written or a symbolic link stands
// at its name (never written through). A URL that ParseHistoryUrl refuses is
// refused here too.
bool StoreHistoryDatabase(const QString& url, QString* why, const QString& settingsFile = HistorySettingsFile());

// "postgresql://USER:PASSWORD@HOST/DB" without ":PASSWORD", also when the
// rest does not parse as an address; anything else as it is.
QString HistoryUrlWithoutPassword(const QString& url);
bool HistoryUrlHasPassword(const QString& url);

struct HistoryDatabaseChoice {
    enum class From { Option, Environment, Settings, DeskFile };
    QString url; // empty: the desk file alone
    From from = From::DeskFile;
};
// The database in use given the option (--database), the environment's
// QUELMAR_DATABASE and the kept choice.
HistoryDatabaseChoice ChooseHistoryDatabase(const QString& option, const QString& stored);

// Opens `url` once and asks the server its version: true with "PostgreSQL
// 15.5" in `what`, else false with the reason (the driver's, or why the URL
// is none). Gives up after the time-out of the history's own connections.
bool TestHistoryServer(const QString& url, QString* what);
