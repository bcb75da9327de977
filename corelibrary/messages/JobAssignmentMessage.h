/*
 * Holds what a worker needs for one job: the file paths, the job id, the pack files and a
 * JobSettings with the switches. The sender fills it through the setters, or hands over all the
 * switches at once with setSettings(), and then streams it with toDataStream(); the receiver
 * rebuilds it with read() and uses the getters. Most setters store the value unchanged and check
 * nothing, while the two for the glare directories also convert separators.
 */
#pragma once

#include "messages/JobSettings.h"
#include "messages/ZunMessage.h"

// Server to worker: one job with every per-channel switch. The wire order of the fields is fixed
// by the peers and groups neither by type nor by topic; read() and toDataStream() follow it.
class JobAssignmentMessage : public ZunMessage
{
public:
    // Fixes the message type; the fields are filled afterwards, by the setters or by read().
    JobAssignmentMessage();
    ~JobAssignmentMessage() override = default;

    QString inputFile() const { return m_inputFile; }
    void setInputFile(const QString& path) { m_inputFile = path; }
    QString outputFile() const { return m_outputFile; }
    void setOutputFile(const QString& path) { m_outputFile = path; }
    QString originalFileName() const { return m_originalFileName; }
    void setOriginalFileName(const QString& name) { m_originalFileName = name; }
    // Every per-channel switch at once, as the server's job keeps them.
    const JobSettings& settings() const { return m_settings; }
    // Replaces every switch, including those set one by one before, so single setters that should
    // win must be called after it. The file names, job id and pack files are untouched. It is
    // defined out of line because the directories need converting after the copy.
    void setSettings(const JobSettings& settings);
    QString presetGroup() const { return m_settings.presetGroup; }
    QString presetName() const { return m_settings.presetName; }
    // Group and name are set together, so a new name is not left paired with the group of an
    // earlier preset.
    void setPreset(const QString& group, const QString& name)
    {
        m_settings.presetGroup = group;
        m_settings.presetName = name;
    }
    int jpegQuality() const { return m_settings.jpegQuality; }
    // Stored as given, with no clamping to a quality range here.
    void setJpegQuality(int quality) { m_settings.jpegQuality = quality; }
    int colorSpaceMode() const { return m_settings.colorSpaceMode; }   // 0 keep the input's, 1 sRGB
    void setColorSpaceMode(int mode) { m_settings.colorSpaceMode = mode; }
    QUuid jobId() const { return m_jobId; }
    // Until this is called the id is the null QUuid, which is streamed like any other.
    void setJobId(const QUuid& id) { m_jobId = id; }
    ContentRejection contentRejection() const { return m_settings.contentRejection; }
    void setContentRejection(ContentRejection mode) { m_settings.contentRejection = mode; }
    QStringList packFiles() const { return m_packFiles; }
    void setPackFiles(const QStringList& files) { m_packFiles = files; }
    bool useScenePreset() const { return m_settings.useScenePreset; }
    // The flag and the preset names are independent here: switching it off does not clear the
    // group or name, and both are still sent.
    void setUseScenePreset(bool on) { m_settings.useScenePreset = on; }
    bool useCropPreset() const { return m_settings.useCropPreset; }
    void setUseCropPreset(bool on) { m_settings.useCropPreset = on; }
    QString cropPresetName() const { return m_settings.cropPresetName; }
    void setCropPresetName(const QString& name) { m_settings.cropPresetName = name; }
    ResizeMode resizeMode() const { return m_settings.resizeMode; }
    int resizeValue() const { return m_settings.resizeValue; }   // percent for Scale, pixels otherwise
    // Takes both because the number means nothing without its mode: 50 is half the size under
    // Scale but fifty pixels under the other modes.
    void setResizeMode(ResizeMode mode, int value)
    {
        m_settings.resizeMode = mode;
        m_settings.resizeValue = value;
    }
    bool useCorrection() const { return m_settings.useCorrection; }
    void setUseCorrection(bool on) { m_settings.useCorrection = on; }
    bool removeBackground() const { return m_settings.removeBackground; }
    void setRemoveBackground(bool on) { m_settings.removeBackground = on; }
    bool removeGlassesGlare() const { return m_settings.removeGlassesGlare; }
    void setRemoveGlassesGlare(bool on) { m_settings.removeGlassesGlare = on; }
    bool detectGlassesGlare() const { return m_settings.detectGlassesGlare; }
    void setDetectGlassesGlare(bool on) { m_settings.detectGlassesGlare = on; }
    bool saveDetectedGlassesGlare() const { return m_settings.saveDetectedGlassesGlare; }
    void setSaveDetectedGlassesGlare(bool on) { m_settings.saveDetectedGlassesGlare = on; }
    QString detectedGlassesGlareDirectory() const { return m_settings.detectedGlassesGlareDirectory; }
    // Converts native separators to forward slashes, so the getter may return a different spelling
    // from the one passed in.
    void setDetectedGlassesGlareDirectory(const QString& dir);
    bool saveRemovedGlassesGlare() const { return m_settings.saveRemovedGlassesGlare; }
    // Changes the flag only; the directory is set separately and travels whether the flag is on or
    // off.
    void setSaveRemovedGlassesGlare(bool on) { m_settings.saveRemovedGlassesGlare = on; }
    QString removedGlassesGlareDirectory() const { return m_settings.removedGlassesGlareDirectory; }
    void setRemovedGlassesGlareDirectory(const QString& dir);
    QString cloudApiKey() const { return m_settings.cloudApiKey; }
    void setCloudApiKey(const QString& key) { m_settings.cloudApiKey = key; }
    QString aiUpscaleModel() const { return m_settings.aiUpscaleModel; }
    void setAiUpscaleModel(const QString& model) { m_settings.aiUpscaleModel = model; }
    AiUpscaleMethod aiUpscaleMethod() const { return m_settings.aiUpscaleMethod; }
    // Unlike setResizeMode(), this leaves the accompanying number alone; setAiUpscaleValue() has
    // to be called as well when both change.
    void setAiUpscaleMethod(AiUpscaleMethod method) { m_settings.aiUpscaleMethod = method; }
    int aiUpscaleValue() const { return m_settings.aiUpscaleValue; }
    void setAiUpscaleValue(int value) { m_settings.aiUpscaleValue = value; }
    QString bgColor() const { return m_settings.bgColor; }
    void setBgColor(const QString& color) { m_settings.bgColor = color; }
    bool aiUpscaleEnabled() const { return m_settings.aiUpscaleEnabled; }
    void setAiUpscaleEnabled(bool on) { m_settings.aiUpscaleEnabled = on; }
    QString bgFileKey() const { return m_settings.bgFileKey; }
    void setBgFileKey(const QString& key) { m_settings.bgFileKey = key; }

    // Overwrites the fields in place, so a message object that is read into again takes the new
    // values for all that is on the wire.
    void read(QDataStream& stream) override;
    void toDataStream(QDataStream& stream) const override;
    // Describes the layout of this class's fields as a list of types; the list is shared by all
    // instances, so the reference stays valid after the message is gone.
    const std::vector<WireField>& wireFields() const override;

private:
    QString m_inputFile;
    QString m_outputFile;
    QString m_originalFileName;
    QUuid m_jobId;
    QStringList m_packFiles;   // non-empty only for a PDF repack job
    // A member added to JobSettings is copied by setSettings() at once, but reaches the other
    // process only when read(), toDataStream() and wireFields() are extended too, at the same
    // position in each.
    JobSettings m_settings;
};
