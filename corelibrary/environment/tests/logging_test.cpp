/*
 * Tests the message log, the once-per-interval gate and the export of debugging data, all with
 * real files, settings and the zip tools. The log tests either call the message handler directly
 * or install it through initLogging(), then read the file back line by line. The export tests fill
 * a fresh data folder, first run the helper steps on their own and then the whole interactive
 * call, with a timer-driven object answering its modal dialogs. Process-wide state such as the
 * message handler, log name, umask and stored settings is put back, since the tests share one
 * process.
 */
#include "EnvTestSupport.h"
#include "TestHome.h"
#include "environment/DebuggingData.h"
#include "environment/Environment.h"
#include "widgets/MessageBoxDialog.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <sys/stat.h>

namespace {

// A missing file reads as empty, so lines() gives an empty list when nothing was logged.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the whole content and makes missing parent folders. A failed open ends this helper, not
// the test that called it.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// "-Z1" lists one entry name per line. A missing tool, a timeout after 30 seconds and an
// unreadable archive all give an empty list, so the absence of a name means something only next to
// a check that another name is present.
QStringList zipEntries(const QString& zipPath)
{
    QProcess unzip;
    unzip.start("unzip", {"-Z1", zipPath});
    if (!unzip.waitForFinished(30000) || unzip.exitCode() != 0)
        return {};
    return QString::fromUtf8(unzip.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

class EnvLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        envtest::beServer();
        // The log lies in the shared folder, which has to exist before its path is asked for. The
        // name is set before logFilePath() because it is part of that path.
        Environment::ensurePathsExist();
        Environment::setLogFileName("Fleetrun");
        log = Environment::logFilePath();
        QFile::remove(log);
    }
    void TearDown() override
    {
        // initLogging() installs a process-wide handler; left in place, it would go on writing
        // messages of later tests to the log.
        qInstallMessageHandler(nullptr);
        QFile::remove(log);
        Environment::setLogFileName("Lumivo");
        QSettings("Corvantis", "Corvantis Apps Manager").remove("SelectedLocale");
    }
    QStringList lines() const
    {
        return QString::fromLocal8Bit(readAll(log)).split('\n', Qt::SkipEmptyParts);
    }
    QString log;
};

// Matches a local date and time to the second, 19 characters in all, the same length that is cut
// off below to parse the stamp.
const QString kTime = "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d";

TEST_F(EnvLogTest, OneLinePerMessageInTheLevelsFormat)
{
    struct Case {
        QtMsgType type;
        const char* level;
    };
    // QtFatalMsg is left out because it ends the process; it has a test of its own.
    const Case cases[] = {{QtDebugMsg, "Debug"}, {QtInfoMsg, "Info"}, {QtWarningMsg, "Warning"},
                          {QtCriticalMsg, "Critical"}};
    const QMessageLogContext withContext("src/Job.cpp", 42, "void Job::run()", "default");
    const QMessageLogContext without;
    for (const Case& c : cases) {
        Environment::redirectMessageOutput(c.type, withContext, QString::fromUtf8("moved \xc3\xa9 file"));
        Environment::redirectMessageOutput(c.type, without, "FileUtils::forceRename: failed");
    }
    const QStringList got = lines();
    // Four levels with two messages each. Level i has its line with context at 2 * i and the one
    // without at 2 * i + 1, so "Warning" (i = 2) is at 4 and 5.
    ASSERT_EQ(got.size(), 8);
    for (int i = 0; i < 4; ++i) {
        const QString level = cases[i].level;
        EXPECT_TRUE(QRegularExpression("^" + kTime + " " + level
                                       + ": moved \xc3\xa9 file \\(src/Job.cpp:42, void Job::run\\(\\)\\)$")
                        .match(got.at(2 * i)).hasMatch())
            << got.at(2 * i).toStdString();
        EXPECT_TRUE(QRegularExpression("^" + kTime + " " + level
                                       + ": FileUtils::forceRename: failed \\(\\(null\\):0, \\(null\\)\\)$")
                        .match(got.at(2 * i + 1)).hasMatch())
            << got.at(2 * i + 1).toStdString();
    }
    // The stamp has no zone and is read as local time, like currentDateTime(). The 5 seconds leave
    // room for a slow run.
    const QDateTime stamp = QDateTime::fromString(got.first().left(19), Qt::ISODate);
    EXPECT_LE(qAbs(stamp.secsTo(QDateTime::currentDateTime())), 5);
}

TEST_F(EnvLogTest, FatalWritesItsLineThenAborts)
{
    // Forked in place, so the child writes into this test's log file.
    ::testing::FLAGS_gtest_death_test_style = "fast";
    // The empty pattern accepts any error output. The call runs in the child process, so the
    // single line found below was written to disk before the child died.
    EXPECT_DEATH(Environment::redirectMessageOutput(QtFatalMsg, QMessageLogContext(), "out of disk"), "");
    ASSERT_EQ(lines().size(), 1);
    EXPECT_TRUE(lines().first().contains(" Fatal: out of disk ((null):0, (null))"));
}

TEST_F(EnvLogTest, InitLoggingRestartsAnOversizedLog)
{
    struct Case {
        qint64 size;
        bool kept;
    };
    // The two sizes sit on either side of the limit: exactly 1000000 bytes are kept, one byte more
    // starts the file afresh.
    for (const Case& c : {Case{1000001, false}, Case{1000000, true}}) {
        SCOPED_TRACE(c.size);
        writeFile(log, QByteArray(int(c.size), 'x'));
        // A stored locale makes initLogging() write the first of the two expected lines; without
        // one it writes only the patch-set line.
        QSettings("Corvantis", "Corvantis Apps Manager").setValue("SelectedLocale", "de");
        Environment::initLogging();
        qInstallMessageHandler(nullptr);

        const QByteArray bytes = readAll(log);
        // Offset at which the new lines begin. The filler has no line break, so in the kept case
        // the first new line follows it directly and can be separated only by this offset.
        const qint64 start = c.kept ? c.size : 0;
        EXPECT_EQ(bytes.left(int(start)), QByteArray(int(start), 'x'));
        const QStringList added = QString::fromLocal8Bit(bytes.mid(int(start))).split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(added.size(), 2);
        EXPECT_TRUE(added.at(0).contains(" Debug: LOCALE from settings \"de\" (")) << added.at(0).toStdString();
        EXPECT_TRUE(added.at(1).contains(" Debug: Product Patchset unknown (")) << added.at(1).toStdString();
        QFile::remove(log);
    }
}

TEST_F(EnvLogTest, HandlerRoutesQtMessagesAndSurvivesARemovedFile)
{
    QSettings("Corvantis", "Corvantis Apps Manager").remove("SelectedLocale");
    Environment::initLogging();
    ASSERT_EQ(lines().size(), 1);   // no stored locale: only the patch-set line
    qWarning("first");
    QFile::remove(log);   // the file may go away at any time
    // The file was deleted after "first", so this message has to create it again. It also shows
    // that messages of a logging category reach the same handler.
    qCWarning(Environment::CoreLibrary()) << "second";
    qInstallMessageHandler(nullptr);
    // The patch-set line and "first" went away with the deleted file, which leaves one line.
    ASSERT_EQ(lines().size(), 1);
    EXPECT_TRUE(lines().first().contains(" Warning: second ("));
}

TEST_F(EnvLogTest, LinesOfManyThreadsStayWhole)
{
    const int threads = 4;
    const int perThread = 200;
    // Long lines make it more likely that writes of different threads would mix if they were not
    // kept apart.
    const QString padding(300, QLatin1Char('p'));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i)
                Environment::redirectMessageOutput(QtInfoMsg, QMessageLogContext(),
                                                   QString("t%1 m%2 %3").arg(t).arg(i).arg(padding));
        });
    // The threads hold references to locals of this test, so they must end before those go, and
    // before the log is read.
    for (std::thread& w : workers)
        w.join();
    const QStringList got = lines();
    ASSERT_EQ(got.size(), threads * perThread);
    // Anchored at both ends, with exactly 300 padding letters, so a line that is cut or mixed with
    // another fails. A single digit is enough for the thread number, as there are 4 threads.
    const QRegularExpression shape("^" + kTime + " Info: t\\d m\\d+ p{300} \\(\\(null\\):0, \\(null\\)\\)$");
    for (const QString& line : got)
        ASSERT_TRUE(shape.match(line).hasMatch()) << line.toStdString();
}

TEST(EnvRateGateTest, OncePerInterval)
{
    envtest::beServer();
    // Without arguments QSettings uses the application's current identity, so the server identity
    // has to be set first.
    QSettings settings;
    const QString key = "test/lastRun";
    settings.remove(key);

    EXPECT_TRUE(Environment::doOnceaNumerOfMinutes(key, 5));
    // The time of the last run is stored as text, in milliseconds since the epoch.
    const qint64 stored = QSettings().value(key).toString().toLongLong();
    EXPECT_LE(qAbs(stored - QDateTime::currentMSecsSinceEpoch()), 5000);
    EXPECT_FALSE(Environment::doOnceaNumerOfMinutes(key, 5));

    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    struct Case {
        QString stored;
        int minutes;
        bool expected;
    };
    // Five minutes are 300000 ms. An age of 60000 is too short and 360000 is enough. A stamp an
    // hour ahead gives a negative age, so the gate stays shut. Unreadable text counts as 0, which
    // makes the age the whole time since 1970.
    const Case cases[] = {
        {QString::number(now - 60 * 1000), 5, false},        // a minute ago
        {QString::number(now - 6 * 60 * 1000), 5, true},     // past the interval
        {QString::number(now + 60 * 60 * 1000), 5, false},   // the clock was set back
        {"not a number", 5, true},                           // unreadable counts as 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        QSettings().setValue(key, c.stored);
        EXPECT_EQ(Environment::doOnceaNumerOfMinutes(key, c.minutes), c.expected);
        if (!c.expected) {
            // A refused call must not store the current time, or frequent calls would keep moving
            // the interval ahead and the gate would never open.
            EXPECT_EQ(QSettings().value(key).toString(), c.stored);   // left unchanged
        }
    }
    settings.remove(key);
}

class EnvDebuggingDataTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        envtest::beServer();
        // Clears the folder that gets archived, so the entries found later come from this setup
        // and the test itself.
        QDir(testHome() + "/.local/share").removeRecursively();
        Environment::ensurePathsExist();
        // Asked for after ensurePathsExist(), because the shared path is only final once the
        // folders exist.
        shared = Environment::lumivoSharedLocation(false);
        out = testHome() + "/out";
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        writeFile(Environment::channelsLocation(), "<channels/>");
        writeFile(shared + "/Fleetrun_qt.log", "log line\n");
        writeFile(Environment::presetsLocation() + "portrait.preset", "<preset/>");
    }
    QString shared, out;
};

TEST_F(EnvDebuggingDataTest, SystemInformationLines)
{
    const QStringList lines = lmv::env_detail::systemInformationText().split('\n');
    // One prefix for each line. Empty strings stand for blank lines, and the last one comes from
    // the line break that ends the text.
    const QStringList prefixes = {"Version: 6.2.0.3399", "", "OS: ", "Kernel: ", "CPU Architecture: ",
                                  "CPU Logical Cores: ", "", "Screen Resolution: ", "Physical DPI: ",
                                  "Logical DPI: ", "Device Pixel Ratio: ", "Refresh Rate: ", "Screen Count: ",
                                  "", "Qt Version: ", "Build ABI: ", ""};
    // An ASSERT, because the loop and the checks by index below need all 17 lines.
    ASSERT_EQ(lines.size(), prefixes.size()) << lines.join('|').toStdString();
    for (int i = 0; i < prefixes.size(); ++i) {
        // Every string starts with an empty prefix, so blank lines are compared for equality
        // instead.
        if (prefixes.at(i).isEmpty()) {
            EXPECT_EQ(lines.at(i), "") << i;
        } else {
            EXPECT_TRUE(lines.at(i).startsWith(prefixes.at(i))) << lines.at(i).toStdString();
        }
    }
    EXPECT_EQ(lines.at(5), QString("CPU Logical Cores: %1").arg(QThread::idealThreadCount()));
    EXPECT_TRUE(lines.at(11).endsWith(" Hz"));
    EXPECT_EQ(lines.at(12), QString("Screen Count: %1").arg(QGuiApplication::screens().size()));
    EXPECT_EQ(lines.at(14), QString("Qt Version: ") + qVersion());
    EXPECT_TRUE(QRegularExpression("^Screen Resolution: \\d+x\\d+$").match(lines.at(7)).hasMatch());
}

TEST_F(EnvDebuggingDataTest, ArchiveHoldsTheDataFolderWithInfoFile)
{
    ASSERT_TRUE(lmv::env_detail::writeSystemInformation(shared + "/fr_info.txt"));
    // An archive already at the path is replaced whole, not updated.
    writeFile(out + "/stale.txt", "stale");
    QProcess::execute("zip", {"-j", "-q", out + "/debugging_data.zip", out + "/stale.txt"});
    // Proves that the old archive really holds stale.txt; otherwise its absence at the end would
    // say nothing.
    ASSERT_TRUE(zipEntries(out + "/debugging_data.zip").contains("stale.txt"));

    QTemporaryDir staging;
    // Under this mask a file created with default rights would get 0644, so the 0600 found below
    // can't be owed to the caller's mask. It is restored before the first ASSERT that could leave
    // the test.
    const mode_t previous = ::umask(022);
    const bool archived = lmv::env_detail::archiveDataFolder(Environment::lumivoLocation(), staging.path(),
                                                             out + "/debugging_data.zip");
    ::umask(previous);
    ASSERT_TRUE(archived);
    // It holds the channels file with the channels' cloud keys: its owner's alone, as that file is.
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(out + "/debugging_data.zip").constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Entry names start with "Lumivo/", the last part of the archived folder's path, and not with
    // the full path.
    const QStringList entries = zipEntries(out + "/debugging_data.zip");
    EXPECT_TRUE(entries.contains("Lumivo/Lumivo Shared/fr_info.txt")) << entries.join(' ').toStdString();
    EXPECT_TRUE(entries.contains("Lumivo/Lumivo Shared/Fleetrun_qt.log"));
    EXPECT_TRUE(entries.contains("Lumivo/Lumivo Shared/presets/portrait.preset"));
    EXPECT_TRUE(entries.contains("Lumivo/Lumivo Fleetrun v5/channels.xml"));
    EXPECT_FALSE(entries.contains("stale.txt"));
}

TEST_F(EnvDebuggingDataTest, FailedZipLeavesAnExistingArchiveAlone)
{
    // Plain text instead of a real archive: the test only needs to see that the bytes at the
    // target are untouched after the failure.
    writeFile(out + "/debugging_data.zip", "previous archive");
    QTemporaryDir staging;
    // Nothing to copy: the staging folder stays empty and the zip tool has nothing to do.
    EXPECT_FALSE(lmv::env_detail::archiveDataFolder(testHome() + "/no-such-folder", staging.path(),
                                                    out + "/debugging_data.zip"));
    EXPECT_EQ(readAll(out + "/debugging_data.zip"), "previous archive");
}

// Drives the modal dialogs of the interactive export: answers the save dialog with `answer` (or
// cancels it when empty) and records, then confirms, the message box that follows.
class DialogDriver : public QObject {
public:
    // The export call blocks in the event loops of its dialogs, and a timer still fires inside
    // those. The driver must therefore exist before the call; it looks for a dialog every 20 ms.
    explicit DialogDriver(QString answer) : m_answer(std::move(answer))
    {
        connect(&m_timer, &QTimer::timeout, this, &DialogDriver::poll);
        m_timer.start(20);
    }
    // These stay empty when no message box appears, which the cancelled export relies on.
    QString message, title, windowTitle;
    bool sawFileDialog = false;

private:
    // May run several times for one dialog, or with none open; a null widget fails both casts and
    // nothing happens.
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* files = qobject_cast<QFileDialog*>(modal)) {
            sawFileDialog = true;
            if (m_answer.isEmpty()) {
                files->reject();
            } else {
                // Typed into the name field, as a user would; the dialog resolves it when accepted.
                files->findChild<QLineEdit*>("fileNameEdit")->setText(m_answer);
                // accept() is protected in QFileDialog, so it is called by name through the
                // meta-object system.
                QMetaObject::invokeMethod(files, "accept");
            }
        } else if (auto* box = qobject_cast<MessageBoxDialog*>(modal)) {
            // The texts are read before the click, because the click closes the box.
            message = box->findChild<QLabel*>("messageBoxDialogMessageLabel")->text();
            title = box->findChild<QLabel*>("messageBoxDialogTitleLabel")->text();
            windowTitle = box->windowTitle();
            box->buttonTypeToButton(MessageBoxDialog::Ok)->click();
        }
    }
    QString m_answer;
    QTimer m_timer;
};

TEST_F(EnvDebuggingDataTest, CancelledExportWritesNothing)
{
    QFile::remove(shared + "/fr_info.txt");
    DialogDriver driver("");
    Environment::createDebuggingData();
    // Without this check the ones below would also pass for a call that returned without doing
    // anything.
    EXPECT_TRUE(driver.sawFileDialog);
    // The information file is written only after a target has been chosen, so cancelling leaves
    // the data folder as it was.
    EXPECT_FALSE(QFile::exists(shared + "/fr_info.txt"));
    EXPECT_TRUE(QDir(out).isEmpty());
    EXPECT_TRUE(driver.message.isEmpty());
}

TEST_F(EnvDebuggingDataTest, InteractiveExportReportsTheArchive)
{
    const QString zipPath = out + "/support.zip";
    DialogDriver driver(zipPath);
    Environment::createDebuggingData();
    EXPECT_TRUE(driver.sawFileDialog);
    EXPECT_TRUE(QFile::exists(shared + "/fr_info.txt"));
    // The archive is at the path typed into the dialog and includes the information file written
    // during the same call.
    EXPECT_TRUE(zipEntries(zipPath).contains("Lumivo/Lumivo Shared/fr_info.txt"));
    EXPECT_EQ(driver.title, "Debugging Data");
    EXPECT_EQ(driver.windowTitle, "Lumivo Fleetrun v5");
    // The chosen path appears twice, as visible text and as the link target.
    EXPECT_EQ(driver.message,
              "<html><body>Debugging data saved to:<br>" + zipPath + "<br><a href=\"" + zipPath
                  + "\"><span style=\"color:#03C7A7;\">Show in Finder</span></a></body></html>");
}

} // namespace
