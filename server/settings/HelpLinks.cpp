/*
 * Turns a help topic into the address of its page, and that address into a coloured rich-text
 * link. helpLink goes through helpUrl, so a configured replacement address reaches links too.
 */
#include "settings/HelpLinks.h"

#include "environment/Environment.h"

namespace settings {

QString helpUrl(HelpTopic topic)
{
    const char* page = "";
    switch (topic) {
    case HelpTopic::TargetChannelSettings: page = "target-channel-settings"; break;
    case HelpTopic::HotFolderPaths: page = "hot-folder-paths"; break;
    case HelpTopic::EnhancementPresets: page = "enhancement-presets"; break;
    case HelpTopic::AutoCrop: page = "auto-crop"; break;
    case HelpTopic::GlassesGlareDetector: page = "glasses-glare-detector"; break;
    case HelpTopic::CloudTools: page = "cloud-tools"; break;
    case HelpTopic::CompletionFile: page = "completion-file"; break;
    case HelpTopic::TriggerFiles: page = "trigger-files"; break;
    case HelpTopic::ImageSkipping: page = "image-skipping"; break;
    case HelpTopic::Downsizing: page = "downsizing"; break;
    case HelpTopic::ApiKey: page = "cloud-api-key"; break;
    }
    // The address is joined before the lookup, so configString receives one complete text per
    // topic.
    return Environment::configString(QStringLiteral("https://support.lumivo.example/fleetrun/") + QLatin1String(page));
}

QString helpLink(HelpTopic topic, const QString& text)
{
    // The two-argument arg() fills both places in one pass, so a percent sign in the address is
    // not taken for a placeholder.
    return QStringLiteral("<a href=\"%1\"><span style=\"color:#03C7A7;\">%2</span></a>").arg(helpUrl(topic), text);
}

}  // namespace settings
