// Sidecar saves in processes of their own: killed at random moments, under a file-size limit and
// in a folder without write access.
#include "openfiles/SidecarFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString saver() { return QStringLiteral(OPENFILES_SIDECAR_SAVER); }

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QProcessEnvironment saverEnvironment(const QString& home)
{
    // Setting a process environment replaces the inherited one, so the copy starts from the
    // system's and adds the home to it.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SAVER_HOME"), home);
    return env;
}

// Returns the saver's exit code, -1 when it does not start or finish within 30 seconds, and -2
// when it crashed or was killed. The negative values cannot be mistaken for a result such as 10 or
// 11.
int runOnce(const QStringList& arguments, const QString& home)
{
    QProcess process;
    process.setProcessEnvironment(saverEnvironment(home));
    process.start(saver(), arguments);
    if (!process.waitForFinished(30000))
        return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
}

TEST(SidecarProcess, KilledAtRandomMomentsLeavesTheOldOrTheNewSidecar)
{
    QTemporaryDir dir;
    const QString image = dir.filePath("photo.jpg");
    const QString path = image + ".sidecar";
    // Indexed by state number, 0 or 1; each entry keeps the bytes found the first time that state
    // was on disk, for comparison in later rounds.
    QByteArray seen[2];
    QRandomGenerator random(20261214);
    for (int round = 0; round < 12; ++round) {
        // Each round needs a new marker name: the previous round's marker is still in the folder
        // and would end the wait at once.
        const QString marker = dir.filePath(QStringLiteral("ready%1").arg(round));
        QProcess process;
        process.setProcessEnvironment(saverEnvironment(dir.path()));
        process.start(saver(), {QStringLiteral("loop"), image, marker});
        ASSERT_TRUE(process.waitForStarted());
        // The marker follows the first finished save, so from here on a sidecar must exist
        // whatever the moment of the kill.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(marker); }, 20000));
        // The upper bound is exclusive, giving a delay of 1 to 39 ms.
        QThread::msleep(random.bounded(1, 40));
        ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
        process.waitForFinished();
        const QByteArray bytes = fileBytes(path);
        ASSERT_TRUE(sidecar::isIntact(path)) << "round " << round;
        // Only two states are ever saved: the file is one of them, whole.
        const int version = bytes.contains("<name lang=\"en\">Edit 0</name>") ? 0 : 1;
        if (seen[version].isEmpty())
            seen[version] = bytes;
        EXPECT_EQ(bytes, seen[version]) << "round " << round;
    }
}

TEST(SidecarProcess, ASaveBeyondTheFileSizeLimitFailsAndKeepsTheOldFile)
{
    QTemporaryDir dir;
    const QString image = dir.filePath("photo.jpg");
    const QByteArray old = "<sidecar><info/></sidecar>";
    QFile file(image + ".sidecar");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(old);
    // Closing flushes the buffered bytes, so the child process finds the whole old file.
    file.close();
    EXPECT_EQ(runOnce({QStringLiteral("fsize"), image, QStringLiteral("512")}, dir.path()), 10);
    EXPECT_EQ(fileBytes(image + ".sidecar"), old);
    // With room enough the same save succeeds.
    EXPECT_EQ(runOnce({QStringLiteral("fsize"), image, QStringLiteral("10000000")}, dir.path()), 11);
    EXPECT_NE(fileBytes(image + ".sidecar"), old);
}

TEST(SidecarProcess, ASaveIntoAFolderWithoutWriteAccessFailsAndKeepsTheOldFile)
{
    QTemporaryDir dir;
    // The saver may run as an unprivileged user: it must reach the folders and write its home.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QString home = dir.filePath("home");
    const QString folder = dir.filePath("pictures");
    ASSERT_TRUE(QDir().mkpath(home));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(home).constData(), 0777), 0);
    const QString image = folder + "/photo.jpg";
    const QByteArray old = "<sidecar><info/></sidecar>";
    QFile file(image + ".sidecar");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(old);
    file.close();
    // The file stays writable while its folder does not, so a save that rewrote the old file in
    // place would succeed. The expected 10 thus shows that the save depends on write access to the
    // folder.
    ASSERT_EQ(::chmod(QFile::encodeName(image + ".sidecar").constData(), 0666), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
    EXPECT_EQ(runOnce({QStringLiteral("readonly"), image}, home), 10);
    EXPECT_EQ(fileBytes(image + ".sidecar"), old);
    ::chmod(QFile::encodeName(folder).constData(), 0755);
}

} // namespace
