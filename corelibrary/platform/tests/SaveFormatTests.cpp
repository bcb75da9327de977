// The save pipeline's output files, written by the real engine and read back with exiftool and the
// image I/O layer: TIFF with 8 and 16 bits and with 3 and 4 samples, BMP, and upright output when
// the orientation is fixed.
#include "PlatformTestSupport.h"
#include "../../imageio/tests/TestImages.h"

#include "document/QLMVParams.h"
#include "imageio/ImageIO.h"
#include "platform/QLMVPlatform.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTransform>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <vector>

using namespace platformtest;

namespace {

// `source` written as TIFF or PNG with `bits` per sample, in grey or RGB, with an alpha sample of
// `coverage` (in 8-bit units) when asked; the alpha is straight (unassociated in a TIFF). The
// 16-bit samples carry a low byte of their own, so that a swapped byte order shows.
bool writeSource(const QImage& source, const QString& path, int bits, bool alpha, unsigned coverage = 255,
                 bool grey = false)
{
    const QImage colours = source.convertToFormat(grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    const int n = grey ? 1 : 3, spp = n + (alpha ? 1 : 0), bytes = bits / 8;
    const size_t rowBytes = size_t(colours.width()) * spp * bytes;
    std::vector<uint8_t> px(rowBytes * colours.height());
    for (int y = 0; y < colours.height(); ++y)
        for (int x = 0; x < colours.width(); ++x)
            for (int c = 0; c < spp; ++c) {
                const unsigned v = c == n ? coverage : colours.constScanLine(y)[x * n + c];
                uint8_t* out = &px[size_t(y) * rowBytes + (size_t(x) * spp + c) * bytes];
                if (bytes == 2) {
                    const uint16_t s = uint16_t(v * 257 - (c == n ? 0 : (x % 5) * 11));
                    std::memcpy(out, &s, 2);
                } else {
                    *out = uint8_t(v);
                }
            }
    imageio::ImageRef image = imageio::createImage(
        px.data(), colours.width(), colours.height(), bits, spp, rowBytes,
        grey ? imageio::ColorModel::Gray : imageio::ColorModel::RGB,
        alpha ? imageio::AlphaInfo::Last : imageio::AlphaInfo::None,
        grey ? imageio::ColorSpace::genericGray() : imageio::ColorSpace::sRGB());
    const bool tiff = QFileInfo(path).suffix() == QLatin1String("tif");
    const std::vector<uint8_t> encoded =
        imageio::encodeImage(image, tiff ? imageio::kTypeTIFF : imageio::kTypePNG, {}, nullptr);
    return !encoded.empty() && imageio::writeFileAtomically(path.toStdString(), encoded);
}

struct TiffCase {
    const char* input;
    int bits;
    bool alpha;
    const char* bitsPerSample; // as exiftool reports it
    const char* samples;
    const char* compression;   // 5 LZW, 1 none
};

void PrintTo(const TiffCase& c, std::ostream* os)
{
    *os << c.input << " " << c.bits << (c.alpha ? " RGBA" : " RGB");
}

class TiffOutput : public ::testing::TestWithParam<TiffCase> {};

TEST_P(TiffOutput, KeepsDepthAndSamplesAndReadsBack)
{
    const TiffCase c = GetParam();
    QTemporaryDir dir;
    const QString in = dir.filePath(QString::fromLatin1(c.input)), out = dir.filePath(QStringLiteral("out.tif"));
    const QImage source = photo(QStringLiteral("chelsea.jpg"));
    ASSERT_TRUE(writeSource(source, in, c.bits, c.alpha));
    JobSetup job;
    ASSERT_EQ(runJob(in, out, job), 0);
    EXPECT_EQ(exifTag(out, QStringLiteral("BitsPerSample")), QLatin1String(c.bitsPerSample));
    EXPECT_EQ(exifTag(out, QStringLiteral("SamplesPerPixel")), QLatin1String(c.samples));
    EXPECT_EQ(exifTag(out, QStringLiteral("Compression")), QLatin1String(c.compression));
    EXPECT_EQ(exifTag(out, QStringLiteral("ImageWidth")), QString::number(source.width()));
    const QImage result = decode(out);
    ASSERT_FALSE(result.isNull());
    ASSERT_EQ(result.size(), source.size());
    const double difference = meanDeltaE(result, source);
    EXPECT_GT(difference, 0.5) << "corrected";
    EXPECT_LT(difference, 15.0) << "the same picture, samples in their order";
}

INSTANTIATE_TEST_SUITE_P(SavePipeline, TiffOutput,
                         ::testing::Values(TiffCase{"in.tif", 8, false, "8 8 8", "3", "5"},
                                           TiffCase{"in.png", 8, true, "8 8 8 8", "4", "5"},
                                           TiffCase{"in.tif", 16, false, "16 16 16", "3", "1"},
                                           TiffCase{"in.png", 16, true, "16 16 16 16", "4", "1"}));

// A palette or CIELab TIFF is decoded as RGBA whose fourth byte is 255 throughout: the file has
// no alpha, and its output has three samples like that of any other TIFF without one.
TEST(SavePipeline, PaletteAndLabTiffsComeOutWithoutAnAlphaSample)
{
    QTemporaryDir dir;
    const QImage source = photo(QStringLiteral("chelsea.jpg")).convertToFormat(QImage::Format_RGB888);
    ASSERT_FALSE(source.isNull());
    std::vector<uint8_t> rgb;
    for (int y = 0; y < source.height(); ++y)
        rgb.insert(rgb.end(), source.constScanLine(y), source.constScanLine(y) + source.width() * 3);
    for (const auto layout : {testimages::ColourMapLayout::Palette, testimages::ColourMapLayout::Lab}) {
        const QString name = layout == testimages::ColourMapLayout::Palette ? QStringLiteral("palette")
                                                                           : QStringLiteral("lab");
        const QString in = dir.filePath(name + QStringLiteral(".tif")), out = dir.filePath(name + QStringLiteral("-out.tif"));
        const std::vector<uint8_t> bytes =
            testimages::tiffWithoutAlphaSample(rgb.data(), source.width(), source.height(), layout);
        ASSERT_TRUE(!bytes.empty() && testimages::writeFile(in.toStdString(), bytes)) << name.toStdString();
        JobSetup job;
        ASSERT_EQ(runJob(in, out, job), 0) << name.toStdString();
        EXPECT_EQ(exifTag(out, QStringLiteral("SamplesPerPixel")), QLatin1String("3")) << name.toStdString();
        EXPECT_EQ(exifTag(out, QStringLiteral("ExtraSamples")), QString()) << name.toStdString();
        const QImage result = decode(out);
        ASSERT_EQ(result.size(), source.size()) << name.toStdString();
        EXPECT_FALSE(result.hasAlphaChannel()) << name.toStdString();
        const QImage input = decode(in);
        ASSERT_EQ(input.size(), source.size()) << name.toStdString();
        const double difference = meanDeltaE(result, input);
        EXPECT_GT(difference, 0.5) << name.toStdString() << ": corrected";
        EXPECT_LT(difference, 15.0) << name.toStdString() << ": the same picture";
    }
}

// `opaque`'s colours as an 8-bit file with straight alpha of `coverage` holds them after the save
// weighted them by it in 8 bits: the nearest of the coverage's levels.
QImage heldAtCoverage(QImage opaque, unsigned coverage)
{
    for (int y = 0; y < opaque.height(); ++y) {
        uchar* p = opaque.scanLine(y);
        for (int x = 0; x < opaque.width(); ++x)
            for (int k = 0; k < 3; ++k) {
                const unsigned weighted = (p[x * 4 + k] * coverage + 127) / 255;
                p[x * 4 + k] = uchar(std::min(255u, (weighted * 255 + coverage / 2) / coverage));
            }
    }
    return opaque;
}

// Mean difference of the colour samples of two RGBA images of one size, in levels.
double meanLevelDifference(const QImage& a, const QImage& b)
{
    double sum = 0.0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            for (int k = 0; k < 3; ++k)
                sum += std::abs(int(a.constScanLine(y)[x * 4 + k]) - int(b.constScanLine(y)[x * 4 + k]));
    return sum / (3.0 * a.width() * a.height());
}

// A photograph with an alpha channel that only partly covers is corrected as the same photograph
// opaque, and keeps its coverage: by its colours, not by its colours darkened by their coverage,
// nor by the few levels that 8-bit colours weighted by a coverage keep (a coverage of 128 keeps
// 129, one of 26 only 27). Straightened again, those made a combed histogram in which the tint
// removal missed the cast of the cat under indoor light: at half coverage it came out 17 levels
// from the opaque one.
TEST(SavePipeline, PartlyTransparentPhotographsAreCorrectedByTheirColours)
{
    const QImage source = photo(QStringLiteral("chelsea.jpg"));
    struct Case {
        const char* suffix; // of the input, "tif" with unassociated alpha; the output is a PNG
        int bits;
        bool grey;
        bool tintRemoval;
        int orientation; // as the file is tagged
        unsigned coverage;
        // Mean levels from the opaque photograph's output as the partly covered output holds it:
        // the 8-bit file's own levels at that coverage (about a quarter of 255 / coverage away
        // from the opaque colours) are no fault of the correction.
        double mostMeanDifference;
    };
    const Case cases[] = {
        {"png", 8, false, false, 1, 128, 0.05}, {"png", 8, false, false, 1, 26, 0.05},
        {"png", 16, false, false, 1, 128, 0.05}, {"png", 16, false, false, 1, 26, 0.05},
        {"png", 8, false, true, 1, 128, 0.05},   {"png", 8, false, true, 1, 26, 0.05},
        {"tif", 8, false, true, 6, 128, 0.05},   {"png", 8, true, false, 1, 26, 0.05},
    };
    QTemporaryDir dir;
    std::map<QString, QImage> opaqueOutputs;
    for (const Case& c : cases) {
        const QString kind = QStringLiteral("%1-%2%3%4-o%5")
                                 .arg(QLatin1String(c.suffix))
                                 .arg(c.bits)
                                 .arg(c.grey ? QStringLiteral("-grey") : QString())
                                 .arg(c.tintRemoval ? QStringLiteral("-tint") : QString())
                                 .arg(c.orientation);
        const auto correct = [&](unsigned coverage) {
            const QString name = kind + QStringLiteral("-%1").arg(coverage);
            const QString in = dir.filePath(QStringLiteral("in-") + name + QLatin1Char('.') + QLatin1String(c.suffix));
            const QString out = dir.filePath(QStringLiteral("out-") + name + QStringLiteral(".png"));
            EXPECT_TRUE(writeSource(source, in, c.bits, true, coverage, c.grey)) << name.toStdString();
            if (c.orientation != 1) {
                EXPECT_EQ(run(QStringLiteral("exiftool"), {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                                           QStringLiteral("-n"),
                                                           QStringLiteral("-Orientation=%1").arg(c.orientation), in}),
                          0);
            }
            JobSetup job; // saved as a hot-folder channel saves: own colour space and depth
            job.save.iColorSpace = 3;
            job.save.depth = 2;
            if (c.tintRemoval) {
                job.layer.bGroupColor = true;
                job.layer.bAbnormalTintRemoval = true;
                job.layer.fTintScale = 1.0f;
            }
            EXPECT_EQ(runJob(in, out, job), 0) << name.toStdString();
            return QImage(out).convertToFormat(QImage::Format_RGBA8888);
        };
        QImage& opaque = opaqueOutputs[kind];
        if (opaque.isNull()) {
            opaque = correct(255);
            ASSERT_EQ(opaque.size(), source.size()) << kind.toStdString();
            const QImage written = c.grey ? source.convertToFormat(QImage::Format_Grayscale8) : source;
            ASSERT_GT(meanDeltaE(opaque.convertToFormat(QImage::Format_RGB888),
                                 written.convertToFormat(QImage::Format_RGB888)),
                      0.5)
                << "corrected " << kind.toStdString();
        }
        const QImage partial = correct(c.coverage);
        ASSERT_EQ(partial.size(), source.size()) << kind.toStdString() << ", coverage " << c.coverage;
        bool coverageKept = true;
        for (int y = 0; y < partial.height(); ++y)
            for (int x = 0; x < partial.width(); ++x)
                coverageKept &= partial.constScanLine(y)[x * 4 + 3] == c.coverage;
        EXPECT_TRUE(coverageKept) << kind.toStdString() << ", coverage " << c.coverage;
        const QImage expected = c.bits == 8 ? heldAtCoverage(opaque, c.coverage) : opaque;
        EXPECT_LT(meanLevelDifference(partial, expected), c.mostMeanDifference)
            << kind.toStdString() << ", coverage " << c.coverage;
    }
    // The tint removal has work to do in this photograph: the cases with it show its choices.
    ASSERT_GT(meanLevelDifference(opaqueOutputs[QStringLiteral("png-8-tint-o1")], opaqueOutputs[QStringLiteral("png-8-o1")]),
              1.0);
}

// Colours under an alpha of 0 are no part of the photograph: whatever a file keeps there, the rest
// is corrected alike (tint removal on, which reads every colour it is shown).
TEST(SavePipeline, ColoursUnderNoCoverageStayOutOfTheCorrection)
{
    const QImage source = photo(QStringLiteral("chelsea.jpg")).convertToFormat(QImage::Format_RGB888);
    QTemporaryDir dir;
    const auto correct = [&](bool hiddenRed) {
        const QString name = hiddenRed ? QStringLiteral("red") : QStringLiteral("own");
        const size_t rowBytes = size_t(source.width()) * 4;
        std::vector<uint8_t> px(rowBytes * source.height());
        for (int y = 0; y < source.height(); ++y)
            for (int x = 0; x < source.width(); ++x) {
                uint8_t* p = &px[size_t(y) * rowBytes + size_t(x) * 4];
                const bool hidden = x < source.width() / 3;
                for (int k = 0; k < 3; ++k)
                    p[k] = hidden && hiddenRed ? (k == 0 ? 255 : 0) : source.constScanLine(y)[x * 3 + k];
                p[3] = hidden ? 0 : 128;
            }
        const imageio::ImageRef image =
            imageio::createImage(px.data(), source.width(), source.height(), 8, 4, rowBytes, imageio::ColorModel::RGB,
                                 imageio::AlphaInfo::Last, imageio::ColorSpace::sRGB());
        const QString in = dir.filePath(QStringLiteral("in-%1.png").arg(name));
        const QString out = dir.filePath(QStringLiteral("out-%1.png").arg(name));
        EXPECT_TRUE(imageio::writeFileAtomically(in.toStdString(),
                                                 imageio::encodeImage(image, imageio::kTypePNG, {}, nullptr)));
        JobSetup job;
        job.save.iColorSpace = 3;
        job.layer.bGroupColor = true;
        job.layer.bAbnormalTintRemoval = true;
        job.layer.fTintScale = 1.0f;
        EXPECT_EQ(runJob(in, out, job), 0) << name.toStdString();
        return QImage(out).convertToFormat(QImage::Format_RGBA8888);
    };
    const QImage own = correct(false), red = correct(true);
    ASSERT_EQ(own.size(), source.size());
    EXPECT_TRUE(own == red);
}

TEST(SavePipeline, BmpIsTheWholeCorrectedPictureWithoutCrop)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.jpg")), out = dir.filePath(QStringLiteral("out.bmp"));
    const QImage source = photo(QStringLiteral("coffee.jpg"));
    ASSERT_TRUE(writeJpegWithMetadata(source, in));
    // The Qt face names a JPEG for a ".bmp" path; the platform interface below it writes BMP.
    JobSetup job;
    job.crop.crop_w = 0.5f; // BMP output has no crop
    job.crop.crop_h = 0.5f;
    QLMVPlatform platform(QLMVPlatform::NoPrecalc);
    QLMVParams params(4);
    params.params[0] = job.layer;
    LMVParamsStack stack;
    params.ToLMVParamsStack(&stack);
    ASSERT_EQ(platform.platform()->ProcessImageFromPath(in.toUtf8().constData(), out.toUtf8().constData(), &stack,
                                                        true, &job.save, &job.crop, false, "", nullptr, nullptr,
                                                        nullptr, 1, 1, nullptr, nullptr, nullptr, nullptr),
              0);
    QImage result(out, "BMP");
    ASSERT_FALSE(result.isNull());
    EXPECT_EQ(result.size(), source.size());
    const double difference = meanDeltaE(result.convertToFormat(QImage::Format_RGB888), source);
    EXPECT_GT(difference, 0.5) << "corrected";
    EXPECT_LT(difference, 15.0);
}

// A description too long for the one segment of a JPEG's main XMP (editors' histories, long
// captions) lies in extended XMP: the corrected photograph keeps it beside the rest of its XMP.
TEST(SavePipeline, ExtendedXmpOfAJpegIsKept)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.jpg")), out = dir.filePath(QStringLiteral("out.jpg"));
    const std::string description(90000, 'd');
    std::string guid;
    ASSERT_TRUE(testimages::writeFile(in.toStdString(), testimages::jpegWithExtendedXmp(description, &guid, 600, 400)));
    JobSetup job;
    ASSERT_EQ(runJob(in, out, job), 0);
    EXPECT_EQ(exifTag(out, QStringLiteral("XMP-xmpNote:HasExtendedXMP")).toStdString(), guid);
    EXPECT_EQ(exifTag(out, QStringLiteral("XMP-xmp:Rating")), QStringLiteral("3"));
    EXPECT_EQ(exifTag(out, QStringLiteral("XMP-dc:Description")).toStdString(), description);
}

// A TIFF's XMP has no size limit; a JPEG's main packet has one segment. A TIFF with more XMP than
// that, saved as JPEG, is corrected and keeps it all (it failed to save before).
TEST(SavePipeline, ATiffWithMoreXmpThanOneJpegSegmentComesOutAsAJpegWithAllOfIt)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.tif")), out = dir.filePath(QStringLiteral("out.jpg"));
    imageio::MetadataTree tree;
    const std::string caption(90000, 'c');
    ASSERT_TRUE(tree.setValue("photoshop:Headline", caption));
    ASSERT_TRUE(tree.setValue("xmp:Rating", "2"));
    const QImage source = photo(QStringLiteral("coffee.jpg")).convertToFormat(QImage::Format_RGB888);
    const imageio::ImageRef image =
        imageio::createImage(source.constBits(), source.width(), source.height(), 8, 3, size_t(source.bytesPerLine()),
                             imageio::ColorModel::RGB, imageio::AlphaInfo::None, imageio::ColorSpace::sRGB());
    ASSERT_TRUE(testimages::writeFile(in.toStdString(),
                                      imageio::encodeImage(image, imageio::kTypeTIFF, imageio::Properties(), &tree)));
    JobSetup job;
    ASSERT_EQ(runJob(in, out, job), 0);
    EXPECT_EQ(exifTag(out, QStringLiteral("XMP-xmp:Rating")), QStringLiteral("2"));
    EXPECT_EQ(exifTag(out, QStringLiteral("XMP-photoshop:Headline")).toStdString(), caption);
    const QImage result = decode(out);
    ASSERT_EQ(result.size(), source.size());
    EXPECT_GT(meanDeltaE(result, source), 0.5) << "corrected";
}

TEST(SavePipeline, FixedOrientationWritesUprightPixelsWithOrientationOne)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.jpg"));
    const QImage stored = photo(QStringLiteral("coffee.jpg")); // 600 x 400 as stored, upright 400 x 600
    ASSERT_TRUE(writeJpegWithMetadata(stored, in, 6));
    const QImage upright = stored.transformed(QTransform().rotate(90));
    for (const char* name : {"out.jpg", "out.tif"}) {
        SCOPED_TRACE(name);
        const QString out = dir.filePath(QString::fromLatin1(name));
        JobSetup job;
        job.fixOrientation = true;
        ASSERT_EQ(runJob(in, out, job), 0);
        EXPECT_EQ(exifTag(out, QStringLiteral("Orientation")), QStringLiteral("1"));
        const QImage result = decode(out);
        ASSERT_EQ(result.size(), upright.size());
        EXPECT_LT(meanDeltaE(result, upright), 15.0);
        EXPECT_GT(meanDeltaE(result, upright.mirrored(true, true)), 15.0) << "turned the right way";
    }
}

} // namespace
