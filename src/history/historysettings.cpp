#include "history/historysettings.h"

#include <atomic>

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUrl>

#include "history/historydb.h"

namespace {

const QString KEY = QStringLiteral("history/database");

} // namespace

QString HistorySettingsFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/quelmar/quelmar.conf");
}

QString StoredHistoryDatabase(const QString& settingsFile)
{
    if (settingsFile.isEmpty() || QFileInfo(settingsFile).isSymLink())
        return QString();
    const QSettings settings(settingsFile, QSettings::IniFormat);
    return HistoryUrlWithoutPassword(settings.value(KEY).toString().trimmed());
}

bool StoreHistoryDatabase(const QString& url, QString* why, const QString& settingsFile)
{
    const QString kept = HistoryUrlWithoutPassword(url.trimmed());
    HistoryServer server;
    if (!kept.isEmpty() && !ParseHistoryUrl(kept, &server, why))
        return false;
    if (settingsFile.isEmpty()) {
        *why = QStringLiteral("there is no configuration folder");
        return false;
    }
    if (QFileInfo(settingsFile).isSymLink()) {
        *why = QStringLiteral("\"%1\" is a symbolic link; it was left as it is").arg(settingsFile);
        return false;
    }
    const QString folder = QFileInfo(settingsFile).absolutePath();
    if (!QDir().mkpath(folder)) {
        *why = QStringLiteral("the folder \"%1\" could not be made").arg(folder);
        return false;
    }
    QSettings settings(settingsFile, QSettings::IniFormat);
    if (kept.isEmpty())
        settings.remove(KEY);
    else
        settings.setValue(KEY, kept);
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        *why = QStringLiteral("\"%1\" could not be written").arg(settingsFile);
        return false;
    }
    return true;
}

QString HistoryUrlWithoutPassword(const QString& url)
{
    // Taken out as text, not through QUrl: an address that does not parse
    // must not show its password either.
    const int scheme = url.indexOf(QLatin1String("://"));
    if (scheme < 0)
        return url;
    const int start = scheme + 3;
    int end = url.indexOf(QLatin1Char('/'), start);
    if (end < 0)
        end = int(url.size());
    const int at = end > start ? int(url.lastIndexOf(QLatin1Char('@'), end - 1)) : -1;
    const int colon = int(url.indexOf(QLatin1Char(':'), start));
    if (at < start || colon < 0 || colon > at)
        return url;
    return url.left(colon) + url.mid(at);
}

bool HistoryUrlHasPassword(const QString& url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    return parsed.isValid() && !parsed.password().isEmpty();
}

HistoryDatabaseChoice ChooseHistoryDatabase(const QString& option, const QString& stored)
{
    using From = HistoryDatabaseChoice::From;
    if (!option.isEmpty())
        return {option, From::Option};
    const QString environment = qEnvironmentVariable("QUELMAR_DATABASE");
    if (!environment.isEmpty())
        return {environment, From::Environment};
    if (!stored.isEmpty())
        return {stored, From::Settings};
    return {QString(), From::DeskFile};
}

bool TestHistoryServer(const QString& url, QString* what)
{
    HistoryServer server;
    if (!ParseHistoryUrl(url, &server, what))
        return false;
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
        *what = QStringLiteral("Qt's PostgreSQL driver is not installed (libqt6sql6-psql)");
        return false;
    }
    static std::atomic<int> tests{0};
    const QString name = QStringLiteral("quelmar-history-test-%1").arg(++tests);
    bool ok = false;
    {
        QSqlDatabase db = HistoryServerConnection(server, name);
        if (!db.open()) {
            *what = db.lastError().text().trimmed();
        } else {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("SHOW server_version")) && query.next()) {
                *what = QStringLiteral("PostgreSQL ") + query.value(0).toString();
                ok = true;
            } else {
                *what = query.lastError().text().trimmed();
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}
