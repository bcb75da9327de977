// tonewright: the correction worker. The server starts one per worker slot with a token and the
// name of its local socket; the worker registers, corrects one job at a time and ends when the
// link to the server ends.

#include "ImageCorrectionWorker.h"
#include "WorkerIdentity.h"

#include "environment/Environment.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>
#include <QtDebug>

#include <csignal>

namespace {

bool isTrue(const QString& value)
{
    return value.toLower() == QLatin1String("true");
}

// The crash test mode must end as a crash does, never with an exit code.
[[noreturn]] void crashNow()
{
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
    std::abort();
}

} // namespace

int main(int argc, char* argv[])
{
    Environment::initApp(QString::fromLatin1(WorkerIdentity::Organization),
                         QString::fromLatin1(WorkerIdentity::Application),
                         QString::fromLatin1(WorkerIdentity::Version));
    Environment::setProductId(WorkerIdentity::ProductId);

    QCoreApplication app(argc, argv);

    // The install has the build tree's shape: bin/ beside lib/lumivo/ and share/lumivo/.
    const QString prefix = QFileInfo(QCoreApplication::applicationDirPath()).absolutePath();
    Environment::setBinDirectory(prefix + QStringLiteral("/lib/lumivo"));
    Environment::setResourcesDirectory(prefix + QStringLiteral("/share/lumivo"));
    Environment::ensurePathsExist();

    QCommandLineParser parser;
    const QCommandLineOption tokenOption(QStringLiteral("token"), QStringLiteral("Token identifier"),
                                         QStringLiteral("token"));
    const QCommandLineOption socketOption(QStringLiteral("socket"), QStringLiteral("Socket identifier"),
                                          QStringLiteral("socket"));
    const QCommandLineOption cleanerOption(QStringLiteral("cleaner"),
                                           QStringLiteral("Temporary directory cleaner role"),
                                           QStringLiteral("false"));
    const QCommandLineOption sdOption(QStringLiteral("sd"), QStringLiteral("Enable sd"), QStringLiteral("false"));
    const QCommandLineOption dynamicOption(QStringLiteral("dynamic"), QStringLiteral("Enable dynamic"),
                                           QStringLiteral("false"));
    const QCommandLineOption ausOption(QStringLiteral("ausEndpoint"), QStringLiteral("AUS cloud endpoint"),
                                       QStringLiteral("false"));
    const QCommandLineOption crashOption(QStringLiteral("crash"),
                                         QStringLiteral("Force a crash to test Sentry reporting"));
    parser.addOptions({tokenOption, socketOption, cleanerOption, sdOption, dynamicOption, ausOption, crashOption});
    // Unknown options and value options without a value end the process with exit code 1 here.
    parser.process(app);

    const QString token = parser.value(tokenOption);
    const QString socket = parser.value(socketOption);
    const bool crash = parser.isSet(crashOption);
    if ((token.isEmpty() || socket.isEmpty()) && !crash) {
        qInfo("Token and socket must be specified.");
        return 1;
    }

    Environment::setSingleThreadedAiEngine(true);

    ImageCorrectionWorker worker;
    if (isTrue(parser.value(cleanerOption)))
        worker.assignTempDirCleanerRole();
    if (isTrue(parser.value(ausOption)))
        worker.useAustraliaEndpoint(true);

    if (crash) {
        QTimer::singleShot(30000, []() {
            qInfo("--crash: forcing null dereference");
            crashNow();
        });
    } else {
        worker.connectToServer(socket, token);
    }
    return app.exec();
}
