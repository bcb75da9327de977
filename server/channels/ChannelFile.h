#pragma once
// The channels file "channels.xml" (and single-channel ".frc" files): every persistent channel of
// the server as XML. Saving writes a temporary file beside the target, flushes it to disk and
// renames it over the target, so an interrupted save leaves the old file or the new one, never a
// part; the file is readable by its owner only, since it holds the cloud API keys.

#include "channels/Channel.h"

#include <QList>
#include <QString>

class PresetLookup;
class QXmlStreamReader;
class QXmlStreamWriter;

class ChannelFile
{
public:
    ChannelFile() = default;

    QList<Channel*> channels() const { return m_channels; }
    void setChannels(QList<Channel*> channels) { m_channels = std::move(channels); }

    // Whether the cloud API keys are written; a channel exported for others omits them.
    void setSecrets(ChannelSecrets secrets) { m_secrets = secrets; }
    ChannelSecrets secrets() const { return m_secrets; }

    // False, with `error` set, when the file cannot be written whole; the old file then stays.
    bool save(const QString& path, QString* error = nullptr) const;
    bool saveXml(QXmlStreamWriter& writer) const;
    // The whole document, as save() writes it.
    QByteArray toXml() const;

    // What was read; error() says why the file was not read whole (it cannot be opened, it is no
    // well-formed document, or a channel in it has no name), empty when it was. The channels read
    // whole before the fault are still returned (never the one the fault cut short): the caller
    // decides whether a part is worth keeping.
    static ChannelFile fromFile(const QString& path, PresetLookup* presetManager);
    static ChannelFile fromXml(QXmlStreamReader& reader, PresetLookup* presetManager);
    QString error() const { return m_error; }

    // The writers nest five elements at most (a settings archive's export, channels, channel,
    // acceptedFileTypes, one file type). The reader keeps every open element, so a file of nested
    // elements would cost gigabytes: an element nested more levels than this below the one being
    // read or skipped is damage, found as the reader comes to it.
    static constexpr int MaxDepth = 32;
    // The largest file read, refused unread above it: room for the channel limit at 2.5 MB a
    // channel, or for six channels each carrying the largest background image the editor takes
    // (30 MB, 40 MB as Base64); a channel without one takes a few kilobytes.
    static constexpr qint64 MaxFileBytes = qint64(256) << 20;
    // QXmlStreamReader::skipCurrentElement, refusing what nests deeper than MaxDepth as damage.
    static void skipElement(QXmlStreamReader& reader);

private:
    QList<Channel*> m_channels;
    QString m_error;
    ChannelSecrets m_secrets = ChannelSecrets::Include;
};
