#pragma once
// The text forms of the channel settings in the channels file, and the pieces of a channel
// element that both kinds read and write alike.

#include "channels/Channel.h"
#include "channels/MarkChannel.h"
#include "channels/WatchChannel.h"

class QXmlStreamReader;
class QXmlStreamWriter;

Channel::OutputFormat toOutputFormatV1(const QString& text);
Channel::OutputFormat toOutputFormatV2(const QString& text);
QString toString(Channel::OutputFormat value);
Channel::OutputColorSpace toOutputColorSpaceV1(const QString& text);
Channel::OutputColorSpace toOutputColorSpaceV2(const QString& text);
QString toString(Channel::OutputColorSpace value);
ContentRejection toContentRejection(const QString& text);
QString toString(ContentRejection value);
ResizeMode toResizeMode(const QString& text);
QString toString(ResizeMode value);
AiUpscaleMethod toAiUpscaleMethod(const QString& text);
QString toString(AiUpscaleMethod value);
Logger::Level stringToLogLevel(const QString& text);
QString logLevelToString(Logger::Level level);
WatchChannel::MonitoringMode toMonitoringModeV1(const QString& text);
WatchChannel::MonitoringMode toMonitoringModeV2(const QString& text);
QString toString(WatchChannel::MonitoringMode value);
FileTypes toFileTypes(QXmlStreamReader& reader);
void toXml(const FileTypes& types, QXmlStreamWriter& writer);

namespace channelxml {

void writeBool(QXmlStreamWriter& writer, const QString& name, bool value);

// "name" to "presetGroup"; then the kind's own elements follow.
void writeHead(QXmlStreamWriter& writer, const Channel& channel, const QString& watchedFolder, bool withInFolder);
// "outputFormat" to "autoStart".
void writeOutputSettings(QXmlStreamWriter& writer, const Channel& channel);
// "contentRejection" to "acceptedFileTypes".
void writeIntakeSettings(QXmlStreamWriter& writer, const Channel& channel);
// "removeBackground" to "logLevel".
void writeTail(QXmlStreamWriter& writer, const Channel& channel, ChannelSecrets secrets);

// What a reader collects before the preset is resolved.
struct PendingPreset {
    QString group;
    QString name;
    bool usePresetSeen = false;
};

// Reads one child element shared by both kinds into the channel; false when the element is not
// one of them (the caller then handles it or skips it).
bool readCommonElement(QXmlStreamReader& reader, Channel& channel, PendingPreset& preset);

// Legacy empty preset, the use-preset default, resolution against the preset manager and the
// content rejection of scene-detection groups.
void finishPreset(Channel& channel, PresetLookup* presetManager, PendingPreset preset);

}  // namespace channelxml
