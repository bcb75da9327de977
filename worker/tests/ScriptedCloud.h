#pragma once
// Cloud steps scripted by a test: each step answers with the result the test set, writes the
// file the test asks for, records what it was called with and may send a log line.

#include "CloudCorrectionSteps.h"
#include "WorkerFixtures.h"

#include "messages/JobAssignmentMessage.h"

#include <QFileInfo>
#include <QStringList>

class ScriptedCloud : public CloudCorrectionSteps
{
public:
    struct Step {
        Result result;
        QByteArray outputBytes;   // written to result.outputFile when both are set
        QString logLine;          // sent through logMessage during the step
    };

    Step upscale;
    Step corrections;

    // What the steps saw.
    QStringList calls;            // "key:<api key>", "upscale", "job", "regional"
    QString upscaleInput;
    QString correctionsInput;
    QString correctionsOriginalName;
    bool correctionsInputExisted = false;

    void setAPIKey(const QString& key) override { calls << QStringLiteral("key:") + key; }
    void useRegionalEndpoint() override { calls << QStringLiteral("regional"); }

    Result processUpscaleJob(JobAssignmentMessage& job, const QString&) override
    {
        calls << QStringLiteral("upscale");
        upscaleInput = job.inputFile();
        return run(job, upscale);
    }

    Result processJob(JobAssignmentMessage& job, const QString&) override
    {
        calls << QStringLiteral("job");
        correctionsInput = job.inputFile();
        correctionsOriginalName = job.originalFileName();
        correctionsInputExisted = QFileInfo(job.inputFile()).isFile();
        return run(job, corrections);
    }

private:
    Result run(const JobAssignmentMessage& job, const Step& step)
    {
        if (!step.logLine.isEmpty())
            emit logMessage(job.jobId(), step.logLine);
        if (!step.result.outputFile.isEmpty() && !step.outputBytes.isEmpty())
            workerfixtures::writeFile(step.result.outputFile, step.outputBytes);
        return step.result;
    }
};
