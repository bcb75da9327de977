#include "shell/ZUNMainWindow.h"

#include "channels/Channel.h"
#include "channels/ChannelFile.h"
#include "channels/ChannelManager.h"
#include "channels/FreeFilePath.h"
#include "channels/MarkChannel.h"
#include "channels/Job.h"
#include "channels/PresetManagerLookup.h"
#include "channels/WorkerManager.h"
#include "environment/Environment.h"
#include "logging/Logger.h"
#include "platform/PlatformLibraries.h"
#include "platform/QLMVPlatform.h"
#include "presets/CropPresetFileSystemSynchronizer.h"
#include "presets/CropPresetManager.h"
#include "presets/PresetFileSystemSynchronizer.h"
#include "presets/PresetGroup.h"
#include "presets/PresetManager.h"
#include "presetwidgets/MessageBoxPresetMessageSink.h"
#include "shell/ManifestThrottler.h"
#include "shell/ZunTcpServer.h"
#include "telemetry/ATApp.h"
#include "telemetry/ATConfig.h"
#include "ui/ChannelSettingsWidget.h"
#include "ui/WhatsNewDialog.h"
#include "watch/ProcessMonitor.h"

#include <PresetResources.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QtDebug>

#include <algorithm>
#include <memory>

Preset* ZUNMainWindow::m_defaultApplyingSceneDetectionPreset = nullptr;

namespace {

constexpr int kJobCountIntervalMs = 3600000;
constexpr int kMaxLocalWorkers = 16;

// Minutes between health lines. A value below one (only possible by editing the settings by
// hand) would make the timer fire continuously; it counts as one minute.
int healthCheckIntervalMs(const QSettings& settings)
{
    bool ok = false;
    int minutes = settings.value(QStringLiteral("healthCheckIntervalMinutes"), 10).toInt(&ok);
    if (!ok)
        minutes = 10;
    return qBound(1, minutes, 24 * 60) * 60000;
}

QString& presetMessagePlatformOverride()
{
    static QString name;
    return name;
}

} // namespace

bool ZUNMainWindow::presetMessagesInBoxes(const QString& platformName)
{
    return platformName != QLatin1String("offscreen");
}

QString ZUNMainWindow::presetMessagePlatform()
{
    const QString& steered = presetMessagePlatformOverride();
    return steered.isEmpty() ? QGuiApplication::platformName() : steered;
}

void ZUNMainWindow::setPresetMessagePlatform(const QString& platformName)
{
    presetMessagePlatformOverride() = platformName;
}

ZUNMainWindow::ZUNMainWindow(QWidget* parent) : QMainWindow(parent)
{
    // 1-3: the services, in the order their dependencies need.
    m_workerManager = new WorkerManager(1, this);
    m_channelManager = new ChannelManager(this);
    m_presetManager = new PresetManager(this);
    if (presetMessagesInBoxes(presetMessagePlatform()))
        m_presetManager->setMessageSink(std::make_shared<MessageBoxPresetMessageSink>());
    m_cropPresetManager = new CropPresetManager(this);
    m_presetLookup = new PresetManagerLookup(m_presetManager, m_cropPresetManager, this);
    m_loggerThread = new QThread(this);
    m_loggerThread->setObjectName(QStringLiteral("Logger"));
    m_logger = new Logger(nullptr);
    m_presetSynchronizer = new PresetFileSystemSynchronizer(this);
    m_cropPresetSynchronizer = new CropPresetFileSystemSynchronizer(this);
    m_jobCountTimer = new QTimer(this);
    m_healthCheckTimer = new QTimer(this);
    m_tcpServer = new ZunTcpServer(this);
    m_manifestThrottler = new ManifestThrottler(this);
    m_processMonitor = new ProcessMonitor(this);

    // 4: the channel table over the settings drawer.
    buildForm();

    // 5
    QSettings settings;

    // 6: the logger writes into the shared folder from its own thread.
    const QString logFolder = Environment::lumivoSharedLocation(false) + QLatin1Char('/');
    QDir().mkpath(logFolder);
    m_logger->setChannelManager(m_channelManager);
    m_logger->setOutputFolder(logFolder);
    m_logger->setOutputFilePattern(Environment::logFileName() + QStringLiteral("%1.log"));
    m_channelManager->setLogger(m_logger);
    m_logger->moveToThread(m_loggerThread);
    m_loggerThread->start();

    // 7
    m_workerManager->setLogger(m_logger);
    QTimer::singleShot(0, this, [this] {
        m_logger->frLog(Logger::Level::Verbose, QStringLiteral("System RAM: %1 MB - Msg1505")
                                                    .arg(Environment::totalRamBytes() / 1048576u));
    });

    // 8: the workers start before any preset or channel is loaded.
    m_workerManager->setMaxWorkerCount(kMaxLocalWorkers);
    const int ideal = QThread::idealThreadCount();
    const int desired = settings.value(QStringLiteral("limitWorkers"), false).toBool()
                            ? settings.value(QStringLiteral("workerCount"), ideal).toInt()
                            : ideal;
    m_workerManager->setDesiredLocalWorkerCount(desired);
    const bool haveSceneDetection = Environment::aiEngine() != nullptr;
    m_workerManager->setEnableSd(haveSceneDetection);
    m_workerManager->setEnableDynamic(haveSceneDetection);
    m_workerManager->start();
    // Each job would fail on its own with the same cause; the log says it once, up front.
    const PlatformLibraryProblem libraryProblem = findPlatformLibraryProblem(QLMVPlatform::defaultLibraryFolder());
    if (!libraryProblem.isEmpty())
        m_logger->globalLog(Logger::Level::Error,
                            tr("Workers cannot correct images: the library '%1' could not be opened: %2 - Err1403")
                                .arg(libraryProblem.path, libraryProblem.reason));

    // 9
    loadPresets();
    loadCropPresets();
    m_channelManager->setCropPresetManager(m_presetLookup);
    m_channelManager->setPresetManager(m_presetLookup);

    // 10: before the channels load, so the pool learns the state of every auto-start channel.
    connect(m_channelManager, &ChannelManager::extraCloudWorkersEnabledChanged, m_workerManager,
            &WorkerManager::setEnableCloudWorkers);
    connect(m_channelManager, &ChannelManager::ggrEnabledChanged, m_workerManager,
            &WorkerManager::setGGRChannelsEnabled);

    // 11
    qDebug() << "Loading channels";
    loadChannels();

    // 12
    wireTableAndDrawer();

    // 13: the dispatcher runs inside the emitting call.
    connect(m_workerManager, &WorkerManager::workerIdle, this, &ZUNMainWindow::assignNextJob, Qt::DirectConnection);
    connect(m_channelManager, &ChannelManager::jobsWaiting, this, &ZUNMainWindow::assignJobsToIdleWorkers,
            Qt::DirectConnection);
    connect(m_channelManager, &ChannelManager::channelAboutToBeRemoved, this, &ZUNMainWindow::dropDeferredJobsOf);

    // 14
    wireDrawerServices();

    // 15: after a version change every channel passes once through the settings pages and is
    // written in this version's form.
    const QString lastVersion = settings.value(QStringLiteral("lastLaunchVersion")).toString();
    // A channels file held as it is waits for the user's first change before it is rewritten.
    if (lastVersion != QCoreApplication::applicationVersion() && !m_channelManager->channelsFileHeld()) {
        const QList<Channel*> channels = m_channelManager->channels();
        const bool anyPersistent = std::any_of(channels.cbegin(), channels.cend(),
                                               [](const Channel* c) { return c->isPersistent(); });
        if (anyPersistent) {
            m_channelSettingsWidget->updateChannels(channels);
            m_channelManager->saveAllChannelsToDisk(Environment::channelsLocation());
        }
        settings.setValue(QStringLiteral("lastLaunchVersion"), QCoreApplication::applicationVersion());
    }

    // 16
    wireSelection();

    // 17: telemetry.
    QDir().mkpath(Environment::appTrackLocation());
    m_telemetryReports = new ATConfig(std::string(), Environment::appTrackLocation().toStdString(), "Lumivo Fleetrun v6",
                                      QCoreApplication::applicationVersion().toStdString(), "v6");
    const QString store = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/metrics.db");
    m_telemetrySession = new ATApp(QFile::encodeName(store).toStdString());
    m_telemetrySession->Start();

    // 18
    m_jobCountTimer->setInterval(kJobCountIntervalMs);
    connect(m_jobCountTimer, &QTimer::timeout, this, [this] { sendJobsCountEvent(false); });
    m_jobCountTimer->start();

    // 19
    m_healthCheckTimer->setInterval(healthCheckIntervalMs(settings));
    connect(m_healthCheckTimer, &QTimer::timeout, this, &ZUNMainWindow::logHealthCheck);
    if (settings.value(QStringLiteral("healthCheckEnabled"), true).toBool()) {
        m_healthCheckTimer->start();
        QTimer::singleShot(0, this, &ZUNMainWindow::logHealthCheck);
    }

    // 20: remote jobs.
    m_tcpServer->setLogger(m_logger);
    m_tcpServer->setPort(settings.value(QStringLiteral("RemoteListeningPort"), QStringLiteral("8001")));
    m_tcpServer->setEnabled(settings.value(QStringLiteral("RemoteEnabled"), true).toBool());
    connect(m_tcpServer, &ZunTcpServer::newMessage, this, &ZUNMainWindow::processMessage);

    // 21
    wireDrawerActions();

    // 22: the release notes of a new version open as soon as the event loop runs.
    WhatsNewDialog::launch(this, true);
    setupV4ProcessMonitor();

    // 23, 24
    wireSaving();
    createMenuBar();
}

ZUNMainWindow::~ZUNMainWindow()
{
    m_telemetrySession->Stop();
    sendJobsCountEvent(true);

    QSettings settings;
    settings.setValue(QStringLiteral("WindowGemetry"), saveGeometry());
    settings.setValue(QStringLiteral("WindowState"), saveState(0));

    if (!m_channelManager->channelsFileHeld()) {
        ChannelFile file;
        file.setChannels(m_channelManager->channels());
        QString error;
        if (!file.save(Environment::channelsLocation(), &error))
            qWarning() << "The channels could not be saved:" << error;
    }

    shutDownServices();

    delete m_telemetrySession;
    m_telemetrySession = nullptr;
    delete m_telemetryReports;
    m_telemetryReports = nullptr;
}

void ZUNMainWindow::shutDownServices()
{
    m_jobCountTimer->stop();
    m_healthCheckTimer->stop();
    m_logger->frLog(Logger::Level::Finished, QStringLiteral("Fleetrun stopping - Msg1402"));

    // Everything that logs goes before the logger: no more remote work, then the workers (each
    // kills its process), the set-aside jobs and the channels. Their last lines still reach the
    // logger thread, which is stopped only then.
    // What peers sent just before the stop is taken first, so that its files are named below
    // with the rest of the queue: a sender told its message left cannot be left with no trace.
    m_tcpServer->takeWhatArrived();
    delete m_tcpServer;
    m_tcpServer = nullptr;
    // Before the workers go: what they still run is named with the rest of the queue.
    for (Channel* channel : m_channelManager->channels()) {
        if (auto* target = qobject_cast<MarkChannel*>(channel))
            target->nameFilesLeftAtStop();
    }
    disconnect(m_workerManager, nullptr, this, nullptr);
    disconnect(m_channelManager, nullptr, this, nullptr);
    delete m_workerManager;
    m_workerManager = nullptr;
    deferredJobs.clear();
    m_logger->setChannelManager(nullptr);
    delete m_channelManager;
    m_channelManager = nullptr;
    // Jobs go by deleteLater, which no event loop runs any more: without this they would never
    // end, and the outputs the stopped workers had written would stay in the temporary folder.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // The logger is deleted on its own thread, behind every line already queued to it, so its
    // timer and files go where they live; its destructor writes out every buffer.
    Logger* logger = m_logger;
    m_logger = nullptr;
    QMetaObject::invokeMethod(logger, [logger] { delete logger; }, Qt::BlockingQueuedConnection);
    m_loggerThread->quit();
    m_loggerThread->wait();
}

Preset* ZUNMainWindow::defaultApplyingSceneDetectionPreset() { return m_defaultApplyingSceneDetectionPreset; }

void ZUNMainWindow::loadPresets()
{
    m_presetSynchronizer->setSynchronizedPresetManager(m_presetManager);
    m_presetSynchronizer->setBuiltInPresetFiles(lumivo::builtInPresetFiles());
    m_presetSynchronizer->watch();
    // From the first event-loop pass on the server never writes or deletes a preset file.
    QTimer::singleShot(0, this, [this] { m_presetSynchronizer->setReadOnly(true); });
}

void ZUNMainWindow::loadCropPresets()
{
    m_cropPresetSynchronizer->setSynchronizedPresetManager(m_cropPresetManager);
    m_cropPresetSynchronizer->setBuiltInPresetFiles(lumivo::builtInCropPresetFiles());
    m_cropPresetSynchronizer->watch();
}

void ZUNMainWindow::loadChannels()
{
    const QString current = Environment::channelsLocation();
    QString source;
    if (QFileInfo(current).isFile()) {
        qInfo() << "Loading channels from" << current;
        source = current;
    } else {
        const QString former = Environment::channelsFR4Location();
        qInfo() << "Checking FR4 channels from" << former;
        if (!former.isEmpty() && QFileInfo(former).isFile()) {
            qInfo() << "Migrating channels FR4 from" << former;
            source = former;
        } else {
            qInfo() << "No channels file found to load.";
        }
    }
    QList<Channel*> channels;
    bool damaged = false;
    if (!source.isEmpty()) {
        const ChannelFile read = ChannelFile::fromFile(source, m_presetLookup);
        channels = read.channels();
        damaged = !read.error().isEmpty();
        if (damaged)
            keepDamagedChannelsFile(source, read.error());
    }

    m_defaultApplyingSceneDetectionPreset = nullptr;
    if (PresetGroup* universal = m_presetManager->group(QStringLiteral("Universal"))) {
        if (universal->isCategoryGroup() && !universal->presets().isEmpty())
            m_defaultApplyingSceneDetectionPreset = universal->presets().first().data();
    }
    for (Channel* channel : qAsConst(channels)) {
        // A category group's preset is chosen per image by the detected scene.
        if (m_presetLookup->isCategoryGroup(channel->presetGroup()))
            channel->setPresetName(QString());
        channel->setLoggingEnabled(true);
    }
    m_channelManager->setChannels(channels);
    if (damaged)
        m_channelManager->holdChannelsFile();
    else if (!channels.isEmpty() && source != current)
        m_channelManager->saveAllChannelsToDisk(current);

    for (Channel* channel : m_channelManager->channels())
        channel->setEnabled(channel->isAutoStart());
    Channel* helper = m_channelManager->helperChannel();
    helper->setPresetManager(m_presetLookup);
    helper->setEnabled(true);
}

void ZUNMainWindow::keepDamagedChannelsFile(const QString& path, const QString& damage)
{
    // The channels that read whole are loaded, and the file stays as it is until the user changes
    // the channels; it is then written again from them, so whatever followed the fault would be
    // lost for good. A copy of the file as it was is kept beside it first, under a name no earlier
    // copy holds; an earlier copy of these very bytes (kept at an earlier start) is that copy.
    QString copy = path + QStringLiteral(".damaged");
    bool kept = false;
    for (int n = 2; !kept && (QFileInfo::exists(copy) || QFileInfo(copy).isSymLink()); ++n) {
        kept = sameBytes(path, copy);
        if (!kept)
            copy = path + QStringLiteral(".damaged-%1").arg(n);
    }
    QString line;
    if (kept || QFile::copy(path, copy)) {
        // It holds the cloud API keys, as the channels file does.
        QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        line = QStringLiteral("The channels file '%1' did not read whole: %2. The channels read whole are loaded and the "
                              "file is left as it is until the channels are changed; the file as it was is kept in '%3' - Err1019")
                   .arg(path, damage, copy);
    } else {
        line = QStringLiteral("The channels file '%1' did not read whole: %2. The channels read whole are loaded and the "
                              "file is left as it is until the channels are changed; the file could not be kept in '%3' - Err1019")
                   .arg(path, damage, copy);
    }
    qWarning().noquote() << line;
    m_logger->frLog(Logger::Level::Error, line);
}

void ZUNMainWindow::logHealthCheck()
{
    m_logger->frLog(Logger::Level::Finished, QStringLiteral("Fleetrun OK - Msg1400"));
    for (Channel* channel : m_channelManager->channels()) {
        if (!channel->isLoggingEnabled())
            continue;
        const QString name = channel->name();
        m_logger->frLog(Logger::Level::Finished,
                        QStringLiteral("Channel '%1' %2 - Msg1401").arg(name, channel->untraslatedStatusString()));
        if (channel->status() != Channel::Status::Invalid)
            continue;
        QStringList reasons;
        channel->isValid(&reasons);
        for (const QString& reason : qAsConst(reasons)) {
            const QString line = QStringLiteral("Channel '%1' invalid: %2").arg(name, reason);
            m_logger->log(Logger::Level::Error, channel, line);
            m_logger->frLog(Logger::Level::Error, line);
        }
    }
}
