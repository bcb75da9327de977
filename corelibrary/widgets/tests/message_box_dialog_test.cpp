/*
 * Checks the message box from its layout to the way it closes. A table of button sets fixes the
 * widths, the order in the row and the default button. Other tests run the box with exec() and
 * queue a click or key beforehand, then compare the dialog's result with the stored button type.
 * The last one shows the box without exec() and checks that an activated link is passed on. The
 * program's main() prepares a display-free platform before any widget exists.
 */
#include "widgets/MessageBoxDialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using Buttons = QMap<MessageBoxDialog::ButtonType, QString>;

namespace {

// Goes by isHidden(), so it also works before the dialog is shown. The types come in ascending
// order, like the keys of a QMap.
QList<MessageBoxDialog::ButtonType> shownTypes(const MessageBoxDialog& box)
{
    QList<MessageBoxDialog::ButtonType> types;
    for (auto t : {MessageBoxDialog::Cancel, MessageBoxDialog::Discard, MessageBoxDialog::Delete, MessageBoxDialog::Ok})
        if (!box.buttonTypeToButton(t)->isHidden())
            types << t;
    return types;
}

// Gives the first default button in type order, or 0 when none is the default.
MessageBoxDialog::ButtonType defaultType(const MessageBoxDialog& box)
{
    for (auto t : {MessageBoxDialog::Cancel, MessageBoxDialog::Discard, MessageBoxDialog::Delete, MessageBoxDialog::Ok})
        if (box.buttonTypeToButton(t)->isDefault())
            return t;
    return MessageBoxDialog::ButtonType(0);
}

struct LayoutCase {
    const char* name;
    Buttons buttons;
    int dialogWidth, messageWidth, buttonWidth;
    MessageBoxDialog::ButtonType defaultButton;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class LayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTest, WidthsShownButtonsAndDefault)
{
    const LayoutCase& c = GetParam();
    MessageBoxDialog box("Title text", "Message text", c.buttons);
    // The layout settles the final widths on showing, so they are read after the pending events
    // have run.
    box.show();
    QApplication::processEvents();

    EXPECT_EQ(box.width(), c.dialogWidth);
    EXPECT_EQ(box.findChild<QLabel*>("messageBoxDialogMessageLabel")->width(), c.messageWidth);
    EXPECT_EQ(shownTypes(box), c.buttons.keys());
    for (auto t : c.buttons.keys()) {
        QPushButton* button = box.buttonTypeToButton(t);
        EXPECT_EQ(button->text(), c.buttons.value(t));
        EXPECT_EQ(button->size(), QSize(c.buttonWidth, 32));
        // With a default of 0 the constructor leaves the focus policies alone, so there is nothing
        // to check.
        if (c.defaultButton && t != c.defaultButton) {
            EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
        }
    }
    EXPECT_EQ(defaultType(box), c.defaultButton);

    // Shown buttons sit in ascending type order with a stretch between neighbours only.
    auto* row = box.findChild<QHBoxLayout*>("buttonHorizontalLayout");
    ASSERT_NE(row, nullptr);
    const int n = c.buttons.size();
    // Three buttons give 2 * 3 - 1 = 5 items: buttons at 0, 2 and 4, stretches at 1 and 3. An
    // empty set is a case of its own, as the formula would give -1.
    ASSERT_EQ(row->count(), n == 0 ? 0 : 2 * n - 1);
    for (int i = 0; i < row->count(); ++i) {
        if (i % 2 == 0) {
            EXPECT_EQ(row->itemAt(i)->widget(), box.buttonTypeToButton(c.buttons.keys().at(i / 2)));
        } else {
            EXPECT_NE(row->itemAt(i)->spacerItem(), nullptr);
        }
    }
}

// The rows cover both widths, Ok as the default, Delete standing in when there is no Ok, and two
// sets without a default.
INSTANTIATE_TEST_SUITE_P(
    MessageBox, LayoutTest,
    ::testing::Values(
        LayoutCase{"Ok", {{MessageBoxDialog::Ok, "OK"}}, 425, 385, 135, MessageBoxDialog::Ok},
        LayoutCase{"CancelDelete", {{MessageBoxDialog::Cancel, "Keep"}, {MessageBoxDialog::Delete, "Delete"}}, 425,
                   385, 135, MessageBoxDialog::Delete},
        LayoutCase{"CancelDiscardOk",
                   {{MessageBoxDialog::Cancel, "Cancel"}, {MessageBoxDialog::Discard, "Discard"},
                    {MessageBoxDialog::Ok, "Save"}},
                   575, 535, 160, MessageBoxDialog::Ok},
        LayoutCase{"CancelDiscard", {{MessageBoxDialog::Cancel, "Cancel"}, {MessageBoxDialog::Discard, "Discard"}},
                   425, 385, 135, MessageBoxDialog::ButtonType(0)},
        LayoutCase{"None", {}, 425, 385, 135, MessageBoxDialog::ButtonType(0)}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST(MessageBoxDialogTest, FormObjectsAndStyleProperties)
{
    // Buttons not asked for are hidden, not deleted, so the lookups below find all four by name.
    MessageBoxDialog box("T", "M", {{MessageBoxDialog::Ok, "OK"}});
    EXPECT_EQ(box.objectName(), "MessageBoxDialog");
    EXPECT_EQ(box.findChild<QLabel*>("messageBoxDialogTitleLabel")->text(), "T");
    EXPECT_NE(box.findChild<QScrollArea*>("scrollArea"), nullptr);
    const char* secondary[] = {"messageBoxDialogCancelButton", "messageBoxDialogDiscardButton",
                               "messageBoxDialogDeleteButton"};
    for (const char* name : secondary)
        EXPECT_EQ(box.findChild<QPushButton*>(name)->property("buttonType").toString(), "dialogSecondary");
    EXPECT_EQ(box.findChild<QPushButton*>("messageBoxDialogOkButton")->property("buttonType").toString(),
              "dialogPrimary");
    // Mapping both ways, with null and 0 for anything that is no button of the box.
    for (auto t : {MessageBoxDialog::Cancel, MessageBoxDialog::Discard, MessageBoxDialog::Delete, MessageBoxDialog::Ok})
        EXPECT_EQ(box.buttonToButtonType(box.buttonTypeToButton(t)), t);
    // 7 is no enumerator, so the map lookup falls back to null.
    EXPECT_EQ(box.buttonTypeToButton(MessageBoxDialog::ButtonType(7)), nullptr);
    QPushButton stranger;
    EXPECT_EQ(box.buttonToButtonType(&stranger), MessageBoxDialog::ButtonType(0));
    EXPECT_EQ(box.buttonToButtonType(nullptr), MessageBoxDialog::ButtonType(0));
}

TEST(MessageBoxDialogTest, ClickingAShownButtonAcceptsWithItsType)
{
    MessageBoxDialog box("T", "M", {{MessageBoxDialog::Cancel, "No"}, {MessageBoxDialog::Delete, "Yes"}});
    EXPECT_EQ(box.clickedButtonType(), MessageBoxDialog::ButtonType(0));
    // exec() blocks, so the click is queued first and runs once the dialog's event loop starts.
    QTimer::singleShot(0, &box, [&] { QTest::mouseClick(box.buttonTypeToButton(MessageBoxDialog::Cancel), Qt::LeftButton); });
    EXPECT_EQ(box.exec(), QDialog::Accepted);
    EXPECT_EQ(box.clickedButtonType(), MessageBoxDialog::Cancel);
}

TEST(MessageBoxDialogTest, ReturnPressesTheDefaultButton)
{
    MessageBoxDialog box("T", "M", {{MessageBoxDialog::Cancel, "No"}, {MessageBoxDialog::Ok, "Yes"}});
    // The key goes to the dialog itself, which clicks its default button; focus on that button
    // plays no part.
    QTimer::singleShot(0, &box, [&] { QTest::keyClick(&box, Qt::Key_Return); });
    EXPECT_EQ(box.exec(), QDialog::Accepted);
    EXPECT_EQ(box.clickedButtonType(), MessageBoxDialog::Ok);
}

TEST(MessageBoxDialogTest, EscapeOrCloseRejectsWithNoType)
{
    for (bool escape : {true, false}) {
        // Without buttons there is nothing to click, and both ways out must leave the type at 0.
        MessageBoxDialog box("T", "M", {});
        QTimer::singleShot(0, &box, [&] {
            if (escape)
                QTest::keyClick(&box, Qt::Key_Escape);
            else
                box.close();
        });
        EXPECT_EQ(box.exec(), QDialog::Rejected);
        EXPECT_EQ(box.clickedButtonType(), MessageBoxDialog::ButtonType(0));
    }
}

TEST(MessageBoxDialogTest, LinkInTheMessageIsForwardedAndTheDialogStaysOpen)
{
    MessageBoxDialog box("T", "Saved <a href=\"/tmp/a b.zip\">Show</a>", {{MessageBoxDialog::Ok, "OK"}});
    auto* label = box.findChild<QLabel*>("messageBoxDialogMessageLabel");
    EXPECT_FALSE(label->openExternalLinks());
    EXPECT_TRUE(label->textInteractionFlags() & Qt::LinksAccessibleByMouse);
    EXPECT_TRUE(label->textInteractionFlags() & Qt::LinksAccessibleByKeyboard);
    EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse);
    QSignalSpy spy(&box, &MessageBoxDialog::linkActivated);
    box.show();
    QApplication::processEvents();
    // Emits the label's signal directly, which tests the connection to the dialog without finding
    // the link's place on screen. The path with its blank must arrive unchanged.
    emit label->linkActivated("/tmp/a b.zip");
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), "/tmp/a b.zip");
    EXPECT_TRUE(box.isVisible());
}

} // namespace

int main(int argc, char** argv)
{
    // Must happen before QApplication is built, as that is when the platform plugin is loaded. A
    // value set from outside is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
