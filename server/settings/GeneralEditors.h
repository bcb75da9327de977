#pragma once
// The editors of a channel's general settings: its name (unique among the channels), its
// description and whether it starts by itself when the server starts.

#include "settings/ChannelSettingsComponentWidget.h"

class ChannelManager;
class CustomLineEdit;
class CustomPlainTextEdit;
class QRadioButton;

class GeneralChannelNameWidget : public ChannelSettingsComponentWidget
{
    Q_OBJECT
public:
    explicit GeneralChannelNameWidget(QWidget* parent = nullptr);

    // The channels whose names a new name must not repeat.
    void setChannelManager(ChannelManager* manager) { m_channelManager = manager; }

    // Name lengths accepted, in characters.
    static constexpr int MinimumLength = 3;
    static constexpr int MaximumLength = 500;

    void readChannel(const Channel* channel) override;
    void fillChannel(Channel* channel) override;
    QString validate() override;

signals:
    void channelNameChanged(const QString& name);

private:
    CustomLineEdit* m_lineEdit;
    ChannelManager* m_channelManager = nullptr;
    const Channel* m_channel = nullptr;
};

class GeneralChannelDescriptionWidget : public ChannelSettingsComponentWidget
{
    Q_OBJECT
public:
    explicit GeneralChannelDescriptionWidget(QWidget* parent = nullptr);

    void readChannel(const Channel* channel) override;
    void fillChannel(Channel* channel) override;

private:
    CustomPlainTextEdit* m_textEdit;
};

class GeneralAutoStartWidget : public ChannelSettingsComponentWidget
{
    Q_OBJECT
public:
    explicit GeneralAutoStartWidget(QWidget* parent = nullptr);

    void readChannel(const Channel* channel) override;
    void fillChannel(Channel* channel) override;

private:
    QRadioButton* m_switch;
};
