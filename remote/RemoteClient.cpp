#include "RemoteClient.h"

#include "fileutils/FileUtils.h"
#include "messages/NewCliMarkPathMessage.h"
#include "messages/NewManifestMessage.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QHostInfo>
#include <QTcpSocket>
#include <QUrl>
#include <QtDebug>

#include <cerrno>
#include <climits>

#include <poll.h>
#include <sys/socket.h>

namespace {

constexpr quint16 kDefaultPort = 8001;
constexpr int kDefaultWaitMs = 120000;

} // namespace

int waitMilliseconds(const QString& text)
{
    bool ok = false;
    const qint64 seconds = text.toLongLong(&ok);
    if (!ok || seconds < 0)
        return kDefaultWaitMs;
    // Compared before multiplying: seconds * 1000 of a 19-digit count would overflow into a
    // negative time-out, which the socket takes as "wait forever".
    if (seconds > INT_MAX / 1000)
        return INT_MAX;
    return int(seconds * 1000);
}

namespace {

// Waits until every byte of the message has left the socket's buffer, within the deadline.
bool waitUntilWritten(QTcpSocket& socket, const QDeadlineTimer& deadline)
{
    while (socket.bytesToWrite() > 0) {
        if (socket.state() != QAbstractSocket::ConnectedState)
            return false;
        if (!socket.waitForBytesWritten(int(qMax<qint64>(0, deadline.remainingTime()))))
            return false;
    }
    return socket.state() == QAbstractSocket::ConnectedState;
}

// The listener sends nothing back, but it ends every connection whose bytes it has all read in
// order once the sender has ended its side, and resets one it closes with bytes unread (a
// connection turned away, or closed to make room for another). So the sender ends its side and
// waits, within what is left of the deadline, for the listener's end: an orderly end means the
// message was taken; a reset, or no end in time, means it may not have been.
bool taken(QTcpSocket& socket, const QDeadlineTimer& deadline)
{
    if (socket.state() != QAbstractSocket::ConnectedState)
        return false;
    const int descriptor = int(socket.socketDescriptor());
    if (::shutdown(descriptor, SHUT_WR) != 0)
        return false;
    for (;;) {
        pollfd ready{descriptor, POLLIN, 0};
        const int polled = ::poll(&ready, 1, int(qBound<qint64>(0, deadline.remainingTime(), INT_MAX)));
        if (polled == 0)
            return false;
        if (polled < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        char bytes[512];
        const ssize_t read = ::recv(descriptor, bytes, sizeof bytes, 0);
        if (read == 0) {
            // An end that came before the reset of bytes the server never read is no orderly one.
            int error = 0;
            socklen_t length = sizeof error;
            return ::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
        if (read < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
    }
}

bool connectToServer(QTcpSocket& socket, const QString& host, quint16 port, int timeoutMs)
{
    socket.connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    if (socket.waitForConnected(timeoutMs))
        return true;
    qInfo() << QStringLiteral("Cannot reach FR at '%1:%2'").arg(host).arg(port);
    return false;
}

} // namespace

int runRemoteClient(QCoreApplication& app)
{
    QCoreApplication::setApplicationVersion(QStringLiteral("6.2.0.3399"));

    QCommandLineParser parser;
    parser.addOption({QStringLiteral("fr"), QStringLiteral("Address of Fleetrun Listener"),
                      QStringLiteral("address"), QStringLiteral("localhost:8001")});
    parser.addOption({{QStringLiteral("channel"), QStringLiteral("c")},
                      QStringLiteral("Channel name to process with"), QStringLiteral("channel")});
    parser.addOption({{QStringLiteral("path"), QStringLiteral("p")},
                      QStringLiteral("File or folder to process"), QStringLiteral("directory")});
    parser.addOption({{QStringLiteral("manifest"), QStringLiteral("m")},
                      QStringLiteral("Manifest file with contents to process"),
                      QStringLiteral("manifest")});
    parser.addOption({{QStringLiteral("force"), QStringLiteral("f")},
                      QStringLiteral("Force channel start if it is not already running")});
    parser.addOption({QStringLiteral("wait"),
                      QStringLiteral("Waiting time for FR instance in seconds (default 120)"),
                      QStringLiteral("waitTime"), QStringLiteral("120")});
    parser.addVersionOption();
    parser.addHelpOption();
    parser.setApplicationDescription(
        QStringLiteral("fr-remote sends image correction jobs to a Fleetrun running on a different machine"));
    parser.process(app);   // a parse error prints it and exits with 1

    // The option's default does not count: the address must be typed.
    if (!parser.isSet(QStringLiteral("fr")) || parser.value(QStringLiteral("fr")).isEmpty()) {
        qInfo("FR Address missing");
        parser.showHelp(toInt(ExitCode::Usage));
    }
    const QUrl url = QUrl::fromUserInput(parser.value(QStringLiteral("fr")));
    if (!url.isValid() || url.host(QUrl::FullyDecoded).isEmpty()) {
        qInfo("Not a valid FR address");
        parser.showHelp(toInt(ExitCode::Usage));
    }
    const QString host = url.host(QUrl::FullyDecoded);
    const quint16 port = quint16(url.port(kDefaultPort));
    const int timeoutMs = waitMilliseconds(parser.value(QStringLiteral("wait")));

    if (parser.isSet(QStringLiteral("manifest"))) {
        const QString typed = parser.value(QStringLiteral("manifest"));
        const QString manifestPath = FileUtils::expandHome(typed);
        QFile file(manifestPath);
        if (!file.open(QIODevice::ReadOnly)) {
            qInfo() << QStringLiteral("Cannot read manifest file '%1'").arg(manifestPath);
            return toInt(ExitCode::ManifestUnreadable);
        }
        const QByteArray bytes = file.readAll();
        file.close();

        QTcpSocket socket;
        if (!connectToServer(socket, host, port, timeoutMs))
            return toInt(ExitCode::ServerUnreachable);

        NewManifestMessage message;
        // The text ends at its first zero byte, as a C string would.
        const int length = bytes.indexOf('\0');
        message.setFileContent(QString::fromUtf8(bytes.constData(), length < 0 ? bytes.size() : length));
        message.setSourceHostName(QHostInfo::localHostName());
        message.setSourcePath(manifestPath);
        const QDeadlineTimer deadline(timeoutMs);
        message.write(&socket);
        if (!waitUntilWritten(socket, deadline) || !taken(socket, deadline)) {
            qInfo("FR did not receive the message");
            return toInt(ExitCode::NotReceived);
        }
        qInfo() << QStringLiteral("Sent manifest '%1'").arg(typed);
        return toInt(ExitCode::Sent);
    }

    if (!parser.isSet(QStringLiteral("path")) || !parser.isSet(QStringLiteral("channel"))) {
        qInfo("Nothing to send");
        parser.showHelp(toInt(ExitCode::Usage));
    }

    QTcpSocket socket;
    if (!connectToServer(socket, host, port, timeoutMs))
        return toInt(ExitCode::ServerUnreachable);

    // The path names a file or folder as the server sees it: sent exactly as typed. Every path
    // message asks the server to start the channel; the force switch changes nothing.
    NewCliMarkPathMessage message;
    message.setForceChannelStart(true);
    message.setPath(parser.value(QStringLiteral("path")));
    message.setChannel(parser.value(QStringLiteral("channel")));
    const QDeadlineTimer deadline(timeoutMs);
    message.write(&socket);
    // A path not taken within the wait ends with its code alone; only a manifest says so.
    if (!waitUntilWritten(socket, deadline) || !taken(socket, deadline))
        return toInt(ExitCode::NotReceived);
    qInfo() << QStringLiteral("Sent path '%1'").arg(message.path());
    return toInt(ExitCode::Sent);
}
