// The target channel's element of the channels file.

#include "channels/ChannelXml.h"
#include "channels/ChannelFile.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

void MarkChannel::toXml(QXmlStreamWriter& writer, ChannelSecrets secrets) const { writeXml(writer, secrets); }

void MarkChannel::writeXml(QXmlStreamWriter& w, ChannelSecrets secrets) const
{
    w.writeStartElement(QStringLiteral("channel"));
    w.writeAttribute(QStringLiteral("type"), QStringLiteral("mark"));
    channelxml::writeHead(w, *this, QString(), false);
    channelxml::writeOutputSettings(w, *this);
    // Read back through toOutputMode(), so the two conversions must agree on the text.
    w.writeTextElement(QStringLiteral("outputMode"), toString(m_outputMode));
    w.writeTextElement(QStringLiteral("completionFileName"), m_completionFileName);
    channelxml::writeIntakeSettings(w, *this);
    channelxml::writeTail(w, *this, secrets);
    w.writeEndElement();
}

// The channel has no parent, so the caller takes ownership. The preset manager is set before
// reading because readXml() ends by resolving the preset with it.
MarkChannel* MarkChannel::fromXml(QXmlStreamReader& reader, PresetLookup* presetManager)
{
    auto* channel = new MarkChannel(nullptr);
    channel->setPresetManager(presetManager);
    channel->readXml(reader);
    return channel;
}

void MarkChannel::readXml(QXmlStreamReader& r)
{
    channelxml::PendingPreset preset;
    // Expects the reader on the channel's start tag and stops at its end tag. Each branch must
    // consume its whole element, or the next turn would start inside it.
    while (r.readNextStartElement()) {
        // A reference into the reader's own data, so it is compared before anything reads on.
        const QStringRef name = r.name();
        if (name == QLatin1String("outputMode"))
            setOutputMode(toOutputMode(r.readElementText()));
        else if (name == QLatin1String("completionFileName"))
            setCompletionFileName(r.readElementText());
        else if (!channelxml::readCommonElement(r, *this, preset))
            ChannelFile::skipElement(r);
    }
    // Runs after the loop, when whatever the elements left in `preset` is complete.
    channelxml::finishPreset(*this, presetManager(), preset);
}
