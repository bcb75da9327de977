#pragma once
// The channel's logging switch. It reports every toggle, whether the user's or a read channel's,
// so that the Logs tab can dim its view while logging is off.

#include "settings/ChannelSettingsComponentWidget.h"

class QRadioButton;

class LogEnablerWidget : public ChannelSettingsComponentWidget
{
    Q_OBJECT
public:
    explicit LogEnablerWidget(QWidget* parent = nullptr);

    void readChannel(const Channel* channel) override;
    void fillChannel(Channel* channel) override;

signals:
    void changed(bool enabled);

private:
    QRadioButton* m_switch = nullptr;
};
