/*
 * Works through one command line in blocking steps: read the options, find or start the server,
 * build one message and send it until it gets through or time runs out. The outcome becomes the
 * process exit code. Application objects live only inside short blocks, because while this process
 * holds the primary role no server can take it. process() calls ensurePrimaryRunning when no
 * server runs and --force is set.
 */
#include "shell/CliManager.h"

#include "channels/JobManifestParser.h"
#include "environment/Environment.h"
#include "messages/NewCliMarkPathMessage.h"
#include "shell/LMVApplication.h"

#include <QBuffer>
#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QtDebug>

namespace {

QString tr(const char* text) { return QCoreApplication::translate("main", text); }

// Every text of the mode is an information message of Qt's logger, parts in quotes.
void say(const QString& text) { qInfo() << text; }

// The server resolves paths in its own working folder; the command line means the caller's.
QString absolutePath(const QString& typed) { return typed.isEmpty() ? typed : QFileInfo(typed).absoluteFilePath(); }

} // namespace

// argc is kept by reference, since each application object built later refers to the same integer;
// it must outlive this object.
CliManager::CliManager(int& argc, char** argv) : m_argc(argc), m_argv(argv) {}

int CliManager::process()
{
    QStringList arguments;
    {
        LMVApplication app(m_argc, m_argv);
        // arguments() needs a live application object; the copied list outlasts it.
        arguments = QCoreApplication::arguments();
    }

    QCommandLineParser parser;
    // This option is not queried below, but it must be declared, as the parser ends the process on
    // one it does not know.
    const QCommandLineOption cliOption(QStringLiteral("cli"), tr("Enable cli interface"));
    const QCommandLineOption channelOption({QStringLiteral("channel"), QStringLiteral("c")},
                                           tr("Channel name to process the path"), QStringLiteral("channel"));
    const QCommandLineOption pathOption({QStringLiteral("path"), QStringLiteral("p")},
                                        tr("File or directory to add to the channel"), QStringLiteral("directory"));
    const QCommandLineOption manifestOption({QStringLiteral("manifest"), QStringLiteral("m")},
                                            tr("Manifest of files to process"), QStringLiteral("manifest"));
    const QCommandLineOption forceOption({QStringLiteral("force"), QStringLiteral("f")}, tr("Force HFP and channel start"));
    const QCommandLineOption logOption(QStringLiteral("log"), tr("Write output to log file"));
    const QCommandLineOption waitOption(QStringLiteral("wait"), tr("Waiting time for FR main instance in seconds"),
                                        QStringLiteral("waitTime"), QStringLiteral("120"));
    parser.addOptions({cliOption, channelOption, pathOption, manifestOption, forceOption, logOption, waitOption});
    // An undeclared option or a missing value ends the process here with exit code 1.
    parser.process(arguments);

    if (parser.isSet(logOption)) {
        // A log name of its own sets these lines apart from the server's log, and it is chosen
        // before logging starts.
        Environment::setLogFileName(QStringLiteral("Fleetrun-cli"));
        Environment::initLogging();
    }

    bool serverRuns = false;
    {
        // Being primary here means that no server runs. The block ends this probe before any
        // launch; a server started during it would find a primary and quit.
        LMVApplication app(m_argc, m_argv);
        serverRuns = !app.isPrimary();
    }
    if (!serverRuns) {
        if (!parser.isSet(forceOption)) {
            say(QStringLiteral("No HFP running and not forcing one - Err2001"));
            return toInt(ZunExitStatus::NoServer);
        }
        if (!ensurePrimaryRunning()) {
            say(QStringLiteral("Couldn't launch primary FR - Err2002"));
            return toInt(ZunExitStatus::NoServer);
        }
    }

    // Without a manifest both a channel and a path are needed; with neither there is nothing to
    // send (an empty message would only make the server log a channel without a name).
    if (!parser.isSet(manifestOption) && !(parser.isSet(channelOption) && parser.isSet(pathOption))) {
        say(QStringLiteral("Channel and paths are required to add a job without a manifest - Err2003"));
        return toInt(ZunExitStatus::MissingChannelOrPath);
    }

    NewCliMarkPathMessage message;
    bool manifestFailed = false;
    // A manifest takes precedence: the values of --channel and --path are then ignored.
    if (parser.isSet(manifestOption)) {
        const QString manifestPath = absolutePath(parser.value(manifestOption));
        JobManifestParser manifest(manifestPath, JobManifestParser::Requirement::RequireFiles
                                                     | JobManifestParser::Requirement::RequireChannelName);
        // Parsing here serves the exit code and the log; the message carries just the manifest's
        // path. A manifest that fails is therefore still sent, and its own exit code is returned
        // only if delivery succeeds.
        if (!manifest.parse()) {
            say(QStringLiteral("Couldn't parse manifest file - Err2004 Errors: '") + manifest.errors.join(QLatin1Char(','))
                + QLatin1Char('\''));
            manifestFailed = true;
        }
        message.setPath(manifestPath);
        message.setPathType(NewCliMarkPathMessage::PathType::Manifest);
        if (parser.isSet(logOption)) {
            say(QStringLiteral("Sending manifest file '%1' with values {channel='%2' finishedFile='%3' sourceFiles='%4'} - Msg2001")
                    .arg(manifestPath, manifest.configuration.channelName, manifest.configuration.finishFile,
                         manifest.configuration.files.join(QLatin1Char(','))));
        }
    } else {
        message.setChannel(parser.value(channelOption));
        message.setPath(absolutePath(parser.value(pathOption)));
        message.setPathType(NewCliMarkPathMessage::PathType::Path);
        say(QStringLiteral("Sending path '%1' - Msg2002").arg(message.path()));
    }
    message.setForceChannelStart(parser.isSet(forceOption));
    // The message is serialized once, and each attempt below sends the same bytes.
    QBuffer bytes;
    bytes.open(QIODevice::WriteOnly);
    message.write(&bytes);
    bytes.close();

    int status = toInt(ZunExitStatus::NotReceived);
    {
        LMVApplication app(m_argc, m_argv);
        bool ok = false;
        // Seconds as typed; text that is no number means no wait at all. Large values are capped
        // rather than overflowing into a negative deadline.
        const qint64 seconds = qBound<qint64>(0, parser.value(waitOption).toLongLong(&ok, 10), 24 * 3600 * 365);
        // The default of 120 gives 120000 ms. A negative number becomes 0, and since the deadline
        // is tested before each send, 0 ends with NotReceived without an attempt.
        const QDeadlineTimer deadline(ok ? seconds * 1000 : 0, Qt::CoarseTimer);
        for (;;) {
            if (deadline.hasExpired()) {
                say(QStringLiteral("Message was NOT received by primary application - Err2005"));
                status = toInt(ZunExitStatus::NotReceived);
                break;
            }
            say(QStringLiteral("Sending cli path message - Msg2003"));
            if (app.sendMessage(bytes.data(), SendTimeoutMs)) {
                say(QStringLiteral("Message was received by primary application - Msg2005"));
                status = toInt(manifestFailed ? ZunExitStatus::ManifestNotParsed : ZunExitStatus::Delivered);
                break;
            }
            // If a send uses its full 100 ms, a turn takes 600 ms, so 120 seconds allow about 200
            // attempts.
            QThread::msleep(SendRetryPauseMs);
        }
    }
    return status;
}

// Each turn looks for a primary and, if there is none, launches the server and pauses before
// looking again. The deadline is tested after the pause, so launches fall at about 0, 5 and so on
// up to 30 seconds, and the method gives up at about 35. A surplus server finds the first one as
// primary and quits.
bool CliManager::ensurePrimaryRunning()
{
    const QDeadlineTimer deadline(LaunchDeadlineMs, Qt::CoarseTimer);
    for (;;) {
        bool primary = false;
        QString program;
        {
            // The program path is read while the application object exists; the object is gone
            // before the launch, so that the new process can become primary.
            LMVApplication app(m_argc, m_argv);
            primary = app.isPrimary();
            program = QCoreApplication::applicationFilePath();
        }
        if (!primary)
            return true;
        say(QStringLiteral("Launching primary application - Msg2004"));
        // The argument list stays empty because the server's normal start exits when it is given
        // any.
        if (!QProcess::startDetached(program, {}))
            return false;
        QThread::msleep(LaunchPollMs);
        if (deadline.hasExpired())
            return false;
    }
}
