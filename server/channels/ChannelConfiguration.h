#pragma once
// Value snapshots of one channel's settings, taken at one moment: for validation (the messages an
// invalid channel shows), for change detection in the settings editor (operator!=), and as a
// stable input for work done away from the channel (the hot-folder scan, the channel graph).

#include "channels/Channel.h"
#include "channels/MarkChannel.h"
#include "channels/WatchChannel.h"

// The settings both kinds share, copied alike and compared by the same rules.
struct CommonChannelSettings
{
    explicit CommonChannelSettings(const Channel& channel);
    bool operator==(const CommonChannelSettings& other) const;

    QString name;
    QString description;
    bool autoStart;
    bool usePreset;
    QString presetGroup;
    QString presetName;
    QString outputDirectory;
    QString rejectedDirectory;
    bool preserveOriginalFiles;
    QString originalFilesDirectory;
    Channel::OutputFormat outputFormat;
    Channel::OutputColorSpace outputColorSpace;
    int jpegQuality;
    ContentRejection contentRejection;
    FileTypes acceptedFileTypes;
    bool useCropPreset;
    QString cropPresetName;
    ResizeMode resizeMode;
    int resizeValue;
    bool removeBackground;
    QString bgColor;
    QString bgFileKey;
    QString bgFileName;
    QString bgFileBase64;
    QDateTime bgFileUploadTimestamp;
    bool removeGlassesGlare;
    bool detectGlassesGlare;
    bool saveDetectedGlassesGlare;
    QString detectedGlassesGlareDirectory;
    bool saveRemovedGlassesGlare;
    QString removedGlassesGlareDirectory;
    QString cloudApiKey;
    bool aiUpscaleEnabled;
    QString aiUpscaleModel;
    AiUpscaleMethod aiUpscaleMethod;
    int aiUpscaleValue;
    Logger::Level logLevel;
    bool loggingEnabled;
    const Channel* channel;
    PresetLookup* presetManager;
    ChannelManager* channelManager;
    CropPresetLookup* cropPresetManager;
};

class WatchChannelConfiguration
{
public:
    explicit WatchChannelConfiguration(const WatchChannel& channel);

    bool operator==(const WatchChannelConfiguration& other) const;
    bool operator!=(const WatchChannelConfiguration& other) const { return !(*this == other); }

    bool isCoherent(QStringList* errors) const;
    bool isValid(QStringList* errors) const;
    bool foldersSelected() const;
    bool foldersExist() const;
    bool createFolders() const;
    // The folders the channel needs: watched, output, rejected, then originals and glare folders
    // where they are used.
    QStringList requiredFolders() const;

    CommonChannelSettings common;
    QString watchedDirectory;
    WatchChannel::MonitoringMode monitoringMode;
    QString startTriggerFileName;
    QString stopTriggerFileName;
};

class MarkChannelConfiguration
{
public:
    explicit MarkChannelConfiguration(const MarkChannel& channel);

    bool operator==(const MarkChannelConfiguration& other) const;
    bool operator!=(const MarkChannelConfiguration& other) const { return !(*this == other); }

    bool isCoherent(QStringList* errors) const;
    bool isValid(QStringList* errors) const;
    bool foldersSelected() const;
    bool foldersExist() const;
    bool createFolders() const;
    // An existing, writable folder.
    static bool isValidPath(const QString& path, bool check);

    CommonChannelSettings common;
    MarkChannel::OutputMode outputMode;
    QString completionFileName;

private:
    QStringList requiredFolders() const;
};
