/*
 * Converts a job status to and from its wire form. toDataStream() writes the header through the
 * base class and then the fields, read() takes them back in the same order, and wireFields() gives
 * their kinds so that a MessageWalk can find the message's end before it is decoded. The three
 * must change together: a field added to just one of them shifts what follows it or gets the
 * message refused.
 */
#include "messages/JobStatusMessage.h"

namespace {

// Goes through a qint32 so that the field takes four bytes on the wire whatever the width of int.
void readInt(QDataStream& stream, int& value)
{
    qint32 raw = 0;
    stream >> raw;
    value = raw;
}

} // namespace

JobStatusMessage::JobStatusMessage(QUuid jobId, Status status)
    : ZunMessage(Type::JobStatus)
    , m_jobId(jobId)
    , m_status(status)
{
}

void JobStatusMessage::read(QDataStream& stream)
{
    ZunMessage::read(stream);
    // Not a wire field, so it is cleared here: an object read into again must not keep the mark of
    // its earlier content.
    m_processed = false;
    stream >> m_jobId;
    qint32 status = 0;
    stream >> status;
    m_status = static_cast<Status>(status);
    qint8 progress = 0;   // an unsigned byte carried as qint8
    stream >> progress;
    // Undoes the signed cast of toDataStream(): 200 travels as -56 and comes out as 200 again.
    m_progress = static_cast<unsigned char>(progress);
    readStringList(stream, m_unpackedImages);
    readInt(stream, m_categoryId);
    readString(stream, m_appliedPresetName);
    readInt(stream, m_skinToneID);
    readString(stream, m_errorString);
    stream >> m_hasNetworError;
    readInt(stream, m_removeGlaresCount);
    readInt(stream, m_removeGlaresTotalCount);
    readString(stream, m_remoteStatusUrl);
    readString(stream, m_aiUpscaleStatusUrl);
    readInt(stream, m_pdfSkippedImageCount);
    readInt(stream, m_detectedGlaresCount);
    stream >> m_hasBgFileNotAvailableError;
    readString(stream, m_logMessage);
}

void JobStatusMessage::toDataStream(QDataStream& stream) const
{
    ZunMessage::toDataStream(stream);
    stream << m_jobId << static_cast<qint32>(m_status) << static_cast<qint8>(m_progress)
           << m_unpackedImages << qint32(m_categoryId) << m_appliedPresetName << qint32(m_skinToneID)
           << m_errorString << m_hasNetworError << qint32(m_removeGlaresCount)
           << qint32(m_removeGlaresTotalCount) << m_remoteStatusUrl << m_aiUpscaleStatusUrl
           << qint32(m_pdfSkippedImageCount) << qint32(m_detectedGlaresCount)
           << m_hasBgFileNotAvailableError << m_logMessage;
}

const std::vector<ZunMessage::WireField>& JobStatusMessage::wireFields() const
{
    // In the order read() and toDataStream() use.
    static const std::vector<WireField> fields = {
        WireField::Uuid, WireField::Int32, WireField::Int8, WireField::StringList,
        WireField::Int32, WireField::String, WireField::Int32, WireField::String, WireField::Bool,
        WireField::Int32, WireField::Int32, WireField::String, WireField::String, WireField::Int32,
        WireField::Int32, WireField::Bool, WireField::String,
    };
    return fields;
}
