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

#include <climits>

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

// Waits until every byte of the message has left the socket's buffer, within one time-out.
bool waitUntilWritten(QTcpSocket& socket, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (socket.bytesToWrite() > 0) {
        if (socket.state() != QAbstractSocket::ConnectedState)
            return false;
        if (!socket.waitForBytesWritten(int(qMax<qint64>(0, deadline.remainingTime()))))
            return false;
    }
    return socket.state() == QAbstractSocket::ConnectedState;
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
        message.write(&socket);
        if (!waitUntilWritten(socket, timeoutMs)) {
            qInfo("FR did not receive the message");
            return toInt(ExitCode::NotReceived);
        }
        socket.disconnectFromHost();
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
    message.write(&socket);
    // A path not written within the wait ends with its code alone; only a manifest says so.
    if (!waitUntilWritten(socket, timeoutMs))
        return toInt(ExitCode::NotReceived);
    socket.disconnectFromHost();
    qInfo() << QStringLiteral("Sent path '%1'").arg(message.path());
    return toInt(ExitCode::Sent);
}
