// Images corrected by the real tonewright over its socket with the test's preset from the private
// home, compared with the platform's own correction of the same file in this process; and the
// endings of a job that the correction decides.

#include "WorkerFixtures.h"
#include "WorkerProcess.h"

#include "TestImages.h"
#include "pdf_fixtures.h"

#include "document/QLMVParams.h"
#include "imageio/ImageIO.h"
#include "platform/QLMVPlatform.h"
#include "presets/PresetFile.h"
#include "presets/PresetGroup.h"
#include "testsupport/TestPhotos.h"

#include <QCryptographicHash>
#include <QImage>

#include <algorithm>
#include <cstring>

#include <sys/stat.h>

#include <turbojpeg.h>

namespace {

using Codes = std::vector<std::string>;
using namespace workerfixtures;

imageio::ImageRef decodeFile(const QString& path)
{
    auto source = imageio::ImageSource::createWithFile(QFile::encodeName(path).toStdString());
    return source ? source->createImage() : nullptr;
}

bool samePixels(const imageio::ImageRef& a, const imageio::ImageRef& b)
{
    return a && b && a->width == b->width && a->height == b->height && a->bitsPerComponent == b->bitsPerComponent
           && a->samplesPerPixel == b->samplesPerPixel && a->pixels == b->pixels;
}

// Mean absolute difference of two decoded images of one layout, in the images' own sample units.
double meanDifference(const imageio::ImageRef& a, const imageio::ImageRef& b)
{
    if (!a || !b || a->pixels.size() != b->pixels.size() || a->bitsPerComponent != b->bitsPerComponent)
        return -1.0;
    double sum = 0.0;
    size_t count = 0;
    if (a->bitsPerComponent == 16) {
        const auto* pa = reinterpret_cast<const uint16_t*>(a->pixels.data());
        const auto* pb = reinterpret_cast<const uint16_t*>(b->pixels.data());
        count = a->pixels.size() / 2;
        for (size_t i = 0; i < count; ++i)
            sum += std::abs(int(pa[i]) - int(pb[i]));
    } else {
        count = a->pixels.size();
        for (size_t i = 0; i < count; ++i)
            sum += std::abs(int(a->pixels[i]) - int(b->pixels[i]));
    }
    return count ? sum / double(count) : -1.0;
}

// A photograph as a 16-bit RGB TIFF.
bool writeSixteenBitTiff(const QString& path)
{
    const imageio::ImageRef eight = decodeFile(QString::fromStdString(lumivo::testsupport::photoPath("chelsea.jpg")));
    if (!eight || eight->bitsPerComponent != 8 || eight->samplesPerPixel != 3)
        return false;
    std::vector<uint8_t> wide(size_t(eight->width) * eight->height * 3 * 2);
    auto* samples = reinterpret_cast<uint16_t*>(wide.data());
    for (int y = 0; y < eight->height; ++y)
        for (int x = 0; x < eight->width * 3; ++x)
            samples[size_t(y) * eight->width * 3 + x] = uint16_t(eight->pixels[y * eight->bytesPerRow + x] * 257);
    const imageio::ImageRef image =
        imageio::createImage(wide.data(), eight->width, eight->height, 16, 3, size_t(eight->width) * 6,
                             imageio::ColorModel::RGB, imageio::AlphaInfo::None, eight->space);
    auto destination = imageio::ImageDestination::createWithFile(path.toStdString(), imageio::kTypeTIFF);
    if (!image || !destination)
        return false;
    destination->addImage(image, imageio::Properties());
    return destination->finalize();
}

class WorkerCorrectionTest : public WorkerProcessTest
{
protected:
    // The platform's own correction of `input` into `output` with the test preset, as the worker
    // runs it for a job with that preset: layer 0 folded with an empty detection, no faces, the
    // job's save settings (colour space `colourSpace`), the whole image.
    int correctInProcess(const QString& input, const QString& output, int colourSpace = 0)
    {
        PresetFile file = PresetFile::fromFile(Environment::presetsLocation() + "/Tests.preset", false, false, false);
        if (file.groups().isEmpty() || file.groups().first()->presets().isEmpty())
            return -100;
        QLMVParams params(*file.groups().first()->presets().first()->paramsStack());
        qDeleteAll(file.groups());

        QLMVPlatform platform(QLMVPlatform::SingleThreaded);
        QLMVAIDetection detection;
        detection.sceneCategory = -1;
        platform.updateLmvParamsForApply(&params.params[0], detection);
        platform.setDetectionFacemesh(0, nullptr, nullptr, 478, 0);
        LMVSaveSettings save{};
        save.fJpegQuality = 0.93f;
        save.depth = 2;
        save.iColorSpace = colourSpace;
        LMVCropSettings crop{false, false, 0.0f, 0.5f, 0.5f, 1.0f, 1.0f, 0.0f};
        std::unique_ptr<LMVDetector> detector(QLMVPlatform::defaultDetector());
        detector->sceneLabel = -1;
        return platform.processImageFromPath(input, output, &params, true, &save, &crop, false,
                                             QStringLiteral("Lumivo Fleetrun v6.2.0.3399"), nullptr, 1, 1, nullptr,
                                             nullptr, {}, detector.get());
    }
};

struct FailureCase {
    const char* name;
    std::function<void(JobAssignmentMessage&)> change;
    const char* error;   // %1 stands for the input path
};

} // namespace

TEST_F(WorkerCorrectionTest, CorrectsAJpegAndASixteenBitTiffAsThePlatformDoes)
{
    const QString jpeg = path("in/coffee.jpg");
    ASSERT_TRUE(writeFile(jpeg, bytes(photo("coffee.jpg").bytes)));
    const QString tiff = path("in/chelsea.tif");
    ASSERT_TRUE(writeSixteenBitTiff(tiff));
    startLinked();
    for (const QString& input : {jpeg, tiff}) {
        const QByteArray before = readFile(input);
        const QString output = path("out/") + QFileInfo(input).fileName();
        const size_t from = runJob(job(input, output));
        EXPECT_EQ(server().codes(from), (Codes{"W1", "J2", "J3", "W0"})) << input.toStdString();
        const imageio::ImageRef corrected = decodeFile(output);
        ASSERT_TRUE(corrected) << output.toStdString();
        EXPECT_EQ(corrected->bitsPerComponent, input == tiff ? 16 : 8);

        const QString reference = path("reference/") + QFileInfo(input).fileName();
        ASSERT_TRUE(QDir().mkpath(path("reference")));
        ASSERT_EQ(correctInProcess(input, reference), 0);
        EXPECT_TRUE(samePixels(corrected, decodeFile(reference))) << input.toStdString();
        // Corrected, not copied: well beyond what re-encoding alone changes.
        const double unit = input == tiff ? 257.0 : 1.0;
        EXPECT_GT(meanDifference(corrected, decodeFile(input)) / unit, 2.0) << input.toStdString();
        EXPECT_EQ(readFile(input), before);
    }
    EXPECT_TRUE(QDir(tmp()).entryList(QDir::Files).isEmpty()) << QDir(tmp()).entryList(QDir::Files).join(", ").toStdString();
}

// A photograph that carries a profile is read in that space by the worker: written as sRGB for
// colour space 0, and in its own space with its own profile for colour space 3, as the platform
// writes it in this process. The Adobe RGB and Display P3 files are the sRGB-tagged file retagged.
TEST_F(WorkerCorrectionTest, EmbeddedProfilesAreHonouredInBothOutputColourSpaces)
{
    const std::vector<uint8_t> plain = photo("coffee.jpg").bytes;
    const std::vector<uint8_t> srgbTagged = lumivo::testsupport::withIccProfile(plain, lumivo::testsupport::tabulatedSRGBProfile());
    struct Case {
        const char* name;
        std::vector<uint8_t> icc; // empty: the file as it is
        bool wide;                // a space wider than sRGB, whose colours the reading changes
    };
    const Case cases[] = {{"untagged", {}, false},
                          {"srgb", lumivo::testsupport::tabulatedSRGBProfile(), false},
                          {"adobe", lumivo::testsupport::adobeRGBProfile(), true},
                          {"p3", lumivo::testsupport::displayP3Profile(), true}};
    startLinked();
    ASSERT_TRUE(QDir().mkpath(path("reference")));
    imageio::ImageRef untaggedInSRGB;
    for (const Case& c : cases) {
        const QString input = path("in/%1.jpg").arg(QLatin1String(c.name));
        const std::vector<uint8_t> data = c.icc.empty() ? plain : lumivo::testsupport::withIccProfile(srgbTagged, c.icc);
        ASSERT_TRUE(writeFile(input, bytes(data))) << c.name;
        const imageio::ImageRef source = decodeFile(input);
        ASSERT_TRUE(source && source->space) << c.name;
        if (!c.icc.empty()) {
            EXPECT_TRUE(source->space->iccData() == c.icc) << c.name << " reads as " << source->space->name();
        }
        const bool wide = c.wide;
        for (const int colourSpace : {0, 3}) {
            SCOPED_TRACE(std::string(c.name) + " colour space " + std::to_string(colourSpace));
            const QString output = path("out/%1-%2.jpg").arg(QLatin1String(c.name)).arg(colourSpace);
            JobAssignmentMessage j = job(input, output);
            j.setColorSpaceMode(colourSpace);
            const size_t from = runJob(j);
            EXPECT_EQ(server().codes(from), (Codes{"W1", "J2", "J3", "W0"}));
            const imageio::ImageRef corrected = decodeFile(output);
            ASSERT_TRUE(corrected && corrected->space);
            if (colourSpace == 3 && wide)
                EXPECT_TRUE(corrected->space->iccData() == c.icc) << "written as " << corrected->space->name();
            else
                EXPECT_TRUE(corrected->space->equals(*imageio::ColorSpace::sRGB())) << "written as " << corrected->space->name();
            const QString reference = path("reference/%1-%2.jpg").arg(QLatin1String(c.name)).arg(colourSpace);
            ASSERT_EQ(correctInProcess(input, reference, colourSpace), 0);
            EXPECT_TRUE(samePixels(corrected, decodeFile(reference)));
            if (colourSpace == 0 && !c.icc.empty() && !wide) {
                EXPECT_LT(meanDifference(corrected, untaggedInSRGB), 1.0) << "sRGB tagged or not is one photograph";
            }
            if (colourSpace == 0 && wide) {
                EXPECT_GT(meanDifference(corrected, untaggedInSRGB), 3.0) << "the same coded pixels in a wider space";
            }
            if (colourSpace == 0 && c.icc.empty())
                untaggedInSRGB = corrected;
        }
    }
}

// The server puts the output in the shared temporary folder; until the server moves it into place
// it is nobody's business but the server's user's, whatever the umask would allow.
TEST_F(WorkerCorrectionTest, TheOutputIsPrivateWhileItIsTheWorkers)
{
    const QString input = path("in/coffee.jpg");
    ASSERT_TRUE(writeFile(input, bytes(photo("coffee.jpg").bytes)));
    const mode_t before = ::umask(002);
    startLinked();
    ::umask(before);
    const QString output = path("out/coffee.jpg");
    const size_t from = runJob(job(input, output));
    EXPECT_EQ(server().codes(from), (Codes{"W1", "J2", "J3", "W0"}));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(output).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(decodeFile(output));
}

// Icons and thumbnails in a batch: too small for the engine to analyse, they are skipped with a line
// that says why, so that the server files them as they came rather than as corrected images.
TEST_F(WorkerCorrectionTest, ImagesTooSmallToAnalyseAreSkipped)
{
    startLinked();
    for (const QSize size : {QSize(1, 1), QSize(24, 24), QSize(400, 3)}) {
        const QString name = QStringLiteral("small-%1x%2.png").arg(size.width()).arg(size.height());
        const QString input = path("in/") + name;
        ASSERT_TRUE(QDir().mkpath(path("in")));
        const QImage source = QImage::fromData(bytes(photo("coffee.jpg").bytes))
                                  .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                  .convertToFormat(QImage::Format_RGB888);
        ASSERT_TRUE(source.save(input, "PNG"));
        const QByteArray original = readFile(input);
        const QString output = path("out/") + name;
        const size_t from = runJob(job(input, output));
        EXPECT_EQ(server().codes(from), (Codes{"W1", "J2", "J7", "W0"})) << name.toStdString();
        const JobStatusMessage* status = server().lastJobStatus();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->logMessage(),
                  QStringLiteral("Skipping image of %1 x %2 pixels, under 32 on a side, too small to correct, keeping "
                                 "original: '%3'")
                      .arg(size.width())
                      .arg(size.height())
                      .arg(input));
        EXPECT_FALSE(QFileInfo::exists(output)) << name.toStdString();
        EXPECT_EQ(readFile(input), original) << name.toStdString();
    }
    EXPECT_TRUE(QDir(tmp()).entryList(QDir::Files).isEmpty()) << QDir(tmp()).entryList(QDir::Files).join(", ").toStdString();
}

// Only a file's first image is corrected and written: a file of several pages or frames is passed
// over whole (the server then files it as it came) rather than coming out as its first image
// alone; a TIFF whose other directory is only a thumbnail of its page is corrected as before.
TEST_F(WorkerCorrectionTest, AFileOfSeveralImagesIsLeftWholeAndAPageWithAThumbnailIsCorrected)
{
    ASSERT_TRUE(QDir().mkpath(path("in")));
    startLinked();
    const struct {
        const char* name;
        QByteArray data;
        const char* ending;
    } inputs[] = {{"pages.tif", bytes(testimages::tiffOfPages(3)), "J7"},
                  {"moving.gif", bytes(testimages::gifOfImages(2)), "J7"},
                  {"moving.png", bytes(testimages::animatedPng(2)), "J7"},
                  {"burst.heic", bytes(testimages::heicOfImages(2, false)), "J7"},
                  {"page-and-thumbnail.tif", bytes(testimages::tiffOfPages(2, true)), "J3"}};
    for (const auto& in : inputs) {
        ASSERT_FALSE(in.data.isEmpty()) << in.name;
        const QString input = path("in/") + in.name, output = path("out/") + in.name;
        ASSERT_TRUE(writeFile(input, in.data));
        const size_t from = runJob(job(input, output));
        EXPECT_EQ(server().codes(from), (Codes{"W1", "J2", in.ending, "W0"})) << in.name;
        EXPECT_EQ(readFile(input), in.data) << in.name;
        EXPECT_EQ(QFileInfo::exists(output), std::string(in.ending) == "J3") << in.name;
        if (std::string(in.ending) == "J7")
            EXPECT_TRUE(server().lastJobStatus()->logMessage().startsWith(QStringLiteral("Skipping file of ")))
                << in.name;
    }
    EXPECT_TRUE(stderrText().contains("Skipping file of 3 images, keeping original:")) << stderrText().toStdString();
    EXPECT_TRUE(stderrText().contains("Skipping file of 2 images, keeping original:"));
}

// A partly transparent PNG is corrected as the same photograph opaque, by its straight colours at
// the precision of its file (not by colours weighted by the coverage into 8 bits, which keep 27
// levels at a coverage of 26), and keeps its coverage: its output holds the opaque photograph's
// output as a file of that coverage holds it.
TEST_F(WorkerCorrectionTest, APartlyTransparentPngIsCorrectedAsTheSamePhotographOpaque)
{
    const QImage photograph = QImage::fromData(bytes(photo("chelsea.jpg").bytes)).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(photograph.isNull());
    ASSERT_TRUE(QDir().mkpath(path("in")));
    startLinked();
    const auto correct = [&](int coverage) {
        QImage covered = photograph;
        for (int y = 0; y < covered.height(); ++y) {
            QRgb* row = reinterpret_cast<QRgb*>(covered.scanLine(y));
            for (int x = 0; x < covered.width(); ++x)
                row[x] = qRgba(qRed(row[x]), qGreen(row[x]), qBlue(row[x]), coverage);
        }
        const QString name = QStringLiteral("chelsea-%1.png").arg(coverage);
        const QString input = path("in/") + name, output = path("out/") + name;
        EXPECT_TRUE(covered.save(input, "PNG"));
        const size_t from = runJob(job(input, output));
        EXPECT_EQ(server().codes(from), (Codes{"W1", "J2", "J3", "W0"})) << name.toStdString();
        return decodeFile(output);
    };
    const imageio::ImageRef opaque = correct(255);
    ASSERT_TRUE(opaque);
    ASSERT_EQ(opaque->bitsPerComponent, 8);
    const int opaqueStep = opaque->samplesPerPixel; // with or without its full alpha
    for (const int coverage : {128, 26}) {
        const imageio::ImageRef partial = correct(coverage);
        ASSERT_TRUE(partial);
        ASSERT_EQ(partial->samplesPerPixel, 4);
        ASSERT_EQ(partial->bitsPerComponent, 8);
        ASSERT_EQ(partial->alpha, imageio::AlphaInfo::Last);
        ASSERT_EQ(partial->width, opaque->width);
        ASSERT_EQ(partial->height, opaque->height);
        double sum = 0.0;
        bool coverageKept = true;
        for (int y = 0; y < partial->height; ++y) {
            const uint8_t* p = partial->pixels.data() + size_t(y) * partial->bytesPerRow;
            const uint8_t* o = opaque->pixels.data() + size_t(y) * opaque->bytesPerRow;
            for (int x = 0; x < partial->width; ++x) {
                coverageKept &= p[x * 4 + 3] == coverage;
                for (int k = 0; k < 3; ++k) {
                    // The opaque colour weighted in 8 bits by the coverage, as the save does, and
                    // straightened again, as the PNG holds it.
                    const int weighted = (o[x * opaqueStep + k] * coverage + 127) / 255;
                    const int held = std::min(255, (weighted * 255 + coverage / 2) / coverage);
                    sum += std::abs(int(p[x * 4 + k]) - held);
                }
            }
        }
        EXPECT_TRUE(coverageKept) << "coverage " << coverage;
        EXPECT_LT(sum / (3.0 * partial->width * partial->height), 0.05) << "coverage " << coverage;
    }
    EXPECT_TRUE(QDir(tmp()).entryList(QDir::Files).isEmpty()) << QDir(tmp()).entryList(QDir::Files).join(", ").toStdString();
}

TEST_F(WorkerCorrectionTest, JobsTheWorkerCannotCorrectFailWithTheirText)
{
    const QString input = path("in/coffee.jpg");
    ASSERT_TRUE(writeFile(input, bytes(photo("coffee.jpg").bytes)));
    // A JPEG cut after its frame header: three components, but no picture to decode.
    const QString broken = path("in/broken.jpg");
    ASSERT_TRUE(writeFile(broken, bytes(photo("coffee.jpg").bytes).left(700)));
    const FailureCase cases[] = {
        {"broken file", [&](JobAssignmentMessage& j) { j.setInputFile(broken); },
         "Image processing failed with status -1 for '%1': JPEG: premature end of data - Err1326"},
        {"unknown preset", [](JobAssignmentMessage& j) { j.setPreset("Tests", "Nothing"); },
         "Preset 'Nothing' not found in group 'Tests' - Err1323"},
        {"unknown group", [](JobAssignmentMessage& j) { j.setPreset("Nowhere", "Test"); },
         "Preset 'Test' not found in group 'Nowhere' - Err1323"},
        {"unknown scene group",
         [](JobAssignmentMessage& j) {
             j.setPreset("Nowhere", "Test");
             j.setUseScenePreset(true);
         },
         "Preset group 'Nowhere' not found - Err1324"},
        {"unknown crop preset",
         [](JobAssignmentMessage& j) {
             j.setUseCropPreset(true);
             j.setCropPresetName("5x7 nowhere");
         },
         "Crop preset '5x7 nowhere' not found - Err1322"},
    };
    startLinked();
    for (const FailureCase& c : cases) {
        JobAssignmentMessage j = job(input, path("out/x.jpg"));
        c.change(j);
        const size_t from = runJob(j);
        EXPECT_EQ(server().codes(from), (Codes{"W1", "J2", "J4", "W0"})) << c.name;
        const JobStatusMessage* status = server().lastJobStatus();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->errorString().toStdString(), QString::fromUtf8(c.error).arg(j.inputFile()).toStdString()) << c.name;
        EXPECT_FALSE(QFileInfo::exists(path("out/x.jpg"))) << c.name;
    }
}

// Another account that made the output's name first, as its own file or as a link, gets nothing:
// the worker writes neither into nor over what it did not make, and the photograph is not
// corrected, with a line that names the output.
TEST_F(WorkerCorrectionTest, AnOutputNameAnotherAccountMadeFirstIsNeitherWrittenNorReplaced)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "files of another user need root";
    constexpr uid_t nobody = 65534;
    const QString input = path("in/private.jpg");
    ASSERT_TRUE(writeFile(input, bytes(photo("coffee.jpg").bytes)));
    ASSERT_EQ(::chmod(QFile::encodeName(input).constData(), 0600), 0);
    const QString rootOnly = path("root-only.txt");
    ASSERT_TRUE(writeFile(rootOnly, "root's"));
    ASSERT_EQ(::chmod(QFile::encodeName(rootOnly).constData(), 0600), 0);
    QDir().mkpath(path("out"));
    struct Case {
        const char* what;
        const char* name;
        bool link;
    };
    const Case cases[] = {{"a file of another account's, open to all", "theirs.jpg", false},
                          {"a link to a file only root may read", "link.jpg", true}};
    startLinked();
    for (const Case& c : cases) {
        const QString output = path(QStringLiteral("out/") + QLatin1String(c.name));
        const QByteArray name = QFile::encodeName(output);
        if (c.link) {
            ASSERT_EQ(::symlink(QFile::encodeName(rootOnly).constData(), name.constData()), 0);
            ASSERT_EQ(::lchown(name.constData(), nobody, nobody), 0);
        } else {
            ASSERT_TRUE(writeFile(output, "theirs"));
            ASSERT_EQ(::chown(name.constData(), nobody, nobody), 0);
            ASSERT_EQ(::chmod(name.constData(), 0666), 0);
        }
        struct stat before {};
        ASSERT_EQ(::lstat(name.constData(), &before), 0);
        const size_t from = runJob(job(input, output));
        EXPECT_EQ(server().codes(from), (Codes{"W1", "J2", "J4", "W0"})) << c.what;
        const JobStatusMessage* status = server().lastJobStatus();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->errorString(),
                  QStringLiteral("The temporary output '%1' exists already; '%2' is not corrected - Err1347").arg(output, input))
            << c.what;
        struct stat after {};
        ASSERT_EQ(::lstat(name.constData(), &after), 0) << c.what;
        EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
        EXPECT_EQ(after.st_uid, nobody) << c.what;
        EXPECT_EQ(after.st_mode, before.st_mode) << c.what;
        EXPECT_EQ(readFile(output), QByteArray(c.link ? "root's" : "theirs")) << c.what;
    }
    EXPECT_EQ(readFile(rootOnly), QByteArray("root's"));
    EXPECT_EQ(readFile(input), bytes(photo("coffee.jpg").bytes));
    EXPECT_EQ(QDir(path("out")).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size(), 2);
}

// A photograph whose output cannot be written is not a damaged one: the line names what failed.
TEST_F(WorkerCorrectionTest, AnOutputThatCannotBeWrittenIsNamedInTheFailure)
{
    const QString input = path("in/coffee.jpg");
    ASSERT_TRUE(writeFile(input, bytes(photo("coffee.jpg").bytes)));
    // A folder where the output file should go: no file can take its place, not even the
    // superuser's (a full disk, which a test cannot make, fails the same write).
    const QString output = path("out/x.jpg");
    ASSERT_TRUE(QDir().mkpath(output + QStringLiteral("/inside")));
    startLinked();
    JobAssignmentMessage j = job(input, output);
    const size_t from = runJob(j);
    EXPECT_EQ(server().codes(from), (Codes{"W1", "J2", "J4", "W0"}));
    const JobStatusMessage* status = server().lastJobStatus();
    ASSERT_TRUE(status);
    const QString text = status->errorString();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Image processing failed with status -1 for '%1': cannot write ").arg(input)))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral(" - Err1326"))) << text.toStdString();
    EXPECT_TRUE(QFileInfo(output).isDir());
    EXPECT_EQ(readFile(input), bytes(photo("coffee.jpg").bytes));
}

TEST_F(WorkerCorrectionTest, CropPresetsCropTheOutput)
{
    const QString input = path("in/portrait.jpg");
    ASSERT_TRUE(QDir().mkpath(path("in")));
    {
        auto destination = imageio::ImageDestination::createWithFile(input.toStdString(), imageio::kTypeJPEG);
        ASSERT_TRUE(destination);
        destination->addImage(testimages::pattern(200, 300), imageio::Properties());
        ASSERT_TRUE(destination->finalize());
    }
    // A fixed crop of the user's: the left half.
    ASSERT_TRUE(writeFile(Environment::presetsLocation() + "/crop/Left half.crop",
                          "<cropPreset><cropSettings><flipX>0</flipX><flipY>0</flipY><rotation>0</rotation>"
                          "<cropRect><x>0</x><y>0</y><width>0.5</width><height>1</height></cropRect>"
                          "</cropSettings><names><name locale=\"user\">Left half</name></names></cropPreset>"));
    startLinked();
    struct {
        const char* preset;
        int width, height;
        const char* log;
    } cases[] = {
        {"Left half", 100, 300, "mode 0"},
        // A built-in head crop: the head-crop rectangle of the image document (here without a
        // face, its fallback region) decides the crop.
        {"Square low crop", 0, 0, "Autocrop rect"},
    };
    for (const auto& c : cases) {
        // Each job its own output, as the server names them: a worker takes no name that is there.
        const QString output = path(QStringLiteral("out/%1.jpg").arg(QLatin1String(c.preset)));
        JobAssignmentMessage j = job(input, output);
        j.setUseCropPreset(true);
        j.setCropPresetName(c.preset);
        const size_t from = runJob(j);
        EXPECT_EQ(server().codes(from), (Codes{"W1", "J2", "J3", "W0"})) << c.preset;
        const imageio::ImageRef corrected = decodeFile(output);
        ASSERT_TRUE(corrected) << c.preset;
        if (c.width) {
            EXPECT_EQ(corrected->width, c.width) << c.preset;
            EXPECT_EQ(corrected->height, c.height) << c.preset;
        }
        EXPECT_TRUE(stderrText().contains(c.log)) << c.preset;
    }
}

TEST_F(WorkerCorrectionTest, AResizeFitsThePhotographAsItIsShown)
{
    // Stored 600 x 400 under orientation 6: shown 400 x 600, as its viewer turns it.
    const QString input = path("in/turned.jpg");
    ASSERT_TRUE(QDir().mkpath(path("in")));
    {
        imageio::Properties props;
        props.set(imageio::kPropOrientation, imageio::PropertyValue(6));
        auto destination = imageio::ImageDestination::createWithFile(input.toStdString(), imageio::kTypeJPEG);
        ASSERT_TRUE(destination);
        destination->addImage(testimages::pattern(600, 400), props);
        ASSERT_TRUE(destination->finalize());
    }
    startLinked();
    const struct {
        const char* name;
        ResizeMode mode;
        int value;
        int storedWidth, storedHeight; // the shown size turned back
    } cases[] = {
        {"long side 300", ResizeMode::Long, 300, 300, 200},
        {"short side 100", ResizeMode::Short, 100, 150, 100},
        {"width 100", ResizeMode::Width, 100, 150, 100},
        {"height 150", ResizeMode::Height, 150, 150, 100},
    };
    for (const auto& c : cases) {
        const QString output = path(QStringLiteral("out/%1.jpg").arg(QLatin1String(c.name)));
        JobAssignmentMessage j = job(input, output);
        j.setResizeMode(c.mode, c.value);
        const size_t from = runJob(j);
        EXPECT_EQ(server().codes(from), (Codes{"W1", "J2", "J3", "W0"})) << c.name;
        auto source = imageio::ImageSource::createWithFile(QFile::encodeName(output).toStdString());
        ASSERT_TRUE(source) << c.name;
        const imageio::Properties props = source->properties();
        const imageio::PropertyValue* w = props.find(imageio::kPropPixelWidth);
        const imageio::PropertyValue* h = props.find(imageio::kPropPixelHeight);
        const imageio::PropertyValue* o = props.find(imageio::kPropOrientation);
        ASSERT_TRUE(w && h && o) << c.name;
        EXPECT_EQ(w->toInt(), c.storedWidth) << c.name;
        EXPECT_EQ(h->toInt(), c.storedHeight) << c.name;
        EXPECT_EQ(o->toInt(), 6) << c.name;
    }
}

TEST_F(WorkerCorrectionTest, KillingTheWorkerInTheMiddleOfALargeJobLeavesTheInputAsItWas)
{
    // A 24-megapixel photograph: its correction lasts long enough after the Processing status
    // for the kill to land inside it.
    const QString input = path("in/large.jpg");
    {
        const auto decoded = lumivo::testsupport::loadPhoto("motorcycle.jpg");
        ASSERT_FALSE(decoded.empty());
        std::vector<uint8_t> big(size_t(6000) * 4000 * 3);
        for (int y = 0; y < 4000; ++y)
            for (int x = 0; x < 6000; ++x)
                std::memcpy(&big[(size_t(y) * 6000 + x) * 3],
                            &decoded.pixels[(size_t(y * decoded.height / 4000) * decoded.width
                                             + size_t(x * decoded.width / 6000)) * 3], 3);
        ASSERT_TRUE(writeFile(input, bytes(lumivo::testsupport::encodeJpeg(big.data(), 6000, 4000, TJPF_RGB, 90))));
    }
    const QByteArray before = QCryptographicHash::hash(readFile(input), QCryptographicHash::Sha256);
    startLinked();
    const size_t from = server().messages().size();
    server().send(job(input, path("out/large.jpg")));
    // Processing has begun: the worker reported Busy and the job's Processing status. Killed at
    // once: any wait here would race the job's own end on a fast or idle machine.
    ASSERT_TRUE(server().waitForMessageCount(from + 2));
    m_process.kill();
    EXPECT_EQ(finish(), -2);
    EXPECT_EQ(QCryptographicHash::hash(readFile(input), QCryptographicHash::Sha256), before);
    EXPECT_EQ(server().codes(from), (Codes{"W1", "J2"}));
}
