#pragma once
// The least form of the server's dispatch of jobs to idle workers: set-aside jobs first, then the
// channel manager's next job, a job the asking worker cannot take set aside for the one that can.

#include "channels/ChannelManager.h"
#include "channels/Job.h"
#include "channels/Worker.h"
#include "channels/WorkerManager.h"

#include <QObject>

class TestDispatcher : public QObject
{
public:
    TestDispatcher(ChannelManager* channels, WorkerManager* workers) : m_channels(channels), m_workers(workers)
    {
        connect(workers, &WorkerManager::workerIdle, this, &TestDispatcher::assignNextJob, Qt::DirectConnection);
        connect(channels, &ChannelManager::jobsWaiting, this, &TestDispatcher::assignJobsToIdleWorkers, Qt::DirectConnection);
    }

    void assignNextJob(Worker* worker)
    {
        for (int i = 0; i < m_deferred.size(); ++i) {
            if (worker->canProcessJob(m_deferred.at(i))) {
                QSharedPointer<Job> job = m_deferred.takeAt(i);
                worker->assignJob(job);
                return;
            }
        }
        while (QSharedPointer<Job> job = m_channels->nextJob()) {
            if (worker->canProcessJob(job)) {
                worker->assignJob(job);
                return;
            }
            m_deferred.append(job);
        }
    }

    void assignJobsToIdleWorkers()
    {
        const QList<Worker*> idle = m_workers->idleWorkers();
        for (Worker* worker : idle) {
            if (worker->status() == Worker::Status::Idle)
                assignNextJob(worker);
        }
    }

private:
    ChannelManager* m_channels;
    WorkerManager* m_workers;
    QList<QSharedPointer<Job>> m_deferred;
};
