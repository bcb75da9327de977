/*
 * Writes and reads a manifest's text and three strings about its source, after the base class's
 * header. As all four are strings, swapping two in only one of read() and toDataStream() would
 * pass the walk unnoticed and mix up their contents.
 */
#include "messages/NewManifestMessage.h"

NewManifestMessage::NewManifestMessage()
    : ZunMessage(Type::NewManifest)
{
}

void NewManifestMessage::read(QDataStream& stream)
{
    ZunMessage::read(stream);
    readString(stream, m_fileContent);
    readString(stream, m_sourceHostName);
    readString(stream, m_sourceAddress);
    readString(stream, m_sourcePath);
}

void NewManifestMessage::toDataStream(QDataStream& stream) const
{
    ZunMessage::toDataStream(stream);
    stream << m_fileContent << m_sourceHostName << m_sourceAddress << m_sourcePath;
}

const std::vector<ZunMessage::WireField>& NewManifestMessage::wireFields() const
{
    // In the order read() and toDataStream() use.
    static const std::vector<WireField> fields = {
        WireField::String, WireField::String, WireField::String, WireField::String,
    };
    return fields;
}
