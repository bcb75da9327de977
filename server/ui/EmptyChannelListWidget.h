#pragma once
// The welcome panel, shown in place of the channel table while no channel exists: an illustration,
// a welcome title and subtitle, and one card per kind of channel. A click on a card asks for a new
// channel of that kind; the panel itself creates nothing.

#include "channels/Channel.h"

#include <QWidget>

class EmptyChannelListWidgetItem;
class QLabel;

class EmptyChannelListWidget : public QWidget
{
    Q_OBJECT
public:
    explicit EmptyChannelListWidget(QWidget* parent = nullptr);

    EmptyChannelListWidgetItem* hotFolderItem() const { return m_hotFolderItem; }
    EmptyChannelListWidgetItem* targetChannelItem() const { return m_targetChannelItem; }

signals:
    void createChannel(Channel::Type channelType);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Sizes the picture to the height the title, subtitle and cards leave, up to its full 318
    // pixels, and hides it when too little is left: nothing overlaps down to the window's minimum.
    void fitPicture();

    QLabel* m_image = nullptr;
    EmptyChannelListWidgetItem* m_hotFolderItem = nullptr;
    EmptyChannelListWidgetItem* m_targetChannelItem = nullptr;
};
