#pragma once
// Upload of an image to the cloud service's storage through a presigned URL, download of a result
// file, the "client" item that tags every API request, and the bounded wait for one reply. All
// operations are static and synchronous: they block the calling thread (running a local event
// loop while they wait) until the reply is in or the caller's deadline has passed. The network
// manager must live on the calling thread. Both programs use them: the worker through the job
// operations of CloudCorrectionClient, the server on a pool thread to upload a channel's
// replacement background image.

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

class CloudImageUploaderDownloader
{
    Q_DECLARE_TR_FUNCTIONS(CloudImageUploaderDownloader)
public:
    CloudImageUploaderDownloader() = delete;

    struct UploadResponse {
        bool success = false;       // stored; fileKey is valid
        bool networkError = false;  // the failing request ended with a transport failure
        bool timedOut = false;      // a wait ended at the deadline
        bool badResponse = false;   // the presigned-URL answer was unusable
        QString fileKey;            // the service's key of the uploaded file
        QString errorMessage;       // translated, ends with its code ("... - Err1302")
        QString networkErrorString; // the HTTP client's text of the failing request
    };

    struct DownloadResponse {
        bool success = false;
        bool networkError = false;
        bool timedOut = false;
        QByteArray data;            // the whole result on success
        QString errorMessage;       // translated, without code
        QString networkErrorString;
    };

    // The URL with the query item "client" ("FRv<version>" for this family's programs) appended
    // behind any items it has; unchanged for a product without an abbreviation.
    static QString appendClientParam(const QString& url);
    // Runs a local event loop until the reply finishes or the deadline passes; true when finished.
    // The caller releases the reply in every case.
    static bool waitForReply(QNetworkReply* reply, const QDeadlineTimer& deadline);
    // Presigned URL from "https://" + host + "/v2/upload" (keyed), then a PUT of the bytes to it.
    // An empty host fails at once as a transport failure.
    static UploadResponse uploadImage(const QByteArray& image, const QString& apiKey, const QString& host,
                                      QNetworkAccessManager& manager, const QDeadlineTimer& deadline);
    // Downloads a result image (no key, no client item). Only an https URL is requested, only up to
    // the result-size setting, and only an image that the image layer decodes whole counts as
    // success. Logs and error texts name the URL without its query.
    static DownloadResponse downloadImage(const QString& url, QNetworkAccessManager& manager,
                                          const QDeadlineTimer& deadline);
};
