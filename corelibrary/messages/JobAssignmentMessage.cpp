/*
 * Turns a job assignment into a flat run of thirty values and back, following the base class's own
 * part. The values carry no names or tags in the stream, so position alone tells them apart:
 * read(), toDataStream() and wireFields() must list the same types in the same order. Ints and
 * enums both travel as 32-bit integers. The two glare directories are brought to forward slashes
 * when they are set, before anything is written.
 */
#include "messages/JobAssignmentMessage.h"

#include <QDir>

namespace {

// Reads the counterpart of the static_cast<qint32> in toDataStream(): four bytes whatever the
// enum's underlying type, so changing that type leaves the stream layout alone. The number itself
// is what travels, so renumbering an enumerator changes its meaning for a peer built with the old
// values.
template <typename Enum>
void readEnum(QDataStream& stream, Enum& value)
{
    qint32 raw = 0;
    stream >> raw;
    value = static_cast<Enum>(raw);
}

void readInt(QDataStream& stream, int& value)
{
    qint32 raw = 0;
    stream >> raw;
    value = raw;
}

} // namespace

JobAssignmentMessage::JobAssignmentMessage()
    : ZunMessage(Type::JobAssignment)
{
}

// The copy has to come first: it brings in the directories as the caller spelled them, and the two
// setters then overwrite them with the converted form. In the opposite order the copy would undo
// the conversion.
void JobAssignmentMessage::setSettings(const JobSettings& settings)
{
    m_settings = settings;
    setDetectedGlassesGlareDirectory(settings.detectedGlassesGlareDirectory);
    setRemovedGlassesGlareDirectory(settings.removedGlassesGlareDirectory);
}

void JobAssignmentMessage::setDetectedGlassesGlareDirectory(const QString& dir)
{
    // On Windows "C:\out\glare" is kept as "C:/out/glare"; on platforms whose separator is already
    // a slash the text stays as it is.
    m_settings.detectedGlassesGlareDirectory = QDir::fromNativeSeparators(dir);
}

void JobAssignmentMessage::setRemovedGlassesGlareDirectory(const QString& dir)
{
    m_settings.removedGlassesGlareDirectory = QDir::fromNativeSeparators(dir);
}

void JobAssignmentMessage::read(QDataStream& stream)
{
    ZunMessage::read(stream);
    readString(stream, m_inputFile);
    readString(stream, m_outputFile);
    readString(stream, m_originalFileName);
    readString(stream, m_settings.presetGroup);
    readString(stream, m_settings.presetName);
    readInt(stream, m_settings.jpegQuality);
    readInt(stream, m_settings.colorSpaceMode);
    // The job id sits between the integers, not beside the file names, although it is a member of
    // the message and not of the settings.
    stream >> m_jobId;
    readEnum(stream, m_settings.contentRejection);
    readStringList(stream, m_packFiles);
    stream >> m_settings.useScenePreset >> m_settings.useCropPreset;
    readString(stream, m_settings.cropPresetName);
    readEnum(stream, m_settings.resizeMode);
    readInt(stream, m_settings.resizeValue);
    stream >> m_settings.useCorrection >> m_settings.removeBackground >> m_settings.removeGlassesGlare >> m_settings.detectGlassesGlare
           >> m_settings.saveDetectedGlassesGlare;
    // Stored as it arrives, without the setter: the separators were converted on the sending side.
    readString(stream, m_settings.detectedGlassesGlareDirectory);
    stream >> m_settings.saveRemovedGlassesGlare;
    readString(stream, m_settings.removedGlassesGlareDirectory);
    readString(stream, m_settings.cloudApiKey);
    readString(stream, m_settings.aiUpscaleModel);
    readEnum(stream, m_settings.aiUpscaleMethod);
    readInt(stream, m_settings.aiUpscaleValue);
    readString(stream, m_settings.bgColor);
    stream >> m_settings.aiUpscaleEnabled;
    readString(stream, m_settings.bgFileKey);
}

void JobAssignmentMessage::toDataStream(QDataStream& stream) const
{
    ZunMessage::toDataStream(stream);
    // The casts fix the width at 32 bits; an enum streamed without one would take the size of its
    // underlying type.
    stream << m_inputFile << m_outputFile << m_originalFileName << m_settings.presetGroup << m_settings.presetName
           << qint32(m_settings.jpegQuality) << qint32(m_settings.colorSpaceMode) << m_jobId
           << static_cast<qint32>(m_settings.contentRejection) << m_packFiles << m_settings.useScenePreset
           << m_settings.useCropPreset << m_settings.cropPresetName << static_cast<qint32>(m_settings.resizeMode)
           << qint32(m_settings.resizeValue) << m_settings.useCorrection << m_settings.removeBackground << m_settings.removeGlassesGlare
           << m_settings.detectGlassesGlare << m_settings.saveDetectedGlassesGlare << m_settings.detectedGlassesGlareDirectory
           << m_settings.saveRemovedGlassesGlare << m_settings.removedGlassesGlareDirectory << m_settings.cloudApiKey
           << m_settings.aiUpscaleModel << static_cast<qint32>(m_settings.aiUpscaleMethod) << qint32(m_settings.aiUpscaleValue)
           << m_settings.bgColor << m_settings.aiUpscaleEnabled << m_settings.bgFileKey;
}

// One entry for each value this class streams, without the base's part. For example, the five Bool
// entries in a row after the two resize integers stand for useCorrection to
// saveDetectedGlassesGlare.
const std::vector<ZunMessage::WireField>& JobAssignmentMessage::wireFields() const
{
    // In the order read() and toDataStream() use.
    static const std::vector<WireField> fields = {
        WireField::String, WireField::String, WireField::String, WireField::String,
        WireField::String, WireField::Int32, WireField::Int32, WireField::Uuid, WireField::Int32,
        WireField::StringList, WireField::Bool, WireField::Bool, WireField::String,
        WireField::Int32, WireField::Int32, WireField::Bool, WireField::Bool, WireField::Bool,
        WireField::Bool, WireField::Bool, WireField::String, WireField::Bool, WireField::String,
        WireField::String, WireField::String, WireField::Int32, WireField::Int32,
        WireField::String, WireField::Bool, WireField::String,
    };
    return fields;
}
