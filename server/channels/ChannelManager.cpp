/*
 * Keeps the list of channels and connects each to what it needs. Every channel, the hidden helper
 * included, enters through appendChannelQuietly(), which makes it a child of the manager and links
 * its signals to the graph cache, the worker notices and the channels file. The other append
 * methods add announcements, folders or starting on top of that. The logger and crop look-up are
 * handed over at that moment, so set them before appending channels. The helper stays first in the
 * list and takes part in the searches, sums and counts made over it.
 */
#include "channels/ChannelManager.h"

#include "channels/ChannelFile.h"
#include "channels/ChannelGraph.h"
#include "channels/Job.h"
#include "channels/MarkChannel.h"
#include "channels/Scheduler.h"
#include "channels/WatchChannel.h"
#include "environment/Environment.h"
#include "logging/DummyLogger.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QUuid>
#include <QtDebug>

ChannelManager::ChannelManager(QObject* parent)
    : QObject(parent),
      m_helperChannel(new MarkChannel(nullptr)),
      m_scheduler(std::make_unique<FifoScheduler>(this)),
      m_logger(DummyLogger::instance()),
      m_graphCache(std::make_unique<ChannelGraph>())
{
    // The helper is set up before it is appended, so none of these changes reaches the manager's
    // connections. Not being persistent keeps it out of the saved file, and the random UUID as its
    // name keeps it from clashing with a name a user would choose.
    m_helperChannel->setOutputMode(MarkChannel::OutputMode::InPlace);
    m_helperChannel->setVisibility(false);
    m_helperChannel->setPersistent(false);
    m_helperChannel->setName(QUuid::createUuid().toString());
    m_helperChannel->setPreset(QStringLiteral("Lumivo Primora"), QStringLiteral("iVanto '21"));
    m_helperChannel->setLoggingEnabled(false);
    appendChannelQuietly(m_helperChannel);
}

ChannelManager::~ChannelManager()
{
    // Channels are children and go with the manager; the helper's jobs may still hold batches.
    m_graphCache.reset();
}

Channel* ChannelManager::helperChannel() const { return m_helperChannel; }

Channel* ChannelManager::channel(const QString& name) const
{
    // The comparison is exact and case-sensitive, and the first match wins. The helper can be
    // found too, by its UUID.
    for (Channel* c : m_channels) {
        if (c->name() == name)
            return c;
    }
    return nullptr;
}

// Null selects the dummy logger, so m_logger can be used without a check. Channels already in the
// list keep the logger they were given when appended.
void ChannelManager::setLogger(Logger* logger) { m_logger = logger ? logger : DummyLogger::instance(); }

void ChannelManager::setCropPresetManager(CropPresetLookup* manager)
{
    m_cropPresetManager = manager;
    m_helperChannel->setCropManager(manager);
}

void ChannelManager::setPresetManager(PresetLookup* manager) { m_helperChannel->setPresetManager(manager); }

// Takes ownership of the channel and emits no signal of its own; announcing it is left to the
// caller.
void ChannelManager::appendChannelQuietly(Channel* c)
{
    m_channels.append(c);
    m_graphCache.reset();
    c->setParent(this);
    c->setLogger(m_logger);
    c->setChannelManager(this);
    c->setCropManager(m_cropPresetManager);
    // The channel itself is the context of these connections, so they end with it, and a direct
    // connection runs the code at once in the emitting thread. The graph cache is therefore
    // already dropped when the emitting call returns.
    connect(c, &Channel::jobsWaiting, c, [this] { emit jobsWaiting(); }, Qt::DirectConnection);
    connect(c, &Channel::directoryConfigurationChanged, c, [this, c] {
        if (c->type() == Channel::Type::Watch)
            m_graphCache.reset();
    }, Qt::DirectConnection);
    connect(c, &Channel::isEnabledChanged, c, [this] {
        // Both values are worked out over all channels, since another enabled channel may still
        // need the workers after this one stops. They are emitted on every change of state, even
        // when the result is the same as before.
        const bool cloud = areExtraCloudWorkersEnabled();
        qDebug() << "areExtraCloudWorkersEnabled" << cloud;
        emit extraCloudWorkersEnabledChanged(cloud);
        const bool ggr = areGGRChannelsEnabled();
        qDebug() << "areGGRChannelsEnabled" << ggr;
        emit ggrEnabledChanged(ggr);
    }, Qt::DirectConnection);
    // A save a channel asks for by itself respects a held file and so never overwrites one that
    // was not read whole.
    connect(c, &Channel::shouldBeSaved, this, [this] { saveChannelsUnlessHeld(Environment::channelsLocation()); });
}

void ChannelManager::appendChannel(Channel* c)
{
    appendChannelQuietly(c);
    c->setAutoUpdateStatus(true);
    emit channelAdded(c);
    // The count includes the helper: three channels of the user are reported as 4.
    emit channelCountChanged(m_channels.size());
    // Starting comes last, when the channel is wired up and listeners already know of it.
    if (c->isAutoStart())
        c->setEnabled(true);
}

void ChannelManager::appendChannels(const QList<Channel*>& channels)
{
    // All channels are in the list before the first one begins updating its status. Unlike
    // appendChannel(), this starts none of them, even those set to start automatically.
    for (Channel* c : channels) {
        appendChannelQuietly(c);
        emit channelAdded(c);
    }
    for (Channel* c : channels)
        c->setAutoUpdateStatus(true);
    emit channelCountChanged(m_channels.size());
}

void ChannelManager::setChannels(QList<Channel*> channels)
{
    // The helper is taken out first so that it survives the deletion below. The list is reset
    // before the old channels are deleted, so code that runs during their destruction no longer
    // finds them in it.
    m_channels.removeAll(m_helperChannel);
    const QList<Channel*> old = m_channels;
    m_channels = {m_helperChannel};
    m_graphCache.reset();
    // Jobs of these channels may still be on a worker or set aside: they hold guarded pointers.
    qDeleteAll(old);
    // The manager owns what it is passed, so the surplus is deleted here. With a limit of 100 and
    // 120 channels given, those at index 100 to 119 go; the helper does not count towards the
    // limit.
    if (channels.size() > m_maxChannelCount) {
        for (int i = m_maxChannelCount; i < channels.size(); ++i)
            delete channels.at(i);
        channels = channels.mid(0, m_maxChannelCount);
        m_logger->globalLog(Logger::Level::Error, tr("Too many channels found. Keeping the first %1 - Err1001").arg(m_maxChannelCount));
    }
    for (Channel* c : qAsConst(channels)) {
        appendChannelQuietly(c);
        c->createFolders();
        emit channelAdded(c);
    }
    emit channelCountChanged(m_channels.size());
    for (Channel* c : qAsConst(m_channels))
        c->setAutoUpdateStatus(true);
}

void ChannelManager::appendEnsureUniqueChannel(Channel* c)
{
    if (!c)
        return;
    QString name = c->name();
    // The channel keeps its own name during the search, so each try starts from the original. If
    // "Studio" and "Studio 2" are taken, the result is "Studio 3".
    for (int n = 2; channel(name); ++n)
        name = QStringLiteral("%1 %2").arg(c->name()).arg(n);
    QSettings settings;
    const QString base = settings
                             .value(QStringLiteral("channelDefaultPath"),
                                    QStandardPaths::writableLocation(QStandardPaths::PicturesLocation))
                             .toString();
    // Name and folders are set, and the folders created, before appendChannel(), because that may
    // start the channel at once.
    c->setName(name);
    const QString root = base + QLatin1Char('/') + name;
    c->setOriginalFilesDirectory(root + QStringLiteral("/originals"));
    c->setOutputDirectory(root + QStringLiteral("/output"));
    c->setRejectedDirectory(root + QStringLiteral("/rejected"));
    if (auto* watch = qobject_cast<WatchChannel*>(c))
        watch->setWatchedDirectory(root + QStringLiteral("/input"));
    c->createFolders();
    appendChannel(c);
}

void ChannelManager::removeChannel(Channel* c)
{
    if (!m_channels.contains(c))
        return;
    // Listeners are told while the channel is still in the list and intact. The object itself is
    // deleted later, from the event loop, so a caller inside one of its signals can return first.
    // A channel not in the list is ignored.
    emit channelAboutToBeRemoved(c);
    m_channels.removeAll(c);
    m_graphCache.reset();
    c->deleteLater();
    emit channelCountChanged(m_channels.size());
}

bool ChannelManager::hasPendingJobs() const
{
    return std::any_of(m_channels.cbegin(), m_channels.cend(), [](Channel* c) { return c->hasPendingJobs(); });
}

QList<Channel*> ChannelManager::channelsWithPendingJobs() const
{
    QList<Channel*> waiting;
    for (Channel* c : m_channels) {
        if (c->hasPendingJobs())
            waiting << c;
    }
    return waiting;
}

QSharedPointer<Job> ChannelManager::nextJob()
{
    if (!hasPendingJobs())
        return QSharedPointer<Job>();
    QSharedPointer<Job> job = m_scheduler->pickJob();
    // The scheduler may still return no job, so the message is written only for a real one. The
    // caller gets a null pointer in both cases and has to check for it.
    if (job)
        m_logger->log(Logger::Level::Verbose, job->channel(),
                      tr("Next image starting: '%1' - Msg1001").arg(QDir::toNativeSeparators(job->inputFilePath())));
    return job;
}

bool ChannelManager::areExtraCloudWorkersEnabled() const
{
    return std::any_of(m_channels.cbegin(), m_channels.cend(), [](Channel* c) {
        // One and the same channel must be enabled and use such a step. A paused channel with
        // background removal beside a running one without any gives false.
        return (c->removeBackground() || c->removeGlassesGlare() || c->aiUpscaleEnabled()) && c->isEnabled();
    });
}

bool ChannelManager::areGGRChannelsEnabled() const
{
    return std::any_of(m_channels.cbegin(), m_channels.cend(), [](Channel* c) { return c->removeGlassesGlare() && c->isEnabled(); });
}

QString ChannelManager::newUnusedChannelName(QString base) const
{
    if (base.isEmpty())
        base = tr("New channel");
    if (!channel(base))
        return base;
    // A free base name is returned unchanged and numbering starts at 1: "New channel", then "New
    // channel 1", then "New channel 2". The name is not reserved, so it has to be used before
    // another channel takes it.
    for (int n = 1;; ++n) {
        const QString candidate = base + QStringLiteral(" %1").arg(n);
        if (!channel(candidate))
            return candidate;
    }
}

void ChannelManager::setEnabledToAllChannels(bool enabled)
{
    // The wait cursor needs a QApplication; a server running on a plain QCoreApplication has none,
    // so both cursor calls are skipped.
    const bool cursor = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
    if (cursor)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    const QList<Channel*> channels = m_channels;
    for (Channel* c : channels) {
        // Pausing everything leaves the helper running: it holds the images of PDFs already unpacked.
        if (!enabled && c == m_helperChannel)
            continue;
        c->setEnabled(enabled);
        // Pending events are handled between channels so that windows can repaint during a long
        // run. User input stays queued until later, so a click cannot start another change halfway
        // through.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    if (cursor)
        QApplication::restoreOverrideCursor();
}

void ChannelManager::disableAllChannels() { setEnabledToAllChannels(false); }
void ChannelManager::enableAllChannels() { setEnabledToAllChannels(true); }

ChannelGraph* ChannelManager::graph()
{
    // Built on first use after a change. Appending, removing or replacing channels, or changing
    // the folders of a watch channel, drops the cache, so do not keep the returned pointer beyond
    // such a change; the manager owns it.
    if (!m_graphCache) {
        m_graphCache = std::make_unique<ChannelGraph>();
        for (Channel* c : qAsConst(m_channels)) {
            if (auto* watch = qobject_cast<WatchChannel*>(c))
                m_graphCache->addChannel(*watch);
        }
    }
    return m_graphCache.get();
}

// Takes the counter as a pointer to a member function, so the seven lap methods share one loop.
// The helper's count is part of the sum.
int ChannelManager::sumLaps(int (Channel::*lap)())
{
    int sum = 0;
    for (Channel* c : qAsConst(m_channels))
        sum += (c->*lap)();
    return sum;
}

bool ChannelManager::saveChannelsUnlessHeld(const QString& path)
{
    return m_channelsFileHeld || saveAllChannelsToDisk(path);
}

int ChannelManager::processedJobCountLap() { return sumLaps(&Channel::processedJobCountLap); }
int ChannelManager::processedAutoCropLap() { return sumLaps(&Channel::autoCropJobCountLap); }
int ChannelManager::processedResizeLap() { return sumLaps(&Channel::resizeJobCountLap); }
int ChannelManager::processedBackgroundRemovalLap() { return sumLaps(&Channel::backgroundRemovalJobCountLap); }
int ChannelManager::processedGlassesGlareRequestedLap() { return sumLaps(&Channel::glassesGlareRequestedJobCountLap); }
int ChannelManager::processedGlassesGlareSkippedLap() { return sumLaps(&Channel::glassesGlareSkippedJobCountLap); }
int ChannelManager::processedAiUpscaleLap() { return sumLaps(&Channel::aiUpscaleJobCountLap); }

bool ChannelManager::saveAllChannelsToDisk(QString path)
{
    // An empty path is refused without a log entry, unlike a failed write.
    if (path.isEmpty())
        return false;
    ChannelFile file;
    // The whole list is passed on, and ChannelFile leaves out the helper. Its default setting
    // includes the cloud API keys, which the server needs again at the next start.
    file.setChannels(m_channels);
    QString error;
    if (file.save(path, &error)) {
        // Only a successful save lifts the hold. After a failure a held file is still held, and
        // later automatic saves keep leaving it alone.
        m_channelsFileHeld = false;
        return true;
    }
    m_logger->frLog(Logger::Level::Error, tr("The channels could not be saved to '%1': %2 - Err1011").arg(path, error));
    return false;
}
