// The hot-folder channel's element of the channels file: written in version 2, read in version 2
// or in the version-1 layout of the previous server generation.

#include "channels/ChannelXml.h"
#include "channels/ChannelFile.h"
#include "channels/PresetLookup.h"
#include "fileutils/FileUtils.h"

#include <QDir>
#include <QFileInfo>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

// Writes a watch channel as one channel element and builds a channel back from such an element.
// Writing puts the channel's own trigger and monitoring elements between blocks from the shared
// channelxml helpers. Reading creates the channel first, then lets one of two loops, picked by the
// version attribute, feed each child's text to a setter. Each child has to be consumed whole,
// since readNextStartElement would otherwise descend into it or take its end tag for the
// channel's.
void WatchChannel::toXml(QXmlStreamWriter& writer, ChannelSecrets secrets) const { writeXmlVersion2(writer, secrets); }

void WatchChannel::writeXmlVersion2(QXmlStreamWriter& w, ChannelSecrets secrets) const
{
    w.writeStartElement(QStringLiteral("channel"));
    // Attributes have to be written before any child element. fromXml compares this exact text to
    // choose its reader.
    w.writeAttribute(QStringLiteral("version"), QStringLiteral("2"));
    w.writeAttribute(QStringLiteral("type"), QStringLiteral("watch"));
    channelxml::writeHead(w, *this, m_watchedDirectory, true);
    // These three element names have to match those in readXmlVersion2, which skips names it does
    // not know.
    w.writeTextElement(QStringLiteral("monitoringMode"), toString(m_monitoringMode));
    w.writeTextElement(QStringLiteral("startFileName"), m_startTriggerFileName);
    w.writeTextElement(QStringLiteral("stopFileName"), m_stopTriggerFileName);
    channelxml::writeOutputSettings(w, *this);
    channelxml::writeIntakeSettings(w, *this);
    channelxml::writeTail(w, *this, secrets);
    w.writeEndElement();
}

// The reader must stand on the channel's start tag. The channel is created without a parent, so
// the caller has to take ownership.
WatchChannel* WatchChannel::fromXml(QXmlStreamReader& reader, PresetLookup* presetManager)
{
    auto* channel = new WatchChannel(nullptr);
    channel->setPresetManager(presetManager);
    // Read before either loop moves the reader off the start tag. A missing attribute, or any
    // value but "2", selects the version-1 layout.
    if (reader.attributes().value(QStringLiteral("version")) == QLatin1String("2"))
        channel->readXmlVersion2(reader, presetManager);
    else
        channel->readXmlVersion1(reader, presetManager);
    return channel;
}

void WatchChannel::readXmlVersion2(QXmlStreamReader& r, PresetLookup* presetManager)
{
    channelxml::PendingPreset preset;
    while (r.readNextStartElement()) {
        const QStringRef name = r.name();
        if (name == QLatin1String("inFolder"))
            setWatchedDirectory(FileUtils::expandHome(r.readElementText()));
        else if (name == QLatin1String("monitoringMode"))
            setMonitoringMode(toMonitoringModeV2(r.readElementText()));
        else if (name == QLatin1String("startFileName"))
            setStartTriggerFileName(r.readElementText());
        else if (name == QLatin1String("stopFileName"))
            setStopTriggerFileName(r.readElementText());
        else if (!channelxml::readCommonElement(r, *this, preset))
            ChannelFile::skipElement(r);
    }
    // Runs after the loop, when all child elements that could add to the pending preset have been
    // read.
    channelxml::finishPreset(*this, presetManager, preset);
}

void WatchChannel::readXmlVersion1(QXmlStreamReader& r, PresetLookup* presetManager)
{
    while (r.readNextStartElement()) {
        const QStringRef name = r.name();
        if (name == QLatin1String("name")) {
            setName(r.readElementText());
        } else if (name == QLatin1String("in")) {
            // Taken as written: unlike version 2, no home expansion is applied.
            setWatchedDirectory(r.readElementText());
        } else if (name == QLatin1String("out")) {
            setOutputDirectory(r.readElementText());
        } else if (name == QLatin1String("temp")) {
            setOriginalFilesDirectory(r.readElementText());
        } else if (name == QLatin1String("triggerfile")) {
            setStartTriggerFileName(r.readElementText());
        } else if (name == QLatin1String("preset")) {
            // Kept in a variable because the element's text can be read only once, and both
            // lookups and the fallback need it.
            const QString text = r.readElementText();
            PresetLookup::Found found;
            if (presetManager
                && (presetManager->presetInGroup(QStringLiteral("ZUN5 Presets"), text, &found) || presetManager->preset(text, &found))) {
                setPreset(found.group, found.name);
            } else {
                // Without a lookup match the text itself is split: "Portraits: Soft" gives group
                // "Portraits" and name "Soft", while "Soft" alone sets no preset.
                const QStringList parts = text.split(QLatin1Char(':'), Qt::SkipEmptyParts);
                if (parts.size() >= 2)
                    setPreset(parts.at(0).trimmed(), parts.at(1).trimmed());
            }
        } else if (name == QLatin1String("deleteoriginal")) {
            // The flag is inverted: only the exact text "false" preserves the original.
            setPreserveOriginal(r.readElementText() == QLatin1String("false"));
        } else if (name == QLatin1String("useorigcs")) {
            setOutputColorSpace(toOutputColorSpaceV1(r.readElementText()));
        } else if (name == QLatin1String("format")) {
            setOutputFormat(toOutputFormatV1(r.readElementText()));
        } else if (name == QLatin1String("monitormode")) {
            setMonitoringMode(toMonitoringModeV1(r.readElementText()));
        } else if (name == QLatin1String("quality")) {
            setJpegQuality(r.readElementText().toInt());
        } else {
            ChannelFile::skipElement(r);
        }
    }
    // Waits for the loop's end, as name and folder may come in either order. Watching /photos/in
    // under the name Studio gives "/photos/Studio Rejected", provided no links are involved.
    const QFileInfo watched(m_watchedDirectory);
    if (!m_watchedDirectory.isEmpty() && watched.isDir() && !name().isEmpty()) {
        QDir parent = watched.absoluteDir();
        // The root has no parent to hold a sibling folder, so no rejected folder is set for it.
        if (watched.absoluteFilePath() != QDir::rootPath())
            setRejectedDirectory(QStringLiteral("%1/%2 Rejected").arg(parent.canonicalPath(), name()));
    }
}
