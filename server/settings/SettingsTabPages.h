/*
 * Declares pages that share the base EditorPage and differ in the editors they hold and the hooks
 * they override. A page keeps pointers to the editors it still needs after construction, to hand
 * them a manager or to check them; the input and output settings pages keep none. The cloud tools
 * page and the output settings page hold no pointer to each other, so what one has to tell or ask
 * of the other leaves as a signal that their owner must connect.
 */
#pragma once
// The six tab pages of the settings drawer: each lays out a few editors side by side in columns,
// passes readChannel, fillChannel and validate on to them in a fixed order and gathers their
// changes. The folder paths and input settings pages come in a hot-folder (Watch) and a target
// (Mark) variant.

#include "channels/MarkChannel.h"
#include "settings/EditorPage.h"

class AiUpscaleWidget;
class ChannelManager;
class CloudApiKeyWidget;
class CropPresetManager;
class FolderPathsInputOutputRejectedWidget;
class FolderPathsOriginalsWidget;
class FolderPathsOutputModeWidget;
class GeneralChannelNameWidget;
class InputSettingsFormatsWidget;
class OutputSettingsResizeWidget;
class PresetManager;
class TargetFolderStack;
class ToolsAutoCropWidget;
class ToolsCloudWidget;
class ToolsEnhancementWidget;

class GeneralTabWidget : public EditorPage
{
    Q_OBJECT
public:
    explicit GeneralTabWidget(QWidget* parent = nullptr);
    void setChannelManager(ChannelManager* manager);

private:
    GeneralChannelNameWidget* m_name;
};

// Overrides validate() as a whole, where the hot-folder variant only adds a crossCheck(). The
// folder editors sit inside a TargetFolderStack, which is a QStackedWidget and not an editor
// itself, and which has to leave the hidden page out of the check.
class MarkChannelFolderPathsTabWidget : public EditorPage
{
    Q_OBJECT
public:
    explicit MarkChannelFolderPathsTabWidget(QWidget* parent = nullptr);
    void setChannelManager(ChannelManager* manager);
    MarkChannel::OutputMode outputMode() const;
    QString validate() override;

private:
    FolderPathsOutputModeWidget* m_mode;
    TargetFolderStack* m_stack;
};

class WatchChannelFolderPathsTabWidget : public EditorPage
{
    Q_OBJECT
public:
    explicit WatchChannelFolderPathsTabWidget(QWidget* parent = nullptr);
    void setChannelManager(ChannelManager* manager);

protected:
    QString crossCheck() override;

private:
    FolderPathsInputOutputRejectedWidget* m_folders;
    FolderPathsOriginalsWidget* m_originals;
};

class LocalToolsTabWidget : public EditorPage
{
    Q_OBJECT
public:
    explicit LocalToolsTabWidget(QWidget* parent = nullptr);
    void setPresetManager(PresetManager* manager);
    void setCropPresetManager(CropPresetManager* manager);

private:
    ToolsEnhancementWidget* m_enhancement;
    ToolsAutoCropWidget* m_autoCrop;
};

class CloudToolsTabWidget : public EditorPage
{
    Q_OBJECT
public:
    explicit CloudToolsTabWidget(QWidget* parent = nullptr);

signals:
    // The two requests ask for a change in editors that this page doesn't own; emitting them
    // alters nothing here.
    void turnOffGlassesGlareDetectorRequested();
    void turnOffDownsizeRequested();
    void glassesGlareRemovalActiveChanged(bool active);
    void upscaleActiveChanged(bool active);

protected:
    QString crossCheck() override;

private:
    CloudApiKeyWidget* m_key;
    ToolsCloudWidget* m_cloud;
    AiUpscaleWidget* m_upscale;
};

class MarkChannelInputSettingsTabWidget : public EditorPage
{
    Q_OBJECT
public:
    explicit MarkChannelInputSettingsTabWidget(QWidget* parent = nullptr);
};

class WatchChannelInputSettingsTabWidget : public EditorPage
{
    Q_OBJECT
public:
    explicit WatchChannelInputSettingsTabWidget(QWidget* parent = nullptr);
};

// Counterpart of CloudToolsTabWidget in the exchange about upscaling and downsizing: it reports
// its own state and asks for the other to be turned off.
class OutputSettingsTabWidget : public EditorPage
{
    Q_OBJECT
public:
    explicit OutputSettingsTabWidget(QWidget* parent = nullptr);

signals:
    void turnOffAiUpscaleRequested();
    void downsizeActiveChanged(bool active);
};
