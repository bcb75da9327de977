#pragma once
// How the channel manager picks the next job across its channels. The server uses FifoScheduler:
// the job that entered its channel's queue first, the earlier channel on equal times.

#include <QSharedPointer>

class ChannelManager;
class Job;

class AbstractScheduler
{
public:
    explicit AbstractScheduler(ChannelManager* manager = nullptr) : m_channelManager(manager) {}
    virtual ~AbstractScheduler();
    virtual QSharedPointer<Job> pickJob() = 0;

    ChannelManager* channelManager() const { return m_channelManager; }
    void setChannelManager(ChannelManager* manager) { m_channelManager = manager; }

private:
    ChannelManager* m_channelManager;
};

class FifoScheduler : public AbstractScheduler
{
public:
    using AbstractScheduler::AbstractScheduler;
    QSharedPointer<Job> pickJob() override;
};

// Serves the channels in turn; the server never creates it.
class RoundRobinScheduler : public AbstractScheduler
{
public:
    using AbstractScheduler::AbstractScheduler;
    QSharedPointer<Job> pickJob() override;

private:
    int m_nextChannelIndex = 0;
};
