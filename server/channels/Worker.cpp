/*
 * Drives one child process as a state machine in which each change of m_status goes through
 * setStatus, which also decides on recycling and relaunching. launch starts the process,
 * acceptConnection takes its socket, and processMessage demands the registration before it turns
 * reports into status and job updates; assignJob sends work the other way. Recycling, the start
 * and job timeouts and kill() record m_exitReason before killing, because the end arrives later in
 * onProcessFinished, which picks the next step from that value.
 */
#include "channels/Worker.h"

#include "channels/Job.h"
#include "channels/Timings.h"
#include "environment/Environment.h"
#include "logging/DummyLogger.h"
#include "messages/ClientRegistrationMessage.h"
#include "messages/JobAssignmentMessage.h"
#include "messages/JobStatusMessage.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QUuid>
#include <QtDebug>

#include <memory>

namespace {
QString& defaultPathSlot()
{
    static QString path;
    return path;
}

constexpr int kRecycleBase = 80;
constexpr int kRecycleSpread = 41;   // 80 to 120 jobs, both included
constexpr int kBackoffCapMinutes = 60;
}  // namespace

Worker::Status toWorkerStatus(WorkerStatusMessage::Status status)
{
    return status == WorkerStatusMessage::Status::Busy ? Worker::Status::Busy : Worker::Status::Idle;
}

QString Worker::defaultExecutablePath()
{
    if (!defaultPathSlot().isEmpty())
        return defaultPathSlot();
    return QCoreApplication::applicationDirPath() + QStringLiteral("/tonewright");
}

void Worker::setDefaultExecutablePath(const QString& path) { defaultPathSlot() = path; }

int Worker::backoffMinutes(int failures)
{
    // 1, 1, 2, 3, 5, ... for 2, 3, 4, 5, 6, ... failures; 60 from the first value above 59 on.
    int previous = 0;
    int current = 1;
    for (int n = 2; n < failures; ++n) {
        const int next = previous + current;
        previous = current;
        current = next;
        // Eleven failures give 55; twelve would give 89 and get 60. Leaving here also keeps large
        // counts from overflowing int.
        if (current > 59)
            return kBackoffCapMinutes;
    }
    return current;
}

Worker::Worker(QObject* parent)
    : QObject(parent),
      m_process(new QProcess(this)),
      m_server(new QLocalServer(this)),
      m_token(QUuid::createUuid().toString()),
      m_serverName(QUuid::createUuid().toString()),
      m_executablePath(defaultExecutablePath()),
      m_logger(DummyLogger::instance()),
      m_jobTimer(new QTimer(this)),
      m_backoffTimer(new QTimer(this))
{
    qRegisterMetaType<Worker::Status>("Worker::Status");
    drawRecycleLimit();
    m_jobTimer->setSingleShot(true);
    m_jobTimer->setInterval(ChannelTimings::current().jobTimeoutMs);
    m_backoffTimer->setSingleShot(true);
    m_process->setProcessChannelMode(QProcess::SeparateChannels);

    // The socket carries the channel's cloud key: only this user may connect to it.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_serverName))
        qWarning() << "Worker: cannot listen on" << m_serverName << m_server->errorString();

    connect(m_server, &QLocalServer::newConnection, this, &Worker::acceptConnection);
    connect(m_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this, &Worker::onProcessFinished);
    connect(m_process, &QProcess::errorOccurred, this, &Worker::onProcessError);
    connect(m_jobTimer, &QTimer::timeout, this, &Worker::onJobTimeout);
    connect(m_backoffTimer, &QTimer::timeout, this, [this] {
        if (m_status == Status::Crashed)
            launch();
    });

    const bool forward = qEnvironmentVariableIsSet("VEYRA_TWK_FWD_STD");
    qInfo() << "VEYRA_TWK_FWD_STD" << (forward ? "true" : "false");
    if (forward) {
        connect(m_process, &QProcess::readyReadStandardOutput, this,
                [this] { qInfo().noquote() << QString::fromLocal8Bit(m_process->readAllStandardOutput()); });
        connect(m_process, &QProcess::readyReadStandardError, this,
                [this] { qInfo().noquote() << QString::fromLocal8Bit(m_process->readAllStandardError()); });
    }
}

// close() kills the process; with its signals blocked, onProcessFinished is not entered on a
// worker that is being destroyed.
Worker::~Worker()
{
    m_relaunchOnCrash = false;
    m_process->blockSignals(true);
    m_process->close();
}

void Worker::drawRecycleLimit() { m_recycleLimit = kRecycleBase + int(QRandomGenerator::global()->bounded(kRecycleSpread)); }

void Worker::setLogger(Logger* logger) { m_logger = logger ? logger : DummyLogger::instance(); }

// Token and socket name are drawn once per Worker, so a relaunched process gets the same pair. A
// program that cannot be started raises errorOccurred but not finished; the delayed checkStarted
// turns that into a counted failure.
void Worker::launch()
{
    const QStringList arguments{
        QStringLiteral("--token"), m_token,
        QStringLiteral("--socket"), m_serverName,
        QStringLiteral("--cleaner"), m_tempDirCleaner ? QStringLiteral("true") : QStringLiteral("false"),
        QStringLiteral("--sd"), m_enableSd ? QStringLiteral("true") : QStringLiteral("false"),
        QStringLiteral("--dynamic"), m_enableDynamic ? QStringLiteral("true") : QStringLiteral("false"),
        QStringLiteral("--ausEndpoint"),
        Environment::FRCloudRegion() == QLatin1String("AUS") ? QStringLiteral("true") : QStringLiteral("false")};
    m_logger->globalLog(Logger::Level::Verbose, tr("Starting TWK: ") + m_executablePath);
    m_process->start(m_executablePath, arguments, QIODevice::ReadWrite);
    setStatus(Status::Starting);
    QTimer::singleShot(ChannelTimings::current().workerStartCheckMs, this, &Worker::checkStarted);
}

void Worker::checkStarted()
{
    if (m_status != Status::Starting)
        return;
    const QString stderrText = QString::fromLocal8Bit(m_process->readAllStandardError()).trimmed();
    m_logger->globalLog(Logger::Level::Error, tr("Couldn't start TWK at \"%1\". Retrying.%2")
                                                  .arg(m_executablePath, stderrText.isEmpty() ? QString() : QStringLiteral(" stderr: ") + stderrText));
    m_exitReason = ExitReason::StartTimeout;
    // A process that is not running will send no finished signal, so the handler is called
    // directly; a hanging one is killed and reaches it through the signal.
    if (m_process->state() == QProcess::NotRunning) {
        onProcessFinished(m_process->exitCode(), m_process->exitStatus());
        return;
    }
    m_process->kill();
}

void Worker::acceptConnection()
{
    QLocalSocket* incoming = m_server->nextPendingConnection();
    if (!incoming)
        return;
    if (m_socket && m_socket->isValid()) {
        incoming->disconnectFromServer();
        incoming->deleteLater();
        return;
    }
    if (m_socket)
        m_socket->deleteLater();
    m_socket = incoming;
    m_socket->setParent(this);
    m_registered = false;
    m_stream.setDevice(m_socket);
    // QDataStream keeps its error state after a failed read; without the reset, the new socket
    // would inherit the old one's failure.
    m_stream.resetStatus();
    connect(m_socket, &QLocalSocket::readyRead, this, &Worker::processMessage);
}

void Worker::dropConnection(const QString& why)
{
    m_logger->globalLog(Logger::Level::Error, tr("TWK connection refused: %1").arg(why));
    // The stream lets go of the socket before it is deleted. Deletion is deferred because
    // processMessage can call this from within the socket's own readyRead.
    m_stream.setDevice(nullptr);
    if (m_socket) {
        disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
        m_socket->deleteLater();
    }
    m_socket = nullptr;
    m_registered = false;
}

void Worker::processMessage()
{
    if (!m_socket)
        return;
    while (m_socket) {
        std::unique_ptr<ZunMessage> message(ZunMessage::fromDataStream(m_stream));
        if (!message)
            return;
        const ZunMessage::Type type = message->type();
        if (!m_registered && type != ZunMessage::Type::ClientRegistration) {
            dropConnection(tr("a message before the registration"));
            return;
        }
        switch (type) {
        case ZunMessage::Type::ClientRegistration: {
            const auto* registration = static_cast<const ClientRegistrationMessage*>(message.get());
            if (registration->token() != m_token) {
                dropConnection(tr("wrong registration token"));
                return;
            }
            m_registered = true;
            m_logger->globalLog(Logger::Level::Verbose, tr("TWK connected."));
            // A process that registers and later crashes therefore counts as failure 1 and is
            // relaunched at once; the back-off grows over runs that end before registering.
            m_crashCount = 0;
            break;
        }
        case ZunMessage::Type::JobStatus:
            // The message is freed at the end of this turn of the loop, so receivers must not keep
            // the pointer.
            emit jobStatusMessageReceived(static_cast<JobStatusMessage*>(message.get()));
            break;
        case ZunMessage::Type::WorkerStatus: {
            const auto reported = static_cast<const WorkerStatusMessage*>(message.get())->status();
            if (m_status == Status::Stopping) {
                setStatus(reported == WorkerStatusMessage::Status::Busy ? Status::Busy : Status::Stopped);
            } else if (m_status == Status::Restarting) {
                // The process is about to be killed, and taking its Idle would offer it a new job.
                // Messages left unread go with the socket in onProcessFinished.
                return;
            } else if (m_status != Status::Stopped) {
                setStatus(toWorkerStatus(reported));
            }
            break;
        }
        default: break;
        }
    }
}

void Worker::setStatus(Status status)
{
    // Recycling replaces the Idle announcement, so no listener hands a job to a process about to
    // die. With a limit of 95, the first Idle after the 95th finished job ends here. The count is
    // reset nowhere else, so it runs on across crashes and job timeouts.
    if (status == Status::Idle && m_finishedJobCount >= m_recycleLimit) {
        m_finishedJobCount = 0;
        drawRecycleLimit();
        m_exitReason = ExitReason::Recycle;
        setStatus(Status::Restarting);
        m_process->kill();
        return;
    }
    // Stored before the signal, since slots such as WorkerManager::workerStatusChanged read
    // status() instead of the argument.
    m_status = status;
    emit statusChanged(status);
    // On the first failure launch() runs inside this call, so the status is already Starting when
    // it returns. The second and third failures wait one minute each, the fourth two.
    if (status == Status::Crashed && m_relaunchOnCrash) {
        const int n = m_crashCount;
        if (n <= 1) {
            m_logger->globalLog(Logger::Level::Error, QStringLiteral("Relaunching worker after crash."));
            launch();
        } else {
            const int minutes = backoffMinutes(n);
            m_logger->globalLog(Logger::Level::Error, tr("TWK restart failed %1 times; retrying in %2 min.").arg(n).arg(minutes));
            m_backoffTimer->start(minutes * ChannelTimings::current().workerBackoffMinuteMs);
        }
    }
}

// The Busy check drops the announcement if the status changed meanwhile. Going through setStatus
// lets a recycle start here too.
void Worker::announceIdleLater()
{
    QTimer::singleShot(0, this, [this] {
        if (m_status == Status::Busy)
            setStatus(Status::Idle);
    });
}

void Worker::assignJob(QSharedPointer<Job> job)
{
    if (!job) {
        QTimer::singleShot(0, this, [this] { emit statusChanged(Status::Idle); });
        return;
    }
    m_currentJob = job;
    // Deleting the context removes the handler, so a job assigned again is not counted by an
    // earlier assignment's handler too. The job is captured weakly because a shared pointer in its
    // own connection would keep it alive.
    auto* context = new QObject();
    QPointer<Job> weak(job.data());
    connect(job.data(), &Job::statusChanged, context, [this, context, weak](Job::Status status) {
        if (!weak)
            return;
        switch (status) {
        case Job::Status::Succeeded:
        case Job::Status::Failed:
        case Job::Status::Rejected:
        case Job::Status::Skipped:
        case Job::Status::PdfUnpacked:
            context->deleteLater();
            m_currentJob.clear();
            ++m_finishedJobCount;
            m_jobTimer->stop();
            break;
        default:
            // A repack keeps the time limit it was sent with.
            break;
        }
    });
    // Dropped with the job: the context lives no longer than the job's signal can reach it.
    connect(job.data(), &QObject::destroyed, context, &QObject::deleteLater);
    // The handler is connected before this point, so that a job skipped or failed below still
    // clears m_currentJob and counts as finished.
    if (job->isLocalJob() || !job->hasAcceptedFileType()) {
        processLocalJob(job);
        return;
    }
    if (!job->reserveOutput()) {
        failWithoutProcess(job);
        return;
    }
    sendJob(job);
}

void Worker::processLocalJob(QSharedPointer<Job> job)
{
    // Busy comes first: announceIdleLater acts only from Busy, and without the later Idle no
    // listener would hear that the worker is free.
    setStatus(Status::Busy);
    job->skip();
    // Announced from the event loop, so that a long run of skipped files never nests the
    // dispatcher one call deeper per file.
    announceIdleLater();
}

void Worker::failWithoutProcess(QSharedPointer<Job> job)
{
    setStatus(Status::Busy);
    job->fail();
    announceIdleLater();
}

void Worker::sendJob(QSharedPointer<Job> job)
{
    // Without UniqueConnection, a job sent to this worker a second time would handle each status
    // message twice.
    connect(this, &Worker::jobStatusMessageReceived, job.data(), &Job::processMessage, Qt::UniqueConnection);
    setStatus(Status::Processing);
    job->processing();
    JobAssignmentMessage message;
    job->toJobAssignmentMessage(message);
    if (m_socket)
        message.write(m_socket);
    const ChannelTimings& t = ChannelTimings::current();
    // The timer keeps its last interval, so it is set for every job. Upscaling is tested first: a
    // job that also removes the background gets the upscale limit.
    if (job->aiUpscaleEnabled())
        m_jobTimer->setInterval(t.jobTimeoutUpscaleMs);
    else if (job->removeBackground() || job->removeGlassesGlare())
        m_jobTimer->setInterval(t.jobTimeoutCloudMs);
    else
        m_jobTimer->setInterval(t.jobTimeoutMs);
    m_jobTimer->start();
}

bool Worker::canProcessJob(QSharedPointer<Job> job) const
{
    if (!job)
        return false;
    if (job->isRawJob())
        return m_rawCapable;
    if (job->isPdfUnpackJob())
        return m_pdfExtractCapable;
    return true;
}

// An idle worker is Stopped at once; otherwise Stopping waits for a report other than Busy. This
// does not end the process, which is left to kill(). Stopping the timer calls off a pending
// relaunch.
void Worker::stop()
{
    m_backoffTimer->stop();
    setStatus(m_status == Status::Idle ? Status::Stopped : Status::Stopping);
}

void Worker::kill()
{
    m_backoffTimer->stop();
    // Set before the kill, so that the end of the process leads to no relaunch. NotRunning is
    // announced without waiting for that end.
    m_exitReason = ExitReason::Killed;
    m_process->kill();
    setStatus(Status::NotRunning);
    if (m_currentJob && m_currentJob->status() == Job::Status::Processing) {
        // A killed worker is deleted before its process's end is seen, and a job put back to
        // Waiting is served again by no channel (a channel serves its next file, a retry or a
        // PDF's second pass): the photograph would wait unnamed until a restart. It fails as a
        // crashed worker's job does, and is tried again after its cool-off.
        const QSharedPointer<Job> job = m_currentJob;
        m_logger->globalLog(Logger::Level::Error,
                            tr("TWK stopped with job '%1' unfinished: fewer workers needed; the job is tried again.")
                                .arg(job->inputFilePath()));
        // The local reference keeps the job alive while its failure makes the handler from
        // assignJob clear m_currentJob.
        job->fail();
    }
}

void Worker::restart()
{
    setStatus(Status::Restarting);
    m_process->kill();
}

// m_currentJob is left in place: onProcessFinished fails the job and launches again without
// raising m_crashCount, so a slow job brings no back-off.
void Worker::onJobTimeout()
{
    m_exitReason = ExitReason::JobTimeout;
    setStatus(Status::Restarting);
    m_process->kill();
}

void Worker::onProcessFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    if (m_socket) {
        disconnect(m_socket, nullptr, this, nullptr);
        m_socket->deleteLater();
    }
    m_socket = nullptr;
    m_stream.setDevice(nullptr);
    m_registered = false;
    // Read before fail(), whose handler clears m_currentJob; the local copy below keeps the job
    // alive through that call.
    const QString path = m_currentJob ? m_currentJob->inputFilePath() : QStringLiteral("<none>");
    if (QSharedPointer<Job> job = m_currentJob)
        job->fail();
    // Taken and reset before the switch, because the branches may launch the next process, whose
    // own end must count as Unexpected until another reason is recorded.
    const ExitReason reason = m_exitReason;
    m_exitReason = ExitReason::Unexpected;
    switch (reason) {
    // A start timeout joins below the message, as checkStarted has logged it already. The exit
    // code is printed as unsigned hex: -1073741819 reads as 0xc0000005.
    case ExitReason::Unexpected:
        // One pass over the placeholders: a "%2" in the file name stays text.
        m_logger->globalLog(Logger::Level::Error, tr("TWK crashed: job '%1', status %2, code 0x%3")
                                                      .arg(path, QString::number(int(exitStatus)),
                                                           QString::number(quint32(exitCode), 16)));
        Q_FALLTHROUGH();
    case ExitReason::StartTimeout:
        ++m_crashCount;
        setStatus(Status::Crashed);
        break;
    case ExitReason::Recycle:
        m_logger->globalLog(Logger::Level::Verbose, QStringLiteral("TWK retired after its job quota, starting a fresh one."));
        launch();
        break;
    case ExitReason::JobTimeout:
        m_logger->globalLog(Logger::Level::Error, tr("TWK restarted: job '%1' took too long.").arg(path));
        launch();
        break;
    case ExitReason::Killed:
        m_logger->globalLog(Logger::Level::Verbose, QStringLiteral("TWK stopped: fewer workers needed."));
        break;
    }
}

void Worker::onProcessError(QProcess::ProcessError error)
{
    // A deliberate kill makes QProcess report an error as well, so only unplanned ones are logged.
    // Recovery is left to onProcessFinished and checkStarted.
    if (m_exitReason == ExitReason::Unexpected)
        m_logger->globalLog(Logger::Level::Error,
                            tr("TWK process error %1: %2%3").arg(int(error)).arg(m_process->errorString(), QString()));
    emit errorOcurred(error);
}
