/*
 * Offers two entries, one above the other, and turns a click on either into createChannel() with
 * the matching type. It creates no channel itself; whoever listens to the signal does the rest.
 */
#include "settings/CreateChannelPopup.h"

#include "settings/CreateChannelPopupItem.h"

#include <QPainter>
#include <QVBoxLayout>
#include <QVariant>

CreateChannelPopup::CreateChannelPopup(QWidget* parent)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint)
{
    setAttribute(Qt::WA_TranslucentBackground);
    // The object deletes itself once closed, so it must live on the heap, and a plain pointer to
    // it dangles after that.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(PopupWidth, PopupHeight);
    setFrameShape(QFrame::NoFrame);
    setProperty("isGroup", true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* hotFolder = new CreateChannelPopupItem(this);
    hotFolder->setObjectName(QStringLiteral("createHotFolderItem"));
    hotFolder->setIconPath(QStringLiteral(":/Style/Images/channel-type-hot-folder.svg"));
    hotFolder->setTitle(tr("Create Hot Folder channel"));
    hotFolder->setSubtitle(tr("Automatically detects and processes files from a specified folder"));
    layout->addWidget(hotFolder);

    auto* separator = new QFrame(this);
    separator->setObjectName(QStringLiteral("horizontalSeparatorLineFrame"));
    separator->setFrameShape(QFrame::HLine);
    separator->setFixedHeight(1);
    separator->setProperty("frameType", QStringLiteral("separator"));
    layout->addWidget(separator);

    auto* target = new CreateChannelPopupItem(this);
    target->setObjectName(QStringLiteral("createTargetChannelItem"));
    target->setIconPath(QStringLiteral(":/Style/Images/channel-type-target-channel.svg"));
    target->setTitle(tr("Create Target channel"));
    target->setSubtitle(tr("Locates and processes files directly in their original storage location"));
    layout->addWidget(target);

    // The hot folder entry stands for Type::Watch and the target entry for Type::Mark; the labels
    // and the enum use different words for the same kinds.
    connect(hotFolder, &CreateChannelPopupItem::clicked, this, [this] { emit createChannel(Channel::Type::Watch); });
    connect(target, &CreateChannelPopupItem::clicked, this, [this] { emit createChannel(Channel::Type::Mark); });
}

void CreateChannelPopup::showAt(const QPoint& globalPoint)
{
    // With x = 600 and the width of 520, the left edge lands at 81, so the last pixel column is 81
    // + 519 = 600.
    move(globalPoint.x() - width() + 1, globalPoint.y() + 2);
    show();
}

void CreateChannelPopup::paintEvent(QPaintEvent*)
{
    // The window background is translucent, so this rectangle is the whole visible body, and the
    // corners outside it stay see-through. The radius of 10 must match kPopupRadius, which shapes
    // the entries' highlight.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(QColor(QStringLiteral("#1A313F")));
    painter.setPen(QColor(QStringLiteral("#284B60")));
    painter.drawRoundedRect(QRectF(0, 0, width(), height()), 10, 10);
}
