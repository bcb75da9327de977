/*
 * Starts a job with one GET request, then polls a status URL until the job ends, turning each
 * answer into a numeric status and the fields that go with it. The endpoint triggerJob returns is
 * the one a caller goes on to poll. Both methods block the calling thread and obey the caller's
 * deadline, which also shortens the pauses between polls. Service messages and logged answers have
 * the API key replaced before they leave these methods.
 */
#include "cloud/CloudCorrectionClient.h"

#include "cloud/CloudReply.h"
#include "cloud/CloudSettings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QThread>
#include <QtDebug>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The service may echo what it was sent; its answers reach logs and job texts only without the key.
QString withoutApiKey(QString text, const QString& apiKey)
{
    // Replacing an empty string would insert the placeholder between the characters.
    if (!apiKey.isEmpty())
        text.replace(apiKey, QStringLiteral("[API key]"));
    return text;
}

// The result URL in a status answer is signed in its query, which logs leave out.
QString withoutResultSignature(QString text, const QJsonObject& answer)
{
    const QString corrected = answer.value(QStringLiteral("correctedFile")).toString();
    if (corrected.isEmpty())
        return text;
    QString escaped = corrected;
    // The text is the raw body, where JSON may spell "/" as "\/", while toString() gives the
    // decoded URL. Both spellings are therefore searched for.
    escaped.replace(QLatin1Char('/'), QLatin1String("\\/"));
    const QString bare = CloudReply::withoutQuery(corrected);
    return text.replace(corrected, bare).replace(escaped, QString(bare).replace(QLatin1Char('/'), QLatin1String("\\/")));
}

// Broken JSON, an array and {} all set ok to false. The returned object is then empty, so callers
// may read members from it before they test ok.
QJsonObject nonEmptyObject(const QByteArray& body, bool* ok)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    *ok = document.isObject() && !document.object().isEmpty();
    return document.object();
}

// A member read as a whole number: 0 when absent, not a number or not whole.
int wholeNumber(const QJsonObject& object, const QString& name)
{
    const QJsonValue value = object.value(name);
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    // The range is tested before the cast, because converting a double outside the range of int is
    // undefined. 3.0 gives 3; 2.5 and 3e9 give 0.
    if (number != std::floor(number) || number < std::numeric_limits<int>::min()
        || number > std::numeric_limits<int>::max())
        return 0;
    return int(number);
}

} // namespace

void CloudCorrectionClient::sleepWithin(int pauseMs, const QDeadlineTimer& deadline)
{
    qint64 ms = pauseMs;
    // remainingTime() is -1 for a deadline that never expires, which would cancel the pause.
    // Otherwise the shorter time wins: a pause of 2000 ms with 300 ms left sleeps 300.
    if (!deadline.isForever())
        ms = std::min<qint64>(ms, deadline.remainingTime());
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}

QString CloudCorrectionClient::extractApiMessage(const QByteArray& body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error == QJsonParseError::NoError && document.isObject()) {
        const QJsonObject object = document.object();
        // The order is the precedence. Members that are not strings read as empty and are passed
        // over; an object with none of these texts gives an empty message, not its raw JSON.
        for (const char* name : {"statusText", "message", "error", "errorMessage"}) {
            const QString text = object.value(QLatin1String(name)).toString().trimmed();
            if (!text.isEmpty())
                return text;
        }
        return QString();
    }
    const int nul = body.indexOf('\0');
    // Cut after decoding, so the 300 counts QString characters and cannot split a UTF-8 sequence.
    return QString::fromUtf8(nul < 0 ? body : body.left(nul)).trimmed().left(300);
}

CloudCorrectionClient::TriggerResponse CloudCorrectionClient::triggerJob(const QString& url, const QString& apiKey,
                                                                         QNetworkAccessManager& manager,
                                                                         const QDeadlineTimer& deadline)
{
    qInfo().noquote() << "CloudCorrectionClient::triggerJob - Triggering: " + url;
    TriggerResponse response;
    CloudReply reply(manager, CloudReply::Method::Get, url, apiKey, CloudSettings::MaxJsonBytes);
    if (!reply.wait(deadline)) {
        response.status = 1;
        return response;
    }
    const int http = reply.httpStatus();
    const QString apiMessage = withoutApiKey(extractApiMessage(reply.body()), apiKey);
    // Tested ahead of failed(), so these two keep their own status even when the reply also counts
    // as failed.
    if (http == 403 || http == 503) {
        response.status = http == 403 ? 3 : 4;
        response.apiMessage = apiMessage;
        return response;
    }
    // A reply over the size limit is not reported as a failed request; it goes on to the HTTP
    // status and JSON checks below.
    if (reply.failed() && !reply.overLimit()) {
        response.status = 2;
        response.networkError = reply.transportFailure();
        response.networkErrorString = reply.errorString();
        response.apiMessage = apiMessage;
        return response;
    }
    if (http != 0 && http != 200) {
        response.status = 5;
        response.httpStatus = http;
        response.apiMessage = apiMessage;
        return response;
    }
    bool usable = false;
    const QJsonObject answer = nonEmptyObject(reply.body(), &usable);
    const QString endpoint = answer.value(QStringLiteral("statusEndpoint")).toString();
    // The status endpoint is requested with the key: it must be https like the service itself.
    if (!usable || (!endpoint.isEmpty() && !CloudReply::isHttpsUrl(endpoint))) {
        response.status = 6;
        return response;
    }
    qInfo().noquote() << "CloudCorrectionClient::triggerJob - Response: "
                             + withoutApiKey(QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact)),
                                             apiKey);
    response.status = 0;
    // May be empty although the status is 0; runJob ends such a job as StartBadResponse.
    response.statusEndpoint = endpoint;
    return response;
}

CloudCorrectionClient::PollResponse CloudCorrectionClient::pollUntilComplete(const QString& url, const QString& apiKey,
                                                                             QNetworkAccessManager& manager,
                                                                             const QDeadlineTimer& deadline,
                                                                             int pollIntervalMs)
{
    qInfo().noquote() << "CloudCorrectionClient::pollUntilComplete - Polling: " + url;
    PollResponse response;
    // Left only through the returns. A status other than COMPLETED, FAILED or REJECTED, or a
    // missing one, leads to another round, so a deadline that never expires allows endless
    // polling.
    for (;;) {
        sleepWithin(pollIntervalMs, deadline);
        // The sleep is cut to the time left, so an expired deadline shows up here, before another
        // request is made.
        if (deadline.hasExpired()) {
            response.status = 7;
            return response;
        }
        CloudReply reply(manager, CloudReply::Method::Get, url, apiKey, CloudSettings::MaxJsonBytes);
        if (!reply.wait(deadline)) {
            response.status = 7;
            return response;
        }
        // One failed request ends the polling without a retry. Unlike in triggerJob, HTTP 403 and
        // 503 have no status of their own here.
        if (reply.failed() && !reply.overLimit()) {
            response.status = 5;
            response.apiMessage = withoutApiKey(extractApiMessage(reply.body()), apiKey);
            return response;
        }
        bool usable = false;
        // Parsed before the body is logged, because the log needs the result URL to find the
        // signature it must leave out.
        const QJsonObject answer = nonEmptyObject(reply.body(), &usable);
        qInfo().noquote() << "CloudCorrectionClient::pollUntilComplete - Response body: "
                                 + withoutResultSignature(withoutApiKey(QString::fromUtf8(reply.body()), apiKey), answer);
        if (!usable) {
            response.status = 6;
            return response;
        }
        const QString status = answer.value(QStringLiteral("status")).toString();
        if (status == QLatin1String("COMPLETED")) {
            const QString corrected = answer.value(QStringLiteral("correctedFile")).toString();
            // The result is downloaded as it is named: only over TLS, never from a local file.
            if (!corrected.isEmpty() && !CloudReply::isHttpsUrl(corrected)) {
                response.status = 6;
                return response;
            }
            response.status = 0;
            response.correctedFile = corrected;
            // The usage object is optional; without it both counts stay 0.
            const QJsonValue usage = answer.value(QStringLiteral("usage"));
            if (usage.isObject()) {
                response.removeGlaresCount = wholeNumber(usage.toObject(), QStringLiteral("removeGlaresCount"));
                response.removeGlaresTotalCount =
                    wholeNumber(usage.toObject(), QStringLiteral("removeGlaresTotalCount"));
            }
            return response;
        }
        if (status == QLatin1String("FAILED")) {
            const QString statusText = answer.value(QStringLiteral("statusText")).toString();
            // The cause is searched for anywhere in statusText, so surrounding words do not
            // matter. A text with neither marker is a plain job failure.
            if (statusText.contains(QLatin1String("APIKEY_NOT_FOUND")))
                response.status = 3;
            else if (statusText.contains(QLatin1String("BG_FILE_IS_NOT_AVAILABLE")))
                response.status = 4;
            else
                response.status = 1;
            response.apiMessage = withoutApiKey(extractApiMessage(reply.body()), apiKey);
            return response;
        }
        if (status == QLatin1String("REJECTED")) {
            response.status = 2;
            response.apiMessage = withoutApiKey(extractApiMessage(reply.body()), apiKey);
            return response;
        }
    }
}
