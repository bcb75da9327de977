#pragma once
// The channel's log level as three exclusive buttons: errors only, errors and finished
// corrections, everything.

#include "settings/ChannelSettingsComponentWidget.h"

class QPushButton;

class LogLevelWidget : public ChannelSettingsComponentWidget
{
    Q_OBJECT
public:
    explicit LogLevelWidget(QWidget* parent = nullptr);

    void readChannel(const Channel* channel) override;
    void fillChannel(Channel* channel) override;

private:
    QPushButton* m_level1 = nullptr;
    QPushButton* m_level2 = nullptr;
    QPushButton* m_level3 = nullptr;
};
