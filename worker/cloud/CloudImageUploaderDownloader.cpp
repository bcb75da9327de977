/*
 * Moves image bytes to and from the cloud storage in blocking calls. An upload asks the API host
 * for a presigned URL and a file key, then PUTs the bytes to that URL; a download fetches a result
 * and accepts it only after a full decode. The requests are CloudReply objects whose wait() comes
 * back to waitForReply() here, so both directions share one event-loop wait. Outcomes are returned
 * in a response struct: a timeout is looked at first, then a failed request, then the content, and
 * success is set last.
 */
#include "cloud/CloudImageUploaderDownloader.h"

#include "cloud/CloudReply.h"
#include "cloud/CloudSettings.h"

#include "environment/Environment.h"
#include "imageio/ImageIO.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QtDebug>

#include <limits>
#include <memory>
#include <vector>

namespace {

// Whether the image layer decodes the bytes whole into an image with a size: a result that is not
// one must never become a job's output. Its header alone is not enough: a result cut short (its
// sender stopped, with a length that matched what it sent) still has one, and would be filed as
// half a picture, over the only copy of the photograph when the channel corrects in place.
bool isReadableImage(const QByteArray& data)
{
    // The image source takes over a buffer of its own, so the caller's bytes stay intact and can
    // still be returned. The price is memory: while a 300 MB result is checked, its bytes are held
    // twice, besides the decoded pixels.
    std::vector<uint8_t> bytes(data.begin(), data.end());
    std::unique_ptr<imageio::ImageSource> source = imageio::ImageSource::createWithData(std::move(bytes));
    if (!source)
        return false;
    // The size is tested before the pixels are asked for, so data without a positive width and
    // height is turned down before createImage() is called.
    const imageio::Properties properties = source->properties();
    const imageio::PropertyValue* width = properties.find(imageio::kPropPixelWidth);
    const imageio::PropertyValue* height = properties.find(imageio::kPropPixelHeight);
    if (!width || !height || width->toInt() <= 0 || height->toInt() <= 0)
        return false;
    const imageio::ImageRef image = source->createImage();
    if (!image)
        qInfo().noquote() << "CloudImageUploaderDownloader::downloadImage - Result does not decode: "
                                 + QString::fromStdString(source->lastError());
    return image != nullptr;
}

} // namespace

QString CloudImageUploaderDownloader::appendClientParam(const QString& url)
{
    QString product;
    if (Environment::isFleetrun() || Environment::isDeskvane())
        product = QStringLiteral("FR");
    else if (Environment::isAtelion())
        product = QStringLiteral("AL");
    else
        return url;
    QUrl parsed(url);
    // Starts from the items the URL already has: setQuery() below replaces the whole query, so an
    // empty QUrlQuery would drop them.
    QUrlQuery query(parsed);
    query.addQueryItem(QStringLiteral("client"),
                       QStringLiteral("%1v%2").arg(product, QCoreApplication::applicationVersion()));
    parsed.setQuery(query);
    return parsed.toString(QUrl::FullyEncoded);
}

// On false the reply is still running; nothing is aborted here. CloudReply's destructor does that
// for the requests made through it.
bool CloudImageUploaderDownloader::waitForReply(QNetworkReply* reply, const QDeadlineTimer& deadline)
{
    qInfo() << "CloudImageUploaderDownloader::waitForReply - Waiting for reply";
    // A finished reply has already emitted finished(), so a loop started now would sit until the
    // deadline, or forever without one.
    if (reply->isFinished())
        return true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    // Either signal ends the loop, and the result is read from the reply rather than from which
    // signal came. A reply that finishes just as the timer fires therefore still counts as
    // finished.
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // -1 starts no timer, so only the reply can end the loop. A deadline already passed gives 0,
    // and the timer then fires as soon as the loop runs.
    const qint64 remaining = deadline.isForever() ? -1 : deadline.remainingTime();
    // QTimer counts int milliseconds: a longer remainder is cut to 2147483647 ms (about 24 days)
    // instead of overflowing to a negative interval.
    if (remaining >= 0)
        timer.start(int(std::min<qint64>(remaining, std::numeric_limits<int>::max())));
    // A reply may finish while the connections are made (abort() from a handler, say).
    if (!reply->isFinished())
        loop.exec();
    return reply->isFinished();
}

// Both requests share one deadline, a fixed point in time: if 60 s are left and the presigned URL
// takes 10 s, the PUT has 50 s. The file key is filled in from the first answer, before anything
// is stored, so each later failure clears it; a key in the response goes with success.
CloudImageUploaderDownloader::UploadResponse CloudImageUploaderDownloader::uploadImage(
    const QByteArray& image, const QString& apiKey, const QString& host, QNetworkAccessManager& manager,
    const QDeadlineTimer& deadline)
{
    qInfo() << "CloudImageUploaderDownloader::uploadImage - Start uploading image";
    UploadResponse response;
    // Tested here because CloudReply would refuse a URL without a host, and a refusal is not a
    // transport failure: networkError would stay false.
    if (host.isEmpty()) {
        qInfo() << "CloudImageUploaderDownloader::uploadImage - No cloud API host is set";
        response.networkError = true;
        response.networkErrorString = tr("No cloud API host is set");
        response.errorMessage = tr("Error getting presigned URL '%1' - Err1302").arg(response.networkErrorString);
        return response;
    }

    // Kept outside the block, which ends the first request and releases its reply before the PUT
    // starts.
    QString uploadUrl;
    {
        CloudReply presign(manager, CloudReply::Method::Get,
                           appendClientParam(QStringLiteral("https://") + host + QStringLiteral("/v2/upload")),
                           apiKey, CloudSettings::MaxJsonBytes);
        if (!presign.wait(deadline)) {
            response.timedOut = true;
            response.errorMessage = tr("Timeout getting presigned URL - Err1301");
            return response;
        }
        // An answer abandoned over its bound is an unusable answer, not a failed request.
        if (presign.failed() && !presign.overLimit()) {
            response.networkError = presign.transportFailure();
            response.networkErrorString = presign.errorString();
            response.errorMessage = tr("Error getting presigned URL '%1' - Err1302").arg(response.networkErrorString);
            return response;
        }
        // An abandoned answer has an empty body, which parses to a null document and so ends in
        // the bad-response branch below.
        const QJsonDocument document = QJsonDocument::fromJson(presign.body());
        const QJsonObject answer = document.object();
        uploadUrl = answer.value(QStringLiteral("upload_url")).toString();
        response.fileKey = answer.value(QStringLiteral("fileKey")).toString();
        // Without a file key nothing could be done with the upload; an upload URL that is not
        // https would send the image elsewhere than over TLS, or write a local file.
        if (!document.isObject() || answer.isEmpty() || response.fileKey.isEmpty()
            || !CloudReply::isHttpsUrl(uploadUrl)) {
            response.fileKey.clear();
            response.badResponse = true;
            response.errorMessage = tr("Error interpreting presigned URL response - Err1303");
            return response;
        }
    }
    qInfo().noquote() << "CloudImageUploaderDownloader::uploadImage - Uploading image to presigned URL: "
                             + CloudReply::withoutQuery(uploadUrl);

    // The empty key keeps the X-API-KEY header off this request, so the key goes to the API host
    // alone. The size bound applies to the answer, not to the image sent.
    CloudReply put(manager, CloudReply::Method::Put, uploadUrl, QString(), CloudSettings::MaxJsonBytes, image);
    if (!put.wait(deadline)) {
        qInfo() << "CloudImageUploaderDownloader::uploadImage - Timeout uploading input image";
        response.fileKey.clear();
        response.timedOut = true;
        response.errorMessage = tr("Timeout uploading input image - Err1305");
        return response;
    }
    if (put.failed()) {
        response.fileKey.clear();
        // An HTTP error leaves this false: a 403, for instance, is Qt's code 201, outside the
        // transport range.
        response.networkError = put.transportFailure();
        response.networkErrorString = CloudReply::withoutQueryIn(put.errorString(), uploadUrl);
        qInfo() << "CloudImageUploaderDownloader::uploadImage - Error uploading input image";
        response.errorMessage = tr("Error uploading input image '%1' - Err1306").arg(response.networkErrorString);
        return response;
    }
    response.success = true;
    return response;
}

CloudImageUploaderDownloader::DownloadResponse CloudImageUploaderDownloader::downloadImage(
    const QString& url, QNetworkAccessManager& manager, const QDeadlineTimer& deadline)
{
    qInfo() << "CloudImageUploaderDownloader::downloadImage - Downloading image from" << CloudReply::withoutQuery(url);
    DownloadResponse response;
    CloudReply download(manager, CloudReply::Method::Get, url, QString(), CloudSettings::maxResultBytes());
    // The wait must come first: a reply still running has no error yet, so failed() could be false
    // and a partial body would be examined.
    if (!download.wait(deadline)) {
        qInfo() << "CloudImageUploaderDownloader::downloadImage - Timeout downloading image";
        response.timedOut = true;
        response.errorMessage = tr("Timeout downloading image");
        return response;
    }
    if (download.failed()) {
        response.networkError = download.transportFailure();
        qInfo() << "CloudImageUploaderDownloader::downloadImage - Error downloading image";
        response.networkErrorString = CloudReply::withoutQueryIn(download.errorString(), url);
        response.errorMessage = tr("Error downloading image '%1'").arg(response.networkErrorString);
        return response;
    }
    // The empty case is tested first and skips the decode. Neither networkError nor timedOut is
    // set here, so the two texts are all that tells the caller the reason.
    if (download.body().isEmpty() || !isReadableImage(download.body())) {
        qInfo() << "CloudImageUploaderDownloader::downloadImage - Downloaded result is not an image";
        response.networkErrorString = download.body().isEmpty() ? tr("The downloaded result is empty")
                                                                : tr("The downloaded result is not an image");
        response.errorMessage = tr("Error downloading image '%1'").arg(response.networkErrorString);
        return response;
    }
    response.success = true;
    // QByteArray shares its data, so this copies no image bytes, and they outlive the reply
    // object.
    response.data = download.body();
    return response;
}
