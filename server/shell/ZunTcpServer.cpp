#include "shell/ZunTcpServer.h"

#include "logging/DummyLogger.h"
#include "shell/LocalPeerAccount.h"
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

#include <sys/socket.h>

namespace {

// What the listener keeps per accepted connection, as a child of its socket: the peer's address
// as recorded at accept time, the sender it counts for, its turn (when it was accepted or last
// passed on a whole message), the stream, the idle timer and the deadline of the message under way.
class Connection : public QObject
{
public:
    static constexpr char Name[] = "zun-listener-connection";

    Connection(QTcpSocket* socket, const QString& sender, quint64 turn, int idleTimeoutMs, int messageDeadlineMs)
        : QObject(socket), peer(socket->peerAddress().toString()), sender(sender), turn(turn)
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
    QString sender;
    quint64 turn;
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
        if (m_refusalMinuteStart >= 0 && (m_untold[0].count > 0 || m_untold[1].count > 0))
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
        if (socket)
            dropConnection(socket, true);
    }
}

void ZunTcpServer::acceptConnections()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        if (!m_allowedPeers.allows(socket->peerAddress())) {
            logLimited(Untold::Refused, QStringLiteral("Err1015"), socket->peerAddress().toString(), socket->peerAddress(),
                       tr("Refusing remote connection from %1: not in RemoteAllowedPeers - Err1015").arg(socket->peerAddress().toString()));
            dropConnection(socket, true);
            continue;
        }
        const QString sender = senderOf(socket);
        makeRoomFor(sender);
        m_connections << QPointer<QTcpSocket>(socket);
        auto* connection = new Connection(socket, sender, ++m_turns, m_idleTimeoutMs, m_messageDeadlineMs);
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            logUnfinishedMessage(socket, tr("it hung up in the middle of a message"));
            dropConnection(socket, false);
        });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readConnection(socket); });
        connect(&connection->idle, &QTimer::timeout, this, [this, socket, connection] {
            logLimited(Untold::Closed, QStringLiteral("Err1013"), connection->peer, socket->peerAddress(),
                       tr("Closing remote connection from %1: silent for %2 s - Err1013").arg(connection->peer).arg(m_idleTimeoutMs / 1000));
            // The line above tells of the silence; a message cut short by it is lost as one cut by
            // a hang-up is, and is named the same way.
            logUnfinishedMessage(socket, tr("it was silent for %1 s in the middle of a message").arg(m_idleTimeoutMs / 1000));
            dropConnection(socket, true);
        });
        connect(&connection->messageDeadline, &QTimer::timeout, this, [this, socket] {
            logUnfinishedMessage(socket, tr("the message was not whole %1 s after its first byte").arg(m_messageDeadlineMs / 1000));
            dropConnection(socket, true);
        });
        if (socket->bytesAvailable() > 0)
            readConnection(socket);
    }
}

QString ZunTcpServer::senderOf(QTcpSocket* socket)
{
    const std::optional<unsigned> account = localPeerAccount(*socket);
    return account ? tr("user %1 of this machine").arg(*account) : socket->peerAddress().toString();
}

QList<QTcpSocket*> ZunTcpServer::openConnectionsOf(const QString& sender) const
{
    QList<QTcpSocket*> open;
    for (const QPointer<QTcpSocket>& socket : m_connections) {
        const Connection* connection = socket ? connectionOf(socket.data()) : nullptr;
        if (connection && (sender.isNull() || connection->sender == sender))
            open << socket.data();
    }
    return open;
}

void ZunTcpServer::readWhatArrived(QTcpSocket* socket, int reads)
{
    // Each read takes what the system holds for the socket and passes it on through readyRead,
    // as the loop would have; a peer that has hung up is dropped on the way.
    const QPointer<QTcpSocket> alive(socket);
    for (int i = 0; i < reads && alive && alive->state() == QAbstractSocket::ConnectedState && alive->waitForReadyRead(0); ++i) {
    }
}

void ZunTcpServer::makeRoomFor(const QString& sender)
{
    m_connections.removeAll(QPointer<QTcpSocket>());
    const bool senderFull = openConnectionsOf(sender).size() >= m_maxConnectionsPerPeer;
    if (!senderFull && m_connections.size() < m_maxConnections)
        return;
    // A message that has arrived whole is taken before anyone is chosen; a connection that
    // hangs up on the way makes the room itself.
    const QString among = senderFull ? sender : QString();
    for (QTcpSocket* socket : openConnectionsOf(among))
        readWhatArrived(socket, 4);
    m_connections.removeAll(QPointer<QTcpSocket>());
    const QList<QTcpSocket*> candidates = openConnectionsOf(among);
    if (senderFull ? candidates.size() < m_maxConnectionsPerPeer : m_connections.size() < m_maxConnections)
        return;
    QTcpSocket* longest = nullptr;
    for (QTcpSocket* socket : candidates) {
        if (!longest || connectionOf(socket)->turn < connectionOf(longest)->turn)
            longest = socket;
    }
    if (!longest)
        return;
    const Connection* connection = connectionOf(longest);
    const QString line = senderFull
                             ? tr("Closing remote connection from %1 for a newer one: its sender (%2) holds %3 connections and "
                                  "this one waited longest without a whole message - Err1014")
                                   .arg(connection->peer, connection->sender, QString::number(m_maxConnectionsPerPeer))
                             : tr("Closing remote connection from %1 for a newer one: %2 connections are open and this one "
                                  "waited longest without a whole message - Err1014")
                                   .arg(connection->peer, QString::number(m_maxConnections));
    logLimited(Untold::Closed, QStringLiteral("Err1014"), connection->sender, longest->peerAddress(), line);
    logUnfinishedMessage(longest, tr("it made room for a newer one"));
    dropConnection(longest, true);
}

void ZunTcpServer::logLimited(Untold kind, const QString& code, const QString& sender, const QHostAddress& peer, const QString& line)
{
    const qint64 now = m_clock();
    endRefusalMinuteIfOver(now);
    if (m_refusalMinuteStart < 0) {
        m_refusalMinuteStart = now;
        m_refusalLines = 0;
    }
    const QString key = code + QLatin1Char(' ') + sender;
    const auto last = m_refusedPeerLoggedAt.constFind(key);
    // A line is not written when one of its code about the sender was lately, or when the
    // minute's lines are spent; it is counted for the summary, so that none goes untold.
    if ((last != m_refusedPeerLoggedAt.constEnd() && now - *last < RefusedPeerLogIntervalMs) ||
        m_refusalLines >= RefusedLinesPerMinute) {
        UntoldLines& untold = m_untold[int(kind)];
        ++untold.count;
        const quint32 address = peer.toIPv4Address();
        if (untold.addresses.size() < RefusedAddressesCounted)
            untold.addresses.insert(address);
        else if (!untold.addresses.contains(address))
            untold.overflow = true;
        if (!m_refusalSummaryTimer->isActive())
            m_refusalSummaryTimer->start(int(std::max<qint64>(1, m_refusalMinuteStart + RefusedPeerLogIntervalMs - now)));
        return;
    }
    if (m_refusedPeerLoggedAt.size() >= 2 * RefusedLinesPerMinute) {
        for (auto it = m_refusedPeerLoggedAt.begin(); it != m_refusedPeerLoggedAt.end();)
            it = now - *it < RefusedPeerLogIntervalMs ? std::next(it) : m_refusedPeerLoggedAt.erase(it);
    }
    m_refusedPeerLoggedAt.insert(key, now);
    ++m_refusalLines;
    m_logger->frLog(Logger::Level::Error, line);
}

void ZunTcpServer::endRefusalMinuteIfOver(qint64 now)
{
    if (m_refusalMinuteStart < 0 || now - m_refusalMinuteStart < RefusedPeerLogIntervalMs)
        return;
    for (const Untold kind : {Untold::Refused, Untold::Closed}) {
        UntoldLines& untold = m_untold[int(kind)];
        if (untold.count == 0)
            continue;
        const QString addresses = untold.overflow ? tr("more than %1").arg(untold.addresses.size())
                                                  : QString::number(untold.addresses.size());
        m_logger->frLog(Logger::Level::Error,
                        kind == Untold::Refused
                            ? tr("%1 further connections from %2 addresses refused").arg(QString::number(untold.count), addresses)
                            : tr("%1 further lines on closed connections from %2 addresses").arg(QString::number(untold.count), addresses));
        untold = UntoldLines();
    }
    m_refusalMinuteStart = -1;
    m_refusalLines = 0;
    m_refusalSummaryTimer->stop();
}

void ZunTcpServer::dropConnection(QTcpSocket* socket, bool reset)
{
    m_connections.removeAll(QPointer<QTcpSocket>(socket));
    disconnect(socket, nullptr, this, nullptr);
    // A connection ended in order looks, to a sender that waits for the end, like one whose every
    // byte was read; a reset does not.
    const qintptr descriptor = socket->socketDescriptor();
    if (reset && descriptor >= 0) {
        const linger immediately{1, 0};
        ::setsockopt(int(descriptor), SOL_SOCKET, SO_LINGER, &immediately, sizeof immediately);
    }
    socket->abort();
    socket->deleteLater();
}

bool ZunTcpServer::holdsPartOfMessage(QTcpSocket* socket)
{
    const auto* carry = socket->findChild<MessageCarry*>(QString(), Qt::FindDirectChildrenOnly);
    return (carry && carry->holdsPart()) || socket->bytesAvailable() > 0;
}

void ZunTcpServer::logUnfinishedMessage(QTcpSocket* socket, const QString& why)
{
    Connection* connection = connectionOf(socket);
    if (connection && holdsPartOfMessage(socket))
        logLimited(Untold::Closed, QStringLiteral("Err1018"), connection->peer, socket->peerAddress(),
                   tr("Closing remote connection from %1: %2; the message is dropped - Err1018").arg(connection->peer, why));
}

void ZunTcpServer::takeWhatArrived()
{
    // Each call accepts what the system holds ready (acceptConnections runs on newConnection);
    // bounded, so that a peer connecting without pause cannot hold the stop.
    for (int i = 0; i < MaxConnections && m_server->isListening() && m_server->waitForNewConnection(0); ++i) {
    }
    const QList<QPointer<QTcpSocket>> open = m_connections;
    for (const QPointer<QTcpSocket>& socket : open) {
        if (socket)
            readWhatArrived(socket, 1024);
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
        connection->turn = ++m_turns;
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
        logLimited(Untold::Closed, QStringLiteral("Err1012"), connection->peer, socket->peerAddress(),
                   tr("Closing remote connection from %1: the data is no message stream - Err1012").arg(connection->peer));
        dropConnection(socket, true);
    }
}
