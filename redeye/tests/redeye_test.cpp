// The red-eye library on drawn scenes: two flash-lit pupils in a skin-toned face with eye whites,
// beside a large red area (a jumper), a red stripe (lips) and a small red lamp without the whites
// of an eye around it, which must all stay as they are; and a real photograph with red paintwork.
#include "RedEye.h"
#include "testsupport/TestPhotos.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

struct Scene {
    int width = 400, height = 300;
    std::vector<uint8_t> rgb; // 8-bit RGB, packed

    Scene() : rgb(size_t(width) * height * 3)
    {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                set(x, y, 200, 160, 130); // skin
        disk(120, 100, 16, 240, 240, 235); // eye whites
        disk(200, 100, 16, 240, 240, 235);
        disk(120, 100, 6, 220, 30, 35); // red pupils
        disk(200, 100, 6, 220, 30, 35);
        for (int y = 200; y < 300; ++y) // a red jumper
            for (int x = 0; x < 400; ++x)
                set(x, y, 210, 20, 30);
        for (int y = 150; y < 158; ++y) // lips: a thin red stripe
            for (int x = 130; x < 190; ++x)
                set(x, y, 200, 40, 60);
        disk(330, 60, 24, 60, 60, 64); // a red lamp on dark paintwork: round and red, but no eye
        disk(330, 60, 6, 220, 30, 35);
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
    RE_IMAGE image()
    {
        RE_IMAGE im;
        std::memset(&im, 0, sizeof im);
        im.size = sizeof(RE_IMAGE);
        im.width = width;
        im.height = height;
        im.format = RE_FMT_RGB24;
        im.stride = width * 3;
        im.pixels = rgb.data();
        return im;
    }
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
    Scene s;
    RE_IMAGE im = s.image();
    tagRE_LIST list{&list, &list};
    ASSERT_EQ(ReDetectAutoEx(&im, nullptr, nullptr, nullptr, nullptr, 0x7000000, &list), 0u);
    const std::vector<RE_REGION*> found = regions(list);
    ASSERT_EQ(found.size(), 2u);
    for (RE_REGION* r : found) {
        EXPECT_NEAR(r->y + r->height / 2.0, 100.0, 2.0);
        EXPECT_NEAR(r->width, 13, 2);
        const double cx = r->x + r->width / 2.0;
        EXPECT_TRUE(std::abs(cx - 120.0) < 2.0 || std::abs(cx - 200.0) < 2.0);
    }
    EXPECT_EQ(ReListEmpty(&list), 0u);
    EXPECT_EQ(list.next, &list);
    EXPECT_EQ(list.prev, &list);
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

TEST(RedEye, RedPaintworkOfAPhotographIsNoPupil)
{
    lumivo::testsupport::DecodedImage photo = lumivo::testsupport::loadPhoto("motorcycle.jpg");
    ASSERT_FALSE(photo.pixels.empty());
    RE_IMAGE im;
    std::memset(&im, 0, sizeof im);
    im.size = sizeof(RE_IMAGE);
    im.width = photo.width;
    im.height = photo.height;
    im.format = RE_FMT_RGB24;
    im.stride = photo.width * 3;
    im.pixels = photo.pixels.data();
    tagRE_LIST list{&list, &list};
    ASSERT_EQ(ReDetectAutoEx(&im, nullptr, nullptr, nullptr, nullptr, 0, &list), 0u);
    EXPECT_EQ(regions(list).size(), 0u);
    ReListEmpty(&list);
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
