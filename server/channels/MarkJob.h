#pragma once
// The job of a target channel: on success the corrected file goes to the output folder (new-file
// mode) or takes the input's place (in-place mode, after the original was saved when asked); on
// rejection a new-file job moves its input to the rejected folder.

#include "channels/Job.h"

class MarkJob : public Job
{
    Q_OBJECT
public:
    explicit MarkJob(QObject* parent = nullptr);
    ~MarkJob() override;

    QString tempFilePath() const { return m_tempFilePath; }

    void toJobAssignmentMessage(JobAssignmentMessage& message) override;
    void doReject() override;
    bool doSucceed() override;
    bool reserveOutput() override;

private:
    void addExtensionTempFile();

    QString m_tempFilePath;
};
