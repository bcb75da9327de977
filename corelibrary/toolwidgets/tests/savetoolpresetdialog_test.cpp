/*
 * Drives a dialog that takes a preset name and checks it against built-in and user names before
 * accepting. Each test builds the dialog from the two name lists, acts on its line edit or buttons
 * and reads back the state, the result or the name. A message box blocks in its own event loop, so
 * its answer has to be scheduled before the click that opens it. BoxAnswer does this with timers
 * that go on polling inside that nested loop.
 */
#include "toolwidgets/SaveToolPresetDialog.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Two groups, so the clash with 'Heavy Vignette' is found only if the search goes past the first
// one.
const QList<QStringList> kBuiltIn = {{"Deep Blues", "Teal & Orange"}, {"Heavy Vignette"}};
const QStringList kUser = {"Mine"};

// Answers the next message box that opens; records its text.
struct BoxAnswer {
    QString text;
    int shown = 0;
    // Call this before the box opens. The timers hold this object's address, so it must outlive
    // the polling, about two seconds at 200 retries of 10 ms.
    void next(QMessageBox::StandardButton button)
    {
        QTimer::singleShot(0, [this, button] { poll(button, 200); });
    }

private:
    void poll(QMessageBox::StandardButton button, int tries)
    {
        // The cast gives null when no modal widget is up and also when it is not a message box;
        // both lead to a retry. The box must offer the requested button, because button() returns
        // null otherwise.
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            text = box->text();
            ++shown;
            box->button(button)->click();
            return;
        }
        if (tries > 0)
            QTimer::singleShot(10, [this, button, tries] { poll(button, tries - 1); });
    }
};

TEST(SaveToolPresetDialog, FormAsTheStyleSheetExpectsIt)
{
    SaveToolPresetDialog dialog(kBuiltIn, kUser);
    EXPECT_EQ(dialog.objectName(), "SaveToolPresetDialog");
    EXPECT_EQ(dialog.size(), QSize(610, 155));
    EXPECT_EQ(dialog.windowTitle(), "Save preset");
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
    EXPECT_EQ(dialog.findChild<QLabel*>("textLabel")->text(), "Preset Name");
    EXPECT_EQ(dialog.saveButton()->objectName(), "okButton");
    EXPECT_EQ(dialog.saveButton()->text(), "Save");
    EXPECT_EQ(dialog.saveButton()->property("buttonType").toString(), "secondary");
    EXPECT_EQ(dialog.cancelButton()->property("buttonType").toString(), "tertiary");
    EXPECT_EQ(dialog.saveButton()->height(), 32);
    EXPECT_TRUE(dialog.saveButton()->isDefault());
    EXPECT_FALSE(dialog.saveButton()->autoDefault());
}

TEST(SaveToolPresetDialog, SaveIsEnabledOnlyWithAName)
{
    SaveToolPresetDialog dialog(kBuiltIn, kUser);
    EXPECT_FALSE(dialog.saveButton()->isEnabled());
    QTest::keyClicks(dialog.nameEdit(), "x");
    EXPECT_TRUE(dialog.saveButton()->isEnabled());
    QTest::keyClick(dialog.nameEdit(), Qt::Key_Backspace);
    EXPECT_FALSE(dialog.saveButton()->isEnabled());
    dialog.show();
    QTest::keyClick(dialog.nameEdit(), Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible()); // nothing happens with an empty name
}

TEST(SaveToolPresetDialog, RefusesBuiltInNamesAndAsksBeforeReplacing)
{
    struct Case {
        const char* typed;
        QMessageBox::StandardButton answer; // NoButton: no box expected
        bool accepted;
        const char* boxText;
    };
    const Case cases[] = {
        {"Deep Blues", QMessageBox::Ok, false, "A built-in preset with the name 'Deep Blues' already exists."},
        {"Heavy Vignette", QMessageBox::Ok, false, "A built-in preset with the name 'Heavy Vignette' already exists."},
        {"deep blues", QMessageBox::NoButton, true, ""}, // letter case differs: not built in
        {"Mine", QMessageBox::No, false, "A preset with the name 'Mine' already exists."},
        {"Mine", QMessageBox::Yes, true, "A preset with the name 'Mine' already exists."},
        {"   ", QMessageBox::NoButton, true, ""},
        {"Fresh", QMessageBox::NoButton, true, ""},
    };
    for (const Case& c : cases) {
        SaveToolPresetDialog dialog(kBuiltIn, kUser);
        dialog.show();
        dialog.nameEdit()->setText(QString::fromUtf8(c.typed));
        const bool expectBox = c.answer != QMessageBox::NoButton;
        BoxAnswer box;
        if (expectBox)
            box.next(c.answer);
        bool finished = false;
        QObject::connect(&dialog, &QDialog::finished, [&] { finished = true; });
        // Queued so that the click runs inside the waits below. On a clash it does not return
        // until the box has been answered.
        QTimer::singleShot(0, &dialog, [&] { dialog.saveButton()->click(); });
        for (int i = 0; i < 200 && expectBox && box.shown == 0; ++i)
            QTest::qWait(10);
        // Lets the dialog finish after the box has closed. When no box is expected the loop above
        // is skipped, and the queued click runs during this wait.
        QTest::qWait(20);
        EXPECT_EQ(finished && dialog.result() == QDialog::Accepted, c.accepted) << c.typed;
        EXPECT_EQ(box.shown, expectBox ? 1 : 0) << c.typed;
        if (expectBox) {
            // Compares only the beginning, which leaves the box free to add a question after it.
            EXPECT_TRUE(box.text.startsWith(QString::fromUtf8(c.boxText))) << c.typed;
        }
        EXPECT_EQ(dialog.isVisible(), !c.accepted) << c.typed;
        EXPECT_EQ(dialog.presetName(), QString::fromUtf8(c.typed)); // untouched, not trimmed
    }
}

TEST(SaveToolPresetDialog, CancelRejects)
{
    SaveToolPresetDialog dialog(kBuiltIn, kUser);
    // Has to be queued before exec(), which blocks until the dialog closes; the timer fires in the
    // event loop that exec() runs.
    QTimer::singleShot(0, &dialog, [&] { dialog.cancelButton()->click(); });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
}

} // namespace
