#include "channels/CloudBgImageUpload.h"

#include "cloud/CloudImageUploaderDownloader.h"
#include "cloud/CloudSettings.h"

#include <QDeadlineTimer>
#include <QNetworkAccessManager>

namespace CloudBgImageUpload {

Channel::UploadResponse upload(const QByteArray& image, const QString& apiKey)
{
    QNetworkAccessManager manager;
    const CloudImageUploaderDownloader::UploadResponse response = CloudImageUploaderDownloader::uploadImage(
        image, apiKey, CloudSettings::mainHost(), manager, QDeadlineTimer(TimeoutMs, Qt::CoarseTimer));
    Channel::UploadResponse result;
    result.ok = response.success;
    result.fileKey = response.fileKey;
    result.error = response.errorMessage;
    return result;
}

} // namespace CloudBgImageUpload
