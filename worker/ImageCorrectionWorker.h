#pragma once

#include "CloudCorrectionSteps.h"
#include "platform/PlatformRecords.h"

#include <QDataStream>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QUuid>

#include <memory>
#include <vector>

class CropPresetFileSystemSynchronizer;
class CropPresetManager;
class JobAssignmentMessage;
class JobStatusMessage;
class JobTempFiles;
class LmvImage;
class PresetFileSystemSynchronizer;
class PresetManager;
class QLMVPlatform;
class QLocalSocket;
class QTimer;
class ZunMessage;
struct JobRoad;

// The worker's side of one server link: it registers with the token it was started with, takes
// one job at a time from the socket, carries it from assignment to its last status message, and
// tells the server when it is busy and idle. The process around it (main) only parses, wires and
// runs; everything here can be built and driven by a test without the process.
class ImageCorrectionWorker : public QObject
{
    Q_OBJECT
public:
    // Sent to the server as the worker status: Idle 0, Busy 1.
    enum class Status : qint32 {
        Idle = 0,
        Busy = 1,
    };

    // Messages to the server wait this long for their bytes to leave.
    static constexpr int WriteWaitMs = 30000;
    // The cleaner runs hourly and removes unpacked PDF images older than an hour.
    static constexpr int CleanerIntervalMs = 3600000;
    static constexpr int CleanerMaxAgeSeconds = 3600;
    // An input still being written or moved into place gets three looks, this far apart.
    static constexpr int InputLooks = 3;
    static constexpr int InputLookPauseMs = 2000;

    explicit ImageCorrectionWorker(QObject* parent = nullptr);
    ~ImageCorrectionWorker() override;

    // Connects to the server's local socket and registers once the event loop runs.
    void connectToServer(const QString& socketName, const QString& token);
    void assignTempDirCleanerRole();
    void useAustraliaEndpoint(bool on);

    // The whole road of one job; returns when its last message and the Idle status are written.
    void processImage(JobAssignmentMessage& job);

    Status status() const { return m_status; }
    PresetManager* presetManager() const { return m_presetManager; }
    CropPresetManager* cropPresetManager() const { return m_cropPresetManager; }

    // Puts other cloud steps in place of this build's (tests script the cloud with it).
    void setRemoteWorker(std::unique_ptr<CloudCorrectionSteps> remoteWorker);

public slots:
    void processMessage();
    void cleanTempDir();
    void sendLogMessage(const QUuid& jobId, const QString& text);

    // The error of a correction that ended with `status`: when the platform's libraries do not
    // open, the file and the loader's reason, since the status number alone says nothing.
    // `cause`: what outside the photograph made it fail (a file that cannot be read or written).
    static QString processingFailedText(int status, const QString& input, const QString& cause = QString());

private:
    void setStatus(Status status);
    void sendStatus();
    void send(const ZunMessage& message, bool wait = true);
    void sendRegistration();
    void loadPresets();
    void loadCropPresets();
    // Ends the process with exit code 1: at once, or when the running job is over.
    void endProcess();

    // The road of one job, up to (not including) its final status message.
    std::unique_ptr<JobStatusMessage> runJob(JobAssignmentMessage& job, JobTempFiles& tempFiles);
    bool inputIsThere(const QString& input) const;
    void configureResize(LMVSaveSettings& saveSettings, const JobAssignmentMessage& job, const QString& inputPath);
    CloudCorrectionSteps::Result processUpscale(JobAssignmentMessage& job, const QString& displayName);
    CloudCorrectionSteps::Result processRemoteCorrections(JobAssignmentMessage& job, const QString& displayName);
    // Steps from the preset look-up to the correction itself. Either the correction's status
    // (0 or more succeeded, -10 and -9 content rejection, other negatives failed) or a final
    // message for a job that ended before the correction.
    std::unique_ptr<JobStatusMessage> correctImage(JobRoad& road, int& correctionStatus);
    // Computes the face mesh of the image once and copies it into one buffer: the landmarks of
    // every face (x, y, z per point), then their blend shapes. Empty when no face was found.
    std::vector<float> allocFacemeshDetection(const QSharedPointer<LmvImage>& image, int& faceCount, bool headCrop);
    int detectGlassesGlare(JobRoad& road);
    std::unique_ptr<JobStatusMessage> runCloudStep(JobRoad& road, JobTempFiles& tempFiles);

    std::unique_ptr<JobStatusMessage> unpackPdf(JobAssignmentMessage& job);
    std::unique_ptr<JobStatusMessage> repackPdf(JobAssignmentMessage& job);

    PresetManager* m_presetManager = nullptr;
    CropPresetManager* m_cropPresetManager = nullptr;
    QLocalSocket* m_socket = nullptr;
    QDataStream m_stream;
    QString m_token;
    QTimer* m_cleanerTimer = nullptr;
    Status m_status = Status::Idle;
    // The correction platform of every job, single-threaded, for the worker's whole life.
    std::unique_ptr<QLMVPlatform> m_platform;
    PresetFileSystemSynchronizer* m_presetSynchronizer = nullptr;
    CropPresetFileSystemSynchronizer* m_cropPresetSynchronizer = nullptr;
    std::unique_ptr<CloudCorrectionSteps> m_remoteWorker;

    bool m_jobRunning = false;
    bool m_exitAfterJob = false;
};
