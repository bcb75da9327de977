#include "channels/CloudBgImageUpload.h"

#include "cloud/CloudImageUploaderDownloader.h"
#include "cloud/CloudSettings.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace CloudBgImageUpload {

Channel::UploadResponse upload(const QByteArray& image, const QString& apiKey)
{
    QNetworkAccessManager manager;
    // The application waits for the pool's tasks when it ends: a service that does not answer
    // must not hold the server's exit for the length of the deadline. The replies are the
    // manager's children, and the abort reaches them through this thread's wait.
    if (QCoreApplication* application = QCoreApplication::instance()) {
        QObject::connect(application, &QCoreApplication::aboutToQuit, &manager, [&manager]() {
            for (QNetworkReply* reply : manager.findChildren<QNetworkReply*>())
                reply->abort();
        });
    }
    const CloudImageUploaderDownloader::UploadResponse response = CloudImageUploaderDownloader::uploadImage(
        image, apiKey, CloudSettings::mainHost(), manager, QDeadlineTimer(TimeoutMs, Qt::CoarseTimer));
    Channel::UploadResponse result;
    result.ok = response.success;
    result.fileKey = response.fileKey;
    result.error = response.errorMessage;
    return result;
}

} // namespace CloudBgImageUpload
