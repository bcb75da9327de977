#pragma once

#include "messages/JobSettingEnums.h"
#include "messages/ZunMessage.h"

// Server to worker: one job with every per-channel switch. The wire order of the fields is fixed
// by the peers and groups neither by type nor by topic; read() and toDataStream() follow it.
class JobAssignmentMessage : public ZunMessage
{
public:
    JobAssignmentMessage();
    ~JobAssignmentMessage() override = default;

    QString inputFile() const { return m_inputFile; }
    void setInputFile(const QString& path) { m_inputFile = path; }
    QString outputFile() const { return m_outputFile; }
    void setOutputFile(const QString& path) { m_outputFile = path; }
    QString originalFileName() const { return m_originalFileName; }
    void setOriginalFileName(const QString& name) { m_originalFileName = name; }
    QString presetGroup() const { return m_presetGroup; }
    QString presetName() const { return m_presetName; }
    void setPreset(const QString& group, const QString& name)
    {
        m_presetGroup = group;
        m_presetName = name;
    }
    int jpegQuality() const { return m_jpegQuality; }
    void setJpegQuality(int quality) { m_jpegQuality = quality; }
    int colorSpaceMode() const { return m_colorSpaceMode; }   // 0 keep the input's, 1 sRGB
    void setColorSpaceMode(int mode) { m_colorSpaceMode = mode; }
    QUuid jobId() const { return m_jobId; }
    void setJobId(const QUuid& id) { m_jobId = id; }
    ContentRejection contentRejection() const { return m_contentRejection; }
    void setContentRejection(ContentRejection mode) { m_contentRejection = mode; }
    QStringList packFiles() const { return m_packFiles; }
    void setPackFiles(const QStringList& files) { m_packFiles = files; }
    bool useScenePreset() const { return m_useScenePreset; }
    void setUseScenePreset(bool on) { m_useScenePreset = on; }
    bool useCropPreset() const { return m_useCropPreset; }
    void setUseCropPreset(bool on) { m_useCropPreset = on; }
    QString cropPresetName() const { return m_cropPresetName; }
    void setCropPresetName(const QString& name) { m_cropPresetName = name; }
    ResizeMode resizeMode() const { return m_resizeMode; }
    int resizeValue() const { return m_resizeValue; }   // percent for Scale, pixels otherwise
    void setResizeMode(ResizeMode mode, int value)
    {
        m_resizeMode = mode;
        m_resizeValue = value;
    }
    bool useCorrection() const { return m_useCorrection; }
    void setUseCorrection(bool on) { m_useCorrection = on; }
    bool removeBackground() const { return m_removeBackground; }
    void setRemoveBackground(bool on) { m_removeBackground = on; }
    bool removeGlassesGlare() const { return m_removeGlassesGlare; }
    void setRemoveGlassesGlare(bool on) { m_removeGlassesGlare = on; }
    bool detectGlassesGlare() const { return m_detectGlassesGlare; }
    void setDetectGlassesGlare(bool on) { m_detectGlassesGlare = on; }
    bool saveDetectedGlassesGlare() const { return m_saveDetectedGlassesGlare; }
    void setSaveDetectedGlassesGlare(bool on) { m_saveDetectedGlassesGlare = on; }
    QString detectedGlassesGlareDirectory() const { return m_detectedGlassesGlareDirectory; }
    void setDetectedGlassesGlareDirectory(const QString& dir);
    bool saveRemovedGlassesGlare() const { return m_saveRemovedGlassesGlare; }
    void setSaveRemovedGlassesGlare(bool on) { m_saveRemovedGlassesGlare = on; }
    QString removedGlassesGlareDirectory() const { return m_removedGlassesGlareDirectory; }
    void setRemovedGlassesGlareDirectory(const QString& dir);
    QString cloudApiKey() const { return m_cloudApiKey; }
    void setCloudApiKey(const QString& key) { m_cloudApiKey = key; }
    QString aiUpscaleModel() const { return m_aiUpscaleModel; }
    void setAiUpscaleModel(const QString& model) { m_aiUpscaleModel = model; }
    AiUpscaleMethod aiUpscaleMethod() const { return m_aiUpscaleMethod; }
    void setAiUpscaleMethod(AiUpscaleMethod method) { m_aiUpscaleMethod = method; }
    int aiUpscaleValue() const { return m_aiUpscaleValue; }
    void setAiUpscaleValue(int value) { m_aiUpscaleValue = value; }
    QString bgColor() const { return m_bgColor; }
    void setBgColor(const QString& color) { m_bgColor = color; }
    bool aiUpscaleEnabled() const { return m_aiUpscaleEnabled; }
    void setAiUpscaleEnabled(bool on) { m_aiUpscaleEnabled = on; }
    QString bgFileKey() const { return m_bgFileKey; }
    void setBgFileKey(const QString& key) { m_bgFileKey = key; }

    void read(QDataStream& stream) override;
    void toDataStream(QDataStream& stream) const override;
    const std::vector<WireField>& wireFields() const override;

private:
    QString m_inputFile;
    QString m_outputFile;
    QString m_originalFileName;
    QString m_presetGroup;
    QString m_presetName;
    int m_jpegQuality = 0;
    int m_colorSpaceMode = 0;
    QUuid m_jobId;
    ContentRejection m_contentRejection = ContentRejection::None;
    QStringList m_packFiles;   // non-empty only for a PDF repack job
    bool m_useScenePreset = false;
    bool m_useCropPreset = false;
    QString m_cropPresetName;
    ResizeMode m_resizeMode = ResizeMode::None;
    int m_resizeValue = 0;
    bool m_useCorrection = true;
    bool m_removeBackground = false;
    bool m_removeGlassesGlare = false;
    bool m_detectGlassesGlare = false;
    bool m_saveDetectedGlassesGlare = false;
    QString m_detectedGlassesGlareDirectory;
    bool m_saveRemovedGlassesGlare = false;
    QString m_removedGlassesGlareDirectory;
    QString m_cloudApiKey;
    QString m_aiUpscaleModel = QStringLiteral("auto");
    AiUpscaleMethod m_aiUpscaleMethod = AiUpscaleMethod::Scale;
    int m_aiUpscaleValue = 0;
    QString m_bgColor;
    bool m_aiUpscaleEnabled = false;
    QString m_bgFileKey;
};
