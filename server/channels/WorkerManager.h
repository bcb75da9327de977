#pragma once
// The worker pool: keeps the number of worker processes equal to a target that follows the
// desired local count, an extra share while channels with cloud tools run, and a cap from the
// machine's memory (lower while channels remove glasses glare). The first worker takes the RAW and
// PDF jobs; surplus workers finish their job and go. Every worker of the pool that becomes idle is
// announced through workerIdle. Main thread.

#include "channels/Worker.h"
#include "logging/Logger.h"

#include <QList>
#include <QObject>

#include <functional>

class WorkerManager : public QObject
{
    Q_OBJECT
public:
    explicit WorkerManager(int desiredLocalCount, QObject* parent = nullptr);
    ~WorkerManager() override;

    void setMaxWorkerCount(int count);
    void setDesiredLocalWorkerCount(int count);
    void setCloudWorkerBoostPercentage(int percent);
    void setEnableSd(bool on) { m_enableSd = on; }
    void setEnableDynamic(bool on) { m_enableDynamic = on; }
    void setLogger(Logger* logger);
    // The program new workers start; empty for Worker's default.
    void setWorkerExecutablePath(const QString& path) { m_executablePath = path; }
    // Where the physical memory size comes from (Environment::totalRamBytes unless replaced).
    void setTotalRamSource(std::function<qint64()> source) { m_totalRam = std::move(source); }

    QList<Worker*> idleWorkers() const;
    QList<Worker*> workers() const { return m_workers; }
    int desiredWorkerCount() const { return m_desiredLocalCount; }
    int maxWorkerCount() const { return m_maxCount; }
    int cloudWorkerBoostPercentage() const { return m_cloudBoostPercentage; }
    int status() const { return m_started; }
    int totalWorkerCount() const { return m_workers.size(); }
    int desiredTotalWorkerCount() const;
    int ramCapWorkers() const;
    void syncWorkerCount();
    void startWorkers(int count);
    void dismissWorkers(int count);
    void logWorkerStateChanges();

public slots:
    void start();
    void setEnableCloudWorkers(bool enabled);
    void setGGRChannelsEnabled(bool enabled);
    void workerStatusChanged(Worker::Status status);

signals:
    void workerIdle(Worker* worker);
    void desiredLocalWorkerCountChanged(int count);

private:
    int uncappedTotal() const;

    int m_desiredLocalCount;
    int m_maxCount;
    QList<Worker*> m_workers;
    int m_started = 0;
    Logger* m_logger;
    bool m_enableSd = false;
    bool m_enableDynamic = false;
    int m_cloudBoostPercentage = 50;
    bool m_cloudWorkersEnabled = false;
    bool m_ggrChannelsEnabled = false;
    QString m_executablePath;
    std::function<qint64()> m_totalRam;
};
