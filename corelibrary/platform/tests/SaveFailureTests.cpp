// Every failure of a save is a negative status with a log line, and leaves neither an output nor a
// temporary file: never 0 with no file, never an uncorrected image written as a success (an image
// too small for the engine to analyse is the one that is written as it came, and said so).
#include "PlatformTestSupport.h"

#include "document/QLMVParams.h"
#include "imageio/ImageIO.h"
#include "platform/BitmapUtils.h"
#include "platform/QLMVPlatform.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platformtest;

namespace {

QStringList filesIn(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// A library folder holding links to some of the built libraries.
QString libraryFolderWith(const QTemporaryDir& dir, const QStringList& names, const QString& from)
{
    const QString folder = dir.filePath(QStringLiteral("lib"));
    QDir().mkpath(folder);
    for (const QString& n : names)
        QFile::link(from + QStringLiteral("/") + n, folder + QStringLiteral("/") + n);
    return folder;
}

TEST(SaveFailures, MissingLibrariesFailLoadAndProcessAndNameTheFile)
{
    const struct {
        const char* present;
        const char* missing;
    } cases[] = {{"libLumivoPro.so", "libRedEye.so"}, {"libRedEye.so", "libLumivoPro.so"}};
    for (const auto& c : cases) {
        QTemporaryDir dir;
        const QString in = dir.filePath(QStringLiteral("in.jpg")), out = dir.filePath(QStringLiteral("out.jpg"));
        ASSERT_TRUE(writeJpegWithMetadata(photo(QStringLiteral("coffee.jpg")), in));
        JobSetup job;
        job.libraryFolder = libraryFolderWith(dir, {QString::fromLatin1(c.present)}, QStringLiteral(LUMIVO_LIB_DIR));
        LogCapture log;
        int load = 0;
        EXPECT_EQ(runJob(in, out, job, &load), -1) << c.missing;
        EXPECT_EQ(load, -1);
        EXPECT_TRUE(log.text().contains(QString::fromLatin1(c.missing))) << log.text().toStdString();
        EXPECT_FALSE(QFile::exists(out));
    }
}

TEST(SaveFailures, UnknownExtensionsBecomeJpegAtTheFaceAndAreRefusedBelowIt)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.jpg"));
    ASSERT_TRUE(writeJpegWithMetadata(photo(QStringLiteral("coffee.jpg")), in));
    // The Qt face names a JPEG for a suffix the encoders do not write, using the file name's own suffix.
    QDir().mkpath(dir.filePath(QStringLiteral("out.v2")));
    JobSetup job;
    ASSERT_EQ(runJob(in, dir.filePath(QStringLiteral("out.v2/img")), job), 0);
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("out.v2/img.jpg"))));
    ASSERT_EQ(runJob(in, dir.filePath(QStringLiteral("x.webp")), job), 0);
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("x.jpg"))));

    // The platform interface itself writes nothing for an extension without an encoder.
    QLMVPlatform platform(QLMVPlatform::NoPrecalc);
    QLMVParams params(4);
    params.params[0] = job.layer;
    LMVParamsStack stack;
    params.ToLMVParamsStack(&stack);
    LogCapture log;
    const QString webp = dir.filePath(QStringLiteral("y.webp"));
    EXPECT_EQ(platform.platform()->ProcessImageFromPath(in.toUtf8().constData(), webp.toUtf8().constData(), &stack,
                                                        true, &job.save, &job.crop, false, "", nullptr, nullptr,
                                                        nullptr, 1, 1, nullptr, nullptr, nullptr, nullptr),
              -1);
    EXPECT_TRUE(log.text().contains(QStringLiteral("webp")));
    EXPECT_FALSE(QFile::exists(webp));
}

// The engine analyses nothing under 32 pixels on a side (an icon, a thumbnail): such an image is
// written as it came and the save succeeds, saying that it wrote it uncorrected, so that its
// caller does not report it as corrected. From 32 pixels on each side images are corrected.
TEST(SaveFailures, ImagesUnder32PixelsOnASideAreWrittenUncorrected)
{
    const struct {
        int width, height;
        bool corrected;
    } cases[] = {{1, 1, false}, {20, 20, false}, {31, 31, false}, {200, 2, false}, {3, 500, false}, {32, 32, true}};
    for (const auto& c : cases) {
        const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height);
        QTemporaryDir dir;
        const QString in = dir.filePath(QStringLiteral("in.png")), out = dir.filePath(QStringLiteral("out.png"));
        const QImage source = photo(QStringLiteral("coffee.jpg"))
                                  .scaled(c.width, c.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                  .convertToFormat(QImage::Format_RGB888);
        ASSERT_TRUE(source.save(in, "PNG")) << name;
        JobSetup job;
        LogCapture log;
        ASSERT_EQ(runJob(in, out, job), 0) << name << ": " << log.text().toStdString();
        EXPECT_FALSE(log.text().contains(QStringLiteral("correction failed"))) << name;
        const QImage written(out);
        ASSERT_EQ(written.size(), source.size()) << name;
        EXPECT_EQ(filesIn(dir.path()), (QStringList{QStringLiteral("in.png"), QStringLiteral("out.png")})) << name;
        if (c.corrected) {
            EXPECT_TRUE(BitmapUtils::lastUncorrected().isEmpty()) << name;
            continue;
        }
        EXPECT_EQ(written.convertToFormat(QImage::Format_RGB888), source) << name << ": the pixels as they came";
        EXPECT_EQ(BitmapUtils::lastUncorrected(),
                  QStringLiteral("%1 x %2 pixels, under 32 on a side").arg(c.width).arg(c.height))
            << name;
        EXPECT_TRUE(log.text().contains(QStringLiteral("written uncorrected"))) << name;
    }
}

// Runs one job in a child process whose files may not grow beyond `limit` bytes: a full disk.
int jobWithFileSizeLimit(const QString& in, const QString& out, rlim_t limit)
{
    const pid_t pid = fork();
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails with EFBIG instead of killing
        rlimit rl{limit, limit};
        setrlimit(RLIMIT_FSIZE, &rl);
        JobSetup job;
        LogCapture log;
        const int status = runJob(in, out, job);
        const bool logged = log.text().contains(QStringLiteral("Write file"));
        _exit(status == -1 && logged ? 0 : status == 0 ? 1 : 2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(SaveFailures, EachFailureIsNegativeLoggedAndLeavesNoFile)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.jpg"));
    ASSERT_TRUE(writeJpegWithMetadata(photo(QStringLiteral("coffee.jpg")), in));

    struct Case {
        const char* name;
        QString input;
        QString output;
        QString libraryFolder;
        const char* logged;
    };
    QTemporaryDir failingLib;
    const QString failing =
        libraryFolderWith(failingLib, {QStringLiteral("libRedEye.so")}, QStringLiteral(LUMIVO_LIB_DIR));
    QFile::link(QStringLiteral(LUMIVO_FAILING_ENGINE_DIR "/libLumivoPro.so"), failing + QStringLiteral("/libLumivoPro.so"));
    // The merge target is a folder: the encoded file cannot be renamed over it.
    QDir().mkpath(dir.filePath(QStringLiteral("merge/out.jpg")));
    const QString notImage = dir.filePath(QStringLiteral("text.jpg"));
    {
        QFile text(notImage);
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("not a photograph\n");
    }
    const Case cases[] = {
        {"engine failure", in, dir.filePath(QStringLiteral("engine/out.jpg")), failing, "correction failed"},
        {"merge failure", in, dir.filePath(QStringLiteral("merge/out.jpg")), QString(), "merge"},
        {"unreadable input", dir.filePath(QStringLiteral("missing.jpg")), dir.filePath(QStringLiteral("none/out.jpg")),
         QString(), "file open failed"},
        // The status says only -1: the log names the file and the decoder's reason.
        {"not an image", notImage, dir.filePath(QStringLiteral("text/out.jpg")), QString(),
         "text.jpg: unrecognised image data"},
        {"over the decoding limit", in, dir.filePath(QStringLiteral("limit/out.jpg")), QString(),
         "exceeds the decoding limit"},
    };
    const imageio::Limits usual = imageio::limits();
    for (const Case& c : cases) {
        // The coffee photograph is far under the usual limit; the limit is brought under it instead.
        if (QLatin1String(c.name) == QLatin1String("over the decoding limit"))
            imageio::setLimits({1000, usual.maxDimension});
        QDir().mkpath(QFileInfo(c.output).absolutePath());
        const QStringList before = filesIn(QFileInfo(c.output).absolutePath());
        JobSetup job;
        job.libraryFolder = c.libraryFolder;
        LogCapture log;
        EXPECT_LT(runJob(c.input, c.output, job), 0) << c.name;
        EXPECT_TRUE(log.text().contains(QLatin1String(c.logged))) << c.name << ": " << log.text().toStdString();
        EXPECT_EQ(filesIn(QFileInfo(c.output).absolutePath()), before) << c.name << ": no output, no temporary file";
        imageio::setLimits(usual);
    }

    // A full disk: the output folder stays empty.
    const QString full = dir.filePath(QStringLiteral("full"));
    QDir().mkpath(full);
    EXPECT_EQ(jobWithFileSizeLimit(in, full + QStringLiteral("/out.tif"), 4096), 0);
    EXPECT_TRUE(filesIn(full).isEmpty()) << filesIn(full).join(QLatin1Char(' ')).toStdString();
}

} // namespace

TEST(SaveFailures, AFailedLoadLogsTheFileAndTheDecodersReason)
{
    QTemporaryDir dir;
    const QString text = dir.filePath(QStringLiteral("text.jpg")), photograph = dir.filePath(QStringLiteral("in.jpg"));
    {
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a photograph\n");
    }
    ASSERT_TRUE(writeJpegWithMetadata(photo(QStringLiteral("coffee.jpg")), photograph));
    const imageio::Limits usual = imageio::limits();
    const struct {
        QString input;
        imageio::Limits limits;
        QString logged;
    } cases[] = {
        {text, usual, text + QStringLiteral(": unrecognised image data")},
        {photograph, {1000, usual.maxDimension}, photograph + QStringLiteral(": image of ")},
    };
    for (const auto& c : cases) {
        imageio::setLimits(c.limits);
        QLMVPlatform platform(QLMVPlatform::NoPrecalc);
        LogCapture log;
        EXPECT_NE(platform.loadImageFromFile(c.input, nullptr, 2400, nullptr, nullptr, nullptr), 0);
        imageio::setLimits(usual);
        EXPECT_TRUE(log.text().contains(c.logged)) << c.logged.toStdString() << " in: " << log.text().toStdString();
    }
}
