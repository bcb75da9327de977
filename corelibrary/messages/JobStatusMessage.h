/*
 * Holds what a worker reports about a job as a plain record. The sender gives job and status to
 * the constructor and fills in what else applies through the setters; the receiver gets the same
 * values through read(). toDataStream() writes all the wire fields whatever the status is, so a
 * field that was not set travels with its default.
 */
#pragma once

#include "messages/ZunMessage.h"

// Worker to server: the status of a job, or a log line of the job (status Processing with
// logMessage set).
class JobStatusMessage : public ZunMessage
{
public:
    // The same numbers as the server's job status; 1 and 5 are not used.
    enum class Status : qint32 {
        // The numbers go onto the stream as they are, so renumbering one would make a peer built
        // with the old list misread the status.
        Waiting = 0,
        Processing = 2,
        Succeeded = 3,
        Failed = 4,
        Rejected = 6,
        Skipped = 7,
        PdfUnpacked = 8,
        PdfRepackStarted = 9,
        PdfImagesDone = 10,
    };

    // m_status has no initializer of its own, so a constructor has to be given one.
    JobStatusMessage(QUuid jobId, Status status);
    ~JobStatusMessage() override = default;

    QUuid jobId() const { return m_jobId; }
    void setJobId(const QUuid& id) { m_jobId = id; }
    Status status() const { return m_status; }
    void setStatus(Status status) { m_status = status; }
    unsigned char progress() const { return m_progress; }
    // The value is one byte here and on the wire: 0 to 255 survive the trip, while a larger int
    // passed in is cut to its low eight bits, 256 becoming 0.
    void setProgress(unsigned char progress) { m_progress = progress; }
    QStringList unpackedImages() const { return m_unpackedImages; }
    void setUnpackedImages(const QStringList& images) { m_unpackedImages = images; }
    int categoryId() const { return m_categoryId; }   // -1 when no scene was detected
    void setCategoryId(int id) { m_categoryId = id; }
    QString appliedPresetName() const { return m_appliedPresetName; }
    void setAppliedPresetName(const QString& name) { m_appliedPresetName = name; }
    int skinToneID() const { return m_skinToneID; }   // 0 when no detection ran
    void setSkinToneID(int id) { m_skinToneID = id; }
    QString errorString() const { return m_errorString; }
    void setErrorString(const QString& error) { m_errorString = error; }
    bool hasNetworError() const { return m_hasNetworError; }
    void setHasNetworError(bool on) { m_hasNetworError = on; }
    int getRemoveGlaresCount() const { return m_removeGlaresCount; }
    void setRemoveGlaresCount(int count) { m_removeGlaresCount = count; }
    int getRemoveGlaresTotalCount() const { return m_removeGlaresTotalCount; }
    void setRemoveGlaresTotalCount(int count) { m_removeGlaresTotalCount = count; }
    QString remoteStatusUrl() const { return m_remoteStatusUrl; }
    void setRemoteStatusUrl(const QString& url) { m_remoteStatusUrl = url; }
    QString aiUpscaleStatusUrl() const { return m_aiUpscaleStatusUrl; }
    void setAiUpscaleStatusUrl(const QString& url) { m_aiUpscaleStatusUrl = url; }
    int pdfSkippedImageCount() const { return m_pdfSkippedImageCount; }
    void setPdfSkippedImageCount(int count) { m_pdfSkippedImageCount = count; }
    int getDetectedGlaresCount() const { return m_detectedGlaresCount; }
    void setDetectedGlaresCount(int count) { m_detectedGlaresCount = count; }
    bool hasBgFileNotAvailableError() const { return m_hasBgFileNotAvailableError; }
    void setHasBgFileNotAvailableError(bool on) { m_hasBgFileNotAvailableError = on; }
    QString logMessage() const { return m_logMessage; }
    void setLogMessage(const QString& line) { m_logMessage = line; }

    // Local to the receiver: set once it has applied the message. Never sent.
    bool isProcessed() const { return m_processed; }
    void setProcessed(bool processed) { m_processed = processed; }

    // Replaces the wire fields with those of the stream and clears the processed mark.
    void read(QDataStream& stream) override;
    void toDataStream(QDataStream& stream) const override;
    const std::vector<WireField>& wireFields() const override;

private:
    QUuid m_jobId;
    Status m_status;
    unsigned char m_progress = 0;
    // The receiver's walk limits this list to ZunMessage::MaxListItems entries, and its texts
    // share the budget of MaxMessageStringBytes with the message's other strings. A list beyond
    // either limit gets the whole message refused.
    QStringList m_unpackedImages;
    // Starts at -1 and not 0, so a status sent without a scene does not look like one with
    // category 0.
    int m_categoryId = -1;
    QString m_appliedPresetName;
    int m_skinToneID = 0;
    QString m_errorString;
    bool m_hasNetworError = false;
    int m_removeGlaresCount = 0;
    int m_removeGlaresTotalCount = 0;
    QString m_remoteStatusUrl;
    QString m_aiUpscaleStatusUrl;
    int m_pdfSkippedImageCount = 0;
    int m_detectedGlaresCount = 0;
    bool m_hasBgFileNotAvailableError = false;
    QString m_logMessage;
    bool m_processed = false;
};
