// The older-server watch: which running programs count as another copy, the signals on a change
// only, and a real program of the watched name started from another folder and ended again.

#include "watch/ProcessMonitor.h"

#include "testsupport/PrivateHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// A listing the test can edit while the monitor owns this object: it only borrows the pointer, so
// the list must outlive the monitor. Its fixed identity, process 100 of user 1000 in
// /opt/fleetrun/bin, is what the rows of the match cases are measured against.
class TableApplications : public RunningApplications
{
public:
    TableApplications(QList<RunningApplication>* apps, bool available = true) : m_apps(apps), m_available(available) {}
    bool isAvailable() const override { return m_available; }
    QList<RunningApplication> list() const override { return *m_apps; }
    qint64 currentProcessId() const override { return 100; }
    qint64 currentUserId() const override { return 1000; }
    QString currentLocation() const override { return QStringLiteral("/opt/fleetrun/bin"); }

private:
    QList<RunningApplication>* m_apps;
    bool m_available;
};

struct MatchCase {
    const char* name;
    RunningApplication app;
    bool other;
    // The expected location text; empty where no copy counts, because the monitor then leaves the
    // caller's string untouched.
    const char* location;
};

// GoogleTest picks this up by argument-dependent lookup and prints the case's name in failure
// messages in place of its raw bytes.
void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

class MatchTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchTest, OtherCopyOnlyFromAnotherKnownLocation)
{
    // The first program has the right user and a different folder, so only its name rules it out,
    // and the scan has to go on to the case's own entry.
    QList<RunningApplication> apps{{1, "bash", "bash", "/usr/bin", 1000}, GetParam().app};
    ProcessMonitor monitor;
    monitor.setProcessName("Lumivo Fleetrun");
    monitor.setRunningApplications(std::make_unique<TableApplications>(&apps));
    QString location;
    EXPECT_EQ(monitor.isOtherInstanceRunning(&location), GetParam().other);
    EXPECT_EQ(location, QString::fromLatin1(GetParam().location));
}

// The app fields are pid, name, executable name, folder and user id. The rejected rows mostly
// match in all but one respect: "itself" has the watched name, the right user and another folder,
// so pid 100 alone makes it false. "this_server" and "case_differs" show that names are compared
// exactly, case included. The names use only letters and underscores because GoogleTest builds
// test names from them.
INSTANTIATE_TEST_SUITE_P(
    Cases, MatchTest,
    ::testing::Values(
        MatchCase{"by_name", {7, "Lumivo Fleetrun", "other", "/Apps/v4", 1000}, true, "/Apps/v4 (pid 7)"},
        MatchCase{"by_executable", {8, "x", "Lumivo Fleetrun", "/Apps/v4", 1000}, true, "/Apps/v4 (pid 8)"},
        MatchCase{"same_folder", {9, "Lumivo Fleetrun", "Lumivo Fleetrun", "/opt/fleetrun/bin", 1000}, false, ""},
        MatchCase{"unknown_folder", {9, "Lumivo Fleetrun", "", "", 1000}, false, ""},
        MatchCase{"itself", {100, "Lumivo Fleetrun", "Lumivo Fleetrun", "/elsewhere", 1000}, false, ""},
        MatchCase{"this_server", {11, "lumivo-fleetrun", "lumivo-fleetrun", "/elsewhere", 1000}, false, ""},
        MatchCase{"case_differs", {12, "lumivo fleetrun", "", "/elsewhere", 1000}, false, ""},
        MatchCase{"another_user", {13, "Lumivo Fleetrun", "Lumivo Fleetrun", "/Apps/v4", 1001}, false, ""},
        MatchCase{"root_for_a_user", {14, "Lumivo Fleetrun", "Lumivo Fleetrun", "/Apps/v4", 0}, false, ""},
        MatchCase{"unknown_user", {15, "Lumivo Fleetrun", "Lumivo Fleetrun", "/Apps/v4", -1}, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProcessMonitor, SignalsOnlyChangesAndChecksAtOnceOnStart)
{
    QList<RunningApplication> apps;
    ProcessMonitor monitor;
    monitor.setProcessName("Lumivo Fleetrun");
    monitor.setRunningApplications(std::make_unique<TableApplications>(&apps));
    QSignalSpy started(&monitor, &ProcessMonitor::processStarted);
    QSignalSpy stopped(&monitor, &ProcessMonitor::processStopped);

    // The table is filled after it was handed over; the monitor sees the entry because each
    // listing copies the current table.
    apps << RunningApplication{5, "Lumivo Fleetrun", "", "/Apps/v4", 1000};
    monitor.startMonitoring();
    EXPECT_TRUE(monitor.isActive());
    EXPECT_EQ(started.count(), 0);   // the first check waits for the event loop
    // Runs the zero-delay check queued by the start, with no need to wait for the 3000 ms timer.
    QCoreApplication::processEvents();
    EXPECT_EQ(started.count(), 1);
    monitor.recheck();
    monitor.recheck();
    EXPECT_EQ(started.count(), 1);
    // The next recheck turns the answer from true to false and signals once; the one after it
    // finds false again and stays silent.
    apps.clear();
    monitor.recheck();
    monitor.recheck();
    EXPECT_EQ(stopped.count(), 1);
    EXPECT_EQ(started.count(), 1);
}

TEST(ProcessMonitor, NoListingNoWatch)
{
    QList<RunningApplication> apps;
    ProcessMonitor monitor;
    monitor.setProcessName("Lumivo Fleetrun");
    monitor.setRunningApplications(std::make_unique<TableApplications>(&apps, false));
    monitor.startMonitoring();
    EXPECT_FALSE(monitor.isActive());
    // The real listing gives the same answer when its root is not a directory.
    EXPECT_FALSE(createProcRunningApplications("/no/such/proc")->isAvailable());
}

// A /proc tree of the test's making: each process's user comes from the "Uid:" line of its status.
TEST(ProcessMonitor, TheProcListingCountsOnlyProgramsOfTheServersOwnUser)
{
    // The listing compares against the real user id of the test process, so the expected ids are
    // built from it at run time; me + 1 merely serves as a different id.
    const qint64 me = qint64(::getuid());
    const struct {
        int pid;
        const char* status;   // null: no status file
        bool counts;
    } cases[] = {
        {201, nullptr, false},
        {202, "Name:\tx\nUid:\t{me}\t{me}\t{me}\t{me}\n", true},
        {203, "Name:\tx\nUid:\t{other}\t{me}\t{me}\t{me}\n", false},   // another user's program with our effective id
        {204, "Name:\tx\nUid:\t{other}\t{other}\t{other}\t{other}\n", false},
        {205, "Name:\tx\n", false},
    };
    for (const auto& c : cases) {
        // Each case's process alone in a tree of its own.
        QTemporaryDir proc;
        // The directory's name is the process id: the listing skips entries that are not numbers.
        const QString base = proc.filePath(QString::number(c.pid));
        QDir().mkpath(base);
        QFile comm(base + QStringLiteral("/comm"));
        ASSERT_TRUE(comm.open(QIODevice::WriteOnly));
        // The newline is trimmed by the listing. The name is exactly 15 bytes long, so the listing
        // also looks for a cmdline file; there is none here, and the name from comm stands.
        comm.write("Lumivo Fleetrun\n");
        comm.close();
        if (c.status) {
            // The file object ends with this block, which closes it and writes its content out
            // before the monitor reads it.
            QFile status(base + QStringLiteral("/status"));
            ASSERT_TRUE(status.open(QIODevice::WriteOnly));
            status.write(QByteArray(c.status).replace("{me}", QByteArray::number(me)).replace("{other}", QByteArray::number(me + 1)));
        }
        // The link's target need not exist, since only its path is read: it gives the folder
        // /Apps/v4, which differs from the test program's own.
        QFile::link(QStringLiteral("/Apps/v4/Lumivo Fleetrun"), base + QStringLiteral("/exe"));
        ProcessMonitor monitor;
        monitor.setProcessName("Lumivo Fleetrun");
        monitor.setRunningApplications(createProcRunningApplications(proc.path()));
        QString location;
        // A missing status file or "Uid:" line gives the user id -1, which never counts, even
        // though name and folder match.
        EXPECT_EQ(monitor.isOtherInstanceRunning(&location), c.counts) << c.pid;
        if (c.counts)
            EXPECT_EQ(location, QStringLiteral("/Apps/v4 (pid %1)").arg(c.pid));
    }
}

// The real /proc: the same program run by another user is no older server of ours.
TEST(ProcessMonitor, AProgramOfTheWatchedNameRunByAnotherUserIsIgnored)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "running a program as another user needs root";
    // Where the other user may run it.
    QTemporaryDir folder(QStringLiteral("/tmp/lumivo-watch-XXXXXX"));
    ASSERT_TRUE(folder.isValid());
    // QTemporaryDir makes a folder only its owner can enter; the other user must be able to pass
    // through it to run the copy.
    QFile::setPermissions(folder.path(), QFile::permissions(folder.path()) | QFileDevice::ExeOther | QFileDevice::ReadOther);
    // Longer than the 15 bytes kept in comm, so the match by name relies on the first argument;
    // the exe link gives the full file name too.
    const QString watched = QStringLiteral("Lumivo Fleetrun other %1").arg(QCoreApplication::applicationPid());
    const QString copy = folder.filePath(watched);
    ASSERT_TRUE(QFile::copy("/bin/sleep", copy));
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);

    ProcessMonitor monitor;
    monitor.setProcessName(watched);
    QSignalSpy started(&monitor, &ProcessMonitor::processStarted);
    monitor.startMonitoring();
    ASSERT_TRUE(monitor.isActive());
    QProcess other;
    // setpriv changes the user and group and then runs the copy in its own place, so the process
    // id stays the same and processId() is that of the copy.
    other.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                            QStringLiteral("--clear-groups"), QStringLiteral("--"), copy, QStringLiteral("30")});
    ASSERT_TRUE(other.waitForStarted());
    // Until the copy has replaced setpriv, the process carries another name and would be ignored
    // for the wrong reason. The exe link shows when the change is done. The wait also runs the
    // event loop, so the monitor's own checks may take place meanwhile.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(other.processId())) == copy; }, 60000));
    monitor.recheck();
    EXPECT_EQ(started.count(), 0);
    EXPECT_FALSE(monitor.isOtherInstanceRunning(nullptr));
    other.kill();
    other.waitForFinished();
}

TEST(ProcessMonitor, ProgramOfTheWatchedNameFromAnotherFolderComesAndGoes)
{
    QTemporaryDir folder;
    // A name of this test's own: a copy named like the older server would pause every server
    // that other tests run on this machine meanwhile.
    const QString watched = QStringLiteral("Lumivo Fleetrun watch %1").arg(QCoreApplication::applicationPid());
    const QString copy = folder.filePath(watched);
    ASSERT_TRUE(QFile::copy("/bin/sleep", copy));
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    ProcessMonitor monitor;
    monitor.setProcessName(watched);
    QSignalSpy started(&monitor, &ProcessMonitor::processStarted);
    QSignalSpy stopped(&monitor, &ProcessMonitor::processStopped);
    monitor.startMonitoring();
    ASSERT_TRUE(monitor.isActive());
    // The first check finds no copy, which equals the starting answer, so nothing is signalled.
    QCoreApplication::processEvents();
    EXPECT_EQ(started.count(), 0);

    QProcess sleeper;
    sleeper.start(copy, {"30"});
    ASSERT_TRUE(sleeper.waitForStarted());
    // Checks directly, so the test need not wait for the next poll.
    monitor.recheck();
    ASSERT_EQ(started.count(), 1);
    QString location;
    EXPECT_TRUE(monitor.isOtherInstanceRunning(&location));
    // The exe link holds the resolved path, so the expected folder is made canonical in case the
    // temporary folder is reached through a symbolic link.
    EXPECT_EQ(location, QFileInfo(folder.path()).canonicalFilePath() + " (pid " + QString::number(sleeper.processId()) + ")");

    sleeper.kill();
    // Collects the ended child, so that its entry is gone from /proc before the next check.
    sleeper.waitForFinished();
    monitor.recheck();
    EXPECT_EQ(stopped.count(), 1);
}

// The kernel keeps 15 bytes of a program's name: a program whose longer name only begins with
// the watched one is another program.
TEST(ProcessMonitor, AProgramWhoseNameOnlyBeginsWithTheWatchedNameIsIgnored)
{
    // Eight letters and seven digits make exactly 15 bytes: process id 4321 gives LmvWatch0004321.
    // At this length the kernel's cut name of any longer program beginning with it equals the
    // watched name.
    const QString watched =
        QStringLiteral("LmvWatch%1").arg(QCoreApplication::applicationPid() % 10000000, 7, 10, QLatin1Char('0'));
    ASSERT_EQ(watched.size(), 15);
    QTemporaryDir folder;
    // Starts a copy of sleep under the given name and returns once /proc shows that copy as the
    // running program. The process belongs to the caller, so it keeps running after the lambda
    // ends.
    auto run = [&](const QString& name, QProcess& process) {
        const QString copy = folder.filePath(name);
        ASSERT_TRUE(QFile::copy("/bin/sleep", copy));
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        process.start(copy, {"30"});
        ASSERT_TRUE(process.waitForStarted());
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(process.processId())) == copy; }, 60000));
    };

    ProcessMonitor monitor;
    monitor.setProcessName(watched);
    monitor.startMonitoring();
    QProcess longer;
    // The comm of this program is cut to precisely the watched name. Only the whole name taken
    // from its first argument, ending in " helper", keeps it from matching.
    run(watched + QStringLiteral(" helper"), longer);
    monitor.recheck();
    EXPECT_FALSE(monitor.isOtherInstanceRunning(nullptr));

    QProcess exact;
    // The longer program is still running, so the answer can turn true only through this one,
    // whose whole name equals the watched name.
    run(watched, exact);
    monitor.recheck();
    EXPECT_TRUE(monitor.isOtherInstanceRunning(nullptr));
    for (QProcess* p : {&longer, &exact}) {
        p->kill();
        p->waitForFinished();
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Declared before the application object, so the folder is removed only after that object is
    // gone. The private home is set up before the application is created.
    QTemporaryDir home;
    lumivo::testsupport::usePrivateHome(home.path());
    // The monitor's timers and the event processing in the tests need an application object.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
