// The channel settings drawer with small pages of the test's own (a description editor that
// refuses a text and one that trims it) and the real Logs page: its picture open on the Logs tab,
// the start button's states, edits found through the channel's duplicate, save and discard, the
// question on leaving a channel with edits, and the pass of every channel through the pages.

#include "channels/ChannelConfiguration.h"
#include "channels/ChannelManager.h"
#include "channels/MarkChannel.h"
#include "channels/WatchChannel.h"
#include "logging/Logger.h"
#include "settings/ChannelSettingsComponentWidget.h"
#include "settings/DrawerWidget.h"
#include "settings/FolderPathEditors.h"
#include "support/Shots.h"
#include "support/TestPresets.h"
#include "ui/ChannelSettingsWidget.h"
#include "ui/LogTabWidget.h"
#include "widgets/MessageBoxDialog.h"

#include <QAbstractAnimation>
#include <algorithm>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Edits the description; "bad" is refused, and surrounding blanks are trimmed on fill.
class DescriptionPage : public ChannelSettingsComponentWidget
{
public:
    // Listens to textEdited and not textChanged: setText in readChannel does not send textEdited,
    // so the connection reports what is typed, and the report made on reading is the explicit one
    // below.
    DescriptionPage()
    {
        auto* layout = new QVBoxLayout(this);
        edit = new QLineEdit(this);
        edit->setObjectName(QStringLiteral("descriptionEdit"));
        layout->addWidget(edit);
        connect(edit, &QLineEdit::textEdited, this, [this] { emit channelSettingsChanged(false); });
    }
    void readChannel(const Channel* channel) override
    {
        edit->setText(channel->description());
        emit channelSettingsChanged(false);   // a page that reports its own reading
    }
    // The channel can end up with another text than the editor shows: "  second " is stored as
    // "second".
    void fillChannel(Channel* channel) override { channel->setDescription(edit->text().trimmed()); }
    // An empty string means that the page accepts its contents. The text is compared before
    // trimming, so "bad" with blanks around it is not refused.
    QString validate() override
    {
        return edit->text() == QLatin1String("bad") ? QStringLiteral("The description is not allowed.") : QString();
    }
    QLineEdit* edit = nullptr;
};

// Puts the settings widget into a sliding container and wires the two as a loop: the widget asks
// to expand or collapse, the container moves and reports back when it is done. Selections, edits
// and saves are then driven through the widget, and the channels are checked afterwards.
class Drawer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The factory is static and so shared by all drawers of the process, which is why TearDown
        // resets it. It supplies a page for the General tab and none for the others, but the Logs
        // page is there all the same.
        ChannelSettingsWidget::setPageFactory([](Channel::Type, ChannelSettingsWidget::Tab tab,
                                                 const ChannelSettingsWidget::PageContext&) -> ChannelSettingsComponentWidget* {
            return tab == ChannelSettingsWidget::General ? new DescriptionPage : nullptr;
        });
        logger.setChannelManager(&manager);
        logger.setOutputFolder(dir.path());
        logger.setOutputFilePattern(QStringLiteral("Fleetrun%1.log"));
        container = std::make_unique<DrawerWidget>();
        auto* layout = new QVBoxLayout(container.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // Owned by the container through its parent, hence the plain pointer; it must not be used
        // after TearDown resets the container.
        drawer = new ChannelSettingsWidget(container.get());
        layout->addWidget(drawer);
        drawer->setChannelManager(&manager);
        drawer->setLogger(&logger);
        // Begins with no channel selected, so that each test's first selection leaves no other
        // channel behind.
        drawer->setCurrentChannel(nullptr);
        QObject::connect(drawer, &ChannelSettingsWidget::expand, container.get(), &DrawerWidget::expand);
        QObject::connect(drawer, &ChannelSettingsWidget::collapse, container.get(), &DrawerWidget::collapse);
        QObject::connect(container.get(), &DrawerWidget::expanded, drawer, &ChannelSettingsWidget::onExpanded);
        QObject::connect(container.get(), &DrawerWidget::collapsed, drawer, &ChannelSettingsWidget::onCollapsed);
        container->resize(1100, 480);
        container->show();
    }
    void TearDown() override
    {
        // Takes the drawer with it while the manager, the logger and the presets it may refer to
        // are still alive.
        container.reset();
        ChannelSettingsWidget::setPageFactory({});
    }

    // Makes a channel with its own folders below the temporary one. With valid set to false the
    // output directory is a folder that is never created, which leaves the channel unable to
    // start.
    MarkChannel* addTarget(const QString& name, bool valid = true)
    {
        auto* channel = new MarkChannel;
        channel->setName(name);
        channel->setDescription(QStringLiteral("first"));
        const QString out = dir.filePath(name + QStringLiteral("/out"));
        QDir().mkpath(out);
        QDir().mkpath(dir.filePath(name + QStringLiteral("/rejected")));
        channel->setOutputDirectory(valid ? out : dir.filePath(QStringLiteral("missing")));
        channel->setRejectedDirectory(dir.filePath(name + QStringLiteral("/rejected")));
        channel->setPresetManager(&presets);
        channel->setOutputMode(MarkChannel::OutputMode::NewFile);
        manager.appendChannels({channel});
        return channel;
    }

    // The cast holds just while the fixture's factory is in place. Tests with the editor's own
    // pages must not use this, nor type(), which relies on it.
    DescriptionPage* page() const { return static_cast<DescriptionPage*>(drawer->getTabWidget(ChannelSettingsWidget::General)); }
    QWidget* named(const char* name) const { return drawer->findChild<QWidget*>(QLatin1String(name)); }
    void type(const QString& text)
    {
        // setText alone does not count as typing, so the signal a keystroke would send is sent by
        // hand.
        page()->edit->setText(text);
        emit page()->edit->textEdited(text);
    }

    // Answers the next message box with a button; counts the boxes answered.
    void answerNextBox(MessageBoxDialog::ButtonType answer)
    {
        // Must be armed before the call that opens the box, because that call does not return
        // until the box is answered. The timer fires inside the box's own event loop. If no
        // message box is up by then nothing is clicked or counted, and the check of the counter
        // shows it.
        QTimer::singleShot(50, [this, answer] {
            if (auto* box = qobject_cast<MessageBoxDialog*>(QApplication::activeModalWidget())) {
                ++answered;
                box->buttonTypeToButton(answer)->click();
            }
        });
    }

    QTemporaryDir dir;
    TestPresets presets;
    ChannelManager manager;
    Logger logger;
    std::unique_ptr<DrawerWidget> container;
    ChannelSettingsWidget* drawer = nullptr;
    int answered = 0;
};

TEST_F(Drawer, OpenOnTheLogsTabWithItsBarsAndButtons)
{
    MarkChannel* channel = addTarget(QStringLiteral("Studio"));
    channel->setEnabled(true);
    drawer->setCurrentChannel(channel);
    drawer->openTab(ChannelSettingsWidget::Logs);
    // Shows that the drawer really began to open. The animation check below cannot tell, since it
    // is also true when there is no animation at all.
    ASSERT_TRUE(QTest::qWaitFor([this] { return container->minimumHeight() > 300; }, 60000));
    // The slide ends when its animation stops, however long the machine takes.
    ASSERT_TRUE(QTest::qWaitFor([this] {
        const auto animations = container.get()->findChildren<QAbstractAnimation*>();
        return std::none_of(animations.begin(), animations.end(),
                            [](QAbstractAnimation* a) { return a->state() == QAbstractAnimation::Running; });
    }, 10000));
    EXPECT_EQ(drawer->findChild<QStackedWidget*>(QStringLiteral("stackedWidget"))->currentIndex(), ChannelSettingsWidget::Logs);
    // The tab shows the lines of the channel's own log.
    logger.log(Logger::Level::Error, channel, QStringLiteral("channel line"));
    ASSERT_TRUE(QTest::qWaitFor([this] { return drawer->logTabWidget()->model()->rowCount() == 1; }, 60000));
    const QImage picture = shots::save(container.get(), QStringLiteral("drawer-logs-tab"));

    for (const char* name : {"channelSettingsTopBarFrame", "channelSettingsLabel", "arrowButton", "startChannelButton",
                             "duplicateChannelButton", "deleteChannelButton", "channelSettingsTabButtonBarFrame",
                             "logsButton", "stackedWidget", "logView", "clearLogsPushButton"})
        EXPECT_TRUE(shots::shownInside(container.get(), named(name), picture)) << name;
    // With no edit made and nothing refused, neither the error bar nor the bar for saving has a
    // reason to show.
    EXPECT_FALSE(named("channelSettingsWidgetErrorBarFrame")->isVisible());
    EXPECT_FALSE(named("channelSettingsWidgetBottomBarFrame")->isVisible());
    EXPECT_EQ(static_cast<QLabel*>(named("channelSettingsLabel"))->text(), "Channel settings");
    // A waiting channel offers Pause, outlined in orange; the checked tab's text is the accent.
    auto* start = static_cast<QPushButton*>(named("startChannelButton"));
    EXPECT_EQ(start->text(), "Pause");
    EXPECT_GT(shots::countColour(picture, shots::rectIn(container.get(), start), QColor(0xFA, 0x65, 0x00), 30), 40);
    EXPECT_GT(shots::countColour(picture, shots::rectIn(container.get(), named("logsButton")), QColor(0x03, 0xC7, 0xA7), 40), 10);
    EXPECT_GT(shots::countColour(picture, shots::rectIn(container.get(), named("deleteChannelButton")), QColor(0xFF, 0x5F, 0x5F), 30), 20);
    EXPECT_GT(shots::countColour(picture, shots::rectIn(container.get(), named("channelSettingsTopBarFrame")), QColor(0x14, 0x24, 0x2E), 2), 5000);
}

// Goes through the three states of the button: disabled for a channel that cannot start, Start for
// one that is off, Pause for one that is on.
TEST_F(Drawer, StartButtonFollowsOnlyTheCurrentChannel)
{
    MarkChannel* a = addTarget(QStringLiteral("A"));
    MarkChannel* b = addTarget(QStringLiteral("B"));
    MarkChannel* broken = addTarget(QStringLiteral("Broken"), false);
    auto* start = static_cast<QPushButton*>(named("startChannelButton"));
    QSignalSpy enable(drawer, &ChannelSettingsWidget::enableSelectedChannel);

    drawer->setCurrentChannel(broken);
    EXPECT_EQ(start->text(), "Start");
    EXPECT_FALSE(start->isEnabled());
    // A click on a disabled button does nothing in Qt, so no request may go out.
    start->click();
    EXPECT_EQ(enable.size(), 0);

    // A is selected and then left, so a connection to it that was not dropped would change the
    // button when A is enabled below.
    drawer->setCurrentChannel(a);
    drawer->setCurrentChannel(b);
    EXPECT_EQ(start->text(), "Start");
    a->setEnabled(true);
    EXPECT_EQ(start->text(), "Start");
    b->setEnabled(true);
    EXPECT_EQ(start->text(), "Pause");
    EXPECT_EQ(start->toolTip(), "Pause channel");
    EXPECT_TRUE(start->property("pause").toBool());
    start->click();
    ASSERT_EQ(enable.size(), 1);
    // The argument is the state asked for, so false is the request to pause.
    EXPECT_FALSE(enable.first().first().toBool());
}

// Follows one edit through a refused save, a corrected save and a discard, checking the bars and
// the channel after each step.
TEST_F(Drawer, EditsShowTheBottomBarAndSaveRestartsARunningChannel)
{
    MarkChannel* channel = addTarget(QStringLiteral("Studio"));
    channel->setEnabled(true);
    drawer->setCurrentChannel(channel);
    EXPECT_FALSE(drawer->wasEdited());   // the page's own report while reading showed nothing
    EXPECT_FALSE(named("channelSettingsWidgetBottomBarFrame")->isVisibleTo(drawer));

    QSignalSpy saved(drawer, &ChannelSettingsWidget::channelSaved);
    // Attached after the channel was enabled, so that it counts the changes made by saving and
    // nothing earlier. The refused save must not add to them either.
    QSignalSpy enabledChanges(channel, &Channel::isEnabledChanged);
    type(QStringLiteral("bad"));
    EXPECT_TRUE(named("channelSettingsWidgetBottomBarFrame")->isVisibleTo(drawer));
    drawer->saveChannelSettings();
    EXPECT_EQ(saved.size(), 0);
    EXPECT_TRUE(named("channelSettingsWidgetErrorBarFrame")->isVisibleTo(drawer));
    EXPECT_EQ(static_cast<QLabel*>(named("channelSettingsErrorLabel"))->text(), "The description is not allowed.");
    EXPECT_EQ(channel->description(), "first");

    // No save is needed for the error to go away: while the error bar is up, an edit alone has the
    // page validated anew.
    type(QStringLiteral("  second "));   // the visible error is checked again at once
    EXPECT_FALSE(named("channelSettingsWidgetErrorBarFrame")->isVisibleTo(drawer));
    drawer->saveChannelSettings();
    EXPECT_EQ(saved.size(), 1);
    // Trimmed by the page while filling, so the blanks that were typed never reach the channel.
    EXPECT_EQ(channel->description(), "second");
    EXPECT_TRUE(channel->isEnabled());
    EXPECT_EQ(enabledChanges.size(), 2);   // paused, filled, started again
    EXPECT_FALSE(named("channelSettingsWidgetBottomBarFrame")->isVisibleTo(drawer));

    type(QStringLiteral("third"));
    drawer->discardChannelSettings();
    // Discarding goes back to the last saved text, not to the "first" the channel was made with.
    EXPECT_EQ(page()->edit->text(), "second");
    EXPECT_FALSE(drawer->wasEdited());
}

// The save restarts the channel only to take the new settings: nobody paused it, and whatever it
// was sent, queued or on a worker, stays and goes on after the restart.
TEST_F(Drawer, SavingARunningTargetChannelKeepsTheFilesItWasSent)
{
    // One of three files is taken as a running job and two stay queued, then the save pauses and
    // restarts the channel. Afterwards all three must still be pending, and each must have been
    // handed out once.
    MarkChannel* channel = addTarget(QStringLiteral("Studio"));
    channel->setEnabled(true);
    const QString in = dir.filePath(QStringLiteral("Studio/in"));
    QDir().mkpath(in);
    QStringList sent;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
        QFile file(in + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("photo");
        sent << file.fileName();
    }
    channel->addPath(in);
    QSharedPointer<Job> running = channel->nextJob();
    ASSERT_TRUE(running);
    // Marks the job as being worked on. It still counts as pending, so the count below is 3: one
    // running and two queued.
    running->processing();
    ASSERT_EQ(channel->pendingJobCount(), 3);

    drawer->setCurrentChannel(channel);
    type(QStringLiteral("second"));
    ASSERT_TRUE(drawer->saveChannelSettings());
    EXPECT_EQ(channel->description(), "second");
    EXPECT_TRUE(channel->isEnabled());
    EXPECT_EQ(channel->pendingJobCount(), 3);
    EXPECT_TRUE(channel->hasPendingJobs());
    // The running job is not offered again, so its path is put in by hand and the two calls below
    // must give the other two files.
    QStringList handedOut{running->inputFilePath()};
    for (int i = 0; i < 2; ++i) {
        QSharedPointer<Job> job = channel->nextJob();
        ASSERT_TRUE(job) << i;
        handedOut << job->inputFilePath();
    }
    // The order of handing out is not what is tested. The expected list was built from a to c and
    // is already sorted.
    handedOut.sort();
    EXPECT_EQ(handedOut, sent);
}

// Covers both answers to the question, then the two ways of leaving that must not ask.
TEST_F(Drawer, LeavingAChannelWithEditsAsksAndSavesOnlyWhenToldTo)
{
    MarkChannel* a = addTarget(QStringLiteral("A"));
    MarkChannel* b = addTarget(QStringLiteral("B"));
    drawer->setCurrentChannel(a);
    type(QStringLiteral("dropped"));
    answerNextBox(MessageBoxDialog::Discard);
    drawer->setCurrentChannel(b);
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(a->description(), "first");

    // B is the current channel now, so this edit belongs to B, and going back to A is what raises
    // the question.
    type(QStringLiteral("kept"));
    answerNextBox(MessageBoxDialog::Ok);
    // Returns after the box has been answered, so the saved description can be checked straight
    // away.
    drawer->setCurrentChannel(a);
    EXPECT_EQ(answered, 2);
    EXPECT_EQ(b->description(), "kept");

    // Neither clearing the selection nor removing the channel asks.
    type(QStringLiteral("gone"));
    drawer->setCurrentChannel(nullptr);
    drawer->setCurrentChannel(a);
    // The edit was dropped with the selection: choosing the channel again reads its stored
    // description afresh.
    EXPECT_EQ(page()->edit->text(), "first");
    type(QStringLiteral("gone"));
    // Announces the removal, so that the change of channel that follows drops the edit without a
    // question.
    drawer->setDeletingChannel();
    drawer->setCurrentChannel(b);
    // The count is still 2, one for each of the two answers armed above.
    EXPECT_EQ(answered, 2);
}

// updateChannels takes each channel through reading and filling without a user. A value that the
// page would change on fill comes out changed, as the padded description shows, and a channel with
// nothing to normalise must come out equal.
TEST_F(Drawer, EveryPersistentChannelPassesThroughThePagesUnchangedConfigurations)
{
    MarkChannel* target = addTarget(QStringLiteral("Target"));
    target->setDescription(QStringLiteral("  padded  "));
    auto* hot = new WatchChannel;
    hot->setName(QStringLiteral("Hot"));
    hot->setDescription(QStringLiteral("plain"));
    manager.appendChannels({hot});
    // A copy taken before the pass, to compare the whole configuration and not just the
    // description.
    const WatchChannelConfiguration hotBefore(*hot);
    drawer->updateChannels(manager.channels());
    EXPECT_EQ(target->description(), "padded");   // normalised by its page
    EXPECT_FALSE(WatchChannelConfiguration(*hot) != hotBefore);

    ChannelSettingsWidget fresh;
    // A drawer that has had no channel yet. The helper channel is passed over, so no page is made
    // for it, and the empty first tab proves that.
    fresh.updateChannels({manager.helperChannel()});
    EXPECT_EQ(fresh.getTabWidget(0), nullptr);
}

// With the editor's own pages: Save and "Save changes" check every page, not only the one in view.
// A refused edit shows its page and message and stays in the drawer, on the channel it belongs to.
class RealPagesDrawer : public Drawer
{
protected:
    void SetUp() override
    {
        Drawer::SetUp();
        // Has to come after the base set-up, which installs the test's own factory. No channel has
        // been selected by then, so the pages made from here on are the editor's own.
        ChannelSettingsWidget::setPageFactory({});
    }
    // Gives the channel three separate existing folders, so that it starts out valid. The refusals
    // in the tests below then come from their edits and not from the set-up.
    WatchChannel* addHotFolder(const QString& name)
    {
        auto* channel = new WatchChannel;
        channel->setName(name);
        for (const char* folder : {"in", "out", "rejected"})
            QDir().mkpath(dir.filePath(name + QLatin1Char('/') + QLatin1String(folder)));
        channel->setWatchedDirectory(dir.filePath(name + QStringLiteral("/in")));
        channel->setOutputDirectory(dir.filePath(name + QStringLiteral("/out")));
        channel->setRejectedDirectory(dir.filePath(name + QStringLiteral("/rejected")));
        channel->setPresetManager(&presets);
        channel->setAutoUpdateStatus(true);
        manager.appendChannels({channel});
        return channel;
    }
    // The index in the stack can be compared with the Tab values directly, as the tests do.
    int shownTab() const { return drawer->findChild<QStackedWidget*>(QStringLiteral("stackedWidget"))->currentIndex(); }
    QString errorText() const { return static_cast<QLabel*>(named("channelSettingsErrorLabel"))->text(); }
};

// Each case edits on one tab, moves to another and saves from there. The save must fail as a
// whole, leave the stored channel as it was and bring the edited tab back into view with an error.
TEST_F(RealPagesDrawer, AnEditRefusedByAPageNotInViewIsNotSavedAndItsPageIsShown)
{
    struct Case {
        const char* what;
        ChannelSettingsWidget::Tab editedOn;
        ChannelSettingsWidget::Tab savedFrom;
        QString message;
    };
    // A case without a message just requires that some error text is shown; its wording is left
    // open.
    const QList<Case> cases{
        {"the other channel's name", ChannelSettingsWidget::General, ChannelSettingsWidget::FolderPaths,
         QStringLiteral("A channel with this name already exists.")},
        {"the output folder in the input folder", ChannelSettingsWidget::FolderPaths, ChannelSettingsWidget::General,
         QString()},
    };
    WatchChannel* one = addHotFolder(QStringLiteral("Hot folder 1"));
    WatchChannel* two = addHotFolder(QStringLiteral("Hot folder 2"));
    // The starting point: both channels are valid before any edit is made.
    ASSERT_TRUE(one->isValid(nullptr) && two->isValid(nullptr));
    const WatchChannelConfiguration before(*two);
    QSignalSpy saved(drawer, &ChannelSettingsWidget::channelSaved);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        drawer->setCurrentChannel(two);
        drawer->openTab(c.editedOn);
        // The first case gives the second channel the name of the first. The other one points its
        // output folder at the very folder it watches.
        if (c.editedOn == ChannelSettingsWidget::General)
            drawer->findChild<QLineEdit*>(QStringLiteral("channelNameLineEdit"))->setText(one->name());
        else
            drawer->findChild<FolderPathsInputOutputRejectedWidget*>()->setOutputFolderPath(two->watchedDirectory());
        drawer->openTab(c.savedFrom);
        ASSERT_TRUE(drawer->wasEdited());
        EXPECT_FALSE(drawer->saveChannelSettings());
        EXPECT_EQ(saved.size(), 0);
        // Nothing may be stored in part: the whole configuration is compared with the copy taken
        // before the edits.
        EXPECT_FALSE(WatchChannelConfiguration(*two) != before);
        EXPECT_TRUE(one->isValid(nullptr));
        EXPECT_EQ(shownTab(), c.editedOn);
        EXPECT_TRUE(named("channelSettingsWidgetErrorBarFrame")->isVisibleTo(drawer));
        EXPECT_FALSE(errorText().isEmpty());
        if (!c.message.isEmpty())
            EXPECT_EQ(errorText(), c.message);
        EXPECT_TRUE(drawer->wasEdited());   // the edit is kept for the user to mend
        // Clears the refused edit, so the next case begins unedited and its selection of the
        // channel raises no question.
        drawer->discardChannelSettings();
    }
}

// The user answers that the changes should be saved, but the save is refused. The switch to the
// other channel must then not happen, and the edit has to survive.
TEST_F(RealPagesDrawer, SaveChangesOnLeavingWithARefusedEditStaysOnTheChannelWithItsEdit)
{
    WatchChannel* one = addHotFolder(QStringLiteral("Hot folder 1"));
    WatchChannel* two = addHotFolder(QStringLiteral("Hot folder 2"));
    // The drawer sends this when it stays where it was, with the channel it stays on, so that
    // whoever asked for the change can return its selection to that channel.
    QSignalSpy kept(drawer, &ChannelSettingsWidget::channelKept);
    drawer->setCurrentChannel(two);
    auto* name = drawer->findChild<QLineEdit*>(QStringLiteral("channelNameLineEdit"));
    name->setText(one->name());
    // Leaves the tab with the edit, so the refusal has to come from a page that is not in view.
    drawer->openTab(ChannelSettingsWidget::FolderPaths);

    // Ok is the answer that saves, as opposed to Discard.
    answerNextBox(MessageBoxDialog::Ok);
    drawer->setCurrentChannel(one);
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(drawer->currentChannel(), two);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept.first().first().value<Channel*>(), two);
    // The stored name is untouched while the editor, checked next, still holds the refused one.
    EXPECT_EQ(two->name(), "Hot folder 2");
    EXPECT_EQ(name->text(), "Hot folder 1");
    EXPECT_EQ(shownTab(), ChannelSettingsWidget::General);
    EXPECT_EQ(errorText(), "A channel with this name already exists.");

    // The table going back to the channel asks nothing and keeps the edit.
    drawer->setCurrentChannel(two);
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(name->text(), "Hot folder 1");
    // Still edited after the reselection, so the user can correct the name and save again.
    EXPECT_TRUE(drawer->wasEdited());
}

} // namespace
