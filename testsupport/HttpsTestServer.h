#pragma once
// A scriptable HTTPS server for the cloud tests: a QTcpServer on loopback (port 0) that hands each
// connection to a QSslSocket with a key and self-signed certificate made for the test by openssl.
// It records every request and answers from a script kept per path. It runs on the test's thread:
// it is served whenever that thread runs an event loop, as the client does while it waits.

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>

class QSslSocket;

struct TestCertificate {
    QString certificateFile;   // PEM
    QString keyFile;           // PEM, unencrypted
    // A new self-signed certificate for 127.0.0.1 and localhost in `folder`; invalid on failure.
    static TestCertificate make(const QString& folder, const QString& name);
    bool valid() const { return !certificateFile.isEmpty(); }
};

class HttpsTestServer : public QTcpServer
{
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray target;     // path and query as sent
        QByteArray path;       // without the query
        QHash<QByteArray, QByteArray> headers;  // names in lower case
        QByteArray body;
        qint64 atMs = 0;       // since the server was made
        QByteArray header(const char* name) const { return headers.value(QByteArray(name)); }
    };

    struct Answer {
        enum class Kind { Reply, Close, Stall, Stream };
        Kind kind = Kind::Reply;
        int status = 200;
        QByteArray body;
        int delayMs = 0;
        qint64 streamBytes = 0;       // Stream: body bytes, written as the client takes them
        bool announceLength = false;  // Stream: with a Content-Length header

        static Answer json(const QByteArray& body, int status = 200);
        static Answer bytes(const QByteArray& body, int status = 200);
        static Answer closeConnection();
        static Answer stall();
        static Answer stream(qint64 bytes, bool announceLength);
    };

    explicit HttpsTestServer(const TestCertificate& certificate, QObject* parent = nullptr);
    ~HttpsTestServer() override;

    bool start();
    QString host() const;                      // "127.0.0.1:<port>"
    QString url(const QString& path) const;    // "https://" + host() + path

    // Answers for a path: taken in order, the last one repeats. Unscripted paths get 404.
    void script(const QByteArray& path, const QList<Answer>& answers);

    const QList<Request>& requests() const { return m_requests; }
    QList<Request> requestsTo(const QByteArray& path) const;
    int connectionCount() const { return m_connections; }
    qint64 streamedBytes() const { return m_streamed; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct Peer {
        QByteArray buffer;
        qint64 streamLeft = 0;
        bool closeAfterStream = false;
    };

    void readFrom(QSslSocket* socket);
    void respond(QSslSocket* socket, const Answer& answer);
    void pump(QSslSocket* socket);
    Answer answerFor(const QByteArray& path);

    QSslCertificate m_certificate;
    QSslKey m_key;
    QElapsedTimer m_clock;
    QMap<QByteArray, QList<Answer>> m_script;
    QList<Request> m_requests;
    QHash<QSslSocket*, Peer> m_peers;
    int m_connections = 0;
    qint64 m_streamed = 0;
};
