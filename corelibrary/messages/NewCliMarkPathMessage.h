#pragma once

#include "messages/ZunMessage.h"

// A path (or the path of a manifest) for a target channel, from the server's command-line mode
// or from fr-remote.
class NewCliMarkPathMessage : public ZunMessage
{
public:
    enum class PathType : qint32 {
        Path = 0,       // a file or folder to queue
        Manifest = 1,   // the path of a manifest file
    };

    NewCliMarkPathMessage();
    ~NewCliMarkPathMessage() override = default;

    QString channel() const { return m_channel; }
    void setChannel(const QString& channel) { m_channel = channel; }
    QString path() const { return m_path; }
    void setPath(const QString& path) { m_path = path; }
    PathType pathType() const { return m_pathType; }
    void setPathType(PathType pathType) { m_pathType = pathType; }
    bool forceChannelStart() const { return m_forceChannelStart; }
    void setForceChannelStart(bool force) { m_forceChannelStart = force; }

    void read(QDataStream& stream) override;
    void toDataStream(QDataStream& stream) const override;
    const std::vector<WireField>& wireFields() const override;

private:
    QString m_channel;
    QString m_path;
    PathType m_pathType = PathType::Path;
    bool m_forceChannelStart = false;
};
