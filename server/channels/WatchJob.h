#pragma once
// The job of a hot-folder channel: on success the corrected file goes to the output tree and the
// input leaves the watched folder (deleted, or moved to the originals folder); on rejection the
// input goes to the rejected tree. Nothing is filed over another file: a name already taken in
// the originals or rejected folder, or an output name holding another photograph's correction,
// gives way to a free variant of the name. An input that is no longer the file handed to the
// worker (replaced while the job ran) stays where it is for a job of its own.

#include "channels/InputIdentity.h"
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
    // The shared pass-through, with the same free names as a corrected output and its original.
    bool doSkip() override;
    bool reserveOutput() override;
    // Lets go of the input while the job waits for its retry: it is opened again, and compared
    // with what this attempt had, when the job is handed out again.
    void coolOff() override;

    // The input path held another file than the one handed out when the job ended; that file was
    // left in the watched folder.
    bool inputWasReplaced() const { return m_inputReplaced; }
    // The job's own input left the watched folder (filed, removed, or already gone at its end):
    // a file found at its path afterwards is another photograph, dropped since.
    bool inputLeft() const { return m_inputLeft; }

private:
    // What the input was when it was handed to the worker: the file itself stays open while the
    // job is on the worker and at its end, so that its bytes outlive a file moved over it. Only
    // then: a batch of failing files in their cool-off would otherwise hold one descriptor each,
    // until the server could start no worker and open no file.
    struct HandedOut {
        int fd = -1;
        InputIdentity identity;
    };

    void addExtensionToTempFile();
    void holdInput();
    void releaseInput();
    bool inputChangedSinceHandOut() const;
    // The second name (or the mark) the job itself gave the input moved its change time: what the
    // input is compared with from then on.
    void acceptOwnChanges();
    // Copies the bytes handed out to a free name at `wanted`; the name used, or empty (also when
    // the file was written over in place, so that the bytes held are no longer those handed out).
    QString keepHandedOutBytes(const QString& wanted) const;
    // The input's path still names the file handed out, whatever was written into it since.
    bool inputStillHandedOut() const;
    // What is at the input's path now, reached within the watched folder.
    InputIdentity inputNow() const;
    // A second name (or a copy) of the bytes handed out at `original`.
    bool keepOriginal(const QString& original) const;
    // Removes the input, provided its path still names the file handed out.
    bool removeInput() const;
    // Where the corrected output goes: its own name unless another photograph's output is there.
    // `over` is this photograph's own earlier output under the name chosen, which may be replaced
    // (unknown when none).
    QString outputDestination(bool inputChanged, InputIdentity* over);
    // The name to file the input under in the originals or rejected folder; a taken name gives way
    // unless the file there has the very bytes of the input (the same file dropped again), which
    // `over` (when given) then is.
    QString filingPath(const QString& wanted, bool sameBytesMayReplace, InputIdentity* over = nullptr) const;
    // The Msg1221 line: `wanted` held another file, and the input is filed as `chosen`.
    void tellFiledAs(const QString& wanted, const QString& chosen) const;
    // Moves the input to `wanted` (replacing only the file `over` there), or to a free name
    // beside it where a file took that name meanwhile, told with `tell`; the path it went to, or
    // empty when it did not get there. Whether the input left the watched folder is m_inputLeft:
    // a copy whose removal failed leaves it there, named in the log.
    QString moveInputAway(const QString& wanted, const InputIdentity& over, const std::function<void(const QString&, const QString&)>& tell);
    // Logs what was kept of an input that changed while its job ran, and lets the input go.
    void reportChangedInput(const QString& whatWasKept);

    QString m_tempFilePath;
    HandedOut m_handedOut;
    InputIdentity m_lastHandedOut;   // what the previous attempt was given, kept past its end
    bool m_inputReplaced = false;
    bool m_inputLeft = false;
};
