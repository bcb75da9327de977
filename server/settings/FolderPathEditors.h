#pragma once
// The editors of where a channel's files live: the auto-setup button that makes a hot folder's
// standard folders under one base folder, the input, output and rejected folders with the checks
// that keep hot-folder channels from sharing their input or feeding each other in a circle, the
// folder for kept originals, and a target channel's choice between correcting in place and
// writing new files.

#include "channels/Channel.h"
#include "channels/MarkChannel.h"
#include "settings/ChannelSettingsComponentWidget.h"

class ChannelManager;
class FolderPathWidget;
class QComboBox;
class QPushButton;
class QRadioButton;

class FolderPathsAutoSetupWidget : public ChannelSettingsComponentWidget
{
    Q_OBJECT
public:
    explicit FolderPathsAutoSetupWidget(QWidget* parent = nullptr);

    void setChannelType(Channel::Type type) { m_channelType = type; }
    void setChannelName(const QString& name) { m_channelName = name; }

    void readChannel(const Channel*) override {}
    void fillChannel(Channel*) override {}

signals:
    void inputFolderPathChanged(const QString& path);
    void outputFolderPathChanged(const QString& path);
    void originalsFolderPathChanged(const QString& path);
    void rejectedFolderPathChanged(const QString& path);

private:
    void autoSetup();

    Channel::Type m_channelType = Channel::Type::Watch;
    QString m_channelName;
};

class FolderPathsInputOutputRejectedWidget : public ChannelSettingsComponentWidget
{
    Q_OBJECT
public:
    explicit FolderPathsInputOutputRejectedWidget(QWidget* parent = nullptr);

    QString inputFolderPath() const;
    QString outputFolderPath() const;
    QString rejectedFolderPath() const;
    void setInputFolderPath(const QString& path);
    void setOutputFolderPath(const QString& path);
    void setRejectedFolderPath(const QString& path);
    void setInputFolderVisible(bool visible);
    void setEnableShowFolder(bool enable);
    void setEnableSelectFolder(bool enable);
    void setInputFolderHasError(bool hasError);
    void setOutputFolderHasError(bool hasError);
    void setRejectedFolderHasError(bool hasError);
    void setChannelManager(ChannelManager* manager) { m_channelManager = manager; }
    // A hot-folder channel made without reading one (the wizard, the duplicate dialog) needs an
    // input folder too; off by default, where an empty input passes until a channel is read.
    void setInputRequired(bool required) { m_inputRequired = required; }

    void readChannel(const Channel* channel) override;
    void fillChannel(Channel* channel) override;
    QString validate() override;

private:
    bool inputIsCyclic(const QString& input) const;

    FolderPathWidget* m_input;
    FolderPathWidget* m_output;
    FolderPathWidget* m_rejected;
    ChannelManager* m_channelManager = nullptr;
    const Channel* m_channel = nullptr;
    bool m_inputRequired = false;
};

class FolderPathsOriginalsWidget : public ChannelSettingsComponentWidget
{
    Q_OBJECT
public:
    explicit FolderPathsOriginalsWidget(QWidget* parent = nullptr);

    QString originalsFolderPath() const;
    void setOriginalsFolderPath(const QString& path);
    bool originalsEnabled() const;
    void setOriginalsEnabled(bool enabled);
    void setOriginalsFolderHasError(bool hasError);
    void setEnableShowFolder(bool enable);
    void setEnableSelectFolder(bool enable);

    void readChannel(const Channel* channel) override;
    void fillChannel(Channel* channel) override;
    QString validate() override;

private:
    QRadioButton* m_switch;
    FolderPathWidget* m_folder;
};

class FolderPathsOutputModeWidget : public ChannelSettingsComponentWidget
{
    Q_OBJECT
public:
    explicit FolderPathsOutputModeWidget(QWidget* parent = nullptr);

    MarkChannel::OutputMode outputMode() const;

    void readChannel(const Channel* channel) override;
    void fillChannel(Channel* channel) override;

signals:
    void outputModeChanged(MarkChannel::OutputMode outputMode);

private:
    QComboBox* m_comboBox;
};
