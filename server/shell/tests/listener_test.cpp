// The remote listener over real loopback sockets: messages in one segment and split, the sender's
// address on manifests, every kind of bad stream closing only its own connection, with a real
// fr-remote send served right after, and peers outside the allow-list closed unread.

#include "shell/ZunTcpServer.h"
#include "support/RecordingLogger.h"

#include "messages/NewCliMarkPathMessage.h"
#include "messages/NewManifestMessage.h"
#include "messages/RaiseMainWindowMessage.h"

#include <QDataStream>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

#include <unistd.h>

namespace {

struct Received {
    ZunMessage::Type type;
    QString channel, path, manifest, address;
};

class Listener : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test starts from the default allow-list, whatever an earlier one in this process stored.
        QSettings().remove(QLatin1String(PeerAllowList::SettingKey));
        server.setLogger(&logger);
        // Long, so that no connection goes for silence while a busy machine holds the test back;
        // a test of the silence sets its own.
        server.setIdleTimeoutMs(60000);
        QObject::connect(&server, &ZunTcpServer::newMessage, [this](ZunMessage* message) {
            Received r{message->type(), {}, {}, {}, {}};
            if (auto* path = dynamic_cast<NewCliMarkPathMessage*>(message)) {
                r.channel = path->channel();
                r.path = path->path();
            } else if (auto* manifest = dynamic_cast<NewManifestMessage*>(message)) {
                r.manifest = manifest->fileContent();
                r.address = manifest->sourceAddress();
            }
            received.append(r);
        });
        server.listenOnAnyPortForTests();
        ASSERT_TRUE(server.isListening());
    }

    std::unique_ptr<QTcpSocket> connectClient()
    {
        const int before = server.openConnectionCount();
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, server.serverPort());
        EXPECT_TRUE(socket->waitForConnected(30000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return server.openConnectionCount() > before; }, 30000));
        return socket;
    }

    // A connection whose source address is `source` (any of 127.0.0.0/8 is this machine's).
    std::unique_ptr<QTcpSocket> connectFrom(const char* source)
    {
        auto socket = std::make_unique<QTcpSocket>();
        EXPECT_TRUE(socket->bind(QHostAddress(QString::fromLatin1(source))));
        socket->connectToHost(QHostAddress::LocalHost, server.serverPort());
        EXPECT_TRUE(socket->waitForConnected(30000));
        return socket;
    }

    static QByteArray pathMessage(const QString& channel, const QString& path)
    {
        NewCliMarkPathMessage message;
        message.setChannel(channel);
        message.setPath(path);
        return message.toByteArray();
    }

    bool closedByServer(QTcpSocket& socket, int ms = 30000)
    {
        return QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, ms);
    }

    int runFrRemote(const QStringList& arguments)
    {
        QProcess remote;
        remote.start(QStringLiteral(LUMIVO_BIN_DIR "/fr-remote"), arguments);
        // The listener answers on this thread, so the test's loop must run while fr-remote sends.
        EXPECT_TRUE(QTest::qWaitFor([&] { return remote.state() == QProcess::NotRunning; }, 20000));
        return remote.exitCode();
    }

    RecordingLogger logger;
    ZunTcpServer server;
    QList<Received> received;
};

TEST_F(Listener, MessagesInOneSegmentAndSplitAcrossSegmentsArePassedOnInOrder)
{
    auto client = connectClient();
    client->write(pathMessage(QStringLiteral("A"), QStringLiteral("/a")) + RaiseMainWindowMessage().toByteArray());
    ASSERT_TRUE(QTest::qWaitFor([this] { return received.size() == 2; }, 30000));
    EXPECT_EQ(received.at(0).channel, QStringLiteral("A"));
    EXPECT_EQ(received.at(1).type, ZunMessage::Type::RaiseMainWindow);

    const QByteArray bytes = pathMessage(QStringLiteral("B"), QStringLiteral("/b"));
    client->write(bytes.left(7));
    client->flush();
    QTest::qWait(200);
    EXPECT_EQ(received.size(), 2);
    client->write(bytes.mid(7));
    ASSERT_TRUE(QTest::qWaitFor([this] { return received.size() == 3; }, 30000));
    EXPECT_EQ(received.at(2).path, QStringLiteral("/b"));
}

TEST_F(Listener, ManifestsCarryThePeersAddressWhateverTheSenderWrote)
{
    NewManifestMessage message;
    message.setFileContent(QStringLiteral("channel_name:X\n"));
    message.setSourceAddress(QStringLiteral("10.9.8.7"));
    auto client = connectClient();
    client->write(message.toByteArray());
    ASSERT_TRUE(QTest::qWaitFor([this] { return received.size() == 1; }, 30000));
    EXPECT_EQ(received.at(0).address, QStringLiteral("127.0.0.1"));
}

QByteArray oversizedString()
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << qint32(5) << QUuid::createUuid() << quint32(0x7ffffff0);   // a channel name of 2 GiB announced
    return bytes;
}

QByteArray unknownType()
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << qint32(77) << QUuid::createUuid();
    return bytes;
}

QByteArray randomBytes()
{
    QByteArray bytes(4096, '\0');
    quint32 state = 12345;
    for (char& c : bytes) {
        state = state * 1103515245u + 12345u;
        c = char(state >> 24);
    }
    bytes[0] = char(0x40);   // not a type code of any kind
    return bytes;
}

TEST_F(Listener, EachBadStreamClosesOnlyItsConnectionWithOneLineAndServingGoesOn)
{
    const struct {
        const char* name;
        QByteArray bytes;
        const char* line;
    } cases[] = {
        {"oversized length", oversizedString(), "the data is no message stream - Err1012"},
        {"unknown type", unknownType(), "the data is no message stream - Err1012"},
        {"random bytes", randomBytes(), "the data is no message stream - Err1012"},
        {"half message", pathMessage(QStringLiteral("H"), QStringLiteral("/half")).left(30), "silent for 3 s - Err1013"},
    };
    server.setIdleTimeoutMs(3000);
    // A minute between the cases: each may have its line.
    qint64 now = 3000000;
    server.setClock([&now] { return now; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        now += ZunTcpServer::RefusedPeerLogIntervalMs;
        logger.lines.clear();
        auto bystander = connectClient();
        auto bad = connectClient();
        ASSERT_EQ(server.openConnectionCount(), 2);
        bad->write(c.bytes);
        bad->flush();
        // The bystander keeps talking meanwhile, so its own idle time never runs out.
        QElapsedTimer clock;
        clock.start();
        qint64 nextTalk = 0;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            if (clock.elapsed() >= nextTalk) {
                bystander->write(pathMessage(QStringLiteral("alive"), QStringLiteral("/alive")));
                nextTalk += 300;
            }
            return bad->state() == QAbstractSocket::UnconnectedState;
        }, 30000));
        EXPECT_EQ(logger.count(QString::fromLatin1(c.line)), 1) << logger.all().toStdString();
        // The other connection is open and still heard.
        EXPECT_EQ(bystander->state(), QAbstractSocket::ConnectedState);
        const int before = received.size();
        bystander->write(pathMessage(QStringLiteral("ok"), QStringLiteral("/ok")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() > before && received.last().path == QStringLiteral("/ok"); }, 30000));
        bystander->abort();
        EXPECT_TRUE(QTest::qWaitFor([this] { return server.openConnectionCount() == 0; }, 30000));
    }
    // And a real client right after is served.
    EXPECT_EQ(runFrRemote({QStringLiteral("--fr"), QStringLiteral("127.0.0.1:%1").arg(server.serverPort()),
                           QStringLiteral("-c"), QStringLiteral("Remote"), QStringLiteral("-p"), QStringLiteral("/x.jpg")}),
              0);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !received.isEmpty() && received.last().path == QStringLiteral("/x.jpg"); }, 30000));
    EXPECT_EQ(received.last().channel, QStringLiteral("Remote"));
}

// A stopping server's loop reads no more: what peers sent before the stop, on a connection the
// loop has accepted and on one still waiting in the system, is taken all the same, and a message
// cut short is named. The takes are repeated until the loopback has carried the bytes; no event
// loop runs between the writes and the takes.
TEST_F(Listener, WhatArrivedBeforeTheStopIsTakenWithoutTheLoop)
{
    auto accepted = connectClient();
    const QByteArray half = pathMessage(QStringLiteral("C"), QStringLiteral("/cut")).left(30);
    accepted->write(pathMessage(QStringLiteral("A"), QStringLiteral("/a")) + half);
    ASSERT_TRUE(accepted->waitForBytesWritten(30000));
    QTcpSocket waiting;
    waiting.connectToHost(QHostAddress::LocalHost, server.serverPort());
    ASSERT_TRUE(waiting.waitForConnected(30000));
    waiting.write(pathMessage(QStringLiteral("B"), QStringLiteral("/b")));
    ASSERT_TRUE(waiting.waitForBytesWritten(30000));
    waiting.disconnectFromHost(); // as fr-remote does once its message is written

    QElapsedTimer clock;
    clock.start();
    while ((received.size() < 2 || !logger.has(QStringLiteral("Err1018"))) && clock.elapsed() < 30000) {
        server.takeWhatArrived();
        QThread::msleep(1);
    }
    ASSERT_EQ(received.size(), 2) << logger.all().toStdString();
    QStringList paths{received.at(0).path, received.at(1).path};
    paths.sort();
    EXPECT_EQ(paths, (QStringList{QStringLiteral("/a"), QStringLiteral("/b")}));
    EXPECT_TRUE(logger.has(QStringLiteral("Closing remote connection from 127.0.0.1: the server stopped before the rest "
                                          "of a message arrived; the message is dropped - Err1018")))
        << logger.all().toStdString();
}

// A peer that hangs up in the middle of a message leaves a line, not silence; one that hangs up
// after whole messages leaves none.
TEST_F(Listener, APeerHangingUpInTheMiddleOfAMessageIsNamed)
{
    auto whole = connectClient();
    whole->write(pathMessage(QStringLiteral("W"), QStringLiteral("/whole")));
    whole->disconnectFromHost();
    ASSERT_TRUE(QTest::qWaitFor([this] { return received.size() == 1 && server.openConnectionCount() == 0; }, 30000));
    EXPECT_FALSE(logger.has(QStringLiteral("Err1018"))) << logger.all().toStdString();

    auto cut = connectClient();
    cut->write(pathMessage(QStringLiteral("H"), QStringLiteral("/half")).left(30));
    cut->disconnectFromHost();
    ASSERT_TRUE(QTest::qWaitFor([this] { return logger.has(QStringLiteral("Err1018")); }, 30000));
    EXPECT_EQ(logger.count(QStringLiteral("Closing remote connection from 127.0.0.1: it hung up in the middle of a "
                                          "message; the message is dropped - Err1018")),
              1)
        << logger.all().toStdString();
    EXPECT_EQ(received.size(), 1);
}

// A connection closed for silence says whether a message went with it: one left a few bytes short
// is named as dropped, as if its peer had hung up; one silent after whole messages, or from the
// start, is not.
TEST_F(Listener, ASilentConnectionClosedInTheMiddleOfAMessageNamesItDropped)
{
    const QByteArray whole = pathMessage(QStringLiteral("S"), QStringLiteral("/silent"));
    const struct {
        const char* name;
        QByteArray bytes;
        int received;
        bool dropped;
    } cases[] = {
        {"three bytes short", whole.left(whole.size() - 3), 0, true},
        {"one whole message and four bytes", whole + whole.left(4), 1, true},
        {"one whole message", whole, 1, false},
        {"nothing", QByteArray(), 0, false},
    };
    server.setIdleTimeoutMs(1000);
    qint64 now = 4000000;
    server.setClock([&now] { return now; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        now += ZunTcpServer::RefusedPeerLogIntervalMs;
        logger.lines.clear();
        received.clear();
        auto client = connectClient();
        client->write(c.bytes);
        client->flush();
        ASSERT_TRUE(closedByServer(*client)) << logger.all().toStdString();
        EXPECT_EQ(logger.count(QStringLiteral("Closing remote connection from 127.0.0.1: silent for 1 s - Err1013")), 1)
            << logger.all().toStdString();
        EXPECT_EQ(logger.count(QStringLiteral("Closing remote connection from 127.0.0.1: it was silent for 1 s in the "
                                              "middle of a message; the message is dropped - Err1018")),
                  c.dropped ? 1 : 0)
            << logger.all().toStdString();
        EXPECT_EQ(logger.count(QStringLiteral("Err1018")), c.dropped ? 1 : 0);
        EXPECT_EQ(received.size(), c.received);
        EXPECT_EQ(server.openConnectionCount(), 0);
    }
}

TEST_F(Listener, SwitchingOffOrMovingThePortClosesAcceptedConnections)
{
    auto client = connectClient();
    server.setEnabled(false);
    EXPECT_TRUE(closedByServer(*client));
    EXPECT_TRUE(logger.has(QStringLiteral("Stopping listening on")));
    EXPECT_FALSE(QSettings().value(QStringLiteral("RemoteEnabled")).toBool());
}

// A full listener never turns the newcomer away: it closes, in its place, the connection that has
// waited longest without a whole message (a whole message starts the wait anew), after taking
// what has arrived. Its line is held to the limits of the others: one a minute for the sender,
// the rest counted and told when the minute ends.
TEST_F(Listener, AFullListenerClosesTheConnectionWaitingLongestInsteadOfTheNewcomer)
{
    qint64 now = 7000000;
    server.setClock([&now] { return now; });
    constexpr int kTotal = 6;
    server.setConnectionLimitsForTests(kTotal, ZunTcpServer::MaxConnectionsPerPeer);
    const QByteArray whole = pathMessage(QStringLiteral("Held"), QStringLiteral("/held"));
    // Silent ones and ones in the middle of a message, each from an address of its own.
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < kTotal; ++i) {
        held.push_back(connectFrom(("127.0.1." + QByteArray::number(i + 1)).constData()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.openConnectionCount() == i + 1; }, 30000)) << i;
        if (i % 2 == 1) {
            held.back()->write(whole.left(9));
            held.back()->flush();
        }
    }
    held[2]->write(whole);
    ASSERT_TRUE(QTest::qWaitFor([this] { return received.size() == 1; }, 30000));

    // Each newcomer is heard and closes one held connection: the silent and the unfinished in the
    // order they came, the one that finished a message last.
    const int closedInTurn[] = {0, 1, 3, 4, 5, 2};
    std::vector<std::unique_ptr<QTcpSocket>> newcomers;
    for (int k = 0; k < kTotal; ++k) {
        SCOPED_TRACE(k);
        newcomers.push_back(connectFrom("127.0.0.1"));
        const QString path = QStringLiteral("/new%1").arg(k);
        newcomers.back()->write(pathMessage(QStringLiteral("New"), path));
        ASSERT_TRUE(closedByServer(*held[size_t(closedInTurn[k])])) << logger.all().toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return received.last().path == path; }, 30000));
        EXPECT_EQ(server.openConnectionCount(), kTotal);
        for (int later = k + 1; later < kTotal; ++later)
            EXPECT_EQ(held[size_t(closedInTurn[later])]->state(), QAbstractSocket::ConnectedState) << later;
    }
    EXPECT_EQ(received.size(), 1 + kTotal);
    EXPECT_EQ(logger.count(QStringLiteral("Closing remote connection from 127.0.1.1 for a newer one: %1 connections are open and "
                                          "this one waited longest without a whole message - Err1014")
                               .arg(kTotal)),
              1)
        << logger.all().toStdString();
    EXPECT_EQ(logger.count(QStringLiteral("Err1014")), 1);
    // The unfinished messages closed with them are named, each address once.
    for (const char* unfinished : {"127.0.1.2", "127.0.1.4", "127.0.1.6"})
        EXPECT_EQ(logger.count(QStringLiteral("Closing remote connection from %1: it made room for a newer one; the message is "
                                              "dropped - Err1018")
                                   .arg(QLatin1String(unfinished))),
                  1)
            << unfinished;

    // The next minute tells the five closings not named, and names the next one.
    now += ZunTcpServer::RefusedPeerLogIntervalMs;
    auto next = connectFrom("127.0.0.1");
    next->write(pathMessage(QStringLiteral("New"), QStringLiteral("/next")));
    ASSERT_TRUE(closedByServer(*newcomers.front()));
    EXPECT_EQ(logger.count(QStringLiteral("5 further lines on closed connections from 5 addresses")), 1) << logger.all().toStdString();
    EXPECT_EQ(logger.count(QStringLiteral("Err1014")), 2);
}

// Every account of this machine can connect from any address of 127.0.0.0/8: one account's
// connections count together for its share whatever their addresses, and its newest closes its
// own that waited longest.
TEST_F(Listener, OneAccountsConnectionsMakeRoomForItsNewestWhateverTheirAddresses)
{
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < ZunTcpServer::MaxConnectionsPerPeer; ++i) {
        held.push_back(connectFrom("127.0.0.2"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.openConnectionCount() == i + 1; }, 30000)) << i;
    }
    for (const char* source : {"127.0.0.3", "127.0.0.1"}) {
        SCOPED_TRACE(source);
        const int closing = received.size();
        auto newcomer = connectFrom(source);
        newcomer->write(pathMessage(QStringLiteral("Newcomer"), QString::fromLatin1(source)));
        ASSERT_TRUE(closedByServer(*held[size_t(closing)])) << logger.all().toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == closing + 1; }, 30000));
        EXPECT_EQ(received.last().path, QString::fromLatin1(source));
        EXPECT_EQ(held[size_t(closing) + 1]->state(), QAbstractSocket::ConnectedState);
        EXPECT_EQ(server.openConnectionCount(), ZunTcpServer::MaxConnectionsPerPeer);
        held.push_back(std::move(newcomer));
    }
    EXPECT_EQ(logger.count(QStringLiteral("Closing remote connection from 127.0.0.2 for a newer one: its sender (user %1 of this "
                                          "machine) holds %2 connections and this one waited longest without a whole message - Err1014")
                               .arg(::geteuid())
                               .arg(ZunTcpServer::MaxConnectionsPerPeer)),
              1)
        << logger.all().toStdString();
}

// The lines of closed connections are held to the limits of the refusals: one a minute for each
// kind of line and address, at most RefusedLinesPerMinute in all, the rest told when the minute
// ends.
TEST_F(Listener, LinesOnClosedConnectionsAreHeldToThePerMinuteLimits)
{
    qint64 now = 11000000;
    server.setClock([&now] { return now; });
    server.setIdleTimeoutMs(1000);
    std::vector<std::unique_ptr<QTcpSocket>> silent;
    for (int i = 0; i < 3; ++i)
        silent.push_back(connectFrom("127.0.0.7"));
    for (auto& socket : silent)
        ASSERT_TRUE(closedByServer(*socket));
    EXPECT_EQ(logger.count(QStringLiteral("Closing remote connection from 127.0.0.7: silent for 1 s - Err1013")), 1)
        << logger.all().toStdString();

    server.setIdleTimeoutMs(600000);
    const QByteArray half = pathMessage(QStringLiteral("H"), QStringLiteral("/half")).left(30);
    const auto hangUpFrom = [&](const QByteArray& source) {
        auto socket = connectFrom(source.constData());
        ASSERT_TRUE(QTest::qWaitFor([this] { return server.openConnectionCount() == 1; }, 30000)) << source.constData();
        socket->write(half);
        socket->disconnectFromHost();
        ASSERT_TRUE(QTest::qWaitFor([this] { return server.openConnectionCount() == 0; }, 30000)) << source.constData();
    };
    constexpr int kAddresses = 120;
    for (int n = 0; n < kAddresses; ++n)
        hangUpFrom("127.3.0." + QByteArray::number(n + 1));
    const QString dropped = QStringLiteral(": it hung up in the middle of a message; the message is dropped - Err1018");
    EXPECT_EQ(logger.count(dropped), ZunTcpServer::RefusedLinesPerMinute - 1) << logger.all().toStdString();
    EXPECT_EQ(logger.count(QStringLiteral("further")), 0);

    now += ZunTcpServer::RefusedPeerLogIntervalMs;
    hangUpFrom("127.3.0.1");
    const int untold = 2 + kAddresses - (ZunTcpServer::RefusedLinesPerMinute - 1);
    EXPECT_EQ(logger.count(QStringLiteral("%1 further lines on closed connections from %2 addresses").arg(untold).arg(untold - 1)), 1)
        << logger.all().toStdString();
    EXPECT_EQ(logger.count(dropped), ZunTcpServer::RefusedLinesPerMinute);
}

// A byte now and then keeps a connection from going silent, not its message: one not whole by the
// deadline of its first byte goes with a line, and whole messages before and after it on the same
// connection or another are passed on.
TEST_F(Listener, AMessageNotWholeByItsDeadlineClosesItsConnection)
{
    server.setIdleTimeoutMs(600000);   // only the deadline may close it
    server.setMessageDeadlineMs(2000);
    auto trickler = connectClient();
    const QByteArray whole = pathMessage(QStringLiteral("W"), QStringLiteral("/whole"));
    trickler->write(whole + whole.left(5));
    ASSERT_TRUE(QTest::qWaitFor([this] { return received.size() == 1; }, 30000));
    auto bystander = connectClient();
    EXPECT_TRUE(closedByServer(*trickler, 60000)) << logger.all().toStdString();
    EXPECT_EQ(logger.count(QStringLiteral("Closing remote connection from 127.0.0.1: the message was not whole 2 s after its first byte; "
                                          "the message is dropped - Err1018")),
              1)
        << logger.all().toStdString();
    // Whole messages are never held to it, however long the connection stays.
    bystander->write(whole);
    ASSERT_TRUE(QTest::qWaitFor([this] { return received.size() == 2; }, 30000));
    EXPECT_EQ(bystander->state(), QAbstractSocket::ConnectedState);
}

TEST_F(Listener, PeersOutsideTheAllowListAreClosedUnreadAndLoggedOncePerAddressAMinute)
{
    qint64 now = 5000000;
    server.setClock([&now] { return now; });
    QSettings().setValue(QLatin1String(PeerAllowList::SettingKey), QString::fromLatin1("127.0.0.2, bogus\x01"));
    // As the settings dialog re-applies the port: the list is read anew.
    server.setPort(server.port());
    ASSERT_TRUE(server.isListening());
    EXPECT_EQ(logger.count(QStringLiteral("Ignoring 'bogus\\x01' in RemoteAllowedPeers: not an IPv4 address or range - Err1016")), 1)
        << logger.all().toStdString();

    const auto refusedLines = [this](const char* peer) {
        return logger.count(QStringLiteral("Refusing remote connection from %1: not in RemoteAllowedPeers - Err1015").arg(QLatin1String(peer)));
    };
    const auto sendRefused = [this](const char* source) {
        auto socket = connectFrom(source);
        socket->write(pathMessage(QStringLiteral("Refused"), QStringLiteral("/refused")));
        EXPECT_TRUE(closedByServer(*socket)) << source;
    };
    sendRefused("127.0.0.1");
    sendRefused("127.0.0.1");
    sendRefused("127.0.0.3");
    EXPECT_EQ(refusedLines("127.0.0.1"), 1);
    EXPECT_EQ(refusedLines("127.0.0.3"), 1);
    now += ZunTcpServer::RefusedPeerLogIntervalMs - 1;
    sendRefused("127.0.0.1");
    EXPECT_EQ(refusedLines("127.0.0.1"), 1);
    now += 1;
    sendRefused("127.0.0.1");
    EXPECT_EQ(refusedLines("127.0.0.1"), 2);
    EXPECT_EQ(refusedLines("127.0.0.3"), 1);

    // The allowed peer is heard, and not a byte of the refused ones was.
    auto allowed = connectFrom("127.0.0.2");
    allowed->write(pathMessage(QStringLiteral("Allowed"), QStringLiteral("/allowed")));
    ASSERT_TRUE(QTest::qWaitFor([this] { return !received.isEmpty(); }, 30000));
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received.at(0).path, QStringLiteral("/allowed"));
    EXPECT_EQ(server.openConnectionCount(), 1);

    // Switched off and on again with the setting removed: this machine only, 127.0.0.1 included.
    QSettings().remove(QLatin1String(PeerAllowList::SettingKey));
    server.setEnabled(false);
    server.setEnabled(true);
    EXPECT_EQ(server.allowedPeers().toString(), QStringLiteral("127.0.0.0/8"));
    auto local = connectFrom("127.0.0.1");
    local->write(pathMessage(QStringLiteral("Local"), QStringLiteral("/local")));
    ASSERT_TRUE(QTest::qWaitFor([this] { return received.size() == 2; }, 30000));
    EXPECT_EQ(received.at(1).path, QStringLiteral("/local"));
}

// A scan from many addresses: each is named once a minute only while the minute's lines last;
// the rest are counted and told in one line when the minute is over.
TEST_F(Listener, RefusalLinesStopAtTheMinutesTotalAndTheRestAreCountedInOneLine)
{
    qint64 now = 9000000;
    server.setClock([&now] { return now; });
    QSettings().setValue(QLatin1String(PeerAllowList::SettingKey), QStringLiteral("127.0.0.1"));
    server.setPort(server.port());
    ASSERT_TRUE(server.isListening());
    const QString refusal = QStringLiteral("not in RemoteAllowedPeers - Err1015");
    const QString further = QStringLiteral("further connections from");

    constexpr int kAddresses = 300;
    const auto refuseFrom = [&](int n) {
        const QByteArray source = QStringLiteral("127.1.%1.%2").arg(n / 250).arg(n % 250 + 1).toLatin1();
        auto socket = connectFrom(source.constData());
        EXPECT_TRUE(closedByServer(*socket)) << source.constData();
    };
    for (int n = 0; n < kAddresses; ++n)
        refuseFrom(n);
    refuseFrom(kAddresses - 1);   // the same address again: counted again, one address still
    EXPECT_EQ(logger.count(refusal), ZunTcpServer::RefusedLinesPerMinute);
    EXPECT_EQ(logger.count(further), 0);
    EXPECT_TRUE(logger.has(QStringLiteral("Refusing remote connection from 127.1.0.1: ")));
    // What the listener keeps: the addresses it named lately and those it counts for the summary.
    EXPECT_LE(server.refusedPeerEntries(), 2 * ZunTcpServer::RefusedLinesPerMinute + kAddresses);

    now += ZunTcpServer::RefusedPeerLogIntervalMs;
    refuseFrom(kAddresses);
    EXPECT_EQ(logger.count(QStringLiteral("%1 further connections from %2 addresses refused")
                               .arg(kAddresses - ZunTcpServer::RefusedLinesPerMinute + 1)
                               .arg(kAddresses - ZunTcpServer::RefusedLinesPerMinute)),
              1)
        << logger.all().toStdString();
    // A new minute, a new total.
    EXPECT_EQ(logger.count(refusal), ZunTcpServer::RefusedLinesPerMinute + 1);
    EXPECT_LE(server.refusedPeerEntries(), 2 * ZunTcpServer::RefusedLinesPerMinute);
}

// At each listen the log says who may connect, names each range it read differently from how it
// was written, and warns when everyone may.
TEST_F(Listener, EachListenNamesTheRangesInForceAndWarnsWhenEveryoneIsLetIn)
{
    const struct {
        const char* setting;
        const char* ranges;
        QStringList notes;
        bool warning;
    } cases[] = {
        {"", "127.0.0.0/8", {}, false},
        {"10.0.0.1/8, 192.168.1.20/0", "10.0.0.0/8",
         {QStringLiteral("Taking '10.0.0.1/8' in RemoteAllowedPeers as 10.0.0.0/8 - Msg1016"),
          QStringLiteral("Ignoring '192.168.1.20/0' in RemoteAllowedPeers: a range of prefix 0 lets every host in; "
                         "write \"*\" or \"0.0.0.0/0\" if that is meant - Err1016")},
         false},
        {"192.168.1.20/0", "127.0.0.0/8", {QStringLiteral("Ignoring '192.168.1.20/0' in RemoteAllowedPeers")}, false},
        {"0.0.0.0/0", "0.0.0.0/0", {}, true},
        {"127.0.0.1 *", "127.0.0.1/32,0.0.0.0/0", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        logger.lines.clear();
        QSettings().setValue(QLatin1String(PeerAllowList::SettingKey), QString::fromLatin1(c.setting));
        server.setPort(server.port());
        ASSERT_TRUE(server.isListening());
        EXPECT_EQ(logger.count(QStringLiteral("Remote jobs accepted from ") + QLatin1String(c.ranges) + QStringLiteral(" - Msg1012")), 1)
            << logger.all().toStdString();
        EXPECT_EQ(logger.count(QStringLiteral("Msg1012")), 1);
        for (const QString& note : c.notes)
            EXPECT_EQ(logger.count(note), 1) << note.toStdString() << "\n" << logger.all().toStdString();
        EXPECT_EQ(logger.count(QStringLiteral("RemoteAllowedPeers lets every host in: any host that reaches port %1 can hand "
                                              "the server files to read, write and delete - Err1017")
                                   .arg(server.serverPort())),
                  c.warning ? 1 : 0)
            << logger.all().toStdString();
    }
    // The peer allowed under the last list is heard.
    auto peer = connectFrom("127.0.0.5");
    peer->write(pathMessage(QStringLiteral("Any"), QStringLiteral("/any")));
    ASSERT_TRUE(QTest::qWaitFor([this] { return received.size() == 1; }, 60000));
}

TEST(ListenerPort, PortSettingsFollowTheirRules)
{
    RecordingLogger logger;
    ZunTcpServer server;
    server.setLogger(&logger);
    const struct {
        QVariant value;
        unsigned short port;
    } cases[] = {{QVariant(0), 8001}, {QVariant(QStringLiteral("abc")), 8001}, {QVariant(QStringLiteral("70000")), 4464},
                 {QVariant(9123), 9123}};
    for (const auto& c : cases) {
        server.setPort(c.value);
        EXPECT_EQ(server.port(), c.port) << c.value.toString().toStdString();
    }
    EXPECT_EQ(QSettings().value(QStringLiteral("RemoteListeningPort")).toInt(), 9123);
    EXPECT_TRUE(logger.lines.isEmpty());   // a disabled listener only stores the port
}

} // namespace
