// Images corrected by the real tonewright over its socket, compared with the platform's own
// correction of the same file in this process.

#include "WorkerProcess.h"
#include "WorkerFixtures.h"

#include "TestImages.h"
#include "pdf_fixtures.h"

#include "document/QLMVParams.h"
#include "environment/Environment.h"
#include "imageio/ImageIO.h"
#include "platform/QLMVPlatform.h"
#include "testsupport/TestPhotos.h"

#include <cstring>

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
    // The platform's own correction of `input` into `output` with the job's save settings and the
    // stack the worker uses for a job without correction.
    int correctInProcess(const QString& input, const QString& output)
    {
        Environment::setProductId("Lumivo Deskvane v3");
        QLMVPlatform platform(QLMVPlatform::SingleThreaded);
        QLMVParams params(4);
        for (int i = 0; i < params.count(); ++i) {
            std::memset(&params.params[i], 0, sizeof(LMVParams));
            std::memset(&params.masks[i], 0, sizeof(LMVMask));
        }
        LMVSaveSettings save{};
        save.fJpegQuality = 0.93f;
        save.depth = 2;
        LMVCropSettings crop{false, false, 0.0f, 0.5f, 0.5f, 1.0f, 1.0f, 0.0f};
        LMVDetector* detector = QLMVPlatform::defaultDetector();
        const int status = platform.processImageFromPath(input, output, &params, true, &save, &crop, false,
                                                         QStringLiteral("Lumivo Fleetrun v6.2.0.3399"), nullptr, 1,
                                                         1, nullptr, nullptr, {}, detector);
        delete detector;
        return status;
    }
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
        JobAssignmentMessage j = job(input, output);
        j.setUseCorrection(false);
        const size_t from = runJob(j);
        EXPECT_EQ(server().codes(from), (Codes{"W1", "J2", "J3", "W0"})) << input.toStdString();
        const imageio::ImageRef corrected = decodeFile(output);
        ASSERT_TRUE(corrected) << output.toStdString();
        EXPECT_EQ(corrected->bitsPerComponent, input == tiff ? 16 : 8);

        const QString reference = path("reference/") + QFileInfo(input).fileName();
        ASSERT_TRUE(QDir().mkpath(path("reference")));
        ASSERT_EQ(correctInProcess(input, reference), 0);
        EXPECT_TRUE(samePixels(corrected, decodeFile(reference))) << input.toStdString();
        EXPECT_EQ(readFile(input), before);
    }
}
