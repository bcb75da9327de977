// Messages from outside: the remote listener's and the bytes a second start (plain, or the
// command-line mode) hands over through the single-instance channel. Nothing is ever answered;
// every outcome shows in the logs. Text that came with a message is escaped before it is logged.

#include "shell/ZUNMainWindow.h"

#include "channels/ChannelManager.h"
#include "channels/JobManifestParser.h"
#include "channels/MarkChannel.h"
#include "logging/Logger.h"
#include "messages/NewCliMarkPathMessage.h"
#include "messages/NewManifestMessage.h"
#include "shell/ManifestThrottler.h"

#include <QBuffer>
#include <QDataStream>

#include <memory>

namespace {

QString parserErrorText(const QStringList& errors)
{
    // Joined with line feeds, which the logger escapes: the whole report stays on its one line.
    return errors.join(QLatin1Char('\n'));
}

} // namespace

void ZUNMainWindow::processMessage(ZunMessage* message)
{
    if (!message)
        return;
    switch (message->type()) {
    case ZunMessage::Type::NewManifest:
        processNewManifest(static_cast<NewManifestMessage*>(message));
        break;
    case ZunMessage::Type::NewCliMarkPath:
        processNewCliMarkPath(static_cast<NewCliMarkPathMessage*>(message));
        break;
    case ZunMessage::Type::RaiseMainWindow:
        processRaiseMainWindow();
        m_logger->globalLog(Logger::Level::Verbose, QStringLiteral("Raising window - Msg1004"));
        break;
    default:
        m_logger->globalLog(Logger::Level::Verbose, QStringLiteral("Ignoring unknown message - Err1006"));
        break;
    }
}

void ZUNMainWindow::processRaiseMainWindow()
{
    if (windowState() == Qt::WindowMinimized)
        showNormal();
    setVisible(true);
    activateWindow();
    raise();
}

MarkChannel* ZUNMainWindow::getChannel(const QString& name)
{
    Channel* channel = m_channelManager->channel(name);
    if (!channel) {
        m_logger->globalLog(Logger::Level::Error,
                            QStringLiteral("Ignoring manifest for channel '%1' which doesn't exist - Err1004").arg(name));
        return nullptr;
    }
    if (channel->type() != Channel::Type::Mark) {
        m_logger->log(Logger::Level::Error, channel,
                      QStringLiteral("Ignoring manifest for channel '%1' which is not type 'Targeted' - Err1005")
                          .arg(name));
        return nullptr;
    }
    return static_cast<MarkChannel*>(channel);
}

void ZUNMainWindow::processNewCliMarkPath(NewCliMarkPathMessage* message)
{
    m_logger->globalLog(Logger::Level::Verbose, QStringLiteral("Received targeted channel message to process - Msg1002 "));
    switch (message->pathType()) {
    case NewCliMarkPathMessage::PathType::Path:
        if (MarkChannel* channel = getChannel(message->channel())) {
            // A forced start held back by the older server's run still takes the path: the
            // sender asked for it to be processed, and it is, once the channel starts.
            const bool held = message->forceChannelStart() && !startChannelForSender(channel);
            channel->addPath(message->path(), held && m_olderServerRunning);
        }
        break;
    case NewCliMarkPathMessage::PathType::Manifest: {
        JobManifestParser parser(message->path(), JobManifestParser::Requirement::RequireChannelName);
        if (!parser.parse()) {
            m_logger->globalLog(Logger::Level::Error,
                                QStringLiteral("Parser errors: %1 - Err1002").arg(parserErrorText(parser.errors)));
            m_logger->globalLog(Logger::Level::Error,
                                QStringLiteral("Ignoring Manifest %1 - Err1003").arg(message->path()));
            return;
        }
        if (!m_manifestThrottler->isManifestAccepted(message->path())) {
            m_logger->globalLog(Logger::Level::Verbose,
                                QStringLiteral("Ignoring manifest '%1' due to duplicate prevention - Err1008")
                                    .arg(message->path()));
            return;
        }
        // Registered before the channel look-up, so a manifest for a missing channel is held too.
        if (parser.configuration.duplicateTimeLimit > 0)
            m_manifestThrottler->addPath(message->path(), parser.configuration.duplicateTimeLimit);
        if (MarkChannel* channel = getChannel(parser.configuration.channelName)) {
            if (message->forceChannelStart())
                startChannelForSender(channel);
            channel->addManifest(parser.configuration, message->path());
            appEventTriggered("import", "manifest-hfp");
        }
        break;
    }
    default:
        break;
    }
}

void ZUNMainWindow::processNewManifest(NewManifestMessage* message)
{
    JobManifestParser parser(QString(), JobManifestParser::Requirement::RequireChannelName);
    parser.setFileContent(message->fileContent());
    const QString origin = message->sourceHostName().isEmpty()
                               ? QStringLiteral("%1").arg(message->sourceAddress())
                               : QStringLiteral("%1(%2)").arg(message->sourceHostName(), message->sourceAddress());
    const QString label = origin + QStringLiteral("@\"%1\"").arg(message->sourcePath());
    if (!parser.parse()) {
        m_logger->globalLog(Logger::Level::Error,
                            QStringLiteral("Parser errors: %1 - Err1002").arg(parserErrorText(parser.errors)));
        m_logger->globalLog(Logger::Level::Error, QStringLiteral("Ignoring Manifest %1 - Err1003").arg(label));
        return;
    }
    if (MarkChannel* channel = getChannel(parser.configuration.channelName)) {
        startChannelForSender(channel);
        channel->addManifest(parser.configuration, label);
        appEventTriggered("import", "manifest-hfp");
    }
}

void ZUNMainWindow::receivedSingleAppMessage(unsigned int, QByteArray message, QLocalSocket*)
{
    m_instanceMessageBuffer.append(message);
    m_logger->globalLog(Logger::Level::Verbose, QStringLiteral("Received message from secondary instance - Msg1003"));

    QBuffer buffer(&m_instanceMessageBuffer);
    buffer.open(QIODevice::ReadOnly);
    QDataStream stream(&buffer);
    qint64 consumed = 0;
    while (std::unique_ptr<ZunMessage> next{ZunMessage::fromDataStream(stream)}) {
        consumed = buffer.pos();
        processMessage(next.get());
    }
    if (stream.status() == QDataStream::ReadCorruptData) {
        // The bytes can never become a message, and nothing behind them could be read: they go,
        // so the next second start is heard again.
        m_logger->globalLog(Logger::Level::Error,
                            QStringLiteral("Dropping unreadable data from a secondary instance - Err1007"));
        m_instanceMessageBuffer.clear();
        return;
    }
    buffer.close();
    m_instanceMessageBuffer.remove(0, int(consumed));
}
