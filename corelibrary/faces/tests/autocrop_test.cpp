// The auto-crop: face rectangles, head-crop rectangles and their edge cases, and the whole road
// on astronaut.jpg (real detectors, test mesh and shape engines), on a cut whose face touches the
// top-left corner, and on coffee.jpg, which has no face.
#include "faces/FaceMeshTables.h"
#include "faces/LMVAutoCrop.h"
#include "testsupport/ScriptedEngine.h"

#include "testsupport/FaceTestModels.h"
#include "testsupport/TestPhotos.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cmath>
#include <cstdlib>
#include <random>

namespace ts = lumivo::testsupport;

namespace {

HeadCropProperties props(int type, double gap = 0.0, double headSize = 3.0)
{
    HeadCropProperties p;
    p.type = type;
    p.targetHeadTopGap = gap;
    p.headSize = headSize;
    return p;
}

// The crop lies in the image, is 4:5 within a pixel and holds the pixel rectangle.
void expectCropHolds(const LMVRECTF& c, int W, int H, int left, int top, int right, int bottom, const char* why)
{
    EXPECT_GE(c.x, 0.0f) << why;
    EXPECT_GE(c.y, 0.0f) << why;
    EXPECT_LE(c.x + c.width, 1.0f + 1e-6f) << why;
    EXPECT_LE(c.y + c.height, 1.0f + 1e-6f) << why;
    EXPECT_NEAR(c.width * W, 0.8 * c.height * H, 1.0) << why;
    EXPECT_LE(c.x * W, left) << why;
    EXPECT_LE(c.y * H, top) << why;
    EXPECT_GE((c.x + c.width) * W, right) << why;
    EXPECT_GE((c.y + c.height) * H, bottom) << why;
}

} // namespace

TEST(AutoCropGeometry, ExpandedPassTest)
{
    struct Case {
        NormalizedRect r;
        bool expand;
    } cases[] = {
        {{0.5f, 0.5f, 0.1f, 0.1f, 0}, false},
        {{0.09f, 0.5f, 0.1f, 0.1f, 0}, true},   // left 0.04
        {{0.5f, 0.09f, 0.1f, 0.1f, 0}, true},   // top 0.04
        {{0.5f, 0.5f, 0.21f, 0.1f, 0}, true},   // tall
        {{0.5f, 0.5f, 0.1f, 0.21f, 0}, true},   // wide
        {{0.99f, 0.99f, 0.02f, 0.02f, 0}, true}, // right edge: only the left corner is tested, 0.98
        {{0.0f, 0.0f, 0.0f, 0.0f, 0}, true},
        {{0.5f, 0.5f, 1.0f, 1.0f, 0}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(needDetectWithExpanded(c.r), c.expand) << c.r.xCenter << " " << c.r.yCenter;
}

TEST(AutoCropGeometry, FaceRectangleSquaredOnTheEyes)
{
    LMVRECT r{300, 200, 400, 400};
    recalcFaceRectFromEyePos(&r, {400, 300}, {500, 300}, 2000, 2000);
    EXPECT_EQ(r.x, 302);
    EXPECT_EQ(r.y, 202);
    EXPECT_EQ(r.width, 294);
    EXPECT_EQ(r.height, 294);
    LMVRECT swapped{300, 200, 400, 400};
    recalcFaceRectFromEyePos(&swapped, {500, 300}, {400, 300}, 2000, 2000);
    EXPECT_EQ(swapped.x, 300);
    EXPECT_EQ(swapped.width, 400);
    LMVRECT low{300, 200, 400, 400};
    recalcFaceRectFromEyePos(&low, {400, 450}, {500, 450}, 2000, 2000); // eyes below the middle
    EXPECT_EQ(low.width, 400);
    LMVRECT edge{-20, 1900, 400, 400};
    recalcFaceRectFromEyePos(&edge, {0, 0}, {0, 0}, 2000, 2000);
    EXPECT_EQ(edge.x, 0);
    EXPECT_EQ(edge.width, 400);
    EXPECT_EQ(edge.height, 100);
}

TEST(AutoCropGeometry, DefaultRegionEnclosesTheImage)
{
    const LMVRECTF r = LMVAutoCrop::getDefaultRegion(props(0), {0, 0, 1000, 1500});
    EXPECT_FLOAT_EQ(r.x, -0.1f);
    EXPECT_FLOAT_EQ(r.y, 0.0f);
    EXPECT_FLOAT_EQ(r.width, 1.2f);
    EXPECT_FLOAT_EQ(r.height, 1.0f);
    // A zero face rectangle gives the same, whatever the type and gap.
    const LMVRECTF none = LMVAutoCrop::getHeadCropRect(props(2, 0.3), false, {0, 0, 0, 0}, 0.1f, {0, 0, 1000, 1500});
    EXPECT_FLOAT_EQ(none.x, -0.1f);
    EXPECT_FLOAT_EQ(none.width, 1.2f);
}

TEST(AutoCropGeometry, GapFittingByType)
{
    const LMVRECT image{0, 0, 1000, 1000};
    const LMVRECTF face{0.45f, 0.45f, 0.1f, 0.1f};
    const float top = 0.35f;
    const LMVRECTF plain = LMVAutoCrop::getHeadCropRect(props(1, 0.3), false, face, top, image);
    // 3 x 100 rows tall, 240 wide, centred on the face.
    EXPECT_NEAR(plain.height, 0.3f, 1e-6);
    EXPECT_NEAR(plain.width, 0.24f, 1e-6);
    EXPECT_NEAR(plain.y, 0.35f, 1e-6);
    struct Case {
        int type;
        float top;
        bool ignore;
        bool moved;
    } cases[] = {
        {0, 0.35f, false, true}, {0, 0.0f, false, false}, {1, 0.35f, false, false}, {2, 0.0f, false, true},
        {3, 0.35f, false, false}, {4, 0.35f, false, false}, {7, 0.35f, false, true},  {0, 0.35f, true, false},
        {2, 0.35f, true, false},
    };
    for (const Case& c : cases) {
        const LMVRECTF r = LMVAutoCrop::getHeadCropRect(props(c.type, 0.3), c.ignore, face, c.top, image);
        const bool moved = std::fabs(r.y - plain.y) > 1e-6f || std::fabs(r.height - plain.height) > 1e-6f;
        EXPECT_EQ(moved, c.moved) << "type " << c.type << " top " << c.top << " ignore " << c.ignore;
        EXPECT_NEAR(r.width / r.height, plain.width / plain.height, 1e-4) << "the aspect stays";
    }
    // The fitted crop puts the head top 0.3 crop heights below its own top.
    const LMVRECTF fitted = LMVAutoCrop::getHeadCropRect(props(0, 0.3), false, face, top, image);
    EXPECT_NEAR((top - fitted.y) / fitted.height, 0.3, 0.02);
    // Gap already within 20 %: nothing moves.
    const LMVRECTF close = LMVAutoCrop::getHeadCropRect(props(0, 0.0), false, face, top, image);
    EXPECT_NEAR(close.y, plain.y, 1e-6);
}

TEST(AutoCropGeometry, CropsEndAtTheLastPixelAndLargeHeadSizesShrink)
{
    // The crop (200 rows, 160 columns) would reach the right edge: it ends at column 799, the last
    // one, moved left by the same amount.
    const LMVRECT portrait{0, 0, 800, 1000};
    const LMVRECTF right = LMVAutoCrop::getHeadCropRect(props(1, 0, 2.0), false, {0.85f, 0.4f, 0.1f, 0.1f}, 0, portrait);
    EXPECT_NEAR((right.x + right.width) * 800, 799, 1e-3);
    EXPECT_NEAR(right.x * 800, 639, 1e-3);
    const LMVRECT image{0, 0, 1000, 800};
    // A head size that makes the crop taller than the image is divided down so that it fits.
    HeadCropProperties big = props(1, 0, 20.0);
    LMVAutoCrop::fitHeadCropProperties(&big, {0.45f, 0.45f, 0.1f, 0.1f}, image);
    EXPECT_NEAR(big.headSize, 20.0 * 800 / 1600.0, 1e-9);
    EXPECT_NEAR(big.offY, 0.0, 0.6); // centred on the image height, the face's own centre
    const LMVRECTF fits = LMVAutoCrop::getHeadCropRect(props(1, 0, 20.0), false, {0.45f, 0.45f, 0.1f, 0.1f}, 0, image);
    EXPECT_GE(fits.y, 0.0f);
    EXPECT_LE(fits.y + fits.height, 1.0f);
    HeadCropProperties untouched = props(1, 0, 20.0);
    LMVAutoCrop::fitHeadCropProperties(&untouched, {0.45f, 0.45f, 0.0f, 0.1f}, image);
    EXPECT_EQ(untouched.headSize, 20.0);
}

TEST(AutoCrop, AstronautHeadCrops)
{
    LUMIVO_REQUIRE_FACE_DETECTORS();
    ts::FaceEngines e = ts::loadFaceEngines();
    ASSERT_TRUE(e.complete());
    ts::DecodedImage photo = ts::loadPhoto("astronaut.jpg");
    LMVAutoCrop crop(e.back.get(), e.front.get(), e.mesh.get(), e.shape.get());
    ASSERT_TRUE(crop.processImage(photo.pixels.data(), photo.width, photo.height, photo.width * 3, 0, 0, 0));
    EXPECT_EQ(crop.imageWidth(), 512);
    const LMVRECTF f = crop.faceRect();
    EXPECT_GT(f.width, 0.1f);
    EXPECT_NEAR(f.width * 512, f.height * 512, 1.0) << "squared on the eyes";
    // The head top lies above the face (the hair starts near row 15).
    EXPECT_GT(crop.topOfHead(), 0.0f);
    EXPECT_LT(crop.topOfHead(), f.y);
    EXPECT_LE(crop.headRect3().y, f.y);
    EXPECT_LE(crop.headRect4().y, f.y);
    for (const HeadCropProperties& p : {props(0), props(3), props(4), props(0, 0.15)}) {
        const LMVRECTF c = crop.getHeadCropRect(p, false);
        expectCropHolds(c, 512, 512, 180, 80, 270, 170, ("type " + std::to_string(p.type)).c_str());
    }
}

TEST(AutoCrop, FaceAtTheTopLeftEdgeTakesTheExpandedPass)
{
    LUMIVO_REQUIRE_FACE_DETECTORS();
    ts::FaceEngines e = ts::loadFaceEngines();
    ASSERT_TRUE(e.complete());
    ts::DecodedImage photo = ts::loadPhoto("astronaut.jpg");
    // Cut from (175, 60): the face starts at the cut's top-left corner.
    const int X = 175, Y = 60, W = photo.width - X, H = photo.height - Y;
    std::vector<uint8_t> cut(static_cast<size_t>(W) * H * 3);
    for (int r = 0; r < H; ++r)
        std::copy_n(photo.pixels.begin() + ((r + Y) * photo.width + X) * 3, W * 3, cut.begin() + static_cast<long>(r) * W * 3);
    LMVAutoCrop crop(e.back.get(), e.front.get(), e.mesh.get(), e.shape.get());
    ASSERT_TRUE(crop.processImage(cut.data(), W, H, W * 3, 0, 0, 0));
    EXPECT_FALSE(crop.faceMesh().landmarks.empty() && crop.faceMesh().faces.empty());
    for (const HeadCropProperties& p : {props(0), props(3), props(4)}) {
        const LMVRECTF c = crop.getHeadCropRect(p, false);
        expectCropHolds(c, W, H, 180 - X, 80 - Y, 270 - X, 170 - Y, ("cut, type " + std::to_string(p.type)).c_str());
    }
}

TEST(AutoCrop, NoFaceGivesTheDefaultRegion)
{
    LUMIVO_REQUIRE_FACE_DETECTORS();
    ts::FaceEngines e = ts::loadFaceEngines();
    ts::DecodedImage photo = ts::loadPhoto("coffee.jpg");
    LMVAutoCrop crop(e.back.get(), e.front.get(), e.mesh.get(), e.shape.get());
    EXPECT_FALSE(crop.processImage(photo.pixels.data(), photo.width, photo.height, photo.width * 3, 0, 0, 0));
    const LMVRECTF r = LMVAutoCrop::getHeadCropRect(props(0), false, {0, 0, 0, 0}, 0.0f, {0, 0, 600, 400});
    EXPECT_FLOAT_EQ(r.x, 0.0f);
    EXPECT_FLOAT_EQ(r.y, -0.4375f);
    EXPECT_FLOAT_EQ(r.width, 1.0f);
    EXPECT_FLOAT_EQ(r.height, 1.875f);
}

namespace {

// Scripted detectors that find one large face (0.3 of their square) and a mesh engine that answers
// the given points; the canvas pass finds nothing, so the first pass's face stands.
struct ScriptedFace {
    ScriptedEngine front{5, 128, -2}, back{5, 128, -2}, mesh{5, 192, -1}, shape{5, 0, -1};
    explicit ScriptedFace(const std::vector<float>& points)
    {
        front.answers = {detections({{95, 45, 45, 38, 38}}), detections({})};
        back.answers = {detections({})};
        ScriptedEngine::Answer m;
        m.floats = points;
        mesh.answers = {m};
        ScriptedEngine::Answer s;
        s.floats.assign(52, 0.0f);
        shape.answers = {s};
    }
};

bool finite(const LMVRECTF& r)
{
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

// What the auto-crop holds after a face was found without a head search: finite rectangles, a
// face rectangle inside the image, no top of head, and crops inside the image.
void expectSoundWithoutHeadSearch(const LMVAutoCrop& crop, const char* why)
{
    EXPECT_EQ(crop.topOfHead(), 0.0f) << why;
    const LMVRECTF f = crop.faceRect();
    ASSERT_TRUE(finite(f)) << why;
    EXPECT_GE(f.x, 0.0f) << why;
    EXPECT_GE(f.y, 0.0f) << why;
    EXPECT_GT(f.height, 0.0f) << why;
    EXPECT_LE(f.x + f.width, 1.0f) << why;
    EXPECT_LE(f.y + f.height, 1.0f) << why;
    EXPECT_TRUE(finite(crop.headRect3())) << why;
    EXPECT_TRUE(finite(crop.headRect4())) << why;
    for (const HeadCropProperties& p : {props(0), props(3), props(4), props(0, 0.15)}) {
        const LMVRECTF c = crop.getHeadCropRect(p, false);
        ASSERT_TRUE(finite(c)) << why << ", type " << p.type;
        EXPECT_GE(c.x, 0.0f) << why << ", type " << p.type;
        EXPECT_GE(c.y, 0.0f) << why << ", type " << p.type;
        EXPECT_LE(c.x + c.width, 1.0f) << why << ", type " << p.type;
        EXPECT_LE(c.y + c.height, 1.0f) << why << ", type " << p.type;
    }
}

} // namespace

TEST(AutoCrop, FirstPassFaceStandsWhenTheCanvasPassFindsNothing)
{
    const std::vector<float> points = ts::testMeshPoints();
    if (points.empty()) {
        LUMIVO_REQUIRE_FACE_DETECTORS();
    }
    // A large face (0.3 of the width): the canvas pass is tried and finds nothing.
    ScriptedFace scripted(points);
    std::vector<uint8_t> pixels(400 * 400 * 3, 100);
    LMVAutoCrop crop(&scripted.back, &scripted.front, &scripted.mesh, &scripted.shape);
    ASSERT_TRUE(crop.processImage(pixels.data(), 400, 400, 1200, 0, 0, 0));
    ASSERT_GT(scripted.front.calls.size(), 1u) << "the canvas pass ran";
    EXPECT_EQ(crop.faceMesh().faces.size(), 1u);
    EXPECT_NEAR(crop.faceMesh().faceRect.xCenter, (45 + 19) / 128.0f, 0.01);
    EXPECT_GT(crop.faceRect().width, 0.1f);
}

TEST(AutoCrop, FolderWithoutLibraryOrModelsFindsNothing)
{
    std::vector<uint8_t> pixels(64 * 64 * 3, 90);
    for (const char* folder : {"/nonexistent-folder", LUMIVO_LIB_DIR}) {
        // The library folder has the AI library but no model files.
        LMVAutoCrop crop(folder);
        EXPECT_FALSE(crop.processImage(pixels.data(), 64, 64, 192, 0, 0, 0)) << folder;
    }
    LMVAutoCrop none(nullptr);
    EXPECT_FALSE(none.processImage(pixels.data(), 64, 64, 192, 0, 0, 0));
}

TEST(AutoCrop, EyesInOnePixelKeepTheDetectorBoxAndSkipTheHeadSearch)
{
    std::vector<float> points = ts::testMeshPoints();
    if (points.empty()) {
        LUMIVO_REQUIRE_FACE_DETECTORS();
    }
    // Every eye contour point on the point between the eyes: the eye distance is 0.
    float cx = 0.0f, cy = 0.0f;
    for (const int* eye : {facemesh::kLeftEye, facemesh::kRightEye})
        for (int k = 0; k < 16; ++k) {
            cx += points[3 * eye[k]] / 32.0f;
            cy += points[3 * eye[k] + 1] / 32.0f;
        }
    for (const int* eye : {facemesh::kLeftEye, facemesh::kRightEye})
        for (int k = 0; k < 16; ++k) {
            points[3 * eye[k]] = cx;
            points[3 * eye[k] + 1] = cy;
        }
    ScriptedFace scripted(points);
    std::vector<uint8_t> pixels(400 * 400 * 3, 100);
    LMVAutoCrop crop(&scripted.back, &scripted.front, &scripted.mesh, &scripted.shape);
    ASSERT_TRUE(crop.processImage(pixels.data(), 400, 400, 1200, 0, 0, 0));
    expectSoundWithoutHeadSearch(crop, "eye distance 0");
    // Without a turn to measure, the face rectangle is the detector's box, clamped to the image.
    const NormalizedRect& box = crop.faceMesh().faceRect;
    const int left = std::max(0, static_cast<int>(400 * (static_cast<double>(box.xCenter) - box.width / 2.0)));
    const int top = std::max(0, static_cast<int>(400 * (static_cast<double>(box.yCenter) - box.height / 2.0)));
    EXPECT_FLOAT_EQ(crop.faceRect().x, left / 400.0f);
    EXPECT_FLOAT_EQ(crop.faceRect().y, top / 400.0f);
}

TEST(AutoCrop, AnImageTooNarrowForTheWorkingCopySkipsTheHeadSearch)
{
    const std::vector<float> points = ts::testMeshPoints();
    if (points.empty()) {
        LUMIVO_REQUIRE_FACE_DETECTORS();
    }
    // 3 x 2000 pixels: the 512-row working copy would have no column.
    ScriptedFace scripted(points);
    const int W = 3, H = 2000;
    std::vector<uint8_t> pixels(static_cast<size_t>(W) * H * 3, 100);
    LMVAutoCrop crop(&scripted.back, &scripted.front, &scripted.mesh, &scripted.shape);
    ASSERT_TRUE(crop.processImage(pixels.data(), W, H, W * 3, 0, 0, 0));
    expectSoundWithoutHeadSearch(crop, "3 x 2000");
}

// Head crops of faces inside the image stay inside it, so the bounds line is never written: the
// crop ends at the last pixel without gap fitting, and the fitting's scale keeps both edges in.
// A face without width or height gets the default region, which is not a head crop: no line.
TEST(AutoCropGeometry, HeadCropsStayInsideTheImageAndLogNoBoundsLine)
{
    static QStringList logged;
    logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& message) { logged << message; });
    std::mt19937 rng(2026);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const int ratios[][2] = {{4, 5}, {1, 1}, {3, 2}, {2, 3}, {16, 9}, {7, 5}};
    const int types[] = {0, 1, 2, 3, 4, 7};
    int fitted = 0;
    for (int i = 0; i < 20000; ++i) {
        HeadCropProperties p = props(types[rng() % 6], 0.6 * unit(rng), 0.5 + 8.0 * unit(rng));
        p.widthRatio = ratios[rng() % 6][0];
        p.heightRatio = ratios[rng() % 6][1];
        p.offX = 40.0 * unit(rng) - 20.0;
        p.offY = 40.0 * unit(rng) - 20.0;
        const float fw = 0.02f + 0.5f * unit(rng), fh = 0.02f + 0.5f * unit(rng);
        const LMVRECTF face{(1.0f - fw) * unit(rng), (1.0f - fh) * unit(rng), fw, fh};
        const float top = face.y * unit(rng);
        const LMVRECT image{0, 0, 50 + static_cast<int>(rng() % 4000), 50 + static_cast<int>(rng() % 4000)};
        const LMVRECTF c = LMVAutoCrop::getHeadCropRect(p, false, face, top, image);
        const LMVRECTF plain = LMVAutoCrop::getHeadCropRect(p, true, face, top, image);
        if (c.y != plain.y || c.height != plain.height)
            ++fitted;
        // The fitting's scale can leave the left or top edge a rounding error below 0; the right
        // and bottom edges, which the bounds line watches, never pass 1.
        ASSERT_TRUE(c.x > -1e-6f && c.y > -1e-6f && c.width >= 0.0f && c.height >= 0.0f && c.x + c.width <= 1.0f &&
                    c.y + c.height <= 1.0f)
            << "case " << i << ": " << c.x << " " << c.y << " " << c.width << " " << c.height;
    }
    // A face of width or height 0 gives the default region, which reaches beyond the image on one
    // axis, and still no bounds line.
    int beyond = 0;
    for (int i = 0; i < 200; ++i) {
        HeadCropProperties p = props(types[rng() % 6], 0.6 * unit(rng), 0.5 + 8.0 * unit(rng));
        p.widthRatio = ratios[rng() % 6][0];
        p.heightRatio = ratios[rng() % 6][1];
        const float size = 0.3f * unit(rng);
        const LMVRECTF face = i % 2 ? LMVRECTF{0.4f, 0.3f, 0.0f, size} : LMVRECTF{0.4f, 0.3f, size, 0.0f};
        const LMVRECT image{0, 0, 50 + static_cast<int>(rng() % 4000), 50 + static_cast<int>(rng() % 4000)};
        const LMVRECTF c = LMVAutoCrop::getHeadCropRect(p, false, face, 0.2f, image);
        const LMVRECTF region = LMVAutoCrop::getDefaultRegion(p, image);
        ASSERT_TRUE(c.x == region.x && c.y == region.y && c.width == region.width && c.height == region.height)
            << "zero face " << i;
        if (c.x + c.width > 1.0f || c.y + c.height > 1.0f)
            ++beyond;
    }
    qInstallMessageHandler(previous);
    EXPECT_GT(fitted, 1000) << "the sweep reaches the gap fitting";
    EXPECT_GT(beyond, 50) << "default regions that cross the edge were returned";
    EXPECT_FALSE(logged.join(QLatin1Char('\n')).contains(QLatin1String("OUT OF BOUNDS")));
}
