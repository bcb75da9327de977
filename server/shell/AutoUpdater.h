#pragma once
// The server's update check. It reads the update feed (an RSS "appcast" over HTTPS), compares the
// newest item with the running version and reports what it found through updateFound,
// noUpdateFound and updateError. It never downloads, installs or runs anything: an operator
// updates the server. One object per process, main thread.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

// The newest item of a feed as the update check reads it.
struct AppcastItem {
    QString version;       // the item's version (its enclosure's version, else the short version)
    QString notes;         // the item's description
    QDateTime date;        // its publication date in local time; null when it has none
};

// Reads an appcast text; false (with `error`) when it is no feed or has no item with a version.
bool readNewestAppcastItem(const QByteArray& feed, AppcastItem* newest, QString* error);
// Compares two dotted version texts number by number (missing parts count as 0): <0, 0, >0.
int compareVersions(const QString& a, const QString& b);

class AutoUpdater : public QObject
{
    Q_OBJECT
public:
    // A feed that has not arrived by then is an error, so a silent server cannot hold a check.
    static constexpr int DefaultRequestTimeoutMs = 60000;

    static AutoUpdater* instance();

    void setAppcastUrl(const QUrl& url);
    QUrl appcastUrl() const { return m_feedUrl; }
    void setEdDSAPublicKey(const QString& key) { m_publicKey = key; }
    void setAppDetails(const QString& company, const QString& product, const QString& version, const QString& build);
    // The version compared with the feed; the application's version until set.
    void setCurrentVersion(const QString& version) { m_currentVersion = version; }
    void setAutomaticChecksEnabled(bool enabled);
    void setCheckInterval(int seconds);
    int checkInterval() const { return m_checkIntervalSeconds; }
    void setRequestTimeoutMs(int ms) { m_requestTimeoutMs = ms; }
    void start();
    bool isStarted() const { return m_started; }

    void checkForUpdatesWithUI();
    void checkForUpdatesInBackground();
    void checkForUpdateInformation();
    bool isUpdateInProgress() const { return m_reply != nullptr; }
    bool canCheckForUpdates() const;

    QString availableVersion() const { return m_availableVersion; }
    QString releaseNotes() const { return m_releaseNotes; }
    QDateTime releaseDate() const { return m_releaseDate; }
    bool isUpdateAvailable() const { return m_updateAvailable; }

    Q_INVOKABLE void emitUpdateFound(const QString& version, const QString& notes, const QDateTime& date);
    Q_INVOKABLE void emitNoUpdateFound();
    Q_INVOKABLE void emitUpdateError(const QString& error);

signals:
    void updateFound(QString version);
    void noUpdateFound();
    void updateError(QString error);

private:
    AutoUpdater();
    ~AutoUpdater() override;
    void runCheck();
    void onFeedFinished();

    QNetworkAccessManager* m_network = nullptr;
    QNetworkReply* m_reply = nullptr;
    QUrl m_feedUrl;
    QString m_publicKey;
    QString m_currentVersion;
    bool m_automaticChecks = true;
    int m_checkIntervalSeconds = 86400;
    bool m_started = false;
    int m_requestTimeoutMs = DefaultRequestTimeoutMs;

    QString m_availableVersion;
    QString m_releaseNotes;
    QDateTime m_releaseDate;
    bool m_updateAvailable = false;
};
