#pragma once
// The job log of one cloud job's stages: each stage's start, and its finish when the next begins
// or, for the last one, success or failure when the job ends. A successful job logs eight lines.

#include "cloud/CloudCorrectionClient.h"

#include <QCoreApplication>
#include <QString>

#include <functional>

class CloudStageLog
{
    Q_DECLARE_TR_FUNCTIONS(CloudStageLog)
public:
    using Sink = std::function<void(const QString& line)>;

    CloudStageLog(Sink sink, QString displayName);

    void begin(CloudCorrectionClient::JobResult::Stage stage);
    // After the job: closes the open stage with its finish or failure.
    void close(bool success);

private:
    static QString stageName(CloudCorrectionClient::JobResult::Stage stage);

    Sink m_sink;
    QString m_displayName;
    CloudCorrectionClient::JobResult::Stage m_stage = CloudCorrectionClient::JobResult::Stage::Upload;
    bool m_open = false;
};
