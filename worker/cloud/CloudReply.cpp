/*
 * Sends one HTTPS request and gathers its answer under a size limit. The constructor starts the
 * request and connects the signals; the body then grows while wait() runs the event loop, so
 * results are to be read after wait() has returned true. A null m_reply stands for a refused
 * request, and m_overLimit, once set, stays set and overrides the reply's own error.
 */
#include "cloud/CloudReply.h"

#include "cloud/CloudImageUploaderDownloader.h"
#include "cloud/CloudSettings.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>
#include <QtDebug>

namespace {

QString tr(const char* text) { return QCoreApplication::translate("CloudReply", text); }

} // namespace

CloudReply::CloudReply(QNetworkAccessManager& manager, Method method, const QString& url, const QString& apiKey,
                       qint64 bodyLimit, const QByteArray& upload)
    : m_limit(bodyLimit)
    , m_url(url)
{
    // The reply stays null; wait() then returns true at once and failed() reports the refusal, so
    // callers need no branch of their own.
    if (!isHttpsUrl(url))
        return;
    QNetworkRequest request{QUrl(url)};
    request.setSslConfiguration(CloudSettings::sslConfiguration());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!apiKey.isEmpty())
        request.setRawHeader("X-API-KEY", apiKey.toUtf8());
    m_reply = method == Method::Put ? manager.put(request, upload) : manager.get(request);
    m_reply->setReadBufferSize(ReadBufferBytes);
    m_metaData = QObject::connect(m_reply, &QNetworkReply::metaDataChanged, [this]() { checkAnnouncedLength(); });
    m_readyRead = QObject::connect(m_reply, &QNetworkReply::readyRead, [this]() { collect(); });
}

CloudReply::~CloudReply()
{
    if (!m_reply)
        return;
    // The lambdas hold this object's address and abort() emits signals, so the connections are cut
    // first; otherwise a handler could run on an object being destroyed.
    QObject::disconnect(m_readyRead);
    QObject::disconnect(m_metaData);
    if (m_reply->isRunning())
        m_reply->abort();
    m_reply->deleteLater();
}

QString CloudReply::withoutQuery(const QString& url)
{
    return QUrl(url).adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

QString CloudReply::withoutQueryIn(const QString& text, const QString& url)
{
    // Replacing an empty string would insert the replacement between all characters of the text.
    if (url.isEmpty())
        return text;
    const QUrl parsed(url);
    QString cleaned = text;
    for (const QString& form : {parsed.toString(), parsed.toString(QUrl::FullyEncoded), url})
        cleaned.replace(form, withoutQuery(url));
    return cleaned;
}

bool CloudReply::isHttpsUrl(const QString& url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    return parsed.isValid() && parsed.scheme() == QLatin1String("https") && !parsed.host().isEmpty();
}

bool CloudReply::isTransportFailure(QNetworkReply::NetworkError code)
{
    return code >= 1 && code <= 198;
}

bool CloudReply::wait(const QDeadlineTimer& deadline)
{
    if (!m_reply)
        return true;
    const bool finished = CloudImageUploaderDownloader::waitForReply(m_reply, deadline);
    // Takes the bytes still buffered when the reply finished.
    if (finished)
        collect();
    return finished;
}

bool CloudReply::failed() const
{
    return !m_reply || m_overLimit || m_reply->error() != QNetworkReply::NoError;
}

bool CloudReply::transportFailure() const
{
    // abort() leaves the code OperationCanceledError (5), inside the transport range, so an
    // abandoned answer must be excluded by its flag.
    return m_reply && !m_overLimit && isTransportFailure(m_reply->error());
}

QString CloudReply::errorString() const
{
    if (!m_reply)
        return tr("Refused to send a request to an address that is not https");
    if (m_overLimit)
        return tr("The answer is larger than %1 bytes and was abandoned").arg(m_limit);
    return m_reply->errorString();
}

int CloudReply::httpStatus() const
{
    return m_reply ? m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

void CloudReply::checkAnnouncedLength()
{
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    // An answer that announces no length passes here and is bounded by collect() alone.
    if (length.isValid() && length.toLongLong() > m_limit)
        abandon();
}

void CloudReply::collect()
{
    if (m_overLimit)
        return;
    const qint64 available = m_reply->bytesAvailable();
    if (available <= 0)
        return;
    // A body of exactly the limit is kept: with a limit of 100 and 60 bytes held, 40 more are
    // taken and 41 abandon the answer.
    if (m_body.size() + available > m_limit) {
        abandon();
        return;
    }
    m_body.append(m_reply->read(available));
}

void CloudReply::abandon()
{
    if (m_overLimit)
        return;
    // Set before abort(), whose signals may lead back into collect() or here; both return at once
    // when they see the flag.
    m_overLimit = true;
    m_body = QByteArray();
    qInfo() << "CloudReply: answer larger than" << m_limit << "bytes abandoned";
    // abort() finishes the reply at once, which also ends a wait in progress.
    m_reply->abort();
}
