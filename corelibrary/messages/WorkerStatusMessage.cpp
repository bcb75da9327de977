/*
 * Carries one status value behind the common header, as a 32-bit integer in both directions, so
 * reader, writer and field list must change together.
 */
#include "messages/WorkerStatusMessage.h"

WorkerStatusMessage::WorkerStatusMessage(Status status)
    : ZunMessage(Type::WorkerStatus)
    , m_status(status)
{
}

void WorkerStatusMessage::read(QDataStream& stream)
{
    // The base takes the type code and id first, 20 bytes that precede the status.
    ZunMessage::read(stream);
    qint32 status = 0;
    stream >> status;
    m_status = static_cast<Status>(status);
}

void WorkerStatusMessage::toDataStream(QDataStream& stream) const
{
    ZunMessage::toDataStream(stream);
    stream << static_cast<qint32>(m_status);
}

const std::vector<ZunMessage::WireField>& WorkerStatusMessage::wireFields() const
{
    // In the order read() and toDataStream() use.
    static const std::vector<WireField> fields = {
        WireField::Int32,
    };
    return fields;
}
