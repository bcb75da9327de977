// Job status machine, worker message handling, input classification, glare redirection, skips,
// and the end-of-job moves of both job kinds.

#include "channels/FreeFilePath.h"
#include "channels/JobTempOutput.h"
#include "fileutils/FileUtils.h"
#include "channels/Timings.h"
#include "channels/MarkJob.h"
#include "channels/WatchJob.h"
#include "messages/JobAssignmentMessage.h"
#include "messages/JobStatusMessage.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "support/QtPrint.h"

#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <cstdio>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// A job whose end-of-job moves only count.
class CountingJob : public Job
{
public:
    void toJobAssignmentMessage(JobAssignmentMessage&) override {}
    void doReject() override { ++rejects; }
    bool doSucceed() override
    {
        ++succeeds;
        return succeedWorks;
    }
    bool doSkip() override
    {
        ++skips;
        return skipPlaced;
    }
    int rejects = 0, succeeds = 0, skips = 0;
    bool succeedWorks = true;
    bool skipPlaced = true;
};

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct StatusCase {
    Job::Status set;
    Job::Status held;
    bool finished;
    int succeeds, rejects, skips;
    bool succeedWorks;   // the end's move puts the output in place
};

class JobStatusTable : public ::testing::TestWithParam<StatusCase> {};

TEST_P(JobStatusTable, StatusChangeRunsItsMoveAndAnnouncesTheEnd)
{
    const StatusCase c = GetParam();
    CountingJob job;
    job.succeedWorks = c.succeedWorks;
    job.skipPlaced = c.succeedWorks;
    QSignalSpy changed(&job, &Job::statusChanged);
    QSignalSpy finished(&job, &Job::finished);
    job.setStatus(c.set);
    EXPECT_EQ(job.status(), c.held);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<Job::Status>(), c.held);
    EXPECT_EQ(finished.count(), c.finished ? 1 : 0);
    EXPECT_EQ(job.succeeds, c.succeeds);
    EXPECT_EQ(job.rejects, c.rejects);
    EXPECT_EQ(job.skips, c.skips);
}

INSTANTIATE_TEST_SUITE_P(Statuses, JobStatusTable,
                         ::testing::Values(StatusCase{Job::Status::Waiting, Job::Status::Waiting, false, 0, 0, 0, true},
                                           StatusCase{Job::Status::Processing, Job::Status::Processing, false, 0, 0, 0, true},
                                           StatusCase{Job::Status::Succeeded, Job::Status::Succeeded, true, 1, 0, 0, true},
                                           // An output that cannot be put in place ends the job Failed.
                                           StatusCase{Job::Status::Succeeded, Job::Status::Failed, true, 1, 0, 0, false},
                                           StatusCase{Job::Status::Failed, Job::Status::Failed, true, 0, 0, 0, true},
                                           StatusCase{Job::Status::Rejected, Job::Status::Rejected, true, 0, 1, 0, true},
                                           StatusCase{Job::Status::Skipped, Job::Status::Skipped, true, 0, 0, 1, true},
                                           // So does a skip whose input cannot be filed to the output.
                                           StatusCase{Job::Status::Skipped, Job::Status::Failed, true, 0, 0, 1, false},
                                           StatusCase{Job::Status::PdfRepackStarted, Job::Status::PdfRepackStarted, false, 0, 0, 0, true}));

TEST(Job, RetryCountsAndReturnsToWaitingWithoutEnding)
{
    CountingJob job;
    job.fail();
    QSignalSpy finished(&job, &Job::finished);
    job.retry();
    EXPECT_EQ(job.status(), Job::Status::Waiting);
    EXPECT_TRUE(job.isRetry());
    EXPECT_EQ(job.retryCount(), 1);
    EXPECT_EQ(finished.count(), 0);
}

TEST(Job, MessagesOfOtherJobsOrAlreadyProcessedChangeNothing)
{
    CountingJob job;
    JobStatusMessage other(QUuid::createUuid(), JobStatusMessage::Status::Succeeded);
    job.processMessage(&other);
    EXPECT_EQ(job.status(), Job::Status::Waiting);
    EXPECT_FALSE(other.isProcessed());

    JobStatusMessage done(job.id(), JobStatusMessage::Status::Succeeded);
    done.setProcessed(true);
    job.processMessage(&done);
    EXPECT_EQ(job.status(), Job::Status::Waiting);
}

TEST(Job, EveryMessageOverwritesTheReportedResults)
{
    CountingJob job;
    JobStatusMessage result(job.id(), JobStatusMessage::Status::Processing);
    result.setCategoryId(4);
    result.setAppliedPresetName(QStringLiteral("Portrait"));
    result.setRemoveGlaresCount(2);
    job.processMessage(&result);
    EXPECT_TRUE(result.isProcessed());
    EXPECT_EQ(job.detectedSceneId(), 4);
    EXPECT_EQ(job.getRemoveGlaresCount(), 2);

    JobStatusMessage logLine(job.id(), JobStatusMessage::Status::Processing);
    logLine.setLogMessage(QStringLiteral("working"));
    job.processMessage(&logLine);
    EXPECT_EQ(job.detectedSceneId(), -1);
    EXPECT_EQ(job.getRemoveGlaresCount(), 0);
    EXPECT_EQ(job.appliedPresetName(), QString());
    EXPECT_EQ(job.status(), Job::Status::Processing);
}

TEST(Job, CoolOffMakesTheJobCoolAgainAfterItsPause)
{
    ChannelTimings::current().jobCoolOffMs = 50;
    CountingJob job;
    QSignalSpy cooled(&job, &Job::cooledOff);
    job.coolOff();
    EXPECT_FALSE(job.isCool());
    ASSERT_TRUE(cooled.wait(2000));
    EXPECT_TRUE(job.isCool());
    ChannelTimings::current().jobCoolOffMs = 30000;
}

struct TypeCase {
    const char* input;
    int accepted;
    bool acceptedResult;
    bool raw;
    bool local;
    bool pdfUnpack;
};

class JobTypeTable : public ::testing::TestWithParam<TypeCase> {};

TEST_P(JobTypeTable, ClassifiesTheInputBySuffix)
{
    const TypeCase c = GetParam();
    CountingJob job;
    job.setInputFilePath(QString::fromUtf8(c.input));
    job.setAcceptedFileTypes(FileTypes(c.accepted));
    EXPECT_EQ(job.hasAcceptedFileType(), c.acceptedResult) << c.input;
    EXPECT_EQ(job.isRawJob(), c.raw) << c.input;
    EXPECT_EQ(job.isLocalJob(), c.local) << c.input;
    EXPECT_EQ(job.isPdfUnpackJob(), c.pdfUnpack) << c.input;
}

INSTANTIATE_TEST_SUITE_P(Suffixes, JobTypeTable,
                         ::testing::Values(TypeCase{"/in/a.jpg", 0x3B, true, false, false, false},
                                           TypeCase{"/in/a.JPEG", 0x3B, true, false, false, false},
                                           TypeCase{"/in/a.tif", 0x01, false, false, false, false},
                                           TypeCase{"/in/a.png", 0x3B, true, false, false, false},
                                           TypeCase{"/in/a.heic", 0x3B, true, true, false, false},
                                           TypeCase{"/in/a.HEIF", 0x37, false, true, false, false},
                                           TypeCase{"/in/a.psd", 0x3B, true, true, false, false},
                                           TypeCase{"/in/a.NEF", 0x3B, true, true, false, false},
                                           TypeCase{"/in/a.webp", 0x3B, false, false, true, false},
                                           TypeCase{"/in/a.webp", 0x3F, true, false, true, false},
                                           TypeCase{"/in/a.bmp", 0x3B, false, false, false, false},
                                           TypeCase{"/in/doc.PDF", 0x3B, true, false, false, true},
                                           TypeCase{"/in/notes.txt", 0x3B, false, false, true, false}));

TEST(Job, PdfWithPackFilesIsARepackNotAnUnpack)
{
    CountingJob job;
    job.setInputFilePath(QStringLiteral("/in/doc.pdf"));
    EXPECT_TRUE(job.isPdfUnpackJob());
    job.setPackFiles({QStringLiteral("/tmp/p1.jpg")});
    EXPECT_FALSE(job.isPdfUnpackJob());
}

TEST(Job, GlareFoldersTakeTheOutputNameFlat)
{
    CountingJob job;
    job.setOutputFilePath(QStringLiteral("/out/sub/a.jpg"));
    job.setSaveDetectedGlassesGlare(true);
    job.setDetectedGlassesGlareDirectory(QStringLiteral("/detected"));
    job.setSaveRemovedGlassesGlare(true);
    job.setRemovedGlassesGlareDirectory(QStringLiteral("/removed"));
    EXPECT_EQ(job.actualOutputFilePath(), QStringLiteral("/out/sub/a.jpg"));
    job.setDetectedGlaresCount(1);
    EXPECT_EQ(job.actualOutputFilePath(), QStringLiteral("/detected/a.jpg"));
    job.setRemoveGlaresCount(1);
    EXPECT_EQ(job.actualOutputFilePath(), QStringLiteral("/removed/a.jpg"));
}

class JobFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        jobtemp::setFolder(dir.path() + QStringLiteral("/tmp"));
        QDir().mkpath(dir.path() + QStringLiteral("/tmp"));
    }
    void TearDown() override { jobtemp::setFolder(QString()); }
    QString path(const QString& rel) const { return dir.path() + QLatin1Char('/') + rel; }
    // The worker's part: the job's assignment, and its temporary output written with `bytes`.
    static void workerWrites(Job& job, const QByteArray& bytes)
    {
        JobAssignmentMessage message;
        job.toJobAssignmentMessage(message);
        writeFile(message.outputFile(), bytes);
    }
    QTemporaryDir dir;
};

// A file passed through keeps its own suffix under the output's name: its bytes are still a RAW,
// a HEIF or a TIFF, whatever kind the correction would have written. In place it stays as it is.
TEST_F(JobFiles, SkipMovesTheInputUnchangedUnderItsOwnSuffix)
{
    struct Case {
        const char* what;
        bool hotFolder;
        QString input, output, original, expected;
    };
    const Case cases[] = {
        {"hot folder, RAW", true, "in/a.NEF", "out/sub/a.jpg", "originals/sub/a.NEF", "out/sub/a.NEF"},
        {"hot folder, HEIF", true, "in/two.heic", "out/two.jpg", "", "out/two.heic"},
        {"target, TIFF of pages", false, "in/pages.tif", "out/pages.jpg", "", "out/pages.tif"},
        {"target, dotted stem", false, "in/x.v2.HEIC", "out/x.v2.jpg", "", "out/x.v2.HEIC"},
        {"target in place", false, "in/shoot.heic", "in/shoot.jpg", "", "in/shoot.heic"},
        {"hot folder, no suffix", true, "in/scan", "out/scan.jpg", "", "out/scan"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Job> job;
        if (c.hotFolder)
            job = std::make_unique<WatchJob>();
        else
            job = std::make_unique<MarkJob>();
        writeFile(path(c.input), c.what);
        job->setInputFilePath(path(c.input));
        job->setOutputFilePath(path(c.output));
        if (!c.original.isEmpty())
            job->setOriginalFilePath(path(c.original));
        job->skip();
        EXPECT_EQ(job->status(), Job::Status::Skipped) << c.what;
        EXPECT_EQ(readFile(path(c.expected)), QByteArray(c.what)) << c.what;
        EXPECT_FALSE(QFile::exists(path(c.output))) << c.what;
        if (c.expected != c.input)
            EXPECT_FALSE(QFile::exists(path(c.input))) << c.what;
        if (!c.original.isEmpty())
            EXPECT_EQ(readFile(path(c.original)), QByteArray(c.what)) << c.what;
    }
}

// Two files of one name passed through a hot folder unchanged: both are kept, in output and in
// originals, and the same bytes passed again take their own places.
TEST_F(JobFiles, HotFolderSkipsOfOneNameKeepBothFiles)
{
    for (const char* bytes : {"first bmp", "second bmp", "first bmp"}) {
        WatchJob job;
        writeFile(path("in/a.bmp"), bytes);
        job.setInputFilePath(path("in/a.bmp"));
        job.setOutputFilePath(path("out/a.bmp"));
        job.setOriginalFilePath(path("originals/a.bmp"));
        job.skip();
        EXPECT_EQ(job.status(), Job::Status::Skipped) << bytes;
        EXPECT_FALSE(QFile::exists(path("in/a.bmp"))) << bytes;
    }
    for (const char* folder : {"out", "originals"}) {
        const QString f = QString::fromLatin1(folder);
        EXPECT_EQ(QDir(path(f)).entryList(QDir::Files, QDir::Name), (QStringList{"a (2).bmp", "a.bmp"})) << folder;
        EXPECT_EQ(readFile(path(f + "/a.bmp")), QByteArray("first bmp")) << folder;
        EXPECT_EQ(readFile(path(f + "/a (2).bmp")), QByteArray("second bmp")) << folder;
    }
}

TEST_F(JobFiles, SkipInPlaceLeavesTheFile)
{
    MarkJob job;
    writeFile(path("in/a.bmp"), "bmp");
    job.setInputFilePath(path("in/a.bmp"));
    job.setOutputFilePath(path("in/a.bmp"));
    job.skip();
    EXPECT_EQ(readFile(path("in/a.bmp")), QByteArray("bmp"));
}

TEST_F(JobFiles, TempNameGetsTheOutputSuffixOnce)
{
    WatchJob job;
    job.setOutputFilePath(path("out/a.jpg"));
    JobAssignmentMessage first;
    job.toJobAssignmentMessage(first);
    JobAssignmentMessage second;
    job.toJobAssignmentMessage(second);
    EXPECT_TRUE(first.outputFile().endsWith(QStringLiteral(".jpg")));
    EXPECT_FALSE(first.outputFile().endsWith(QStringLiteral(".jpg.jpg")));
    EXPECT_EQ(first.outputFile(), second.outputFile());
    EXPECT_TRUE(first.outputFile().startsWith(path("tmp/")));
    EXPECT_EQ(first.jobId(), job.id());
}

// The job's switches reach the worker whole: the assignment made from the job's one settings
// record has the bytes of one filled in field by field.
TEST_F(JobFiles, TheAssignmentCarriesEverySettingOfTheJob)
{
    WatchJob job;
    job.setInputFilePath(path("in/a.tif"));
    job.setOutputFilePath(path("out/a.jpg"));
    job.setPackFiles({path("tmp/p1.jpg"), path("tmp/p2.jpg")});
    job.setPreset(QStringLiteral("Group"), QStringLiteral("Name"));
    job.setJpegQuality(77);
    job.setColorSpaceMode(1);
    job.setContentRejection(ContentRejection::Monolith);
    job.setUseScenePreset(true);
    job.setUseCropPreset(true);
    job.setCropPresetName(QStringLiteral("Passport"));
    job.setResizeMode(ResizeMode::Long);
    job.setResizeValue(1200);
    job.setUseCorrection(false);
    job.setRemoveBackground(true);
    job.setBgColor(QStringLiteral("#112233"));
    job.setBgFileKey(QStringLiteral("bg-key"));
    job.setRemoveGlassesGlare(true);
    job.setDetectGlassesGlare(true);
    job.setSaveDetectedGlassesGlare(true);
    job.setDetectedGlassesGlareDirectory(path("glare/seen"));
    job.setSaveRemovedGlassesGlare(true);
    job.setRemovedGlassesGlareDirectory(path("glare/gone"));
    job.setCloudApiKey(QStringLiteral("api-key"));
    job.setAiUpscaleEnabled(true);
    job.setAiUpscaleModel(QStringLiteral("model"));
    job.setAiUpscaleMethod(AiUpscaleMethod::Height);
    job.setAiUpscaleValue(640);
    JobAssignmentMessage sent;
    job.toJobAssignmentMessage(sent);

    JobAssignmentMessage expected;
    expected.setJobId(job.id());
    expected.setInputFile(path("in/a.tif"));
    expected.setOutputFile(sent.outputFile());
    expected.setPackFiles({path("tmp/p1.jpg"), path("tmp/p2.jpg")});
    expected.setPreset(QStringLiteral("Group"), QStringLiteral("Name"));
    expected.setJpegQuality(77);
    expected.setColorSpaceMode(1);
    expected.setContentRejection(ContentRejection::Monolith);
    expected.setUseScenePreset(true);
    expected.setUseCropPreset(true);
    expected.setCropPresetName(QStringLiteral("Passport"));
    expected.setResizeMode(ResizeMode::Long, 1200);
    expected.setUseCorrection(false);
    expected.setRemoveBackground(true);
    expected.setBgColor(QStringLiteral("#112233"));
    expected.setBgFileKey(QStringLiteral("bg-key"));
    expected.setRemoveGlassesGlare(true);
    expected.setDetectGlassesGlare(true);
    expected.setSaveDetectedGlassesGlare(true);
    expected.setDetectedGlassesGlareDirectory(path("glare/seen"));
    expected.setSaveRemovedGlassesGlare(true);
    expected.setRemovedGlassesGlareDirectory(path("glare/gone"));
    expected.setCloudApiKey(QStringLiteral("api-key"));
    expected.setAiUpscaleEnabled(true);
    expected.setAiUpscaleModel(QStringLiteral("model"));
    expected.setAiUpscaleMethod(AiUpscaleMethod::Height);
    expected.setAiUpscaleValue(640);

    // The fields after the header (type code and the message's own id, which every message has
    // anew).
    auto bytesOf = [](const JobAssignmentMessage& message) {
        QByteArray bytes;
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        message.toDataStream(stream);
        return bytes.mid(4 + 16);
    };
    EXPECT_EQ(bytesOf(sent), bytesOf(expected));
    EXPECT_NE(bytesOf(sent), bytesOf(JobAssignmentMessage()));
}

TEST_F(JobFiles, UnwritableTempFolderFailsTheReservationWithItsName)
{
    writeFile(path("blocker"), "a file, not a folder");
    jobtemp::setFolder(path("blocker/tmp"));
    WatchJob job;
    EXPECT_TRUE(job.tempFilePath().isEmpty());
    EXPECT_FALSE(job.reserveOutput());
}

// An output already there is another photograph's as far as the job can tell (no original of the
// same bytes was kept): it stays, and the correction takes a free name beside it.
TEST_F(JobFiles, HotFolderSuccessMovesOutputThenRemovesInput)
{
    WatchJob job;
    writeFile(path("in/a.jpg"), "input");
    job.setInputFilePath(path("in/a.jpg"));
    job.setOutputFilePath(path("out/a.jpg"));
    writeFile(path("out/a.jpg"), "older output");
    workerWrites(job, "corrected");
    job.succeed();
    EXPECT_EQ(job.status(), Job::Status::Succeeded);
    EXPECT_EQ(readFile(path("out/a (2).jpg")), QByteArray("corrected"));
    EXPECT_EQ(readFile(path("out/a.jpg")), QByteArray("older output"));
    EXPECT_FALSE(QFile::exists(path("in/a.jpg")));
}

TEST_F(JobFiles, HotFolderSuccessWithoutOutputFailsAndKeepsTheInput)
{
    WatchJob job;
    writeFile(path("in/a.jpg"), "input");
    job.setInputFilePath(path("in/a.jpg"));
    job.setOutputFilePath(path("out/a.jpg"));
    job.succeed();
    EXPECT_EQ(job.status(), Job::Status::Failed);
    EXPECT_EQ(readFile(path("in/a.jpg")), QByteArray("input"));
}

TEST_F(JobFiles, HotFolderOutputThatCannotBePlacedFailsTheJob)
{
    WatchJob job;
    writeFile(path("in/a.jpg"), "input");
    writeFile(path("out"), "a file where the output folder should be");
    job.setInputFilePath(path("in/a.jpg"));
    job.setOutputFilePath(path("out/a.jpg"));
    workerWrites(job, "corrected");
    job.succeed();
    EXPECT_EQ(job.status(), Job::Status::Failed);
    EXPECT_EQ(readFile(path("in/a.jpg")), QByteArray("input"));
}

// A name that nearly fills the file system's 255 bytes still finds a free name beside a file of
// the same name: its stem is shortened by whole characters, never past a character's bytes.
TEST_F(JobFiles, FreeNamesOfLongNamesFitTheLimit)
{
    const struct {
        const char* what;
        QString stem;
        QString expectedStem;   // of the second file's name
    } cases[] = {
        {"short", QStringLiteral("a"), QStringLiteral("a")},
        {"ASCII, 255 bytes", QString(251, QLatin1Char('L')), QString(247, QLatin1Char('L'))},
        {"two-byte characters", QString(125, QChar(0x00E9)), QString(123, QChar(0x00E9))},
        {"four-byte characters", QString::fromUcs4(std::u32string(62, U'\U0001F600').c_str(), 62),
         QString::fromUcs4(std::u32string(61, U'\U0001F600').c_str(), 61)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = path(QString::fromLatin1(c.what));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString first = folder + QLatin1Char('/') + c.stem + QStringLiteral(".jpg");
        writeFile(first, "first");
        ASSERT_TRUE(QFile::exists(first));
        const QString second = freeFilePath(first);
        EXPECT_EQ(QFileInfo(second).fileName(), c.expectedStem + QStringLiteral(" (2).jpg"));
        EXPECT_LE(QFile::encodeName(QFileInfo(second).fileName()).size(), 255);
        writeFile(second, "second");
        EXPECT_EQ(readFile(second), QByteArray("second"));
        const QString third = freeFilePath(first);
        EXPECT_TRUE(QFileInfo(third).fileName().endsWith(QStringLiteral(" (3).jpg"))) << third.toStdString();
        writeFile(third, "third");
        EXPECT_EQ(readFile(third), QByteArray("third"));
        EXPECT_EQ(readFile(first), QByteArray("first"));
    }
}

// A file whose suffix alone leaves no room for the number (passed through unchanged as it is no
// image, or filed away as it came) still gets a free name: the suffix gives up characters at its
// end, and the file is filed, not refused.
TEST_F(JobFiles, ANameWhoseSuffixFillsTheLimitStillGetsAFreeName)
{
    const struct {
        const char* what;
        QString name;
        QString expected;   // the second file's name
    } cases[] = {
        {"one-character stem", QStringLiteral("a.") + QString(252, QLatin1Char('x')),
         QStringLiteral("a (2).") + QString(249, QLatin1Char('x'))},
        {"the stem keeps its first character", QStringLiteral("bcd.") + QString(251, QLatin1Char('y')),
         QStringLiteral("b (2).") + QString(249, QLatin1Char('y'))},
        {"two-byte characters in the suffix", QStringLiteral("c.") + QString(126, QChar(0x00E9)),
         QStringLiteral("c (2).") + QString(124, QChar(0x00E9))},
        {"a four-byte first character", QString::fromUcs4(std::u32string(1, U'\U0001F600').c_str(), 1) + QStringLiteral(".")
                                            + QString(250, QLatin1Char('w')),
         QString::fromUcs4(std::u32string(1, U'\U0001F600').c_str(), 1) + QStringLiteral(" (2).") + QString(246, QLatin1Char('w'))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = path(QString::fromLatin1(c.what));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString first = folder + QLatin1Char('/') + c.name;
        writeFile(first, "first");
        ASSERT_TRUE(QFile::exists(first)) << "the file system takes no name of 255 bytes";
        const QString second = freeFilePath(first);
        EXPECT_EQ(QFileInfo(second).fileName(), c.expected);
        EXPECT_LE(QFile::encodeName(QFileInfo(second).fileName()).size(), 255);
        writeFile(second, "second");
        EXPECT_EQ(readFile(second), QByteArray("second"));
        EXPECT_EQ(readFile(first), QByteArray("first"));
    }
    // A hot-folder job that passes such a file through beside its namesake files it.
    const QString name = QStringLiteral("d.") + QString(252, QLatin1Char('z'));
    writeFile(path("in/") + name, "not an image");
    writeFile(path("out/") + name, "another file");
    WatchJob job;
    job.setInputFilePath(path("in/") + name);
    job.setOutputFilePath(path("out/") + name);
    job.skip();
    EXPECT_EQ(job.status(), Job::Status::Skipped);
    EXPECT_EQ(readFile(path("out/") + name), QByteArray("another file"));
    EXPECT_EQ(readFile(path("out/d (2).") + QString(249, QLatin1Char('z'))), QByteArray("not an image"));
    EXPECT_FALSE(QFile::exists(path("in/") + name));
}

// A photograph of such a name whose output and original names are taken is still filed.
TEST_F(JobFiles, AnInputOfALongNameIsFiledBesideItsNamesakes)
{
    const QString name = QString(251, QLatin1Char('L')) + QStringLiteral(".jpg");
    writeFile(path("in/") + name, "input");
    writeFile(path("out/") + name, "other corrected");
    writeFile(path("originals/") + name, "other");
    WatchJob job;
    job.setInputFilePath(path("in/") + name);
    job.setOutputFilePath(path("out/") + name);
    job.setOriginalFilePath(path("originals/") + name);
    workerWrites(job, "corrected");
    job.succeed();
    EXPECT_EQ(job.status(), Job::Status::Succeeded);
    const QString free = QString(247, QLatin1Char('L')) + QStringLiteral(" (2).jpg");
    EXPECT_EQ(readFile(path("out/") + free), QByteArray("corrected"));
    EXPECT_EQ(readFile(path("originals/") + free), QByteArray("input"));
    EXPECT_EQ(readFile(path("out/") + name), QByteArray("other corrected"));
    EXPECT_FALSE(QFile::exists(path("in/") + name));
}

TEST_F(JobFiles, HotFolderRejectMovesTheInputBesideAnOlderOne)
{
    WatchJob job;
    writeFile(path("in/a.jpg"), "broken");
    writeFile(path("rejected/a.jpg"), "older");
    job.setInputFilePath(path("in/a.jpg"));
    job.setRejectedFilePath(path("rejected/a.jpg"));
    job.reject();
    EXPECT_EQ(readFile(path("rejected/a (2).jpg")), QByteArray("broken"));
    EXPECT_EQ(readFile(path("rejected/a.jpg")), QByteArray("older"));
    EXPECT_FALSE(QFile::exists(path("in/a.jpg")));
}

// What a hot-folder job finds at its output and originals names when it ends, and where every set
// of bytes is afterwards.
struct FilingCase {
    const char* what;
    bool keepOriginals;
    QMap<QString, QByteArray> before;   // files there before the job ends
    QMap<QString, QByteArray> after;    // every file of out/ and originals/ afterwards
    // The marks of the job that filed each file before (files filed together share one).
    QMap<QString, QByteArray> marks = {};
    // Bytes written over a marked file in place afterwards (a copy over it, an editor): the
    // attribute stays, the bytes are the user's.
    QMap<QString, QByteArray> edits = {};
    // Marks as an older server wrote them: the job's token alone, nothing to tell an edit by.
    QMap<QString, QByteArray> bareMarks = {};
};

constexpr char kFilingMark[] = "user.lumivo.filing";

QByteArray markOf(const QString& file) { return filingMark(file, kFilingMark); }

bool setMark(const QString& file, const QByteArray& mark)
{
    setFilingMark(file, kFilingMark, mark);
    return markOf(file) == mark;
}

bool setBareMark(const QString& file, const QByteArray& mark)
{
    return ::lsetxattr(QFile::encodeName(file).constData(), kFilingMark, mark.constData(), size_t(mark.size()), 0) == 0;
}

class HotFolderFiling : public JobFiles, public ::testing::WithParamInterface<FilingCase> {};

TEST_P(HotFolderFiling, NothingIsFiledOverAnotherFile)
{
    const FilingCase c = GetParam();
    for (auto it = c.before.cbegin(); it != c.before.cend(); ++it)
        writeFile(path(it.key()), it.value());
    for (auto it = c.marks.cbegin(); it != c.marks.cend(); ++it) {
        if (!setMark(path(it.key()), it.value()))
            GTEST_SKIP() << "the temporary folder's file system keeps no user attributes";
    }
    for (auto it = c.bareMarks.cbegin(); it != c.bareMarks.cend(); ++it)
        ASSERT_TRUE(setBareMark(path(it.key()), it.value()));
    for (auto it = c.edits.cbegin(); it != c.edits.cend(); ++it) {
        QFile file(path(it.key()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(it.value());
    }
    WatchJob job;
    writeFile(path("in/a.jpg"), "input");
    job.setInputFilePath(path("in/a.jpg"));
    job.setOutputFilePath(path("out/a.jpg"));
    if (c.keepOriginals)
        job.setOriginalFilePath(path("originals/a.jpg"));
    workerWrites(job, "corrected");
    job.succeed();
    EXPECT_EQ(job.status(), Job::Status::Succeeded) << c.what;
    QMap<QString, QByteArray> after;
    for (const char* folder : {"out", "originals"}) {
        for (const QString& name : QDir(path(QLatin1String(folder))).entryList(QDir::Files))
            after.insert(QString::fromLatin1(folder) + QLatin1Char('/') + name, readFile(path(QString::fromLatin1(folder) + QLatin1Char('/') + name)));
    }
    EXPECT_EQ(after, c.after) << c.what;
    EXPECT_FALSE(QFile::exists(path("in/a.jpg"))) << c.what;
    // The output placed and the original filed carry one mark of this job, where marks are kept.
    if (c.keepOriginals && setMark(path("probe"), "probe")) {
        QString placed, filed;
        for (auto it = c.after.cbegin(); it != c.after.cend(); ++it) {
            if (it.value() == "corrected")
                placed = path(it.key());
            if (it.value() == "input")
                filed = path(it.key());
        }
        EXPECT_FALSE(markOf(placed).isEmpty()) << c.what;
        EXPECT_EQ(markOf(placed), markOf(filed)) << c.what;
        for (auto it = c.marks.cbegin(); it != c.marks.cend(); ++it)
            EXPECT_NE(markOf(placed), it.value()) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HotFolderFiling,
    ::testing::Values(
        FilingCase{"nothing there", true, {}, {{"out/a.jpg", "corrected"}, {"originals/a.jpg", "input"}}},
        FilingCase{"the same bytes dropped again replace their own copies",
                   true,
                   {{"out/a.jpg", "corrected before"}, {"originals/a.jpg", "input"}},
                   {{"out/a.jpg", "corrected"}, {"originals/a.jpg", "input"}},
                   {{"out/a.jpg", "job 1"}, {"originals/a.jpg", "job 1"}}},
        // The original of these bytes is there, but the output of the name was made from another
        // file: its own original removed by the user, or filed under a free name or another suffix.
        FilingCase{"an output another job placed stays, though the original of the name has these bytes",
                   true,
                   {{"out/a.jpg", "other corrected"}, {"originals/a.jpg", "input"}},
                   {{"out/a.jpg", "other corrected"}, {"out/a (2).jpg", "corrected"}, {"originals/a.jpg", "input"}},
                   {{"out/a.jpg", "job 2"}, {"originals/a.jpg", "job 1"}}},
        FilingCase{"an output no job marked stays, though the original of the name has these bytes",
                   true,
                   {{"out/a.jpg", "corrected before"}, {"originals/a.jpg", "input"}},
                   {{"out/a.jpg", "corrected before"}, {"out/a (2).jpg", "corrected"}, {"originals/a.jpg", "input"}}},
        FilingCase{"another photograph of the name keeps its output and original",
                   true,
                   {{"out/a.jpg", "other corrected"}, {"originals/a.jpg", "other"}},
                   {{"out/a.jpg", "other corrected"},
                    {"out/a (2).jpg", "corrected"},
                    {"originals/a.jpg", "other"},
                    {"originals/a (2).jpg", "input"}}},
        FilingCase{"an original without its output",
                   true,
                   {{"originals/a.jpg", "other"}},
                   {{"out/a.jpg", "corrected"}, {"originals/a.jpg", "other"}, {"originals/a (2).jpg", "input"}}},
        FilingCase{"an output its own job placed but the user edited since stays",
                   true,
                   {{"out/a.jpg", "corrected before"}, {"originals/a.jpg", "input"}},
                   {{"out/a.jpg", "retouched by hand"}, {"out/a (2).jpg", "corrected"}, {"originals/a.jpg", "input"}},
                   {{"out/a.jpg", "job 1"}, {"originals/a.jpg", "job 1"}},
                   {{"out/a.jpg", "retouched by hand"}}},
        FilingCase{"an edit of the same size is an edit all the same",
                   true,
                   {{"out/a.jpg", "corrected before"}, {"originals/a.jpg", "input"}},
                   {{"out/a.jpg", "CORRECTED BEFORE"}, {"out/a (2).jpg", "corrected"}, {"originals/a.jpg", "input"}},
                   {{"out/a.jpg", "job 1"}, {"originals/a.jpg", "job 1"}},
                   {{"out/a.jpg", "CORRECTED BEFORE"}}},
        FilingCase{"an output and original an older server marked without a digest stay",
                   true,
                   {{"out/a.jpg", "corrected before"}, {"originals/a.jpg", "input"}},
                   {{"out/a.jpg", "corrected before"}, {"out/a (2).jpg", "corrected"}, {"originals/a.jpg", "input"}},
                   {},
                   {},
                   {{"out/a.jpg", "job 1"}, {"originals/a.jpg", "job 1"}}},
        FilingCase{"without originals an output already there stays",
                   false,
                   {{"out/a.jpg", "other corrected"}, {"out/a (2).jpg", "third corrected"}},
                   {{"out/a.jpg", "other corrected"}, {"out/a (2).jpg", "third corrected"}, {"out/a (3).jpg", "corrected"}}}));

// A worker killed or crashed while writing leaves its hidden partial output beside the job's
// temporary output: the next attempt, or the job's end, takes it away. Only that job's goes.
TEST_F(JobFiles, WhatAKilledWorkerHalfWroteGoesWithTheNextAttemptOrTheJob)
{
    const QString input = path("in/a.jpg");
    writeFile(input, "input");
    for (const bool hotFolder : {true, false}) {
        std::unique_ptr<Job> job;
        if (hotFolder)
            job = std::make_unique<WatchJob>();
        else
            job = std::make_unique<MarkJob>();
        job->setInputFilePath(input);
        job->setOutputFilePath(path("out/a.jpg"));
        auto assign = [&] {
            JobAssignmentMessage message;
            if (hotFolder)
                static_cast<WatchJob&>(*job).toJobAssignmentMessage(message);
            else
                static_cast<MarkJob&>(*job).toJobAssignmentMessage(message);
            return QFileInfo(message.outputFile());
        };
        const QFileInfo temp = assign();
        const QString partial = temp.path() + QStringLiteral("/.") + temp.fileName() + QStringLiteral(".aB3xYz");
        const QString another = temp.path() + QStringLiteral("/.other-") + temp.fileName() + QStringLiteral(".aB3xYz");
        writeFile(partial, "half");
        writeFile(another, "not this job's");
        EXPECT_EQ(assign().filePath(), temp.filePath()) << hotFolder;
        EXPECT_FALSE(QFileInfo::exists(partial)) << "the retry's assignment, hot folder " << hotFolder;
        writeFile(partial, "half again");
        job.reset();
        EXPECT_FALSE(QFileInfo::exists(partial)) << "the job's end, hot folder " << hotFolder;
        EXPECT_TRUE(QFileInfo::exists(another)) << hotFolder;
        QFile::remove(another);
    }
}

// The server stopped hard in the middle of filing a hot folder's photograph (a kill, a power cut):
// its next start finds the photograph still in the watched folder and corrects it again. That job
// takes the places of what the stopped one filed: one output, one original, nothing beside them.
struct HardStop {
    const char* what;
    const char* presentAtStop;   // the stop comes at the first copy onto the other disk after which this is there
};

class HotFolderHardStop : public JobFiles, public ::testing::WithParamInterface<HardStop> {};

struct StoppedHere {};

TEST_P(HotFolderHardStop, TheNextJobTakesThePlacesOfWhatTheStoppedOneFiled)
{
    // Onto another disk every filing step is a copy, and a copy is where the stop is put.
    struct stat here {}, shm {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(QFile::encodeName(dir.path()).constData(), &here) != 0 || here.st_dev == shm.st_dev)
        GTEST_SKIP() << "/dev/shm is not a separate file system here";
    QTemporaryDir other(QStringLiteral("/dev/shm/job-test-XXXXXX"));
    ASSERT_TRUE(other.isValid());
    writeFile(other.path() + QStringLiteral("/probe"), "probe");
    writeFile(path("probe"), "probe");
    if (!setMark(other.path() + QStringLiteral("/probe"), "probe") || !setMark(path("probe"), "probe"))
        GTEST_SKIP() << "a file system here keeps no user attributes";
    const QString input = path("in/a.jpg");
    const QString output = other.path() + QStringLiteral("/out/a.jpg");
    const QString original = other.path() + QStringLiteral("/originals/a.jpg");
    writeFile(input, "input");
    const QString stopWhenThere = other.path() + QLatin1Char('/') + QLatin1String(GetParam().presentAtStop);
    {
        WatchJob stopped;
        stopped.setInputFilePath(input);
        stopped.setOutputFilePath(output);
        stopped.setOriginalFilePath(original);
        workerWrites(stopped, "corrected before the stop");
        FileUtils::setAfterCopyForTesting([&] {
            if (QFileInfo::exists(stopWhenThere))
                throw StoppedHere();
        });
        bool stoppedThere = false;
        try {
            stopped.succeed();
        } catch (const StoppedHere&) {
            stoppedThere = true;
        }
        FileUtils::setAfterCopyForTesting(nullptr);
        ASSERT_TRUE(stoppedThere) << GetParam().what;
    }
    ASSERT_EQ(readFile(input), QByteArray("input"));

    WatchJob again;
    again.setInputFilePath(input);
    again.setOutputFilePath(output);
    again.setOriginalFilePath(original);
    workerWrites(again, "corrected");
    again.succeed();
    EXPECT_EQ(again.status(), Job::Status::Succeeded) << GetParam().what;
    EXPECT_EQ(QDir(other.path() + QStringLiteral("/out")).entryList(QDir::Files), QStringList{QStringLiteral("a.jpg")}) << GetParam().what;
    EXPECT_EQ(readFile(output), QByteArray("corrected")) << GetParam().what;
    EXPECT_EQ(QDir(other.path() + QStringLiteral("/originals")).entryList(QDir::Files), QStringList{QStringLiteral("a.jpg")})
        << GetParam().what;
    EXPECT_EQ(readFile(original), QByteArray("input")) << GetParam().what;
    EXPECT_FALSE(QFile::exists(input)) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Cases, HotFolderHardStop,
                         ::testing::Values(HardStop{"once its original is kept", "originals/a.jpg"},
                                           HardStop{"once its output is in place", "out/a.jpg"}));

// A user takes an output away; another photograph of the name is corrected into its place (its
// original under a free name); the first photograph dropped again finds its own original under the
// name, but the output there is the other one's, and stays.
TEST_F(JobFiles, ARedroppedPhotographNeverReplacesAnotherOnesOutput)
{
    const auto drop = [this](const QByteArray& bytes, const QByteArray& corrected) {
        WatchJob job;
        writeFile(path("in/a.jpg"), bytes);
        job.setInputFilePath(path("in/a.jpg"));
        job.setOutputFilePath(path("out/a.jpg"));
        job.setOriginalFilePath(path("originals/a.jpg"));
        workerWrites(job, corrected);
        job.succeed();
        EXPECT_EQ(job.status(), Job::Status::Succeeded);
    };
    drop("first", "first corrected");
    ASSERT_TRUE(QFile::remove(path("out/a.jpg")));
    drop("second", "second corrected");
    EXPECT_EQ(readFile(path("out/a.jpg")), QByteArray("second corrected"));
    EXPECT_EQ(readFile(path("originals/a (2).jpg")), QByteArray("second"));
    drop("first", "first corrected again");
    EXPECT_EQ(readFile(path("out/a.jpg")), QByteArray("second corrected"));
    EXPECT_EQ(readFile(path("out/a (2).jpg")), QByteArray("first corrected again"));
    EXPECT_EQ(readFile(path("originals/a.jpg")), QByteArray("first"));
    EXPECT_EQ(readFile(path("originals/a (2).jpg")), QByteArray("second"));
}

// A file put at the input path while the job runs is not the one corrected: it stays for a job of
// its own, and the bytes handed out are kept where the original or the rejected file goes.
struct ChangedInputCase {
    const char* what;
    bool keepOriginals;
    bool reject;
    std::function<void(const QString& input, const QString& aside)> change;
    QByteArray inputAfter;   // empty: no file at the input path
    QMap<QString, QByteArray> after;   // every file of out/, originals/ and rejected/
};

class HotFolderChangedInput : public JobFiles, public ::testing::WithParamInterface<ChangedInputCase> {};

TEST_P(HotFolderChangedInput, TheNewFileStaysAndTheHandedOutBytesAreKept)
{
    const ChangedInputCase c = GetParam();
    WatchJob job;
    writeFile(path("in/a.jpg"), "first");
    job.setInputFilePath(path("in/a.jpg"));
    job.setOutputFilePath(path("out/a.jpg"));
    job.setRejectedFilePath(path("rejected/a.jpg"));
    if (c.keepOriginals)
        job.setOriginalFilePath(path("originals/a.jpg"));
    job.processing();
    workerWrites(job, "corrected first");
    c.change(path("in/a.jpg"), path("aside.jpg"));
    if (c.reject) {
        job.fail();
        job.reject();
    } else {
        job.succeed();
    }
    EXPECT_TRUE(job.inputWasReplaced()) << c.what;
    EXPECT_EQ(QFile::exists(path("in/a.jpg")), !c.inputAfter.isEmpty()) << c.what;
    EXPECT_EQ(readFile(path("in/a.jpg")), c.inputAfter) << c.what;
    QMap<QString, QByteArray> after;
    for (const char* folder : {"out", "originals", "rejected"}) {
        for (const QString& name : QDir(path(QLatin1String(folder))).entryList(QDir::Files))
            after.insert(QString::fromLatin1(folder) + QLatin1Char('/') + name, readFile(path(QString::fromLatin1(folder) + QLatin1Char('/') + name)));
    }
    EXPECT_EQ(after, c.after) << c.what;
}

void moveOver(const QString& input, const QString& aside)
{
    writeFile(aside, "second");
    ASSERT_EQ(::rename(QFile::encodeName(aside).constData(), QFile::encodeName(input).constData()), 0);
}

void writeInPlace(const QString& input, const QString&)
{
    QFile file(input);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("second, written over");
}

// The same number of bytes, the modification time put back: only the inode's change time tells.
// The file system's clock is coarse; the rewrite waits for it to pass the file's change time, so
// that the two cannot share a tick.
void writeInPlaceTimeBack(const QString& input, const QString&)
{
    const QByteArray name = QFile::encodeName(input);
    struct stat before {};
    ASSERT_EQ(::stat(name.constData(), &before), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        return now.tv_sec > before.st_ctim.tv_sec || (now.tv_sec == before.st_ctim.tv_sec && now.tv_nsec > before.st_ctim.tv_nsec);
    }, 5000));
    QFile file(input);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_EQ(file.write("FIRST"), 5);
    file.close();
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, name.constData(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat(name.constData(), &after), 0);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

void removeIt(const QString& input, const QString&) { ASSERT_TRUE(QFile::remove(input)); }

INSTANTIATE_TEST_SUITE_P(
    Cases, HotFolderChangedInput,
    ::testing::Values(
        ChangedInputCase{"moved over, originals kept", true, false, moveOver, "second",
                         {{"out/a.jpg", "corrected first"}, {"originals/a.jpg", "first"}}},
        ChangedInputCase{"moved over, no originals", false, false, moveOver, "second", {{"out/a.jpg", "corrected first"}}},
        ChangedInputCase{"written over in place", true, false, writeInPlace, "second, written over", {{"out/a.jpg", "corrected first"}}},
        ChangedInputCase{"written over in place, time put back", true, false, writeInPlaceTimeBack, "FIRST", {{"out/a.jpg", "corrected first"}}},
        ChangedInputCase{"removed, originals kept", true, false, removeIt, QByteArray(),
                         {{"out/a.jpg", "corrected first"}, {"originals/a.jpg", "first"}}},
        ChangedInputCase{"moved over, then rejected", true, true, moveOver, "second", {{"rejected/a.jpg", "first"}}}));

TEST_F(JobFiles, TargetNewFileKeepsTheInput)
{
    MarkJob job;
    writeFile(path("in/a.jpg"), "input");
    job.setInputFilePath(path("in/a.jpg"));
    job.setOutputFilePath(path("out/a.jpg"));
    workerWrites(job, "corrected");
    job.succeed();
    EXPECT_EQ(job.status(), Job::Status::Succeeded);
    EXPECT_EQ(readFile(path("out/a.jpg")), QByteArray("corrected"));
    EXPECT_EQ(readFile(path("in/a.jpg")), QByteArray("input"));
}

TEST_F(JobFiles, TargetChecksTheOutputBeforeMovingTheOriginal)
{
    MarkJob job;
    writeFile(path("in/a.jpg"), "input");
    job.setInputFilePath(path("in/a.jpg"));
    job.setOutputFilePath(path("in/a.jpg"));
    job.setOriginalFilePath(path("originals/a.jpg"));
    job.succeed();   // no temp file was written
    EXPECT_EQ(job.status(), Job::Status::Failed);
    EXPECT_EQ(readFile(path("in/a.jpg")), QByteArray("input"));
    EXPECT_FALSE(QFile::exists(path("originals/a.jpg")));
}

TEST_F(JobFiles, TargetInPlaceKeepsTheInputWhenItsOriginalCannotBeSaved)
{
    MarkJob job;
    writeFile(path("in/a.jpg"), "input");
    writeFile(path("originals"), "a file where the originals folder should be");
    job.setInputFilePath(path("in/a.jpg"));
    job.setOutputFilePath(path("in/a.jpg"));
    job.setOriginalFilePath(path("originals/a.jpg"));
    workerWrites(job, "corrected");
    job.succeed();
    EXPECT_EQ(job.status(), Job::Status::Failed);
    EXPECT_EQ(readFile(path("in/a.jpg")), QByteArray("input"));
}

TEST_F(JobFiles, TargetInPlaceSavesTheOriginalThenReplacesTheInput)
{
    MarkJob job;
    writeFile(path("in/a.jpg"), "input");
    job.setInputFilePath(path("in/a.jpg"));
    job.setOutputFilePath(path("in/a.jpg"));
    job.setOriginalFilePath(path("originals/a.jpg"));
    workerWrites(job, "corrected");
    job.succeed();
    EXPECT_EQ(job.status(), Job::Status::Succeeded);
    EXPECT_EQ(readFile(path("in/a.jpg")), QByteArray("corrected"));
    EXPECT_EQ(readFile(path("originals/a.jpg")), QByteArray("input"));
}

// In place the input keeps its path until the output takes it: an output that cannot be placed
// (or a stop of the server at that moment) leaves the photograph where the user put it, not only
// in the originals folder.
TEST_F(JobFiles, TargetInPlaceKeepsTheInputAtItsPathUntilTheOutputTakesIt)
{
    const QString input = path("in/a.jpg");
    writeFile(input, "input");
    MarkJob job;
    job.setInputFilePath(input);
    job.setOutputFilePath(input);
    job.setOriginalFilePath(path("originals/a.jpg"));
    JobAssignmentMessage message;
    job.toJobAssignmentMessage(message);
    // A folder where the worker's output should be: it passes the size check, and no rename or
    // copy can put it in the input's place.
    ASSERT_TRUE(QDir().mkpath(message.outputFile() + QStringLiteral("/inside")));
    job.succeed();
    EXPECT_EQ(job.status(), Job::Status::Failed);
    EXPECT_EQ(readFile(input), QByteArray("input"));
    // Its retry saves the original again: no second copy waits in the originals folder.
    EXPECT_TRUE(QDir(path("originals")).entryList(QDir::Files).isEmpty());
}

TEST_F(JobFiles, TargetInPlaceLeavesAFileMovedInWhileItsOriginalWasCopiedToAnotherDisk)
{
    struct stat here {}, shm {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(QFile::encodeName(dir.path()).constData(), &here) != 0 || here.st_dev == shm.st_dev)
        GTEST_SKIP() << "/dev/shm is not a separate file system here";
    QTemporaryDir other(QStringLiteral("/dev/shm/job-test-XXXXXX"));
    ASSERT_TRUE(other.isValid());
    const QString input = other.path() + QStringLiteral("/a.jpg");
    writeFile(input, "input");
    MarkJob job;
    job.setInputFilePath(input);
    job.setOutputFilePath(input);
    job.setOriginalFilePath(path("originals/a.jpg"));
    workerWrites(job, "corrected");
    FileUtils::setAfterCopyForTesting([&] {
        writeFile(other.path() + QStringLiteral("/aside.jpg"), "moved in");
        ASSERT_EQ(::rename(QFile::encodeName(other.path() + QStringLiteral("/aside.jpg")).constData(), QFile::encodeName(input).constData()), 0);
    });
    job.succeed();
    FileUtils::setAfterCopyForTesting(nullptr);
    EXPECT_EQ(job.status(), Job::Status::Failed);
    EXPECT_EQ(readFile(input), QByteArray("moved in"));
    EXPECT_EQ(readFile(path("originals/a.jpg")), QByteArray("input"));
}

// A watched folder the server may read but not write: filing onto another disk copies the input,
// and its removal fails. The input is still there and must not pass for gone, or the channel would
// find it again and correct and file it again for ever.
TEST_F(JobFiles, HotFolderInputThatCannotBeRemovedAfterItsCopyIsNotTakenForGone)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "a folder's permissions do not stop the superuser";
    struct stat here {}, shm {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(QFile::encodeName(dir.path()).constData(), &here) != 0 || here.st_dev == shm.st_dev)
        GTEST_SKIP() << "/dev/shm is not a separate file system here";
    QTemporaryDir other(QStringLiteral("/dev/shm/job-test-XXXXXX"));
    ASSERT_TRUE(other.isValid());
    const QString input = other.path() + QStringLiteral("/in/a.jpg");
    writeFile(input, "input");
    WatchJob job;
    job.setInputFilePath(input);
    job.setOutputFilePath(path("out/a.jpg"));
    job.setOriginalFilePath(path("originals/a.jpg"));
    workerWrites(job, "corrected");
    ASSERT_EQ(::chmod(QFile::encodeName(other.path() + QStringLiteral("/in")).constData(), 0555), 0);
    job.succeed();
    ::chmod(QFile::encodeName(other.path() + QStringLiteral("/in")).constData(), 0755);
    EXPECT_EQ(job.status(), Job::Status::Succeeded);
    EXPECT_EQ(readFile(path("out/a.jpg")), QByteArray("corrected"));
    EXPECT_EQ(readFile(path("originals/a.jpg")), QByteArray("input"));
    EXPECT_EQ(readFile(input), QByteArray("input"));
    EXPECT_FALSE(job.inputLeft());
}

// A name already taken in the originals or rejected folder holds another input's only copy: the
// job takes the first free variant of the name instead.
struct KeepCase {
    const char* what;
    QStringList taken;     // names already in the folder
    const char* expected;  // the name the input's bytes end up under
};

class TargetKeepsTakenNames : public ::testing::TestWithParam<KeepCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        jobtemp::setFolder(path("tmp"));
        QDir().mkpath(path("tmp"));
    }
    void TearDown() override { jobtemp::setFolder(QString()); }
    QString path(const QString& rel) const { return dir.path() + QLatin1Char('/') + rel; }
    QTemporaryDir dir;
};

TEST_P(TargetKeepsTakenNames, InTheOriginalsFolder)
{
    const KeepCase c = GetParam();
    for (const QString& name : c.taken)
        writeFile(path("originals/") + name, "another input's original " + name.toUtf8());
    MarkJob job;
    writeFile(path("in/IMG_0001.jpg"), "input");
    job.setInputFilePath(path("in/IMG_0001.jpg"));
    job.setOutputFilePath(path("in/IMG_0001.jpg"));
    job.setOriginalFilePath(path("originals/IMG_0001.jpg"));
    JobAssignmentMessage message;
    job.toJobAssignmentMessage(message);
    writeFile(message.outputFile(), "corrected");
    job.succeed();
    EXPECT_EQ(job.status(), Job::Status::Succeeded);
    EXPECT_EQ(readFile(path("originals/") + c.expected), QByteArray("input")) << c.what;
    for (const QString& name : c.taken)
        EXPECT_EQ(readFile(path("originals/") + name), "another input's original " + name.toUtf8()) << c.what;
    EXPECT_EQ(readFile(path("in/IMG_0001.jpg")), QByteArray("corrected"));
}

TEST_P(TargetKeepsTakenNames, InTheRejectedFolder)
{
    const KeepCase c = GetParam();
    for (const QString& name : c.taken)
        writeFile(path("rejected/") + name, "another rejected input " + name.toUtf8());
    MarkJob job;
    writeFile(path("in/IMG_0001.jpg"), "input");
    job.setInputFilePath(path("in/IMG_0001.jpg"));
    job.setOutputFilePath(path("out/IMG_0001.jpg"));
    job.setRejectedFilePath(path("rejected/IMG_0001.jpg"));
    job.reject();
    EXPECT_EQ(readFile(path("rejected/") + c.expected), QByteArray("input")) << c.what;
    for (const QString& name : c.taken)
        EXPECT_EQ(readFile(path("rejected/") + name), "another rejected input " + name.toUtf8()) << c.what;
    EXPECT_FALSE(QFile::exists(path("in/IMG_0001.jpg")));
}

// A file passed through unchanged leaves its folder for the output: a file already under the
// output's name (another folder's namesake, or one filed by an earlier run) may be the only copy of
// another input.
TEST_P(TargetKeepsTakenNames, InTheOutputFolderWhenPassedThrough)
{
    const KeepCase c = GetParam();
    for (const QString& name : c.taken)
        writeFile(path("out/") + name, "another input passed through " + name.toUtf8());
    MarkJob job;
    job.setReplacesInput(false);
    writeFile(path("in/IMG_0001.jpg"), "input");
    job.setInputFilePath(path("in/IMG_0001.jpg"));
    job.setOutputFilePath(path("out/IMG_0001.jpg"));
    job.skip();
    EXPECT_EQ(job.status(), Job::Status::Skipped) << c.what;
    EXPECT_EQ(readFile(path("out/") + c.expected), QByteArray("input")) << c.what;
    for (const QString& name : c.taken)
        EXPECT_EQ(readFile(path("out/") + name), "another input passed through " + name.toUtf8()) << c.what;
    EXPECT_FALSE(QFile::exists(path("in/IMG_0001.jpg")));
}

INSTANTIATE_TEST_SUITE_P(
    Names, TargetKeepsTakenNames,
    ::testing::Values(KeepCase{"free name", {}, "IMG_0001.jpg"},
                      KeepCase{"name taken", {"IMG_0001.jpg"}, "IMG_0001 (2).jpg"},
                      KeepCase{"name and first variant taken", {"IMG_0001.jpg", "IMG_0001 (2).jpg"}, "IMG_0001 (3).jpg"},
                      KeepCase{"other names only", {"IMG_0002.jpg", "IMG_0001.png"}, "IMG_0001.jpg"}));

// The same file passed through again (sent twice) takes its own earlier place: nothing is lost.
TEST_F(JobFiles, TargetPassesTheSameBytesThroughOntoTheirOwnName)
{
    writeFile(path("out/scan.tif"), "scan");
    MarkJob job;
    job.setReplacesInput(false);
    writeFile(path("in/scan.tif"), "scan");
    job.setInputFilePath(path("in/scan.tif"));
    job.setOutputFilePath(path("out/scan.tif"));
    job.skip();
    EXPECT_EQ(job.status(), Job::Status::Skipped);
    EXPECT_EQ(QDir(path("out")).entryList(QDir::Files), QStringList{"scan.tif"});
    EXPECT_EQ(readFile(path("out/scan.tif")), QByteArray("scan"));
}

TEST_F(JobFiles, TargetNamesEveryFreeVariantOfANameWithoutSuffix)
{
    for (int i = 0; i < 3; ++i) {
        MarkJob job;
        writeFile(path("in/README"), QByteArray::number(i));
        job.setInputFilePath(path("in/README"));
        job.setOutputFilePath(path("out/README"));
        job.setRejectedFilePath(path("rejected/README"));
        job.reject();
    }
    EXPECT_EQ(QDir(path("rejected")).entryList(QDir::Files, QDir::Name), (QStringList{"README", "README (2)", "README (3)"}));
    EXPECT_EQ(readFile(path("rejected/README (3)")), QByteArray("2"));
}

// The worker writes its temporary output for the server's user alone; once the output is in place
// it has the mode the server's umask gives any new file.
TEST_F(JobFiles, PlacedOutputsGetTheModeOfANewFileUnderTheUmask)
{
    const mode_t before = ::umask(027);
    for (bool hotFolder : {false, true}) {
        std::unique_ptr<Job> job;
        if (hotFolder)
            job = std::make_unique<WatchJob>();
        else
            job = std::make_unique<MarkJob>();
        const QString name = hotFolder ? QStringLiteral("hot.jpg") : QStringLiteral("target.jpg");
        writeFile(path("in/") + name, "input");
        job->setInputFilePath(path("in/") + name);
        job->setOutputFilePath(path("out/") + name);
        JobAssignmentMessage message;
        job->toJobAssignmentMessage(message);
        writeFile(message.outputFile(), "corrected");
        ASSERT_TRUE(QFile::setPermissions(message.outputFile(), QFile::ReadOwner | QFile::WriteOwner));
        job->succeed();
        EXPECT_EQ(job->status(), Job::Status::Succeeded);
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path("out/") + name).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << name.toStdString();
    }
    ::umask(before);
}

}  // namespace
