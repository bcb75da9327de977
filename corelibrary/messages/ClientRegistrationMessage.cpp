/*
 * Carries a single string, the token, behind what ZunMessage itself reads and writes; read(),
 * toDataStream() and wireFields() have to change together if a field is added.
 */
#include "messages/ClientRegistrationMessage.h"

ClientRegistrationMessage::ClientRegistrationMessage()
    : ZunMessage(Type::ClientRegistration)
{
}

void ClientRegistrationMessage::read(QDataStream& stream)
{
    // The base part comes first here because toDataStream() writes it first.
    ZunMessage::read(stream);
    readString(stream, m_token);
}

void ClientRegistrationMessage::toDataStream(QDataStream& stream) const
{
    ZunMessage::toDataStream(stream);
    stream << m_token;
}

const std::vector<ZunMessage::WireField>& ClientRegistrationMessage::wireFields() const
{
    // In the order read() and toDataStream() use.
    static const std::vector<WireField> fields = {
        WireField::String,
    };
    return fields;
}
