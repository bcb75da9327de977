// The server's logger: which logs a line reaches, file names, rotation, the last lines of a
// channel, and writing on its own thread.

#include "channels/ChannelManager.h"
#include "channels/MarkChannel.h"
#include "logging/DummyLogger.h"
#include "logging/Logger.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

QStringList linesOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QStringList lines;
    QTextStream in(&file);
    in.setCodec("UTF-8");
    while (!in.atEnd())
        lines << in.readLine();
    return lines;
}

// The text of each line, without its time stamp.
QStringList textsOf(const QString& path)
{
    QStringList texts;
    for (const QString& line : linesOf(path))
        texts << line.mid(line.indexOf(QLatin1Char(' ')) + 1);
    return texts;
}

class LoggerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        logger.setChannelManager(&manager);
        logger.setOutputFolder(dir.path());
        logger.setOutputFilePattern(QStringLiteral("Fleetrun%1.log"));
        for (auto [name, level, on] : {std::make_tuple("Verbose", Logger::Level::Verbose, true),
                                        std::make_tuple("Finished", Logger::Level::Finished, true),
                                        std::make_tuple("Errors", Logger::Level::Error, true),
                                        std::make_tuple("Quiet", Logger::Level::Verbose, false)}) {
            auto* channel = new MarkChannel;
            channel->setName(QString::fromLatin1(name));
            channel->setLogLevel(level);
            channel->setLoggingEnabled(on);
            manager.appendChannel(channel);
        }
    }
    // Delivers the queued lines (the logger lives on this thread here) and writes them out.
    void settle()
    {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        logger.logLinesForChannel(QStringLiteral("Verbose"));
        QMetaObject::invokeMethod(&logger, "flushAll", Qt::DirectConnection);
    }
    QString file(const QString& name) const { return dir.path() + QLatin1Char('/') + name; }
    // A logger writing "pattern" files into the test's folder on a thread of its own, started.
    Logger* startThreadedLogger(const QString& pattern, QThread& thread)
    {
        auto* threaded = new Logger;
        threaded->setOutputFolder(dir.path());
        threaded->setOutputFilePattern(pattern);
        threaded->moveToThread(&thread);
        thread.start();
        return threaded;
    }
    // Deletes the logger on its thread, which writes out what it holds, and ends the thread.
    static void stopThreadedLogger(Logger* threaded, QThread& thread)
    {
        QMetaObject::invokeMethod(threaded, [threaded] { delete threaded; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }

    QTemporaryDir dir;
    ChannelManager manager;
    Logger logger;
};

TEST_F(LoggerTest, GlobalLinesReachTheChannelsThatAdmitThem)
{
    QSignalSpy channelLines(&logger, &Logger::newMessage);
    logger.globalLog(Logger::Level::Finished, QStringLiteral("finished line"));
    settle();
    EXPECT_EQ(textsOf(file("Fleetrun.log")), QStringList{"finished line"});
    EXPECT_EQ(textsOf(file("Fleetrun_Verbose.log")), QStringList{"finished line"});
    EXPECT_EQ(textsOf(file("Fleetrun_Finished.log")), QStringList{"finished line"});
    EXPECT_FALSE(QFile::exists(file("Fleetrun_Errors.log")));
    EXPECT_FALSE(QFile::exists(file("Fleetrun_Quiet.log")));
    ASSERT_EQ(channelLines.count(), 2);
    EXPECT_TRUE(channelLines.first().at(3).toBool());
}

TEST_F(LoggerTest, FrLinesNeverReachAChannelAndChannelLinesFollowTheLevel)
{
    Channel* finished = manager.channel(QStringLiteral("Finished"));
    logger.frLog(Logger::Level::Error, QStringLiteral("global only"));
    logger.log(Logger::Level::Verbose, finished, QStringLiteral("too detailed"));
    logger.log(Logger::Level::Error, finished, QStringLiteral("an error"));
    logger.log(Logger::Level::Error, nullptr, QStringLiteral("nowhere"));
    logger.log(Logger::Level::Error, manager.channel(QStringLiteral("Quiet")), QStringLiteral("nowhere either"));
    settle();
    EXPECT_EQ(textsOf(file("Fleetrun.log")), QStringList{"global only"});
    EXPECT_EQ(textsOf(file("Fleetrun_Finished.log")), QStringList{"an error"});
    EXPECT_FALSE(QFile::exists(file("Fleetrun_Quiet.log")));
}

// What became of a file is on disk as soon as the line is written, without waiting for the flush
// timer: a crash or a kill of the server a moment later must not take the line while the file it
// names is already filed. Verbose lines wait for the timer.
TEST_F(LoggerTest, FinishedAndErrorLinesReachTheFileAtOnce)
{
    Channel* verbose = manager.channel(QStringLiteral("Verbose"));
    logger.log(Logger::Level::Finished, verbose, QStringLiteral("Completed: a.jpg"));
    logger.log(Logger::Level::Error, verbose, QStringLiteral("Rejected: b.jpg"));
    logger.log(Logger::Level::Verbose, verbose, QStringLiteral("a detail"));
    logger.frLog(Logger::Level::Error, QStringLiteral("global error"));
    logger.frLog(Logger::Level::Verbose, QStringLiteral("global detail"));
    // Delivered and written, not flushed: no logLinesForChannel, no flushAll.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(textsOf(file("Fleetrun_Verbose.log")), (QStringList{"Completed: a.jpg", "Rejected: b.jpg"}));
    EXPECT_EQ(textsOf(file("Fleetrun.log")), QStringList{"global error"});
    settle();
    EXPECT_EQ(textsOf(file("Fleetrun_Verbose.log")), (QStringList{"Completed: a.jpg", "Rejected: b.jpg", "a detail"}));
    EXPECT_EQ(textsOf(file("Fleetrun.log")), (QStringList{"global error", "global detail"}));
}

// Every entry point's message is one line, wherever it goes: a name from outside with a line feed
// and a terminal sequence, made to look like the health line, cannot add a line to any log.
TEST_F(LoggerTest, AHostileMessageIsOneStampedEscapedLineInEveryLog)
{
    const QString hostile = QStringLiteral("job 'x.jpg\n2026-01-01T00:00:00 Fleetrun OK - Msg1400\x1b[2J\r\u2028'");
    const QString escaped = QStringLiteral("job 'x.jpg\\n2026-01-01T00:00:00 Fleetrun OK - Msg1400\\x1b[2J\\r\\u{2028}'");
    QSignalSpy shownGlobal(&logger, &Logger::newFrMessage);
    QSignalSpy shownChannel(&logger, &Logger::newMessage);
    logger.frLog(Logger::Level::Finished, QStringLiteral("fr ") + hostile);
    logger.globalLog(Logger::Level::Error, QStringLiteral("global ") + hostile);
    logger.log(Logger::Level::Error, manager.channel(QStringLiteral("Errors")), QStringLiteral("channel ") + hostile);
    settle();

    const QStringList global = linesOf(file("Fleetrun.log"));
    ASSERT_EQ(global.size(), 2) << global.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(QDateTime::fromString(global.at(0).left(19), Qt::ISODate).isValid()) << global.at(0).toStdString();
    EXPECT_EQ(global.at(0).mid(20), QStringLiteral("fr ") + escaped);
    EXPECT_EQ(global.at(1).mid(20), QStringLiteral("global ") + escaped);
    EXPECT_EQ(textsOf(file("Fleetrun_Errors.log")), (QStringList{QStringLiteral("global ") + escaped, QStringLiteral("channel ") + escaped}));
    EXPECT_EQ(textsOf(file("Fleetrun_Verbose.log")), QStringList{QStringLiteral("global ") + escaped});
    // What the views show is what the files hold.
    ASSERT_EQ(shownGlobal.count(), 2);
    EXPECT_EQ(shownGlobal.at(0).at(0).toString(), QStringLiteral("fr ") + escaped);
    for (const QList<QVariant>& shown : qAsConst(shownChannel))
        EXPECT_FALSE(shown.at(1).toString().contains(QLatin1Char('\n')));
}

// A file name is outside text: in a channel log it must neither start a line of its own nor send
// a terminal sequence to whoever reads the log.
TEST_F(LoggerTest, ChannelLinesEscapeOutsideTextWhereverTheyComeFrom)
{
    QSignalSpy shown(&logger, &Logger::newMessage);
    const QString name = QStringLiteral("Rejected:   '/in/a.jpg\nforged line \x1b[31mred\t.jpg\r'");
    const QString escaped = QStringLiteral("Rejected:   '/in/a.jpg\\nforged line \\x1b[31mred\\t.jpg\\r'");
    logger.log(Logger::Level::Error, manager.channel(QStringLiteral("Finished")), name);
    logger.globalLog(Logger::Level::Error, QStringLiteral("global ") + name);
    settle();
    EXPECT_EQ(textsOf(file("Fleetrun_Finished.log")), (QStringList{escaped, QStringLiteral("global ") + escaped}));
    EXPECT_EQ(textsOf(file("Fleetrun_Errors.log")), QStringList{QStringLiteral("global ") + escaped});
    ASSERT_GE(shown.count(), 1);
    EXPECT_EQ(shown.first().at(1).toString(), escaped);
    // Already escaped text stays as it is: escaping twice changes nothing.
    logger.log(Logger::Level::Error, manager.channel(QStringLiteral("Errors")), escaped);
    settle();
    EXPECT_EQ(textsOf(file("Fleetrun_Errors.log")).last(), escaped);
}

// A line is measured once the stream has handed it to the file: with a flush after every line, as
// here, a file rotates at the line after the one that filled it.
TEST_F(LoggerTest, RotationKeepsFiveFilesAndDropsTheOldest)
{
    logger.setMaxFileSize(100);
    for (int i = 0; i < 13; ++i) {
        logger.frLog(Logger::Level::Finished, QStringLiteral("line %1 ").arg(i) + QString(120, QLatin1Char('x')));
        settle();
    }
    EXPECT_TRUE(textsOf(file("Fleetrun.log")).first().startsWith(QStringLiteral("line 12 ")));
    EXPECT_TRUE(textsOf(file("Fleetrun.1.log")).first().startsWith(QStringLiteral("line 10 ")));
    EXPECT_TRUE(textsOf(file("Fleetrun.4.log")).first().startsWith(QStringLiteral("line 4 ")));
    EXPECT_FALSE(QFile::exists(file("Fleetrun.5.log")));
}

struct LimitCase {
    int extra;   // the limit is the size of one line plus this
    bool rotates;
};

class LoggerLimit : public LoggerTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(LoggerLimit, AFileThatReachedTheLimitRotates)
{
    const QString text(80, QLatin1Char('y'));   // 19 + 1 + 80 + 1 bytes with stamp and line feed
    logger.setMaxFileSize(101 + GetParam().extra);
    logger.frLog(Logger::Level::Finished, text);
    settle();
    logger.frLog(Logger::Level::Finished, text);
    settle();
    EXPECT_EQ(QFile::exists(file("Fleetrun.1.log")), GetParam().rotates);
}

INSTANTIATE_TEST_SUITE_P(Limits, LoggerLimit, ::testing::Values(LimitCase{-1, true}, LimitCase{0, true}, LimitCase{1, false}));

TEST_F(LoggerTest, TheLastLinesOfAChannelSpanItsOlderFiles)
{
    Channel* channel = manager.channel(QStringLiteral("Verbose"));
    {
        QFile older(file("Fleetrun_Verbose.1.log"));
        ASSERT_TRUE(older.open(QIODevice::WriteOnly | QIODevice::Text));
        QTextStream out(&older);
        for (int i = 0; i < 300; ++i)
            out << "old " << i << "\n";
    }
    for (int i = 0; i < 150; ++i)
        logger.log(Logger::Level::Error, channel, QStringLiteral("new %1").arg(i));
    QCoreApplication::processEvents();
    const QStringList lines = logger.logLinesForChannel(QStringLiteral("Verbose"));
    ASSERT_EQ(lines.size(), 200);
    EXPECT_EQ(lines.first(), QStringLiteral("old 250"));
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral(" new 149")));
    EXPECT_TRUE(logger.logLinesForChannel(QStringLiteral("Nobody")).isEmpty());
}

TEST_F(LoggerTest, ChannelNamesAreMadeFileSafe)
{
    EXPECT_EQ(logger.channelFilePath(QStringLiteral("  Studio   A "), 2), file("Fleetrun_Studio A.2.log"));
    EXPECT_EQ(logger.channelFilePath(QStringLiteral("a:b/c?*"), 0), file("Fleetrun_abc.log"));
    EXPECT_EQ(logger.channelFilePath(QStringLiteral("::"), 0), file("Fleetrun_preset.log"));
    EXPECT_EQ(Logger().channelFilePath(QStringLiteral("x"), 0), QString());
}

TEST_F(LoggerTest, WritesOnItsOwnThreadInOrder)
{
    QThread thread;
    Logger* threaded = startThreadedLogger(QStringLiteral("Threaded%1.log"), thread);
    for (int i = 0; i < 500; ++i)
        threaded->frLog(Logger::Level::Finished, QStringLiteral("line %1").arg(i));
    stopThreadedLogger(threaded, thread);
    const QStringList texts = textsOf(file("Threaded.log"));
    ASSERT_EQ(texts.size(), 500);
    EXPECT_EQ(texts.at(0), QStringLiteral("line 0"));
    EXPECT_EQ(texts.at(499), QStringLiteral("line 499"));
}

// Loggers whose threads start together each stamp every line: the stamp does not depend on a
// first use of the local-time conversion that threads could race.
TEST_F(LoggerTest, EveryLineIsStampedWhenManyLoggerThreadsStartAtOnce)
{
    constexpr int kLoggers = 8;
    std::vector<std::unique_ptr<QThread>> threads;
    std::vector<Logger*> loggers;
    for (int n = 0; n < kLoggers; ++n) {
        auto* threaded = new Logger;
        threaded->setOutputFolder(dir.path());
        threaded->setOutputFilePattern(QStringLiteral("Race%1_") + QString::number(n) + QStringLiteral(".log"));
        threads.push_back(std::make_unique<QThread>());
        threaded->moveToThread(threads.back().get());
        loggers.push_back(threaded);
    }
    for (int i = 0; i < 50; ++i) {
        for (Logger* threaded : loggers)
            threaded->frLog(Logger::Level::Finished, QStringLiteral("line %1").arg(i));
    }
    for (auto& thread : threads)
        thread->start();
    for (int n = 0; n < kLoggers; ++n) {
        Logger* threaded = loggers[size_t(n)];
        QMetaObject::invokeMethod(threaded, [threaded] { delete threaded; }, Qt::BlockingQueuedConnection);
        threads[size_t(n)]->quit();
        threads[size_t(n)]->wait();
        const QStringList lines = linesOf(file(QStringLiteral("Race_%1.log").arg(n)));
        ASSERT_EQ(lines.size(), 50);
        for (const QString& line : lines)
            ASSERT_TRUE(QDateTime::fromString(line.left(19), Qt::ISODate).isValid()) << line.toStdString();
    }
}

// Components on threads of their own log at once: every line arrives once, stamped, and each
// thread's lines keep their order.
TEST_F(LoggerTest, LinesFromSeveralThreadsAtOnceAreAllStampedInTheirOrder)
{
    QThread loggerThread;
    Logger* threaded = startThreadedLogger(QStringLiteral("Callers%1.log"), loggerThread);
    constexpr int kCallers = 6, kLines = 200;
    std::atomic<int> ready{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < kCallers; ++t) {
        callers.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kCallers)
                std::this_thread::yield();
            for (int i = 0; i < kLines; ++i)
                threaded->frLog(Logger::Level::Finished, QStringLiteral("caller %1 line %2").arg(t).arg(i));
        });
    }
    for (std::thread& caller : callers)
        caller.join();
    stopThreadedLogger(threaded, loggerThread);

    const QStringList lines = linesOf(file(QStringLiteral("Callers.log")));
    ASSERT_EQ(lines.size(), kCallers * kLines);
    std::vector<int> next(kCallers, 0);
    for (const QString& line : lines) {
        ASSERT_TRUE(QDateTime::fromString(line.left(19), Qt::ISODate).isValid()) << line.toStdString();
        const QStringList words = line.mid(20).split(QLatin1Char(' '));
        ASSERT_EQ(words.size(), 4) << line.toStdString();
        const int t = words.at(1).toInt(), i = words.at(3).toInt();
        ASSERT_TRUE(t >= 0 && t < kCallers) << line.toStdString();
        EXPECT_EQ(i, next[size_t(t)]++) << line.toStdString();
    }
    for (int t = 0; t < kCallers; ++t)
        EXPECT_EQ(next[size_t(t)], kLines) << "caller " << t;
}

TEST(DummyLoggerTest, OneInstanceThatWritesNothing)
{
    EXPECT_EQ(DummyLogger::instance(), DummyLogger::instance());
    QSignalSpy lines(DummyLogger::instance(), &Logger::enqueueMessage);
    DummyLogger::instance()->globalLog(Logger::Level::Error, QStringLiteral("x"));
    EXPECT_EQ(lines.count(), 0);
    EXPECT_EQ(toLoggerLevel(7), Logger::Level::Finished);
    EXPECT_EQ(toInt(Logger::Level::Verbose), 2);
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
