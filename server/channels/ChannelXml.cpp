/*
 * Turns channel settings into XML text and back, for the parts of a channel element that different
 * channel kinds have in common. The converters at the top pair a reading function with a writing
 * one for each enum; unknown text falls back to a default instead of failing. The write functions
 * emit child elements in a fixed order, while readCommonElement takes them in whatever order they
 * arrive, one per call. The preset's name and group are only gathered in a PendingPreset during
 * that reading, so finishPreset has to be called once after the last child element to put them
 * into the channel.
 */
#include "channels/ChannelXml.h"

#include "channels/ChannelFile.h"
#include "channels/PresetLookup.h"
#include "fileutils/FileUtils.h"

#include <QCoreApplication>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {
// The two words must stay in step with isYes, which compares exactly: "Yes", "true", "1" and an
// empty text all read as false.
QString yesNo(bool value) { return value ? QStringLiteral("yes") : QStringLiteral("no"); }
bool isYes(const QString& text) { return text == QLatin1String("yes"); }
// Text that is not a whole number, or does not fit an int, gives 0 without any error: "85" becomes
// 85, "85%" and an empty text become 0. The setter that receives the result sees no difference
// from a written 0.
int toNumber(const QString& text) { return text.toInt(); }
}  // namespace

// The V1 readers take the numeric form, where "1" picks the second choice, and the V2 readers take
// the words that toString writes. The forms don't mix: "jpeg" given to this one yields Auto, as
// "1" does in the V2 reader.
Channel::OutputFormat toOutputFormatV1(const QString& text)
{
    return text == QLatin1String("1") ? Channel::OutputFormat::Jpeg : Channel::OutputFormat::Auto;
}
Channel::OutputFormat toOutputFormatV2(const QString& text)
{
    return text == QLatin1String("jpeg") ? Channel::OutputFormat::Jpeg : Channel::OutputFormat::Auto;
}
QString toString(Channel::OutputFormat value)
{
    switch (value) {
    case Channel::OutputFormat::Auto: return QStringLiteral("auto");
    case Channel::OutputFormat::Jpeg: return QStringLiteral("jpeg");
    }
    // Reached only when the value matches no enumerator, for example after a cast from a number;
    // the element then gets an empty text, which the V2 reader turns into Auto.
    return QString();
}

Channel::OutputColorSpace toOutputColorSpaceV1(const QString& text)
{
    return text == QLatin1String("1") ? Channel::OutputColorSpace::Srgb : Channel::OutputColorSpace::Original;
}
Channel::OutputColorSpace toOutputColorSpaceV2(const QString& text)
{
    // Only this exact lower-case word selects Srgb; an empty or unknown text keeps the original
    // color space.
    return text == QLatin1String("srgb") ? Channel::OutputColorSpace::Srgb : Channel::OutputColorSpace::Original;
}
QString toString(Channel::OutputColorSpace value)
{
    switch (value) {
    case Channel::OutputColorSpace::Original: return QStringLiteral("original");
    case Channel::OutputColorSpace::Srgb: return QStringLiteral("srgb");
    }
    return QString();
}

ContentRejection toContentRejection(const QString& text)
{
    if (text == QLatin1String("monolith"))
        return ContentRejection::Monolith;
    if (text == QLatin1String("clipart"))
        return ContentRejection::Clipart;
    // An unknown or empty word switches the rejection off, the same result as the written "none".
    return ContentRejection::None;
}
QString toString(ContentRejection value)
{
    switch (value) {
    case ContentRejection::None: return QStringLiteral("none");
    case ContentRejection::Monolith: return QStringLiteral("monolith");
    case ContentRejection::Clipart: return QStringLiteral("clipart");
    }
    return QString();
}

namespace {
// The position in each table is the enum's numeric value, since the converters cast between the
// two. Inserting or reordering an entry means changing the enum alike, as well as the counts 6 and
// 5 written out in the converters. The tables are not interchangeable: "width" is 2 for ResizeMode
// but 1 for AiUpscaleMethod, which has no "none".
const char* const kResizeTexts[] = {"none", "scale", "width", "height", "long", "short"};
const char* const kUpscaleTexts[] = {"scale", "width", "height", "long", "short"};
}  // namespace

ResizeMode toResizeMode(const QString& text)
{
    for (int i = 0; i < 6; ++i) {
        if (text == QLatin1String(kResizeTexts[i]))
            return static_cast<ResizeMode>(i);
    }
    return ResizeMode::None;
}
QString toString(ResizeMode value)
{
    const int i = static_cast<int>(value);
    // The range check keeps a value cast from a stray number from indexing past the table; such a
    // value gives an empty text, which toResizeMode reads back as None.
    return i >= 0 && i < 6 ? QString::fromLatin1(kResizeTexts[i]) : QString();
}

AiUpscaleMethod toAiUpscaleMethod(const QString& text)
{
    for (int i = 0; i < 5; ++i) {
        if (text == QLatin1String(kUpscaleTexts[i]))
            return static_cast<AiUpscaleMethod>(i);
    }
    // There is no "none" among the upscale methods, so unknown text lands on Scale, the first
    // entry; whether upscaling happens at all is the separate aiUpscaleEnabled setting.
    return AiUpscaleMethod::Scale;
}
QString toString(AiUpscaleMethod value)
{
    const int i = static_cast<int>(value);
    return i >= 0 && i < 5 ? QString::fromLatin1(kUpscaleTexts[i]) : QString();
}

Logger::Level stringToLogLevel(const QString& text)
{
    if (text == QLatin1String("error"))
        return Logger::Level::Error;
    if (text == QLatin1String("verbose"))
        return Logger::Level::Verbose;
    // Covers the written "finished" as well as unknown or empty text, matching the default branch
    // in logLevelToString.
    return Logger::Level::Finished;
}
QString logLevelToString(Logger::Level level)
{
    switch (level) {
    case Logger::Level::Error: return QStringLiteral("error");
    case Logger::Level::Verbose: return QStringLiteral("verbose");
    default: return QStringLiteral("finished");
    }
}

WatchChannel::MonitoringMode toMonitoringModeV1(const QString& text)
{
    return text == QLatin1String("1") ? WatchChannel::MonitoringMode::TriggerFile : WatchChannel::MonitoringMode::Auto;
}
WatchChannel::MonitoringMode toMonitoringModeV2(const QString& text)
{
    // The comparison is case-sensitive, so "triggerfile" would read as Auto.
    return text == QLatin1String("triggerFile") ? WatchChannel::MonitoringMode::TriggerFile : WatchChannel::MonitoringMode::Auto;
}
QString toString(WatchChannel::MonitoringMode value)
{
    switch (value) {
    case WatchChannel::MonitoringMode::Auto: return QStringLiteral("auto");
    case WatchChannel::MonitoringMode::TriggerFile: return QStringLiteral("triggerFile");
    }
    return QString();
}

// Expects the reader to stand on the start of the enclosing element and leaves it on that
// element's end. The flags add up, so order and repeats don't matter: jpeg and raw give 0x01 |
// 0x08 = 0x09. A "none" child or an unknown name adds nothing, so a list holding just "none"
// yields an empty set.
FileTypes toFileTypes(QXmlStreamReader& reader)
{
    FileTypes types;
    while (reader.readNextStartElement()) {
        const QStringRef name = reader.name();
        if (name == QLatin1String("jpeg"))
            types |= FileType::Jpeg;
        else if (name == QLatin1String("tiff"))
            types |= FileType::Tiff;
        else if (name == QLatin1String("png"))
            types |= FileType::Png;
        else if (name == QLatin1String("raw"))
            types |= FileType::Raw;
        else if (name == QLatin1String("pdf"))
            types |= FileType::Pdf;
        // Each child has to be consumed up to its end before the next round, otherwise
        // readNextStartElement would descend into it or stop at its end tag and finish the loop
        // early. The name refers to the reader's current token, so it is compared before this
        // call.
        ChannelFile::skipElement(reader);
    }
    return types;
}

void toXml(const FileTypes& types, QXmlStreamWriter& writer)
{
    writer.writeStartElement(QStringLiteral("acceptedFileTypes"));
    // The order of this table is the order in the file, and it differs from the numeric order of
    // the flags: tiff (0x10) comes before png (0x02).
    const std::pair<FileType, const char*> order[] = {
        {FileType::Jpeg, "jpeg"}, {FileType::Tiff, "tiff"}, {FileType::Png, "png"}, {FileType::Raw, "raw"}, {FileType::Pdf, "pdf"}};
    bool any = false;
    for (const auto& entry : order) {
        if (types.testFlag(entry.first)) {
            writer.writeEmptyElement(QString::fromLatin1(entry.second));
            any = true;
        }
    }
    // An explicit marker shows that nothing is accepted, rather than leaving the element empty.
    if (!any)
        writer.writeEmptyElement(QStringLiteral("none"));
    writer.writeEndElement();
}

namespace channelxml {

void writeBool(QXmlStreamWriter& writer, const QString& name, bool value) { writer.writeTextElement(name, yesNo(value)); }

// The watched folder is a separate argument and is used only with withInFolder. readCommonElement
// does not know "inFolder" and returns false for it, so the caller has to read that element
// itself.
void writeHead(QXmlStreamWriter& w, const Channel& c, const QString& watchedFolder, bool withInFolder)
{
    w.writeTextElement(QStringLiteral("name"), c.name());
    w.writeTextElement(QStringLiteral("description"), c.description());
    if (withInFolder)
        w.writeTextElement(QStringLiteral("inFolder"), watchedFolder);
    w.writeTextElement(QStringLiteral("outFolder"), c.outputDirectory());
    w.writeTextElement(QStringLiteral("originalFolder"), c.originalFilesDirectory());
    writeBool(w, QStringLiteral("preserveOriginals"), c.preserveOriginalFiles());
    w.writeTextElement(QStringLiteral("rejectedFolder"), c.rejectedDirectory());
    writeBool(w, QStringLiteral("usePreset"), c.usePreset());
    w.writeTextElement(QStringLiteral("preset"), c.presetName());
    w.writeTextElement(QStringLiteral("presetGroup"), c.presetGroup());
}

void writeOutputSettings(QXmlStreamWriter& w, const Channel& c)
{
    w.writeTextElement(QStringLiteral("outputFormat"), toString(c.outputFormat()));
    w.writeTextElement(QStringLiteral("outputColorSpace"), toString(c.outputColorSpace()));
    w.writeTextElement(QStringLiteral("jpegQuality"), QString::number(c.jpegQuality()));
    writeBool(w, QStringLiteral("autoStart"), c.isAutoStart());
}

// The accepted types come last and are the one setting here with child elements; toXml writes the
// enclosing element too.
void writeIntakeSettings(QXmlStreamWriter& w, const Channel& c)
{
    w.writeTextElement(QStringLiteral("contentRejection"), toString(c.contentRejection()));
    writeBool(w, QStringLiteral("useCropPreset"), c.useCropPreset());
    w.writeTextElement(QStringLiteral("cropPresetName"), c.cropPresetName());
    w.writeTextElement(QStringLiteral("resizeMode"), toString(c.resizeMode()));
    w.writeTextElement(QStringLiteral("resizeValue"), QString::number(c.resizeValue()));
    toXml(c.acceptedFileTypes(), w);
}

void writeTail(QXmlStreamWriter& w, const Channel& c, ChannelSecrets secrets)
{
    writeBool(w, QStringLiteral("removeBackground"), c.removeBackground());
    w.writeTextElement(QStringLiteral("bgColor"), c.bgColor());
    w.writeTextElement(QStringLiteral("bgFileKey"), c.bgFileKey());
    w.writeTextElement(QStringLiteral("bgFileName"), c.bgFileName());
    w.writeTextElement(QStringLiteral("bgFileBase64"), c.bgFileBase64());
    // An invalid timestamp is written as an empty text, which parses back to an invalid one, so
    // "no upload yet" survives a save and a load.
    w.writeTextElement(QStringLiteral("bgFileUploadTimestamp"),
                       c.bgFileUploadTimestamp().isValid() ? c.bgFileUploadTimestamp().toString(Qt::ISODate) : QString());
    writeBool(w, QStringLiteral("removeGlassesGlare"), c.removeGlassesGlare());
    writeBool(w, QStringLiteral("detectGlassesGlare"), c.detectGlassesGlare());
    writeBool(w, QStringLiteral("saveDetectedGlassesGlare"), c.saveDetectedGlassesGlare());
    w.writeTextElement(QStringLiteral("detectedGlassesGlareDirectory"), c.detectedGlassesGlareDirectory());
    writeBool(w, QStringLiteral("saveRemovedGlassesGlare"), c.saveRemovedGlassesGlare());
    w.writeTextElement(QStringLiteral("removedGlassesGlareDirectory"), c.removedGlassesGlareDirectory());
    // Without ChannelSecrets::Include the element is still written, but empty. Reading such output
    // back sets an empty key on the channel, so it does not preserve a key that was there before.
    w.writeTextElement(QStringLiteral("cloudApiKey"), secrets == ChannelSecrets::Include ? c.cloudApiKey() : QString());
    writeBool(w, QStringLiteral("aiUpscaleEnabled"), c.aiUpscaleEnabled());
    w.writeTextElement(QStringLiteral("aiUpscaleModel"), c.aiUpscaleModel());
    w.writeTextElement(QStringLiteral("aiUpscaleMethod"), toString(c.aiUpscaleMethod()));
    w.writeTextElement(QStringLiteral("aiUpscaleValue"), QString::number(c.aiUpscaleValue()));
    writeBool(w, QStringLiteral("loggingEnabled"), c.isLoggingEnabled());
    w.writeTextElement(QStringLiteral("logLevel"), logLevelToString(c.logLevel()));
}

// On true the element has been consumed to its end; on false the reader has not moved, so the
// caller can still read or skip it. The name is copied because the reader's own name changes as it
// advances.
bool readCommonElement(QXmlStreamReader& r, Channel& c, PendingPreset& preset)
{
    const QString name = r.name().toString();
    // Handled ahead of the text elements because it has children, and readElementText raises a
    // reader error when it meets a child element.
    if (name == QLatin1String("acceptedFileTypes")) {
        c.setAcceptedFileTypes(toFileTypes(r));
        return true;
    }
    // Decides whether the text may be consumed, so it must agree with the chain below: a name only
    // in the chain is never reached, and a name only in this list is read and silently dropped.
    static const QStringList known{
        "name", "description", "outFolder", "originalFolder", "preserveOriginals", "rejectedFolder", "usePreset", "preset",
        "presetGroup", "outputFormat", "outputColorSpace", "jpegQuality", "autoStart", "contentRejection", "useCropPreset",
        "cropPresetName", "resizeMode", "resizeValue", "removeBackground", "bgColor", "bgFileKey", "bgFileName", "bgFileBase64",
        "bgFileUploadTimestamp", "removeGlassesGlare", "detectGlassesGlare", "saveDetectedGlassesGlare",
        "detectedGlassesGlareDirectory", "saveRemovedGlassesGlare", "removedGlassesGlareDirectory", "cloudApiKey",
        "aiUpscaleEnabled", "aiUpscaleModel", "aiUpscaleMethod", "aiUpscaleValue", "loggingEnabled", "logLevel"};
    if (!known.contains(name))
        return false;
    const QString text = r.readElementText();
    if (name == QLatin1String("name")) c.setName(text);
    else if (name == QLatin1String("description")) c.setDescription(text);
    else if (name == QLatin1String("outFolder")) c.setOutputDirectory(FileUtils::expandHome(text));
    else if (name == QLatin1String("originalFolder")) c.setOriginalFilesDirectory(FileUtils::expandHome(text));
    else if (name == QLatin1String("preserveOriginals")) c.setPreserveOriginal(isYes(text));
    else if (name == QLatin1String("rejectedFolder")) c.setRejectedDirectory(FileUtils::expandHome(text));
    else if (name == QLatin1String("usePreset")) {
        c.setUsePreset(isYes(text));
        // Records that the element was present, whatever its value, so that finishPreset does not
        // override an explicit "no".
        preset.usePresetSeen = true;
    } else if (name == QLatin1String("preset")) preset.name = text;
    else if (name == QLatin1String("presetGroup")) preset.group = text;
    else if (name == QLatin1String("outputFormat")) c.setOutputFormat(toOutputFormatV2(text));
    else if (name == QLatin1String("outputColorSpace")) c.setOutputColorSpace(toOutputColorSpaceV2(text));
    else if (name == QLatin1String("jpegQuality")) c.setJpegQuality(toNumber(text));
    else if (name == QLatin1String("autoStart")) c.setAutoStart(isYes(text));
    else if (name == QLatin1String("contentRejection")) c.setContentRejection(toContentRejection(text));
    else if (name == QLatin1String("useCropPreset")) c.setUseCropPreset(isYes(text));
    else if (name == QLatin1String("cropPresetName")) c.setCropPresetName(text);
    else if (name == QLatin1String("resizeMode")) c.setResizeMode(toResizeMode(text));
    else if (name == QLatin1String("resizeValue")) c.setResizeValue(toNumber(text));
    else if (name == QLatin1String("removeBackground")) c.setRemoveBackground(isYes(text));
    else if (name == QLatin1String("bgColor")) c.setBgColor(text);
    else if (name == QLatin1String("bgFileKey")) c.setBgFileKey(text);
    else if (name == QLatin1String("bgFileName")) c.setBgFileName(text);
    else if (name == QLatin1String("bgFileBase64")) c.setBgFileBase64(text);
    else if (name == QLatin1String("bgFileUploadTimestamp")) c.setBgFileUploadTimestamp(QDateTime::fromString(text, Qt::ISODate));
    else if (name == QLatin1String("removeGlassesGlare")) c.setRemoveGlassesGlare(isYes(text));
    else if (name == QLatin1String("detectGlassesGlare")) c.setDetectGlassesGlare(isYes(text));
    else if (name == QLatin1String("saveDetectedGlassesGlare")) c.setSaveDetectedGlassesGlare(isYes(text));
    else if (name == QLatin1String("detectedGlassesGlareDirectory")) c.setDetectedGlassesGlareDirectory(text);
    else if (name == QLatin1String("saveRemovedGlassesGlare")) c.setSaveRemovedGlassesGlare(isYes(text));
    else if (name == QLatin1String("removedGlassesGlareDirectory")) c.setRemovedGlassesGlareDirectory(text);
    else if (name == QLatin1String("cloudApiKey")) c.setCloudApiKey(text);
    else if (name == QLatin1String("aiUpscaleEnabled")) c.setAiUpscaleEnabled(isYes(text));
    else if (name == QLatin1String("aiUpscaleModel")) c.setAiUpscaleModel(text);
    else if (name == QLatin1String("aiUpscaleMethod")) c.setAiUpscaleMethod(toAiUpscaleMethod(text));
    else if (name == QLatin1String("aiUpscaleValue")) c.setAiUpscaleValue(toNumber(text));
    else if (name == QLatin1String("loggingEnabled")) c.setLoggingEnabled(isYes(text));
    else if (name == QLatin1String("logLevel")) c.setLogLevel(stringToLogLevel(text));
    return true;
}

// The preset is taken by value, so clearing it here leaves the caller's copy alone. Without a
// preset manager the texts are stored as they were read.
void finishPreset(Channel& c, PresetLookup* presetManager, PendingPreset preset)
{
    // Both texts are compared in the application's current language, and both must match; a real
    // preset in a group called "None" is kept.
    if (preset.name == QCoreApplication::translate("Channel", "Apply no correction")
        && preset.group == QCoreApplication::translate("Channel", "None")) {
        preset.name.clear();
        preset.group.clear();
    }
    // Files without a usePreset element get it derived: on when both name and group are filled,
    // off when either is empty. This has to follow the clearing above, or the "no correction" pair
    // would switch the preset on.
    if (!preset.usePresetSeen)
        c.setUsePreset(!preset.name.isEmpty() && !preset.group.isEmpty());
    QString group = preset.group;
    QString name = preset.name;
    if (!name.isEmpty() && presetManager) {
        PresetLookup::Found found;
        // The exact group is tried first; if the preset is not there, the name alone decides, and
        // the group found replaces the stored one. When both lookups fail, the original texts are
        // kept, so the reference is not lost.
        if (presetManager->presetInGroup(group, name, &found) || presetManager->preset(name, &found)) {
            group = found.group;
            name = found.name;
        }
    }
    c.setPreset(group, name);
    // Tests the group as read, not the one the lookup may have substituted. It overrides any
    // contentRejection element, which works only because all elements have been read by now.
    if (presetManager && presetManager->isCategoryGroup(preset.group))
        c.setContentRejection(ContentRejection::None);
}

}  // namespace channelxml
