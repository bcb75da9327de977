/*
 * Draws and measures combo box items that have two lines, and makes the open list tall enough for
 * them. The combo box's constructor installs the delegate, whose paint and sizeHint leave items
 * without a second line to the base class. For the others both work from the same bold font,
 * padding and gap, so a change to the layout in one needs the same change in the other. showPopup
 * then adds up the row heights that sizeHint yields.
 */
#include "settings/RichTextComboBox.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace {

// Space around the two lines of an item and between them, in pixels.
constexpr int kPadding = 4;
constexpr int kLineGap = 2;

QFont boldOf(const QFont& font)
{
    QFont bold = font;
    bold.setBold(true);
    return bold;
}

} // namespace

void RichTextItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QString second = index.data(RichTextComboBox::SecondLineRole).toString();
    if (second.isEmpty()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem opt = option;
    // Fills the copy with the item's own text and font. The title has to be taken from it before
    // the text is cleared for the style's drawing.
    initStyleOption(&opt, index);
    const QString title = opt.text;
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // The whole row is the text's: the style's text rectangle is only as wide as the plain title.
    const QRect text = opt.rect.adjusted(2 * kPadding, kPadding, -2 * kPadding, -kPadding);
    // The style draws the item's ground (selection, hover) without its text.
    opt.text.clear();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    const QPalette::ColorRole role = (opt.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text;
    const QFont bold = boldOf(opt.font);
    const int titleHeight = QFontMetrics(bold).height();
    painter->save();
    painter->setPen(opt.palette.color(QPalette::Normal, role));
    painter->setFont(bold);
    painter->drawText(QRect(text.left(), text.top(), text.width(), titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(bold).elidedText(title, Qt::ElideRight, text.width()));
    painter->setFont(opt.font);
    // With the row's top at 0 and a title 16 px high, the title starts at 4 and this line at 4 +
    // 16 + 2 = 22.
    const QRect below(text.left(), text.top() + titleHeight + kLineGap, text.width(), opt.fontMetrics.height());
    painter->drawText(below, Qt::AlignLeft | Qt::AlignVCenter, opt.fontMetrics.elidedText(second, Qt::ElideRight, text.width()));
    painter->restore();
}

QSize RichTextItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QSize plain = QStyledItemDelegate::sizeHint(option, index);
    const QString second = index.data(RichTextComboBox::SecondLineRole).toString();
    if (second.isEmpty())
        return plain;
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QFontMetrics boldMetrics(boldOf(opt.font));
    // paint insets the text by 2 * kPadding on each side, 8 + 8 = 16 px in all, which is the 4 *
    // kPadding added here. With less, the longest line would be elided.
    const int width = std::max({plain.width(), boldMetrics.horizontalAdvance(opt.text) + 4 * kPadding,
                                opt.fontMetrics.horizontalAdvance(second) + 4 * kPadding});
    const int height = 2 * kPadding + boldMetrics.height() + kLineGap + opt.fontMetrics.height();
    return QSize(width, std::max(plain.height(), height));
}

RichTextComboBox::RichTextComboBox(QWidget* parent) : QComboBox(parent)
{
    setItemDelegate(new RichTextItemDelegate(this));
}

void RichTextComboBox::showPopup()
{
    QComboBox::showPopup();
    QAbstractItemView* list = view();
    QWidget* popup = list->window();
    // While the list has no popup window of its own, its window is the one holding the combo box,
    // which must keep its size.
    if (!popup || popup == window())
        return;
    int rows = 0;
    for (int row = 0; row < count(); ++row)
        rows += list->sizeHintForRow(row);
    // The list's own frame and the popup's margins around it stay as the base class laid them out.
    const int chrome = popup->height() - list->viewport()->height();
    // Five rows of 41 px need 205. If the popup was 130 px high around a viewport of 120, the 10
    // px of frame are added, giving 215.
    popup->resize(popup->width(), rows + chrome);
}
