#pragma once
// The server's handle on one worker process: it owns the process, a private local server through
// which the process connects back (owner-only, and a connection must register with the token the
// process was started with), the message stream, and the one job the process works on. It starts
// and restarts the process, turns the process's messages into its own status and into job status
// updates, times the job, replaces the process after a random number of jobs and relaunches it
// after a crash with a growing back-off. Main thread.

#include "logging/Logger.h"
#include "messages/WorkerStatusMessage.h"

#include <QDataStream>
#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QSharedPointer>
#include <QTimer>

class Job;
class JobStatusMessage;

class Worker : public QObject
{
    Q_OBJECT
public:
    enum class Status : int {
        NotRunning = 0,
        Starting = 1,
        Stopping = 2,
        Stopped = 3,
        Processing = 4,
        Idle = 5,
        Busy = 6,
        Crashed = 7,
        Restarting = 8,
    };
    Q_ENUM(Status)

    enum class ExitReason : int { Unexpected = 0, StartTimeout = 1, Recycle = 2, JobTimeout = 3, Killed = 4 };

    explicit Worker(QObject* parent = nullptr);
    ~Worker() override;

    // The worker program every new Worker starts: `tonewright` beside the running program unless
    // set (tests name their own worker program).
    static QString defaultExecutablePath();
    static void setDefaultExecutablePath(const QString& path);
    QString executablePath() const { return m_executablePath; }
    void setExecutablePath(const QString& path) { m_executablePath = path; }

    void launch();
    void setStatus(Status status);
    void assignJob(QSharedPointer<Job> job);
    void processLocalJob(QSharedPointer<Job> job);
    void sendJob(QSharedPointer<Job> job);
    bool canProcessJob(QSharedPointer<Job> job) const;
    void stop();
    void kill();
    void restart();
    Status status() const { return m_status; }
    void setLogger(Logger* logger);

    QProcess::ProcessError processError() const { return m_process->error(); }
    QString processErrorString() const { return m_process->errorString(); }
    int exitCode() const { return m_process->exitCode(); }
    QProcess::ExitStatus exitStatus() const { return m_process->exitStatus(); }
    qint64 processId() const { return m_process->processId(); }
    QString serverName() const { return m_serverName; }
    QSharedPointer<Job> currentJob() const { return m_currentJob; }
    int crashCount() const { return m_crashCount; }

    void setRawCapable(bool on) { m_rawCapable = on; }
    bool isRawCapable() const { return m_rawCapable; }
    void setPdfExtractCapable(bool on) { m_pdfExtractCapable = on; }
    bool isPdfExtractCapable() const { return m_pdfExtractCapable; }
    void setTempDirCleanerRole(bool on) { m_tempDirCleaner = on; }
    bool isTempDirCleaner() const { return m_tempDirCleaner; }
    void setEnableSd(bool on) { m_enableSd = on; }
    void setEnableDynamic(bool on) { m_enableDynamic = on; }

    // Minutes of the back-off before the relaunch after `failures` consecutive failed runs.
    static int backoffMinutes(int failures);

public slots:
    void processMessage();

signals:
    void statusChanged(Worker::Status status);
    void errorOcurred(QProcess::ProcessError error);
    void jobStatusMessageReceived(JobStatusMessage* message);

private:
    void acceptConnection();
    void dropConnection(const QString& why);
    void onProcessFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void onProcessError(QProcess::ProcessError error);
    void onJobTimeout();
    void checkStarted();
    void failWithoutProcess(QSharedPointer<Job> job);
    void announceIdleLater();
    void drawRecycleLimit();

    QProcess* m_process;
    QLocalServer* m_server;
    QPointer<QLocalSocket> m_socket;
    QDataStream m_stream;
    bool m_registered = false;   // the held connection sent the right token
    QString m_token;
    QString m_serverName;
    QString m_executablePath;
    Status m_status = Status::NotRunning;
    QSharedPointer<Job> m_currentJob;
    Logger* m_logger;
    bool m_relaunchOnCrash = true;
    bool m_rawCapable = false;
    bool m_pdfExtractCapable = false;
    bool m_tempDirCleaner = false;
    bool m_enableSd = false;
    bool m_enableDynamic = false;
    int m_crashCount = 0;
    int m_finishedJobCount = 0;
    int m_recycleLimit = 100;
    QTimer* m_jobTimer;
    QTimer* m_backoffTimer;
    ExitReason m_exitReason = ExitReason::Unexpected;
};

Q_DECLARE_METATYPE(Worker::Status)

Worker::Status toWorkerStatus(WorkerStatusMessage::Status status);
