// Face detection steps with scripted engines, face records from meshes, and the whole detection on
// astronaut.jpg with the real BlazeFace detectors and the test mesh and shape engines.
#include "faces/FaceMeshTables.h"
#include "faces/LMVFaceMesh.h"
#include "testsupport/ScriptedEngine.h"

#include "testsupport/FaceTestModels.h"
#include "testsupport/TestPhotos.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace ts = lumivo::testsupport;

namespace {

// The hand-marked face of astronaut.jpg (512 x 512): brows to chin, cheek to cheek.
constexpr int kFaceLeft = 180, kFaceTop = 80, kFaceRight = 270, kFaceBottom = 170;

std::vector<NormalizedLandmark> testMeshNormalised()
{
    const std::vector<float> p = ts::testMeshPoints();
    std::vector<NormalizedLandmark> mesh;
    for (size_t i = 0; i + 2 < p.size(); i += 3)
        mesh.push_back({p[i] / 192.0f, p[i + 1] / 192.0f, p[i + 2] / 192.0f});
    return mesh;
}

} // namespace

TEST(ExpandRect, ScalesAboutTheCentreAndClipsWhenAsked)
{
    struct Case {
        myRECT in;
        int allowOutside;
        float x, y, w, h;
        bool inside;
    } cases[] = {
        {{0.4f, 0.4f, 0.2f, 0.2f, 0, 7}, 0, 0.35f, 0.35f, 0.3f, 0.3f, true},
        {{0.0f, 0.1f, 0.2f, 0.2f, 0, 7}, 0, 0.0f, 0.05f, 0.3f, 0.3f, false},     // left clipped, width kept
        {{0.0f, 0.1f, 0.2f, 0.2f, 0, 7}, 1, -0.05f, 0.05f, 0.3f, 0.3f, false},  // outside allowed
        {{0.8f, 0.8f, 0.2f, 0.2f, 0, 7}, 0, 0.75f, 0.75f, 0.25f, 0.25f, false}, // right and bottom clipped
    };
    for (const Case& c : cases) {
        myRECT out{};
        out.angle = 33.0f;
        EXPECT_EQ(expandRect(&out, &c.in, c.allowOutside, 1.5f), c.inside);
        EXPECT_NEAR(out.x, c.x, 1e-6);
        EXPECT_NEAR(out.y, c.y, 1e-6);
        EXPECT_NEAR(out.w, c.w, 1e-6);
        EXPECT_NEAR(out.h, c.h, 1e-6);
        EXPECT_EQ(out.score, 7);
        EXPECT_EQ(out.angle, 33.0f) << "the angle is not written";
    }
}

TEST(DetectBlazeFaceFD, LetterboxedDetectionsComeBackInImageFractions)
{
    // 256 x 128 into a 128 detector: resized to 128 x 64, 32 rows of black above and below.
    std::vector<uint8_t> pixels(256 * 128 * 3, 200);
    LMVIMAGE image{256, 128, 256 * 3, LMV_PIXEL_RGB24, pixels.data()};
    ScriptedEngine detector(5, 128, -2);
    detector.keepPixels = true;
    // Eyes level (angle 0 weight 1), ears in one column (-90 weight 0.001).
    detector.answers = {detections({{70, 10, 40, 32, 16, 20, 48, 40, 48, 0, 0, 0, 0, 5, 50, 5, 40},
                                    {90, 64, 20, 80, 60, 70, 30, 90, 50, 0, 0, 0, 0, 60, 40, 100, 40}})};
    myRECT best{};
    std::vector<myRECT> all = {{0, 0, 0, 0, 0, 80}};
    EXPECT_TRUE(detectBlazeFaceFD(&detector, &image, &best, 128, 85, &all));
    ASSERT_EQ(detector.calls.size(), 1u);
    EXPECT_EQ(detector.calls[0].width, 128);
    EXPECT_EQ(detector.calls[0].stride, 128 * 3);
    EXPECT_EQ(detector.calls[0].pixels[0], 0) << "letterbox is black";
    EXPECT_EQ(detector.calls[0].pixels[(40 * 128 + 64) * 3], 200);
    EXPECT_EQ(best.score, 90);
    // y 20 lies in the black band: top 0, bottom 80 - 32 = 48 of 64 rows.
    EXPECT_FLOAT_EQ(best.x, 64.0f / 128.0f);
    EXPECT_FLOAT_EQ(best.y, 0.0f);
    EXPECT_FLOAT_EQ(best.w, 64.0f / 128.0f);
    EXPECT_FLOAT_EQ(best.h, 0.75f);
    // Eyes 45 degrees, ears level, both with weight 1.
    EXPECT_NEAR(best.angle, (std::atan(1.0) * 57.2957763671875 + 0.0) / 2.0, 1e-4);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].score, 90) << "sorted by score, earlier entries included";
    EXPECT_EQ(all[1].score, 80);
    EXPECT_EQ(all[2].score, 70);
    EXPECT_NEAR(all[2].y, (40.0 - 32.0) / 64.0, 1e-6);
    EXPECT_NEAR(all[2].angle, (0.0 * 1.0 + -90.0 * 0.001) / 1.001, 1e-4);

    // Best score 90 is not above a minimum of 90; an invalid answer leaves best untouched.
    EXPECT_FALSE(detectBlazeFaceFD(&detector, &image, &best, 128, 90, nullptr));
    detector.answers = {detections({{99, 1, 1, 1, 1}})};
    detector.answers[0].valid = false;
    myRECT untouched{1, 2, 3, 4, 5, 6};
    EXPECT_FALSE(detectBlazeFaceFD(&detector, &image, &untouched, 128, 0, nullptr));
    EXPECT_EQ(untouched.score, 6);
}

TEST(DetectFacemeshInRect, BorderFacesAreMeshedFromGreyAndTiltsAboveEightDegreesAreTurned)
{
    std::vector<uint8_t> pixels(400 * 300 * 3, 10);
    LMVIMAGE image{400, 300, 400 * 3, LMV_PIXEL_RGB24, pixels.data()};
    ScriptedEngine mesh(5, 64, -1);
    mesh.keepPixels = true;
    ScriptedEngine::Answer a;
    for (int i = 0; i < 478; ++i)
        a.floats.insert(a.floats.end(), {32.0f, 32.0f, 6.4f}); // the middle of the square
    mesh.answers = {a};

    struct Case {
        myRECT face;
        bool greyCorner;
    } cases[] = {
        {{0.4f, 0.4f, 0.2f, 0.2f, 0.0f, 90}, false},
        {{0.0f, 0.0f, 0.2f, 0.2f, 8.0f, 90}, true},   // 8 degrees: not turned
        {{0.3f, 0.3f, 0.2f, 0.2f, 8.1f, 90}, false},  // turned: corners black
    };
    for (const Case& c : cases) {
        mesh.calls.clear();
        std::vector<std::vector<NormalizedLandmark>> out;
        ASSERT_TRUE(detectFacemeshInRect(&mesh, &c.face, &image, &out));
        ASSERT_EQ(out.size(), 1u);
        ASSERT_EQ(out[0].size(), 478u);
        // The middle of the crop is the middle of the face rectangle, in image fractions.
        EXPECT_NEAR(out[0][0].x, c.face.x + c.face.w / 2, 0.01);
        EXPECT_NEAR(out[0][0].y, c.face.y + c.face.h / 2, 0.01);
        const unsigned char corner = mesh.calls[0].pixels[0];
        if (c.greyCorner)
            EXPECT_NEAR(corner, 127, 2);
        else if (c.face.angle > 8.0f)
            EXPECT_LT(corner, 10) << "a turned crop has black corners";
        else
            EXPECT_EQ(corner, 10);
    }
    mesh.answers[0].valid = false;
    std::vector<std::vector<NormalizedLandmark>> out;
    EXPECT_FALSE(detectFacemeshInRect(&mesh, &cases[0].face, &image, &out));
    EXPECT_TRUE(out.empty());
}

TEST(FillFaceRectsFromLandmarks, BoxesEyesRollAndBlendFields)
{
    std::vector<NormalizedLandmark> mesh = testMeshNormalised();
    if (mesh.empty()) {
        LUMIVO_REQUIRE_FACE_DETECTORS();
    }
    ASSERT_EQ(mesh.size(), 478u);
    std::vector<float> blend(52, 0.0f);
    blend[9] = 0.25f;
    blend[10] = 0.5f;
    blend[44] = 0.3f;
    blend[45] = 0.5f;
    LMVFaceMesh faces;
    ASSERT_TRUE(faces.fillFaceRectsFromLandmarks(1000, 800, mesh, blend));
    const LMVFaceRect& r = faces.faceRects.back();
    EXPECT_EQ(r.blinkLeft, 25);
    EXPECT_EQ(r.blinkRight, 50);
    EXPECT_EQ(r.blink, 37);
    EXPECT_EQ(r.smile, 40);
    EXPECT_EQ(r.analysedWidth, 1000);
    EXPECT_EQ(r.analysedHeight, 800);
    EXPECT_EQ(r.landmarkCount, 478);
    EXPECT_EQ(r.blendShapeCount, 52);
    EXPECT_EQ(r.score, 0);
    EXPECT_EQ(r.skinType, 0);
    EXPECT_EQ(r.next, nullptr);
    // The face oval spans the canonical face: landmarks 234 and 454 at its sides, 10 and 152 at
    // its top and bottom.
    EXPECT_EQ(r.x, static_cast<int>(std::lround(mesh[234].x * 1000)));
    EXPECT_NEAR(r.x + r.width, std::lround(mesh[454].x * 1000), 1) << "x and width are rounded apart";
    EXPECT_EQ(r.y, static_cast<int>(std::lround(mesh[10].y * 800)));
    EXPECT_NEAR(r.y + r.height, std::lround(mesh[152].y * 800), 1);
    // Irises lie inside their eyes: the eye centres are the iris centres; the face is level.
    EXPECT_EQ(r.leftEyeCenter[0], static_cast<int>(std::lround(mesh[473].x * 1000)));
    EXPECT_EQ(r.rightEyeCenter[1], static_cast<int>(std::lround(mesh[468].y * 800)));
    EXPECT_GT(r.leftEyeCenter[0], r.rightEyeCenter[0]) << "the person's left eye is on the image right";
    EXPECT_EQ(r.rollAngle, 0);
    EXPECT_TRUE(r.leftEyeBox[0] < r.leftEyeCenter[0] && r.leftEyeCenter[0] < r.leftEyeBox[0] + r.leftEyeBox[2]);
    EXPECT_GT(r.mouthBox[1], r.leftEyeBox[1]);

    // Eyes moved into one column give a quarter turn by the sign of the rows; an iris outside its
    // eye makes both centres the eye boxes' centres.
    std::vector<NormalizedLandmark> column = mesh;
    for (int i : facemesh::kLeftEye)
        column[i] = {mesh[468].x, mesh[i].y + 0.2f, 0};
    for (int i = 473; i < 478; ++i)
        column[i] = {mesh[468].x, mesh[i].y + 0.2f, 0};
    ASSERT_TRUE(faces.fillFaceRectsFromLandmarks(1000, 800, column, blend));
    EXPECT_EQ(faces.faceRects.back().rollAngle, 90);
    std::vector<NormalizedLandmark> lost = mesh;
    lost[473] = lost[474] = lost[475] = lost[476] = lost[477] = {0.0f, 0.0f, 0.0f};
    ASSERT_TRUE(faces.fillFaceRectsFromLandmarks(1000, 800, lost, blend));
    const LMVFaceRect& boxes = faces.faceRects.back();
    EXPECT_NEAR(boxes.rightEyeCenter[0], (boxes.rightEyeBox[0] * 2 + boxes.rightEyeBox[2]) / 2, 1);
    EXPECT_NE(boxes.rightEyeCenter[0], static_cast<int>(std::lround(mesh[468].x * 1000)));

    // Too few points or blend shapes: nothing to measure, size fields only.
    std::vector<NormalizedLandmark> few(10);
    std::vector<float> none;
    EXPECT_FALSE(faces.fillFaceRectsFromLandmarks(640, 480, few, none));
    EXPECT_EQ(faces.faceRects.size(), 4u);
    EXPECT_EQ(faces.faceRects.back().width, 0);
    EXPECT_EQ(faces.faceRects.back().landmarkCount, 0);
    EXPECT_EQ(faces.faceRects.back().blendShapeCount, 0);
    EXPECT_EQ(faces.faceRects.back().blink, 0);
}

TEST(DetectFaceMesh, RefusesUnsuitableEnginesAndLayouts)
{
    ScriptedEngine detector(5, 128, -2), mesh(5, 64, -1), scene(4, 448, 7);
    std::vector<uint8_t> pixels(64 * 64 * 3, 0);
    LMVFaceMesh faces;
    faces.faceRect = {0.1f, 0.2f, 0.3f, 0.4f, 0.0f};
    EXPECT_FALSE(faces.detectFaceMesh(pixels.data(), 64, 64, 192, 0, 1, 0, &detector, &detector, &mesh, nullptr, false));
    EXPECT_FALSE(faces.detectFaceMesh(pixels.data(), 64, 64, 192, 1, 0, 0, &detector, &detector, &mesh, nullptr, false));
    EXPECT_FALSE(faces.detectFaceMesh(pixels.data(), 64, 64, 192, 0, 0, 0, &detector, &mesh, &mesh, nullptr, false));
    EXPECT_FALSE(faces.detectFaceMesh(pixels.data(), 64, 64, 192, 0, 0, 0, &detector, &detector, &detector, nullptr, false));
    EXPECT_FALSE(faces.detectFaceMesh(pixels.data(), 64, 64, 192, 0, 0, 0, &detector, &detector, &mesh, &scene, false));
    EXPECT_FALSE(faces.detectFaceMesh(pixels.data(), 64, 64, 192, 0, 0, 0, nullptr, &detector, &mesh, nullptr, false));
    EXPECT_TRUE(detector.calls.empty() && mesh.calls.empty());
    EXPECT_FLOAT_EQ(faces.faceRect.xCenter, 0.1f) << "members unchanged";
}

TEST(DetectFaceMesh, NoDetectionLeavesTheWholeImageRectangle)
{
    ScriptedEngine detector(5, 128, -2), mesh(5, 64, -1);
    detector.answers = {detections({})};
    std::vector<uint8_t> pixels(300 * 200 * 3, 90);
    LMVFaceMesh faces;
    EXPECT_FALSE(faces.detectFaceMesh(pixels.data(), 300, 200, 900, 0, 0, 0, &detector, &detector, &mesh, nullptr, false));
    EXPECT_FLOAT_EQ(faces.faceRect.xCenter, 0.5f);
    EXPECT_FLOAT_EQ(faces.faceRect.yCenter, 0.5f);
    EXPECT_FLOAT_EQ(faces.faceRect.width, 1.0f);
    EXPECT_FLOAT_EQ(faces.faceRect.height, 1.0f);
    EXPECT_TRUE(mesh.calls.empty());
    // 300 / 200 = 1.5: stage 2 searched two squares after stage 1 found nothing, then the
    // zoomed retry searched the initial whole-image rectangle.
    EXPECT_EQ(detector.calls.size(), 4u);
}

TEST(DetectFaceMesh, TwoSquareSearchReportsTheBestInTheWholeImage)
{
    // 600 x 200: squares at columns 0 and 399. The second detector finds a low-scored face in the
    // second square only; the zoomed retry then searches around it in the whole image's frame.
    ScriptedEngine first(5, 128, -2), second(5, 128, -2), mesh(5, 64, -1);
    first.answers = {detections({}), detections({})};
    second.answers = {detections({}), detections({{50, 32, 32, 64, 64}})};
    first.keepPixels = true;
    std::vector<uint8_t> pixels(600 * 200 * 3, 90);
    for (int r = 0; r < 200; ++r)
        std::fill(pixels.begin() + (r * 600 + 400) * 3, pixels.begin() + (r + 1) * 600 * 3, 200);
    LMVFaceMesh faces;
    EXPECT_FALSE(faces.detectFaceMesh(pixels.data(), 600, 200, 1800, 0, 0, 0, &first, &second, &mesh, nullptr, false));
    // best: x 0.25 of the square -> 0.25 / 3 + 399 / 600; width 0.5 / 3.
    EXPECT_NEAR(faces.faceRect.xCenter, 0.25f / 3 + 399.0f / 600 + 0.5f / 6, 1e-4);
    EXPECT_NEAR(faces.faceRect.width, 0.5f / 3, 1e-5);
    EXPECT_NEAR(faces.faceRect.yCenter, 0.5f, 1e-4);
    ASSERT_EQ(first.calls.size(), 2u) << "stage 1 and the zoomed retry";
    // The zoomed area is the best rectangle grown 1.5 times, in the image's right part (columns
    // 424 to 574), not at the square's own coordinates.
    const std::vector<unsigned char>& zoomed = first.calls[1].pixels;
    EXPECT_EQ(zoomed[(64 * 128 + 64) * 3], 200);
    EXPECT_EQ(zoomed[(64 * 128 + 2) * 3], 200);
}

TEST(DetectFaceMesh, AstronautWithRealDetectors)
{
    LUMIVO_REQUIRE_FACE_DETECTORS();
    ts::FaceEngines e = ts::loadFaceEngines();
    ASSERT_TRUE(e.complete());
    ts::DecodedImage photo = ts::loadPhoto("astronaut.jpg");
    ASSERT_FALSE(photo.empty());

    LMVFaceMesh faces;
    ASSERT_TRUE(faces.detectFaceMesh(photo.pixels.data(), photo.width, photo.height, photo.width * 3, 0, 0, 0,
                                     e.back.get(), e.front.get(), e.mesh.get(), e.shape.get(), false));
    ASSERT_EQ(faces.faces.size(), 1u);
    ASSERT_EQ(faces.faceRects.size(), 1u);
    const LMVFaceRect& r = faces.faceRects[0];
    EXPECT_GE(r.score, 60);
    // The mesh's eyes lie on the hand-marked face, in its upper half.
    for (const int* eye : {r.leftEyeCenter, r.rightEyeCenter}) {
        EXPECT_GT(eye[0], kFaceLeft);
        EXPECT_LT(eye[0], kFaceRight);
        EXPECT_GT(eye[1], kFaceTop - 20);
        EXPECT_LT(eye[1], (kFaceTop + kFaceBottom) / 2);
    }
    EXPECT_LT(std::abs(r.rollAngle), 15);
    // The detection's rectangle overlaps the marked face.
    const float cx = faces.faceRect.xCenter * photo.width, cy = faces.faceRect.yCenter * photo.height;
    EXPECT_GT(cx, kFaceLeft);
    EXPECT_LT(cx, kFaceRight);
    EXPECT_GT(cy, kFaceTop);
    EXPECT_LT(cy, kFaceBottom);

    // Without the shape engine the mesh is counted but nothing is stored.
    LMVFaceMesh countOnly;
    EXPECT_TRUE(countOnly.detectFaceMesh(photo.pixels.data(), photo.width, photo.height, photo.width * 3, 0, 0, 0,
                                         e.back.get(), e.front.get(), e.mesh.get(), nullptr, false));
    EXPECT_TRUE(countOnly.faces.empty());
    EXPECT_TRUE(countOnly.faceRects.empty());
}

TEST(DetectFaceMesh, PaddedCanvasResultsComeBackInThePicturesFrame)
{
    LUMIVO_REQUIRE_FACE_DETECTORS();
    ts::FaceEngines e = ts::loadFaceEngines();
    ASSERT_TRUE(e.complete());
    ts::DecodedImage photo = ts::loadPhoto("astronaut.jpg");
    const int W = photo.width, H = photo.height;
    std::vector<uint8_t> canvas(static_cast<size_t>(4) * W * H * 3, 127);
    for (int r = 0; r < H; ++r)
        std::copy(photo.pixels.begin() + static_cast<long>(r) * W * 3, photo.pixels.begin() + static_cast<long>(r + 1) * W * 3,
                  canvas.begin() + (static_cast<long>(r + H / 2) * 2 * W + W / 2) * 3);
    LMVFaceMesh faces;
    ASSERT_TRUE(faces.detectFaceMesh(canvas.data(), 2 * W, 2 * H, 2 * W * 3, 0, 0, 0, e.front.get(), e.back.get(),
                                     e.mesh.get(), e.shape.get(), true));
    // Either the single-face result or the mapped normal path: both in the picture's frame.
    const std::vector<NormalizedLandmark>& mesh = faces.landmarks.empty() ? faces.faces.at(0) : faces.landmarks;
    ASSERT_EQ(mesh.size(), 478u);
    const float eyeX = (mesh[468].x + mesh[473].x) * 0.5f * W, eyeY = mesh[468].y * H;
    EXPECT_GT(eyeX, kFaceLeft);
    EXPECT_LT(eyeX, kFaceRight);
    EXPECT_GT(eyeY, kFaceTop - 20);
    EXPECT_LT(eyeY, kFaceBottom);
    EXPECT_GT(faces.faceRect.xCenter * W, kFaceLeft);
    EXPECT_LT(faces.faceRect.xCenter * W, kFaceRight);
}
