// Worker handles with real worker processes over the real local socket: registration, the token,
// jobs, a crash in the middle of a job, time-outs and start failures.

#include "channels/JobTempOutput.h"
#include "channels/Worker.h"
#include "messages/JobStatusMessage.h"
#include "messages/ClientRegistrationMessage.h"
#include "messages/WorkerStatusMessage.h"
#include "support/ProcessFixture.h"

#include <QDateTime>
#include <QLocalSocket>
#include <QSignalSpy>

#include <csignal>

namespace {

class Workers : public ProcessFixture {};

TEST_F(Workers, AWorkerRegistersAndIsAnnouncedIdle)
{
    startPool(1);
    QSignalSpy idle(pool.get(), &WorkerManager::workerIdle);
    ASSERT_TRUE(waitUntil([&] { return idle.count() > 0; }));
    EXPECT_TRUE(logger.has(QStringLiteral("TWK connected.")));
    EXPECT_TRUE(logger.has(QStringLiteral("Starting TWK: ") + testWorkerPath()));
    EXPECT_EQ(pool->idleWorkers().size(), 1);
}

TEST_F(Workers, AWorkerWithAWrongTokenGetsNoJob)
{
    // Set before the pool starts, because a child process takes its environment at launch.
    ScopedEnv token("LUMIVO_TEST_WORKER_TOKEN", "{00000000-0000-0000-0000-000000000000}");
    MarkChannel* channel = addMarkChannel();
    channel->setEnabled(true);
    writeFile("in/a.jpg", smallJpeg(1));
    // The job is queued before any worker exists, so a worker accepted by mistake would be handed
    // it as soon as it reported idle.
    channel->addPath(path("in/a.jpg"));
    startPool(1);
    QSignalSpy idle(pool.get(), &WorkerManager::workerIdle);
    ASSERT_TRUE(waitUntil([&] { return logger.has(QStringLiteral("wrong registration token")); }));
    // That nothing happens cannot be waited for, so the event loop runs another half second to let
    // a late idle announcement show itself before the counts are checked.
    pumpEvents(500);
    EXPECT_EQ(idle.count(), 0);
    EXPECT_TRUE(pool->idleWorkers().isEmpty());
    EXPECT_TRUE(channel->hasPendingJobs());
    EXPECT_FALSE(exists("out/a.jpg"));
}

TEST_F(Workers, AForeignClientIsRefusedUnlessItRegistersWithTheToken)
{
    ChannelTimings::current().workerStartCheckMs = 600000;
    // This handle is never launched. Its local server must be listening from construction on,
    // since the clients below connect to it directly in the place of a worker process.
    Worker worker;
    worker.setLogger(&logger);
    worker.setExecutablePath(path("no-such-worker"));
    QLocalSocket client;
    client.connectToServer(worker.serverName());
    ASSERT_TRUE(client.waitForConnected(2000));
    // A well-formed status message, but sent without a registration before it. The handle must
    // drop the connection and leave its own status alone.
    WorkerStatusMessage(WorkerStatusMessage::Status::Idle).write(&client);
    client.flush();
    // The handle and the client live in the same thread, so the refusal is only carried out while
    // waitUntil runs the event loop.
    ASSERT_TRUE(waitUntil([&] { return client.state() == QLocalSocket::UnconnectedState; }, 60000));
    EXPECT_NE(worker.status(), Worker::Status::Idle);
    EXPECT_TRUE(logger.has(QStringLiteral("a message before the registration")));

    // The second client does register, but with a token it made up. Its idle message follows
    // directly, so it must be refused even when both messages arrive together.
    QLocalSocket liar;
    liar.connectToServer(worker.serverName());
    ASSERT_TRUE(liar.waitForConnected(2000));
    ClientRegistrationMessage registration;
    registration.setToken(QStringLiteral("guess"));
    registration.write(&liar);
    WorkerStatusMessage(WorkerStatusMessage::Status::Idle).write(&liar);
    liar.flush();
    ASSERT_TRUE(waitUntil([&] { return liar.state() == QLocalSocket::UnconnectedState; }, 60000));
    EXPECT_NE(worker.status(), Worker::Status::Idle);
}

TEST_F(Workers, AKilledWorkerIsRelaunchedAndItsJobRetriedWithoutLosingTheInput)
{
    // The delay keeps the worker inside its job for 1.5 seconds, which leaves time to kill it
    // there.
    ScopedEnv delay("LUMIVO_TEST_WORKER_DELAY_MS", "1500");
    MarkChannel* channel = addMarkChannel();
    channel->setEnabled(true);
    const QByteArray input = smallJpeg(2);
    writeFile("in/a.jpg", input);
    startPool(1);
    Worker* worker = pool->workers().first();
    channel->addPath(path("in/a.jpg"));
    // The worker's own line says it holds the job: it is then inside its delay. (The server's view
    // moves from processing to busy as soon as the worker's status message arrives, too briefly to
    // wait for.)
    ASSERT_TRUE(waitUntil([&] { return logger.has(QStringLiteral("test worker: correcting '%1'").arg(path("in/a.jpg"))); }))
        << logger.all().toStdString();
    const qint64 pid = worker->processId();
    // This must stop the test on a bad pid: kill() with 0 signals the whole process group, the
    // test program included, and a negative number also addresses more than one process.
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return logger.has(QStringLiteral("TWK crashed: job '%1'").arg(path("in/a.jpg"))); }));
    EXPECT_EQ(readFile("in/a.jpg"), input);
    ASSERT_TRUE(waitUntil([&] { return exists("out/a.jpg"); }, 20000)) << logger.all().toStdString();
    // The handle is the same object as before; a different pid shows that it now runs a new
    // process.
    EXPECT_NE(worker->processId(), pid);
    EXPECT_TRUE(logger.has(QStringLiteral("Relaunching worker after crash.")));
    EXPECT_TRUE(logger.has(QStringLiteral("Will retry: '%1' - Msg1107").arg(path("in/a.jpg"))));
    EXPECT_TRUE(decodesAsJpeg(readFile("out/a.jpg")));
    // Output equal to the input would mean that the file was merely copied and the retried job
    // corrected nothing.
    EXPECT_NE(readFile("out/a.jpg"), input);
    EXPECT_EQ(readFile("in/a.jpg"), input);
}

// A dismissed worker still busy when its time is up is killed and deleted before its process's end
// is seen: the job it held is tried again on the worker that stays, not left where no channel looks.
TEST_F(Workers, TheJobOfADismissedWorkerKilledInItsMiddleIsTriedAgain)
{
    // Six seconds of work against a kill after 200 ms: the dismissed worker cannot finish its job
    // in time, so the kill is sure to hit it in the middle.
    ScopedEnv delay("LUMIVO_TEST_WORKER_DELAY_MS", "6000");
    ChannelTimings::current().dismissKillMs = 200;
    ChannelTimings::current().jobCoolOffMs = 50;
    MarkChannel* channel = addMarkChannel();
    channel->setEnabled(true);
    writeFile("in/a.jpg", smallJpeg(2));
    writeFile("in/b.jpg", smallJpeg(3));
    startPool(2);
    channel->addPath(path("in/a.jpg"));
    channel->addPath(path("in/b.jpg"));
    auto correcting = [&](const char* name) {
        return logger.has(QStringLiteral("test worker: correcting '%1'").arg(path(QString::fromLatin1(name))));
    };
    // Both workers must hold a job before the count is lowered. Then it does not matter which file
    // the dismissed one has: it is unfinished either way.
    ASSERT_TRUE(waitUntil([&] { return correcting("in/a.jpg") && correcting("in/b.jpg"); })) << logger.all().toStdString();
    pool->setDesiredLocalWorkerCount(1);
    ASSERT_TRUE(waitUntil([&] { return logger.has(QStringLiteral("unfinished: fewer workers needed")); })) << logger.all().toStdString();
    // The remaining worker has to finish its own job and then the retried one, each with the
    // six-second delay, so about 12 seconds pass in a good run; the limit leaves ample room above
    // that.
    ASSERT_TRUE(waitUntil([&] { return exists("out/a.jpg") && exists("out/b.jpg"); }, 60000)) << logger.all().toStdString();
    EXPECT_TRUE(decodesAsJpeg(readFile("out/a.jpg")));
    EXPECT_TRUE(decodesAsJpeg(readFile("out/b.jpg")));
}

TEST_F(Workers, AJobOverItsTimeLimitRestartsTheWorker)
{
    // The job takes 5000 ms and its limit is 400 ms, so the limit always comes first.
    ScopedEnv delay("LUMIVO_TEST_WORKER_DELAY_MS", "5000");
    ChannelTimings::current().jobTimeoutMs = 400;
    MarkChannel* channel = addMarkChannel();
    channel->setEnabled(true);
    writeFile("in/a.jpg", smallJpeg(3));
    startPool(1);
    channel->addPath(path("in/a.jpg"));
    ASSERT_TRUE(waitUntil([&] { return logger.has(QStringLiteral("TWK restarted: job '%1' took too long.").arg(path("in/a.jpg"))); }));
    // One connection from the first start and one from the restart. More are accepted, because the
    // delay is still set and may bring on further restarts.
    ASSERT_TRUE(waitUntil([&] { return logger.count(QStringLiteral("TWK connected.")) >= 2; }));
    // A restart ordered by the server is not a crash and must not be counted as one.
    EXPECT_EQ(pool->workers().first()->crashCount(), 0);
}

// The two worker lines that name a job's file, written by the real logger into a real global log:
// a file named with a line feed, a terminal sequence and a fake health line stays one line, and
// its "%1"/"%2" stay text.
TEST_F(Workers, AHostileFileNameInTheWorkerLinesCannotForgeALogLine)
{
    const QString name = QStringLiteral("evil\n2026-01-01T00:00:00 Fleetrun OK - Msg1400\x1b[31m %1 %2.jpg");
    // What the log must hold for that name: the line feed and the escape character become visible
    // text, while %1 and %2 stay as they are.
    const QString escaped = QStringLiteral("evil\\n2026-01-01T00:00:00 Fleetrun OK - Msg1400\\x1b[31m %1 %2.jpg");
    // Each case names the environment hook that provokes the failure and the line it leads to, cut
    // in two where the path goes.
    const struct {
        const char* what;
        const char* variable;
        const char* value;
        const char* before;   // the line up to the input's folder
        const char* after;    // and after the input's name
    } cases[] = {
        {"killed by a signal", "LUMIVO_TEST_WORKER_CRASH", "1", "TWK crashed: job '", "', status 1, code 0x"},
        {"over its time limit", "LUMIVO_TEST_WORKER_DELAY_MS", "5000", "TWK restarted: job '", "' took too long."},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnv hook(c.variable, c.value);
        // Well below the 5000 ms delay of the second case; in the first case the worker crashes on
        // its own.
        ChannelTimings::current().jobTimeoutMs = 600;
        // Each round gets its own folder, so the log that is read holds nothing from the round
        // before.
        const QString folder = path(QStringLiteral("round%1").arg(++round));
        const QString logs = folder + QStringLiteral("/logs");
        QDir().mkpath(logs);
        Logger fileLogger;
        fileLogger.setOutputFolder(logs);
        fileLogger.setOutputFilePattern(QStringLiteral("Fleetrun%1.log"));
        MarkChannel* channel = addMarkChannel(QStringLiteral("Hostile %1").arg(round));
        channel->setEnabled(true);
        writeFile(folder + QStringLiteral("/in/") + name, smallJpeg(4));
        // Built by hand instead of with startPool, because this pool must write to the file logger
        // of the round.
        pool = std::make_unique<WorkerManager>(1);
        pool->setMaxWorkerCount(1);
        pool->setLogger(&fileLogger);
        pool->setWorkerExecutablePath(testWorkerPath());
        pool->setTotalRamSource([] { return qint64(0); });
        dispatcher = std::make_unique<TestDispatcher>(&manager, pool.get());
        pool->start();
        channel->addPath(folder + QStringLiteral("/in/") + name);

        // Joined piece by piece and not with arg(), which would take the %1 and %2 in the file
        // name for its own place markers.
        const QString expected = QLatin1String(c.before) + folder + QStringLiteral("/in/") + escaped + QLatin1String(c.after);
        QString text;
        // The result is kept and asserted only after the teardown. A failing ASSERT returns at
        // once, and the pool, which belongs to the fixture, would then outlive the logger of this
        // loop body.
        const bool written = waitUntil([&] {
            // Called directly in this thread on each poll, so that the text is on disk before it
            // is read and the test need not wait for the logger's timer.
            QMetaObject::invokeMethod(&fileLogger, "flushAll", Qt::DirectConnection);
            text = QString::fromUtf8(readFile(logs + QStringLiteral("/Fleetrun.log")));
            return text.contains(expected);
        });
        // The pool goes before its logger.
        dispatcher.reset();
        pool.reset();
        manager.removeChannel(channel);
        ASSERT_TRUE(written) << expected.toStdString() << "\n" << text.toStdString();
        EXPECT_FALSE(text.contains(QLatin1Char('\x1b')));
        // A time stamp fills the first 19 characters and a space follows, so the message starts at
        // 20. The stamp check alone is not enough: the forged line brings a valid stamp of its
        // own, and only the second check would catch it.
        for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            EXPECT_TRUE(QDateTime::fromString(line.left(19), Qt::ISODate).isValid()) << line.toStdString();
            EXPECT_FALSE(line.mid(20).startsWith(QStringLiteral("Fleetrun OK"))) << line.toStdString();
        }
    }
}

TEST_F(Workers, AProgramThatCannotStartIsRetriedWithABackOff)
{
    ChannelTimings::current().workerStartCheckMs = 200;
    // One back-off minute lasts five real minutes here, so after the second failure no third
    // attempt can come in and upset the exact counts below.
    ChannelTimings::current().workerBackoffMinuteMs = 300000;
    Worker worker;
    worker.setLogger(&logger);
    worker.setExecutablePath(path("no-such-worker"));
    worker.launch();
    ASSERT_TRUE(waitUntil([&] { return logger.has(QStringLiteral("TWK restart failed 2 times; retrying in 1 min.")); }));
    EXPECT_EQ(logger.count(QStringLiteral("Couldn't start TWK at \"%1\". Retrying.").arg(path("no-such-worker"))), 2);
    // Two failed starts but one relaunch: the first failure is retried after the short check, the
    // second one goes into the back-off.
    EXPECT_EQ(logger.count(QStringLiteral("Relaunching worker after crash.")), 1);
    // 0 is QProcess::FailedToStart.
    EXPECT_TRUE(logger.has(QStringLiteral("TWK process error 0: ")));
    EXPECT_EQ(worker.status(), Worker::Status::Crashed);
}

TEST_F(Workers, AFileNoWorkerReadsIsSkippedWithoutTheProcessAndTheWorkerStaysIdle)
{
    MarkChannel* channel = addMarkChannel();
    channel->setEnabled(true);
    startPool(1);
    Worker* worker = pool->workers().first();
    // The first idle report has to be over before the spy is attached, or the start-up would mix
    // with the changes counted below.
    ASSERT_TRUE(waitUntil([&] { return worker->status() == Worker::Status::Idle; }));
    QSignalSpy statuses(worker, &Worker::statusChanged);
    for (int i = 0; i < 20; ++i)
        writeFile(QStringLiteral("in/notes%1.txt").arg(i), "text");
    channel->addPath(path("in"));
    ASSERT_TRUE(waitUntil([&] { return channel->processedJobCount() == 20; }));
    EXPECT_EQ(readFile("out/in/notes3.txt"), QByteArray("text"));
    ASSERT_TRUE(waitUntil([&] { return worker->status() == Worker::Status::Idle; }));
    int busy = 0;
    // Each skipped file still takes the worker through Busy once, so 20 files give exactly 20 such
    // changes, although the process is never told of any of them.
    for (const auto& args : statuses)
        busy += args.at(0).value<Worker::Status>() == Worker::Status::Busy ? 1 : 0;
    EXPECT_EQ(busy, 20);
    EXPECT_FALSE(logger.has(QStringLiteral("test worker: correcting")));
}

}  // namespace

namespace {

// Drives a single worker handle whose program does not exist. The tests take jobs from the manager
// and assign them themselves, so each status change comes from the handle and not from a process.
class WorkerWithoutProcess : public ChannelFixture
{
protected:
    void SetUp() override
    {
        ChannelFixture::SetUp();
        ChannelTimings::current().workerStartCheckMs = 600000;
        worker.setLogger(&logger);
        worker.setExecutablePath(path("no-such-worker"));
    }
    void TearDown() override
    {
        // The folder is set through a free function and not on the worker, so it would stay in
        // force for later tests if it were not put back here.
        jobtemp::setFolder(QString());
        ChannelFixture::TearDown();
    }
    // As a member of the derived class it is destroyed before the fixture's own members, so the
    // logger it points to outlives it.
    Worker worker;
};

TEST_F(WorkerWithoutProcess, AJobWithoutATemporaryOutputFailsWithoutTheProcess)
{
    MarkChannel* channel = addMarkChannel();
    channel->setEnabled(true);
    writeFile("blocker", "a file, not a folder");
    // No folder can be made beneath a plain file, so creating the temporary output is bound to
    // fail.
    jobtemp::setFolder(path("blocker/tmp"));
    writeFile("in/a.jpg");
    channel->addPath(path("in/a.jpg"));
    QSharedPointer<Job> job = manager.nextJob();
    ASSERT_TRUE(job);
    worker.assignJob(job);
    EXPECT_EQ(job->status(), Job::Status::Failed);
    // The job has already failed, yet the worker reports Busy until the event loop has run. Idle
    // comes later, so whoever hands out jobs is not called back from within assignJob.
    EXPECT_EQ(worker.status(), Worker::Status::Busy);
    EXPECT_TRUE(logger.has(QStringLiteral("No temporary output file can be created in '%1'").arg(path("blocker/tmp"))));
    ASSERT_TRUE(waitUntil([&] { return worker.status() == Worker::Status::Idle; }));
    EXPECT_FALSE(worker.currentJob());
}

TEST_F(WorkerWithoutProcess, ARepackKeepsItsTimeLimit)
{
    // Short enough to run out in the test, since no process will ever answer for this job.
    ChannelTimings::current().jobTimeoutMs = 100;
    MarkChannel* channel = addMarkChannel();
    channel->setEnabled(true);
    writeFile("in/doc.pdf");
    channel->addPath(path("in/doc.pdf"));
    QSharedPointer<Job> job = manager.nextJob();
    job->setPackFiles({path("in/p1.jpg")});
    worker.assignJob(job);
    EXPECT_EQ(worker.status(), Worker::Status::Processing);
    // Handed to the job as if the worker had sent it. The start of a repack must not switch off
    // the time limit, so the handle still has to reach Restarting.
    JobStatusMessage repack(job->id(), JobStatusMessage::Status::PdfRepackStarted);
    job->processMessage(&repack);
    ASSERT_TRUE(waitUntil([&] { return worker.status() == Worker::Status::Restarting; }, 60000));
}

TEST_F(WorkerWithoutProcess, ANullJobAnnouncesIdleOnceLater)
{
    QSignalSpy statuses(&worker, &Worker::statusChanged);
    worker.assignJob(QSharedPointer<Job>());
    // Nothing may be signalled during the call itself; the announcement comes from the event loop.
    EXPECT_EQ(statuses.count(), 0);
    ASSERT_TRUE(statuses.wait(1000));
    EXPECT_EQ(statuses.first().at(0).value<Worker::Status>(), Worker::Status::Idle);
    // The signal says Idle while the status stays NotRunning: it only tells listeners that the
    // handle took no job, and changes no state.
    EXPECT_EQ(worker.status(), Worker::Status::NotRunning);
}

}  // namespace

namespace {

// The correction worker program itself, where the tree has it: one image through the whole road.
// Whatever the program makes of it, the image ends corrected or rejected with its line, never lost.
TEST_F(Workers, TheCorrectionWorkerProgramCorrectsOrRejectsAnImage)
{
    const QString tonewright = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/tonewright");
    // The program is not part of each build, so its absence skips the test and does not fail it.
    if (!QFileInfo(tonewright).isExecutable())
        GTEST_SKIP() << "no correction worker program in this build";
    ChannelTimings::current().workerStartCheckMs = 30000;
    MarkChannel* channel = addMarkChannel();
    channel->setEnabled(true);
    const QByteArray input = smallJpeg(5, 320, 240);
    writeFile("in/a.jpg", input);
    pool = std::make_unique<WorkerManager>(1);
    pool->setMaxWorkerCount(1);
    pool->setLogger(&logger);
    pool->setWorkerExecutablePath(QFileInfo(tonewright).canonicalFilePath());
    pool->setTotalRamSource([] { return qint64(0); });
    dispatcher = std::make_unique<TestDispatcher>(&manager, pool.get());
    pool->start();
    channel->addPath(path("in/a.jpg"));
    // The processed count rises for a corrected and for a rejected image alike, so this wait ends
    // on both roads.
    ASSERT_TRUE(waitUntil([&] { return channel->processedJobCount() == 1; }, 60000)) << logger.all().toStdString();
    EXPECT_TRUE(logger.has(QStringLiteral("TWK connected.")));
    if (channel->succeededJobCount() == 1) {
        EXPECT_TRUE(decodesAsJpeg(readFile("out/a.jpg")));
        EXPECT_EQ(readFile("in/a.jpg"), input);
    } else {
        EXPECT_EQ(channel->rejectedJobCount(), 1);
        // A rejected image must arrive with its bytes unchanged.
        EXPECT_EQ(readFile("rejected/a.jpg"), input);
        EXPECT_TRUE(logger.has(QStringLiteral("Job for file '%1' finished with error:").arg(path("in/a.jpg"))));
        EXPECT_TRUE(logger.has(QStringLiteral("Rejected:   '%1' - Err1102").arg(path("in/a.jpg"))));
    }
}

}  // namespace
