// The save pipeline's output files, written by the real engine and read back with exiftool and the
// image I/O layer: TIFF with 8 and 16 bits and with 3 and 4 samples, BMP, and upright output when
// the orientation is fixed.
#include "PlatformTestSupport.h"

#include "document/QLMVParams.h"
#include "imageio/ImageIO.h"
#include "platform/QLMVPlatform.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTransform>

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

using namespace platformtest;

namespace {

// `source` written as TIFF or PNG with `bits` per sample, with an alpha sample of `coverage` (in
// 8-bit units) when asked. The 16-bit samples carry a low byte of their own, so that a swapped
// byte order shows.
bool writeSource(const QImage& source, const QString& path, int bits, bool alpha, unsigned coverage = 255)
{
    const QImage rgb = source.convertToFormat(QImage::Format_RGB888);
    const int spp = alpha ? 4 : 3, bytes = bits / 8;
    const size_t rowBytes = size_t(rgb.width()) * spp * bytes;
    std::vector<uint8_t> px(rowBytes * rgb.height());
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x)
            for (int c = 0; c < spp; ++c) {
                const unsigned v = c == 3 ? coverage : rgb.constScanLine(y)[x * 3 + c];
                uint8_t* out = &px[size_t(y) * rowBytes + (size_t(x) * spp + c) * bytes];
                if (bytes == 2) {
                    const uint16_t s = uint16_t(v * 257 - (c == 3 ? 0 : (x % 5) * 11));
                    std::memcpy(out, &s, 2);
                } else {
                    *out = uint8_t(v);
                }
            }
    imageio::ImageRef image = imageio::createImage(px.data(), rgb.width(), rgb.height(), bits, spp, rowBytes,
                                                   imageio::ColorModel::RGB,
                                                   alpha ? imageio::AlphaInfo::Last : imageio::AlphaInfo::None,
                                                   imageio::ColorSpace::sRGB());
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

// A photograph with an alpha channel that only partly covers is corrected as the same photograph
// opaque (its colours, not its colours darkened by their coverage), and keeps its coverage.
TEST(SavePipeline, PartlyTransparentPhotographsAreCorrectedByTheirColours)
{
    const QImage source = photo(QStringLiteral("chelsea.jpg"));
    for (const int bits : {8, 16}) {
        QTemporaryDir dir;
        const auto correct = [&](unsigned coverage) {
            const QString name = QStringLiteral("%1-%2.png").arg(bits).arg(coverage);
            const QString in = dir.filePath(QStringLiteral("in-") + name), out = dir.filePath(QStringLiteral("out-") + name);
            EXPECT_TRUE(writeSource(source, in, bits, true, coverage));
            JobSetup job; // saved as a hot-folder channel saves: own colour space and depth
            job.save.iColorSpace = 3;
            job.save.depth = 2;
            EXPECT_EQ(runJob(in, out, job), 0) << name.toStdString();
            return QImage(out).convertToFormat(QImage::Format_RGBA8888);
        };
        const QImage opaque = correct(255);
        ASSERT_FALSE(opaque.isNull());
        ASSERT_GT(meanDeltaE(opaque.convertToFormat(QImage::Format_RGB888), source), 0.5) << "corrected";
        // 8-bit colours weighted by a coverage of 128 keep 129 levels, by 26 only 27, once in the
        // working bitmap and once more on the way out: the colours read back are that coarse.
        // Corrected as darker colours, they came out 80 to 120 levels away from the opaque ones.
        const struct {
            unsigned coverage;
            double mostMeanDifference;
        } cases[] = {{128, bits == 8 ? 2.0 : 1.0}, {26, bits == 8 ? 6.0 : 1.0}};
        for (const auto& c : cases) {
            const QImage partial = correct(c.coverage);
            ASSERT_EQ(partial.size(), source.size());
            double sum = 0.0;
            bool coverageKept = true;
            for (int y = 0; y < partial.height(); ++y) {
                const uchar* p = partial.constScanLine(y);
                const uchar* o = opaque.constScanLine(y);
                for (int x = 0; x < partial.width(); ++x) {
                    for (int k = 0; k < 3; ++k)
                        sum += std::abs(int(p[x * 4 + k]) - int(o[x * 4 + k]));
                    coverageKept &= p[x * 4 + 3] == c.coverage;
                }
            }
            const double mean = sum / (3.0 * partial.width() * partial.height());
            EXPECT_LT(mean, c.mostMeanDifference) << bits << " bits, coverage " << c.coverage;
            EXPECT_TRUE(coverageKept) << bits << " bits, coverage " << c.coverage;
        }
    }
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
