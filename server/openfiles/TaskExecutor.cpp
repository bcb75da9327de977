/*
 * Runs task lists in the background: execute() puts one job on the global pool, and that job walks
 * its list in runBatch(), reporting progress by signals. Cancelling works by number: each batch
 * carries the counter value that was current at its start and stops once the counter has moved on.
 * The mutex guards only the list of futures, which the destructor empties in order to wait for
 * each batch.
 */
#include "openfiles/TaskExecutor.h"

#include <QDebug>
#include <QMutexLocker>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>

TaskExecutor::TaskExecutor()
    : QObject(nullptr)
{
}

TaskExecutor::~TaskExecutor()
{
    cancel();
    QList<QFuture<void>> futures;
    {
        QMutexLocker lock(&m_futuresMutex);
        // The list is taken out under the lock and waited on after it, so the mutex is not held
        // while a task runs to its end.
        futures.swap(m_futures);
    }
    for (QFuture<void>& future : futures)
        future.waitForFinished();
}

void TaskExecutor::execute(const std::vector<QSharedPointer<BaseTask>>& tasks, ExecutionPolicy policy)
{
    if (policy != ExecutionPolicy::Concurrent)
        return;
    // Read before the batch is queued: a cancel() that comes while the batch still waits for a
    // pool thread stops it before its first task.
    const quint64 generation = m_cancelGeneration.load();
    QMutexLocker lock(&m_futuresMutex);
    // Forget the batches that are over, so the list stays as long as the batches in flight.
    for (auto it = m_futures.begin(); it != m_futures.end();) {
        if (it->isFinished())
            it = m_futures.erase(it);
        else
            ++it;
    }
    m_futures.append(QtConcurrent::run(QThreadPool::globalInstance(),
        [this, tasks, generation] { runBatch(tasks, generation); }));
}

void TaskExecutor::cancel() { ++m_cancelGeneration; }

void TaskExecutor::runBatch(const std::vector<QSharedPointer<BaseTask>>& tasks, quint64 generation)
{
    emit started(static_cast<int>(tasks.size()));
    int done = 0;
    for (const QSharedPointer<BaseTask>& task : tasks) {
        if (cancelledSince(generation)) {
            qInfo().noquote() << QStringLiteral("TaskExecutor: batch cancelled after %1 of %2 tasks")
                                     .arg(done)
                                     .arg(tasks.size());
            break;
        }
        if (task) {
            // A failing task must not end the batch silently: the rest still run and finished()
            // still comes, so callers waiting for it are not left hanging.
            try {
                task->run();
            } catch (const std::exception& error) {
                qWarning().noquote() << QStringLiteral("TaskExecutor: task %1 of %2 failed: %3")
                                            .arg(done + 1)
                                            .arg(tasks.size())
                                            .arg(QString::fromLocal8Bit(error.what()));
            } catch (...) {
                qWarning().noquote() << QStringLiteral("TaskExecutor: task %1 of %2 failed with an unknown exception")
                                            .arg(done + 1)
                                            .arg(tasks.size());
            }
        }
        // Null and failed tasks count too, so done + 1 in the log lines is the task's place in the
        // list.
        ++done;
        emit taskExecuted();
    }
    emit finished();
}
