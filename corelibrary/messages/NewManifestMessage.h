#pragma once

#include "messages/ZunMessage.h"

// The whole text of a job manifest, from fr-remote to the server's TCP listener.
class NewManifestMessage : public ZunMessage
{
public:
    NewManifestMessage();
    ~NewManifestMessage() override = default;

    QString fileContent() const { return m_fileContent; }
    void setFileContent(const QString& content) { m_fileContent = content; }
    QString sourceHostName() const { return m_sourceHostName; }
    void setSourceHostName(const QString& hostName) { m_sourceHostName = hostName; }
    // The receiving server overwrites it with the peer address of the connection.
    QString sourceAddress() const { return m_sourceAddress; }
    void setSourceAddress(const QString& address) { m_sourceAddress = address; }
    QString sourcePath() const { return m_sourcePath; }
    void setSourcePath(const QString& path) { m_sourcePath = path; }

    // A manifest always starts its channel; not carried on the wire.
    bool forceChannelStart() const { return true; }

    void read(QDataStream& stream) override;
    void toDataStream(QDataStream& stream) const override;
    const std::vector<WireField>& wireFields() const override;

private:
    QString m_fileContent;
    QString m_sourceHostName;
    QString m_sourceAddress;
    QString m_sourcePath;
};
