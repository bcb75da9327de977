/*
 * Keeps a card's texts and icon path as properties and paints the rounded frame itself. A setter
 * goes through change(), which compares, stores and restyles; only a real change emits the notify
 * signal, and the constructor's connections carry that signal to the label. The labels are not
 * written by the setters directly, so those connections must exist before the first setter call.
 * The enter and leave handlers flip the hover flag that paintEvent() reads.
 */
#include "ui/EmptyChannelListWidgetItem.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyle>
#include <QVBoxLayout>

namespace {

const QColor kHoverOutline(0x03, 0xC7, 0xA7);
const QColor kOutline(0x28, 0x4B, 0x60);
const QColor kFill(0x1A, 0x31, 0x3F);

QLabel* centredLabel(const QString& name, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // The names are the same on each card, so one stylesheet selector reaches the matching label
    // on all of them.
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

} // namespace

EmptyChannelListWidgetItem::EmptyChannelListWidgetItem(QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("EmptyChannelListWidgetItem"));
    setFrameShape(QFrame::NoFrame);
    setLineWidth(0);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(16, 16, 16, 0);

    m_iconLabel = new QLabel(this);
    m_iconLabel->setObjectName(QStringLiteral("emptyChannelListWidgetItemIconLabel"));
    m_iconLabel->setFixedSize(40, 40);
    // The pixmap is stretched to the 40 by 40 label whatever its proportions, so a square icon
    // keeps its shape.
    m_iconLabel->setScaledContents(true);
    auto* iconRow = new QHBoxLayout;
    iconRow->setContentsMargins(0, 0, 0, 0);
    iconRow->addStretch();
    iconRow->addWidget(m_iconLabel);
    iconRow->addStretch();
    layout->addLayout(iconRow);
    layout->addSpacing(6);

    m_titleLabel = centredLabel(QStringLiteral("emptyChannelListWidgetItemTitleLabel"), this);
    // The placeholder stays until the first changed value arrives. The stored title starts empty,
    // so setting an empty title on a new card counts as no change and leaves this text showing.
    m_titleLabel->setText(QStringLiteral("Title"));
    m_titleLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout->addWidget(m_titleLabel);
    layout->addSpacing(4);

    m_subtitleLabel = centredLabel(QStringLiteral("emptyChannelListWidgetItemSubtitleLabel"), this);
    m_subtitleLabel->setText(QStringLiteral("Subtitle"));
    // The card is 320 wide in the welcome panel; less the two side margins of 16 that leaves 288,
    // so 284 fits with 2 pixels spare on each side.
    m_subtitleLabel->setFixedWidth(284);
    layout->addWidget(m_subtitleLabel, 0, Qt::AlignHCenter);

    m_infoLabel = centredLabel(QStringLiteral("emptyChannelListWidgetItemInfoLabel"), this);
    m_infoLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout->addWidget(m_infoLabel);

    connect(this, &EmptyChannelListWidgetItem::titleChanged, m_titleLabel, &QLabel::setText);
    connect(this, &EmptyChannelListWidgetItem::subtitleChanged, m_subtitleLabel, &QLabel::setText);
    connect(this, &EmptyChannelListWidgetItem::infoChanged, m_infoLabel, &QLabel::setText);
    // A path needs loading before it can be shown, hence a lambda here instead of a direct
    // connection to the label. A path that cannot be loaded gives a null pixmap and an empty icon.
    connect(this, &EmptyChannelListWidgetItem::iconPathChanged, this,
            [this](const QString& path) { m_iconLabel->setPixmap(QPixmap(path)); });
}

void EmptyChannelListWidgetItem::setTitle(const QString& title)
{
    // The field already holds the new value when the signal goes out, so a slot that calls title()
    // reads the new text.
    if (change(m_title, title))
        emit titleChanged(m_title);
}

void EmptyChannelListWidgetItem::setSubtitle(const QString& subtitle)
{
    if (change(m_subtitle, subtitle))
        emit subtitleChanged(m_subtitle);
}

void EmptyChannelListWidgetItem::setInfo(const QString& info)
{
    if (change(m_info, info))
        emit infoChanged(m_info);
}

void EmptyChannelListWidgetItem::setIconPath(const QString& iconPath)
{
    if (change(m_iconPath, iconPath))
        emit iconPathChanged(m_iconPath);
}

bool EmptyChannelListWidgetItem::change(QString& field, const QString& value)
{
    // An equal value ends here without restyling or a signal, which also stops two properties
    // bound to each other from notifying forever.
    if (field == value)
        return false;
    // Must come before restyle(), since style rules that select on a property read its current
    // value.
    field = value;
    restyle();
    update();
    return true;
}

void EmptyChannelListWidgetItem::restyle()
{
    // Qt does not re-evaluate stylesheet selectors when a property changes; removing and applying
    // the style again forces it to.
    style()->unpolish(this);
    style()->polish(this);
}

void EmptyChannelListWidgetItem::enterEvent(QEvent* event)
{
    // update() only schedules a repaint, and paintEvent() picks the outline's colour and width
    // from this flag when it runs.
    m_hover = true;
    update();
    QFrame::enterEvent(event);
}

void EmptyChannelListWidgetItem::leaveEvent(QEvent* event)
{
    m_hover = false;
    update();
    QFrame::leaveEvent(event);
}

void EmptyChannelListWidgetItem::mouseReleaseEvent(QMouseEvent* event)
{
    // A release reaches the card only when the press was on it, wherever the pointer is now.
    QFrame::mouseReleaseEvent(event);
    // The event's button is not examined, so a release of the right or middle button counts as a
    // click as well.
    emit clicked();
}

void EmptyChannelListWidgetItem::paintEvent(QPaintEvent*)
{
    // The base class's painting is not called: the frame shape is NoFrame and this rounded
    // rectangle takes its place, with the labels drawn on top as child widgets.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(m_hover ? kHoverOutline : kOutline);
    pen.setWidthF(m_hover ? 2.0 : 1.0);
    pen.setStyle(Qt::SolidLine);
    painter.setPen(pen);
    painter.setBrush(kFill);
    painter.drawRoundedRect(QRectF(0, 0, width(), height()), 15, 15);
}
