// The eyes-closed and smiling flags of the face list come from the face records' whole-percent
// blink and smile scores, not from the blend shapes again: an engine whose faces sit on the 50 %
// boundary shows which.
#include "PlatformTestSupport.h"

#include "platform/ILMVPlatform.h"
#include "platform/PlatformRecords.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace platformtest;

namespace {

TEST(FaceFlags, ReadFromTheRecordsWholePercentScores)
{
    QTemporaryDir dir;
    const QString lib = dir.filePath(QStringLiteral("lib"));
    ASSERT_TRUE(QDir().mkpath(lib));
    ASSERT_TRUE(QFile::link(QStringLiteral(LUMIVO_FACE_RECORD_ENGINE_DIR "/libLumivoPro.so"),
                            lib + QStringLiteral("/libLumivoPro.so")));
    ASSERT_TRUE(QFile::link(QStringLiteral(LUMIVO_LIB_DIR "/libRedEye.so"), lib + QStringLiteral("/libRedEye.so")));
    const QString in = dir.filePath(QStringLiteral("in.png"));
    ASSERT_TRUE(photo(QStringLiteral("coffee.jpg")).scaled(64, 48).save(in, "PNG"));
    struct Release {
        void operator()(ILMVPlatform* p) const { p->Release(); }
    };
    std::unique_ptr<ILMVPlatform, Release> platform(
        LmvPlatformCreate("Lumivo Fleetrun v5", lib.toUtf8().constData(), "", "", false, 0));
    ASSERT_EQ(platform->LoadImageFromPath(in.toUtf8().constData(), nullptr, 64, nullptr, nullptr, nullptr, nullptr),
              0);
    LMV_FACE_FD* faces = nullptr;
    int count = 0;
    ASSERT_EQ(platform->GetFaceListFD(&faces, &count), 0);
    ASSERT_EQ(count, 4);
    ASSERT_NE(faces, nullptr);
    struct Expected {
        bool eyesClosed, smiling;
    } expected[] = {
        {false, false}, // scores 50 and 50, blend-shape means 50.75 %
        {true, true},   // scores 51 and 51
        {true, false},  // scores 90 and 10, no blend shapes
        {false, true},  // scores 10 and 90, blend shapes saying the opposite
    };
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(faces[i].eyesClosed, expected[i].eyesClosed) << "face " << i;
        EXPECT_EQ(faces[i].smiling, expected[i].smiling) << "face " << i;
        EXPECT_EQ(faces[i].rects[0], 10 * i) << "the face box, at scale 1";
    }
}

} // namespace
