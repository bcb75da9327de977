#pragma once
// The remote listener: accepts TCP connections on every IPv4 address of the machine, reads the
// message stream of each, stamps manifests with the sender's address and hands every message to
// newMessage. It sends nothing back and asks for no credential; in its place it lets in only the
// peers the setting "RemoteAllowedPeers" names (this machine alone by default), read each time it
// starts listening: at start and whenever the settings dialog re-applies port and switch. Any
// other peer is closed as soon as it is accepted, before a byte of it is read, with at most one
// log line per peer address a minute and at most RefusedLinesPerMinute such lines in all a minute;
// the refusals beyond those are counted and told in one line at the end of the minute. So a scan
// from many addresses (any local user can use all of 127.0.0.0/8) can neither rotate the start
// lines out of the log nor make the listener keep a record per address: what it keeps for refused
// peers is bounded whatever their number. At each listen it names the ranges in force, and warns
// when they let every host in.
// It bounds what a peer can hold: a connection silent for the idle time-out (in the middle of a
// message or not) is closed, and so is one whose message is not whole within the message deadline
// of its first byte (a byte now and then keeps the idle timer going, not the message); at most
// MaxConnections are open at once, and at most MaxConnectionsPerPeer of them from one sender: a
// host, or on this machine an account (every local account can connect from any address of
// 127.0.0.0/8, so there the owner of the other end counts, not its address). A newcomer beyond
// either limit is never the one turned away: what has arrived on the others is read first, and
// the connection that has waited longest without a whole message (its sender's own when the
// sender is at its limit) is closed in its place. A connection the listener closes before reading
// all it was sent is reset, not ended in order, so that its sender can tell that its message was
// not taken. The lines of closed and refused connections are held to the same limits (see
// logLimited); a stream that can never become a message closes its connection. Main thread.

#include "logging/Logger.h"
#include "shell/PeerAllowList.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QVariant>

#include <functional>

class QTcpServer;
class QTcpSocket;
class QTimer;
class ZunMessage;

class ZunTcpServer : public QObject
{
    Q_OBJECT
public:
    static constexpr unsigned short DefaultPort = 8001;
    static constexpr int DefaultIdleTimeoutMs = 60000;
    static constexpr int DefaultMessageDeadlineMs = 60000;
    static constexpr int MaxConnections = 64;
    static constexpr int MaxConnectionsPerPeer = 8;
    static constexpr qint64 RefusedPeerLogIntervalMs = 60000;
    // Refusal lines a minute, all addresses together; and how many distinct addresses of the
    // refusals beyond them are told apart (past that, the summary says "more than").
    static constexpr int RefusedLinesPerMinute = 100;
    static constexpr int RefusedAddressesCounted = 65536;
    // Set to "1" in the environment, the listener binds a port the system chooses and names it in
    // its "Msg1010" line: for test runs and scratch servers beside a production one on this host.
    static constexpr char AnyPortVariable[] = "LUMIVO_REMOTE_ANY_PORT";

    explicit ZunTcpServer(QObject* parent = nullptr);
    ~ZunTcpServer() override;

    void setLogger(Logger* logger);
    unsigned short port() const { return m_port; }
    bool isEnabled() const { return m_enabled; }
    bool isListening() const;
    // The port the socket is bound to (the configured one; tests that ask for port 0 learn the
    // one the system chose).
    unsigned short serverPort() const;
    int openConnectionCount() const;
    void setIdleTimeoutMs(int ms) { m_idleTimeoutMs = ms; }
    void setMessageDeadlineMs(int ms) { m_messageDeadlineMs = ms; }
    // Milliseconds of a steady clock; only the refused-peer log lines are timed by it.
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }
    const PeerAllowList& allowedPeers() const { return m_allowedPeers; }
    // What the listener keeps about refused peers: addresses it remembers having named, and
    // addresses it counts for the minute's summary.
    int refusedPeerEntries() const
    {
        return m_refusedPeerLoggedAt.size() + m_untold[0].addresses.size() + m_untold[1].addresses.size();
    }
    // Lower limits, so that a test can fill the listener with few connections.
    void setConnectionLimitsForTests(int total, int perPeer)
    {
        m_maxConnections = total;
        m_maxConnectionsPerPeer = perPeer;
    }

    bool listen();
    void close();
    // For a server about to stop, whose loop will read no more: takes the connections the system
    // has completed but the loop has not taken yet, and reads what has already arrived on every
    // connection, so that each complete message is passed on to newMessage (and its files are
    // named with the rest of the queue) instead of going unread with the connection. A connection
    // left in the middle of a message is named in the log.
    void takeWhatArrived();

    static QList<QHostAddress> candidateListeningAddresses();
    static bool isValidAddress(const QString& text);

    // Listening on a port the system chooses (tests only: the settings know no port 0).
    void listenOnAnyPortForTests();

public slots:
    void setPort(unsigned short port);
    void setPort(const QVariant& port);
    void setPort(const QString& port);
    void setEnabled(bool enabled);

signals:
    void newMessage(ZunMessage* message);
    void isEnabledChanged(bool enabled);
    void isListeningChanged(bool listening);

private:
    void applyPort(unsigned short port);
    void acceptConnections();
    void readAllowedPeers();
    // Refused connections are told apart from closed ones in the minute's summary.
    enum class Untold { Refused, Closed };
    // Writes a line about a connection from `peer` unless a line of the same code about the same
    // sender (`sender`: its address or account) was written within the interval or the minute's
    // lines are spent; what goes untold is counted for the minute's summary. So a peer opening
    // connection after connection, from one address or many, can neither rotate the start lines
    // out of the log nor make the listener keep a record per address.
    void logLimited(Untold kind, const QString& code, const QString& sender, const QHostAddress& peer, const QString& line);
    // Ends the minute of refusals when it is over by `now`, with its summary line when due.
    void endRefusalMinuteIfOver(qint64 now);
    void readConnection(QTcpSocket* socket);
    // Closes a connection; `reset` when what its peer sent may not all have been read.
    void dropConnection(QTcpSocket* socket, bool reset);
    // Makes room for a newcomer from `sender`: at its sender's limit, or the listener's, closes the
    // connection that waited longest without a whole message, after reading what has arrived.
    void makeRoomFor(const QString& sender);
    // Reads what the system holds for the connection, passing on each whole message.
    void readWhatArrived(QTcpSocket* socket, int reads);
    // The sender a connection counts for: its account when on this machine, else its address.
    static QString senderOf(QTcpSocket* socket);
    // Logs that the connection goes with part of a message read and the rest not arrived.
    void logUnfinishedMessage(QTcpSocket* socket, const QString& why);
    // Whether part of a message has arrived on the connection and waits for the rest.
    static bool holdsPartOfMessage(QTcpSocket* socket);
    QList<QTcpSocket*> openConnectionsOf(const QString& sender) const;
    void closeAcceptedConnections();
    QString addressListForLog() const;

    QTcpServer* m_server;
    Logger* m_logger;
    QString m_listeningAddresses;
    bool m_enabled = false;
    unsigned short m_port = DefaultPort;
    bool m_anyPort = false;
    unsigned short m_boundPort = DefaultPort;
    int m_idleTimeoutMs = DefaultIdleTimeoutMs;
    int m_messageDeadlineMs = DefaultMessageDeadlineMs;
    PeerAllowList m_allowedPeers;
    std::function<qint64()> m_clock;
    // When each refused peer address was last named; only addresses named within the interval
    // matter, and at most 2 * RefusedLinesPerMinute can be, so older ones are dropped beyond that.
    QHash<QString, qint64> m_refusedPeerLoggedAt;
    // The minute of lines under way (its start, or -1), its lines, and the lines beyond them.
    qint64 m_refusalMinuteStart = -1;
    int m_refusalLines = 0;
    struct UntoldLines {
        qint64 count = 0;
        QSet<quint32> addresses;
        bool overflow = false;
    };
    UntoldLines m_untold[2];   // by Untold
    int m_maxConnections = MaxConnections;
    int m_maxConnectionsPerPeer = MaxConnectionsPerPeer;
    // Counts accepted connections and whole messages: a connection's turn tells how long it has
    // waited without a whole message, without a clock.
    quint64 m_turns = 0;
    QTimer* m_refusalSummaryTimer;
    QList<QPointer<QTcpSocket>> m_connections;
};
