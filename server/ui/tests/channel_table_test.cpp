// The channel table with a real channel manager and logger: the welcome panel while empty, rows
// of running, waiting, paused and invalid channels in their colours, files dropped on a row,
// delete and duplicate written to the channels file at once, the log warning and the limit.

#include "channels/ChannelFile.h"
#include "channels/ChannelManager.h"
#include "channels/MarkChannel.h"
#include "channels/WatchChannel.h"
#include "environment/Environment.h"
#include "logging/Logger.h"
#include "support/Shots.h"
#include "support/TestPresets.h"
#include "ui/ChannelModel.h"
#include "ui/ChannelsWidget.h"
#include "settings/CreateChannelWizardDialog.h"
#include "ui/EmptyChannelListWidget.h"
#include "widgets/FileChooser.h"
#include "widgets/MessageBoxDialog.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// Runs the real table against a real manager and logger, with the channels' folders in a temporary
// folder of its own. The widget is declared last because it is given pointers to the presets, the
// manager and the logger: members die in reverse order, and TearDown() resets it even before that.
class Table : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Environment::ensurePathsExist();
        // The channels file lies outside the test's own folder, so one left by an earlier test
        // would otherwise show up in savedNames().
        QFile::remove(Environment::channelsLocation());
        logger.setChannelManager(&manager);
        logger.setOutputFolder(dir.path());
        logger.setOutputFilePattern(QStringLiteral("Fleetrun%1.log"));
        manager.setLogger(&logger);
        widget = std::make_unique<ChannelsWidget>();
        widget->setPresetLookup(&presets);
        widget->setChannelManager(&manager);
        widget->setLogger(&logger);
        widget->resize(1500, 420);
        widget->show();
        QApplication::processEvents();
    }
    void TearDown() override { widget.reset(); }

    // Adds a channel that takes files sent to it and returns it; the manager has it from then on
    // and the tests do not delete it. With valid false the output directory is a folder that is
    // never created, which alone makes the channel invalid, since everything else is the same.
    MarkChannel* addTarget(const QString& name, bool valid = true)
    {
        auto* channel = new MarkChannel;
        channel->setName(name);
        channel->setPresetManager(&presets);
        channel->setOutputMode(MarkChannel::OutputMode::NewFile);
        const QString out = dir.filePath(name + QStringLiteral("/out"));
        QDir().mkpath(out);
        QDir().mkpath(dir.filePath(name + QStringLiteral("/rejected")));
        channel->setOutputDirectory(valid ? out : dir.filePath(QStringLiteral("missing")));
        channel->setRejectedDirectory(dir.filePath(name + QStringLiteral("/rejected")));
        manager.appendChannels({channel});
        return channel;
    }
    // Writes a one-byte file and returns its full path. A folder in the name has to exist
    // beforehand, as nothing here creates it.
    QString file(const QString& name)
    {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write("x");
        return f.fileName();
    }
    QModelIndex cell(Channel* channel, int column) const { return widget->model()->index(widget->findRow(channel), column); }
    QWidget* cellWidget(Channel* channel, int column) const { return widget->channelView()->indexWidget(cell(channel, column)); }
    // Reads the file back from disk into fresh channels, so a test sees what was written and not
    // what the manager holds in memory. Those channels belong to the caller and are deleted once
    // their names are copied.
    QStringList savedNames() const
    {
        QStringList names;
        const QList<Channel*> saved = ChannelFile::fromFile(Environment::channelsLocation(), nullptr).channels();
        for (Channel* c : saved)
            names << c->name();
        qDeleteAll(saved);
        return names;
    }

    QTemporaryDir dir;
    TestPresets presets;
    ChannelManager manager;
    Logger logger;
    std::unique_ptr<ChannelsWidget> widget;
};

TEST_F(Table, WelcomePanelWhileEmptyAndTheTableOnceAChannelHasARow)
{
    auto* startAll = widget->findChild<QPushButton*>(QStringLiteral("startAllButton"));
    EXPECT_TRUE(widget->emptyChannelListWidget()->isVisible());
    EXPECT_FALSE(startAll->isEnabled());
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(startAll->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    EXPECT_DOUBLE_EQ(effect->opacity(), 0.25);
    // The manager has a channel of its own even now. It gets no row, so the table still counts as
    // empty.
    EXPECT_EQ(widget->findRow(manager.helperChannel()), -1);

    MarkChannel* channel = addTarget(QStringLiteral("First"));
    EXPECT_TRUE(widget->channelView()->isVisible());
    EXPECT_TRUE(startAll->isEnabled());
    // The dimming is done by an effect on the button, and enabling takes the effect away
    // altogether instead of setting its opacity to 1. No events are processed in between, so the
    // change has to come with the channel.
    EXPECT_EQ(startAll->graphicsEffect(), nullptr);
    manager.removeChannel(channel);
    EXPECT_TRUE(widget->emptyChannelListWidget()->isVisible());
}

TEST_F(Table, RowsShowEachStatusInItsColour)
{
    MarkChannel* running = addTarget(QStringLiteral("Running one"));
    MarkChannel* waiting = addTarget(QStringLiteral("Waiting one"));
    MarkChannel* paused = addTarget(QStringLiteral("Paused one"));
    MarkChannel* invalid = addTarget(QStringLiteral("Invalid one"), false);
    waiting->setDescription(QStringLiteral("Studio lights"));
    // An enabled channel with a file pending is Running, an enabled one without work is Waiting.
    // Nothing in this test processes a.jpg, so it stays pending and the count in column 7 is 1.
    running->setEnabled(true);
    running->addPaths({file(QStringLiteral("a.jpg"))});
    waiting->setEnabled(true);
    paused->setUsePreset(false);
    QApplication::processEvents();
    const QImage picture = shots::save(widget.get(), QStringLiteral("channel-table"));

    struct Expect { Channel* channel; const char* text; QColor colour; };
    for (const Expect& e : {Expect{running, "Running", QColor(0x03, 0xC7, 0xA7)}, Expect{waiting, "Waiting", QColor(0xFF, 0xFF, 0xFF)},
                            Expect{paused, "Paused", QColor(0xBF, 0xBF, 0xBF)}, Expect{invalid, "Invalid", QColor(0xFF, 0x5F, 0x5F)}}) {
        auto* label = cellWidget(e.channel, 1)->findChild<QLabel*>(QStringLiteral("statusLabel"));
        ASSERT_NE(label, nullptr) << e.text;
        EXPECT_EQ(label->text(), QLatin1String(e.text));
        EXPECT_TRUE(shots::shownInside(widget.get(), label, picture)) << e.text;
        // The label's text says nothing about how it is drawn, so the picture is searched too: a
        // count above 15 is wanted for the status colour inside the label's rectangle.
        EXPECT_GT(shots::countColour(picture, shots::rectIn(widget.get(), label), e.colour, 40), 15) << e.text;
        EXPECT_EQ(cell(e.channel, 3).data().toString(), e.channel->name());
    }
    EXPECT_EQ(cell(waiting, 3).data(Qt::ToolTipRole).toString(), "Waiting one<p>Studio lights");
    EXPECT_FALSE(cellWidget(invalid, 0)->isEnabled());
    EXPECT_FALSE(cellWidget(invalid, 1)->toolTip().isEmpty());
    EXPECT_EQ(cellWidget(running, 0)->toolTip(), "<html>Channel is running / waiting. Stop channel</html>");
    EXPECT_EQ(cell(paused, 5).data().toString(), "Off");
    EXPECT_EQ(cellWidget(paused, 4)->findChild<QLabel*>(QStringLiteral("enhancementLabel"))->toolTip(), "<html>Enhancement: OFF</html>");
    EXPECT_EQ(static_cast<QPushButton*>(cellWidget(running, 7))->text(), "1");

    // A paused channel that starts changes its row in the same turn.
    paused->setEnabled(true);
    EXPECT_EQ(cellWidget(paused, 1)->findChild<QLabel*>(QStringLiteral("statusLabel"))->text(), "Waiting");
}

TEST_F(Table, LocalFilesDroppedOnARunningChannelsRowBecomeItsWork)
{
    MarkChannel* running = addTarget(QStringLiteral("Running"));
    MarkChannel* paused = addTarget(QStringLiteral("Paused"));
    running->setEnabled(true);
    QMimeData data;
    // Two local files and one web address: the drop is accepted for the sake of the local ones,
    // and two jobs result, not three.
    data.setUrls({QUrl::fromLocalFile(file(QStringLiteral("a.jpg"))), QUrl(QStringLiteral("https://example.invalid/b.jpg")),
                  QUrl::fromLocalFile(file(QStringLiteral("c.jpg")))});
    ChannelModel* model = widget->model();
    // Row and column -1 with a valid parent is how Qt reports a drop directly on an item. The
    // paused channel refuses it; the next line tries a drop on no item at all, which is refused
    // too.
    EXPECT_FALSE(model->canDropMimeData(&data, Qt::CopyAction, -1, -1, cell(paused, 3)));
    EXPECT_FALSE(model->canDropMimeData(&data, Qt::CopyAction, 0, 0, QModelIndex()));
    ASSERT_TRUE(model->canDropMimeData(&data, Qt::CopyAction, -1, -1, cell(running, 3)));
    EXPECT_TRUE(model->dropMimeData(&data, Qt::CopyAction, -1, -1, cell(running, 3)));
    EXPECT_EQ(running->pendingJobCount(), 2);
    QMimeData web;
    web.setUrls({QUrl(QStringLiteral("https://example.invalid/b.jpg"))});
    EXPECT_FALSE(model->canDropMimeData(&web, Qt::CopyAction, -1, -1, cell(running, 3)));
}

TEST_F(Table, DeleteAndDuplicateReachTheChannelsFileAtOnce)
{
    MarkChannel* night = addTarget(QStringLiteral("Night"));
    // Takes the name a duplicate would get first, so the new one has to be numbered: "Duplicate of
    // Night 1".
    addTarget(QStringLiteral("Duplicate of Night"));
    QSignalSpy events(widget.get(), &ChannelsWidget::appEventGenerated);
    widget->channelView()->selectRow(widget->findRow(night));
    widget->duplicateSelectedChannel();
    EXPECT_NE(manager.channel(QStringLiteral("Duplicate of Night 1")), nullptr);
    EXPECT_TRUE(savedNames().contains(QStringLiteral("Duplicate of Night 1")));

    // Cancel keeps the channel; "Delete channel" removes it and the file follows.
    widget->channelView()->selectRow(widget->findRow(night));
    // Cancel has to come first, as after Delete there is no Night left to keep.
    for (MessageBoxDialog::ButtonType answer : {MessageBoxDialog::Cancel, MessageBoxDialog::Delete}) {
        // deleteSelectedChannel() does not return while its box is open, so the answer is
        // scheduled beforehand and clicked from the box's own event loop.
        QTimer::singleShot(50, [answer] {
            if (auto* box = qobject_cast<MessageBoxDialog*>(QApplication::activeModalWidget()))
                box->buttonTypeToButton(answer)->click();
        });
        widget->deleteSelectedChannel();
        EXPECT_EQ(manager.channel(QStringLiteral("Night")) != nullptr, answer == MessageBoxDialog::Cancel);
    }
    EXPECT_FALSE(savedNames().contains(QStringLiteral("Night")));
    // A duplication, a cancelled deletion and a deletion came before; two events are expected from
    // the three.
    EXPECT_EQ(events.size(), 2);
}

// One deletion to try and the line it should log. The input folder lies in a temporary folder
// whose path is not known here, so said carries a placeholder that the test replaces.
struct Deletion {
    const char* name;
    bool hotFolder;
    QStringList inputFiles;   // under the hot folder's input folder, or sent to the target channel
    const char* said;         // the line's text after "Channel 'Gone' deleted"
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name for the parameter,
// so it has to stay in the namespace of Deletion. Without it the parameter would be printed as raw
// bytes.
void PrintTo(const Deletion& c, std::ostream* os) { *os << c.name; }

class TableDeletion : public Table, public ::testing::WithParamInterface<Deletion> {};

TEST_P(TableDeletion, WritesOneLineWithWhatTheChannelLeftInItsInput)
{
    const Deletion& c = GetParam();
    Channel* channel = nullptr;
    const QString input = dir.filePath(QStringLiteral("Gone/in"));
    if (!c.hotFolder) {
        MarkChannel* target = addTarget(QStringLiteral("Gone"));
        target->setEnabled(true);
        for (const QString& name : c.inputFiles)
            target->addPath(file(QStringLiteral("Gone-") + name));
        channel = target;
    } else {
        auto* watch = new WatchChannel;
        watch->setName(QStringLiteral("Gone"));
        watch->setWatchedDirectory(input);
        watch->setOutputDirectory(dir.filePath(QStringLiteral("Gone/out")));
        watch->setRejectedDirectory(dir.filePath(QStringLiteral("Gone/rejected")));
        // Comes after the three folder setters, whose folders it creates, and before the files are
        // written into the input folder.
        watch->createFolders();
        for (const QString& name : c.inputFiles) {
            QDir().mkpath(QFileInfo(input + QLatin1Char('/') + name).absolutePath());
            file(QStringLiteral("Gone/in/") + name);
        }
        // The channel joins the manager with its files in place and is never enabled, so they are
        // still there when it is deleted.
        manager.appendChannels({watch});
        channel = watch;
    }
    QSignalSpy global(&logger, &Logger::newFrMessage);
    QSignalSpy own(&logger, &Logger::newMessage);
    widget->channelView()->selectRow(widget->findRow(channel));
    QTimer::singleShot(50, [] {
        if (auto* box = qobject_cast<MessageBoxDialog*>(QApplication::activeModalWidget()))
            box->buttonTypeToButton(MessageBoxDialog::Delete)->click();
    });
    widget->deleteSelectedChannel();
    ASSERT_EQ(manager.channel(QStringLiteral("Gone")), nullptr);

    const QString said = QString::fromUtf8(c.said).replace(QStringLiteral("<input>"), input);
    const QString expected = QStringLiteral("Channel 'Gone' deleted") + said + QStringLiteral(" - Msg1005");
    // The logger writes its lines when the event loop turns.
    auto deletionLines = [](const QSignalSpy& spy, int argument) {
        QStringList lines;
        for (const QList<QVariant>& call : spy) {
            // argument says where the signal carries its text: 0 for the global one, 1 for the
            // channel's, whose argument 0 is the channel name. That name is put in front, so a
            // line sent under the wrong channel would not match.
            if (call.at(argument).toString().contains(QStringLiteral("Msg1005")))
                lines << (argument == 0 ? call.at(0).toString() : call.at(0).toString() + QStringLiteral(": ") + call.at(1).toString());
        }
        return lines;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !deletionLines(global, 0).isEmpty() && !deletionLines(own, 1).isEmpty(); }, 10000));
    // One more turn gives a second copy of the line the chance to arrive before the lists are
    // compared with exactly one entry.
    QApplication::processEvents();
    EXPECT_EQ(deletionLines(global, 0), QStringList{expected});
    EXPECT_EQ(deletionLines(own, 1), QStringList{QStringLiteral("Gone: ") + expected});
    // The log is still found by name after the channel is gone. Only the end is compared, as a
    // stored line may begin with more than the message.
    EXPECT_TRUE(logger.logLinesForChannel(QStringLiteral("Gone")).last().endsWith(expected));
    if (!c.hotFolder) {
        // Each file that was sent and is not processed is named.
        QStringList named;
        for (const QList<QVariant>& call : own)
            if (call.at(1).toString().startsWith(QStringLiteral("Not processed, the channel was deleted: ")))
                named << call.at(1).toString();
        EXPECT_EQ(named.size(), c.inputFiles.size());
        for (const QString& name : c.inputFiles)
            EXPECT_TRUE(named.join('\n').contains(QStringLiteral("Gone-") + name)) << name.toStdString();
        // Deleting the channel must leave the sent files themselves on disk.
        for (const QString& name : c.inputFiles)
            EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("Gone-") + name))) << name.toStdString();
    }
}

// The first case puts four files in place and expects three: the one in the subfolder counts, the
// hidden one does not. A hot folder reports what lies in its input folder, a target what was sent
// and not processed.
INSTANTIATE_TEST_SUITE_P(
    Cases, TableDeletion,
    ::testing::Values(
        Deletion{"hot_folder_with_files", true, {"a.jpg", "b.jpg", "sub/c.jpg", ".hidden"}, "; it left 3 file(s) in its input folder '<input>'"},
        Deletion{"empty_hot_folder", true, {}, "; it left no files in its input folder '<input>'"},
        Deletion{"target", false, {}, "; 0 file(s) sent to it were not processed"},
        Deletion{"target_with_files_sent", false, {"x.jpg", "y.jpg"}, "; 2 file(s) sent to it were not processed"}));

TEST_F(Table, AFailedChannelExportIsToldInABoxAndInTheLog)
{
    MarkChannel* channel = addTarget(QStringLiteral("Night"));
    widget->channelView()->selectRow(widget->findRow(channel));
    file(QStringLiteral("blocker"));
    QSignalSpy global(&logger, &Logger::newFrMessage);
    int boxes = 0;
    // Repeats every 20 ms for the rest of the test instead of firing once, so an unwanted box
    // during the second export is closed and counted too, and does not hold the test up.
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&boxes] {
        if (auto* box = qobject_cast<MessageBoxDialog*>(QApplication::activeModalWidget())) {
            ++boxes;
            box->buttonTypeToButton(MessageBoxDialog::Ok)->click();
        }
    });
    answerer.start(20);

    // A file where the folder should be: nothing can be written.
    const QString blocked = dir.filePath(QStringLiteral("blocker/Night.frc"));
    FileChooser::setAnswerer([blocked](const FileChooser::Request&) { return blocked; });
    widget->exportSelectedChannel();
    EXPECT_EQ(boxes, 1);
    auto failures = [&global] {
        QStringList lines;
        for (const QList<QVariant>& call : global)
            lines << call.first().toString();
        return lines.filter(QStringLiteral("Err1023"));
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return failures().size() == 1; }, 10000));
    EXPECT_EQ(failures().first(), QStringLiteral("Channel 'Night' export to '%1' failed: cannot create the folder '%2' - Err1023")
                                      .arg(blocked, dir.filePath(QStringLiteral("blocker"))));

    // A written export says nothing.
    const QString written = dir.filePath(QStringLiteral("Night.frc"));
    FileChooser::setAnswerer([written](const FileChooser::Request&) { return written; });
    widget->exportSelectedChannel();
    // The answerer is static and would otherwise go on answering in later tests.
    FileChooser::setAnswerer({});
    QApplication::processEvents();
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(failures().size(), 1);
    const QList<Channel*> read = ChannelFile::fromFile(written, nullptr).channels();
    ASSERT_EQ(read.size(), 1);
    EXPECT_EQ(read.first()->name(), QStringLiteral("Night"));
    qDeleteAll(read);
}

// A channel made by the wizard over folders yet to exist gets them, as every channel does at a
// restart: it can start at once.
TEST_F(Table, TheWizardsChannelGetsItsFoldersAndCanStart)
{
    const QString root = dir.filePath(QStringLiteral("d"));
    // Queued before createChannel() because that call blocks in the wizard; the steps run inside
    // its event loop.
    QTimer::singleShot(50, [root] {
        auto* wizard = qobject_cast<CreateChannelWizardDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(wizard, nullptr);
        QTest::keyClicks(wizard->findChild<QLineEdit*>(QStringLiteral("channelNameLineEdit")), "Delta");
        QTest::mouseClick(wizard->findChild<QPushButton*>(QStringLiteral("createChannelNextButton")), Qt::LeftButton);
        for (auto [picker, folder] : {std::make_pair("inputFolderPathWidget", "in"), std::make_pair("outputFolderPathWidget", "out"),
                                      std::make_pair("rejectedFolderPathWidget", "rej")}) {
            auto* edit = wizard->findChild<QWidget*>(QLatin1String(picker))->findChild<QLineEdit*>(QStringLiteral("folderPathLineEdit"));
            edit->setText(root + QLatin1Char('/') + QLatin1String(folder));
        }
        QTest::mouseClick(wizard->findChild<QPushButton*>(QStringLiteral("createChannelSkipButton")), Qt::LeftButton);
        // If the wizard did not accept the entries it is closed here, so createChannel() returns
        // and the test fails on the missing channel instead of hanging.
        if (wizard->isVisible())
            wizard->reject();
    });
    widget->createChannel(Channel::Type::Watch);
    auto* delta = qobject_cast<WatchChannel*>(manager.channel(QStringLiteral("Delta")));
    ASSERT_NE(delta, nullptr);
    for (const char* folder : {"in", "out", "rej"})
        EXPECT_TRUE(QFileInfo(root + QLatin1Char('/') + QLatin1String(folder)).isDir()) << folder;
    EXPECT_EQ(delta->status(), Channel::Status::Paused);
    delta->setEnabled(true);
    EXPECT_TRUE(delta->isEnabled());
}

TEST_F(Table, AnErrorInTheChannelsOwnLogShowsItsWarning)
{
    MarkChannel* channel = addTarget(QStringLiteral("Studio"));
    auto* warning = cellWidget(channel, 1)->findChild<QToolButton*>(QStringLiteral("warningButton"));
    // An error for everyone must leave the row alone; the one logged for this channel further down
    // raises the warning.
    logger.globalLog(Logger::Level::Error, QStringLiteral("everyone"));
    QApplication::processEvents();
    EXPECT_TRUE(warning->isHidden());
    logger.log(Logger::Level::Error, channel, QStringLiteral("mine"));
    QApplication::processEvents();
    EXPECT_FALSE(warning->isHidden());
    QSignalSpy logs(widget.get(), &ChannelsWidget::showLogs);
    warning->click();
    // The click does two things: it asks for the logs once and selects the channel, which nothing
    // in the test selected before.
    EXPECT_EQ(logs.size(), 1);
    EXPECT_EQ(widget->getSelectedChannel(), channel);
    widget->updateShowLogWarning(channel, false);
    EXPECT_TRUE(warning->isHidden());
}

// The limit of 3 is reached with the second added channel: the button is enabled after One and
// disabled after Two. Removing one enables it again and clears the tooltip, with no turn of the
// event loop in between.
TEST_F(Table, CreateIsRefusedAtTheChannelLimit)
{
    manager.setMaxChannelCount(3);
    auto* create = widget->findChild<QPushButton*>(QStringLiteral("addChannelButton"));
    addTarget(QStringLiteral("One"));
    EXPECT_TRUE(create->isEnabled());
    Channel* two = addTarget(QStringLiteral("Two"));
    EXPECT_FALSE(create->isEnabled());
    EXPECT_EQ(create->toolTip(), "<html>Max number of channels reached</html>");
    manager.removeChannel(two);
    EXPECT_TRUE(create->isEnabled());
    EXPECT_TRUE(create->toolTip().isEmpty());
}

} // namespace
