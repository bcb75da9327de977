/*
 * Computes a target worker count from the settings and grows or shrinks m_workers to match. The
 * setters behind that target store their value and, once start() has run, call syncWorkerCount;
 * earlier settings just shape the first sync. Growth appends at the end and shrinking takes from
 * the end, which keeps the first worker and its special role in place. A dismissed worker leaves
 * the list at once but lives on until it has stopped or its deadline passes.
 */
#include "channels/WorkerManager.h"

#include "channels/Timings.h"
#include "environment/Environment.h"
#include "logging/DummyLogger.h"

#include <QThread>
#include <QTimer>
#include <QtDebug>

#include <algorithm>
#include <climits>

namespace {
constexpr int kMaxLocalWorkers = 16;
constexpr qint64 kMiB = 1048576;
constexpr qint64 kGgrWorkerMiB = 2457;
constexpr qint64 kPlainWorkerMiB = 1228;
}  // namespace

WorkerManager::WorkerManager(int desiredLocalCount, QObject* parent)
    : QObject(parent),
      m_desiredLocalCount(desiredLocalCount),
      m_maxCount(std::min(QThread::idealThreadCount(), kMaxLocalWorkers)),
      m_logger(DummyLogger::instance()),
      m_totalRam([] { return qint64(Environment::totalRamBytes()); })
{
}

WorkerManager::~WorkerManager() = default;

void WorkerManager::setLogger(Logger* logger) { m_logger = logger ? logger : DummyLogger::instance(); }

void WorkerManager::start()
{
    if (m_started)
        return;
    m_started = 1;
    syncWorkerCount();
}

// The maximum can lower the desired count but not raise it: from 6, a maximum of 4 gives 4, and a
// later maximum of 8 leaves it at 4. The cloud share comes on top and is not held to this maximum.
void WorkerManager::setMaxWorkerCount(int count)
{
    m_maxCount = count;
    const int desired = std::max(1, std::min(count, m_desiredLocalCount));
    if (desired == m_desiredLocalCount)
        return;
    m_desiredLocalCount = desired;
    emit desiredLocalWorkerCountChanged(desired);
    if (m_started)
        syncWorkerCount();
}

void WorkerManager::setDesiredLocalWorkerCount(int count)
{
    if (count <= 0 || count == m_desiredLocalCount)
        return;
    m_desiredLocalCount = std::max(1, std::min(m_maxCount, count));
    emit desiredLocalWorkerCountChanged(m_desiredLocalCount);
    if (m_started)
        syncWorkerCount();
}

void WorkerManager::setCloudWorkerBoostPercentage(int percent)
{
    m_cloudBoostPercentage = std::max(0, std::min(100, percent));
    if (m_started)
        syncWorkerCount();
}

void WorkerManager::setEnableCloudWorkers(bool enabled)
{
    m_cloudWorkersEnabled = enabled;
    if (m_started)
        syncWorkerCount();
}

void WorkerManager::setGGRChannelsEnabled(bool enabled)
{
    if (enabled == m_ggrChannelsEnabled)
        return;
    m_ggrChannelsEnabled = enabled;
    if (m_started)
        syncWorkerCount();
}

QList<Worker*> WorkerManager::idleWorkers() const
{
    QList<Worker*> idle;
    for (Worker* worker : m_workers) {
        if (worker->status() == Worker::Status::Idle)
            idle << worker;
    }
    return idle;
}

int WorkerManager::uncappedTotal() const
{
    int total = m_desiredLocalCount;
    if (m_cloudWorkersEnabled && m_cloudBoostPercentage > 0) {
        // At least one extra worker, fractions dropped: 1 at 50% gives 2 in total, 3 at 50% gives
        // 4, 10 at 25% gives 12.
        const float extra = std::max(float(m_cloudBoostPercentage) * float(m_desiredLocalCount) / 100.0f, 1.0f);
        total += int(extra);
    }
    return total;
}

int WorkerManager::desiredTotalWorkerCount() const { return std::min(uncappedTotal(), ramCapWorkers()); }

int WorkerManager::ramCapWorkers() const
{
    const char* variable = m_ggrChannelsEnabled ? "VY_RAM_PER_WORKER_GGR_MB" : "VY_RAM_PER_WORKER_NOGGR_MB";
    qint64 perWorkerMiB = m_ggrChannelsEnabled ? kGgrWorkerMiB : kPlainWorkerMiB;
    bool ok = false;
    // Base 0 takes hexadecimal too, so 0x800 reads as 2048. An unset, malformed, zero or negative
    // value leaves the built-in figure.
    const qint64 overrideMiB = qEnvironmentVariable(variable).toLongLong(&ok, 0);
    if (ok && overrideMiB > 0) {
        perWorkerMiB = overrideMiB;
        qInfo() << variable << "override read:" << overrideMiB << "MB per worker";
    }
    const qint64 total = m_totalRam();
    // An unknown memory size means no cap. Otherwise the division rounds down but stays at 1 or
    // more: 16384 MiB allow 13 plain workers (at 1228) or 6 with glare removal (at 2457).
    if (total <= 0)
        return INT_MAX;
    return int(std::max<qint64>(1, total / (perWorkerMiB * kMiB)));
}

void WorkerManager::syncWorkerCount()
{
    const int target = desiredTotalWorkerCount();
    const int size = m_workers.size();
    if (target == size)
        return;
    if (target > size)
        startWorkers(target - size);
    else
        dismissWorkers(size - target);
    logWorkerStateChanges();
}

void WorkerManager::startWorkers(int count)
{
    for (int i = 0; i < count; ++i) {
        auto* worker = new Worker(this);
        if (!m_executablePath.isEmpty())
            worker->setExecutablePath(m_executablePath);
        // launch() turns these settings and the cleaner role into process arguments, so they must
        // be set before it.
        worker->setEnableSd(m_enableSd);
        worker->setEnableDynamic(m_enableDynamic);
        if (i == 0)
            worker->setTempDirCleanerRole(true);
        worker->setLogger(m_logger);
        worker->launch();
        m_workers.append(worker);
        connect(worker, &Worker::statusChanged, this, &WorkerManager::workerStatusChanged);
    }
    if (!m_workers.isEmpty()) {
        // Repeated after each growth, so the front worker has both roles even if the pool had been
        // empty. canProcessJob reads them on this side, so setting them after the launch is
        // enough.
        m_workers.first()->setRawCapable(true);
        m_workers.first()->setPdfExtractCapable(true);
    }
}

void WorkerManager::dismissWorkers(int count)
{
    for (int i = 0; i < count && !m_workers.isEmpty(); ++i) {
        // Taken out first, so that workerStatusChanged no longer offers it work.
        Worker* worker = m_workers.takeLast();
        // The worker is the timer's context, so the deadline lapses if it has been deleted by
        // then. A job still processing at the deadline is failed by kill().
        QTimer::singleShot(ChannelTimings::current().dismissKillMs, worker, [worker] {
            worker->kill();
            worker->deleteLater();
        });
        // Connected before stop(), which reports an idle worker Stopped within the call. kill()
        // then reports NotRunning, which this handler passes over, and deleteLater lets the
        // running signal finish first.
        connect(worker, &Worker::statusChanged, worker, [worker](Worker::Status status) {
            if (status == Worker::Status::Stopped) {
                worker->kill();
                worker->deleteLater();
            }
        });
        worker->stop();
    }
}

void WorkerManager::workerStatusChanged(Worker::Status)
{
    // The worker's own status is read, not the argument, because assignJob without a job emits
    // Idle whatever the status is.
    auto* worker = qobject_cast<Worker*>(sender());
    // A dismissed worker finishes its job but takes no new one.
    if (worker && worker->status() == Worker::Status::Idle && m_workers.contains(worker))
        emit workerIdle(worker);
}

void WorkerManager::logWorkerStateChanges()
{
    if (!m_logger)
        return;
    const int size = m_workers.size();
    const int cap = ramCapWorkers();
    const bool boosted = m_cloudWorkersEnabled && m_cloudBoostPercentage > 0;
    const qint64 ramMiB = std::max<qint64>(0, m_totalRam()) / kMiB;
    m_logger->frLog(Logger::Level::Finished, QStringLiteral("Worker count - selected: %1 - Msg1500").arg(m_desiredLocalCount));
    m_logger->frLog(Logger::Level::Finished, QStringLiteral("Worker count - actual active: %1 - Msg1501").arg(size));
    // Workers above the desired count, at least 0: desired 4 with 6 in the pool logs 2, and a
    // memory cap of 3 logs 0.
    m_logger->frLog(Logger::Level::Finished, QStringLiteral("Worker count - active cloud boost workers: %1 - Msg1502")
                                                 .arg(boosted ? std::max(0, size - m_desiredLocalCount) : 0));
    m_logger->frLog(Logger::Level::Finished, QStringLiteral("Worker count - RAM-derived max cap: %1 (GGR tier: %2) - Msg1503")
                                                 .arg(cap)
                                                 .arg(m_ggrChannelsEnabled ? QStringLiteral("yes") : QStringLiteral("no")));
    const int uncapped = uncappedTotal();
    if (cap < uncapped)
        m_logger->frLog(Logger::Level::Finished,
                        QStringLiteral("Worker count - RAM clip active, capped to %1 (uncapped request was %2, system RAM %3 MB) - Msg1504")
                            .arg(cap)
                            .arg(uncapped)
                            .arg(ramMiB));
    else
        m_logger->frLog(Logger::Level::Finished, QStringLiteral("Worker count - RAM clip inactive (system RAM %1 MB) - Msg1504").arg(ramMiB));
}
