#pragma once

#include <QObject>
#include <QString>
#include <QUuid>

#include <memory>

class JobAssignmentMessage;

// The cloud steps of a job as the job road calls them: the AI upscale before the local correction
// and the background and glasses-glare removal after it. The cloud correction client stands behind
// this face (createCloudCorrectionSteps); tests put their own steps in its place.
class CloudCorrectionSteps : public QObject
{
    Q_OBJECT
public:
    // The outcome of one step.
    struct Result {
        bool success = false;
        int errorKind = 0;             // see ErrorKind
        QString errorString;           // the failure text for the job status
        QString outputFile;            // a temporary file holding the step's image; the caller owns it
        int removeGlaresCount = 0;
        int removeGlaresTotalCount = 0;
        QString statusUrl;             // the cloud job's status URL; empty when no job started
    };
    enum ErrorKind {
        NoErrorKind = 0,
        NetworkError = 1,              // the cloud job failed with a network failure
        BackgroundFileUnavailable = 9, // the replacement background image is gone
    };

    using QObject::QObject;
    ~CloudCorrectionSteps() override = default;

    virtual void setAPIKey(const QString& key) = 0;
    // Sends every later step to the regional (Australian) cloud host.
    virtual void useRegionalEndpoint() = 0;
    // Enlarges the job's input file; the result's outputFile is the enlarged image.
    virtual Result processUpscaleJob(JobAssignmentMessage& job, const QString& displayName) = 0;
    // Removes background and glasses glare from the job's input file (the locally corrected
    // intermediate); the result's outputFile is the corrected image.
    virtual Result processJob(JobAssignmentMessage& job, const QString& displayName) = 0;

signals:
    // One job log line, delivered before the step goes on.
    void logMessage(const QUuid& jobId, const QString& text);
};

// The cloud steps of this build.
std::unique_ptr<CloudCorrectionSteps> createCloudCorrectionSteps();
