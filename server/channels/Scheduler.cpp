/*
 * Chooses the channel that hands out the next job. Both pickers ask the channel manager for
 * channels and take the job through the chosen channel's nextJob(); a null pointer means that none
 * was found.
 */
#include "channels/Scheduler.h"

#include "channels/Channel.h"
#include "channels/ChannelManager.h"
#include "channels/Job.h"

AbstractScheduler::~AbstractScheduler() = default;

QSharedPointer<Job> FifoScheduler::pickJob()
{
    const QList<Channel*> waiting = channelManager()->channelsWithPendingJobs();
    if (waiting.isEmpty())
        return QSharedPointer<Job>();
    Channel* best = waiting.first();
    for (int i = 1; i < waiting.size(); ++i) {
        Channel* candidate = waiting.at(i);
        Job* next = candidate->peekNextJob();
        Job* bestNext = best->peekNextJob();
        // If either side has no job to compare, the search ends with the best channel so far.
        if (!next || !bestNext)
            break;
        if (next->queueEntrance() < bestNext->queueEntrance())
            best = candidate;
    }
    return best->nextJob();
}

QSharedPointer<Job> RoundRobinScheduler::pickJob()
{
    const QList<Channel*> channels = channelManager()->channels();
    if (channels.isEmpty())
        return QSharedPointer<Job>();
    for (int tries = 0; tries < channels.size(); ++tries) {
        // The index moves before use: with three channels and index 2, the search starts at 0 and
        // tries channel 2 last.
        m_nextChannelIndex = (m_nextChannelIndex + 1) % channels.size();
        Channel* channel = channels.at(m_nextChannelIndex);
        if (channel->hasPendingJobs())
            return channel->nextJob();
    }
    return QSharedPointer<Job>();
}
