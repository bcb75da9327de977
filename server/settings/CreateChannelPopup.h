#pragma once
// The small pop-up under the channel list's add button that offers the two kinds of channel.

#include "channels/Channel.h"

#include <QFrame>

class CreateChannelPopupItem;
class QPoint;

class CreateChannelPopup : public QFrame
{
    Q_OBJECT
public:
    explicit CreateChannelPopup(QWidget* parent);

    static constexpr int PopupWidth = 520;
    static constexpr int PopupHeight = 140;

    // Right edge at the point's x, top 2 px below it (global coordinates); then shows the pop-up.
    void showAt(const QPoint& globalPoint);

signals:
    void createChannel(Channel::Type channelType);

protected:
    void paintEvent(QPaintEvent* event) override;
};
