/*
 * Serves scripted answers over TLS on the loopback address and records the requests it received. A
 * connection enters at incomingConnection; readFrom gathers its bytes into requests, answerFor
 * picks the next scripted answer, and respond writes it, leaving long bodies to pump. m_peers
 * holds the state of each open socket and loses the entry on disconnect, so methods look the
 * socket up again after a step that may have closed it. Everything runs on Qt signals and timers,
 * so the server's thread needs a running event loop.
 */
#include "testsupport/HttpsTestServer.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QProcess>
#include <QSslSocket>
#include <QTimer>

namespace {

// pump tests the backlog before it writes, so up to about one chunk more than StreamBacklog can be
// waiting.
constexpr qint64 StreamChunk = 64 * 1024;
constexpr qint64 StreamBacklog = 256 * 1024;

QByteArray readAllOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray reasonFor(int status)
{
    switch (status) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

// Returns a certificate without file names when openssl cannot be started, fails or takes longer
// than 30 seconds.
TestCertificate TestCertificate::make(const QString& folder, const QString& name)
{
    TestCertificate made;
    const QString certificate = QDir(folder).filePath(name + QStringLiteral("-cert.pem"));
    const QString key = QDir(folder).filePath(name + QStringLiteral("-key.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                   key, "-out", certificate, "-days", "2", "-subj", "/CN=" + name, "-addext",
                   "subjectAltName=IP:127.0.0.1,DNS:localhost"});
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
        return made;
    made.certificateFile = certificate;
    made.keyFile = key;
    return made;
}

HttpsTestServer::Answer HttpsTestServer::Answer::json(const QByteArray& body, int status)
{
    Answer a;
    a.status = status;
    a.body = body;
    return a;
}

// Can share json's code because respond sends the same content type for every reply.
HttpsTestServer::Answer HttpsTestServer::Answer::bytes(const QByteArray& body, int status) { return json(body, status); }

HttpsTestServer::Answer HttpsTestServer::Answer::closeConnection()
{
    Answer a;
    a.kind = Kind::Close;
    return a;
}

HttpsTestServer::Answer HttpsTestServer::Answer::stall()
{
    Answer a;
    a.kind = Kind::Stall;
    return a;
}

// Without an announced length the client learns the end of the body only from the closing
// connection.
HttpsTestServer::Answer HttpsTestServer::Answer::stream(qint64 bytes, bool announceLength)
{
    Answer a;
    a.kind = Kind::Stream;
    a.streamBytes = bytes;
    a.announceLength = announceLength;
    return a;
}

HttpsTestServer::HttpsTestServer(const TestCertificate& certificate, QObject* parent)
    : QTcpServer(parent)
    , m_certificate(readAllOf(certificate.certificateFile), QSsl::Pem)
    , m_key(readAllOf(certificate.keyFile), QSsl::Ec, QSsl::Pem)
{
    // Request times count from construction, not from start().
    m_clock.start();
}

HttpsTestServer::~HttpsTestServer()
{
    // abort() emits disconnected, whose handler would change m_peers during the teardown, so the
    // signals are cut first. keys() is a copy, and the sockets themselves are freed as children of
    // the server.
    for (QSslSocket* socket : m_peers.keys()) {
        socket->disconnect(this);
        socket->abort();
    }
}

// Port 0 lets the system pick a free port, so host() and url() are meaningful only after this has
// returned true.
bool HttpsTestServer::start()
{
    // Without its certificate (openssl missing, say) the server could only fail every handshake.
    return !m_certificate.isNull() && !m_key.isNull() && listen(QHostAddress::LocalHost, 0);
}

QString HttpsTestServer::host() const { return QStringLiteral("127.0.0.1:%1").arg(serverPort()); }

QString HttpsTestServer::url(const QString& path) const { return QStringLiteral("https://") + host() + path; }

// Replaces what is left of an earlier script for the path.
void HttpsTestServer::script(const QByteArray& path, const QList<Answer>& answers) { m_script[path] = answers; }

QList<HttpsTestServer::Request> HttpsTestServer::requestsTo(const QByteArray& path) const
{
    QList<Request> found;
    for (const Request& r : m_requests)
        if (r.path == path)
            found << r;
    return found;
}

void HttpsTestServer::incomingConnection(qintptr descriptor)
{
    // Counts accepted connections before the handshake, so those whose handshake fails are
    // included.
    ++m_connections;
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // Entered before the signals are connected, since both readFrom and pump ignore a socket
    // without an entry.
    m_peers.insert(socket, Peer());
    socket->setLocalCertificate(m_certificate);
    socket->setPrivateKey(m_key);
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    connect(socket, &QSslSocket::readyRead, this, [this, socket]() { readFrom(socket); });
    connect(socket, &QSslSocket::encryptedBytesWritten, this, [this, socket]() { pump(socket); });
    connect(socket, &QSslSocket::disconnected, this, [this, socket]() {
        m_peers.remove(socket);
        // The socket is still emitting this signal, so it must not be deleted on the spot.
        socket->deleteLater();
    });
    socket->startServerEncryption();
}

HttpsTestServer::Answer HttpsTestServer::answerFor(const QByteArray& path)
{
    auto it = m_script.find(path);
    if (it == m_script.end() || it->isEmpty())
        return Answer::json("{\"message\":\"no such path\"}", 404);
    // Answers are used up until one remains, and that one repeats: a script of 503 and 200 gives
    // 503 once and 200 from then on.
    return it->size() > 1 ? it->takeFirst() : it->first();
}

// TLS data arrives in arbitrary pieces, so bytes collect in the peer's buffer until a whole
// request is there. The loop then takes out as many complete requests as the buffer holds.
void HttpsTestServer::readFrom(QSslSocket* socket)
{
    auto peer = m_peers.find(socket);
    if (peer == m_peers.end())
        return;
    peer->buffer += socket->readAll();
    for (;;) {
        // An answer may have closed the connection, which forgets the peer.
        peer = m_peers.find(socket);
        if (peer == m_peers.end())
            return;
        QByteArray& buffer = peer->buffer;
        const int end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        Request request;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        // Scripts and requestsTo match without the query: "/a?b=1" has the path "/a", while target
        // keeps the whole text.
        request.path = request.target.left(request.target.indexOf('?') < 0 ? request.target.size()
                                                                            : request.target.indexOf('?'));
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            // Names are stored in lower case, so lookups such as the one below must use lower case
            // as well.
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        const int length = request.header("content-length").toInt();
        // The 4 is the blank line's "\r\n\r\n": a head of 100 bytes with a body of 20 needs 124.
        // Until then nothing is recorded or removed, and the head is parsed again when more bytes
        // come.
        if (buffer.size() < end + 4 + length)
            return;
        request.body = buffer.mid(end + 4, length);
        buffer.remove(0, end + 4 + length);
        request.atMs = m_clock.elapsed();
        m_requests << request;
        const Answer answer = answerFor(request.path);
        if (answer.delayMs > 0) {
            // The client may hang up during the delay; the guarded pointer turns null once the
            // socket is deleted, and the answer is dropped.
            QPointer<QSslSocket> guarded(socket);
            QTimer::singleShot(answer.delayMs, this, [this, guarded, answer]() {
                if (guarded)
                    respond(guarded, answer);
            });
        } else {
            respond(socket, answer);
        }
    }
}

void HttpsTestServer::respond(QSslSocket* socket, const Answer& answer)
{
    switch (answer.kind) {
    // Sends nothing and keeps the connection open, so that the client runs into its own timeout.
    case Answer::Kind::Stall: return;
    case Answer::Kind::Close: socket->abort(); return;
    case Answer::Kind::Reply: {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonFor(answer.status) + "\r\n";
        head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
        head += "Content-Type: application/octet-stream\r\nConnection: keep-alive\r\n\r\n";
        socket->write(head + answer.body);
        return;
    }
    case Answer::Kind::Stream: {
        QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
        if (answer.announceLength)
            head += "Content-Length: " + QByteArray::number(answer.streamBytes) + "\r\n";
        head += "Connection: close\r\n\r\n";
        socket->write(head);
        auto peer = m_peers.find(socket);
        if (peer == m_peers.end())
            return;
        // Both fields must be set before pump runs, as it reads them to decide what to write and
        // whether to close.
        peer->streamLeft = answer.streamBytes;
        peer->closeAfterStream = true;
        pump(socket);
        return;
    }
    }
}

// Called once by respond and then whenever encrypted bytes have left, which makes room for more. A
// slow client therefore holds the stream back instead of letting the whole body pile up in memory.
void HttpsTestServer::pump(QSslSocket* socket)
{
    auto it = m_peers.find(socket);
    if (it == m_peers.end())
        return;
    while (it->streamLeft > 0 && socket->encryptedBytesToWrite() + socket->bytesToWrite() < StreamBacklog) {
        // The last chunk may be shorter: 100000 bytes go out as 65536 and 34464.
        const qint64 n = std::min(StreamChunk, it->streamLeft);
        socket->write(QByteArray(int(n), 'x'));
        it->streamLeft -= n;
        m_streamed += n;
    }
    // Closes only after both the plain and the encrypted buffers have drained, so that the tail of
    // the body is handed over first. Clearing the flag keeps later signals from closing again.
    if (it->streamLeft == 0 && it->closeAfterStream && socket->encryptedBytesToWrite() + socket->bytesToWrite() == 0) {
        it->closeAfterStream = false;
        socket->disconnectFromHost();
    }
}
