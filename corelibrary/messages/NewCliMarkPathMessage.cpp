/*
 * Writes and reads a path for a channel: the base class's header, then channel, path, kind of path
 * and start flag. Nothing on the wire names a field, so read(), toDataStream() and wireFields()
 * must keep one order.
 */
#include "messages/NewCliMarkPathMessage.h"

NewCliMarkPathMessage::NewCliMarkPathMessage()
    : ZunMessage(Type::NewCliMarkPath)
{
}

void NewCliMarkPathMessage::read(QDataStream& stream)
{
    ZunMessage::read(stream);
    readString(stream, m_channel);
    readString(stream, m_path);
    qint32 pathType = 0;
    stream >> pathType;
    m_pathType = static_cast<PathType>(pathType);
    stream >> m_forceChannelStart;
}

void NewCliMarkPathMessage::toDataStream(QDataStream& stream) const
{
    ZunMessage::toDataStream(stream);
    // The enum goes out as a qint32 to match its Int32 entry in wireFields().
    stream << m_channel << m_path << static_cast<qint32>(m_pathType) << m_forceChannelStart;
}

const std::vector<ZunMessage::WireField>& NewCliMarkPathMessage::wireFields() const
{
    // In the order read() and toDataStream() use.
    static const std::vector<WireField> fields = {
        WireField::String, WireField::String, WireField::Int32, WireField::Bool,
    };
    return fields;
}
