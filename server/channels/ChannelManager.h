#pragma once
// Owns every channel of the server, the user's and one hidden helper target channel that corrects
// the images unpacked from PDF inputs; wires them to the server's services, forwards their
// signals, keeps a lazily built channel graph, saves the channels file and picks the next job for
// an idle worker through its FIFO scheduler. Main thread.

#include "logging/Logger.h"

#include <QList>
#include <QObject>
#include <QSharedPointer>

#include <memory>

class AbstractScheduler;
class Channel;
class ChannelGraph;
class CropPresetLookup;
class Job;
class MarkChannel;
class PresetLookup;

class ChannelManager : public QObject
{
    Q_OBJECT
public:
    explicit ChannelManager(QObject* parent = nullptr);
    ~ChannelManager() override;

    QList<Channel*> channels() const { return m_channels; }
    Channel* helperChannel() const;
    Channel* channel(const QString& name) const;
    void setChannels(QList<Channel*> channels);
    void appendChannel(Channel* channel);
    void appendChannels(const QList<Channel*>& channels);
    void appendEnsureUniqueChannel(Channel* channel);
    void appendChannelQuietly(Channel* channel);
    void removeChannel(Channel* channel);

    QSharedPointer<Job> nextJob();
    bool hasPendingJobs() const;
    QList<Channel*> channelsWithPendingJobs() const;
    bool areExtraCloudWorkersEnabled() const;
    bool areGGRChannelsEnabled() const;
    QString newUnusedChannelName(QString base) const;
    void setMaxChannelCount(int count) { m_maxChannelCount = count; }
    int maxChannelCount() const { return m_maxChannelCount; }
    void setLogger(Logger* logger);
    Logger* logger() const { return m_logger; }
    void setCropPresetManager(CropPresetLookup* manager);
    // The preset look-up of the hidden helper channel, which needs one to be valid and start.
    void setPresetManager(PresetLookup* manager);
    ChannelGraph* graph();

    int processedJobCountLap();
    int processedAutoCropLap();
    int processedResizeLap();
    int processedBackgroundRemovalLap();
    int processedGlassesGlareRequestedLap();
    int processedGlassesGlareSkippedLap();
    int processedAiUpscaleLap();

    // The channels file at `path`; false when it cannot be written (the old file then stays).
    // Called where the user changed the channels: a file held as it is (below) is written again.
    bool saveAllChannelsToDisk(QString path);

    // A channels file that did not read whole still holds what the channels loaded from it lack:
    // written again from them, that would be gone. It stays as it is through saves nobody asked
    // for (a stop, a renewed key, a version change) until the user changes the channels.
    void holdChannelsFile() { m_channelsFileHeld = true; }
    bool channelsFileHeld() const { return m_channelsFileHeld; }
    // Saves unless the file is held; true when nothing had to be written or it was written.
    bool saveChannelsUnlessHeld(const QString& path);

public slots:
    void setEnabledToAllChannels(bool enabled);
    void disableAllChannels();
    void enableAllChannels();

signals:
    void jobsWaiting();
    void channelAdded(Channel* channel);
    void channelAboutToBeRemoved(Channel* channel);
    void channelCountChanged(int count);
    void extraCloudWorkersEnabledChanged(bool enabled);
    void ggrEnabledChanged(bool enabled);

private:
    int sumLaps(int (Channel::*lap)());

    MarkChannel* m_helperChannel;
    QList<Channel*> m_channels;
    std::unique_ptr<AbstractScheduler> m_scheduler;
    Logger* m_logger;
    int m_maxChannelCount = 100;
    CropPresetLookup* m_cropPresetManager = nullptr;
    std::unique_ptr<ChannelGraph> m_graphCache;
    bool m_channelsFileHeld = false;
};
