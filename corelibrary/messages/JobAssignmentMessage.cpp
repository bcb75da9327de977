#include "messages/JobAssignmentMessage.h"

#include <QDir>

namespace {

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

void JobAssignmentMessage::setDetectedGlassesGlareDirectory(const QString& dir)
{
    m_detectedGlassesGlareDirectory = QDir::fromNativeSeparators(dir);
}

void JobAssignmentMessage::setRemovedGlassesGlareDirectory(const QString& dir)
{
    m_removedGlassesGlareDirectory = QDir::fromNativeSeparators(dir);
}

void JobAssignmentMessage::read(QDataStream& stream)
{
    ZunMessage::read(stream);
    readString(stream, m_inputFile);
    readString(stream, m_outputFile);
    readString(stream, m_originalFileName);
    readString(stream, m_presetGroup);
    readString(stream, m_presetName);
    readInt(stream, m_jpegQuality);
    readInt(stream, m_colorSpaceMode);
    stream >> m_jobId;
    readEnum(stream, m_contentRejection);
    readStringList(stream, m_packFiles);
    stream >> m_useScenePreset >> m_useCropPreset;
    readString(stream, m_cropPresetName);
    readEnum(stream, m_resizeMode);
    readInt(stream, m_resizeValue);
    stream >> m_useCorrection >> m_removeBackground >> m_removeGlassesGlare >> m_detectGlassesGlare
           >> m_saveDetectedGlassesGlare;
    readString(stream, m_detectedGlassesGlareDirectory);
    stream >> m_saveRemovedGlassesGlare;
    readString(stream, m_removedGlassesGlareDirectory);
    readString(stream, m_cloudApiKey);
    readString(stream, m_aiUpscaleModel);
    readEnum(stream, m_aiUpscaleMethod);
    readInt(stream, m_aiUpscaleValue);
    readString(stream, m_bgColor);
    stream >> m_aiUpscaleEnabled;
    readString(stream, m_bgFileKey);
}

void JobAssignmentMessage::toDataStream(QDataStream& stream) const
{
    ZunMessage::toDataStream(stream);
    stream << m_inputFile << m_outputFile << m_originalFileName << m_presetGroup << m_presetName
           << qint32(m_jpegQuality) << qint32(m_colorSpaceMode) << m_jobId
           << static_cast<qint32>(m_contentRejection) << m_packFiles << m_useScenePreset
           << m_useCropPreset << m_cropPresetName << static_cast<qint32>(m_resizeMode)
           << qint32(m_resizeValue) << m_useCorrection << m_removeBackground << m_removeGlassesGlare
           << m_detectGlassesGlare << m_saveDetectedGlassesGlare << m_detectedGlassesGlareDirectory
           << m_saveRemovedGlassesGlare << m_removedGlassesGlareDirectory << m_cloudApiKey
           << m_aiUpscaleModel << static_cast<qint32>(m_aiUpscaleMethod) << qint32(m_aiUpscaleValue)
           << m_bgColor << m_aiUpscaleEnabled << m_bgFileKey;
}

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
