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

// Takes one JPEG through load, correction and save, then inspects what is left on disk. The pixels
// must have changed while the size stays, and EXIF, IPTC and XMP values are read back from the
// output, so each kind of metadata has to survive.
TEST(WorkerRoad, JpegIsCorrectedAndKeepsItsMetadata)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.jpg")), out = dir.filePath(QStringLiteral("out.jpg"));
    ASSERT_TRUE(writeJpegWithMetadata(photo(QStringLiteral("coffee.jpg")), in));
    JobSetup job;
    // Starts at a value other than the expected 0, so the check below fails if runJob never
    // reports the load.
    int load = -99;
    ASSERT_EQ(runJob(in, out, job, &load), 0);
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
    // Hidden files are listed too, so a dot-named temporary would be caught. The list is sorted by
    // name, which fixes the expected order.
    const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(left, (QStringList{QStringLiteral("in.jpg"), QStringLiteral("out.jpg")})) << "no temporary file left";
}

} // namespace
