// Formats, colour spaces, orientation, crop and output size along the worker's road.
#include "PlatformTestSupport.h"

#include "document/QLMVParams.h"
#include "imageio/ImageIO.h"
#include "presets/Preset.h"
#include "presets/PresetFile.h"
#include "PresetResources.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTransform>

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <cstring>

using namespace platformtest;

namespace {

bool writeTiff16(const QImage& source, const QString& path)
{
    const QImage rgb = source.convertToFormat(QImage::Format_RGB888);
    std::vector<uint16_t> px(size_t(rgb.width()) * rgb.height() * 3);
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width() * 3; ++x)
            px[size_t(y) * rgb.width() * 3 + x] = uint16_t(rgb.constScanLine(y)[x] * 257 + (x % 7) * 13);
    imageio::ImageRef image = imageio::createImage(reinterpret_cast<const uint8_t*>(px.data()), rgb.width(),
                                                   rgb.height(), 16, 3, size_t(rgb.width()) * 6,
                                                   imageio::ColorModel::RGB, imageio::AlphaInfo::None,
                                                   imageio::ColorSpace::sRGB());
    const std::vector<uint8_t> bytes = imageio::encodeImage(image, imageio::kTypeTIFF, {}, nullptr);
    return !bytes.empty() && imageio::writeFileAtomically(path.toStdString(), bytes);
}

QString identify(const QString& path, const QString& format)
{
    QString out;
    if (run(QStringLiteral("identify"), {QStringLiteral("-format"), format, path}, &out) != 0)
        return QString();
    return out.trimmed();
}

struct FormatCase {
    const char* input;
    const char* output;
    const char* depth; // bits per sample of the output
};

void PrintTo(const FormatCase& c, std::ostream* os)
{
    *os << c.input << " -> " << c.output;
}

class Formats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(Formats, AreCorrectedAndDecodeWithDebianTools)
{
    const FormatCase c = GetParam();
    QTemporaryDir dir;
    const QString in = dir.filePath(QString::fromLatin1(c.input)), out = dir.filePath(QString::fromLatin1(c.output));
    const QImage source = photo(QStringLiteral("chelsea.jpg"));
    const QString ext = QFileInfo(in).suffix();
    if (ext == QLatin1String("tif")) {
        ASSERT_TRUE(writeTiff16(source, in));
    } else if (ext == QLatin1String("png")) {
        ASSERT_TRUE(source.save(in, "PNG"));
    } else if (ext == QLatin1String("heic")) {
        const QString png = dir.filePath(QStringLiteral("src.png"));
        ASSERT_TRUE(source.save(png, "PNG"));
        ASSERT_EQ(run(QStringLiteral("heif-enc"), {QStringLiteral("-q"), QStringLiteral("90"), png,
                                                   QStringLiteral("-o"), in}),
                  0);
    } else {
        ASSERT_TRUE(writeJpegWithMetadata(source, in));
    }
    JobSetup job;
    ASSERT_EQ(runJob(in, out, job), 0);
    EXPECT_EQ(identify(out, QStringLiteral("%w %h %z")),
              QStringLiteral("%1 %2 %3").arg(source.width()).arg(source.height()).arg(QLatin1String(c.depth)));
    const QImage result = decode(out);
    ASSERT_FALSE(result.isNull());
    EXPECT_GT(meanDeltaE(result, source), 0.5) << "corrected";
}

INSTANTIATE_TEST_SUITE_P(WorkerRoad, Formats,
                         ::testing::Values(FormatCase{"in.jpg", "out.jpg", "8"}, FormatCase{"in.tif", "out.tif", "16"},
                                           FormatCase{"in.png", "out.png", "8"},
                                           FormatCase{"in.heic", "out.jpg", "8"}));

TEST(WorkerRoad, PortraitWithOrientationSixIsWrittenInItsStoredOrientation)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.jpg")), out = dir.filePath(QStringLiteral("out.jpg"));
    const QImage stored = photo(QStringLiteral("coffee.jpg")); // 600 x 400 as stored, upright 400 x 600
    ASSERT_TRUE(writeJpegWithMetadata(stored, in, 6));
    JobSetup job;
    ASSERT_EQ(runJob(in, out, job), 0);
    EXPECT_EQ(exifTag(out, QStringLiteral("Orientation")), QStringLiteral("6"));
    EXPECT_EQ(identify(out, QStringLiteral("%w %h")), QStringLiteral("600 400"));
}

// A width or height asked for is the photograph's as it is shown: where a quarter-turn orientation
// is kept, the stored pixels take it on their other side.
TEST(WorkerRoad, ResizeByWidthOrHeightMeansThePictureAsShown)
{
    QTemporaryDir dir;
    const QImage stored = photo(QStringLiteral("coffee.jpg")); // 600 x 400 as stored
    ASSERT_EQ(stored.size(), QSize(600, 400));
    const struct {
        int orientation;
        bool fixOrientation;
        int mode; // 11: width at most, 10: height at most
        int value;
        const char* storedSize;
        const char* tag;
    } cases[] = {
        {6, false, 11, 200, "300 200", "6"}, // shown 200 x 300
        {8, false, 11, 200, "300 200", "8"},
        {6, false, 10, 150, "150 100", "6"}, // shown 100 x 150
        {5, false, 10, 150, "150 100", "5"},
        {3, false, 11, 200, "200 133", "3"}, // a half turn keeps the sides
        {1, false, 10, 200, "300 200", "1"},
        {6, true, 11, 200, "200 300", "1"}, // written upright
    };
    for (const auto& c : cases) {
        const QString name = QStringLiteral("o%1-%2-m%3").arg(c.orientation).arg(c.fixOrientation).arg(c.mode);
        const QString in = dir.filePath(name + QStringLiteral(".jpg"));
        const QString out = dir.filePath(name + QStringLiteral("-out.jpg"));
        ASSERT_TRUE(writeJpegWithMetadata(stored, in, c.orientation)) << name.toStdString();
        JobSetup job;
        job.fixOrientation = c.fixOrientation;
        job.save.bResize = true;
        job.save.iResizeMode = c.mode;
        (c.mode == 11 ? job.save.iCustomW : job.save.iCustomH) = c.value;
        ASSERT_EQ(runJob(in, out, job), 0) << name.toStdString();
        EXPECT_EQ(identify(out, QStringLiteral("%w %h")).toStdString(), c.storedSize) << name.toStdString();
        EXPECT_EQ(exifTag(out, QStringLiteral("Orientation")).toStdString(), c.tag) << name.toStdString();
    }
}

TEST(WorkerRoad, OutputColourSpacesCarryTheirProfiles)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.jpg"));
    ASSERT_TRUE(writeJpegWithMetadata(photo(QStringLiteral("coffee.jpg")), in));
    const struct {
        int mode;
        const char* file;
        imageio::ColorSpaceRef space;
    } cases[] = {{1, "prophoto.jpg", imageio::ColorSpace::proPhotoRGB()},
                 {2, "adobe.tif", imageio::ColorSpace::adobeRGB1998()}};
    for (const auto& c : cases) {
        JobSetup job;
        job.save.iColorSpace = c.mode;
        const QString out = dir.filePath(QString::fromLatin1(c.file));
        ASSERT_EQ(runJob(in, out, job), 0) << c.file;
        auto source = imageio::ImageSource::createWithFile(out.toStdString());
        ASSERT_TRUE(source);
        imageio::ImageRef image = source->createImage();
        ASSERT_TRUE(image && image->space);
        EXPECT_EQ(image->space->name(), c.space->name()) << c.file;
        EXPECT_FALSE(exifTag(out, QStringLiteral("ProfileDescription")).isEmpty()) << c.file;
    }
}

TEST(WorkerRoad, QuarterTurnWithFlipAndResizeModeTen)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.png"));
    ASSERT_TRUE(photo(QStringLiteral("coffee.jpg")).save(in, "PNG"));
    JobSetup plainJob;
    const QString plain = dir.filePath(QStringLiteral("plain.png"));
    ASSERT_EQ(runJob(in, plain, plainJob), 0);

    JobSetup turned;
    turned.crop.crop_alpha = 90.0f;
    turned.crop.bFlipX = true;
    const QString turnedOut = dir.filePath(QStringLiteral("turned.png"));
    ASSERT_EQ(runJob(in, turnedOut, turned), 0);
    // Mirrored as the flip says, then turned clockwise: the same as a transposition.
    const QImage expected = QImage(plain).mirrored(true, false).transformed(QTransform().rotate(90));
    const QImage got(turnedOut);
    ASSERT_EQ(got.size(), QSize(400, 600));
    EXPECT_LT(meanDeltaE(got.convertToFormat(QImage::Format_RGB888), expected.convertToFormat(QImage::Format_RGB888)),
              0.01);

    JobSetup sized;
    sized.save.bResize = true;
    sized.save.iResizeMode = 10; // height at most iCustomH, width in proportion
    sized.save.iCustomH = 200;
    const QString small = dir.filePath(QStringLiteral("small.png"));
    ASSERT_EQ(runJob(in, small, sized), 0);
    const QImage s(small);
    ASSERT_EQ(s.size(), QSize(300, 200));
    EXPECT_LT(meanDeltaE(s.convertToFormat(QImage::Format_RGB888),
                         QImage(plain).scaled(300, 200, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_RGB888)),
              3.0);
}

// A photograph darkened by one stop in linear light and flattened to 70 % contrast.
QImage degraded(const QImage& original)
{
    QImage out = original.convertToFormat(QImage::Format_RGB888);
    for (int y = 0; y < out.height(); ++y) {
        uchar* row = out.scanLine(y);
        for (int x = 0; x < out.width() * 3; ++x) {
            double v = row[x] / 255.0;
            v = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
            v *= 0.5;
            v = v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
            v = 0.5 + (v - 0.5) * 0.7;
            row[x] = uchar(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
        }
    }
    return out;
}

// The correction of a shipped preset: "Natural" of the built-in "other.preset", read the way the
// worker reads its presets. Its colour-cast removal is switched off, as the engine's built-in
// presets leave casts alone: the degraded photographs have no cast to remove, and on a flattened
// photograph the cast detection (which measures colours above the lowest level present) finds
// casts the original never had (coffee).
//
// The default layer of a new stack alone is not such a correction: with vibrancy off the engine
// takes its curve path, whose only levels step is the dynamic-range stretch of the white point to
// full scale. A flattened photograph keeps its lifted black point and is brightened far beyond
// its original (chelsea and motorcycle come out worse), and chelsea's original, whose white point
// lies near 207, is brightened too: the engine's behaviour, not the platform's.
TEST(WorkerRoad, DarkFlatPhotosComeOutNearerTheirOriginals)
{
    lumivo::registerPresetResources();
    const PresetFile shipped = PresetFile::fromFile(QStringLiteral(":/presets/other.preset"), false, true, false);
    const QSharedPointer<Preset> natural = shipped.preset(QStringLiteral("Natural"));
    ASSERT_TRUE(natural);
    QTemporaryDir dir;
    for (const char* name : {"astronaut.jpg", "coffee.jpg", "chelsea.jpg", "motorcycle.jpg"}) {
        const QImage original = photo(QString::fromLatin1(name));
        const QImage bad = degraded(original);
        const QString in = dir.filePath(QStringLiteral("bad.png")), out = dir.filePath(QStringLiteral("fixed.png"));
        ASSERT_TRUE(bad.save(in, "PNG"));
        JobSetup job;
        job.layer = natural->paramsStack()->params[0];
        job.layer.bAbnormalTintRemoval = false;
        ASSERT_EQ(runJob(in, out, job), 0);
        const double before = meanDeltaE(bad, original);
        const double after = meanDeltaE(QImage(out).convertToFormat(QImage::Format_RGB888), original);
        // Margin: at least a tenth of the damage goes on every photograph (measured: astronaut
        // 20.3 -> 3.0, coffee 25.0 -> 4.1, chelsea 15.2 -> 12.8, motorcycle 14.8 -> 4.0); chelsea
        // gains least because the engine brightens even its original.
        EXPECT_LT(after, before * 0.9) << name << ": " << before << " -> " << after;
    }
}

// Percent of pixels at 0-2 in every channel.
double blackClippedShare(const QImage& source)
{
    const QImage image = source.convertToFormat(QImage::Format_RGB888);
    size_t black = 0;
    for (int y = 0; y < image.height(); ++y) {
        const uchar* row = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x)
            black += row[3 * x] <= 2 && row[3 * x + 1] <= 2 && row[3 * x + 2] <= 2;
    }
    return 100.0 * double(black) / (double(image.width()) * image.height());
}

// The channel the set-up program makes runs "Natural" on good photographs as they come: it must
// not push a point more of their pixels to black. With black enhancement, vibrancy and the
// automatic exposure strength the preset once had, motorcycle rose by 1.30 points.
TEST(WorkerRoad, NaturalKeepsTheShadowsOfGoodPhotographs)
{
    lumivo::registerPresetResources();
    const PresetFile shipped = PresetFile::fromFile(QStringLiteral(":/presets/other.preset"), false, true, false);
    const QSharedPointer<Preset> natural = shipped.preset(QStringLiteral("Natural"));
    ASSERT_TRUE(natural);
    QTemporaryDir dir;
    for (const char* name : {"astronaut.jpg", "coffee.jpg", "chelsea.jpg", "motorcycle.jpg"}) {
        const QImage original = photo(QString::fromLatin1(name)).convertToFormat(QImage::Format_RGB888);
        const QString in = dir.filePath(QStringLiteral("in.png")), out = dir.filePath(QStringLiteral("out.png"));
        ASSERT_TRUE(original.save(in, "PNG"));
        JobSetup job;
        job.layer = natural->paramsStack()->params[0];
        ASSERT_EQ(runJob(in, out, job), 0);
        const double before = blackClippedShare(original);
        const double after = blackClippedShare(QImage(out));
        EXPECT_LE(after - before, 1.0) << name << ": " << before << " % -> " << after << " %";
    }
}

// The set-up channel's "Natural" runs on good photographs as they come: it must leave them close
// to themselves. Chelsea moves most: its white point near 207 is stretched to full scale by the
// levels, which run with Natural's dynamic range on.
TEST(WorkerRoad, NaturalKeepsGoodPhotographsNearThemselves)
{
    lumivo::registerPresetResources();
    const PresetFile shipped = PresetFile::fromFile(QStringLiteral(":/presets/other.preset"), false, true, false);
    const QSharedPointer<Preset> natural = shipped.preset(QStringLiteral("Natural"));
    ASSERT_TRUE(natural);
    QTemporaryDir dir;
    const struct {
        const char* name;
        double bound;
    } cases[] = {{"astronaut.jpg", 2.0}, {"coffee.jpg", 2.0}, {"chelsea.jpg", 13.0}, {"motorcycle.jpg", 2.0}};
    for (const auto& c : cases) {
        const QImage original = photo(QString::fromLatin1(c.name)).convertToFormat(QImage::Format_RGB888);
        const QString in = dir.filePath(QStringLiteral("in.png")), out = dir.filePath(QStringLiteral("out.png"));
        ASSERT_TRUE(original.save(in, "PNG"));
        JobSetup job;
        job.layer = natural->paramsStack()->params[0];
        ASSERT_EQ(runJob(in, out, job), 0);
        EXPECT_LT(meanDeltaE(QImage(out).convertToFormat(QImage::Format_RGB888), original), c.bound) << c.name;
    }
}

TEST(WorkerRoad, PresetReadFromAPresetFile)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.jpg")), out = dir.filePath(QStringLiteral("out.jpg"));
    ASSERT_TRUE(writeJpegWithMetadata(photo(QStringLiteral("astronaut.jpg")), in));
    // A preset file written by the preset code, then read back the way the worker reads its presets.
    auto preset = QSharedPointer<Preset>(new Preset(), &QObject::deleteLater);
    preset->setName(QStringLiteral("Bright"), QStringLiteral("en"));
    LMVParams& layer = preset->paramsStack()->params[0];
    layer = defaultCorrection();
    layer.bUseAutomaticStrengthSelection = false;
    layer.iStrength = 120;
    PresetFile file;
    file.appendUngroupedPreset(preset);
    const QString path = dir.filePath(QStringLiteral("bright.preset"));
    ASSERT_TRUE(file.save(path, true));
    const PresetFile read = PresetFile::fromFile(path, false, false, false);
    QSharedPointer<Preset> found = read.preset(QStringLiteral("Bright"));
    ASSERT_TRUE(found);
    JobSetup job;
    job.layer = found->paramsStack()->params[0];
    EXPECT_EQ(job.layer.iStrength, 120);
    ASSERT_EQ(runJob(in, out, job), 0);
    EXPECT_GT(meanDeltaE(QImage(out).convertToFormat(QImage::Format_RGB888), QImage(in).convertToFormat(QImage::Format_RGB888)),
              0.5);
}

} // namespace
