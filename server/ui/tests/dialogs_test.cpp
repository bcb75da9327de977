// The window's small dialogs: the older-server notice and the what's-new notes, each rendered to
// a picture, with the rules that decide when and how they close or show.

#include "support/Shots.h"
#include "ui/V4RunningDialog.h"
#include "ui/WhatsNewDialog.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Both dialogs are checked against this one colour, the notice by its highlighted text and the
// notes by their graphic.
const QColor kAccent(0x03, 0xC7, 0xA7);

// Finds every widget by its object name, so renaming an object in the dialog breaks this test even
// when the picture looks the same.
TEST(V4RunningDialog, RendersTheNoticeWithItsTextsAndAccent)
{
    V4RunningDialog dialog;
    dialog.show();
    // Lets the pending show, layout and paint events run, so that the picture and the sizes below
    // are those of the laid-out window.
    QApplication::processEvents();
    const QImage picture = shots::save(&dialog, QStringLiteral("older-server-notice"));
    EXPECT_EQ(dialog.width(), 350);
    EXPECT_EQ(dialog.windowTitle(), "Fleetrun v4 Detected");
    struct Named { const char* name; const char* text; };
    for (const Named& n : {Named{"v4RunningDialogTitleLabel", "<b>Fleetrun v4 is running</b>"},
                           Named{"v4RunningDialogMessageLabel",
                                 "Fleetrun v4 and Fleetrun v5 cannot run at the same time. All channels have been paused."},
                           Named{"v4RunningDialogHighlightedMessageLabel",
                                 "Please close Fleetrun v4 to continue using Fleetrun v5."}}) {
        auto* label = dialog.findChild<QLabel*>(QLatin1String(n.name));
        // Has to end the test and not just record a failure, because the label is dereferenced
        // right after. It also covers the highlighted label fetched again below without a check.
        ASSERT_NE(label, nullptr) << n.name;
        EXPECT_TRUE(shots::shownInside(&dialog, label, picture)) << n.name;
        EXPECT_EQ(label->text(), QString::fromLatin1(n.text));
    }
    auto* highlighted = dialog.findChild<QLabel*>("v4RunningDialogHighlightedMessageLabel");
    EXPECT_GT(shots::countColour(picture, shots::rectIn(&dialog, highlighted), kAccent, 40), 30);
    auto* quit = dialog.findChild<QPushButton*>("quitButton");
    ASSERT_NE(quit, nullptr);
    EXPECT_TRUE(shots::shownInside(&dialog, quit, picture));
    EXPECT_EQ(quit->text(), "Quit Fleetrun v5");
    EXPECT_EQ(quit->height(), 32);
}

// Tries the two ways a user could dismiss the window, Escape and closing it, and expects neither
// to hide it or to send finished. The dialog ends by itself once it is told that the older server
// is gone.
TEST(V4RunningDialog, CannotBeEscapedOrClosedWhileTheOlderServerRuns)
{
    V4RunningDialog dialog;
    dialog.show();
    // Attached before the first attempt, so that a finish caused by any of the steps below is
    // counted.
    QSignalSpy finished(&dialog, &QDialog::finished);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    dialog.close();
    QApplication::processEvents();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(finished.count(), 0);

    // No events are processed between this call and the checks, so the dialog must hide and finish
    // within the call itself.
    dialog.setV4StillRunning(false);
    EXPECT_FALSE(dialog.isVisible());
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), int(QDialog::Accepted));
}

// The first three dotted parts count and a fourth is dropped. A part that is there but is no
// number becomes 0, so "7.x.1" gives 7, 0, 1, while a part that is missing becomes -1, so "6.2"
// gives 6, 2, -1 and ranks below 6.2.0.
TEST(WhatsNewDialog, VersionTriples)
{
    struct Case { const char* text; std::array<int, 3> triple; };
    for (const Case& c : {Case{"6.2.0.3399", {6, 2, 0}}, Case{"-1.-1.-1", {-1, -1, -1}}, Case{"6.2", {6, 2, -1}},
                          Case{"7.x.1", {7, 0, 1}}, Case{"", {0, -1, -1}}, Case{"6..1", {6, 0, 1}}})
        EXPECT_EQ(WhatsNewDialog::versionTriple(QString::fromLatin1(c.text)), c.triple) << c.text;
}

// Runs launch() with a stored version and reports whether the notes opened; closes them if so.
bool notesShownAfterLaunch(const QVariant& stored, QImage* picture = nullptr, WhatsNewDialog** seen = nullptr)
{
    QSettings settings;
    // An invalid variant stands for a first start. The key must then be removed, since the
    // settings keep what an earlier call stored.
    if (stored.isValid())
        settings.setValue("WhatsNewDialog/LastShownVersion", stored);
    else
        settings.remove("WhatsNewDialog/LastShownVersion");
    settings.sync();
    QWidget parent;
    bool shown = false;
    bool looked = false;
    WhatsNewDialog::launch(&parent, true);
    // The dialog opens from the event loop and runs its own loop: look at it from there, then close it.
    QTimer::singleShot(20, [&] {
        // Set whether or not a dialog is up, so the wait below also ends when the notes rightly
        // stay away.
        looked = true;
        if (auto* dialog = qobject_cast<WhatsNewDialog*>(QApplication::activeModalWidget())) {
            shown = true;
            if (picture)
                *picture = shots::save(dialog, QStringLiteral("whats-new"));
            if (seen)
                *seen = dialog;
            dialog->findChild<QPushButton*>("closePushButton")->click();
        }
    });
    // This wait runs the event loop that both opens the dialog and fires the timer. The 10000 ms
    // are a limit, not a delay.
    EXPECT_TRUE(QTest::qWaitFor([&] { return looked; }, 10000));
    return shown;
}

// The running version is 6.2.0.3399. By the triples above "6.2" ends in -1 and "x.y" reads as 0,
// 0, -1, both lower, so the notes show; "7.0.0" is higher and they do not.
TEST(WhatsNewDialog, ShownOncePerNewerVersion)
{
    struct Case { const char* name; QVariant stored; bool shown; };
    for (const Case& c : {Case{"first start", QVariant(), true}, Case{"same version", QString("6.2.0.3399"), false},
                          Case{"older patch missing", QString("6.2"), true}, Case{"older", QString("6.1.9.1"), true},
                          Case{"downgrade", QString("7.0.0"), false}, Case{"garbage", QString("x.y"), true}}) {
        EXPECT_EQ(notesShownAfterLaunch(c.stored), c.shown) << c.name;
        // The running version is stored whether or not the notes were shown: after the downgrade
        // case the 7.0.0 is overwritten too.
        EXPECT_EQ(QSettings().value("WhatsNewDialog/LastShownVersion").toString(), "6.2.0.3399") << c.name;
    }
    // Right after a showing, the same version shows nothing.
    EXPECT_FALSE(notesShownAfterLaunch(QString("6.2.0.3399")));
}

TEST(WhatsNewDialog, RendersTheNotesAndGraphic)
{
    QImage picture;
    ASSERT_TRUE(notesShownAfterLaunch(QVariant(), &picture));
    // The launched dialog was closed by the helper, so a second one is built directly to have its
    // widgets at hand. Its picture replaces the first.
    WhatsNewDialog dialog(nullptr, true);
    dialog.show();
    QApplication::processEvents();
    picture = shots::save(&dialog, QStringLiteral("whats-new"));
    auto* text = dialog.findChild<QLabel*>("textLabel");
    auto* graphic = dialog.findChild<QLabel*>("contentLabel");
    ASSERT_TRUE(text && graphic);
    EXPECT_TRUE(shots::shownInside(&dialog, text, picture));
    EXPECT_TRUE(shots::shownInside(&dialog, graphic, picture));
    EXPECT_EQ(graphic->size(), QSize(739, 220));
    EXPECT_TRUE(text->text().contains("<h2>What's new in Fleetrun 6.2.0</h2><h3>Improvements</h3><ul><li>More reliable"));
    EXPECT_TRUE(text->text().contains("</li><li>Fixed green boxes that sometimes appeared over faces in group photos</li></ul>"));
    EXPECT_EQ(dialog.windowTitle(), "What's New");
    // The dialog itself is on screen here, so a false answer means that the button is hidden and
    // not merely that its window is.
    EXPECT_FALSE(dialog.findChild<QPushButton*>("updatePushButton")->isVisible());
    EXPECT_TRUE(shots::shownInside(&dialog, dialog.findChild<QPushButton*>("learnMorePushButton"), picture));
    // The graphic's accent peak and the white notes are in the picture.
    EXPECT_GT(shots::countColour(picture, shots::rectIn(&dialog, graphic), kAccent, 10), 1000);
    EXPECT_GT(shots::countColour(picture, shots::rectIn(&dialog, text), QColor(Qt::white), 30), 200);
}

} // namespace
