// The red-eye library on drawn scenes: two flash-lit pupils in a skin-toned face with eye whites
// (with or without an iris ring), beside a large red area (a jumper), a red stripe (lips) and a
// small red lamp without the whites of an eye around it, which must all stay as they are; and real
// photographs with red paintwork, at their own size and tiled and reduced as the worker analyses a
// large picture.
#include "RedEye.h"
#include "testsupport/TestPhotos.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// An 8-bit RGB record of packed pixels.
RE_IMAGE rgbImage(const uint8_t* pixels, int width, int height)
{
    RE_IMAGE im;
    std::memset(&im, 0, sizeof im);
    im.size = sizeof(RE_IMAGE);
    im.width = width;
    im.height = height;
    im.format = RE_FMT_RGB24;
    im.stride = width * 3;
    im.pixels = const_cast<uint8_t*>(pixels);
    return im;
}

// How the eyes of a scene look: pupil radius, an iris ring around it (radius 0: none) and its
// colour, the half height of the eye's white (16: round, less: lids closer to the pupil) and how far
// the pupil looks aside.
struct Eyes {
    const char* name;
    int pupil;
    int iris;
    int ir, ig, ib;
    int whiteHalfHeight = 16;
    int gaze = 0;
};

struct Scene {
    int width = 400, height = 300;
    std::vector<uint8_t> rgb; // 8-bit RGB, packed

    explicit Scene(const Eyes& eyes = {"plain", 6, 0, 0, 0, 0}) : rgb(size_t(width) * height * 3)
    {
        fill(200, 160, 130); // skin
        for (int cx : {120, 200}) {
            // The eye's white, then iris and pupil inside it (the lids cut off what lies outside).
            const int h = eyes.whiteHalfHeight;
            for (int y = 100 - h; y <= 100 + h; ++y)
                for (int x = cx - 16; x <= cx + 16; ++x) {
                    if ((x - cx) * (x - cx) * h * h + (y - 100) * (y - 100) * 256 > 256 * h * h)
                        continue;
                    const int dx = x - cx - eyes.gaze, d2 = dx * dx + (y - 100) * (y - 100);
                    if (d2 <= eyes.pupil * eyes.pupil)
                        set(x, y, 220, 30, 35); // red pupils
                    else if (d2 <= eyes.iris * eyes.iris)
                        set(x, y, eyes.ir, eyes.ig, eyes.ib);
                    else
                        set(x, y, 240, 240, 235);
                }
        }
        for (int y = 200; y < 300; ++y) // a red jumper
            for (int x = 0; x < 400; ++x)
                set(x, y, 210, 20, 30);
        for (int y = 150; y < 158; ++y) // lips: a thin red stripe
            for (int x = 130; x < 190; ++x)
                set(x, y, 200, 40, 60);
        disk(330, 60, 24, 60, 60, 64); // a red lamp on dark paintwork: round and red, but no eye
        disk(330, 60, 6, 220, 30, 35);
    }
    void fill(int r, int g, int b)
    {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                set(x, y, r, g, b);
    }
    void set(int x, int y, int r, int g, int b)
    {
        uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
        p[0] = uint8_t(r);
        p[1] = uint8_t(g);
        p[2] = uint8_t(b);
    }
    void disk(int cx, int cy, int r, int cr, int cg, int cb)
    {
        for (int y = cy - r; y <= cy + r; ++y)
            for (int x = cx - r; x <= cx + r; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
                    set(x, y, cr, cg, cb);
    }
    const uint8_t* at(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
    RE_IMAGE image() { return rgbImage(rgb.data(), width, height); }
};

std::vector<RE_REGION*> regions(tagRE_LIST& list)
{
    std::vector<RE_REGION*> out;
    for (tagRE_LIST* n = list.next; n != &list; n = n->next)
        out.push_back(reinterpret_cast<RE_REGION*>(n));
    return out;
}

TEST(RedEye, FindsTheTwoPupilsAndNothingElse)
{
    const Eyes cases[] = {{"no iris", 6, 0, 0, 0, 0},
                          {"brown iris", 6, 10, 90, 60, 40},
                          {"blue iris", 5, 11, 70, 110, 150},
                          {"small pupils", 3, 6, 90, 60, 40},
                          {"narrow eyes looking aside", 5, 8, 90, 60, 40, 7, 3}};
    for (const Eyes& eyes : cases) {
        SCOPED_TRACE(eyes.name);
        Scene s(eyes);
        RE_IMAGE im = s.image();
        tagRE_LIST list{&list, &list};
        ASSERT_EQ(ReDetectAutoEx(&im, nullptr, nullptr, nullptr, nullptr, 0x7000000, &list), 0u);
        const std::vector<RE_REGION*> found = regions(list);
        ASSERT_EQ(found.size(), 2u);
        for (RE_REGION* r : found) {
            EXPECT_NEAR(r->y + r->height / 2.0, 100.0, 2.0);
            EXPECT_NEAR(r->width, 2 * eyes.pupil + 1, 2);
            const double cx = r->x + r->width / 2.0 - eyes.gaze;
            EXPECT_TRUE(std::abs(cx - 120.0) < 2.0 || std::abs(cx - 200.0) < 2.0);
        }
        // Corrected, the pupils lose their red; an iris beyond the pupil's soft edge, the whites and
        // the skin stay.
        const Scene before = s;
        ASSERT_EQ(ReCorrectRegions(&im, &list, nullptr, nullptr, 0), 0u);
        for (int cx : {120 + eyes.gaze, 200 + eyes.gaze}) {
            const uint8_t* pupil = s.at(cx, 100);
            EXPECT_LT(pupil[0], 60);
            EXPECT_LE(pupil[0], pupil[1] + 5);
            if (eyes.iris >= 2 * eyes.pupil) {
                EXPECT_EQ(std::memcmp(s.at(cx + eyes.iris, 100), before.at(cx + eyes.iris, 100), 3), 0);
            }
        }
        EXPECT_EQ(std::memcmp(s.at(106, 100), before.at(106, 100), 3), 0);
        EXPECT_EQ(std::memcmp(s.at(120, 100 - eyes.whiteHalfHeight - 3), before.at(120, 100 - eyes.whiteHalfHeight - 3), 3), 0);
        EXPECT_EQ(ReListEmpty(&list), 0u);
        EXPECT_EQ(list.next, &list);
        EXPECT_EQ(list.prev, &list);
    }
}

// Rows are read in chunks of pixels: the same scene shifted right by every offset up to a chunk,
// in widths that are no multiple of it, gives the same pupils at the shifted places (and the jumper
// and lips, whose runs go on over many chunks, still stay whole and unfound).
TEST(RedEye, EveryShiftOfTheSceneFindsTheSamePupils)
{
    const Scene s;
    for (int shift = 0; shift < 40; ++shift) {
        SCOPED_TRACE(shift);
        const int width = s.width + shift + 7;
        std::vector<uint8_t> rgb(size_t(width) * s.height * 3, 128);
        for (int y = 0; y < s.height; ++y)
            std::memcpy(&rgb[(size_t(y) * width + shift) * 3], s.at(0, y), size_t(s.width) * 3);
        RE_IMAGE im = rgbImage(rgb.data(), width, s.height);
        tagRE_LIST list{&list, &list};
        ASSERT_EQ(ReDetectAutoEx(&im, nullptr, nullptr, nullptr, nullptr, 0, &list), 0u);
        const std::vector<RE_REGION*> found = regions(list);
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(found[0]->x, 114 + shift);
        EXPECT_EQ(found[1]->x, 194 + shift);
        for (RE_REGION* r : found) {
            EXPECT_EQ(r->y, 94);
            EXPECT_EQ(r->width, 13);
            EXPECT_EQ(r->height, 13);
        }
        ReListEmpty(&list);
    }
}

// Every 8-bit layout, with red first or third and with or without a fourth sample, finds the same
// two pupils and corrects them in its own order.
TEST(RedEye, EveryEightBitLayoutFindsAndCorrectsThePupils)
{
    const struct {
        int32_t format;
        int samples;
        bool redLast;
    } layouts[] = {{RE_FMT_RGB24, 3, false}, {RE_FMT_BGR24, 3, true}, {RE_FMT_RGBA32, 4, false}, {RE_FMT_BGRA32, 4, true}};
    const Scene s;
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.format);
        std::vector<uint8_t> px(size_t(s.width) * s.height * size_t(layout.samples), 77);
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) {
                uint8_t* p = &px[(size_t(y) * s.width + x) * size_t(layout.samples)];
                for (int c = 0; c < 3; ++c)
                    p[layout.redLast ? 2 - c : c] = s.at(x, y)[c];
            }
        RE_IMAGE im = rgbImage(px.data(), s.width, s.height);
        im.format = layout.format;
        im.stride = s.width * layout.samples;
        tagRE_LIST list{&list, &list};
        ASSERT_EQ(ReDetectAutoEx(&im, nullptr, nullptr, nullptr, nullptr, 0, &list), 0u);
        ASSERT_EQ(regions(list).size(), 2u);
        EXPECT_EQ(regions(list)[0]->x, 114);
        ASSERT_EQ(ReCorrectRegions(&im, &list, nullptr, nullptr, 0), 0u);
        const uint8_t* pupil = &px[(size_t(100) * s.width + 120) * size_t(layout.samples)];
        EXPECT_LT(pupil[layout.redLast ? 2 : 0], 60);
        if (layout.samples == 4) {
            EXPECT_EQ(pupil[3], 77) << "the fourth sample is never touched";
        }
        ReListEmpty(&list);
    }
}

// A region of interest holding one eye finds no pair; one holding both reports them in the
// coordinates of the whole image.
TEST(RedEye, RegionOfInterestLimitsTheSearch)
{
    Scene s;
    RE_IMAGE im = s.image();
    const RE_ROI oneEye{90, 70, 60, 60}, bothEyes{90, 60, 150, 80};
    tagRE_LIST list{&list, &list};
    ASSERT_EQ(ReDetectAutoEx(&im, nullptr, &oneEye, nullptr, nullptr, 0, &list), 0u);
    EXPECT_EQ(regions(list).size(), 0u);
    ASSERT_EQ(ReDetectAutoEx(&im, nullptr, &bothEyes, nullptr, nullptr, 0, &list), 0u);
    ASSERT_EQ(regions(list).size(), 2u);
    EXPECT_NEAR(regions(list)[0]->x + regions(list)[0]->width / 2.0, 120.0, 2.0);
    EXPECT_NEAR(regions(list)[1]->x + regions(list)[1]->width / 2.0, 200.0, 2.0);
    ReListEmpty(&list);
}

// Two round red buttons side by side, each on the edge of a white plate with dark paint on the
// other side: white beside a red blob on one side only is no eye.
TEST(RedEye, WhiteOnOneSideOnlyIsNoEye)
{
    Scene s;
    s.fill(50, 50, 55);
    for (int cx : {120, 200}) {
        for (int y = 80; y < 120; ++y)
            for (int x = cx - 30; x < cx; ++x)
                s.set(x, y, 235, 235, 230);
        s.disk(cx, 100, 6, 220, 30, 35);
    }
    RE_IMAGE im = s.image();
    tagRE_LIST list{&list, &list};
    ASSERT_EQ(ReDetectAutoEx(&im, nullptr, nullptr, nullptr, nullptr, 0, &list), 0u);
    EXPECT_EQ(regions(list).size(), 0u);
    ReListEmpty(&list);
}

TEST(RedEye, RegionsFoundOnACopyAreReportedInTheTargetSizeAndCorrectThere)
{
    Scene small;
    RE_IMAGE a = small.image();
    a.targetWidth = 800; // the "full image" is twice the analysis copy
    a.targetHeight = 600;
    tagRE_LIST list{&list, &list};
    ASSERT_EQ(ReDetectAutoEx(&a, nullptr, nullptr, nullptr, nullptr, 0, &list), 0u);
    ASSERT_EQ(regions(list).size(), 2u);
    for (RE_REGION* r : regions(list)) {
        EXPECT_NEAR(r->y + r->height / 2.0, 200.0, 3.0);
        EXPECT_EQ(r->imageWidth, 800);
    }

    // The full image: the same scene drawn at twice the size.
    Scene big;
    big.width = 800;
    big.height = 600;
    big.rgb.assign(size_t(800) * 600 * 3, 0);
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 800; ++x)
            std::memcpy(&big.rgb[(size_t(y) * 800 + x) * 3], small.at(x / 2, y / 2), 3);
    RE_IMAGE full = big.image();
    ASSERT_EQ(ReCorrectRegions(&full, &list, nullptr, nullptr, 0), 0u);
    const uint8_t* pupil = big.at(240, 200);
    EXPECT_LT(pupil[0], 60) << "the pupil's red is gone";
    EXPECT_LE(pupil[0], pupil[1] + 5);
    const uint8_t* jumper = big.at(400, 500);
    EXPECT_EQ(jumper[0], 210) << "the red jumper is not an eye";
    const uint8_t* lips = big.at(320, 306);
    EXPECT_EQ(lips[0], 200);
    ReListEmpty(&list);
}

// Two red U shapes on a white ground: the round arms of each meet only at a thin bar below them,
// so each U is one wide blob, and its right arm is no pupil even though it is round and has a twin
// beside it.
TEST(RedEye, ArmsJoinedFurtherDownAreOneBlob)
{
    Scene s;
    s.fill(240, 240, 235);
    for (int left : {60, 200}) {
        s.disk(left, 100, 6, 220, 30, 35);
        s.disk(left + 50, 100, 6, 220, 30, 35);
        for (int x = left; x <= left + 50; ++x)
            s.set(x, 107, 220, 30, 35);
    }
    RE_IMAGE im = s.image();
    tagRE_LIST list{&list, &list};
    ASSERT_EQ(ReDetectAutoEx(&im, nullptr, nullptr, nullptr, nullptr, 0, &list), 0u);
    EXPECT_EQ(regions(list).size(), 0u);
    ReListEmpty(&list);
}

size_t regionsIn(const lumivo::testsupport::DecodedImage& photo, int targetWidth, int targetHeight)
{
    RE_IMAGE im = rgbImage(photo.pixels.data(), photo.width, photo.height);
    im.targetWidth = targetWidth;
    im.targetHeight = targetHeight;
    tagRE_LIST list{&list, &list};
    EXPECT_EQ(ReDetectAutoEx(&im, nullptr, nullptr, nullptr, nullptr, 0x7000000, &list), 0u);
    const size_t n = regions(list).size();
    ReListEmpty(&list);
    return n;
}

TEST(RedEye, RedThingsOfPhotographsAreNoPupils)
{
    for (const char* name : {"motorcycle.jpg", "astronaut.jpg", "coffee.jpg", "chelsea.jpg"}) {
        SCOPED_TRACE(name);
        const lumivo::testsupport::DecodedImage photo = lumivo::testsupport::loadPhoto(name);
        ASSERT_FALSE(photo.pixels.empty());
        EXPECT_EQ(regionsIn(photo, 0, 0), 0u);
    }
}

// The worker analyses a 24-megapixel picture on a copy reduced to 1200 pixels: the motorcycle
// tiled (mirrored every other tile) to 6000 x 4000 and reduced by area averaging to a fifth. The
// mirrored tiles put every red part of the bike beside its twin, as a pair of eyes would be.
TEST(RedEye, TiledAndReducedMotorcycleHasNoPupils)
{
    constexpr int kWidth = 6000, kHeight = 4000, kFactor = 5;
    const lumivo::testsupport::DecodedImage full =
        lumivo::testsupport::decodeJpeg(lumivo::testsupport::tiledPhotoJpeg("motorcycle.jpg", kWidth, kHeight, 90));
    ASSERT_EQ(full.width, kWidth);
    lumivo::testsupport::DecodedImage small;
    small.width = kWidth / kFactor;
    small.height = kHeight / kFactor;
    small.pixels.resize(size_t(small.width) * small.height * 3);
    for (int y = 0; y < small.height; ++y)
        for (int x = 0; x < small.width; ++x)
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                for (int dy = 0; dy < kFactor; ++dy)
                    for (int dx = 0; dx < kFactor; ++dx)
                        sum += full.pixels[((size_t(y) * kFactor + dy) * kWidth + size_t(x) * kFactor + dx) * 3 + c];
                small.pixels[(size_t(y) * small.width + x) * 3 + c] = uint8_t((sum + kFactor * kFactor / 2) / (kFactor * kFactor));
            }
    EXPECT_EQ(regionsIn(small, kWidth, kHeight), 0u);
    EXPECT_EQ(regionsIn(small, 0, 0), 0u);
}

TEST(RedEye, SixteenBitBgraAndRefusedRecords)
{
    Scene s;
    std::vector<uint16_t> px(size_t(s.width) * s.height * 4);
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            const uint8_t* c = s.at(x, y);
            uint16_t* p = &px[(size_t(y) * s.width + x) * 4];
            p[0] = uint16_t(c[0] * 257); // RGBA 16-bit
            p[1] = uint16_t(c[1] * 257);
            p[2] = uint16_t(c[2] * 257);
            p[3] = 65535;
        }
    RE_IMAGE im = s.image();
    im.format = RE_FMT_RGBA64;
    im.stride = s.width * 8;
    im.pixels = reinterpret_cast<uint8_t*>(px.data());
    tagRE_LIST list{&list, &list};
    ASSERT_EQ(ReCorrectAuto(&im, nullptr, nullptr, nullptr, 0, 0), 0u);
    const uint16_t* pupil = &px[(size_t(100) * s.width + 120) * 4];
    EXPECT_LT(pupil[0], 60 * 257);
    EXPECT_EQ(pupil[3], 65535) << "alpha is never touched";

    RE_IMAGE bad = s.image();
    bad.size = 40;
    EXPECT_NE(ReDetectAutoEx(&bad, nullptr, nullptr, nullptr, nullptr, 0, &list), 0u);
    bad = s.image();
    bad.format = 99;
    EXPECT_NE(ReCorrectRegions(&bad, &list, nullptr, nullptr, 0), 0u);
    bad = s.image();
    bad.stride = 10;
    EXPECT_NE(ReDetectAutoEx(&bad, nullptr, nullptr, nullptr, nullptr, 0, &list), 0u);
    EXPECT_EQ(list.next, &list) << "a refused call adds nothing";
}

} // namespace
