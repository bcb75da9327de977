#pragma once

#include "messages/ZunMessage.h"

// Worker to server, right after the worker's local socket connects.
class ClientRegistrationMessage : public ZunMessage
{
public:
    ClientRegistrationMessage();
    ~ClientRegistrationMessage() override = default;

    QString token() const { return m_token; }
    void setToken(const QString& token) { m_token = token; }

    void read(QDataStream& stream) override;
    void toDataStream(QDataStream& stream) const override;
    const std::vector<WireField>& wireFields() const override;

private:
    QString m_token;   // as given on the worker's command line; null until set
};
