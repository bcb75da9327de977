// The worker's road through the document, headless: platform, detector, sizes, the face
// calculation with the real detectors and the test mesh and shape engines, the face-mesh results
// and head crops, on astronaut.jpg loaded through the platform's image I/O.
#include "imagedocument/LmvImage.h"

#include "environment/Environment.h"

#include "testsupport/FaceTestModels.h"
#include "testsupport/ScriptedEngine.h"
#include "testsupport/TestPhotos.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace ts = lumivo::testsupport;

namespace {

// The engines are loaded once for the whole suite and shared by its tests through Environment,
// while each test opens its own document. A test must therefore leave the registered engines
// alone; any state it changes belongs to its document.
class DocumentFaces : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        engines = new ts::FaceEngines(ts::loadFaceEngines());
        // Environment is handed raw pointers here and the engines object keeps the ownership, so
        // it has to outlive every calculation that runs in this suite.
        Environment::setAiEngineFDback(engines->back.get());
        Environment::setAiEngineFDfront(engines->front.get());
        Environment::setAiEngineFacemesh(engines->mesh.get());
        Environment::setAiEngineFaceshape(engines->shape.get());
    }
    static void TearDownTestSuite()
    {
        // The registrations are cleared before the delete. In the other order Environment would
        // hold dangling pointers, and a later test in the same program could run a calculation on
        // them.
        Environment::setAiEngineFDback(nullptr);
        Environment::setAiEngineFDfront(nullptr);
        Environment::setAiEngineFacemesh(nullptr);
        Environment::setAiEngineFaceshape(nullptr);
        delete engines;
    }
    void SetUp() override
    {
        LUMIVO_REQUIRE_FACE_DETECTORS();
        // A fatal failure in SetUp keeps the test body from running, so no test starts with a
        // missing engine.
        ASSERT_TRUE(engines->complete());
    }

    // The worker's steps up to the sizes.
    static std::unique_ptr<LmvImage> open(const char* photo)
    {
        const QString path = QString::fromStdString(ts::photoPath(photo));
        auto doc = std::make_unique<LmvImage>(path);
        auto* platform = new QLMVPlatform(QLMVPlatform::NoPrecalc, doc.get());
        doc->setPlatform(platform);
        doc->setDetector(QLMVPlatform::defaultDetector());
        // Zero means success. On failure the helper returns null, which is why callers check the
        // document with a fatal assertion before using it.
        if (platform->loadImageFromFile(path, nullptr, 2400, nullptr, nullptr, nullptr) != 0)
            return nullptr;
        int width = 0, height = 0;
        // Only the two sizes are wanted; the other outputs are passed as null.
        platform->getImageProperties(nullptr, nullptr, nullptr, &width, &height, nullptr, nullptr, nullptr, nullptr,
                                     nullptr);
        // Both sizes depend on the loaded picture, so this step has to follow the load: the full
        // size comes from the image properties, the reduced one from the platform.
        doc->setImageSizes(QSize(width, height), platform->lowResImageSize());
        return doc;
    }

    static ts::FaceEngines* engines;
};

// Stays null until SetUpTestSuite fills it; a static data member needs this definition outside the
// class.
ts::FaceEngines* DocumentFaces::engines = nullptr;

// Only the type and the gap above the head are set; the other properties keep their defaults,
// which the head-size checks below rely on.
QHeadCropProperties props(int type, double gap = 0.0)
{
    QHeadCropProperties p;
    p.type = type;
    p.targetHeadTopGap = gap;
    return p;
}

} // namespace

// Follows one face through the document: the empty result first, then the calculation, what the
// platform receives, the crops made from it, and a repeated calculation that must change nothing.
TEST_F(DocumentFaces, AstronautFaceCalculationAndHeadCrops)
{
    std::unique_ptr<LmvImage> doc = open("astronaut.jpg");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->sizeFullRes(), QSize(512, 512));

    // The sizes per face are already filled in before any calculation, so they say nothing about
    // whether a result exists. Readers have to look at the face count or the landmark pointer.
    const QLMVAIDetection before = doc->getFacemeshDetection();
    EXPECT_EQ(before.faceCount, 0);
    EXPECT_EQ(before.landmarks, nullptr);
    EXPECT_EQ(before.pointsPerFace, 478);
    EXPECT_EQ(before.blendShapesPerFace, 52);
    EXPECT_EQ(before.skinToneId, -1);

    ASSERT_TRUE(doc->doFaceCalc(true));
    const QLMVAIDetection d = doc->getFacemeshDetection();
    ASSERT_EQ(d.faceCount, 1);
    // These checks are fatal because the landmarks are dereferenced below.
    ASSERT_NE(d.landmarks, nullptr);
    ASSERT_NE(d.blendShapes, nullptr);
    // Landmark 468 (the right iris) lies on the hand-marked face.
    EXPECT_GT(d.landmarks[468 * 3] * 512, 180);
    // Landmarks are stored three floats apiece with x first, as a fraction of the width. Point 468
    // thus starts at float 1404, and times 512 its x must fall between 180 and 270, the horizontal
    // extent of the face rectangle used further down.
    EXPECT_LT(d.landmarks[468 * 3] * 512, 270);
    EXPECT_GT(doc->topOfHead(), 0.0f);
    // The platform got the mesh and the top of the head.
    EXPECT_EQ(doc->platform()->detectionFacemesh().size(), 1);
    EXPECT_FLOAT_EQ(doc->platform()->topHeadGap(), doc->topOfHead());

    for (const QHeadCropProperties& p : {props(0), props(3), props(4), props(0, 0.12)}) {
        const QRectF c = doc->getHeadCropRect(p, false);
        EXPECT_GE(c.x(), 0.0);
        EXPECT_GE(c.y(), 0.0);
        EXPECT_LE(c.right(), 1.0 + 1e-6);
        EXPECT_LE(c.bottom(), 1.0 + 1e-6);
        // The crop is given in fractions of the image, so the 4:5 shape is compared in pixels,
        // with one pixel of tolerance. A crop 0.5 wide and 0.625 high, for example, is 256 x 320
        // pixels, and 0.8 * 320 = 256.
        EXPECT_NEAR(c.width() * 512, 0.8 * c.height() * 512, 1.0) << p.type;
        EXPECT_TRUE(QRectF(c.x() * 512, c.y() * 512, c.width() * 512, c.height() * 512)
                        .contains(QRectF(180, 80, 90, 90)))
            << "type " << p.type;
    }

    // A second calculation neither runs nor hands anything over again.
    doc->platform()->setTopHeadGap(-5.0f);
    EXPECT_TRUE(doc->doFaceCalc(true));
    // The calculation's own value was checked to be positive, so -5 can only survive if the
    // platform was not given the top of the head a second time.
    EXPECT_EQ(doc->platform()->topHeadGap(), -5.0f);
}

// The return value does not mean that a face was found: without head rectangles the calculation
// answers false although the mesh of one face is stored.
TEST_F(DocumentFaces, MeshOnlyCalculationGivesNoHeadRectangles)
{
    std::unique_ptr<LmvImage> doc = open("astronaut.jpg");
    ASSERT_TRUE(doc);
    EXPECT_FALSE(doc->doFaceCalc(false));
    EXPECT_EQ(doc->getFacemeshDetection().faceCount, 1);
    // No new calculation: the default region (the largest 4:5 rectangle inside the image).
    const QRectF c = doc->getHeadCropRect(props(0), false);
    // The auto-crop's default region encloses the square picture: 512 x 640 pixels.
    EXPECT_NEAR(c.width(), 1.0, 1e-6);
    // A 4:5 region 512 wide is 640 high, and 640 / 512 = 1.25. The surplus of 0.25 is split evenly
    // above and below, which puts the top at -0.125. Default regions may therefore reach outside
    // the image.
    EXPECT_NEAR(c.height(), 1.25, 1e-6);
    EXPECT_NEAR(c.y(), -0.125, 1e-6);
    // Dropping the stored mesh lets the same document be calculated again, this time with head
    // rectangles.
    doc->resetFacemeshDetection();
    EXPECT_EQ(doc->getFacemeshDetection().faceCount, 0);
    EXPECT_TRUE(doc->doFaceCalc(true));
}

// Covers the two ways to end up without a face: a picture that has none, and a document that has
// no platform at all.
TEST_F(DocumentFaces, NoFaceAndNoPlatform)
{
    std::unique_ptr<LmvImage> coffee = open("coffee.jpg");
    ASSERT_TRUE(coffee);
    EXPECT_FALSE(coffee->doFaceCalc(true));
    EXPECT_EQ(coffee->getFacemeshDetection().faceCount, 0);
    EXPECT_EQ(coffee->getFacemeshDetection().landmarks, nullptr);
    EXPECT_EQ(coffee->platform()->topHeadGap(), 0.0f);
    const QRectF region = coffee->getHeadCropRect(props(0), false);
    // The picture is 600 x 400. A 4:5 region 600 wide is 750 high, or 1.875 image heights; half of
    // the surplus 0.875 lies above the image, hence -0.4375.
    EXPECT_FLOAT_EQ(static_cast<float>(region.y()), -0.4375f);

    LmvImage bare(QStringLiteral("x.jpg"));
    EXPECT_FALSE(bare.doFaceCalc(true));
    QHeadCropProperties p = props(0);
    // With nothing to fit against, the head size is left at 3.
    bare.fitHeadCropProperties(&p);
    EXPECT_EQ(p.headSize, 3.0);
    bare.setHeadCropSettings(p);
    EXPECT_TRUE(bare.cropSettings().useAHC);
    // The request for an automatic head crop is still recorded, but the rectangle falls back to
    // the whole image.
    EXPECT_EQ(bare.cropSettings().cropRect, QRectF(0, 0, 1, 1));
}

TEST_F(DocumentFaces, HeadCropSettingsAndUserCrops)
{
    std::unique_ptr<LmvImage> doc = open("astronaut.jpg");
    ASSERT_TRUE(doc);
    QHeadCropProperties huge = props(0);
    huge.headSize = 40;
    doc->setHeadCropSettings(huge);
    const CropSettings s = doc->cropSettings();
    EXPECT_TRUE(s.useAHC);
    EXPECT_EQ(s.headCropProperties.headSize, 40.0) << "the given properties are stored, not the fitted copy";
    EXPECT_LE(s.cropRect.bottom(), 1.0 + 1e-6);
    EXPECT_GE(s.cropRect.y(), 0.0);

    // A crop drawn exactly as the document made it keeps the target gap.
    QHeadCropProperties p = props(0);
    p.targetHeadTopGap = 0.0;
    // A round trip: a rectangle is made from known properties and the properties are then derived
    // back from it. The head size must return to about 3 and the horizontal offset to about 0.
    const QRectF made = doc->getHeadCropRect(p, false);
    QHeadCropProperties derived = p;
    doc->updateHeadCropPropertiesForCropRect(&derived, made);
    EXPECT_NEAR(derived.headSize, 3.0, 0.05);
    EXPECT_NEAR(derived.offX, 0.0, 1.0);

    QRectF rect(300, 200, 400, 400);
    LmvImage::recalcFaceRectFromEyePos(&rect, QPointF(400, 300), QPointF(500, 300), 2000, 2000);
    // The eyes are 100 pixels apart with their midpoint at x = 450. The new width is 2.9456 times
    // that distance, centred on the midpoint: 450 - 294.56 / 2 = 302.72.
    EXPECT_NEAR(rect.x(), 302.72, 1e-9);
    EXPECT_NEAR(rect.y(), 202.72, 1e-9);
    EXPECT_NEAR(rect.width(), 294.56, 1e-9);
    QRectF kept(300, 200, 400, 400);
    // With the eyes in swapped order, the first one to the right of the second, the rectangle is
    // left as it was.
    LmvImage::recalcFaceRectFromEyePos(&kept, QPointF(500, 300), QPointF(400, 300), 2000, 2000);
    EXPECT_EQ(kept, QRectF(300, 200, 400, 400));

    QSignalSpy sizes(doc.get(), &LmvImage::requestImageSizeChange);
    doc->setImageSizes(doc->sizeFullRes(), doc->sizeLowRes());
    EXPECT_EQ(sizes.count(), 0);
    QSignalSpy faces(doc.get(), &LmvImage::requestSfbFacesChange);
    doc->setSFBFaces(doc->sfbFaces());
    // Unlike the sizes, the face list is announced even when the same list is set again.
    EXPECT_EQ(faces.count(), 1);
}

// Runs without the fixture and installs its own engines, so that the order of the detector answers
// decides which pass finds the face.
TEST(DocumentFacesScripted, FaceFoundOnlyOnTheCanvasKeepsItsMesh)
{
    const std::vector<float> points = ts::testMeshPoints();
    if (points.empty()) {
        LUMIVO_REQUIRE_FACE_DETECTORS();
    }
    // coffee.jpg (600 x 400, no face of its own): the detectors are scripted. The first pass finds
    // nothing (stage 1, two squares, the zoomed retry); the canvas pass's detector finds one face.
    ScriptedEngine front(5, 128, -2), back(5, 256, -2), mesh(5, 192, -1), shape(5, 0, -1);
    front.answers = {detections({}), detections({})};
    // The order of the answers matters: the two empty ones are used up by the first pass, which
    // leaves the face for the canvas pass. A change in the number of detector runs before the
    // canvas pass needs a matching change here.
    back.answers = {detections({}), detections({}), detections({{90, 100, 110, 40, 40}})};
    ScriptedEngine::Answer m;
    m.floats = points;
    mesh.answers = {m};
    ScriptedEngine::Answer s;
    // One value for each of the 52 blend shapes of a face.
    s.floats.assign(52, 0.1f);
    shape.answers = {s};
    Environment::setAiEngineFDback(&back);
    Environment::setAiEngineFDfront(&front);
    Environment::setAiEngineFacemesh(&mesh);
    Environment::setAiEngineFaceshape(&shape);

    const QString path = QString::fromStdString(ts::photoPath("coffee.jpg"));
    LmvImage doc(path);
    auto* platform = new QLMVPlatform(QLMVPlatform::NoPrecalc, &doc);
    doc.setPlatform(platform);
    ASSERT_EQ(platform->loadImageFromFile(path, nullptr, 2400, nullptr, nullptr, nullptr), 0);
    doc.setImageSizes(QSize(600, 400), platform->lowResImageSize());
    EXPECT_TRUE(doc.doFaceCalc(true));
    const QLMVAIDetection d = doc.getFacemeshDetection();
    EXPECT_EQ(d.faceCount, 1) << "the canvas pass's face comes with its mesh";
    ASSERT_NE(d.landmarks, nullptr);
    EXPECT_EQ(platform->detectionFacemesh().size(), 1);

    // The engines are local objects, so Environment must let go of them before they leave scope.
    Environment::setAiEngineFDback(nullptr);
    Environment::setAiEngineFDfront(nullptr);
    Environment::setAiEngineFacemesh(nullptr);
    Environment::setAiEngineFaceshape(nullptr);
}
