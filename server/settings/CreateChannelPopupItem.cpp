/*
 * Keeps an entry's texts and icon path as properties and shows them through its labels. A setter
 * stores the value through changeProperty() and, if it differed, emits a signal that the
 * constructor has connected to the label. Enter and leave events keep the hover flag, which only
 * paintEvent() turns into something visible.
 */
#include "settings/CreateChannelPopupItem.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyle>
#include <QVBoxLayout>

namespace {
// Corner radius of the pop-up, which the highlight follows at its rounded corners.
const qreal kPopupRadius = 10.0;
}  // namespace

CreateChannelPopupItem::CreateChannelPopupItem(QWidget* parent)
    : QFrame(parent),
      m_iconLabel(new QLabel(this)),
      m_titleLabel(new QLabel(QStringLiteral("Title"), this)),
      m_subtitleLabel(new QLabel(QStringLiteral("Subtitle"), this))
{
    setFrameShape(QFrame::NoFrame);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(14);

    m_iconLabel->setObjectName(QStringLiteral("createChannelPopupItemIconLabel"));
    m_iconLabel->setFixedSize(32, 32);
    // Stretches any pixmap to the fixed 32 x 32 label, whatever its own size or proportions.
    m_iconLabel->setScaledContents(true);
    row->addWidget(m_iconLabel);

    auto* column = new QVBoxLayout;
    column->setSpacing(8);
    m_titleLabel->setObjectName(QStringLiteral("createChannelPopupItemTitleLabel"));
    m_subtitleLabel->setObjectName(QStringLiteral("createChannelPopupItemSubtitleLabel"));
    column->addWidget(m_titleLabel);
    column->addWidget(m_subtitleLabel);
    row->addLayout(column);

    connect(this, &CreateChannelPopupItem::titleChanged, m_titleLabel, &QLabel::setText);
    connect(this, &CreateChannelPopupItem::subtitleChanged, m_subtitleLabel, &QLabel::setText);
    connect(this, &CreateChannelPopupItem::iconPathChanged, this,
            [this](const QString& path) { m_iconLabel->setPixmap(QPixmap(path)); });
}

// Returns true only if the value differed. The field is stored before the caller emits its signal,
// so a slot that reads the property back gets the new value.
bool CreateChannelPopupItem::changeProperty(QString& field, const QString& value)
{
    if (field == value)
        return false;
    field = value;
    // A style sheet rule that selects on a property is not evaluated again by itself; unpolish and
    // polish force that.
    style()->unpolish(this);
    style()->polish(this);
    update();
    return true;
}

void CreateChannelPopupItem::setTitle(const QString& title)
{
    if (changeProperty(m_title, title))
        emit titleChanged(title);
}

void CreateChannelPopupItem::setSubtitle(const QString& subtitle)
{
    if (changeProperty(m_subtitle, subtitle))
        emit subtitleChanged(subtitle);
}

void CreateChannelPopupItem::setIconPath(const QString& path)
{
    if (changeProperty(m_iconPath, path))
        emit iconPathChanged(path);
}

void CreateChannelPopupItem::enterEvent(QEvent* event)
{
    m_hovered = true;
    // The highlight is drawn only in paintEvent(), so the flag shows nothing without a repaint.
    update();
    QFrame::enterEvent(event);
}

void CreateChannelPopupItem::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QFrame::leaveEvent(event);
}

void CreateChannelPopupItem::mouseReleaseEvent(QMouseEvent* event)
{
    emit clicked();
    QFrame::mouseReleaseEvent(event);
}

void CreateChannelPopupItem::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    if (!m_hovered)
        return;
    QWidget* popup = parentWidget();
    if (!popup)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    QPainterPath popupShape;
    // Builds the whole pop-up's outline in this item's coordinates: for an item at y = 71 the
    // pop-up's origin maps to (0, -71). Cutting it with the item's own rectangle rounds only the
    // corners the item shares with the pop-up. This needs the pop-up to be the direct parent.
    popupShape.addRoundedRect(QRectF(mapFromParent(QPoint(0, 0)), QSizeF(popup->size())), kPopupRadius, kPopupRadius);
    const QPolygonF highlight = popupShape.toFillPolygon().intersected(QPolygonF(QRectF(rect())));
    painter.setBrush(QColor(QStringLiteral("#284B60")));
    painter.drawPolygon(highlight);
}
