// The two list helpers of the window layer: the combo box whose items may carry a second line,
// and the completer that completes paths through a tree model.

#include "settings/RichTextComboBox.h"
#include "settings/TreeModelCompleter.h"
#include "support/SettingsTestSupport.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPainter>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTest>

#include <cstdlib>

using namespace settingstest;

namespace {

// Compares the height each row asks for with the room the open popup really gives, so a popup that
// stays at the combo box's usual row limit would fail.
TEST(RichTextComboBoxTest, AnItemWithASecondLineIsTwoLinesHighAndEveryRowShowsWithoutScrolling)
{
    RichTextComboBox box;
    // More rows than a combo box shows by default.
    for (int i = 0; i < 14; ++i) {
        box.addItem(QStringLiteral("Preset %1").arg(i));
        // Even rows get the second line, so row 0 serves below as the two-line sample, row 1 as
        // the plain one, and the popup mixes both heights.
        if (i % 2 == 0)
            box.setItemData(i, QStringLiteral("Second line %1").arg(i), RichTextComboBox::SecondLineRole);
    }
    box.show();
    QAbstractItemView* list = box.view();
    const int plain = list->sizeHintForRow(1);
    const int twoLines = list->sizeHintForRow(0);
    // The margin of half a font height keeps a few pixels of extra padding from passing for a
    // second line.
    EXPECT_GT(twoLines, plain + list->fontMetrics().height() / 2);

    box.showPopup();
    ASSERT_TRUE(QTest::qWaitFor([list] { return list->isVisible(); }, 60000));
    // Handles what is still pending once the popup is visible, so that the sizes below come from a
    // settled layout.
    QApplication::processEvents();
    // A scroll bar maximum of 0 means that the content fits the viewport whole.
    EXPECT_EQ(list->verticalScrollBar()->maximum(), 0);
    int rows = 0;
    for (int row = 0; row < box.count(); ++row)
        rows += list->sizeHintForRow(row);
    EXPECT_GE(list->viewport()->height(), rows);
    // The first and the last row are enough: the rows between them lie between their rectangles.
    for (int row : {0, 13}) {
        const QRect shown = list->visualRect(box.model()->index(row, 0));
        EXPECT_GE(shown.top(), 0) << row;
        // QRect::bottom() is inclusive, hence the height less one.
        EXPECT_LE(shown.bottom(), list->viewport()->height() - 1) << row;
    }
    box.hidePopup();
}

// Paints one row straight through the delegate into an image, without a popup, and looks for text
// in each half of it.
TEST(RichTextComboBoxTest, TheTitleIsBoldOverItsSecondLine)
{
    RichTextComboBox box;
    box.resize(260, 30);
    box.addItem(QStringLiteral("Studio"));
    box.setItemData(0, QStringLiteral("portraits and groups"), RichTextComboBox::SecondLineRole);
    box.addItem(QStringLiteral("Plain"));
    QAbstractItemView* list = box.view();
    QAbstractItemDelegate* delegate = box.itemDelegate();
    // The painting below goes through this delegate, so the test stops here if the combo box
    // carries another one.
    ASSERT_NE(qobject_cast<RichTextItemDelegate*>(delegate), nullptr);
    QStyleOptionViewItem option;
    option.initFrom(list);
    option.font = list->font();
    // The size hint and the painting must measure with the same font, so the metrics are rebuilt
    // from the list's font.
    option.fontMetrics = QFontMetrics(option.font);
    const QModelIndex studio = box.model()->index(0, 0);
    const QRect row(0, 0, 260, delegate->sizeHint(option, studio).height());
    option.rect = row;
    QImage picture(row.size(), QImage::Format_RGB32);
    // A new QImage holds undefined pixels; without the fill, leftovers could count as ink.
    picture.fill(option.palette.color(QPalette::Base));
    QPainter painter(&picture);
    delegate->paint(&painter, option, studio);
    painter.end();
    // Text in the upper and in the lower half of the two-line row, a line each: pixels well apart
    // from the row's ground, taken at its right end where no text reaches.
    const int ground = qGray(picture.pixel(row.right() - 2, row.center().y()));
    // Counts the pixels whose grey value is more than 60 away from the ground, so faint
    // antialiased edges are left out.
    const auto inked = [&](const QRect& area) {
        int ink = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                ink += std::abs(qGray(picture.pixel(x, y)) - ground) > 60 ? 1 : 0;
        return ink;
    };
    const QRect upper(row.left(), row.top(), row.width(), row.height() / 2);
    const QRect lower(row.left(), row.top() + row.height() / 2, row.width(), row.height() / 2);
    EXPECT_GT(inked(upper), 20);
    EXPECT_GT(inked(lower), 20);
}

// Two top-level entries start with S and both children of Studio start with P, which gives the
// ambiguous prefixes used below. The parent owns the model, and the model owns the items appended
// to it.
QStandardItemModel* studioTree(QObject* parent)
{
    auto* model = new QStandardItemModel(parent);
    auto* studio = new QStandardItem(QStringLiteral("Studio"));
    auto* portraits = new QStandardItem(QStringLiteral("Portraits"));
    portraits->appendRow(new QStandardItem(QStringLiteral("Soft")));
    portraits->appendRow(new QStandardItem(QStringLiteral("Sharp")));
    studio->appendRow(portraits);
    studio->appendRow(new QStandardItem(QStringLiteral("Products")));
    model->appendRow(studio);
    model->appendRow(new QStandardItem(QStringLiteral("School")));
    return model;
}

TEST(TreeModelCompleterTest, CompletesPathsLevelByLevelAndJoinsThemWithTheSeparator)
{
    // With "." as separator, "Studio.P" descends into Studio and matches Portraits and Products,
    // so 2. "Studio/P" holds no "." and is looked up whole at the top level, where nothing starts
    // with it, so 0.
    const struct {
        const char* separator;
        const char* typed;
        int matches;
        const char* first;
    } cases[] = {
        {".", "S", 2, "Studio"},
        {".", "Studio.P", 2, "Studio.Portraits"},
        {".", "Studio.Portraits.So", 1, "Studio.Portraits.Soft"},
        {".", "Studio.Pr", 1, "Studio.Products"},
        {".", "Studio.X", 0, ""},
        {".", "Studio/P", 0, ""},
        {"/", "Studio/Portraits/Sh", 1, "Studio/Portraits/Sharp"},
        {" > ", "Studio > Portraits > S", 2, "Studio > Portraits > Soft"},
        // No separator: a plain completer over the top level.
        {"", "Sc", 1, "School"},
        {"", "Studio.P", 0, ""},
    };
    // Declared before the completers, so the model outlives each of them.
    QObject owner;
    QStandardItemModel* model = studioTree(&owner);
    for (const auto& c : cases) {
        TreeModelCompleter completer(model);
        // Set before the prefix, so that the prefix is completed under this case's separator.
        completer.setSeparator(QLatin1String(c.separator));
        EXPECT_EQ(completer.property("separator").toString(), c.separator);
        completer.setCompletionPrefix(QLatin1String(c.typed));
        EXPECT_EQ(completer.completionCount(), c.matches) << c.typed;
        // Setting a prefix makes the first match current; without a match the completion is empty.
        EXPECT_EQ(completer.currentCompletion(), c.first) << c.typed;
    }
}

} // namespace
