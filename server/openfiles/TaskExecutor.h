#pragma once
// Runs lists of tasks (batches) one task after the other on a thread of the global thread pool,
// so that the calling thread does not wait for them. Each execute() starts an independent batch;
// batches of one executor may run at the same time. A batch emits started(count), taskExecuted()
// after each task it ran and always finished() at its end, on the pool thread that runs it.
//
// cancel() stops the batches started before it (each before its next task); batches started
// after it run normally. The executor keeps the future of every batch it starts, and its
// destructor cancels them and waits until the task in progress of each has ended, so no batch
// outlives it. Receivers in other threads get the signals queued; a blocking-queued connection
// to the thread that destroys the executor would dead-lock that wait and must not be made.

#include "openfiles/BaseTask.h"

#include <QEnableSharedFromThis>
#include <QFuture>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSharedPointer>

#include <atomic>
#include <vector>

enum class ExecutionPolicy : int {
    Concurrent = 0, // on the global thread pool
};

class TaskExecutor : public QObject, public QEnableSharedFromThis<TaskExecutor> {
    Q_OBJECT
public:
    TaskExecutor();
    ~TaskExecutor() override;

    // Starts a batch over a copy of the list (which keeps every task alive until it has run) and
    // returns at once. Any policy other than Concurrent does nothing.
    void execute(const std::vector<QSharedPointer<BaseTask>>& tasks, ExecutionPolicy policy);
    void cancel();

signals:
    void started(int count);
    void taskExecuted();
    void finished();

private:
    void runBatch(const std::vector<QSharedPointer<BaseTask>>& tasks, quint64 generation);
    bool cancelledSince(quint64 generation) const { return m_cancelGeneration.load() != generation; }

    // Raised by every cancel; a batch runs while the value it started with is current.
    std::atomic<quint64> m_cancelGeneration{0};
    QMutex m_futuresMutex;
    QList<QFuture<void>> m_futures;
};
