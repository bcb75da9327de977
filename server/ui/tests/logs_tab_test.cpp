// The Logs tab with a real logger on its own thread writing real files: the channel's last lines
// newest first, live lines of the channel and of the server, the row limit, clearing, the level
// buttons and the dimmed view of a channel without logging.

#include "channels/ChannelManager.h"
#include "channels/MarkChannel.h"
#include "logging/Logger.h"
#include "support/Shots.h"
#include "ui/LogTabWidget.h"

#include <QApplication>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// Runs the logger on a thread of its own, with two channels to tell apart. Tests prepare files or
// post log calls to that thread, then wait for the tab's model to show the result.
class LogsTab : public ::testing::Test
{
protected:
    void SetUp() override
    {
        logger = new Logger;
        // The logger is set up while it still belongs to the test's thread. After the move below,
        // the tests log through queued calls instead.
        logger->setChannelManager(&manager);
        logger->setOutputFolder(dir.path());
        logger->setOutputFilePattern(QStringLiteral("Fleetrun%1.log"));
        for (const char* name : {"Studio", "Other"}) {
            auto* channel = new MarkChannel;
            channel->setName(QLatin1String(name));
            // Verbose lets the lines logged here into the channel's file, so a missing row is not
            // the level's doing.
            channel->setLogLevel(Logger::Level::Verbose);
            manager.appendChannel(channel);
        }
        studio = manager.channel(QStringLiteral("Studio"));
        other = manager.channel(QStringLiteral("Other"));
        thread.start();
        // From here on a functor passed to invokeMethod with the logger as its context runs on the
        // thread, in the order of posting.
        logger->moveToThread(&thread);
    }
    void TearDown() override
    {
        // The tab goes first because it was given the logger.
        tab.reset();
        QMetaObject::invokeMethod(logger, "deleteLater");
        thread.quit();
        // A QThread must not be destroyed while it runs, and the manager and the folder used by
        // the logger must outlive its work.
        thread.wait();
    }

    // `count` stamped lines "<prefix> <n>" written as the logger would have, oldest first.
    void writeLogFile(const QString& path, const QString& prefix, int from, int count)
    {
        QFile file(path);
        // A failed assertion leaves just this helper; the calling test goes on with the file
        // unwritten.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Text));
        QTextStream out(&file);
        for (int i = from; i < from + count; ++i)
            out << "2026-12-14T10:00:00 " << prefix << ' ' << i << '\n';
    }

    // A second call within a test puts a fresh tab in place of the old one, so its rows come from
    // a new reading of the channel and not from lines received live.
    void openTab(Channel* channel)
    {
        tab = std::make_unique<LogTabWidget>();
        tab->setLogger(logger);
        tab->readChannel(channel);
        tab->resize(800, 400);
        tab->show();
    }

    // Row 0 is the top of the view and holds the newest line.
    QStringList rows() const { return tab->model()->stringList(); }

    // Declared first and so destroyed last: the folder is there for as long as the members below
    // exist.
    QTemporaryDir dir;
    ChannelManager manager;
    Logger* logger = nullptr;
    QThread thread;
    Channel* studio = nullptr;
    Channel* other = nullptr;
    std::unique_ptr<LogTabWidget> tab;
};

TEST_F(LogsTab, ShowsTheLastTwoHundredFileLinesNewestFirst)
{
    // Index 1 is the older file and index 0 the current one.
    writeLogFile(logger->channelFilePath(QStringLiteral("Studio"), 1), QStringLiteral("old"), 0, 100);
    writeLogFile(logger->channelFilePath(QStringLiteral("Studio"), 0), QStringLiteral("new"), 0, 150);
    openTab(studio);
    const QStringList shown = rows();
    ASSERT_EQ(shown.size(), 200);
    EXPECT_EQ(shown.first(), "2026-12-14T10:00:00 new 149");
    EXPECT_EQ(shown.at(149), "2026-12-14T10:00:00 new 0");
    EXPECT_EQ(shown.last(), "2026-12-14T10:00:00 old 50");
}

TEST_F(LogsTab, LiveLinesOfTheChannelAndOfTheServerComeOnTopOthersDoNot)
{
    openTab(studio);
    EXPECT_TRUE(rows().isEmpty());
    QMetaObject::invokeMethod(logger, [this] { logger->log(Logger::Level::Error, other, QStringLiteral("not mine")); });
    QMetaObject::invokeMethod(logger, [this] { logger->log(Logger::Level::Error, studio, QStringLiteral("mine")); });
    // Fleetrun.log alone: shown all the same.
    QMetaObject::invokeMethod(logger, [this] { logger->frLog(Logger::Level::Error, QStringLiteral("server line")); });
    // Fleetrun.log and every channel's file that admits it: it arrives by both roads.
    QMetaObject::invokeMethod(logger, [this] { logger->globalLog(Logger::Level::Error, QStringLiteral("for all")); });
    // The logger's lines reach the tab in the order they were written: once this one is on top,
    // every line before it is in.
    QMetaObject::invokeMethod(logger, [this] { logger->log(Logger::Level::Error, studio, QStringLiteral("last")); });
    // The emptiness check has to come first, because first() may not be called on an empty list.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !rows().isEmpty() && rows().first().endsWith(QStringLiteral(" last")); }, 60000))
        << rows().join('\n').toStdString();
    // Drops the first field, the stamp, and keeps the rest with its blanks: "2026-12-14T10:00:00
    // for all" becomes "for all".
    auto texts = [](const QStringList& lines) {
        QStringList withoutStamps;
        for (const QString& line : lines)
            withoutStamps << line.section(' ', 1);
        return withoutStamps;
    };
    const QStringList live = rows();
    // Read from the end, this is the order of writing. The line of the other channel was posted
    // before all of these, so its absence is not a matter of waiting longer.
    EXPECT_EQ(texts(live), (QStringList{"last", "for all", "for all", "server line", "mine"}));
    // Stamped on arrival like the file lines.
    for (const QString& line : live)
        EXPECT_TRUE(QDateTime::fromString(line.section(' ', 0, 0), Qt::ISODate).isValid()) << line.toStdString();

    // The next opening of the channel reads its own file: the server-only line is not in it.
    openTab(studio);
    EXPECT_EQ(texts(rows()), (QStringList{"last", "for all", "mine"}));
}

// 200 file lines and 850 live ones make 1050. The limit of 1000 drops the 50 oldest, file 0 to 49,
// which leaves file 50 at the bottom.
TEST_F(LogsTab, AThousandRowsAtMostAndClearEmptiesOnlyTheView)
{
    writeLogFile(logger->channelFilePath(QStringLiteral("Studio"), 0), QStringLiteral("file"), 0, 200);
    openTab(studio);
    // The number is captured by value, since the functor runs later on the logger's thread, when
    // the loop has moved on.
    for (int i = 0; i < 850; ++i)
        QMetaObject::invokeMethod(logger, [this, i] { logger->log(Logger::Level::Error, studio, QStringLiteral("live %1").arg(i)); });
    ASSERT_TRUE(QTest::qWaitFor([this] { return rows().first().endsWith(QStringLiteral("live 849")); }, 10000));
    EXPECT_EQ(rows().size(), LogTabWidget::MaxRows);
    EXPECT_EQ(rows().last(), "2026-12-14T10:00:00 file 50");

    tab->findChild<QPushButton*>(QStringLiteral("clearLogsPushButton"))->click();
    EXPECT_TRUE(rows().isEmpty());
    QMetaObject::invokeMethod(logger, [this] { logger->log(Logger::Level::Error, studio, QStringLiteral("after")); });
    // Exactly one row shows that the cleared lines do not come back with the next live one.
    ASSERT_TRUE(QTest::qWaitFor([this] { return rows().size() == 1; }, 60000));
    EXPECT_TRUE(rows().first().endsWith(QStringLiteral(" after")));
    EXPECT_TRUE(QFile::exists(logger->channelFilePath(QStringLiteral("Studio"), 0)));
}

TEST_F(LogsTab, LevelButtonsReadAndFillTheChannelAndAClickAsksForValidation)
{
    // Set before the tab opens, because the buttons take their state from the reading of the
    // channel.
    studio->setLogLevel(Logger::Level::Error);
    openTab(studio);
    auto* level1 = tab->findChild<QPushButton*>(QStringLiteral("level1PushButton"));
    auto* level3 = tab->findChild<QPushButton*>(QStringLiteral("level3PushButton"));
    EXPECT_TRUE(level1->isChecked());
    QSignalSpy changed(tab.get(), &ChannelSettingsComponentWidget::channelSettingsChanged);
    // Clicking the button that is already checked must not uncheck it, yet it still reports a
    // change. The argument true is the request for validation.
    level1->click();
    EXPECT_TRUE(level1->isChecked());
    ASSERT_EQ(changed.size(), 1);
    EXPECT_TRUE(changed.first().first().toBool());
    level3->click();
    // Level 3 stands for Verbose here, and filling carries the choice from the buttons to the
    // channel.
    tab->fillChannel(studio);
    EXPECT_EQ(studio->logLevel(), Logger::Level::Verbose);

    const QImage picture = shots::save(tab.get(), QStringLiteral("logs-tab"));
    for (const char* name : {"logLevelWidget", "showChannelLogsPushButton", "clearLogsPushButton", "logView"})
        EXPECT_TRUE(shots::shownInside(tab.get(), tab->findChild<QWidget*>(QLatin1String(name)), picture)) << name;
    EXPECT_FALSE(tab->findChild<QWidget*>(QStringLiteral("logEnablerWidget"))->isVisible());
    // The view's dark ground.
    EXPECT_GT(shots::countColour(picture, shots::rectIn(tab.get(), tab->logView()), QColor(0x0C, 0x16, 0x1D), 3), 1000);
}

TEST_F(LogsTab, AChannelWithoutLoggingDimsTheViewAndKeepsItsSwitch)
{
    studio->setLoggingEnabled(false);
    openTab(studio);
    EXPECT_TRUE(tab->logView()->isEnabled());   // the switch never moved: the view is as it was
    // Turning logging on and then off again gives the switch a real change, and with it the
    // dimming.
    studio->setLoggingEnabled(true);
    tab->readChannel(studio);
    EXPECT_TRUE(tab->logView()->isEnabled());
    studio->setLoggingEnabled(false);
    tab->readChannel(studio);
    EXPECT_FALSE(tab->logView()->isEnabled());
    ASSERT_NE(qobject_cast<QGraphicsOpacityEffect*>(tab->logView()->graphicsEffect()), nullptr);
    EXPECT_DOUBLE_EQ(static_cast<QGraphicsOpacityEffect*>(tab->logView()->graphicsEffect())->opacity(), 0.25);
    studio->setLoggingEnabled(true);
    // Filling writes the switch's state over the channel's: the switch was last read as off, so
    // the channel set to on a line earlier ends up off.
    tab->fillChannel(studio);
    EXPECT_FALSE(studio->isLoggingEnabled());
}

TEST_F(LogsTab, ShowWithoutAChannelAndARemovedChannelDoNothing)
{
    // Built by hand and not with openTab, so that the button can be clicked before any channel was
    // read.
    tab = std::make_unique<LogTabWidget>();
    tab->setLogger(logger);
    tab->findChild<QPushButton*>(QStringLiteral("showChannelLogsPushButton"))->click();
    tab->readChannel(studio);
    manager.removeChannel(studio);
    // Delivers a pending deletion at once instead of leaving it to the event loop, so that the
    // lines below arrive after the channel is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Server-wide lines still show; the other channel's copy of the global one does not.
    QMetaObject::invokeMethod(logger, [this] {
        logger->frLog(Logger::Level::Error, QStringLiteral("after removal"));
        logger->globalLog(Logger::Level::Error, QStringLiteral("for the others"));
        logger->log(Logger::Level::Error, other, QStringLiteral("the other's own"));
        logger->frLog(Logger::Level::Error, QStringLiteral("last"));
    });
    ASSERT_TRUE(QTest::qWaitFor([this] { return !rows().isEmpty() && rows().first().endsWith(QStringLiteral(" last")); }, 60000))
        << rows().join('\n').toStdString();
    QStringList texts;
    for (const QString& line : rows())
        texts << line.section(' ', 1);
    // The global line appears once, by way of the server's log, where a tab with its channel still
    // present shows it twice.
    EXPECT_EQ(texts, (QStringList{"last", "for the others", "after removal"}));
    // Clicked once more with the channel removed; the test passes if the click simply returns.
    tab->findChild<QPushButton*>(QStringLiteral("showChannelLogsPushButton"))->click();
}

} // namespace
