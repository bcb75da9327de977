/*
 * Runs the worker's end of the server link: readyRead takes a message from the socket's stream,
 * and a job assignment is carried through processImage before the slot returns. Replies leave
 * through send, which by default waits for the bytes because the job keeps the event loop from
 * running. m_jobRunning and m_exitAfterJob tie the socket's signals to the job: losing the server
 * ends the process with code 1, but not before a running job has returned.
 */
#include "ImageCorrectionWorker.h"

#include "TempDirCleaner.h"

#include "messages/ClientRegistrationMessage.h"
#include "messages/JobAssignmentMessage.h"
#include "messages/JobStatusMessage.h"
#include "messages/WorkerStatusMessage.h"
#include "messages/ZunMessage.h"
#include "platform/QLMVPlatform.h"
#include "presets/CropPresetFileSystemSynchronizer.h"
#include "presets/CropPresetManager.h"
#include "presets/PresetFileSystemSynchronizer.h"
#include "presets/PresetManager.h"

#include <PresetResources.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QLocalSocket>
#include <QTimer>
#include <QtDebug>

ImageCorrectionWorker::ImageCorrectionWorker(QObject* parent)
    : QObject(parent)
    , m_presetManager(new PresetManager(this))
    , m_cropPresetManager(new CropPresetManager(this))
    , m_socket(new QLocalSocket(this))
    , m_cleanerTimer(new QTimer(this))
    , m_platform(std::make_unique<QLMVPlatform>(QLMVPlatform::SingleThreaded))
    , m_presetSynchronizer(new PresetFileSystemSynchronizer(this))
    , m_cropPresetSynchronizer(new CropPresetFileSystemSynchronizer(this))
{
    // Set before readyRead is connected, since processMessage reads through this stream.
    m_stream.setDevice(m_socket);
    m_cleanerTimer->setObjectName(QStringLiteral("cleanerTimer"));

    connect(m_socket, &QLocalSocket::readyRead, this, &ImageCorrectionWorker::processMessage);
    // Direct: a link that is gone must end the process even while a job blocks the event loop.
    connect(m_socket, &QLocalSocket::disconnected, this, [this]() { endProcess(); }, Qt::DirectConnection);
    connect(m_socket, &QLocalSocket::errorOccurred, this,
            [this](QLocalSocket::LocalSocketError error) {
                qWarning() << "TWK socket error, exiting:" << error << m_socket->errorString();
                endProcess();
            },
            Qt::DirectConnection);
    setRemoteWorker(createCloudCorrectionSteps());
    loadPresets();
    loadCropPresets();
}

ImageCorrectionWorker::~ImageCorrectionWorker()
{
    // The socket closes as it goes; that is no reason to end a process that is ending anyway.
    disconnect(m_socket, nullptr, this, nullptr);
}

void ImageCorrectionWorker::loadPresets()
{
    m_presetSynchronizer->setSynchronizedPresetManager(m_presetManager);
    m_presetSynchronizer->setBuiltInPresetFiles(lumivo::builtInPresetFiles());
    m_presetSynchronizer->watch();
}

void ImageCorrectionWorker::loadCropPresets()
{
    m_cropPresetSynchronizer->setSynchronizedPresetManager(m_cropPresetManager);
    m_cropPresetSynchronizer->setBuiltInPresetFiles(lumivo::builtInCropPresetFiles());
    m_cropPresetSynchronizer->watch();
}

void ImageCorrectionWorker::setRemoteWorker(std::unique_ptr<CloudCorrectionSteps> remoteWorker)
{
    // The steps held before are destroyed here and their connection goes with them, so log lines
    // come from the new steps only. Null is allowed; there is then nothing to connect.
    m_remoteWorker = std::move(remoteWorker);
    if (m_remoteWorker)
        connect(m_remoteWorker.get(), &CloudCorrectionSteps::logMessage, this,
                &ImageCorrectionWorker::sendLogMessage);
}

void ImageCorrectionWorker::connectToServer(const QString& socketName, const QString& token)
{
    m_token = token;
    m_socket->connectToServer(socketName, QIODevice::ReadWrite);
    QTimer::singleShot(0, this, &ImageCorrectionWorker::sendRegistration);
}

void ImageCorrectionWorker::sendRegistration()
{
    // send drops messages while the socket is not connected, so a connection still being made is
    // waited for, or the registration would be lost. The two messages are written without waiting
    // and share the wait at the end.
    if (m_socket->state() == QLocalSocket::ConnectingState)
        m_socket->waitForConnected(WriteWaitMs);
    ClientRegistrationMessage registration;
    registration.setToken(m_token);
    send(registration, false);
    send(WorkerStatusMessage(static_cast<WorkerStatusMessage::Status>(m_status)), false);
    m_socket->waitForBytesWritten(WriteWaitMs);
}

void ImageCorrectionWorker::send(const ZunMessage& message, bool wait)
{
    // After the link is gone the rest of a job runs with its messages going nowhere.
    if (m_socket->state() != QLocalSocket::ConnectedState)
        return;
    message.write(m_socket);
    // A job holds the thread, so without this wait the bytes could sit in the socket's buffer
    // until the job ends. A timeout is not reported to the caller.
    if (wait)
        m_socket->waitForBytesWritten(WriteWaitMs);
}

void ImageCorrectionWorker::setStatus(Status status)
{
    m_status = status;
    sendStatus();
}

void ImageCorrectionWorker::sendStatus()
{
    send(WorkerStatusMessage(static_cast<WorkerStatusMessage::Status>(m_status)));
}

void ImageCorrectionWorker::sendLogMessage(const QUuid& jobId, const QString& text)
{
    JobStatusMessage message(jobId, JobStatusMessage::Status::Processing);
    message.setLogMessage(text);
    send(message);
}

void ImageCorrectionWorker::processMessage()
{
    // One message per notification; the server sends the next job only after Idle.
    std::unique_ptr<ZunMessage> message(ZunMessage::fromDataStream(m_stream));
    if (message && message->type() == ZunMessage::Type::JobAssignment) {
        // A link lost inside processImage reaches endProcess directly, which sees this flag and
        // only notes the exit; the check after the job carries it out.
        m_jobRunning = true;
        processImage(static_cast<JobAssignmentMessage&>(*message));
        m_jobRunning = false;
    }
    if (m_exitAfterJob)
        QCoreApplication::exit(1);
}

void ImageCorrectionWorker::endProcess()
{
    if (m_jobRunning) {
        m_exitAfterJob = true;
        return;
    }
    // Queued, so that an error raised while connecting, before the event loop runs, still ends
    // the process once the loop starts.
    QTimer::singleShot(0, QCoreApplication::instance(), []() { QCoreApplication::exit(1); });
}

void ImageCorrectionWorker::assignTempDirCleanerRole()
{
    m_cleanerTimer->setInterval(CleanerIntervalMs);
    // UniqueConnection keeps a second call from cleaning twice per timeout. The first cleaning
    // comes one interval after start(), not at once.
    connect(m_cleanerTimer, &QTimer::timeout, this, &ImageCorrectionWorker::cleanTempDir,
            Qt::UniqueConnection);
    m_cleanerTimer->start();
}

void ImageCorrectionWorker::cleanTempDir()
{
    // A run at 15:00 has 14:00 as its cutoff. With hourly runs, an image from 14:10 is kept at
    // 15:00 and goes at 16:00, so one can last nearly two hours.
    const QDateTime cutoff = QDateTime::currentDateTime().addSecs(-CleanerMaxAgeSeconds);
    TempDirCleaner::removeUnpackedImagesOlderThan(QDir::tempPath(), cutoff);
}

void ImageCorrectionWorker::useAustraliaEndpoint(bool on)
{
    // False changes nothing. Steps put in place by setRemoteWorker afterwards are not told, so
    // this call has to follow that one.
    if (on && m_remoteWorker)
        m_remoteWorker->useRegionalEndpoint();
}
