#pragma once
// A drop-down list whose items may carry a second line (item data under `SecondLineRole`): such an
// item is drawn as a bold title over its second line; an item without one is drawn as usual. The
// open list is as tall as all its rows together, so no item hides behind a scroll bar.

#include <QComboBox>
#include <QStyledItemDelegate>

class RichTextItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class RichTextComboBox : public QComboBox
{
    Q_OBJECT
public:
    // The item data role of an item's second line.
    static constexpr int SecondLineRole = 356;

    explicit RichTextComboBox(QWidget* parent = nullptr);

    void showPopup() override;
};
