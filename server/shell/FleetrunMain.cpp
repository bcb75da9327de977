#include "shell/FleetrunMain.h"

#include "channels/JobTempFolder.h"
#include "channels/JobTempOutput.h"
#include "environment/Environment.h"
#include "environment/SentryInit.h"
#include "fileutils/FileUtils.h"
#include "messages/RaiseMainWindowMessage.h"
#include "platform/AIEngineWrappers.h"
#include "settings/SettingsStyle.h"
#include "shell/AutoUpdater.h"
#include "shell/CliManager.h"
#include "shell/LMVApplication.h"
#include "shell/ShutdownSignals.h"
#include "shell/ZUNMainWindow.h"
#include "shell/ZunExitStatus.h"
#include "telemetry/AnalyticsUploader.h"

#include <PresetResources.h>
#include <UiResources.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTimer>
#include <QTranslator>
#include <QtDebug>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/resource.h>

#ifndef LUMIVO_SOURCE_REVISION
#define LUMIVO_SOURCE_REVISION "0000000000000000000000000000000000000000"
#endif

namespace fleetrun {

namespace {

constexpr int kRaiseTimeoutMs = 100;
constexpr int kCrashTestDelayMs = 10000;
constexpr int kFirstUpdateCheckMs = 1000;
constexpr int kDefaultUpdateMinutes = 10080;
constexpr int kMaxUpdateMinutes = 35791;
constexpr int kTelemetryPeriodMs = 600000;
constexpr int kLastUploadLimitMs = 30000;

// Application settings that point the update check and the telemetry upload elsewhere (a
// company mirror, or a test server); empty means the built-in addresses.
const char kUpdateFeedKey[] = "UpdateFeedUrl";
const char kTelemetryUploadKey[] = "TelemetryUploadUrl";

QUrl urlSetting(const char* key, const QUrl& fallback)
{
    const QString text = QSettings().value(QLatin1String(key)).toString().trimmed();
    return text.isEmpty() ? fallback : QUrl(text, QUrl::StrictMode);
}

bool hasArgument(int argc, char** argv, const char* text)
{
    for (int i = 0; i < argc; ++i) {
        if (argv[i] && std::strcmp(argv[i], text) == 0)
            return true;
    }
    return false;
}

void installTranslator(QTranslator* translator)
{
    if (translator)
        QCoreApplication::installTranslator(translator);
}

} // namespace

void raiseOpenFileLimit()
{
    // Every channel's folders and logs, every worker's pipes and every job on a worker hold
    // descriptors; the soft limit a session starts with (often 1,024) is far below what the system
    // lets this process have.
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max)
        return;
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        qWarning("The limit of open files stays at %llu: %s", static_cast<unsigned long long>(before), std::strerror(errno));
}

void chooseHeadlessPlatform()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

int updateCheckIntervalMinutes()
{
    if (!qEnvironmentVariableIsSet("VEYRA_UPDATE_CHECK_TIMEOUT"))
        return kDefaultUpdateMinutes;
    bool ok = false;
    const int minutes = qEnvironmentVariable("VEYRA_UPDATE_CHECK_TIMEOUT").trimmed().toInt(&ok, 10);
    return ok && minutes >= 1 && minutes <= kMaxUpdateMinutes ? minutes : kDefaultUpdateMinutes;
}

int run(int argc, char** argv)
{
    // 1
    Environment::initApp(QString::fromLatin1(Organization), QString::fromLatin1(ApplicationName),
                         QString::fromLatin1(Version));
    chooseHeadlessPlatform();

    // 2
    if (argc > 0 && hasArgument(argc, argv, "--cli")) {
        CliManager cli(argc, argv);
        return cli.process();
    }

    // 3, 4
    raiseOpenFileLimit();
    // This thread's event loop serves every channel, so a move that fails is not retried after a
    // pause here: the job fails and its cool-off timer tries it again.
    FileUtils::setRetryPausesOnThisThread(false);
    Environment::setLogFileName(QStringLiteral("Fleetrun"));
    // The log lives in the shared folder, which a first start has not made yet; without it the
    // first start's lines (a refused start among them) would be lost.
    QDir().mkpath(Environment::dataLocation());
    QDir().mkpath(QFileInfo(Environment::logFilePath()).absolutePath());
    Environment::initLogging();
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);

    // 5
    auto app = std::make_unique<LMVApplication>(argc, argv);
    SentryInit::init(QStringLiteral("Fleetrun"), QCoreApplication::applicationDirPath());

    // 6
    if (qEnvironmentVariableIsSet("CRASH_TEST")) {
        qInfo() << "CRASH_TEST set, will trigger a deliberate crash 10s after startup...";
        QTimer::singleShot(kCrashTestDelayMs, [] {
            qInfo() << "CRASH_TEST firing deliberate crash now";
            std::abort();
        });
    }

    // 7
    if (!app->isPrimary()) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        RaiseMainWindowMessage().write(&buffer);
        app->sendMessage(buffer.data(), kRaiseTimeoutMs);
        SentryInit::close();
        return 0;
    }

    // 8
    qInfo() << "Starting Fleetrun" << Version << "(" << LUMIVO_SOURCE_REVISION << ")";
    if (QCoreApplication::arguments().size() >= 2) {
        qInfo() << "Unused arguments in input trying to call --cli?";
        SentryInit::close();
        return toInt(ZunExitStatus::UnusedArguments);
    }

    // The workers' temporary outputs go to a folder this start makes for itself: no other user can
    // have made it first or reach into it. Without one no job starts, as the shared folder would
    // hand a job's bytes to whoever made its names there first. What earlier starts killed in the
    // middle of their jobs left goes before any job starts.
    QString noJobFolder;
    const QString jobFolder = jobtemp::makeFolder(QDir::tempPath(), app->blockServerName(), &noJobFolder);
    if (jobFolder.isEmpty()) {
        jobtemp::closeFolder();
        const QString said = QStringLiteral("No job will start: no folder of this server's own for the temporary outputs can be made in '%1' - %2")
                                 .arg(QDir::tempPath(), noJobFolder);
        qWarning().noquote() << said;
        std::fprintf(stderr, "%s\n", qPrintable(said));
    } else {
        jobtemp::setFolder(jobFolder);
        if (const int collected = jobtemp::collectEarlierFolders(QDir::tempPath(), app->blockServerName(), jobFolder))
            qInfo() << "Removed" << collected << "temporary outputs earlier runs left in" << QDir::tempPath();
    }

    // 9: the compiled-in resources of this build.
    lumivo::registerPresetResources();
    lumivo::registerUiResources();
    // The settings widgets name their icons under ":/Style/Images/"; some are built with the window.
    settings::registerResources();

    // 10
    const QLocale locale = Environment::locale();
    std::unique_ptr<QTranslator> qtTranslator(Environment::loadQtTranslation(locale));
    std::unique_ptr<QTranslator> sharedTranslator(Environment::loadTranslation(locale));
    std::unique_ptr<QTranslator> serverTranslator(
        Environment::loadTranslation(locale, QStringLiteral("language"), QStringLiteral(":/fr_translations")));
    installTranslator(qtTranslator.get());
    installTranslator(sharedTranslator.get());
    installTranslator(serverTranslator.get());

    // 11: the install has the build tree's shape: bin/ beside lib/lumivo/ and share/lumivo/. The
    // programs' folder is the one the platform layer finds lib/lumivo from, as in the worker.
    Environment::setProductId(ApplicationName);
    const QString prefix = QFileInfo(QCoreApplication::applicationDirPath()).absolutePath();
    Environment::setBinDirectory(QCoreApplication::applicationDirPath());
    Environment::setResourcesDirectory(QDir(prefix + QStringLiteral("/share/lumivo")).absolutePath());
    Environment::ensurePathsExist();

    // 12
    QStringList types{QStringLiteral("JPEG"), QStringLiteral("TIF"), QStringLiteral("bmp"), QStringLiteral("png"),
                      QStringLiteral("pdf")};
    types += Environment::supportedRawExtensions();
    Environment::setSupportedFileTypes(types);

    // 13-15: style, palette, font; a resource that is not there leaves Qt's own.
    lumivo::applyApplicationLook(app.get());

    // 16
    Environment::copyLegacyPresetsIfNecessary();
    Environment::copyLegacyLooksIfNecessary();
    Environment::copyBundledLooksIfNecessary();

    // 17
    AutoUpdater* updater = AutoUpdater::instance();
    updater->setAppcastUrl(urlSetting(kUpdateFeedKey, Environment::appCastUrl()));
    updater->setAppDetails(QStringLiteral("Veyra"), QStringLiteral("Lumivo Fleetrun"), QString::fromLatin1(Version),
                           QString::fromLatin1(Version));
    updater->setAutomaticChecksEnabled(false);
    qInfo() << "Auto-updater initialized";
    updater->start();

    // 18
    auto uploader = std::make_unique<AnalyticsUploader>();
    uploader->setUploadUrl(urlSetting(kTelemetryUploadKey, Environment::appTrackUrl()));
    uploader->setSourceDirectory(Environment::appTrackLocation());
    uploader->startPeriodicUpload(kTelemetryPeriodMs);

    // 23, taken over before the window is built: a SIGTERM while the channels and workers come up
    // waits in the signal pipe and ends the loop as soon as it runs, so it still saves and stops in order.
    int pendingSignal = 0;
    auto shutdownSignals = std::make_unique<ShutdownSignals>([&pendingSignal](int signalNumber) {
        qInfo() << "Received signal" << signalNumber << "- shutting down";
        pendingSignal = signalNumber;
        QCoreApplication::exit(128 + signalNumber);
    });

    // 19
    qDebug() << "enableSD" << "true";
    auto sceneDetection = std::make_unique<SDEngineHolder>(true, QString());
    Environment::setSDEngineHolder(sceneDetection.get());

    // 20
    auto window = std::make_unique<ZUNMainWindow>();
    QObject::connect(app.get(), &SingleApplication::receivedMessage, window.get(),
                     &ZUNMainWindow::receivedSingleAppMessage);
    qInfo() << "Main window setup.";
    window->show();
    window->keepFrameOnScreen();

    // 21, 22
    QTimer::singleShot(kFirstUpdateCheckMs, [] {
        qDebug() << "Checking for updates at startup...";
        AutoUpdater::instance()->checkForUpdatesInBackground();
    });
    const int minutes = updateCheckIntervalMinutes();
    auto updateTimer = std::make_unique<QTimer>();
    updateTimer->setInterval(minutes * 60000);
    QObject::connect(updateTimer.get(), &QTimer::timeout, [minutes] {
        qDebug() << "Periodic update check (interval:" << minutes << "minutes)...";
        AutoUpdater::instance()->checkForUpdatesInBackground();
    });
    updateTimer->start();

    // A signal read by an event loop the window's construction ran has already asked to quit.
    const int returnCode = pendingSignal != 0 ? 128 + pendingSignal : app->exec();
    shutdownSignals.reset();

    // Exit 1-2
    updateTimer.reset();
    window.reset();
    if (!jobFolder.isEmpty())
        jobtemp::removeFolderIfEmpty(jobFolder);
    uploader->uploadNowBlocking(kLastUploadLimitMs);
    // 3, 4
    qDebug() << "returnCode" << returnCode;
    const QString program = QCoreApplication::applicationFilePath();
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    // 5
    Environment::setSDEngineHolder(nullptr);
    sceneDetection.reset();
    uploader.reset();
    serverTranslator.reset();
    sharedTranslator.reset();
    qtTranslator.reset();
    app.reset();
    // 6: only now, with the single-instance lock gone, can the new process become the primary.
    if (returnCode == RestartExitCode)
        QProcess::startDetached(program, arguments);
    SentryInit::close();
    return returnCode;
}

} // namespace fleetrun
