// The real fr-remote program against a TCP listener on loopback: the bytes that arrive, every exit
// code and the exact output texts.

#include "WireBytes.h"

#include "messages/NewCliMarkPathMessage.h"
#include "messages/NewManifestMessage.h"
#include "messages/ZunMessage.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDataStream>
#include <QElapsedTimer>
#include <QFile>
#include <QHostInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <memory>

#include <netinet/in.h>
#include <poll.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace wire;

namespace {

const QString kProgram = QStringLiteral(LUMIVO_BIN_DIR "/fr-remote");
const char kHelpDescription[] =
    "fr-remote sends image correction jobs to a Fleetrun running on a different machine";

struct RunResult {
    int exitCode = -1;
    QString out;
    QString err;
};

class FrRemoteTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "fr_remote_tests";
            static char* argv[] = {name, nullptr};
            new QCoreApplication(argc, argv);
        }
    }

    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo(kProgram).isExecutable()) << kProgram.toStdString();
        ASSERT_TRUE(m_home.isValid());
        ASSERT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
    }

    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(m_server.serverPort()); }

    void start(const QStringList& args)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", m_home.path());   // where "~/" leads
        env.remove("QT_MESSAGE_PATTERN");
        env.remove("QT_LOGGING_RULES");
        m_process.setProcessEnvironment(env);
        m_process.start(kProgram, args);
        ASSERT_TRUE(m_process.waitForStarted(10000));
    }

    RunResult finish()
    {
        EXPECT_TRUE(m_process.waitForFinished(60000));
        RunResult r;
        r.exitCode = m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -2;
        r.out = QString::fromUtf8(m_process.readAllStandardOutput());
        r.err = QString::fromUtf8(m_process.readAllStandardError());
        return r;
    }

    RunResult run(const QStringList& args)
    {
        start(args);
        return finish();
    }

    // A run whose one connection the listener reads to its end, as the server does: fr-remote
    // waits for that end before it reports.
    RunResult runAndReceive(const QStringList& args, QByteArray* bytes)
    {
        start(args);
        *bytes = received();
        return finish();
    }

    // Everything the one client connection delivered, until it closed.
    QByteArray received()
    {
        if (!m_server.hasPendingConnections() && !m_server.waitForNewConnection(10000))
            return QByteArray("<no connection>");
        std::unique_ptr<QTcpSocket> socket(m_server.nextPendingConnection());
        QByteArray bytes;
        while (socket->state() == QAbstractSocket::ConnectedState || socket->bytesAvailable() > 0) {
            bytes += socket->readAll();
            if (socket->state() != QAbstractSocket::ConnectedState)
                break;
            socket->waitForReadyRead(5000);
            if (socket->bytesAvailable() == 0 && socket->state() == QAbstractSocket::ConnectedState
                && !socket->waitForReadyRead(5000))
                break;
        }
        bytes += socket->readAll();
        return bytes;
    }

    // Reads the bytes as the server's listener does and expects exactly one message of them.
    std::unique_ptr<ZunMessage> readOneMessage(const QByteArray& bytes)
    {
        QDataStream in(bytes);
        std::unique_ptr<ZunMessage> m(ZunMessage::fromDataStream(in));
        EXPECT_TRUE(in.atEnd()) << "nothing but one message arrives";
        return m;
    }

    bool writeFile(const QString& path, const QByteArray& content)
    {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
    }

    QTemporaryDir m_home;
    QTcpServer m_server;
    QProcess m_process;
};

// -------------------------------------------------------------------------------------------------
// Path messages

struct PathCase {
    const char* name;
    QStringList extraArgs;   // besides --fr
    QString channel, path;
};
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class FrRemotePathTest : public FrRemoteTest, public ::testing::WithParamInterface<PathCase>
{
};

TEST_P(FrRemotePathTest, SendsOnePathMessageThatAlwaysForcesTheChannel)
{
    const PathCase& c = GetParam();
    QByteArray bytes;
    const RunResult r = runAndReceive(QStringList{"--fr", address()} + c.extraArgs, &bytes);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.err, QStringLiteral("\"Sent path '%1'\"\n").arg(c.path));
    EXPECT_EQ(r.out, "");

    std::unique_ptr<ZunMessage> m = readOneMessage(bytes);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->type(), ZunMessage::Type::NewCliMarkPath);
    EXPECT_EQ(bytes, header(5, m->messageId()) + str(c.channel) + str(c.path) + be32(0) + boolean(true));
    EXPECT_EQ(m->messageId().version(), QUuid::Random);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, FrRemotePathTest,
    ::testing::Values(
        PathCase{"LongOptions", {"--channel", "Chan A", "--path", "/Volumes/in/x.jpg"}, "Chan A",
                 "/Volumes/in/x.jpg"},
        PathCase{"ShortOptionsAndForce", {"-c", "C", "-p", "rel/dir", "-f"}, "C", "rel/dir"},
        PathCase{"LongForceAndTildeUnexpanded", {"--force", "-c", "C", "-p", "~/x"}, "C", "~/x"},
        PathCase{"EmptyValuesCountAsPresent", {"-c", "", "-p", ""}, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrRemoteTest, QuotedOutputEscapesQuotesAndBackslashes)
{
    QByteArray bytes;
    const RunResult r = runAndReceive({"--fr", address(), "-c", "C", "-p", "a\"b\\c"}, &bytes);
    EXPECT_EQ(r.err, "\"Sent path 'a\\\"b\\\\c'\"\n");
}

// -------------------------------------------------------------------------------------------------
// Manifest messages

TEST_F(FrRemoteTest, SendsTheManifestUpToItsFirstZeroByteAndIgnoresThePath)
{
    const QString manifest = m_home.path() + "/job.manifest";
    const QByteArray text = "manifest_format_version:1\nchannel:Caf\xc3\xa9\n:end_of_job\n";
    ASSERT_TRUE(writeFile(manifest, text + QByteArray("\0after the zero", 15)));

    QByteArray bytes;
    const RunResult r = runAndReceive({"--fr", address(), "-m", manifest, "-p", "/ignored", "-c", "ignored"}, &bytes);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.err, QStringLiteral("\"Sent manifest '%1'\"\n").arg(manifest));

    std::unique_ptr<ZunMessage> m = readOneMessage(bytes);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->type(), ZunMessage::Type::NewManifest);
    EXPECT_EQ(bytes, header(6, m->messageId()) + str(QString::fromUtf8(text))
                         + str(QHostInfo::localHostName()) + str(QString()) + str(manifest));
}

TEST_F(FrRemoteTest, AManifestUnderHomeIsOpenedThereAndReportedAsTyped)
{
    ASSERT_TRUE(writeFile(m_home.path() + "/m.txt", "manifest_format_version:1\n"));
    QByteArray bytes;
    const RunResult r = runAndReceive({"--fr", address(), "--manifest", "~/m.txt"}, &bytes);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.err, "\"Sent manifest '~/m.txt'\"\n");
    std::unique_ptr<ZunMessage> m = readOneMessage(bytes);
    ASSERT_TRUE(m);
    const auto& manifest = static_cast<const NewManifestMessage&>(*m);
    EXPECT_EQ(manifest.sourcePath(), m_home.path() + "/m.txt");
    EXPECT_EQ(manifest.fileContent(), "manifest_format_version:1\n");
}

// -------------------------------------------------------------------------------------------------
// Usage errors: code 1, the text, the help on standard output, no connection.

struct UsageCase {
    const char* name;
    QStringList args;   // "@" is replaced by the listener's address
    const char* errText;
    bool help;
};
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class FrRemoteUsageTest : public FrRemoteTest, public ::testing::WithParamInterface<UsageCase>
{
};

TEST_P(FrRemoteUsageTest, EndsWithCodeOneBeforeAnyConnection)
{
    QStringList args = GetParam().args;
    args.replaceInStrings("@", address());
    const RunResult r = run(args);
    EXPECT_EQ(r.exitCode, 1);
    if (GetParam().help) {
        EXPECT_EQ(r.err, QString(GetParam().errText) + "\n");
        EXPECT_TRUE(r.out.contains(kHelpDescription)) << r.out.toStdString();
        EXPECT_TRUE(r.out.contains("Address of Fleetrun Listener"));
    } else {
        EXPECT_TRUE(r.err.contains(GetParam().errText)) << r.err.toStdString();
    }
    EXPECT_FALSE(m_server.waitForNewConnection(200)) << "no connection is attempted";
}

INSTANTIATE_TEST_SUITE_P(
    Usage, FrRemoteUsageTest,
    ::testing::Values(
        UsageCase{"NoArguments", {}, "FR Address missing", true},
        UsageCase{"EmptyAddress", {"--fr", "", "-c", "C", "-p", "/x"}, "FR Address missing", true},
        UsageCase{"OnlyTheDefaultAddress", {"-c", "C", "-p", "/x"}, "FR Address missing", true},
        UsageCase{"AddressWithoutHost", {"--fr", "/tmp/x", "-c", "C", "-p", "/x"},
                  "Not a valid FR address", true},
        UsageCase{"PathWithoutChannel", {"--fr", "@", "-p", "/x"}, "Nothing to send", true},
        UsageCase{"ChannelWithoutPath", {"--fr", "@", "-c", "C", "-f"}, "Nothing to send", true},
        UsageCase{"UnknownOption", {"--fr", "@", "--bogus"}, "Unknown option 'bogus'", false},
        UsageCase{"MissingValue", {"--fr", "@", "-c", "C", "-p"}, "Missing value after '-p'", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrRemoteTest, VersionAndHelpEndWithCodeZero)
{
    RunResult r = run({"--version"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "fr-remote 6.2.0.3399\n");
    r = run({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.contains(kHelpDescription));
}

// -------------------------------------------------------------------------------------------------
// Codes 2, 3 and 4

TEST_F(FrRemoteTest, NoServerOnThePortEndsWithCodeTwo)
{
    const quint16 port = m_server.serverPort();
    m_server.close();   // nothing listens there any more: the connection is refused
    const RunResult r = run({"--fr", QStringLiteral("127.0.0.1:%1").arg(port), "-c", "C", "-p", "/x",
                       "--wait", "5"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, QStringLiteral("\"Cannot reach FR at '127.0.0.1:%1'\"\n").arg(port));
}

TEST_F(FrRemoteTest, AnUnreadableManifestEndsWithCodeThreeEvenWithoutAServer)
{
    const quint16 port = m_server.serverPort();
    m_server.close();
    const RunResult r = run({"--fr", QStringLiteral("127.0.0.1:%1").arg(port), "-m", "~/missing.txt"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.err, QStringLiteral("\"Cannot read manifest file '%1/missing.txt'\"\n").arg(m_home.path()));
}

// A manifest far larger than the loopback socket buffers cannot be written to a server that
// does not read it, nor to one that closes the connection early.
struct NotReceivedCase {
    const char* name;
    bool serverClosesEarly;
};
void PrintTo(const NotReceivedCase& c, std::ostream* os) { *os << c.name; }

class FrRemoteNotReceivedTest : public FrRemoteTest,
                                public ::testing::WithParamInterface<NotReceivedCase>
{
};

TEST_P(FrRemoteNotReceivedTest, EndsWithCodeFour)
{
    const QString manifest = m_home.path() + "/big.manifest";
    ASSERT_TRUE(writeFile(manifest, QByteArray(24 * 1024 * 1024, 'm')));
    start({"--fr", address(), "-m", manifest, "--wait", "2"});
    if (GetParam().serverClosesEarly) {
        ASSERT_TRUE(m_server.waitForNewConnection(10000));
        std::unique_ptr<QTcpSocket> socket(m_server.nextPendingConnection());
        socket->waitForReadyRead(5000);
        socket->abort();
    }
    const RunResult r = finish();
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_EQ(r.err, "FR did not receive the message\n");
}

INSTANTIATE_TEST_SUITE_P(NotReceived, FrRemoteNotReceivedTest,
                         ::testing::Values(NotReceivedCase{"ServerNeverReads", false},
                                           NotReceivedCase{"ServerClosesEarly", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Binds a socket to a loopback port the system chooses and listens there; the port, or 0.
quint16 listenOnLoopback(int listener)
{
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof local;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return 0;
    return ntohs(local.sin_port);
}

// A path message is at most two command-line arguments, far less than a manifest: the peer below
// takes none of it, and its small receive buffer and small segments keep the sender's buffer small
// too, so the message cannot leave fr-remote within the wait. Unlike a manifest, a path not
// written ends with its code and prints nothing.
TEST_F(FrRemoteTest, APathTheServerDoesNotTakeEndsWithCodeFourAndPrintsNothing)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    const int receiveBuffer = 4096, segment = 536;
    ASSERT_EQ(::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer), 0);
    ASSERT_EQ(::setsockopt(listener, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment), 0);
    const quint16 port = listenOnLoopback(listener);
    ASSERT_NE(port, 0);

    // Each argument stays below the system's limit for one argument (128 KiB).
    const QString big(120000, QLatin1Char('x'));
    const RunResult r = run({"--fr", QStringLiteral("127.0.0.1:%1").arg(port), "-c", big, "-p",
                             "/" + big, "--wait", "2"});
    ::close(listener);
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
}

// The listener sends nothing back: what tells fr-remote that its message was taken is the
// listener ending the connection in order after reading it to its end. A listener that closes it
// with the message unread (it resets it, as the kernel does for unread bytes) or that never ends
// it has not been seen to take the message: code 4, never a success.
struct NotTakenCase {
    const char* name;
    bool manifest;
    bool listenerCloses;   // else it reads all and holds the connection until fr-remote ends
    const char* err;
};
void PrintTo(const NotTakenCase& c, std::ostream* os) { *os << c.name; }

class FrRemoteNotTakenTest : public FrRemoteTest, public ::testing::WithParamInterface<NotTakenCase>
{
};

TEST_P(FrRemoteNotTakenTest, EndsWithCodeFourAndNoSuccessText)
{
    const NotTakenCase& c = GetParam();
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    const quint16 port = listenOnLoopback(listener);
    ASSERT_NE(port, 0);
    const QString manifest = m_home.path() + "/m.txt";
    ASSERT_TRUE(writeFile(manifest, "manifest_format_version:1\n"));
    QStringList args{"--fr", QStringLiteral("127.0.0.1:%1").arg(port), "--wait", "3"};
    args += c.manifest ? QStringList{"-m", manifest} : QStringList{"-c", "C", "-p", "/x"};
    start(args);

    pollfd incoming{listener, POLLIN, 0};
    ASSERT_EQ(::poll(&incoming, 1, 30000), 1);
    const int connection = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(connection, 0);
    pollfd arrived{connection, POLLIN, 0};
    ASSERT_EQ(::poll(&arrived, 1, 30000), 1);   // the message is here, and stays unread
    QByteArray all;
    if (!c.listenerCloses) {
        // Read to fr-remote's end of the stream, then say nothing and keep the connection.
        char bytes[4096];
        ssize_t n;
        while ((n = ::recv(connection, bytes, sizeof bytes, 0)) > 0)
            all.append(bytes, int(n));
        EXPECT_EQ(n, 0);
        EXPECT_FALSE(all.isEmpty());
    } else {
        ::close(connection);
    }
    const RunResult r = finish();
    if (!c.listenerCloses)
        ::close(connection);
    ::close(listener);
    EXPECT_EQ(r.exitCode, 4) << r.err.toStdString();
    EXPECT_EQ(r.err, QString::fromLatin1(c.err));
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    NotTaken, FrRemoteNotTakenTest,
    ::testing::Values(NotTakenCase{"PathClosedUnread", false, true, ""},
                      NotTakenCase{"ManifestClosedUnread", true, true, "FR did not receive the message\n"},
                      NotTakenCase{"PathReadButNeverEnded", false, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrRemoteTest, AHostNameAloneConnectsToPort8001)
{
    QTcpServer server8001;
    if (!server8001.listen(QHostAddress::LocalHost, 8001))
        GTEST_SKIP() << "port 8001 is taken on this machine";
    start({"--fr", "127.0.0.1", "-c", "C", "-p", "/x"});
    ASSERT_TRUE(server8001.hasPendingConnections() || server8001.waitForNewConnection(30000));
    std::unique_ptr<QTcpSocket> socket(server8001.nextPendingConnection());
    socket->waitForReadyRead(30000);
    QDataStream in(socket.get());
    std::unique_ptr<ZunMessage> m(ZunMessage::fromDataStream(in));
    socket->close();
    const RunResult r = finish();
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    ASSERT_TRUE(m);
    EXPECT_EQ(static_cast<const NewCliMarkPathMessage&>(*m).path(), "/x");
}

} // namespace
