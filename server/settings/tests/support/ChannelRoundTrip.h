#pragma once
// Channels through the real channels file: a channel saved by a channel manager and read back by
// a fresh one, flattened to element -> text, so that a test sees exactly which settings an editor
// changed and that nothing else moved.

#include "channels/Channel.h"
#include "channels/ChannelFile.h"
#include "channels/ChannelManager.h"

#include <QBuffer>
#include <QMap>
#include <QString>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <gtest/gtest.h>

namespace settingstest {

using Settings = QMap<QString, QString>;

// The channel's elements by name (list elements as their children's names joined by commas).
inline Settings flatten(const Channel& channel)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QXmlStreamWriter writer(&buffer);
    writer.writeStartDocument();
    channel.toXml(writer);
    writer.writeEndDocument();
    Settings settings;
    QXmlStreamReader reader(buffer.data());
    int depth = 0;
    QString current;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            ++depth;
            if (depth == 2) {
                current = reader.name().toString();
                settings.insert(current, QString());
            } else if (depth == 3) {
                settings[current] += reader.name().toString() + QLatin1Char(',');
            }
        } else if (reader.isEndElement()) {
            --depth;
        } else if (reader.isCharacters() && depth == 2 && !reader.isWhitespace()) {
            settings[current] += reader.text().toString();
        }
    }
    return settings;
}

// Saves the channel through a channel manager into `folder`/channels.xml and reads it back with
// a fresh one; the channel stays the caller's.
inline Settings savedAndReloaded(Channel* channel, const QString& folder)
{
    const QString path = folder + QStringLiteral("/channels.xml");
    // An exact copy through the channel's own XML (a duplicate would leave out the folders).
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QXmlStreamWriter writer(&buffer);
    writer.writeStartDocument();
    channel->toXml(writer);
    writer.writeEndDocument();
    QXmlStreamReader reader(buffer.data());
    reader.readNextStartElement();
    Channel* copy = Channel::fromXml(reader, nullptr);
    EXPECT_NE(copy, nullptr);
    if (!copy)
        return Settings();
    ChannelManager manager;
    manager.appendChannelQuietly(copy);
    EXPECT_TRUE(manager.saveAllChannelsToDisk(path));
    ChannelManager fresh;
    const ChannelFile file = ChannelFile::fromFile(path, nullptr);
    fresh.setChannels(file.channels());
    const QList<Channel*> loaded = file.channels();
    EXPECT_EQ(loaded.size(), 1);
    return loaded.isEmpty() ? Settings() : flatten(*loaded.first());
}

// The settings whose values differ, with their new values.
inline Settings changed(const Settings& before, const Settings& after)
{
    Settings diff;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (before.value(it.key()) != it.value())
            diff.insert(it.key(), it.value());
    }
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!after.contains(it.key()))
            diff.insert(it.key(), QStringLiteral("<gone>"));
    }
    return diff;
}

}  // namespace settingstest

inline void PrintTo(const QMap<QString, QString>& m, std::ostream* os)
{
    *os << "{";
    for (auto it = m.cbegin(); it != m.cend(); ++it)
        *os << it.key().toStdString() << "=" << it.value().left(60).toStdString() << "; ";
    *os << "}";
}
