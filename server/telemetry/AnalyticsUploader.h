#pragma once
// Sends every telemetry report of the telemetry folder to the maker's service by HTTP PUT, one
// file at a time, deletes each file the service accepted and, before each pass, files older than a
// month unsent. Runs periodically and once more, bounded, at exit. Main thread.
// A report holds the client id and a description of the machine: it goes only to an https address
// whose certificate verifies. Any other address, whether the setting or the environment gave it,
// is refused before a connection is made, with one line in the diagnostic log per address.

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>

class AnalyticsUploader : public QObject
{
    Q_OBJECT
public:
    // A request that has not finished by then fails, so a silent service cannot hold a pass open.
    static constexpr int DefaultRequestTimeoutMs = 60000;

    explicit AnalyticsUploader(QObject* parent = nullptr);
    ~AnalyticsUploader() override;

    void setUploadUrl(const QUrl& url) { m_uploadUrl = url; }
    QUrl uploadUrl() const { return m_uploadUrl; }
    void setSourceDirectory(const QString& folder) { m_sourceDirectory = folder; }
    QString sourceDirectory() const { return m_sourceDirectory; }
    void setRequestTimeoutMs(int ms) { m_requestTimeoutMs = ms; }

    void startPeriodicUpload(int intervalMs);
    void stopPeriodicUpload();
    void uploadNow();
    bool uploadNowBlocking(int timeLimitMs);
    void cleanupOldFiles(int months);
    bool isFileOld(const QString& path, int months) const;
    void uploadFile(const QString& path);
    bool isUploading() const { return m_inProgress; }

public slots:
    void processNextFile();
    void onUploadFinished();
    void onUploadError(QNetworkReply::NetworkError error);

signals:
    void fileUploaded(QString fileName, bool success);
    void uploadComplete(int succeeded, int failed);

private:
    QStringList reportFiles() const;
    // Whether the upload address may carry reports; says once per address why not.
    bool addressUsable();

    QNetworkAccessManager m_network;
    QTimer m_timer;
    QUrl m_uploadUrl;
    QString m_sourceDirectory;
    QStringList m_pending;
    QString m_currentPath;
    int m_succeeded = 0;
    int m_failed = 0;
    bool m_inProgress = false;
    int m_requestTimeoutMs = DefaultRequestTimeoutMs;
    QUrl m_refusedUrl;
};
