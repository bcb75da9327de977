// A job reaches nothing outside its channel's folders: a symbolic link put on the way below them
// (by anybody who may write there) leaves every file of another folder as it was, and the job says
// so in its log. The bytes handed out are the bytes filed, and an output is never readable by more
// people than its input.

#include "channels/FolderPlace.h"
#include "channels/JobTempOutput.h"
#include "channels/MarkJob.h"
#include "channels/WatchJob.h"
#include "messages/JobAssignmentMessage.h"
#include "support/RecordingLogger.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

void writeFile(const QString& path, const QByteArray& bytes, mode_t mode = 0644)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(0);
}

// Every entry below `folder` with its bytes and mode: what "unchanged" means for a folder.
QMap<QString, QString> snapshot(const QString& folder)
{
    QMap<QString, QString> entries;
    entries.insert(QStringLiteral("."), QString::number(modeOf(folder), 8));
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entry = it.next();
        entries.insert(entry.mid(folder.size() + 1), QString::number(modeOf(entry), 8) + QLatin1Char(' ') + QString::fromLatin1(readFile(entry).toHex()));
    }
    return entries;
}

void link(const QString& target, const QString& at)
{
    QDir().mkpath(QFileInfo(at).absolutePath());
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0) << at.toStdString();
}

class ChannelFolders : public ::testing::Test
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        jobtemp::setFolder(path("tmp"));
        QDir().mkpath(path("tmp"));
        for (const char* folder : {"in", "out", "originals", "rejected"})
            QDir().mkpath(path(QLatin1String(folder)));
        // Another folder's files, which only their owner may read.
        writeFile(path("elsewhere/a.jpg"), "someone else's photograph", 0600);
        writeFile(path("elsewhere/existing.jpg"), "someone else's file", 0600);
        before = snapshot(path("elsewhere"));
    }
    void TearDown() override
    {
        jobtemp::setFolder(QString());
        jobtemp::setAfterPlaceForTesting({});
        infolder::setBeforePlaceForTesting({});
    }
    QString path(const QString& rel) const { return dir.path() + QLatin1Char('/') + rel; }
    QString path(const char* rel) const { return path(QLatin1String(rel)); }

    // A hot-folder job for in/sub/a.jpg, with its channel's four folders.
    void prepare(WatchJob& job)
    {
        job.setInputFilePath(path("in/sub/a.jpg"));
        job.setOutputFilePath(path("out/sub/a.jpg"));
        job.setOriginalFilePath(path("originals/sub/a.jpg"));
        job.setRejectedFilePath(path("rejected/sub/a.jpg"));
        job.setChannelFolders({path("in"), path("out"), path("originals"), path("rejected")});
        job.setHeldFolders(HeldFolders::hold(job.channelFolders()));
        job.setLogger(&log);
        job.outliveChannel(QStringLiteral("Hot"), true, Logger::Level::Verbose);
    }
    // The worker's part: the assignment, and the output written.
    static QString handOut(Job& job, const QByteArray& corrected)
    {
        JobAssignmentMessage message;
        job.toJobAssignmentMessage(message);
        writeFile(message.outputFile(), corrected, 0600);
        return message.outputFile();
    }
    void swapInputFolder() { swapFolder("in/sub"); }
    // `folder` moved aside and a link to the other folder put in its place.
    void swapFolder(const char* folder)
    {
        ASSERT_EQ(::rename(QFile::encodeName(path(folder)).constData(), QFile::encodeName(path(folder) + QStringLiteral("-old")).constData()), 0);
        link(path("elsewhere"), path(folder));
    }

    QTemporaryDir dir;
    RecordingLogger log;
    QMap<QString, QString> before;
};

struct LinkCase {
    const char* what;
    // Puts the link in place; `swap` swaps the input's folder for a link to the other folder.
    std::function<void(ChannelFolders&)> before;   // before the hand-out
    std::function<void(ChannelFolders&)> during;   // after the hand-out, before the end
    bool handedOut;                                // the job reaches a worker
    enum End { Succeed, Reject, Skip } end;
};

class ChannelFoldersLinks : public ChannelFolders, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(ChannelFoldersLinks, NothingOutsideIsTouchedAndTheJobIsNamed)
{
    const LinkCase& c = GetParam();
    writeFile(path("in/sub/a.jpg"), "dropped photograph");
    WatchJob job;
    prepare(job);
    if (c.before)
        c.before(*this);
    EXPECT_EQ(job.reserveOutput(), c.handedOut) << c.what;
    if (c.handedOut) {
        job.processing();
        handOut(job, "corrected");
    }
    if (c.during)
        c.during(*this);
    switch (c.end) {
    case LinkCase::Succeed: job.succeed(); break;
    case LinkCase::Reject:
        job.fail();
        job.reject();
        break;
    case LinkCase::Skip: job.skip(); break;
    }
    EXPECT_NE(job.status(), Job::Status::Succeeded) << c.what;
    EXPECT_NE(job.status(), Job::Status::Skipped) << c.what;
    EXPECT_EQ(snapshot(path("elsewhere")), before) << c.what;
    bool named = false;
    for (const RecordingLogger::Line& line : log.lines)
        named = named || (line.text.contains(QStringLiteral("Err1221")) && line.text.contains(path("in/sub/a.jpg")));
    EXPECT_TRUE(named) << c.what << "\n" << log.all().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelFoldersLinks,
    ::testing::Values(
        LinkCase{"a link at out/sub", [](ChannelFolders& t) { link(t.path("elsewhere"), t.path("out/sub")); }, {}, true, LinkCase::Succeed},
        LinkCase{"a link at originals/sub", [](ChannelFolders& t) { link(t.path("elsewhere"), t.path("originals/sub")); }, {}, true,
                 LinkCase::Succeed},
        LinkCase{"a link at rejected/sub", [](ChannelFolders& t) { link(t.path("elsewhere"), t.path("rejected/sub")); }, {}, true,
                 LinkCase::Reject},
        LinkCase{"a link at out/sub, skipped", [](ChannelFolders& t) { link(t.path("elsewhere"), t.path("out/sub")); }, {}, true,
                 LinkCase::Skip},
        LinkCase{"in/sub swapped once queued", [](ChannelFolders& t) { t.swapInputFolder(); }, {}, false, LinkCase::Reject},
        LinkCase{"in/sub swapped on the worker", {}, [](ChannelFolders& t) { t.swapInputFolder(); }, true, LinkCase::Succeed},
        LinkCase{"in/sub swapped on the worker, skipped", {}, [](ChannelFolders& t) { t.swapInputFolder(); }, true, LinkCase::Skip},
        // The channel's own folders, which the job reaches as they were when the channel started.
        LinkCase{"out swapped on the worker", {}, [](ChannelFolders& t) { t.swapFolder("out"); }, true, LinkCase::Succeed},
        LinkCase{"originals swapped on the worker", {}, [](ChannelFolders& t) { t.swapFolder("originals"); }, true, LinkCase::Succeed},
        LinkCase{"in swapped on the worker", {}, [](ChannelFolders& t) { t.swapFolder("in"); }, true, LinkCase::Succeed},
        LinkCase{"out swapped on the worker, skipped", {}, [](ChannelFolders& t) { t.swapFolder("out"); }, true, LinkCase::Skip},
        LinkCase{"rejected swapped on the worker", {}, [](ChannelFolders& t) { t.swapFolder("rejected"); }, true, LinkCase::Reject}));

// A link put in the output's place just after the output took it: the mode is the file's own
// before it lands, so the other file keeps its own.
TEST_F(ChannelFolders, ALinkPutInTheOutputsPlaceKeepsItsTargetsMode)
{
    writeFile(path("in/sub/a.jpg"), "dropped photograph");
    WatchJob job;
    prepare(job);
    job.processing();
    handOut(job, "corrected");
    jobtemp::setAfterPlaceForTesting([this](const QString& placed) {
        ASSERT_EQ(::unlink(QFile::encodeName(placed).constData()), 0);
        link(path("elsewhere/existing.jpg"), placed);
    });
    job.succeed();
    EXPECT_EQ(snapshot(path("elsewhere")), before);
}

// The output's folder swapped for a link once the output is in place: the filing mark, which reads
// the file it marks, is written on no file of the other folder.
TEST_F(ChannelFolders, AnOutputFolderSwappedAfterPlacingLeadsNoMarkElsewhere)
{
    writeFile(path("in/sub/a.jpg"), "dropped photograph");
    WatchJob job;
    prepare(job);
    job.processing();
    handOut(job, "corrected");
    jobtemp::setAfterPlaceForTesting([this](const QString&) {
        ASSERT_EQ(::rename(QFile::encodeName(path("out/sub")).constData(), QFile::encodeName(path("out/sub-old")).constData()), 0);
        link(path("elsewhere"), path("out/sub"));
    });
    job.succeed();
    EXPECT_EQ(snapshot(path("elsewhere")), before);
    for (const char* name : {"elsewhere/a.jpg", "elsewhere/existing.jpg"})
        EXPECT_LT(::lgetxattr(QFile::encodeName(path(name)).constData(), "user.lumivo.filing", nullptr, 0), 0) << name;
    EXPECT_EQ(readFile(path("out/sub-old/a.jpg")), QByteArray("corrected"));
}

// Comparing the input with a file already under a wanted name reads nothing through a link below
// the channel's folders: the same bytes elsewhere are not "the same file".
class ComparingJob : public WatchJob
{
public:
    using WatchJob::sameBytesInFolders;
};

TEST_F(ChannelFolders, BytesAreComparedOnlyWithinTheFolders)
{
    writeFile(path("in/sub/a.jpg"), "someone else's photograph");
    writeFile(path("originals/sub/a.jpg"), "someone else's photograph");
    link(path("elsewhere"), path("originals/linked"));
    ComparingJob job;
    prepare(job);
    EXPECT_TRUE(job.sameBytesInFolders(path("in/sub/a.jpg"), path("originals/sub/a.jpg")));
    EXPECT_FALSE(job.sameBytesInFolders(path("in/sub/a.jpg"), path("originals/linked/a.jpg")));
    EXPECT_FALSE(job.sameBytesInFolders(path("in/sub/a.jpg"), path("originals/sub/missing.jpg")));
}

// An output gets no permission bit its input lacks, whatever the umask would give a new file.
TEST_F(ChannelFolders, AnOutputIsNoMoreReadableThanItsInput)
{
    const mode_t umaskBefore = ::umask(022);
    struct Case {
        mode_t input;
        mode_t output;
    };
    const Case cases[] = {{0600, 0600}, {0640, 0640}, {0644, 0644}, {0666, 0644}, {0400, 0400}};
    int n = 0;
    for (const Case& c : cases) {
        for (bool hotFolder : {true, false}) {
            const QString name = QStringLiteral("p%1.jpg").arg(n++);
            std::unique_ptr<Job> job;
            if (hotFolder)
                job = std::make_unique<WatchJob>();
            else
                job = std::make_unique<MarkJob>();
            writeFile(path("in/") + name, "input", c.input);
            job->setInputFilePath(path("in/") + name);
            job->setOutputFilePath(path("out/") + name);
            job->setChannelFolders({path("in"), path("out")});
            if (!hotFolder)
                static_cast<MarkJob&>(*job).setReplacesInput(false);
            job->processing();
            handOut(*job, "corrected");
            job->succeed();
            EXPECT_EQ(job->status(), Job::Status::Succeeded) << name.toStdString();
            EXPECT_EQ(modeOf(path("out/") + name), c.output)
                << (hotFolder ? "hot folder, input " : "target, input ") << std::oct << c.input;
        }
    }
    ::umask(umaskBefore);
}

// A skipped photograph replaced at its path before the end: the bytes the worker looked at are
// passed through and kept as the original, and the newcomer stays for a job of its own.
TEST_F(ChannelFolders, ASkippedInputReplacedMeanwhileKeepsBothByteSets)
{
    writeFile(path("in/sub/a.jpg"), "greyscale photograph");
    WatchJob job;
    prepare(job);
    job.processing();
    handOut(job, QByteArray());
    writeFile(path("aside.jpg"), "newcomer");
    ASSERT_EQ(::rename(QFile::encodeName(path("aside.jpg")).constData(), QFile::encodeName(path("in/sub/a.jpg")).constData()), 0);
    job.skip();
    EXPECT_EQ(job.status(), Job::Status::Skipped);
    EXPECT_EQ(readFile(path("out/sub/a.jpg")), QByteArray("greyscale photograph"));
    EXPECT_EQ(readFile(path("originals/sub/a.jpg")), QByteArray("greyscale photograph"));
    EXPECT_EQ(readFile(path("in/sub/a.jpg")), QByteArray("newcomer"));
    EXPECT_TRUE(job.inputWasReplaced());
}

// The worker is told which file was handed out: the output's name carries it, and a file held no
// more (or never) says so.
TEST_F(ChannelFolders, TheOutputsNameTellsTheWorkerWhichFileWasHandedOut)
{
    writeFile(path("in/sub/a.jpg"), "dropped photograph");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path("in/sub/a.jpg")).constData(), &st), 0);
    WatchJob job;
    prepare(job);
    job.processing();
    JobAssignmentMessage first;
    job.toJobAssignmentMessage(first);
    EXPECT_TRUE(first.outputFile().endsWith(QStringLiteral(".jpg")));
    EXPECT_TRUE(first.outputFile().contains(QStringLiteral(".in-%1-%2-").arg(quint64(st.st_dev), 0, 16).arg(quint64(st.st_ino), 0, 16)))
        << first.outputFile().toStdString();
    swapInputFolder();
    JobAssignmentMessage second;
    job.toJobAssignmentMessage(second);
    EXPECT_TRUE(second.outputFile().endsWith(QStringLiteral(".in-none.jpg"))) << second.outputFile().toStdString();
}

// Another writer of the output folder saves a file under the very name being filed, after the job
// looked at the name and before its file takes it: that file stays, and the output (or the file
// passed through) takes the next free name, with the line that says so.
struct NameTakenCase {
    const char* what;
    bool hotFolder;
    bool skip;
};

class NameTakenWhilePlacing : public ChannelFolders, public ::testing::WithParamInterface<NameTakenCase> {};

TEST_P(NameTakenWhilePlacing, TheOtherFileStaysAndTheJobTakesAFreeName)
{
    const NameTakenCase& c = GetParam();
    writeFile(path("in/sub/a.jpg"), "dropped photograph");
    std::unique_ptr<Job> job;
    if (c.hotFolder) {
        auto hot = std::make_unique<WatchJob>();
        prepare(*hot);
        job = std::move(hot);
    } else {
        auto target = std::make_unique<MarkJob>();
        target->setReplacesInput(false);
        target->setInputFilePath(path("in/sub/a.jpg"));
        target->setOutputFilePath(path("out/sub/a.jpg"));
        target->setChannelFolders({path("out")});
        target->setLogger(&log);
        target->outliveChannel(QStringLiteral("Target"), true, Logger::Level::Verbose);
        job = std::move(target);
    }
    job->processing();
    handOut(*job, c.skip ? QByteArray() : QByteArray("corrected"));
    const QString taken = path("out/sub/a.jpg");
    int saved = 0;
    infolder::setBeforePlaceForTesting([&](const FolderPlace& place) {
        if (place.path() == taken && saved++ == 0)
            writeFile(taken, "another writer's file");
    });
    if (c.skip)
        job->skip();
    else
        job->succeed();
    EXPECT_EQ(job->status(), c.skip ? Job::Status::Skipped : Job::Status::Succeeded) << c.what;
    EXPECT_EQ(saved, 1) << c.what;
    EXPECT_EQ(readFile(taken), QByteArray("another writer's file")) << c.what;
    const QString chosen = path("out/sub/a (2).jpg");
    EXPECT_EQ(readFile(chosen), c.skip ? QByteArray("dropped photograph") : QByteArray("corrected")) << c.what;
    EXPECT_TRUE(log.all().contains(QStringLiteral("Output name '%1' is already used by another input; '%2' is written as '%3' - Msg1220")
                                       .arg(taken, path("in/sub/a.jpg"), chosen)))
        << c.what << "\n" << log.all().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, NameTakenWhilePlacing,
                         ::testing::Values(NameTakenCase{"hot folder output", true, false}, NameTakenCase{"hot folder pass-through", true, true},
                                           NameTakenCase{"target output", false, false}, NameTakenCase{"target pass-through", false, true}));

// The one file a job may write over is the file it looked at under the name: its own earlier
// output, the input itself in place, or a file of the very bytes being filed. Another writer saves
// a file under that name after the look and before the job's file takes it: that file stays with
// its bytes, and the job's file takes the next free name, with the line that says so. With no
// other writer the name is replaced, as it always was.
enum class OwnName { HotOutput, HotPassThrough, HotRejected, TargetOutput, TargetInPlace, TargetPassThrough };

class OwnNameTakenWhilePlacing : public ChannelFolders, public ::testing::WithParamInterface<std::tuple<OwnName, bool>>
{
public:
    std::unique_ptr<Job> hotJob()
    {
        auto job = std::make_unique<WatchJob>();
        prepare(*job);
        job->processing();
        return job;
    }
    std::unique_ptr<Job> targetJob(bool inPlace)
    {
        auto job = std::make_unique<MarkJob>();
        job->setReplacesInput(inPlace);
        job->setInputFilePath(path("in/sub/a.jpg"));
        job->setOutputFilePath(path(inPlace ? "in/sub/a.jpg" : "out/sub/a.jpg"));
        job->setChannelFolders({path("out")});
        job->setLogger(&log);
        job->outliveChannel(QStringLiteral("Target"), true, Logger::Level::Verbose);
        job->processing();
        return job;
    }
    // An earlier job of the same photograph, filed to its end.
    void fileEarlier(std::unique_ptr<Job> job)
    {
        handOut(*job, "corrected before");
        job->succeed();
        ASSERT_EQ(job->status(), Job::Status::Succeeded) << log.all().toStdString();
    }
};

TEST_P(OwnNameTakenWhilePlacing, OnlyTheFileLookedAtIsReplaced)
{
    const OwnName kind = std::get<0>(GetParam());
    const bool anotherWriter = std::get<1>(GetParam());
    const QByteArray dropped("dropped photograph");
    writeFile(path("in/sub/a.jpg"), dropped);
    std::unique_ptr<Job> job;
    QString name = path("out/sub/a.jpg");
    // What the worker gives back (nothing: skipped), and what the job files under the name.
    QByteArray corrected("corrected");
    QByteArray filed = corrected;
    Job::Status end = Job::Status::Succeeded;
    switch (kind) {
    case OwnName::HotOutput:
        fileEarlier(hotJob());
        writeFile(path("in/sub/a.jpg"), dropped);
        job = hotJob();
        break;
    case OwnName::HotPassThrough:
        writeFile(name, dropped);
        job = hotJob();
        corrected = QByteArray();
        break;
    case OwnName::HotRejected:
        name = path("rejected/sub/a.jpg");
        writeFile(name, dropped);
        job = hotJob();
        filed = dropped;
        end = Job::Status::Rejected;
        break;
    case OwnName::TargetOutput:
        fileEarlier(targetJob(false));
        job = targetJob(false);
        break;
    case OwnName::TargetInPlace:
        name = path("in/sub/a.jpg");
        job = targetJob(true);
        break;
    case OwnName::TargetPassThrough:
        writeFile(name, dropped);
        job = targetJob(false);
        corrected = QByteArray();
        break;
    }
    handOut(*job, corrected);
    if (corrected.isEmpty()) {
        filed = dropped;
        end = Job::Status::Skipped;
    }
    // A file passed through or rejected is the input itself, moved.
    struct stat input {};
    ASSERT_EQ(::stat(QFile::encodeName(path("in/sub/a.jpg")).constData(), &input), 0);
    const auto isTheInput = [&input](const QString& at) {
        struct stat st {};
        return ::stat(QFile::encodeName(at).constData(), &st) == 0 && st.st_ino == input.st_ino;
    };
    const bool moved = filed == dropped;
    int saved = 0;
    infolder::setBeforePlaceForTesting([&](const FolderPlace& place) {
        if (anotherWriter && place.path() == name && saved++ == 0) {
            // Saved as editors save: a whole new file renamed over the name.
            writeFile(path("aside.jpg"), "another writer's file");
            ASSERT_EQ(::rename(QFile::encodeName(path("aside.jpg")).constData(), QFile::encodeName(name).constData()), 0);
        }
    });
    switch (end) {
    case Job::Status::Skipped: job->skip(); break;
    case Job::Status::Rejected:
        job->fail();
        job->reject();
        break;
    default: job->succeed(); break;
    }
    EXPECT_EQ(job->status(), end);
    const QString chosen = QString(name).replace(QStringLiteral("a.jpg"), QStringLiteral("a (2).jpg"));
    if (!anotherWriter) {
        EXPECT_EQ(readFile(name), filed);
        EXPECT_TRUE(!moved || isTheInput(name));
        EXPECT_FALSE(QFileInfo::exists(chosen));
        EXPECT_FALSE(log.all().contains(QStringLiteral("Msg1220")) || log.all().contains(QStringLiteral("Msg1221"))) << log.all().toStdString();
        return;
    }
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(readFile(name), QByteArray("another writer's file"));
    EXPECT_EQ(readFile(chosen), filed);
    EXPECT_TRUE(!moved || isTheInput(chosen));
    const QString line = end == Job::Status::Rejected
        ? QStringLiteral("'%1' already holds another file; '%2' is filed as '%3' - Msg1221")
        : QStringLiteral("Output name '%1' is already used by another input; '%2' is written as '%3' - Msg1220");
    EXPECT_TRUE(log.all().contains(line.arg(name, path("in/sub/a.jpg"), chosen))) << log.all().toStdString();
}

std::string ownNameCase(const ::testing::TestParamInfo<std::tuple<OwnName, bool>>& info)
{
    static const char* const kinds[] = {"HotOutput", "HotPassThrough", "HotRejected", "TargetOutput", "TargetInPlace", "TargetPassThrough"};
    return std::string(kinds[int(std::get<0>(info.param))]) + (std::get<1>(info.param) ? "_AnotherWriter" : "_NoOtherWriter");
}

INSTANTIATE_TEST_SUITE_P(Cases, OwnNameTakenWhilePlacing,
                         ::testing::Combine(::testing::Values(OwnName::HotOutput, OwnName::HotPassThrough, OwnName::HotRejected,
                                                              OwnName::TargetOutput, OwnName::TargetInPlace, OwnName::TargetPassThrough),
                                            ::testing::Bool()),
                         ownNameCase);

// The wanted output name is looked at within the channel's folders: behind a link below them the
// log learns nothing of what another folder holds, and the job is left alone as for any link.
TEST_F(ChannelFolders, TheOutputNameIsLookedAtOnlyWithinTheFolders)
{
    writeFile(path("in/sub/existing.jpg"), "dropped photograph");
    link(path("elsewhere"), path("out/sub"));
    WatchJob job;
    prepare(job);
    job.setInputFilePath(path("in/sub/existing.jpg"));
    job.setOutputFilePath(path("out/sub/existing.jpg"));
    job.setOriginalFilePath(QString());
    job.processing();
    handOut(job, "corrected");
    job.succeed();
    EXPECT_NE(job.status(), Job::Status::Succeeded);
    EXPECT_FALSE(log.all().contains(QStringLiteral("Msg1220"))) << log.all().toStdString();
    EXPECT_TRUE(log.all().contains(QStringLiteral("Err1221"))) << log.all().toStdString();
    EXPECT_EQ(snapshot(path("elsewhere")), before);
}

}  // namespace
