/*
 * Stacks a picture, two texts and a row of two cards in one vertical layout whose stretches at top
 * and bottom keep the stack centred. The constructor builds it once; after that only the picture
 * changes, when a resize event leads to fitPicture(), which measures the layout and shrinks, hides
 * or restores the label. Clicks on the cards are turned into createChannel() with a fixed type,
 * and the owner has to act on that signal. The background is painted by hand, beneath the child
 * widgets.
 */
#include "ui/EmptyChannelListWidget.h"

#include "ui/EmptyChannelListWidgetItem.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace {

constexpr int kPictureSide = 318;  // the illustration's full size
constexpr int kSmallestPicture = 96;  // below this the picture is left out

// A row that centres its widgets between two expanding spacers.
QHBoxLayout* centredRow(std::initializer_list<QWidget*> widgets, int spacing = 0)
{
    // The row has no parent yet. The caller must pass it to addLayout(), which takes ownership;
    // the widgets appear left to right in list order.
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    row->addStretch();
    for (QWidget* w : widgets)
        row->addWidget(w);
    row->addStretch();
    return row;
}

} // namespace

EmptyChannelListWidget::EmptyChannelListWidget(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("EmptyChannelListWidget"));
    resize(448, 134);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(6);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch();

    m_image = new QLabel(this);
    m_image->setObjectName(QStringLiteral("emptyChannelListImageLabel"));
    m_image->setFixedSize(kPictureSide, kPictureSide);
    // fitPicture() only resizes the label, so the pixmap has to scale with it; without this a
    // smaller label would crop the picture.
    m_image->setScaledContents(true);
    m_image->setPixmap(QPixmap(QStringLiteral(":/Style/Images/empty-channel-list.png")));
    layout->addLayout(centredRow({m_image}));

    auto* title = new QLabel(tr("Welcome to Fleetrun"), this);
    title->setObjectName(QStringLiteral("emptyChannelListWidgetTitleLabel"));
    layout->addLayout(centredRow({title}));
    layout->addSpacing(14);

    auto* subtitle = new QLabel(tr("Start by choosing how you want to <br>process your images"), this);
    subtitle->setObjectName(QStringLiteral("emptyChannelListWidgetSubtitleLabel"));
    subtitle->setAlignment(Qt::AlignCenter);
    subtitle->setWordWrap(true);
    subtitle->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The subtitle takes the row's width and wraps only where its text breaks the line.
    auto* subtitleRow = centredRow({subtitle});
    // addStretch() adds spacers with factor 0, so a factor of 1 is enough to give the label all
    // the free width and leave the spacers none.
    subtitleRow->setStretchFactor(subtitle, 1);
    layout->addLayout(subtitleRow);
    layout->addSpacing(34);

    m_hotFolderItem = new EmptyChannelListWidgetItem(this);
    m_hotFolderItem->setObjectName(QStringLiteral("createHotFolderItem"));
    // Both cards have the same fixed size, so their row needs 320 + 30 + 320 = 670 pixels of width
    // and its height does not depend on their texts.
    m_hotFolderItem->setFixedSize(320, 180);
    m_hotFolderItem->setTitle(tr("Create Hot Folder Channel"));
    m_hotFolderItem->setSubtitle(tr("Automatically processes images placed <br>into a watched folder - ideal for high-<br>"
                                    "volume batch correction."));
    m_hotFolderItem->setInfo(tr("The most common workflow. "));
    m_hotFolderItem->setIconPath(QStringLiteral(":/Style/Images/channel-type-hot-folder.svg"));

    m_targetChannelItem = new EmptyChannelListWidgetItem(this);
    m_targetChannelItem->setObjectName(QStringLiteral("createTargetChannelItem"));
    m_targetChannelItem->setFixedSize(320, 180);
    m_targetChannelItem->setTitle(tr("Create Target Channel"));
    m_targetChannelItem->setSubtitle(tr("Automatically select images from any <br>location. no need to move files. "
                                        "Great for <br>quick corrections or custom input folders."));
    m_targetChannelItem->setIconPath(QStringLiteral(":/Style/Images/channel-type-target-channel.svg"));

    layout->addLayout(centredRow({m_hotFolderItem, m_targetChannelItem}, 30));
    layout->addStretch();

    // The card decides the type here: the hot folder card asks for Watch, the target card for
    // Mark.
    connect(m_hotFolderItem, &EmptyChannelListWidgetItem::clicked, this,
            [this] { emit createChannel(Channel::Type::Watch); });
    connect(m_targetChannelItem, &EmptyChannelListWidgetItem::clicked, this,
            [this] { emit createChannel(Channel::Type::Mark); });
}

void EmptyChannelListWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitPicture();
}

void EmptyChannelListWidget::fitPicture()
{
    QLayout* box = layout();
    if (!box)
        return;
    // What the rest of the panel needs at this width: the layout's height less the picture's row
    // (its side and the spacing before it) while the picture is shown; a hidden picture's row
    // takes no room at all.
    const bool shown = !m_image->isHidden();
    // Word-wrapped labels make the height depend on the width, so the plain minimum height is used
    // only when nothing in the layout wraps.
    const int whole = box->hasHeightForWidth() ? box->totalHeightForWidth(width()) : box->totalMinimumSize().height();
    const int others = shown ? whole - m_image->height() - box->spacing() : whole;
    // With 400 pixels for the rest and a full picture, whole is 400 + 318 + 6 = 724 and others
    // comes back as 400. A panel 700 high then gives a side of 700 - 400 - 6 = 294. Measuring
    // again with the picture at 294 or hidden yields the same 400, so repeated calls settle on one
    // size.
    const int side = qMin(kPictureSide, height() - others - box->spacing());
    // In that example a height of 502 gives exactly 96 and keeps the picture, while 501 gives 95
    // and hides it. A negative side, from a very low panel, ends here too and never reaches
    // setFixedSize().
    if (side < kSmallestPicture) {
        m_image->hide();
        return;
    }
    // The size is set before show(), so a picture that was hidden comes back at its new size, not
    // the old one.
    m_image->setFixedSize(side, side);
    m_image->show();
}

void EmptyChannelListWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(Qt::NoPen);
    // Alpha 0x80 is about half opaque, so whatever lies behind the panel shows through darkened.
    painter.setBrush(QColor(0, 0, 0, 0x80));
    painter.drawRect(rect());
}
