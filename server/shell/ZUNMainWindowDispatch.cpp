// The dispatcher: hands jobs to idle workers, set-aside jobs first, then the channels' next job by
// the FIFO scheduler; a job the asking worker cannot take (RAW and PDF unpacking go only to the
// first worker of the pool) waits in deferredJobs for the one that can.

#include "shell/ZUNMainWindow.h"

#include "channels/Channel.h"
#include "channels/ChannelManager.h"
#include "channels/Job.h"
#include "channels/JobTempOutput.h"
#include "channels/Worker.h"
#include "channels/WorkerManager.h"
#include "logging/Logger.h"

#include <QPointer>
#include <QTimer>

void ZUNMainWindow::assignNextJob(Worker* worker)
{
    // Without a temporary folder of the server's own no job starts; the jobs wait in their channels.
    if (!worker || !m_channelManager || jobtemp::folder().isEmpty())
        return;
    // A job finished without a worker process makes the worker idle again before assignJob
    // returns; serving it inside that call would nest one level per such job, so the nested
    // request goes to the event loop. Nothing is taken off a queue meanwhile, so order is kept.
    if (m_dispatchDepth > 0) {
        const QPointer<Worker> later(worker);
        QTimer::singleShot(0, this, [this, later] {
            if (later && later->status() == Worker::Status::Idle)
                assignNextJob(later);
        });
        return;
    }
    struct Depth {
        int& depth;
        explicit Depth(int& d) : depth(d) { ++depth; }
        ~Depth() { --depth; }
    } depth(m_dispatchDepth);

    for (int i = 0; i < deferredJobs.size(); ++i) {
        if (!deferredJobs.at(i)->channel()) {
            // Its channel went without being removed through the manager (a replaced channel list).
            m_logger->frLog(Logger::Level::Error,
                            tr("Dropping set-aside job '%1' of a deleted channel; the input is left in place - Err1009")
                                .arg(deferredJobs.at(i)->inputFilePath()));
            deferredJobs.removeAt(i--);
            continue;
        }
        if (worker->canProcessJob(deferredJobs.at(i))) {
            // Off the list before the hand-over, which may re-enter the dispatcher.
            const QSharedPointer<Job> job = deferredJobs.takeAt(i);
            worker->assignJob(job);
            return;
        }
    }
    while (const QSharedPointer<Job> job = m_channelManager->nextJob()) {
        if (worker->canProcessJob(job)) {
            worker->assignJob(job);
            return;
        }
        deferredJobs.append(job);
    }
}

void ZUNMainWindow::assignJobsToIdleWorkers()
{
    if (!m_workerManager)
        return;
    const QList<Worker*> idle = m_workerManager->idleWorkers();
    for (Worker* worker : idle) {
        if (worker->status() == Worker::Status::Idle)
            assignNextJob(worker);
    }
}

void ZUNMainWindow::dropDeferredJobsOf(Channel* channel)
{
    // A removed channel's set-aside jobs would otherwise reach a destroyed channel; their inputs
    // stay where they are, untouched, for the operator.
    for (int i = deferredJobs.size() - 1; i >= 0; --i) {
        const QSharedPointer<Job>& job = deferredJobs.at(i);
        if (job->channel() != channel)
            continue;
        m_logger->globalLog(Logger::Level::Error,
                            tr("Dropping set-aside job '%1' of removed channel '%2'; the input is left in place - Err1009")
                                .arg(job->inputFilePath(), channel->name()));
        deferredJobs.removeAt(i);
    }
}
