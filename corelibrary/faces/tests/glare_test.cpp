// Glasses-glare detection with scripted engines: eye regions, the glasses and lens rules, lens
// maps, region growing and the scaling of small lenses.
#include "faces/GlassesGlare.h"
#include "testsupport/ScriptedEngine.h"

#include <gtest/gtest.h>

namespace {

// A mesh whose irises (468 right, 473 left) sit at the given pixels of a width x height image.
std::vector<NormalizedLandmark> irises(float rx, float ry, float lx, float ly, int width, int height)
{
    std::vector<NormalizedLandmark> mesh(478, {0.5f, 0.5f, 0.0f});
    mesh[468] = {rx / width, ry / height, 0.0f};
    mesh[473] = {lx / width, ly / height, 0.0f};
    return mesh;
}

ScriptedEngine::Answer values(std::vector<float> v, int count = -1)
{
    ScriptedEngine::Answer a;
    a.count = count < 0 ? static_cast<int>(v.size()) : count;
    a.floats = std::move(v);
    return a;
}

// A lens map with lenses filled as rectangles [x0, x1) x [y0, y1) of value 1.
ScriptedEngine::Answer lensMap(const std::vector<std::array<int, 4>>& boxes)
{
    ScriptedEngine::Answer a;
    a.floats.assign(256 * 256, 0.0f);
    for (const auto& b : boxes)
        for (int y = b[2]; y < b[3]; ++y)
            for (int x = b[0]; x < b[1]; ++x)
                a.floats[y * 256 + x] = 1.0f;
    return a;
}

} // namespace

TEST(GlassesGlare, EyeRegionsLieInsideTheImage)
{
    struct Case {
        const char* why;
        int width, height;
        float rx, ry, lx, ly;
        GGRRECT expected; // right, left, top, bottom
    } cases[] = {
        {"irises 100 apart in 250 x 2000: the side is the width", 250, 2000, 75, 1000, 175, 1000, {250, 0, 875, 1125}},
        {"near the right border: moved left", 1000, 1000, 900, 500, 960, 500, {1000, 820, 410, 590}},
        {"odd side rounded down to even", 1000, 1000, 400, 500, 433, 500, {465, 367, 451, 549}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> pixels(static_cast<size_t>(c.width) * c.height * 3, 50);
        std::vector<GGRRECT> regions;
        const GGRDetectionResult r = detectGGRInFaces({irises(c.rx, c.ry, c.lx, c.ly, c.width, c.height)}, pixels.data(),
                                                      c.width, c.height, c.width * 3, 0, 0, 0, nullptr, nullptr, nullptr,
                                                      &regions, nullptr, nullptr);
        EXPECT_EQ(r.eyeRegionCount, 1) << c.why;
        ASSERT_EQ(regions.size(), 1u) << c.why;
        EXPECT_EQ(regions[0].right, c.expected.right) << c.why;
        EXPECT_EQ(regions[0].left, c.expected.left) << c.why;
        EXPECT_EQ(regions[0].top, c.expected.top) << c.why;
        EXPECT_EQ(regions[0].bottom, c.expected.bottom) << c.why;
    }
    // Both irises on one pixel: no region.
    std::vector<uint8_t> pixels(100 * 100 * 3, 0);
    const GGRDetectionResult none = detectGGRInFaces({irises(50, 50, 50, 50, 100, 100)}, pixels.data(), 100, 100, 300, 0,
                                                     0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(none.eyeRegionCount, 0);
}

TEST(GlassesGlare, GlassesClassesAndCounts)
{
    struct Case {
        std::vector<float> values;
        int count;
        int glasses, other2, other3;
    } cases[] = {
        {{0.1f, 0.3f, 0.5f, 0.1f}, 4, 0, 1, 0},
        {{0.1f, 0.36f, 0.5f, 0.04f}, 4, 1, 0, 0},
        {{0.1f, 0.6f, 0.2f, 0.1f}, 4, 1, 0, 0},
        {{0.1f, 0.2f, 0.1f, 0.6f}, 4, 0, 0, 1},
        {{0.7f, 0.2f, 0.1f, 0.0f}, 4, 0, 0, 0},
        {{0.0f, 0.0f, 0.0f, 0.0f}, 4, 0, 0, 0},       // no class
        {{0.1f, 0.2f, 0.1f, 0.6f}, 9, 0, 0, 1},       // a count beyond the room of 4 is read as 4
        {{0.1f, 0.6f}, 0, 0, 0, 0},                   // no values returned
    };
    std::vector<uint8_t> pixels(400 * 400 * 3, 50);
    for (const Case& c : cases) {
        ScriptedEngine glasses(4, 448, -1);
        glasses.answers = {values(c.values, c.count)};
        const GGRDetectionResult r = detectGGRInFaces({irises(150, 200, 250, 200, 400, 400)}, pixels.data(), 400, 400,
                                                      1200, 0, 0, 0, &glasses, nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_EQ(glasses.calls.size(), 1u);
        EXPECT_EQ(glasses.calls[0].firstArrayIn, 4);
        EXPECT_EQ(glasses.calls[0].width, 300);
        EXPECT_EQ(glasses.calls[0].stride, 1200);
        EXPECT_EQ(r.glassesCount, c.glasses) << c.values[1];
        EXPECT_EQ(r.otherClass2Count, c.other2) << c.values[1];
        EXPECT_EQ(r.otherClass3Count, c.other3) << c.values[1];
        EXPECT_FALSE(r.detected);
    }
}

TEST(GlassesGlare, LensCategories)
{
    struct Case {
        float p0, p1, p2;
        int category;
    } cases[] = {
        {0.97f, 0.02f, 0.01f, 0}, {0.9f, 0.06f, 0.04f, 3}, {0.2f, 0.2f, 0.6f, 3}, {0.1f, 0.05f, 0.85f, 2},
        {0.05f, 0.1f, 0.85f, 3},  {0.05f, 0.03f, 0.92f, 2}, {0.9f, 0.04f, 0.06f, 2}, {0.3f, 0.4f, 0.3f, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lensCategory(c.p0, c.p1, c.p2), c.category) << c.p0 << " " << c.p1 << " " << c.p2;
}

TEST(GlassesGlare, RegionGrowing)
{
    const ScriptedEngine::Answer one = lensMap({{40, 100, 60, 110}});
    int l, t, r, b;
    ASSERT_TRUE(growLens(one.floats.data(), 70 / 256.0f, 80 / 256.0f, &l, &t, &r, &b));
    // Columns 40..100, rows 59..110 (the first rows without lens): size int(60 x 1.1) = 66.
    EXPECT_EQ(r - l, 66);
    EXPECT_EQ(b - t, 66);
    EXPECT_EQ((l + r) / 2, 70);
    EXPECT_EQ((t + b) / 2, 84);
    EXPECT_FALSE(growLens(one.floats.data(), 10 / 256.0f, 10 / 256.0f, &l, &t, &r, &b)) << "seed outside the lens";
    // Seeds at or beyond the map's edge read the edge cell instead of leaving the map.
    const ScriptedEngine::Answer corner = lensMap({{200, 256, 200, 256}});
    ASSERT_TRUE(growLens(corner.floats.data(), 1.0f, 1.2f, &l, &t, &r, &b));
    EXPECT_EQ(r, 256);
    EXPECT_EQ(b, 256);
    EXPECT_EQ(r - l, 62); // rows 199..256 (57) x 1.1 = 62.7 -> 62
}

TEST(GlassesGlare, LensesAreLocatedClassifiedAndSmallOnesScaled)
{
    // Two faces: region side 300 (lenses 300 / 256 x map size) and side 150 (small lenses).
    const int W = 1000, H = 600;
    std::vector<uint8_t> pixels(static_cast<size_t>(W) * H * 3, 80);
    const std::vector<std::vector<NormalizedLandmark>> faces = {irises(150, 200, 250, 200, W, H),
                                                                irises(700, 300, 750, 300, W, H)};
    ScriptedEngine glasses(4, 448, -1), segmentation(8, 256, -1), classifier(4, 448, -1);
    glasses.answers = {values({0.1f, 0.9f, 0.0f, 0.0f})};
    // Iris seeds of both regions lie at (1/3, 1/2) and (2/3, 1/2) of the square.
    segmentation.answers = {lensMap({{45, 125, 88, 168}, {131, 211, 88, 168}})};
    classifier.answers = {values({0.1f, 0.05f, 0.85f}), values({0.97f, 0.02f, 0.01f}), values({0.2f, 0.7f, 0.1f}),
                          values({0.1f, 0.05f, 0.85f})};
    std::vector<GGRRECT> lenses;
    std::vector<float> maps(10 * 65536, -1.0f);
    const GGRDetectionResult r = detectGGRInFaces(faces, pixels.data(), W, H, W * 3, 0, 0, 0, &glasses, &segmentation,
                                                  &classifier, nullptr, maps.data(), &lenses);
    EXPECT_EQ(r.eyeRegionCount, 2);
    EXPECT_EQ(r.glassesCount, 2);
    ASSERT_EQ(lenses.size(), 4u);
    EXPECT_EQ(r.lensCount2, 2);
    EXPECT_EQ(r.lensCount0, 1);
    EXPECT_EQ(r.lensCount3, 1);
    EXPECT_EQ(r.lensCount1, 0);
    EXPECT_TRUE(r.detected);
    EXPECT_EQ(maps[88 * 256 + 45], 1.0f) << "region 0's map";
    EXPECT_EQ(maps[65536 + 88 * 256 + 45], 1.0f) << "region 1's map";
    EXPECT_EQ(maps[2 * 65536], -1.0f) << "no third map";
    // Lens 0: map square 88 wide (80 x 1.1) at side 300 -> 103 pixels: scaled to 448 for the
    // classifier; lens 2 (side 150): 51 pixels, scaled as well. A 200-pixel lens is not scaled.
    ASSERT_EQ(classifier.calls.size(), 4u);
    EXPECT_EQ(lenses[0].right - lenses[0].left, 103);
    EXPECT_EQ(classifier.calls[0].width, 448);
    EXPECT_EQ(classifier.calls[0].firstArrayIn, 3);

    const int big = 1500;
    std::vector<uint8_t> large(static_cast<size_t>(big) * big * 3, 80);
    ScriptedEngine classifier2(4, 448, -1);
    classifier2.answers = {values({0.1f, 0.05f, 0.85f})};
    // Irises 155 apart: side 465; lens map width 110 -> int(121 x 465 / 256) = 219 pixels.
    ScriptedEngine segmentation2(8, 256, -1);
    segmentation2.answers = {lensMap({{30, 140, 80, 170}})};
    const GGRDetectionResult r2 = detectGGRInFaces({irises(600, 700, 755, 700, big, big)}, large.data(), big, big,
                                                   big * 3, 0, 0, 0, &glasses, &segmentation2, &classifier2, nullptr,
                                                   nullptr, nullptr);
    ASSERT_GE(classifier2.calls.size(), 1u);
    EXPECT_GE(classifier2.calls[0].width, 200);
    EXPECT_EQ(classifier2.calls[0].stride, big * 3) << "classified on the image itself";
    EXPECT_TRUE(r2.detected);
}

TEST(GlassesGlare, EnginesOfAnotherKindAreNeverRun)
{
    // Each kind writes its own output: a segmentation or face model in the glasses or lens
    // classifier's place, or a skin model in the lens model's, would write past the small
    // arrays those steps hand over. The scripted answers are as large as those models' outputs.
    const int W = 1000, H = 600;
    std::vector<uint8_t> pixels(static_cast<size_t>(W) * H * 3, 80);
    const std::vector<std::vector<NormalizedLandmark>> faces = {irises(150, 200, 250, 200, W, H)};
    const ScriptedEngine::Answer large = lensMap({{45, 125, 88, 168}, {131, 211, 88, 168}});
    struct Case {
        const char* name;
        int glassesKind, segmentationKind, classifierKind;
        size_t glassesRuns, segmentationRuns, classifierRuns;
    } cases[] = {
        {"every kind fits", 4, 8, 4, 1, 1, 2},
        {"lens model as glasses classifier", 8, 8, 4, 0, 0, 0},
        {"face model as glasses classifier", 5, 8, 4, 0, 0, 0},
        {"skin model as lens model", 4, 7, 4, 1, 0, 0},
        {"lens model as lens classifier", 4, 8, 8, 1, 1, 0},
    };
    for (const Case& c : cases) {
        ScriptedEngine glasses(c.glassesKind, 448, -1), segmentation(c.segmentationKind, 256, -1),
            classifier(c.classifierKind, 448, -1);
        glasses.answers = {c.glassesKind == 4 ? values({0.1f, 0.9f, 0.0f, 0.0f}) : large};
        segmentation.answers = {large};
        classifier.answers = {c.classifierKind == 4 ? values({0.1f, 0.05f, 0.85f}) : large};
        const GGRDetectionResult r = detectGGRInFaces(faces, pixels.data(), W, H, W * 3, 0, 0, 0, &glasses,
                                                      &segmentation, &classifier, nullptr, nullptr, nullptr);
        EXPECT_EQ(glasses.calls.size(), c.glassesRuns) << c.name;
        EXPECT_EQ(segmentation.calls.size(), c.segmentationRuns) << c.name;
        EXPECT_EQ(classifier.calls.size(), c.classifierRuns) << c.name;
        EXPECT_EQ(r.detected, c.classifierRuns > 0) << c.name;
    }
}

TEST(GlassesGlare, WithoutFacesOrShapeEngineNothingIsFound)
{
    ScriptedEngine detector(5, 128, -2), mesh(5, 64, -1);
    detector.answers = {detections({})};
    std::vector<uint8_t> pixels(200 * 200 * 3, 80);
    const GGRDetectionResult none = detectGGR(pixels.data(), 200, 200, 600, 0, 0, 0, &detector, &detector, &mesh, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(none.eyeRegionCount, 0);
    EXPECT_FALSE(none.detected);
    const GGRDetectionResult empty = detectGGRInFaces({}, pixels.data(), 200, 200, 600, 0, 0, 0, nullptr, nullptr,
                                                      nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(empty.eyeRegionCount, 0);
}
