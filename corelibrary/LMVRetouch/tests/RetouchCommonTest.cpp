// Shared retouch helpers: YUV conversions, mix rules, landmark moves, mask blur and polygons, and
// the weighted histograms.
#include "LMVRetouch/MaskedHistogram.h"
#include "LMVRetouch/RetouchCommon.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<float> zeroLandmarks() { return std::vector<float>(478 * 3, 0.0f); }

TEST(RetouchYuv, ForwardConversionValues)
{
    struct Case {
        unsigned char r, g, b;
        int y, u, v;
    } cases[] = {{255, 255, 255, 255, 128, 127}, {0, 0, 0, 0, 128, 128}, {255, 0, 0, 76, 90, 255}};
    for (const Case& c : cases) {
        unsigned char rgb[3] = {c.r, c.g, c.b};
        unsigned char planes[3];
        retouch::RGB_To_YUVplanar8(rgb, 1, 1, 3, 0, 0, 0, planes, false);
        EXPECT_EQ(planes[0], c.y);
        EXPECT_EQ(planes[1], c.u);
        EXPECT_EQ(planes[2], c.v);
        // Blue-first order and 16-bit samples read the same colour.
        unsigned char bgr[3] = {c.b, c.g, c.r};
        unsigned char p2[3];
        retouch::RGB_To_YUVplanar8(bgr, 1, 1, 3, 0, 1, 0, p2, false);
        EXPECT_EQ(std::vector<int>(p2, p2 + 3), std::vector<int>(planes, planes + 3));
        uint16_t wide[4] = {uint16_t(c.r << 8 | 0x7F), uint16_t(c.g << 8), uint16_t(c.b << 8 | 0xFF), 0xFFFF};
        retouch::RGB_To_YUVplanar8(reinterpret_cast<unsigned char*>(wide), 1, 1, 8, 1, 0, 1, p2, false);
        EXPECT_EQ(std::vector<int>(p2, p2 + 3), std::vector<int>(planes, planes + 3));
    }
    unsigned char rgb[3] = {10, 200, 30}, planes[3];
    retouch::RGB_To_YUVplanar8(rgb, 1, 1, 3, 0, 0, 0, planes, true);
    EXPECT_EQ(planes[1], 0);
    EXPECT_EQ(planes[2], 0);
}

TEST(RetouchYuv, BackConversionAndMaskedBlend)
{
    unsigned char rgb[6] = {200, 120, 90, 50, 60, 70};
    unsigned char planes[6];
    retouch::RGB_To_YUVplanar8(rgb, 2, 1, 6, 0, 0, 0, planes, false);
    unsigned char out[6] = {0, 0, 0, 0, 0, 0};
    retouch::YUVplanar8_To_RGB(out, 2, 1, 6, 0, 0, 0, planes, nullptr, 0, false, 4, 0);
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(out[i], rgb[i], 2) << i;

    // Mask 255 with a mode of 3 or more keeps the present pixel exactly.
    unsigned char present[6] = {11, 22, 33, 44, 55, 66};
    unsigned char mask[2] = {255, 255};
    unsigned char copy[6];
    std::copy(present, present + 6, copy);
    retouch::YUVplanar8_To_RGB(copy, 2, 1, 6, 0, 0, 0, planes, mask, 2, false, 4, 0);
    EXPECT_EQ(std::vector<int>(copy, copy + 6), std::vector<int>(present, present + 6));

    // Keep-brighter: a brighter present pixel is kept even with mask 0.
    unsigned char bright[3] = {250, 250, 250}, darkPlanes[3] = {20, 128, 128}, zero[1] = {0};
    retouch::YUVplanar8_To_RGB(bright, 1, 1, 3, 0, 0, 0, darkPlanes, zero, 1, true, 4, 0);
    EXPECT_EQ(bright[0], 250);
    EXPECT_EQ(bright[2], 250);

    // The alpha sample is never touched.
    unsigned char rgba[4] = {1, 2, 3, 77};
    retouch::YUVplanar8_To_RGB(rgba, 1, 1, 4, 0, 0, 1, planes, nullptr, 0, false, 4, 0);
    EXPECT_EQ(rgba[3], 77);
}

TEST(RetouchYuv, MixRules)
{
    struct Case {
        int mode, level, expected;
    } cases[] = {{2, 0, 100}, {1, 3, 200}, {1, 4, 165}, {1, 5, 150}, {1, 6, 120}, {1, 7, 100},
                 {0, 4, 100}, {0, 3, 200}, {3, 9, 200}};
    for (const Case& c : cases)
        EXPECT_EQ(retouch::mixFractAndYUV(100, 200, c.mode, c.level, true), c.expected) << c.mode << "/" << c.level;
    EXPECT_EQ(retouch::mixFractAndYUV(100, 200, 2, 9, false), 200);
}

TEST(RetouchLandmarks, UnderEyeAdjustment)
{
    auto lm = zeroLandmarks();
    lm[3 * 231] = 1.0f;  // x of 231
    lm[3 * 232] = 0.0f;
    float x = 0.0f, y = 0.0f;
    retouch::tweakEyeCircleLandmark(lm.data(), 22, &x, &y);
    EXPECT_FLOAT_EQ(x, 0.5f - 0.5f * 0.375f);  // toward 231 by half, then toward 232 by 0.375
    x = 0.25f;
    retouch::tweakEyeCircleLandmark(lm.data(), 100, &x, &y);
    EXPECT_FLOAT_EQ(x, 0.25f);
    lm[3 * 448] = 1.0f;
    x = 0.0f;
    retouch::tweakEyeCircleLandmark(lm.data(), 339, &x, &y);
    EXPECT_FLOAT_EQ(x, 0.3f);
}

TEST(RetouchLandmarks, EarVisibility)
{
    // A flat face: 234 left, 454 right, 5 in the middle; every other point near the centre.
    auto lm = zeroLandmarks();
    for (int i = 0; i < 478; ++i) {
        lm[3 * i] = 0.5f;
        lm[3 * i + 1] = 0.5f;
    }
    lm[3 * 234] = 0.2f;
    lm[3 * 454] = 0.8f;
    lm[3 * 10 + 1] = 0.1f;
    lm[3 * 152 + 1] = 0.9f;
    bool first = false, second = false;
    retouch::getEarVisible(lm.data(), &first, &second);
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    // Turned face: the nose close to 454 hides that ear.
    lm[3 * 5] = 0.75f;
    retouch::getEarVisible(lm.data(), &first, &second);
    EXPECT_FALSE(first);
    EXPECT_TRUE(second);
}

TEST(RetouchMasks, BlurSizeFollowsTheFace)
{
    std::vector<unsigned char> mask(20 * 20, 255);
    mask[210] = 0;
    auto copy = mask;
    retouch::blurMaskOpenCV(copy.data(), 20, 20, 1000.0f, 1);  // k = 0, d = 1: unchanged
    EXPECT_EQ(copy, mask);
    retouch::blurMaskOpenCV(copy.data(), 20, 20, 2400.0f, 1);  // k = 2, d = 3
    EXPECT_EQ(copy[210], 227);  // normalised 3 x 3 box: 8 x 255 / 9, rounded
    EXPECT_LT(copy[209], 255);
}

TEST(RetouchMasks, BelowNoseCutsEverythingBelowALeftToRightLine)
{
    auto lm = zeroLandmarks();
    const int line[] = {132, 213, 207, 206, 97, 94, 326, 426, 427, 433, 361};
    for (int k = 0; k < 11; ++k) {
        lm[3 * line[k]] = 0.05f + 0.09f * k;
        lm[3 * line[k] + 1] = 0.5f;
    }
    std::vector<unsigned char> mask(40 * 40, 255);
    retouch::addFaceFeatureMaskOpenCV(mask.data(), 40, 40, 100.0f, lm.data(), 0, retouch::FEATURE_BELOW_NOSE, 0.0f,
                                      false, nullptr);
    EXPECT_EQ(mask[5 * 40 + 20], 255);   // above the line
    EXPECT_EQ(mask[30 * 40 + 20], 0);    // below it
    EXPECT_EQ(mask[30 * 40 + 0], 0);     // the side wedges go too
}

TEST(RetouchMasks, CropPlacementAndEyeOpacity)
{
    auto lm = zeroLandmarks();
    const int eye[] = {362, 398, 384, 385, 386, 387, 388, 466, 263, 249, 390, 373, 374, 380, 381, 382};
    // A square eye from (0.5, 0.5) to (0.6, 0.6) of a 200 x 200 image.
    for (int k = 0; k < 16; ++k) {
        const float t = k / 16.0f;
        float x, y;
        if (t < 0.25f) { x = 0.5f + 0.4f * t; y = 0.5f; }
        else if (t < 0.5f) { x = 0.6f; y = 0.5f + 0.4f * (t - 0.25f); }
        else if (t < 0.75f) { x = 0.6f - 0.4f * (t - 0.5f); y = 0.6f; }
        else { x = 0.5f; y = 0.6f - 0.4f * (t - 0.75f); }
        lm[3 * eye[k]] = x;
        lm[3 * eye[k] + 1] = y;
    }
    // Crop (80, 80)..(160, 160) of the 200 x 200 image at scale 0.5: a 40 x 40 mask.
    retouch::CropScaleData crop{80, 80, 40, 40, 0.5f};
    std::vector<unsigned char> mask(40 * 40, 255);
    retouch::addFaceFeatureMaskOpenCV(mask.data(), 40, 40, 0.0f, lm.data(), 0, retouch::FEATURE_EYE, 0.4f, true,
                                      &crop);
    // The eye spans crop pixels 10..20; inside it the value is 255 - 0.4 * 255.
    EXPECT_EQ(mask[15 * 40 + 15], 255 - static_cast<int>(0.4f * 255.0f));
    EXPECT_EQ(mask[5 * 40 + 5], 255);
    EXPECT_EQ(mask[25 * 40 + 25], 255);
}

TEST(RetouchBlur, MedianAndGaussianEntryPoints)
{
    cv::Mat src(64, 64, CV_8UC1, cv::Scalar(100));
    src.at<uint8_t>(32, 32) = 255;  // a lone spot disappears under any median
    for (int k : {1, 3, 5, 6, 17, 36}) {
        cv::Mat dst;
        retouch::medianBlur8(src, dst, k);
        ASSERT_EQ(dst.size(), src.size());
        if (k > 1) {
            EXPECT_EQ(dst.at<uint8_t>(32, 32), 100) << k;
        }
    }
    cv::Mat blurred;
    retouch::gaussianBlur8(src, blurred, 5);  // stack blur radius int(5 * 2.2) = 11
    EXPECT_EQ(blurred.at<uint8_t>(0, 0), 100);
    EXPECT_GT(blurred.at<uint8_t>(32, 32), 100);
    EXPECT_LT(blurred.at<uint8_t>(32, 32), 110);
    cv::Mat untouched = src.clone();
    retouch::gaussianBlur8(src, untouched, -3);
    EXPECT_EQ(cv::countNonZero(untouched != src), 0);
}

TEST(MaskedHistogram, PercentileAndMinMax)
{
    cv::Mat img(2, 2, CV_8UC1);
    img.at<uint8_t>(0, 0) = 10;
    img.at<uint8_t>(0, 1) = 10;
    img.at<uint8_t>(1, 0) = 200;
    img.at<uint8_t>(1, 1) = 200;
    unsigned char full[4] = {255, 255, 255, 255};
    EXPECT_EQ(percentile8(img, full, 2, 2, 50), 200);  // the sum must exceed half
    int lo = -1, hi = -1;
    calcMinMax(img, full, 2, 2, 0.01f, &lo, &hi);
    EXPECT_EQ(lo, 10);
    EXPECT_EQ(hi, 201);

    cv::Mat black(2, 2, CV_8UC1, cv::Scalar(0));
    calcMinMax(black, full, 2, 2, 0.01f, &lo, &hi);
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 1);
    unsigned char faint[4] = {25, 25, 25, 25};  // weights under 0.1 do not count
    calcMinMax(img, faint, 2, 2, 0.01f, &lo, &hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 255);

    // A mask of another size maps onto the image by one factor.
    cv::Mat wide(4, 4, CV_8UC1, cv::Scalar(7));
    wide(cv::Rect(2, 0, 2, 4)).setTo(99);
    unsigned char rightHalf[4] = {0, 255, 0, 255};
    EXPECT_EQ(percentile8(wide, rightHalf, 2, 2, 10), 99);
}

}  // namespace
