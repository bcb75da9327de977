#include "shell/ZunTcpServer.h"

#include "logging/DummyLogger.h"
#include "messages/MessageCarry.h"
#include "messages/NewManifestMessage.h"
#include "messages/ZunMessage.h"

#include <QDataStream>
#include <QNetworkInterface>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <memory>

namespace {

// What the listener keeps per accepted connection, as a child of its socket: the peer's address
// as recorded at accept time, the stream, the idle timer and the deadline of the message under way.
class Connection : public QObject
{
public:
    static constexpr char Name[] = "zun-listener-connection";

    Connection(QTcpSocket* socket, int idleTimeoutMs, int messageDeadlineMs)
        : QObject(socket), peer(socket->peerAddress().toString())
    {
        setObjectName(QLatin1String(Name));
        stream.setDevice(socket);
        idle.setSingleShot(true);
        idle.setInterval(idleTimeoutMs);
        idle.start();
        messageDeadline.setSingleShot(true);
        messageDeadline.setInterval(messageDeadlineMs);
    }

    QString peer;
    QDataStream stream;
    QTimer idle;
    QTimer messageDeadline;   // runs from a message's first byte until it is whole
};

// The socket's other children (the message reader's carry) are QObjects too: the name tells ours.
Connection* connectionOf(QTcpSocket* socket)
{
    return static_cast<Connection*>(socket->findChild<QObject*>(QLatin1String(Connection::Name), Qt::FindDirectChildrenOnly));
}

} // namespace

ZunTcpServer::ZunTcpServer(QObject* parent)
    : QObject(parent), m_server(new QTcpServer(this)), m_logger(DummyLogger::instance()),
      m_anyPort(qEnvironmentVariable(AnyPortVariable) == QLatin1String("1")), m_refusalSummaryTimer(new QTimer(this))
{
    // The summary of a minute of refusals is written when the minute ends, even if no refusal
    // follows; a timer that fires a little early waits on for the rest.
    m_refusalSummaryTimer->setSingleShot(true);
    connect(m_refusalSummaryTimer, &QTimer::timeout, this, [this] {
        const qint64 now = m_clock();
        endRefusalMinuteIfOver(now);
        if (m_refusalMinuteStart >= 0 && m_unloggedRefusals > 0)
            m_refusalSummaryTimer->start(int(std::max<qint64>(1, m_refusalMinuteStart + RefusedPeerLogIntervalMs - now)));
    });
    m_clock = [] {
        return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
    };
    m_server->setMaxPendingConnections(MaxConnections);
    connect(m_server, &QTcpServer::newConnection, this, &ZunTcpServer::acceptConnections);
}

ZunTcpServer::~ZunTcpServer() { closeAcceptedConnections(); }

void ZunTcpServer::setLogger(Logger* logger) { m_logger = logger ? logger : DummyLogger::instance(); }

bool ZunTcpServer::isListening() const { return m_server->isListening(); }

unsigned short ZunTcpServer::serverPort() const { return m_server->serverPort(); }

int ZunTcpServer::openConnectionCount() const
{
    return int(std::count_if(m_connections.cbegin(), m_connections.cend(),
                             [](const QPointer<QTcpSocket>& socket) { return !socket.isNull(); }));
}

QList<QHostAddress> ZunTcpServer::candidateListeningAddresses()
{
    QList<QHostAddress> candidates;
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (!address.isLoopback() && address.protocol() == QAbstractSocket::IPv4Protocol)
            candidates << address;
    }
    return candidates;
}

bool ZunTcpServer::isValidAddress(const QString& text)
{
    const QUrl url = QUrl::fromUserInput(text);
    return url.isValid() && !url.host().isEmpty();
}

QString ZunTcpServer::addressListForLog() const
{
    QStringList parts;
    for (const QString& address : m_listeningAddresses.split(QLatin1Char(';'), Qt::KeepEmptyParts))
        parts << QStringLiteral("%1:%2,").arg(address).arg(m_boundPort);
    QString list = parts.join(QString());
    list.chop(1);
    return list;
}

void ZunTcpServer::readAllowedPeers()
{
    m_allowedPeers = PeerAllowList::fromSetting(
        QSettings().value(QLatin1String(PeerAllowList::SettingKey)),
        [this](const QString& entry, PeerAllowList::Skip why) {
            if (why == PeerAllowList::Skip::ZeroPrefix)
                m_logger->frLog(Logger::Level::Error,
                                tr("Ignoring '%1' in RemoteAllowedPeers: a range of prefix 0 lets every host in; write "
                                   "\"*\" or \"0.0.0.0/0\" if that is meant - Err1016")
                                    .arg(entry));
            else
                m_logger->frLog(Logger::Level::Error,
                                tr("Ignoring '%1' in RemoteAllowedPeers: not an IPv4 address or range - Err1016").arg(entry));
        },
        [this](const QString& entry, const QString& range) {
            m_logger->frLog(Logger::Level::Error, tr("Taking '%1' in RemoteAllowedPeers as %2 - Msg1016").arg(entry, range));
        });
}

bool ZunTcpServer::listen()
{
    readAllowedPeers();
    const quint16 port = m_anyPort ? 0 : m_port;
    if (!m_server->listen(QHostAddress::AnyIPv4, port)) {
        m_logger->globalLog(Logger::Level::Error,
                            tr("Couldn't bind to port '%1' for listening - Err1010").arg(m_port));
        return false;
    }
    // The same as the configured port, unless the system chose one: the line below then tells
    // the sender where to connect.
    m_boundPort = m_server->serverPort();
    QStringList texts;
    for (const QHostAddress& address : candidateListeningAddresses())
        texts << address.toString();
    m_listeningAddresses = texts.join(QLatin1Char(';'));
    m_logger->globalLog(Logger::Level::Error, tr("Listening for remote jobs at %1 - Msg1010").arg(addressListForLog()));
    m_logger->globalLog(Logger::Level::Error, tr("Remote jobs accepted from %1 - Msg1012").arg(m_allowedPeers.toString()));
    if (m_allowedPeers.letsEveryoneIn())
        m_logger->globalLog(Logger::Level::Error,
                            tr("RemoteAllowedPeers lets every host in: any host that reaches port %1 can hand the server "
                               "files to read, write and delete - Err1017")
                                .arg(m_boundPort));
    emit isListeningChanged(true);
    return true;
}

void ZunTcpServer::close()
{
    if (!m_server->isListening())
        return;
    m_server->close();
    // Connections accepted under the old setting go with it: switching remote jobs off, or
    // moving them to another port, must not leave a peer feeding the server through the old one.
    closeAcceptedConnections();
    m_logger->globalLog(Logger::Level::Error, tr("Stopping listening on %1 - Msg1011").arg(addressListForLog()));
}

void ZunTcpServer::listenOnAnyPortForTests()
{
    m_anyPort = true;
    setEnabled(true);
}

void ZunTcpServer::setPort(unsigned short port) { applyPort(port); }

void ZunTcpServer::setPort(const QVariant& port)
{
    bool ok = false;
    const int value = port.toInt(&ok);
    applyPort(ok ? static_cast<unsigned short>(value & 0xFFFF) : DefaultPort);
}

void ZunTcpServer::setPort(const QString& port)
{
    bool ok = false;
    const int value = port.toInt(&ok, 10);
    applyPort(ok ? static_cast<unsigned short>(value & 0xFFFF) : DefaultPort);
}

void ZunTcpServer::applyPort(unsigned short port)
{
    if (m_enabled)
        close();
    m_port = port == 0 ? DefaultPort : port;
    QSettings().setValue(QStringLiteral("RemoteListeningPort"), int(m_port));
    if (!m_enabled)
        return;
    listen();
    if (!m_server->isListening())
        setEnabled(false);
}

void ZunTcpServer::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    if (enabled) {
        m_enabled = listen();
    } else {
        m_enabled = false;
        close();
    }
    QSettings().setValue(QStringLiteral("RemoteEnabled"), m_enabled);
    QTimer::singleShot(0, this, [this] { emit isEnabledChanged(m_enabled); });
}

void ZunTcpServer::closeAcceptedConnections()
{
    const QList<QPointer<QTcpSocket>> open = m_connections;
    m_connections.clear();
    for (const QPointer<QTcpSocket>& socket : open) {
        if (socket) {
            disconnect(socket, nullptr, this, nullptr);
            socket->abort();
            socket->deleteLater();
        }
    }
}

void ZunTcpServer::acceptConnections()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        if (!m_allowedPeers.allows(socket->peerAddress())) {
            logRefusal(socket->peerAddress(), Refusal::NotAllowed);
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_connections.removeAll(QPointer<QTcpSocket>());
        if (openConnectionsFrom(socket->peerAddress().toString()) >= MaxConnectionsPerPeer) {
            // Every local account shares one address: the limit keeps room for the others.
            logRefusal(socket->peerAddress(), Refusal::TooManyFromPeer);
            socket->abort();
            socket->deleteLater();
            continue;
        }
        if (m_connections.size() >= MaxConnections) {
            // A job turned away must show in the log, yet a flood of connections must not flood
            // it: the same limits as for unknown peers.
            logRefusal(socket->peerAddress(), Refusal::TooManyOpen);
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_connections << QPointer<QTcpSocket>(socket);
        auto* connection = new Connection(socket, m_idleTimeoutMs, m_messageDeadlineMs);
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            logUnfinishedMessage(socket, tr("it hung up in the middle of a message"));
            dropConnection(socket);
        });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readConnection(socket); });
        connect(&connection->idle, &QTimer::timeout, this, [this, socket, connection] {
            m_logger->frLog(Logger::Level::Error, tr("Closing remote connection from %1: silent for %2 s - Err1013")
                                                      .arg(connection->peer)
                                                      .arg(m_idleTimeoutMs / 1000));
            // The line above is the one every silent connection gets; a message cut short by the
            // silence is lost as one cut by a hang-up is, and is named the same way.
            logUnfinishedMessage(socket, tr("it was silent for %1 s in the middle of a message").arg(m_idleTimeoutMs / 1000));
            dropConnection(socket);
        });
        connect(&connection->messageDeadline, &QTimer::timeout, this, [this, socket] {
            logUnfinishedMessage(socket, tr("the message was not whole %1 s after its first byte").arg(m_messageDeadlineMs / 1000));
            dropConnection(socket);
        });
        if (socket->bytesAvailable() > 0)
            readConnection(socket);
    }
}

void ZunTcpServer::logRefusal(const QHostAddress& peer, Refusal why)
{
    const qint64 now = m_clock();
    endRefusalMinuteIfOver(now);
    if (m_refusalMinuteStart < 0) {
        m_refusalMinuteStart = now;
        m_refusalLines = 0;
    }
    const QString text = peer.toString();
    const auto last = m_refusedPeerLoggedAt.constFind(text);
    // A refusal gets no line of its own when its address was named lately or the minute's lines
    // are spent; it is counted for the summary, so that none goes untold.
    if ((last != m_refusedPeerLoggedAt.constEnd() && now - *last < RefusedPeerLogIntervalMs) ||
        m_refusalLines >= RefusedLinesPerMinute) {
        ++m_unloggedRefusals;
        const quint32 address = peer.toIPv4Address();
        if (m_unloggedAddresses.size() < RefusedAddressesCounted)
            m_unloggedAddresses.insert(address);
        else if (!m_unloggedAddresses.contains(address))
            m_unloggedAddressesOverflow = true;
        if (!m_refusalSummaryTimer->isActive())
            m_refusalSummaryTimer->start(int(std::max<qint64>(1, m_refusalMinuteStart + RefusedPeerLogIntervalMs - now)));
        return;
    }
    if (m_refusedPeerLoggedAt.size() >= 2 * RefusedLinesPerMinute) {
        for (auto it = m_refusedPeerLoggedAt.begin(); it != m_refusedPeerLoggedAt.end();)
            it = now - *it < RefusedPeerLogIntervalMs ? std::next(it) : m_refusedPeerLoggedAt.erase(it);
    }
    m_refusedPeerLoggedAt.insert(text, now);
    ++m_refusalLines;
    if (why == Refusal::TooManyOpen)
        m_logger->frLog(Logger::Level::Error,
                        tr("Refusing remote connection from %1: %2 connections are open - Err1014").arg(text).arg(MaxConnections));
    else if (why == Refusal::TooManyFromPeer)
        m_logger->frLog(Logger::Level::Error,
                        tr("Refusing remote connection from %1: %2 connections from that address are open - Err1014")
                            .arg(text, QString::number(MaxConnectionsPerPeer)));
    else
        m_logger->frLog(Logger::Level::Error, tr("Refusing remote connection from %1: not in RemoteAllowedPeers - Err1015").arg(text));
}

void ZunTcpServer::endRefusalMinuteIfOver(qint64 now)
{
    if (m_refusalMinuteStart < 0 || now - m_refusalMinuteStart < RefusedPeerLogIntervalMs)
        return;
    if (m_unloggedRefusals > 0) {
        const QString addresses = m_unloggedAddressesOverflow
                                      ? tr("more than %1").arg(m_unloggedAddresses.size())
                                      : QString::number(m_unloggedAddresses.size());
        m_logger->frLog(Logger::Level::Error,
                        tr("%1 further connections from %2 addresses refused").arg(QString::number(m_unloggedRefusals), addresses));
    }
    m_refusalMinuteStart = -1;
    m_refusalLines = 0;
    m_unloggedRefusals = 0;
    m_unloggedAddresses = QSet<quint32>();
    m_unloggedAddressesOverflow = false;
    m_refusalSummaryTimer->stop();
}

void ZunTcpServer::dropConnection(QTcpSocket* socket)
{
    m_connections.removeAll(QPointer<QTcpSocket>(socket));
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
}

bool ZunTcpServer::holdsPartOfMessage(QTcpSocket* socket)
{
    const auto* carry = socket->findChild<MessageCarry*>(QString(), Qt::FindDirectChildrenOnly);
    return (carry && carry->holdsPart()) || socket->bytesAvailable() > 0;
}

int ZunTcpServer::openConnectionsFrom(const QString& peer) const
{
    return int(std::count_if(m_connections.cbegin(), m_connections.cend(), [&peer](const QPointer<QTcpSocket>& socket) {
        const Connection* connection = socket ? connectionOf(socket.data()) : nullptr;
        return connection && connection->peer == peer;
    }));
}

void ZunTcpServer::logUnfinishedMessage(QTcpSocket* socket, const QString& why)
{
    Connection* connection = connectionOf(socket);
    if (connection && holdsPartOfMessage(socket))
        m_logger->frLog(Logger::Level::Error, tr("Closing remote connection from %1: %2; the message is dropped - Err1018")
                                                  .arg(connection->peer, why));
}

void ZunTcpServer::takeWhatArrived()
{
    // Each call accepts what the system holds ready (acceptConnections runs on newConnection);
    // bounded, so that a peer connecting without pause cannot hold the stop.
    for (int i = 0; i < MaxConnections && m_server->isListening() && m_server->waitForNewConnection(0); ++i) {
    }
    const QList<QPointer<QTcpSocket>> open = m_connections;
    for (const QPointer<QTcpSocket>& socket : open) {
        // Each read takes what the system holds for the socket and passes it on through
        // readyRead, as the loop would have; a peer that has hung up is dropped on the way.
        for (int reads = 0; socket && socket->state() == QAbstractSocket::ConnectedState && reads < 1024 &&
                            socket->waitForReadyRead(0);
             ++reads) {
        }
        if (socket && m_connections.contains(socket))
            logUnfinishedMessage(socket, tr("the server stopped before the rest of a message arrived"));
    }
}

void ZunTcpServer::readConnection(QTcpSocket* socket)
{
    Connection* connection = connectionOf(socket);
    if (!connection)
        return;
    connection->idle.start();
    const QPointer<QTcpSocket> alive(socket);
    bool anyWhole = false;
    while (alive && socket->isOpen()) {
        std::unique_ptr<ZunMessage> message(ZunMessage::fromDataStream(connection->stream));
        if (!message)
            break;
        if (message->type() == ZunMessage::Type::NewManifest)
            static_cast<NewManifestMessage*>(message.get())->setSourceAddress(connection->peer);
        emit newMessage(message.get());
        anyWhole = true;
    }
    if (alive && socket->isOpen() && connection->stream.status() != QDataStream::ReadCorruptData) {
        // The deadline runs from the first byte of a message to its last: bytes now and then
        // keep the idle timer going, never the message.
        if (!holdsPartOfMessage(socket))
            connection->messageDeadline.stop();
        else if (anyWhole || !connection->messageDeadline.isActive())
            connection->messageDeadline.start();
    }
    if (alive && connection->stream.status() == QDataStream::ReadCorruptData) {
        // The reader has ended the stream: nothing after these bytes could be read, so the
        // connection goes and the listener serves on.
        m_logger->frLog(Logger::Level::Error,
                        tr("Closing remote connection from %1: the data is no message stream - Err1012")
                            .arg(connection->peer));
        dropConnection(socket);
    }
}
