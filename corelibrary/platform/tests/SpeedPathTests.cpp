// The short cuts of the worker's road give the bytes of the long way: sharpening over row bands
// on threads, and the save reusing the pixels its load decoded.
#include "PlatformTestSupport.h"

#include "document/QLMVParams.h"
#include "parameters/BandedSharpen.h"
#include "platform/ILMVPlatform.h"
#include "platform/LMVPlatformImpl.h"
#include "platform/LMVPlatformMac.h"
#include "platform/QLMVPlatform.h"
#include "platform/BitmapScaling.h"
#include "platform/BitmapUtils.h"
#include "testsupport/TestPhotos.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace platformtest;

namespace {

struct PlatformDeleter {
    void operator()(ILMVPlatform* p) const { p->Release(); }
};

TEST(SpeedPath, SharpeningInBandsGivesTheBytesOfOneCall)
{
    std::unique_ptr<ILMVPlatform, PlatformDeleter> platform(
        LmvPlatformCreate("Lumivo Fleetrun v5", QLMVPlatform::defaultLibraryFolder().toUtf8().constData(), "", "",
                          false, 0));
    const LMVSharpenFn sharpen = static_cast<LMVPlatformImpl*>(platform.get())->fn().LMV_Sharpen;
    ASSERT_NE(sharpen, nullptr);
    struct Case {
        LMVPIXELFORMAT format;
        int bytesPerPixel;
        float radius;
        int amount, threshold, threads;
    };
    // Output sharpening (radius 1), the local-contrast radii, four channels, 16 bits, and more
    // threads than the image has chunks for.
    const Case cases[] = {{LMV_PIXEL_RGB24, 3, 1.0f, 50, 0, 4},   {LMV_PIXEL_RGBA32, 4, 1.0f, 120, 2, 3},
                          {LMV_PIXEL_RGB24, 3, 35.0f, 20, 0, 4},  {LMV_PIXEL_RGB48, 6, 1.5f, 80, 0, 4},
                          {LMV_PIXEL_RGB24, 3, 50.0f, 20, 0, 16}, {LMV_PIXEL_RGB24, 3, 1.0f, 50, 0, 1}};
    const QImage source = photo(QStringLiteral("astronaut.jpg"));
    for (const Case& c : cases) {
        const int width = 96, height = 1600, stride = width * c.bytesPerPixel + 8;
        std::vector<uint8_t> pixels(size_t(stride) * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width * c.bytesPerPixel; ++x)
                pixels[size_t(y) * stride + x] =
                    source.constScanLine(y % source.height())[(x * 7 + y) % (source.width() * 3)];
        std::vector<uint8_t> whole = pixels, banded = pixels;
        LMVIMAGE a{width, height, stride, c.format, whole.data()};
        ASSERT_EQ(sharpen(&a, c.amount, c.threshold, c.radius), 0);
        LMVIMAGE b{width, height, stride, c.format, banded.data()};
        ASSERT_EQ(sharpenInBands(sharpen, b, c.amount, c.threshold, c.radius, c.threads), 0);
        EXPECT_NE(whole, pixels) << "the image was sharpened";
        EXPECT_EQ(banded, whole) << "radius " << c.radius << " format " << c.format << " threads " << c.threads;
    }
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int processOn(QLMVPlatform& platform, const QString& in, const QString& out)
{
    JobSetup job;
    QLMVParams params(4);
    params.params[0] = job.layer;
    LMVDetector detector;
    std::memset(&detector, 0, sizeof detector);
    return platform.processImageFromPath(in, out, &params, true, &job.save, &job.crop, false,
                                         QStringLiteral("Lumivo Fleetrun"), nullptr, 1, 1, nullptr, nullptr, {},
                                         &detector);
}

int processOnly(const QString& in, const QString& out, QLMVPlatform::Mode mode = QLMVPlatform::NoPrecalc)
{
    QLMVPlatform platform(mode);
    return processOn(platform, in, out);
}

TEST(SpeedPath, SaveAfterLoadReusesTheDecodedPixelsOfAnUnchangedFileOnly)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.jpg"));
    ASSERT_TRUE(writeJpegWithMetadata(photo(QStringLiteral("coffee.jpg")), in));
    JobSetup job;
    const QString loaded = dir.filePath(QStringLiteral("loaded.jpg")), fresh = dir.filePath(QStringLiteral("fresh.jpg"));
    ASSERT_EQ(runJob(in, loaded, job), 0);
    ASSERT_EQ(processOnly(in, fresh), 0);
    EXPECT_EQ(readAll(loaded), readAll(fresh)) << "a save after a load writes the bytes of a save alone";

    // The file changes between load and save: the save decodes the new file.
    QLMVParams params(4);
    params.params[0] = job.layer;
    LMVDetector detector;
    std::memset(&detector, 0, sizeof detector);
    QLMVPlatform platform(QLMVPlatform::NoPrecalc);
    ASSERT_EQ(platform.loadImageFromFile(in, nullptr, 2400, nullptr, nullptr, nullptr), 0);
    const QImage other = photo(QStringLiteral("chelsea.jpg"));
    ASSERT_TRUE(QFile::remove(in));
    ASSERT_TRUE(writeJpegWithMetadata(other, in));
    const QString changed = dir.filePath(QStringLiteral("changed.jpg"));
    ASSERT_EQ(platform.processImageFromPath(in, changed, &params, true, &job.save, &job.crop, false,
                                            QStringLiteral("Lumivo Fleetrun"), nullptr, 1, 1, nullptr, nullptr, {},
                                            &detector),
              0);
    EXPECT_EQ(QImage(changed).size(), other.size());
    const QString expected = dir.filePath(QStringLiteral("expected.jpg"));
    ASSERT_EQ(processOnly(in, expected), 0);
    EXPECT_EQ(readAll(changed), readAll(expected));
}

// A save after a load takes the analysis reduction that the load made beside its preview where
// the grids nest, and reduces again where they do not or the image is turned: in every case it
// writes the bytes of a save alone (which reduces the working pixels itself). The reduction's own
// bytes are checked against the separate one in the bitmap scaling tests; this is the road around it.
TEST(SpeedPath, SaveAfterLoadWritesTheBytesOfASaveAloneWhereverTheAnalysisComesFrom)
{
    struct Case { int w, h, orientation; bool nests; };
    const Case cases[] = {{3000, 2000, 1, true},  {2000, 3000, 1, true}, {2999, 1999, 1, true},
                          {3001, 2000, 1, false}, {2600, 1733, 1, false}, {3000, 2000, 6, true},
                          {3000, 2000, 3, true}};
    const QImage base = photo(QStringLiteral("coffee.jpg"));
    for (const Case& c : cases) {
        const QString where = QStringLiteral("%1x%2 orientation %3").arg(c.w).arg(c.h).arg(c.orientation);
        ASSERT_EQ(bitmapscaling::areaGridsNest(c.w, c.h, 2400, BitmapUtils::kAnalysisSize), c.nests)
            << where.toStdString();
        QTemporaryDir dir;
        const QString in = dir.filePath(QStringLiteral("in.jpg"));
        ASSERT_TRUE(writeJpegWithMetadata(base.scaled(c.w, c.h), in, c.orientation));
        JobSetup job;
        const QString loaded = dir.filePath(QStringLiteral("loaded.jpg")), fresh = dir.filePath(QStringLiteral("fresh.jpg"));
        ASSERT_EQ(runJob(in, loaded, job), 0) << where.toStdString();
        ASSERT_EQ(processOnly(in, fresh), 0) << where.toStdString();
        const QByteArray a = readAll(loaded), b = readAll(fresh);
        EXPECT_FALSE(a.isEmpty()) << where.toStdString();
        EXPECT_TRUE(a == b) << where.toStdString() << ": a save after a load writes the bytes of a save alone";
    }
}

// The worker's road: a job's platform loads the preview, the long-lived single-threaded platform
// saves; the pixels the load decoded wait for that save in one slot of the process.
TEST(SpeedPath, SaveOnAnotherPlatformTakesThePixelsTheJobsLoadDecoded)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.jpg")), other = dir.filePath(QStringLiteral("other.jpg"));
    ASSERT_TRUE(writeJpegWithMetadata(photo(QStringLiteral("coffee.jpg")), in));
    ASSERT_TRUE(writeJpegWithMetadata(photo(QStringLiteral("chelsea.jpg")), other));
    const QString expected = dir.filePath(QStringLiteral("expected.jpg"));
    ASSERT_EQ(processOnly(in, expected, QLMVPlatform::SingleThreaded), 0);

    QLMVPlatform longLived(QLMVPlatform::SingleThreaded);
    const QString saved = dir.filePath(QStringLiteral("saved.jpg"));
    {
        QLMVPlatform job(QLMVPlatform::NoPrecalc);
        ASSERT_EQ(job.loadImageFromFile(in, nullptr, 2400, nullptr, nullptr, nullptr), 0);
        EXPECT_TRUE(LMVPlatformMac::decodedSourceWaits(in));
        // A save of another file leaves them waiting.
        ASSERT_EQ(processOn(longLived, other, dir.filePath(QStringLiteral("other-out.jpg"))), 0);
        EXPECT_TRUE(LMVPlatformMac::decodedSourceWaits(in));
        ASSERT_EQ(processOn(longLived, in, saved), 0);
        EXPECT_FALSE(LMVPlatformMac::decodedSourceWaits(in)) << "taken by the save";
    }
    EXPECT_EQ(readAll(saved), readAll(expected));

    // The end of the job's platform frees pixels no save took; so does a load of another file.
    {
        QLMVPlatform job(QLMVPlatform::NoPrecalc);
        ASSERT_EQ(job.loadImageFromFile(in, nullptr, 2400, nullptr, nullptr, nullptr), 0);
        EXPECT_TRUE(LMVPlatformMac::decodedSourceWaits(in));
    }
    EXPECT_FALSE(LMVPlatformMac::decodedSourceWaits(in));
    auto first = std::make_unique<QLMVPlatform>(QLMVPlatform::NoPrecalc);
    QLMVPlatform second(QLMVPlatform::NoPrecalc);
    ASSERT_EQ(first->loadImageFromFile(in, nullptr, 2400, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(second.loadImageFromFile(other, nullptr, 2400, nullptr, nullptr, nullptr), 0);
    EXPECT_FALSE(LMVPlatformMac::decodedSourceWaits(in));
    EXPECT_TRUE(LMVPlatformMac::decodedSourceWaits(other));
    first.reset();
    EXPECT_TRUE(LMVPlatformMac::decodedSourceWaits(other)) << "only the platform that keeps them frees them";
}

// A photograph with an embedded profile is converted into the working sRGB once, by the load: the
// save takes that bitmap, and writes the bytes of a save alone, into sRGB or the original space.
TEST(SpeedPath, SaveAfterLoadOfATaggedPhotographWritesTheBytesOfASaveAlone)
{
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("plain.jpg"));
    ASSERT_TRUE(writeJpegWithMetadata(photo(QStringLiteral("coffee.jpg")), plain));
    const std::vector<uint8_t> bytes = lumivo::testsupport::readFileBytes(plain.toStdString());
    struct Case {
        const char* name;
        std::vector<uint8_t> icc;
    };
    const Case cases[] = {{"adobe", lumivo::testsupport::adobeRGBProfile()},
                          {"p3", lumivo::testsupport::displayP3Profile()},
                          {"srgb", lumivo::testsupport::tabulatedSRGBProfile()}};
    for (const Case& c : cases) {
        for (const int colourSpace : {0, 3}) {
            SCOPED_TRACE(std::string(c.name) + " colour space " + std::to_string(colourSpace));
            const QString in = dir.filePath(QStringLiteral("%1.jpg").arg(QLatin1String(c.name)));
            const std::vector<uint8_t> tagged = lumivo::testsupport::withIccProfile(bytes, c.icc);
            ASSERT_FALSE(tagged.empty());
            QFile f(in);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(reinterpret_cast<const char*>(tagged.data()), qint64(tagged.size()));
            f.close();
            JobSetup job;
            job.save.iColorSpace = colourSpace;
            QLMVParams params(4);
            params.params[0] = job.layer;
            LMVDetector detector;
            std::memset(&detector, 0, sizeof detector);
            auto process = [&](QLMVPlatform& platform, const QString& out) {
                return platform.processImageFromPath(in, out, &params, true, &job.save, &job.crop, false,
                                                     QStringLiteral("Lumivo Fleetrun"), nullptr, 1, 1, nullptr, nullptr,
                                                     {}, &detector);
            };
            const QString expected = dir.filePath(QStringLiteral("expected.jpg"));
            {
                QLMVPlatform alone(QLMVPlatform::SingleThreaded);
                ASSERT_EQ(process(alone, expected), 0);
            }
            QLMVPlatform longLived(QLMVPlatform::SingleThreaded);
            const QString saved = dir.filePath(QStringLiteral("saved.jpg"));
            {
                QLMVPlatform load(QLMVPlatform::NoPrecalc);
                ASSERT_EQ(load.loadImageFromFile(in, nullptr, 2400, nullptr, nullptr, nullptr), 0);
                EXPECT_TRUE(LMVPlatformMac::decodedSourceWaits(in));
                ASSERT_EQ(process(longLived, saved), 0);
                EXPECT_FALSE(LMVPlatformMac::decodedSourceWaits(in));
            }
            EXPECT_EQ(readAll(saved), readAll(expected));
        }
    }
}

// A job's platform (no precalculation) copies its corrected preview from the original only when
// it is asked for: until then the corrected preview is the original's bytes, in a buffer of its own.
TEST(SpeedPath, CorrectedPreviewOfAJobPlatformIsACopyOfTheOriginalMadeOnDemand)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.jpg"));
    ASSERT_TRUE(writeJpegWithMetadata(photo(QStringLiteral("coffee.jpg")), in));
    std::unique_ptr<ILMVPlatform, PlatformDeleter> job(
        LmvPlatformCreate("Lumivo Fleetrun v5", QLMVPlatform::defaultLibraryFolder().toUtf8().constData(), "", "",
                          false, 2));
    ASSERT_EQ(job->LoadImageFromPath(in.toUtf8().constData(), nullptr, 300, nullptr, nullptr, nullptr, nullptr), 0);
    LMVImageTransfer original{};
    ASSERT_EQ(job->GetImage(&original, true, false), 0);
    ASSERT_NE(original.data[0], nullptr);
    const size_t bytes = size_t(original.stride) * size_t(original.height);
    const std::vector<uint8_t> before(original.data[0], original.data[0] + bytes);
    LMVImageTransfer corrected{};
    ASSERT_EQ(job->GetImage(&corrected, false, false), 0);
    EXPECT_EQ(corrected.width, original.width);
    EXPECT_EQ(corrected.height, original.height);
    ASSERT_EQ(corrected.stride, original.stride);
    ASSERT_NE(corrected.data[0], original.data[0]);
    EXPECT_EQ(std::memcmp(corrected.data[0], before.data(), bytes), 0);
    // Written through, the corrected preview keeps its own bytes; the original is untouched.
    std::memset(corrected.data[0], 7, bytes);
    LMVImageTransfer again{};
    ASSERT_EQ(job->GetImage(&again, false, false), 0);
    EXPECT_EQ(again.data[0], corrected.data[0]);
    EXPECT_EQ(again.data[0][bytes - 1], 7);
    EXPECT_EQ(std::memcmp(original.data[0], before.data(), bytes), 0);
}

} // namespace
