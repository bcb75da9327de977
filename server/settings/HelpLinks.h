#pragma once
// The maker's help pages behind the "Read more about ..." links of the settings editor. Each
// address can be replaced through the configuration map (Environment::configString), like the
// application's other help addresses.

#include <QString>

namespace settings {

enum class HelpTopic {
    TargetChannelSettings,
    HotFolderPaths,
    EnhancementPresets,
    AutoCrop,
    GlassesGlareDetector,
    CloudTools,
    CompletionFile,
    TriggerFiles,
    ImageSkipping,
    Downsizing,
    ApiKey,
};

QString helpUrl(HelpTopic topic);
// An anchor to the topic's page whose text is coloured as the style's links are (#03C7A7).
QString helpLink(HelpTopic topic, const QString& text);

}  // namespace settings
