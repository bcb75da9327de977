// File utilities on real temporary folders, with their failure paths: read-only folders, missing
// sources, existing destinations and moves across file systems.

#include "fileutils/FileUtils.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace {

// ---------------------------------------------------------------------------------------------
// Helpers

QByteArray readAll(const QString& path)
{
    // A file that cannot be opened reads as "<missing>", so an absent file is never mistaken for
    // an empty one, and a failed comparison shows which of the two it was.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Creates the parent folders too, so a test builds a whole tree just by naming its files.
// ASSERT_TRUE leaves only this helper: the test is marked as failed, but its body goes on.
void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(content);
}

// Every file below `root`, relative, with its content: compares whole trees.
QMap<QString, QByteArray> tree(const QString& root)
{
    // The map is sorted by relative path, so two trees compare equal whatever order the iterator
    // finds their files in. Hidden files are included and would show up as a difference; empty
    // folders do not appear at all.
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(root).relativeFilePath(path), readAll(path));
    }
    return files;
}

// Collects the text of Qt log messages while an object of it lives, and puts the former handler
// back afterwards. Qt takes a plain function pointer as handler, so the lines are kept in a static
// list that all objects share; the constructor empties it. The handler appends without a lock, so
// two threads must not log at the same time.
struct LogCapture {
    static QStringList& lines()
    {
        static QStringList l;
        return l;
    }
    static void handler(QtMsgType, const QMessageLogContext&, const QString& text)
    {
        lines().append(text);
    }
    LogCapture()
    {
        lines().clear();
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    // Counts messages, not occurrences: a message that holds the words twice adds one. The
    // comparison is case-sensitive, so the tests depend on the exact wording of the warnings.
    int count(const QString& words) const
    {
        int n = 0;
        for (const QString& l : lines())
            n += l.contains(words) ? 1 : 0;
        return n;
    }
    QtMessageHandler m_previous;
};

// Makes a folder read-only for the test process. Root ignores permission bits through
// CAP_DAC_OVERRIDE, so that capability is dropped from the effective set while the folder is
// read-only, and given back afterwards.
class ReadOnlyFolder
{
public:
    // For an ordinary user the mode bits are enough and the first probe already fails. Only when
    // that probe still succeeds is the capability dropped. The second probe decides ok(), so a
    // process that can write in spite of both steps skips its test instead of failing it.
    explicit ReadOnlyFolder(const QString& folder) : m_folder(folder)
    {
        ::chmod(QFile::encodeName(folder).constData(), 0555);
        if (probeWritable())
            m_droppedCaps = setDacOverride(false);
        m_ok = !probeWritable();
    }
    // The write permission has to come back, or the temporary folder around this one could not
    // delete its content at the end of the test. The capability is raised again only if this
    // object lowered it.
    ~ReadOnlyFolder()
    {
        if (m_droppedCaps)
            setDacOverride(true);
        ::chmod(QFile::encodeName(m_folder).constData(), 0755);
    }
    bool ok() const { return m_ok; }

private:
    // Tries to create a file, because the mode bits do not tell what a privileged process may do.
    // The probe file is removed at once, so later listings of the folder do not contain it.
    bool probeWritable() const
    {
        const QString probe = m_folder + "/.probe";
        QFile f(probe);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.close();
        QFile::remove(probe);
        return true;
    }
    // Changes the effective set of the calling thread only, as the zeroed pid in the header means
    // the caller itself. The permitted set is left alone, which is what allows the capability to
    // be raised again later. Returns false when either system call is refused.
    static bool setDacOverride(bool on)
    {
        __user_cap_header_struct header{};
        header.version = _LINUX_CAPABILITY_VERSION_3;
        // Version 3 of the interface passes 64 capability bits as two 32-bit halves, so the array
        // needs two elements. Both capabilities used here have numbers below 32 and therefore lie
        // in data[0].
        __user_cap_data_struct data[2]{};
        if (syscall(SYS_capget, &header, data) != 0)
            return false;
        const unsigned bits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
        // The kernel refuses an effective bit that is not permitted. Masking with the permitted
        // set keeps the call valid for a process that never had these capabilities.
        if (on)
            data[0].effective |= bits & data[0].permitted;
        else
            data[0].effective &= ~bits;
        return syscall(SYS_capset, &header, data) == 0;
    }

    QString m_folder;
    bool m_droppedCaps = false;
    bool m_ok = false;
};

// GTEST_SKIP returns from the function it stands in, so this macro belongs in the test body
// itself; inside a helper it would leave only the helper. Guards declared earlier are still
// destroyed on that return and undo their changes.
#define REQUIRE_READ_ONLY(guard)                                                                   \
    if (!(guard).ok())                                                                             \
    GTEST_SKIP() << "cannot make a folder read-only for this process"

// Gives each test a temporary folder of its own, which QTemporaryDir deletes with its content when
// the fixture goes. A failed assertion in SetUp keeps the test body from running without that
// folder.
class FileUtilsTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    // Joins the text and cleans nothing, so "a/b/c/.." or a trailing slash reaches the tested
    // function just as the test wrote it.
    QString path(const QString& relative) const { return m_dir.path() + "/" + relative; }

    QTemporaryDir m_dir;
};

// A second temporary folder on another file system than the test folder, or none.
class OtherFileSystem
{
public:
    OtherFileSystem(const QString& than)
    {
        struct stat a{}, b{};
        // Different device numbers are what make a plain rename between the two places impossible.
        // Where /dev/shm is missing, or the test folder itself lies on it, m_dir stays null and
        // ok() is false.
        if (::stat("/dev/shm", &b) != 0 || ::stat(QFile::encodeName(than).constData(), &a) != 0
            || a.st_dev == b.st_dev)
            return;
        m_dir.reset(new QTemporaryDir("/dev/shm/fileutils-test-XXXXXX"));
        if (!m_dir->isValid())
            m_dir.reset();
    }
    bool ok() const { return bool(m_dir); }
    // Dereferences m_dir, so it may be called only after ok() has returned true.
    QString path(const QString& relative) const { return m_dir->path() + "/" + relative; }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

// ---------------------------------------------------------------------------------------------
// robustCopy

TEST_F(FileUtilsTest, RobustCopyCopiesEveryByte)
{
    QByteArray content(300000, '\0');
    // The product is cut to one byte: index 37 gives 259, stored as 3. As 7 is odd, any 256 bytes
    // in a row hold every byte value once, zero bytes and line ends included, so a copy that
    // treated the content as text would show.
    for (int i = 0; i < content.size(); ++i)
        content[i] = char(i * 7);
    writeFile(path("a.bin"), content);
    EXPECT_TRUE(FileUtils::robustCopy(path("a.bin"), path("b.bin")));
    EXPECT_EQ(readAll(path("b.bin")), content);
    EXPECT_EQ(readAll(path("a.bin")), content);
}

TEST_F(FileUtilsTest, RobustCopyNeverOverwritesAndFailsOnAMissingSource)
{
    LogCapture log;
    writeFile(path("a"), "new");
    writeFile(path("b"), "old");
    EXPECT_FALSE(FileUtils::robustCopy(path("a"), path("b")));
    EXPECT_EQ(readAll(path("b")), "old");
    EXPECT_FALSE(FileUtils::robustCopy(path("missing"), path("c")));
    EXPECT_FALSE(QFileInfo::exists(path("c")));
    // One warning for the taken destination and one for the missing source: both refusals go
    // through the same message.
    EXPECT_EQ(log.count("FileUtils::robustCopy: QFile::copy failed from '"), 2);
}

// ---------------------------------------------------------------------------------------------
// keepCopy

// The source keeps its name whatever happens; the copy is a second name on one disk and a whole
// copy across disks, and a taken name is never replaced.
TEST_F(FileUtilsTest, KeepCopyLeavesTheSourceAndNeverReplacesAFile)
{
    OtherFileSystem other(m_dir.path());
    struct Case {
        const char* what;
        QString source, destination;
        bool taken, sameFile, kept;
    };
    // The flags mean: a file already has the destination's name, both names end up on one inode,
    // and keepCopy() returns true. A taken name and a missing source both expect false for the
    // last two.
    std::vector<Case> cases = {
        {"one disk", path("in/a.jpg"), path("originals/sub/a.jpg"), false, true, true},
        {"name taken", path("in/b.jpg"), path("originals/b.jpg"), true, false, false},
        {"no source", path("in/none.jpg"), path("originals/none.jpg"), false, false, false},
    };
    // The case is added only here because other.path() must not be called without a second file
    // system.
    if (other.ok())
        cases.push_back({"another disk", other.path("c.jpg"), path("originals/c.jpg"), false, false, true});
    for (const Case& c : cases) {
        // The case's label also steers the set-up: "no source" is the one case whose source is not
        // written. Renaming that label here or in the table alone would change what is tested.
        if (QString(c.what) != "no source")
            writeFile(c.source, QByteArray("bytes of ") + c.what);
        if (c.taken)
            writeFile(c.destination, "another file");
        EXPECT_EQ(FileUtils::keepCopy(c.source, c.destination), c.kept) << c.what;
        if (QString(c.what) != "no source")
            EXPECT_EQ(readAll(c.source), QByteArray("bytes of ") + c.what) << c.what;
        if (c.kept)
            EXPECT_EQ(readAll(c.destination), QByteArray("bytes of ") + c.what) << c.what;
        if (c.taken)
            EXPECT_EQ(readAll(c.destination), "another file") << c.what;
        struct stat a{}, b{};
        // Both stat calls must succeed before inodes are compared. For the missing source both
        // structures would still be zero and would look like the same file. The device is compared
        // as well, since inode numbers are unique only within one file system.
        const bool both = ::stat(QFile::encodeName(c.source).constData(), &a) == 0
                          && ::stat(QFile::encodeName(c.destination).constData(), &b) == 0;
        EXPECT_EQ(both && a.st_ino == b.st_ino && a.st_dev == b.st_dev, c.sameFile) << c.what;
    }
    EXPECT_FALSE(QFileInfo::exists(path("originals/none.jpg")));
    // The listing covers only the top of the folder: "a.jpg" lies in "sub" and is not expected
    // here, while hidden files are listed, so a leftover temporary file with a leading dot would
    // be seen.
    EXPECT_EQ(QDir(path("originals")).entryList(QDir::Files | QDir::Hidden), (QStringList{"b.jpg"} + (other.ok() ? QStringList{"c.jpg"} : QStringList{})))
        << "no temporary file is left beside the copies";
}

// A move onto another disk is a copy: the mark the channels put on what they file goes with it,
// as it does with a rename.
TEST_F(FileUtilsTest, AMoveOntoAnotherDiskKeepsTheFilesUserAttributes)
{
    OtherFileSystem other(m_dir.path());
    if (!other.ok())
        GTEST_SKIP() << "/dev/shm is not a separate file system here";
    const QString source = other.path("a.jpg");
    writeFile(source, "bytes");
    const QByteArray name = QFile::encodeName(source);
    // The length 5 is that of "token" without its closing zero byte, and the value is read back
    // with the same length. Where the file system takes no user attributes there is nothing to
    // compare, so the test is skipped.
    if (::setxattr(name.constData(), "user.lumivo.filing", "token", 5, 0) != 0)
        GTEST_SKIP() << "no user attributes on /dev/shm here";
    ASSERT_TRUE(FileUtils::forcedMoveFile(source, path("out/a.jpg")));
    EXPECT_FALSE(QFileInfo::exists(source));
    char value[16] = {};
    const ssize_t n = ::getxattr(QFile::encodeName(path("out/a.jpg")).constData(), "user.lumivo.filing", value, sizeof value);
    // getxattr returns -1 when the attribute is missing. Raised to 0 this gives an empty array and
    // a clear mismatch, whereas QByteArray would take a negative size as a request to measure the
    // text itself.
    EXPECT_EQ(QByteArray(value, int(std::max<ssize_t>(n, 0))), QByteArray("token"));
}

// ---------------------------------------------------------------------------------------------
// forceRename

TEST_F(FileUtilsTest, ForceRenameReplacesAnExistingDestination)
{
    writeFile(path("src.jpg"), "new content");
    writeFile(path("out/dst.jpg"), "old");
    EXPECT_TRUE(FileUtils::forceRename(path("src.jpg"), path("out/dst.jpg")));
    EXPECT_EQ(readAll(path("out/dst.jpg")), "new content");
    EXPECT_FALSE(QFileInfo::exists(path("src.jpg")));
}

TEST_F(FileUtilsTest, ForceRenameOfAMissingSourceFailsAtOnceAndKeepsTheDestination)
{
    LogCapture log;
    writeFile(path("dst"), "keep me");
    EXPECT_FALSE(FileUtils::forceRename(path("missing"), path("dst")));
    EXPECT_EQ(readAll(path("dst")), "keep me");
    EXPECT_EQ(log.count("FileUtils::forceRename: source '"), 1);
    // At once: not one attempt, so no pause between attempts.
    EXPECT_EQ(log.count("(attempt "), 0);
}

TEST_F(FileUtilsTest, ForceRenameAcrossFileSystemsCopiesBesideThenRenames)
{
    OtherFileSystem other(m_dir.path());
    if (!other.ok())
        GTEST_SKIP() << "/dev/shm is not a separate file system here";
    LogCapture log;
    // 2097155 bytes, an odd length: a copy made in blocks of 1024 or 65536 bytes ends with a short
    // block of three bytes, which must arrive as well.
    const QByteArray content(2 * 1024 * 1024 + 3, 'x');
    writeFile(other.path("src.tif"), content);
    writeFile(path("dst.tif"), "old");
    EXPECT_TRUE(FileUtils::forceRename(other.path("src.tif"), path("dst.tif")));
    EXPECT_EQ(readAll(path("dst.tif")), content);
    EXPECT_FALSE(QFileInfo::exists(other.path("src.tif")));
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"dst.tif"})
        << "no temporary file is left beside the destination";
    // One such line shows that the plain rename was refused in the first attempt and that the copy
    // succeeded within that same attempt, without a second round.
    EXPECT_EQ(log.count("(attempt 1/5), trying copy+delete fallback"), 1);
}

TEST_F(FileUtilsTest, ForceRenameAcrossFileSystemsKeepsBothWhenTheSourceCannotBeRemoved)
{
    OtherFileSystem other(m_dir.path());
    if (!other.ok())
        GTEST_SKIP() << "/dev/shm is not a separate file system here";
    writeFile(other.path("in/src.jpg"), "payload");
    LogCapture log;
    // Declared outside the block so that the result outlives the guard: the folder is writable
    // again before the checks run and before the temporary folders are deleted.
    bool moved;
    {
        // Removing a file needs write permission on its folder, while reading it does not. The
        // copy therefore succeeds and only the last step, the removal of the source, is refused.
        ReadOnlyFolder readOnly(other.path("in"));
        REQUIRE_READ_ONLY(readOnly);
        moved = FileUtils::forceRename(other.path("in/src.jpg"), path("dst.jpg"));
    }
    EXPECT_TRUE(moved);
    EXPECT_EQ(readAll(path("dst.jpg")), "payload");
    EXPECT_EQ(readAll(other.path("in/src.jpg")), "payload");
    EXPECT_EQ(log.count("file remains at both locations"), 1);
}

TEST_F(FileUtilsTest, ForceRenameAcrossFileSystemsLeavesAFileMovedInWhileItCopied)
{
    OtherFileSystem other(m_dir.path());
    if (!other.ok())
        GTEST_SKIP() << "/dev/shm is not a separate file system here";
    writeFile(other.path("in/src.jpg"), "first");
    LogCapture log;
    // The second file is written under another name and then renamed over the source, so the path
    // leads to a different inode. Writing into src.jpg directly would keep the inode and would not
    // be a replacement. The hook runs after the copy, which is why the destination still holds
    // "first".
    FileUtils::setAfterCopyForTesting([&] {
        writeFile(other.path("in/aside.jpg"), "second");
        ASSERT_EQ(::rename(QFile::encodeName(other.path("in/aside.jpg")).constData(),
                           QFile::encodeName(other.path("in/src.jpg")).constData()),
                  0);
    });
    const bool moved = FileUtils::forceRename(other.path("in/src.jpg"), path("dst.jpg"));
    // The hook refers to local variables of this test, so it is taken out before they go out of
    // scope.
    FileUtils::setAfterCopyForTesting(nullptr);
    EXPECT_TRUE(moved);
    EXPECT_EQ(readAll(path("dst.jpg")), "first");
    EXPECT_EQ(readAll(other.path("in/src.jpg")), "second");
    EXPECT_EQ(log.count("was replaced while it was copied; the file now there stays"), 1);
}

// The slow path: five attempts with four pauses of 1000 ms, then false with both files intact;
// every refused attempt names the system's reason.
struct RefusedMove {
    const char* name;
    bool readOnlyDestinationFolder;   // else the destination is a folder with content
    int reason;                       // errno of the refused rename
};

// GoogleTest finds this function by the type of its argument and shows the case's name in
// messages. Without it the parameter would be printed as raw bytes, pointer value included.
void PrintTo(const RefusedMove& c, std::ostream* os) { *os << c.name; }

class ForceRenameRefusedTest : public FileUtilsTest, public ::testing::WithParamInterface<RefusedMove>
{
};

TEST_P(ForceRenameRefusedTest, LeavesBothFilesAsTheyWereAfterFiveAttempts)
{
    writeFile(path("src.jpg"), "new");
    // Held by pointer because only one of the two cases needs a guard, and because the guard has
    // to end before the checks rather than at the end of the test.
    std::unique_ptr<ReadOnlyFolder> readOnly;
    QString destination;
    if (GetParam().readOnlyDestinationFolder) {
        destination = path("out/dst.jpg");
        // The old file has to be written before the folder becomes read-only; afterwards this
        // would be refused too.
        writeFile(destination, "old");
        readOnly.reset(new ReadOnlyFolder(path("out")));
        REQUIRE_READ_ONLY(*readOnly);
    } else {
        destination = path("dst.jpg");
        // Writing a file below dst.jpg makes dst.jpg itself a folder with content, which a rename
        // of a plain file cannot replace.
        writeFile(destination + "/inside.txt", "old");
    }
    LogCapture log;
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(FileUtils::forceRename(path("src.jpg"), destination));
    // Five attempts have four pauses between them: 4 * 1000 - 50 = 3950 ms at the least. The 50 ms
    // allow for timers that fire slightly early.
    EXPECT_GE(timer.elapsed(), 4 * FileUtils::RetryPauseMs - 50);
    readOnly.reset();

    EXPECT_EQ(readAll(path("src.jpg")), "new");
    if (GetParam().readOnlyDestinationFolder) {
        EXPECT_EQ(readAll(destination), "old");
        EXPECT_EQ(QDir(path("out")).entryList(QDir::Files | QDir::Hidden), QStringList{"dst.jpg"});
    } else {
        EXPECT_EQ(readAll(destination + "/inside.txt"), "old");
    }
    // Each attempt number must occur exactly once, so a skipped attempt fails the test just as a
    // repeated one does.
    for (int attempt = 1; attempt <= 5; ++attempt)
        EXPECT_EQ(log.count(QString("fallback also failed (attempt %1/5)").arg(attempt)), 1);
    EXPECT_EQ(log.count("FileUtils::forceRename: all 5 attempts exhausted for '"), 1);
    const QString reason = QString::fromLocal8Bit(std::strerror(GetParam().reason));
    // The expected text comes from strerror, so the test does not depend on the language of the
    // system's messages. The fragment begins at the quote that closes the path and ends at the
    // attempt number, which pins the reason to its place in the message.
    EXPECT_EQ(log.count(QString("' - %1 (attempt ").arg(reason)), 5) << log.lines().join('\n').toStdString();
    EXPECT_EQ(log.count("Unknown error"), 0) << log.lines().join('\n').toStdString();
}

// The last argument turns each case's name into the end of the test's name. GoogleTest accepts
// only letters, digits and underscores there, and the names must differ. EACCES belongs to the
// missing write permission on the folder, EISDIR to the folder that stands at the destination.
INSTANTIATE_TEST_SUITE_P(Refused, ForceRenameRefusedTest,
                         ::testing::Values(RefusedMove{"ReadOnlyFolder", true, EACCES},
                                           RefusedMove{"DestinationIsAFolder", false, EISDIR}),
                         [](const auto& info) { return std::string(info.param.name); });

// Restores the calling thread's pauses between attempts.
struct NoPausesOnThisThread {
    // The setting belongs to a thread, so the object must be created and destroyed on the same
    // one. The destructor sets true and not an earlier value, so these objects cannot be nested.
    NoPausesOnThisThread() { FileUtils::setRetryPausesOnThisThread(false); }
    ~NoPausesOnThisThread() { FileUtils::setRetryPausesOnThisThread(true); }
};

// A thread that must not wait (the server's main thread, which serves every channel) makes one
// attempt: the move fails at once with its reason, both files as they were, and is left to its
// caller's own timer. Another thread keeps its pauses.
TEST_F(FileUtilsTest, ForceRenameOnAThreadThatMustNotWaitMakesOneAttemptAndSaysWhy)
{
    writeFile(path("src.jpg"), "new");
    writeFile(path("dst.jpg/inside.txt"), "old");
    LogCapture log;
    {
        NoPausesOnThisThread noPauses;
        EXPECT_FALSE(FileUtils::forceRename(path("src.jpg"), path("dst.jpg")));
    }
    EXPECT_EQ(readAll(path("src.jpg")), "new");
    EXPECT_EQ(readAll(path("dst.jpg/inside.txt")), "old");
    // Two messages carry the number of the one attempt: the refused rename, which names the
    // reason, and the failed copy after it.
    EXPECT_EQ(log.count("(attempt 1/5)"), 2) << log.lines().join('\n').toStdString();
    EXPECT_EQ(log.count("(attempt 2/5)"), 0) << log.lines().join('\n').toStdString();
    EXPECT_EQ(log.count(QString("' - %1 (attempt 1/5)").arg(QString::fromLocal8Bit(std::strerror(EISDIR)))), 1);
    EXPECT_EQ(log.count("is not tried again now: this thread does not wait, its caller tries again later"), 1);
    EXPECT_EQ(log.count("attempts exhausted"), 0);

    // The setting belongs to the thread that made it.
    log.lines().clear();
    {
        NoPausesOnThisThread noPauses;
        // The guard lives on the test's own thread while the second thread makes the move, so the
        // full five attempts are expected there. The test thread waits in join() and logs nothing
        // meanwhile, as the unlocked list of LogCapture requires.
        std::thread other([&] { EXPECT_FALSE(FileUtils::forceRename(path("src.jpg"), path("dst.jpg"))); });
        other.join();
    }
    EXPECT_EQ(log.count("FileUtils::forceRename: all 5 attempts exhausted for '"), 1);
}

// ---------------------------------------------------------------------------------------------
// forcedMoveFile and mkdirForFile

TEST_F(FileUtilsTest, ForcedMoveFileCreatesTheDestinationFolders)
{
    writeFile(path("a.jpg"), "a");
    EXPECT_TRUE(FileUtils::forcedMoveFile(path("a.jpg"), path("x/y/z/a.jpg")));
    EXPECT_EQ(readAll(path("x/y/z/a.jpg")), "a");
    EXPECT_FALSE(QFileInfo::exists(path("a.jpg")));
}

TEST_F(FileUtilsTest, FailedForcedMoveRemovesOnlyTheInnermostFolderItCreated)
{
    LogCapture log;
    QDir().mkpath(path("existing"));   // empty, but there before the call: it stays
    // The call creates "new" and "new/deeper" before it finds that there is no source. Of these
    // two only "deeper", the direct folder of the destination, goes away again.
    EXPECT_FALSE(FileUtils::forcedMoveFile(path("missing.jpg"), path("existing/new/deeper/a.jpg")));
    EXPECT_TRUE(QFileInfo(path("existing")).isDir());
    EXPECT_FALSE(QFileInfo::exists(path("existing/new/deeper")));
    EXPECT_TRUE(QFileInfo(path("existing/new")).isDir()) << "only the innermost folder is removed";
    EXPECT_FALSE(FileUtils::forcedMoveFile(path("missing.jpg"), path("existing/a.jpg")));
    EXPECT_TRUE(QFileInfo(path("existing")).isDir());
    EXPECT_EQ(log.count("FileUtils::forcedMoveFile: failed to move '"), 2);
}

TEST_F(FileUtilsTest, ForcedMoveFileIntoAnUncreatableFolderFails)
{
    LogCapture log;
    writeFile(path("a.jpg"), "a");
    // A plain file in the middle of the path stops the creation of folders for any user, root
    // included, so this failure needs no read-only guard.
    writeFile(path("plain"), "a file where a folder should be");
    EXPECT_FALSE(FileUtils::forcedMoveFile(path("a.jpg"), path("plain/sub/a.jpg")));
    EXPECT_EQ(readAll(path("a.jpg")), "a");
    EXPECT_EQ(log.count("FileUtils::forcedMoveFile: cannot create directory for '"), 1);
}

TEST_F(FileUtilsTest, MkdirForFile)
{
    // An empty path is refused, a folder that already exists counts as success, and the file named
    // last is never created.
    EXPECT_FALSE(FileUtils::mkdirForFile(""));
    EXPECT_TRUE(FileUtils::mkdirForFile(path("file.txt")));
    EXPECT_TRUE(FileUtils::mkdirForFile(path("p/q/file.txt")));
    EXPECT_TRUE(QFileInfo(path("p/q")).isDir());
    EXPECT_FALSE(QFileInfo::exists(path("p/q/file.txt")));
}

TEST_F(FileUtilsTest, MkdirForFileInAReadOnlyFolderFails)
{
    QDir().mkpath(path("ro"));
    ReadOnlyFolder readOnly(path("ro"));
    REQUIRE_READ_ONLY(readOnly);
    // Both calls need a new entry in "ro": one a folder, the other a file. Neither may report
    // success when the system refuses it.
    EXPECT_FALSE(FileUtils::mkdirForFile(path("ro/sub/file.txt")));
    EXPECT_FALSE(FileUtils::touchFile(path("ro/file.txt")));
}

// ---------------------------------------------------------------------------------------------
// Folder copies

TEST_F(FileUtilsTest, CopyDirCopiesTheTreeAsASubFolderWithoutHiddenFiles)
{
    writeFile(path("a/src/one.txt"), "1");
    writeFile(path("a/src/sub/two.txt"), "2");
    writeFile(path("a/src/.hidden"), "h");
    EXPECT_TRUE(FileUtils::copyDir(path("a/src"), path("b"), false, true));
    const QMap<QString, QByteArray> expected{{"one.txt", "1"}, {"sub/two.txt", "2"}};
    EXPECT_EQ(tree(path("b/src")), expected);
    // tree() lists hidden files, so the source still counts three while the copy has two:
    // ".hidden" was left out of the copy, not removed from the source.
    EXPECT_EQ(tree(path("a/src")).size(), 3);
}

// Folder getters of the environment end in "/": the copy still lands in a folder of the source's
// own name, whether the copy is made by copyDir or cp, and whatever the number of slashes.
TEST_F(FileUtilsTest, FolderCopiesTakeTheNameOfTheLastNonEmptyComponent)
{
    writeFile(path("a/Presets/one.preset"), "1");
    writeFile(path("a/Presets/group/two.preset"), "2");
    const QMap<QString, QByteArray> expected{{"one.preset", "1"}, {"group/two.preset", "2"}};
    // For "/" the text after the last slash is empty, and for "/./" the last component is a dot.
    // In each case the name to be used is still "Presets".
    const QString suffixes[] = {"", "/", "//", "/./"};
    int k = 0;
    for (const QString& suffix : suffixes) {
        const QString source = path("a/Presets") + suffix;
        const QString byCopyDir = path("copyDir" + QString::number(k));
        const QString byCp = path("cp" + QString::number(k)) + suffix;
        ++k;
        EXPECT_TRUE(FileUtils::copyDir(source, byCopyDir, false, true)) << qPrintable(source);
        EXPECT_EQ(tree(byCopyDir), (QMap<QString, QByteArray>{{"Presets/one.preset", "1"},
                                                               {"Presets/group/two.preset", "2"}}))
            << qPrintable(source);
        EXPECT_TRUE(FileUtils::cp(source, byCp)) << qPrintable(source);
        EXPECT_EQ(tree(byCp + "/Presets"), expected) << qPrintable(source);
        // A file directly below the destination would mean that the folder's content had been
        // copied without the folder itself.
        EXPECT_FALSE(QFileInfo::exists(byCp + "/one.preset")) << qPrintable(source);
    }
}

TEST_F(FileUtilsTest, CopyDirOverwriteAndStopOnError)
{
    writeFile(path("src/one.txt"), "new");
    writeFile(path("src/two.txt"), "new2");
    writeFile(path("dst/src/one.txt"), "old");

    // one.txt is in the way and may not be replaced, so with stopOnError the whole call fails.
    EXPECT_FALSE(FileUtils::copyDir(path("src"), path("dst"), false, true));
    EXPECT_EQ(readAll(path("dst/src/one.txt")), "old");
    EXPECT_TRUE(FileUtils::copyDir(path("src"), path("dst"), false, false))
        << "without stop on error a failed copy is ignored";
    // Checked only after the second call, because the first may have stopped before it came to
    // two.txt.
    EXPECT_EQ(readAll(path("dst/src/two.txt")), "new2");
    EXPECT_TRUE(FileUtils::copyDir(path("src"), path("dst"), true, true));
    EXPECT_EQ(readAll(path("dst/src/one.txt")), "new");
    EXPECT_FALSE(FileUtils::copyDir(path("nothing"), path("dst"), true, true));
}

TEST_F(FileUtilsTest, CopyDirRefusesToCopyAFolderIntoItself)
{
    writeFile(path("src/one.txt"), "1");
    EXPECT_FALSE(FileUtils::copyDir(path("src"), path("src/inner"), true, true));
    // copyDir adds the source's name to the destination, so copying "src" into its own parent
    // leads back to "src".
    EXPECT_FALSE(FileUtils::copyDir(path("src"), m_dir.path(), true, true))
        << "the target would be the source itself";
    EXPECT_EQ(readAll(path("src/one.txt")), "1");
    EXPECT_FALSE(QFileInfo::exists(path("src/inner")));
}

// The same refusal when the folders are named through a symbolic link and the target does not
// exist yet: otherwise the copy nests itself folder in folder until paths grow too long.
TEST_F(FileUtilsTest, CopyingAFolderIntoItselfThroughALinkIsRefused)
{
    writeFile(path("real/src/one.txt"), "1");
    QDir().mkpath(path("real/src/sub"));
    ASSERT_TRUE(QFile::link(path("real"), path("link")));
    const QString viaLink = path("link/src");

    EXPECT_FALSE(FileUtils::copyDir(viaLink, viaLink + "/sub", true, true));
    // The source resolves to real/src, but the target does not exist yet. Taken as written,
    // link/src/sub/new does not lie below real/src. By the rule given for resolvedPath(), the
    // existing part becomes real/src/sub and "new" is appended, which shows the target inside the
    // source.
    EXPECT_FALSE(FileUtils::copyDirContents(viaLink, viaLink + "/sub/new"));
    EXPECT_FALSE(QFileInfo::exists(path("real/src/sub/src")));
    EXPECT_FALSE(QFileInfo::exists(path("real/src/sub/new")));
    EXPECT_EQ(tree(path("real/src")), (QMap<QString, QByteArray>{{"one.txt", "1"}}));
}

TEST_F(FileUtilsTest, CopyDirContentsReplacesFilesAndStopsAtTheFirstFailure)
{
    writeFile(path("src/a.txt"), "new a");
    writeFile(path("src/d/b.txt"), "new b");
    writeFile(path("dst/a.txt"), "old a");
    EXPECT_TRUE(FileUtils::copyDirContents(path("src"), path("dst")));
    // The files land directly in "dst", without a "src" level between, which is the difference
    // from copyDir().
    EXPECT_EQ(tree(path("dst")), (QMap<QString, QByteArray>{{"a.txt", "new a"}, {"d/b.txt", "new b"}}));

    // A folder in the way of a file cannot be replaced: false, and the folder keeps its content.
    writeFile(path("dst2/a.txt/keep"), "k");
    EXPECT_FALSE(FileUtils::copyDirContents(path("src"), path("dst2")));
    EXPECT_EQ(readAll(path("dst2/a.txt/keep")), "k");
    EXPECT_FALSE(FileUtils::copyDirContents(path("missing"), path("x")));
}

TEST_F(FileUtilsTest, CpCopiesFilesAndFoldersWithoutReplacing)
{
    writeFile(path("f.txt"), "f");
    writeFile(path("tree/t.txt"), "t");
    EXPECT_TRUE(FileUtils::cp(path("f.txt"), path("to/new")));
    EXPECT_EQ(readAll(path("to/new/f.txt")), "f");
    // The first call created "to/new" and put the file there, so the same call again finds the
    // name taken and must fail.
    EXPECT_FALSE(FileUtils::cp(path("f.txt"), path("to/new")));
    EXPECT_TRUE(FileUtils::cp(path("tree"), path("to")));
    EXPECT_EQ(readAll(path("to/tree/t.txt")), "t");
    EXPECT_FALSE(FileUtils::cp(path("none"), path("to")));
}

// ---------------------------------------------------------------------------------------------
// Paths

TEST_F(FileUtilsTest, DirectoryContains)
{
    QDir().mkpath(path("a/b/c"));
    QDir().mkpath(path("a/bc"));
    writeFile(path("a/file"), "");
    QFile::link(path("a/b"), path("link"));
    // The rules behind the rows: a folder contains itself; "a/bc" is not inside "a/b" although the
    // text begins alike, so whole components count; a file or a missing path is never contained;
    // an empty path on either side gives false; links and ".." are resolved before comparing.
    struct Case {
        QString parent, child;
        bool expected;
    } cases[] = {
        {path("a"), path("a"), true},        {path("a"), path("a/b/c"), true},
        {path("a/b"), path("a"), false},     {path("a/b"), path("a/bc"), false},
        {path("a"), path("a/file"), false},  {path("a"), path("a/none"), false},
        {"", path("a"), false},              {path("a"), "", false},
        {path("link"), path("a/b/c"), true}, {path("a/b/c/.."), path("a/b"), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileUtils::directoryContains(c.parent, c.child), c.expected)
            << c.parent.toStdString() << " ? " << c.child.toStdString();
}

TEST(FileUtilsPaths, ExpandHomeRelativePathAndPowerShell)
{
    EXPECT_EQ(FileUtils::expandHome("~/x"), QDir::homePath() + "/x");
    // Only a leading "~/" is replaced. A lone "~", another user's home and a "~" further on in the
    // path come back unchanged.
    EXPECT_EQ(FileUtils::expandHome("~"), "~");
    EXPECT_EQ(FileUtils::expandHome("~user/x"), "~user/x");
    EXPECT_EQ(FileUtils::expandHome("/~/x"), "/~/x");
    EXPECT_EQ(FileUtils::relativePath("/in", "/in/x/y.jpg"), "x/y.jpg");
    EXPECT_EQ(FileUtils::relativePath("/in", "/out/z.jpg"), "../out/z.jpg");
    // The base is cleaned first: "/in/sub/.." becomes "/in", so the result has no detour through
    // "sub".
    EXPECT_EQ(FileUtils::relativePath("/in/sub/..", "/in/a.jpg"), "a.jpg");
    // Inside single quotes PowerShell reads a doubled quote as one quote character, so the text
    // goes through unchanged.
    EXPECT_EQ(FileUtils::pathForPowerShell("it's"), "'it''s'");
}

TEST_F(FileUtilsTest, TouchFileCreatesOrEmpties)
{
    writeFile(path("full.txt"), "content");
    EXPECT_TRUE(FileUtils::touchFile(path("full.txt")));
    // Unlike the shell's touch, this one empties a file that already exists.
    EXPECT_EQ(QFileInfo(path("full.txt")).size(), 0);
    EXPECT_TRUE(FileUtils::touchFile(path("new/dir/t.txt")));
    EXPECT_TRUE(QFileInfo(path("new/dir/t.txt")).isFile());
    EXPECT_FALSE(FileUtils::touchFile(""));
}

// ---------------------------------------------------------------------------------------------
// zip and unzip through the system tools

TEST_F(FileUtilsTest, ZipAndUnzipRoundTrip)
{
    writeFile(path("data/a.txt"), "alpha");
    writeFile(path("data/sub/b.bin"), QByteArray(5000, '\x01'));
    // Quotes, a semicolon and $(x) all have a meaning to a shell. The name survives the round trip
    // only if it is passed on as one plain argument.
    writeFile(path("data/name with 'quotes' ;$(x).txt"), "odd name, no shell");
    EXPECT_TRUE(FileUtils::zip(path("data"), path("archive.zip")));
    EXPECT_TRUE(FileUtils::unzip(path("archive.zip"), path("out")));
    // Both trees are taken relative to their roots, so they match only if the archive stores its
    // paths relative to "data" and not with that folder's name in front.
    EXPECT_EQ(tree(path("out")), tree(path("data")));

    // An archive path that looks like an option is still a path.
    EXPECT_TRUE(FileUtils::zip(path("data"), "-T.zip"));
    // The relative archive path is taken from the zipped folder, so the archive appears inside
    // "data" and not in the folder the test runs in.
    EXPECT_TRUE(QFileInfo(path("data/-T.zip")).isFile());
}

TEST_F(FileUtilsTest, ZipAndUnzipReportFailures)
{
    LogCapture log;
    writeFile(path("not-a-zip.zip"), "plain text");
    EXPECT_FALSE(FileUtils::unzip(path("not-a-zip.zip"), path("out")));
    EXPECT_EQ(log.count("Zip extraction failed with exit code:"), 1);
    EXPECT_EQ(log.count("Unzip stderr:"), 1);

    EXPECT_FALSE(FileUtils::zip(path("no-such-folder"), path("x.zip")));
    EXPECT_EQ(log.count("Zip creation failed"), 1);
    // After a failure nothing may lie at the archive's path that could pass for a finished
    // archive.
    EXPECT_FALSE(QFileInfo::exists(path("x.zip")));
}

// A tool that dies on a signal has finished all the same: the failure names its code and keeps
// what it wrote to standard error, for zip and unzip alike.
TEST_F(FileUtilsTest, ACrashedToolReportsItsCodeAndStandardError)
{
    const QString bin = path("bin");
    QDir().mkpath(bin);
    for (const char* tool : {"zip", "unzip"}) {
        const QString script = bin + "/" + tool;
        // The script writes to standard error first and then sends itself SIGSEGV. On Unix
        // QProcess gives the signal's number as the exit code of a crashed program, hence the 11
        // expected below.
        writeFile(script, "#!/bin/sh\necho \"tool fell over\" >&2\nkill -SEGV $$\n");
        // writeFile() creates files without execute permission, and without it the scripts could
        // not be started.
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QByteArray oldPath = qgetenv("PATH");
    // The scripts' folder goes in front of the old value, so "zip" and "unzip" are found there
    // first while other programs are still found as before.
    qputenv("PATH", bin.toLocal8Bit() + ":" + oldPath);
    writeFile(path("data/a.txt"), "alpha");
    LogCapture log;
    const bool zipped = FileUtils::zip(path("data"), path("archive.zip"));
    const bool unzipped = FileUtils::unzip(path("archive.zip"), path("out"));
    qputenv("PATH", oldPath);
    EXPECT_FALSE(zipped);
    EXPECT_FALSE(unzipped);
    EXPECT_EQ(log.count("Zip creation failed with exit code: 11"), 1);
    EXPECT_EQ(log.count("Zip extraction failed with exit code: 11"), 1);
    EXPECT_EQ(log.count("Zip stderr: \"tool fell over"), 1);
    EXPECT_EQ(log.count("Unzip stderr: \"tool fell over"), 1);
    EXPECT_EQ(log.count("failed or timed out"), 0);
}

} // namespace
