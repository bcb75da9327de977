// The worker's road through QLMVPlatform with the real libLumivoPro.so and libRedEye.so bound by
// name: a file is loaded for detection (no precalculation), then corrected and saved.
#include "PlatformTestSupport.h"

#include "document/QLMVParams.h"
#include "parameters/CropGeometry.h"
#include "platform/QLMVPlatform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

using namespace platformtest;

namespace {

LMVSaveSettings workerSaveSettings()
{
    LMVSaveSettings s;
    std::memset(&s, 0, sizeof s);
    s.fJpegQuality = 0.9f;
    s.depth = 2; // the worker keeps the source's depth
    return s;
}

struct Job {
    QLMVParams params{4};
    LMVSaveSettings save = workerSaveSettings();
    LMVCropSettings crop;
    LMVDetector detector;

    Job()
    {
        params.params[0] = defaultCorrection();
        CropSettings_Init(&crop);
        std::memset(&detector, 0, sizeof detector);
    }

    // load and process as the worker calls them
    int run(const QString& in, const QString& out, int* loadStatus = nullptr)
    {
        QLMVPlatform platform(QLMVPlatform::NoPrecalc);
        const int load = platform.loadImageFromFile(in, nullptr, 2400, nullptr, nullptr, nullptr);
        if (loadStatus)
            *loadStatus = load;
        if (load != 0)
            return load;
        return platform.processImageFromPath(in, out, &params, true, &save, &crop, false,
                                             QStringLiteral("Lumivo Fleetrun"), nullptr, 1, 1, nullptr, nullptr, {},
                                             &detector);
    }
};

TEST(WorkerRoad, JpegIsCorrectedAndKeepsItsMetadata)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.jpg")), out = dir.filePath(QStringLiteral("out.jpg"));
    ASSERT_TRUE(writeJpegWithMetadata(photo(QStringLiteral("coffee.jpg")), in));
    Job job;
    int load = -99;
    ASSERT_EQ(job.run(in, out, &load), 0);
    EXPECT_EQ(load, 0);
    QImage result(out);
    ASSERT_FALSE(result.isNull());
    const QImage original(in);
    EXPECT_EQ(result.size(), original.size());
    EXPECT_GT(meanDeltaE(result, original), 0.5) << "the image was corrected";
    EXPECT_EQ(exifTag(out, QStringLiteral("Make")), QStringLiteral("Lumivo"));
    EXPECT_EQ(exifTag(out, QStringLiteral("Software")), QStringLiteral("Lumivo Fleetrun"));
    EXPECT_EQ(exifTag(out, QStringLiteral("ISO")), QStringLiteral("200"));
    EXPECT_EQ(exifTag(out, QStringLiteral("City")), QStringLiteral("Aberdeen")) << "IPTC kept";
    EXPECT_EQ(exifTag(out, QStringLiteral("Creator")), QStringLiteral("Jo Tester")) << "XMP kept";
    const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(left, (QStringList{QStringLiteral("in.jpg"), QStringLiteral("out.jpg")})) << "no temporary file left";
}

} // namespace
