// The older-server watch: which running programs count as another copy, the signals on a change
// only, and a real program of the watched name started from another folder and ended again.

#include "watch/ProcessMonitor.h"

#include "testsupport/PrivateHome.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class TableApplications : public RunningApplications
{
public:
    TableApplications(QList<RunningApplication>* apps, bool available = true) : m_apps(apps), m_available(available) {}
    bool isAvailable() const override { return m_available; }
    QList<RunningApplication> list() const override { return *m_apps; }
    qint64 currentProcessId() const override { return 100; }
    QString currentLocation() const override { return QStringLiteral("/opt/fleetrun/bin"); }

private:
    QList<RunningApplication>* m_apps;
    bool m_available;
};

struct MatchCase {
    const char* name;
    RunningApplication app;
    bool other;
    const char* location;
};

void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

class MatchTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchTest, OtherCopyOnlyFromAnotherKnownLocation)
{
    QList<RunningApplication> apps{{1, "bash", "bash", "/usr/bin"}, GetParam().app};
    ProcessMonitor monitor;
    monitor.setProcessName("Lumivo Fleetrun");
    monitor.setRunningApplications(std::make_unique<TableApplications>(&apps));
    QString location;
    EXPECT_EQ(monitor.isOtherInstanceRunning(&location), GetParam().other);
    EXPECT_EQ(location, QString::fromLatin1(GetParam().location));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MatchTest,
    ::testing::Values(
        MatchCase{"by_name", {7, "Lumivo Fleetrun", "other", "/Apps/v4"}, true, "/Apps/v4 (pid 7)"},
        MatchCase{"by_executable", {8, "x", "Lumivo Fleetrun", "/Apps/v4"}, true, "/Apps/v4 (pid 8)"},
        MatchCase{"same_folder", {9, "Lumivo Fleetrun", "Lumivo Fleetrun", "/opt/fleetrun/bin"}, false, ""},
        MatchCase{"unknown_folder", {9, "Lumivo Fleetrun", "", ""}, false, ""},
        MatchCase{"itself", {100, "Lumivo Fleetrun", "Lumivo Fleetrun", "/elsewhere"}, false, ""},
        MatchCase{"this_server", {11, "lumivo-fleetrun", "lumivo-fleetrun", "/elsewhere"}, false, ""},
        MatchCase{"case_differs", {12, "lumivo fleetrun", "", "/elsewhere"}, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProcessMonitor, SignalsOnlyChangesAndChecksAtOnceOnStart)
{
    QList<RunningApplication> apps;
    ProcessMonitor monitor;
    monitor.setProcessName("Lumivo Fleetrun");
    monitor.setRunningApplications(std::make_unique<TableApplications>(&apps));
    QSignalSpy started(&monitor, &ProcessMonitor::processStarted);
    QSignalSpy stopped(&monitor, &ProcessMonitor::processStopped);

    apps << RunningApplication{5, "Lumivo Fleetrun", "", "/Apps/v4"};
    monitor.startMonitoring();
    EXPECT_TRUE(monitor.isActive());
    EXPECT_EQ(started.count(), 0);   // the first check waits for the event loop
    QCoreApplication::processEvents();
    EXPECT_EQ(started.count(), 1);
    monitor.recheck();
    monitor.recheck();
    EXPECT_EQ(started.count(), 1);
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
    EXPECT_FALSE(createProcRunningApplications("/no/such/proc")->isAvailable());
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
    QCoreApplication::processEvents();
    EXPECT_EQ(started.count(), 0);

    QProcess sleeper;
    sleeper.start(copy, {"30"});
    ASSERT_TRUE(sleeper.waitForStarted());
    monitor.recheck();
    ASSERT_EQ(started.count(), 1);
    QString location;
    EXPECT_TRUE(monitor.isOtherInstanceRunning(&location));
    EXPECT_EQ(location, QFileInfo(folder.path()).canonicalFilePath() + " (pid " + QString::number(sleeper.processId()) + ")");

    sleeper.kill();
    sleeper.waitForFinished();
    monitor.recheck();
    EXPECT_EQ(stopped.count(), 1);
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    lumivo::testsupport::usePrivateHome(home.path());
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
