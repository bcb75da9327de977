#pragma once
// A tiny HTTP/1.1 server on loopback for tests of the code that talks to the maker's services:
// it answers every request with the status and body it was given, or not at all ("silent"), and
// records what it received. Port 0: the system picks a free port. Link Qt5::Network.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

namespace lumivo::testsupport {

class LocalHttpServer : public QObject
{
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QByteArray contentType;
        QByteArray body;
    };

    LocalHttpServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            }
        });
    }

    // Every later request gets this answer; status 0 means no answer at all.
    void answer(int status, const QByteArray& body = QByteArray(), const QByteArray& contentType = "text/plain")
    {
        m_status = status;
        m_body = body;
        m_contentType = contentType;
    }

    QUrl url(const QString& path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }
    const QList<Request>& requests() const { return m_requests; }

private:
    void read(QTcpSocket* socket)
    {
        QByteArray& pending = m_pending[socket];
        pending += socket->readAll();
        const int headerEnd = pending.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        Request request;
        const QList<QByteArray> lines = pending.left(headerEnd).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        int length = 0;
        for (const QByteArray& line : lines) {
            const int colon = line.indexOf(':');
            const QByteArray key = line.left(colon).trimmed().toLower();
            if (key == "content-length")
                length = line.mid(colon + 1).trimmed().toInt();
            else if (key == "content-type")
                request.contentType = line.mid(colon + 1).trimmed();
        }
        if (pending.size() < headerEnd + 4 + length)
            return;
        request.body = pending.mid(headerEnd + 4, length);
        pending.remove(0, headerEnd + 4 + length);
        m_requests << request;
        if (m_status == 0)
            return;
        const QByteArray reason = m_status == 200 ? "OK" : "Error";
        socket->write("HTTP/1.1 " + QByteArray::number(m_status) + " " + reason + "\r\nContent-Type: " + m_contentType
                      + "\r\nContent-Length: " + QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n" + m_body);
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_pending;
    int m_status = 200;
    QByteArray m_body;
    QByteArray m_contentType = "text/plain";
    QList<Request> m_requests;
};

} // namespace lumivo::testsupport
