#pragma once
// One request of the cloud client and its reply, held for the length of one operation. Requests
// go only to https URLs (the network manager would as gladly read or overwrite a file: URL, and
// the API key must only travel over TLS), with the configured trust and without following
// redirects, so a keyed request never leaves the host it was made for. The body is collected while
// the reply runs and the reply is abandoned once the body grows past its bound, so an answer is
// never held whole when it is larger than the caller accepts. Whatever the outcome, the reply is
// released when this object goes.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QNetworkReply>
#include <QString>

class QNetworkAccessManager;
class QNetworkRequest;
class QUrl;

class CloudReply
{
public:
    enum class Method { Get, Put };

    // A request to `url` with the "X-API-KEY" header when `apiKey` is not empty. Nothing is sent
    // when the URL is not https (refused() is then true).
    CloudReply(QNetworkAccessManager& manager, Method method, const QString& url, const QString& apiKey,
               qint64 bodyLimit, const QByteArray& upload = QByteArray());
    ~CloudReply();
    CloudReply(const CloudReply&) = delete;
    CloudReply& operator=(const CloudReply&) = delete;

    // What the network manager may hold of an answer that this object has not taken yet. Without
    // a bound its network thread reads on while the waiting thread is slow to take the bytes, so an
    // answer over the limit would still be read far past it on a loaded machine.
    static constexpr qint64 ReadBufferBytes = 256 * 1024;

    static bool isHttpsUrl(const QString& url);
    // A presigned or signed URL carries its credential in the query: logs and error texts show the
    // URL without it, and the HTTP client's texts with every form of it so shortened.
    static QString withoutQuery(const QString& url);
    static QString withoutQueryIn(const QString& text, const QString& url);
    // Qt's codes 1 to 198: connection, host, time-out, TLS, temporary, redirect and proxy failures.
    static bool isTransportFailure(QNetworkReply::NetworkError code);

    // Waits for the reply within the deadline; true when it has finished.
    bool wait(const QDeadlineTimer& deadline);

    bool refused() const { return m_reply == nullptr; }
    bool overLimit() const { return m_overLimit; }
    // The request failed: refused, a transport or HTTP failure, or abandoned over its bound.
    bool failed() const;
    // A failure that is a transport failure by Qt's code (never a refusal or an abandoned answer).
    bool transportFailure() const;
    QString errorString() const;
    // The HTTP status, 0 when the reply carries none.
    int httpStatus() const;
    // The body as collected; empty for an answer abandoned over its bound.
    const QByteArray& body() const { return m_body; }

private:
    void collect();
    void checkAnnouncedLength();
    void abandon();

    QNetworkReply* m_reply = nullptr;
    qint64 m_limit = 0;
    QString m_url;
    QByteArray m_body;
    bool m_overLimit = false;
    QMetaObject::Connection m_readyRead;
    QMetaObject::Connection m_metaData;
};
