#pragma once
// The six pages of the create-channel wizard: the editors of the tab pages stacked in one column
// with an explanation beside them. They never show a stored channel; fillChannel writes what
// their editors hold. The hot-folder folder page also serves the duplicate-channel dialog.

#include "channels/MarkChannel.h"
#include "settings/EditorPage.h"
#include "settings/GlassesGlareEditors.h"

class AiUpscaleWidget;
class ChannelManager;
class CloudApiKeyWidget;
class CropPresetManager;
class FolderPathsAutoSetupWidget;
class FolderPathsInputOutputRejectedWidget;
class FolderPathsOriginalsWidget;
class FolderPathsOutputModeWidget;
class GeneralChannelNameWidget;
class PresetManager;
class QFrame;
class QLabel;
class TargetFolderStack;
class ToolsAutoCropWidget;
class ToolsCloudWidget;
class ToolsEnhancementWidget;

// Wizard pages show no channel: the editors keep the values they were built with.
class WizardPage : public EditorPage
{
    Q_OBJECT
public:
    explicit WizardPage(QWidget* parent = nullptr);
    void readChannel(const Channel* channel) override;
};

class GeneralWizardPageWidget : public WizardPage
{
    Q_OBJECT
public:
    explicit GeneralWizardPageWidget(QWidget* parent = nullptr);
    void setChannelManager(ChannelManager* manager);

signals:
    void channelNameChanged(const QString& name);

private:
    GeneralChannelNameWidget* m_name;
};

class MarkChannelFolderPathsWizardPageWidget : public WizardPage
{
    Q_OBJECT
public:
    explicit MarkChannelFolderPathsWizardPageWidget(QWidget* parent = nullptr);
    void setChannelManager(ChannelManager* manager);
    MarkChannel::OutputMode outputMode() const;
    QString validate() override;

private:
    FolderPathsOutputModeWidget* m_mode;
    TargetFolderStack* m_stack;
};

class WatchChannelFolderPathsWizardPageWidget : public WizardPage
{
    Q_OBJECT
public:
    explicit WatchChannelFolderPathsWizardPageWidget(QWidget* parent = nullptr);
    void setChannelManager(ChannelManager* manager);
    void fillChannel(Channel* channel) override;
    QString validate() override;

    bool glassesGlareSectionShown() const { return m_glare[0].shown; }

public slots:
    void setChannelName(const QString& name);
    void setOriginalsEnabled(bool enabled);
    void showGlassesGlareSubfolderWidget(GlassesGlareSubfolderWidget::Mode mode, const Channel* channel);

private:
    FolderPathsAutoSetupWidget* m_autoSetup;
    FolderPathsInputOutputRejectedWidget* m_folders;
    FolderPathsOriginalsWidget* m_originals;
    // The glasses-glare sections: the first one shown, and a second for a source that saves both
    // detected and removed glare images into folders of their own.
    struct GlareSection {
        QFrame* separator = nullptr;
        QLabel* heading = nullptr;
        GlassesGlareSubfolderWidget* editor = nullptr;
        bool shown = false;
    };
    GlareSection m_glare[2];
};

class ToolsWizardPageWidget : public WizardPage
{
    Q_OBJECT
public:
    explicit ToolsWizardPageWidget(QWidget* parent = nullptr);
    void setPresetManager(PresetManager* manager);
    void setCropPresetManager(CropPresetManager* manager);

private:
    ToolsEnhancementWidget* m_enhancement;
    ToolsAutoCropWidget* m_autoCrop;
};

class CloudToolsWizardPageWidget : public WizardPage
{
    Q_OBJECT
public:
    explicit CloudToolsWizardPageWidget(QWidget* parent = nullptr);

protected:
    QString crossCheck() override;

private:
    CloudApiKeyWidget* m_key;
    ToolsCloudWidget* m_cloud;
    AiUpscaleWidget* m_upscale;
};

class MarkChannelInputSettingsWizardPageWidget : public WizardPage
{
    Q_OBJECT
public:
    explicit MarkChannelInputSettingsWizardPageWidget(QWidget* parent = nullptr);
};

class WatchChannelInputSettingsWizardPageWidget : public WizardPage
{
    Q_OBJECT
public:
    explicit WatchChannelInputSettingsWizardPageWidget(QWidget* parent = nullptr);
};

class OutputSettingsWizardPageWidget : public WizardPage
{
    Q_OBJECT
public:
    explicit OutputSettingsWizardPageWidget(QWidget* parent = nullptr);
};
