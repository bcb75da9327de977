#pragma once
// The job of a hot-folder channel: on success the corrected file goes to the output tree and the
// input leaves the watched folder (deleted, or moved to the originals folder); on rejection the
// input goes to the rejected tree.

#include "channels/Job.h"

class WatchJob : public Job
{
    Q_OBJECT
public:
    explicit WatchJob(QObject* parent = nullptr);
    ~WatchJob() override;

    QString tempFilePath() const { return m_tempFilePath; }

    void toJobAssignmentMessage(JobAssignmentMessage& message) override;
    void doReject() override;
    bool doSucceed() override;
    bool reserveOutput() override;

private:
    void addExtensionToTempFile();

    QString m_tempFilePath;
};
