#pragma once
// The job of a target channel: on success the corrected file goes to the output folder (new-file
// mode) or takes the input's place (in-place mode, after the original was saved when asked); on
// rejection a new-file job moves its input to the rejected folder.

#include "channels/InputIdentity.h"
#include "channels/Job.h"

class MarkJob : public Job
{
    Q_OBJECT
public:
    explicit MarkJob(QObject* parent = nullptr);
    ~MarkJob() override;

    QString tempFilePath() const { return m_tempFilePath; }

    // In place the output takes the input's own path by design; in new-file mode it must never:
    // an output that would land on the input goes under a free name beside it instead.
    bool replacesInput() const { return m_replacesInput; }
    void setReplacesInput(bool replaces) { m_replacesInput = replaces; }
    // Whether writing `output` would write over the file `input` (the same path, or the same file
    // reached through a link or another name).
    static bool namesInput(const QString& output, const QString& input);
    // Whether the file at `output` is one a target job placed from `input`. A new-file job marks
    // its output with its input's path, so that after a restart, when the channel no longer knows
    // which names it gave, a file there is known for the input's own earlier output, to be
    // replaced, and anything else (another input's output, a file the server did not write) for
    // taken. Without user attributes on the file system nothing is marked and nothing is own.
    static bool placedFor(const QString& output, const QString& input);

    void toJobAssignmentMessage(JobAssignmentMessage& message) override;
    void doReject() override;
    bool doSucceed() override;
    bool reserveOutput() override;

private:

    void addExtensionTempFile();
    // A second name (or a copy) of the input at `original`, in the originals folder.
    bool keepOriginal(const QString& original) const;

    QString m_tempFilePath;
    bool m_replacesInput = true;
    InputIdentity m_handedOut; // the input as it was given to the worker (links followed)
};
