// Tables and rules of the stages, checked apart from the photograph.
#include "LMVRetouch/Blemish.h"
#include "LMVRetouch/EyeEnlarge.h"
#include "LMVRetouch/FacialHairMask.h"
#include "LMVRetouch/RegionCorrection.h"
#include "LMVRetouch/RetouchStages.h"
#include "LMVRetouch/ShineReduction.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Mode 2 fills the selective-colour bands, mode 1 the strength fields of the core record. At
// strength 50 only the first band is compared; the second one joins in at 100.
TEST(RegionCorrection, RecordByStrengthAndMode)
{
    struct Case {
        int strength;
        SELECTIVECOLOR first, second;
        int secondOn;
    } cases[] = {
        {50, {8, 48, 70, 110, 0, -12, 20}, {0, 0, 0, 0, 0, 0, 0}, 0},
        {100, {8, 52, 66, 110, 0, -15, 40}, {340, 9, 24, 53, 0, -5, 5}, 1},
        {250, {8, 52, 66, 110, 0, -15, 40}, {340, 9, 24, 53, 0, -5, 5}, 1},  // above 100 acts as 100
    };
    // Strength 250 must give the same numbers as 100, which pins the upper clamp.
    for (const Case& c : cases) {
        LMVPARAM p;
        buildRegionCorrectionParam(&p, c.strength, 2);
        EXPECT_EQ(p.core.bSelectiveColor, 1);
        const SELECTIVECOLOR& b0 = p.core.selectiveColor[0];
        const SELECTIVECOLOR& b1 = p.core.selectiveColor[1];
        EXPECT_EQ(std::vector<int>({b0.r, b0.a, b0.m, b0.p, b0.H, b0.S, b0.L}),
                  std::vector<int>({c.first.r, c.first.a, c.first.m, c.first.p, c.first.H, c.first.S, c.first.L}))
            << c.strength;
        if (c.secondOn) {
            EXPECT_EQ(std::vector<int>({b1.r, b1.a, b1.m, b1.p, b1.S, b1.L}),
                      std::vector<int>({c.second.r, c.second.a, c.second.m, c.second.p, c.second.S, c.second.L}));
        }
    }
    LMVPARAM eyes;
    buildRegionCorrectionParam(&eyes, 50, 1);
    EXPECT_EQ(eyes.core.bEnabled, 1);
    // 24 at strength 50 against 56 at 100: more than double, so the setting does not grow in
    // proportion to the strength.
    EXPECT_EQ(eyes.core.iStrength, 24);
    EXPECT_EQ(eyes.core.iBlackEnhancement, 12);
    buildRegionCorrectionParam(&eyes, 100, 1);
    EXPECT_EQ(eyes.core.iStrength, 56);
    // 799 and 800 lie on the two sides of a step, where one more pixel raises the radius from 25
    // to 28.
    EXPECT_FLOAT_EQ(regionSharpenRadius(799, 799), 25.0f);
    EXPECT_FLOAT_EQ(regionSharpenRadius(800, 800), 28.0f);
    EXPECT_FLOAT_EQ(regionSharpenRadius(1360, 1360), 50.0f);
}

// Pins the direction of the mask: 255 protects a pixel and 0 opens it to the correction. The
// region is edited in place, so the second call starts from the original colour only because the
// first one changed nothing.
TEST(RegionCorrection, FullMaskKeepsEveryPixel)
{
    cv::Mat region(40, 60, CV_8UC3, cv::Scalar(200, 170, 90));
    const cv::Mat before = region.clone();
    const cv::Mat mask(40, 60, CV_8UC1, cv::Scalar(255));
    applyRegionCorrection(region.data, 60, 40, static_cast<int>(region.step), 0, 0, 100.0f, 0, mask.data, 60, 100, 2,
                          nullptr);
    EXPECT_EQ(cv::norm(region, before, cv::NORM_INF), 0.0);
    const cv::Mat open(40, 60, CV_8UC1, cv::Scalar(0));
    applyRegionCorrection(region.data, 60, 40, static_cast<int>(region.step), 0, 0, 100.0f, 0, open.data, 60, 100, 2,
                          nullptr);
    EXPECT_GT(cv::norm(region, before, cv::NORM_L1), 0.0);  // yellow loses saturation
}

TEST(EyeEnlargement, ConfigByStrength)
{
    // Strength 25 already gives 0.5, so the amount is not simply strength / 100; a negative
    // strength ends at 0 and does not turn the enlargement round.
    const EyeEnlargeConfig half = eyeEnlargeConfig(25), full = eyeEnlargeConfig(100), none = eyeEnlargeConfig(-3);
    EXPECT_FLOAT_EQ(half.amount, 0.5f);
    EXPECT_FLOAT_EQ(none.amount, 0.0f);
    EXPECT_FLOAT_EQ(full.pushFactor, 3.0f);
    EXPECT_FLOAT_EQ(full.acrossFactor, 3.0f);
    EXPECT_FLOAT_EQ(full.lengthFactor, 0.5f);
    EXPECT_FLOAT_EQ(full.heightFactor, 1.5f);
    float t1, t2, t3;
    // The three thresholds do not come back in rising order: the third is the lowest and the
    // second the highest.
    getAspectThresh(40, &t1, &t2, &t3);
    EXPECT_FLOAT_EQ(t1, 1.4f);
    EXPECT_FLOAT_EQ(t2, 1.6f);
    EXPECT_FLOAT_EQ(t3, 1.2f);
    // Outside the ellipse and at its centre nothing moves.
    float dx = 1, dy = 1;
    // dx starts at 1, so the expected 0 has to be written by the function. The point lies 50 from
    // the centre, far beyond the extent of 10.
    calculate_pixel_displacement(50, 0, 0, 0, 1, 0, 10, 5, 2, 3, full, &dx, &dy);
    EXPECT_EQ(dx, 0.0f);
    calculate_pixel_displacement(0, 0, 0, 0, 1, 0, 10, 5, 2, 3, full, &dx, &dy);
    EXPECT_EQ(dy, 0.0f);
    // An offset of 2 is inside the extent of 5, and the positive dy has the same sign as the
    // offset.
    calculate_pixel_displacement(0, 2, 0, 0, 1, 0, 10, 5, 2, 3, full, &dx, &dy);
    EXPECT_GT(dy, 0.0f);  // pushed away from the centre
}

// In these masks 0 marks the area to work on and 255 leaves a pixel alone. The marked block covers
// columns 4 to 14 and rows 2 to 4.
TEST(EyeMasks, BoundingBoxAndSkinExclusion)
{
    std::vector<unsigned char> mask(20 * 10, 255);
    for (int y = 2; y < 5; ++y)
        for (int x = 4; x < 15; ++x)
            mask[y * 20 + x] = 0;
    int x0, x1, y0, y1;
    // ASSERT ends the test on a false return, since the four bounds are declared without values
    // and would mean nothing below.
    ASSERT_TRUE(getMaskBoundingBox(20, 10, mask.data(), &x0, &x1, &y0, &y1));
    EXPECT_EQ(x0, 3);   // 4 - 1.0
    EXPECT_EQ(x1, 15);  // 1.0 + 14
    // The fraction is cut off, not rounded: 1.7 becomes 1 and, at the other end, 5.3 becomes 5.
    // The lower edge counts from row 5, one past the last marked row, whereas x1 counts from the
    // last marked column itself.
    EXPECT_EQ(y0, 1);   // 2 - 0.3
    EXPECT_EQ(y1, 5);   // 0.3 + 5
    // Marked area reaching the last row: no box.
    std::vector<unsigned char> low(20 * 10, 255);
    for (int x = 3; x < 9; ++x)
        low[9 * 20 + x] = 0;
    EXPECT_FALSE(getMaskBoundingBox(20, 10, low.data(), &x0, &x1, &y0, &y1));
    std::vector<unsigned char> skin(20 * 10, 0);
    // The skin mask is 0 throughout and the ranges span the whole mask, so the pixel checked below
    // goes from 0 back to 255.
    excludeFromMask(mask.data(), skin.data(), 20, 10, 0, 20, 0, 10);
    EXPECT_EQ(mask[3 * 20 + 5], 255);  // no skin: the effect goes
}

TEST(Blemish, ChannelFillAtFullStrength)
{
    // Strength 100: a blob wholly inside F1 becomes 60 % mid-size median and 40 % its own value.
    cv::Mat channel(60, 60, CV_8UC1, cv::Scalar(100));
    channel(cv::Rect(28, 28, 4, 4)).setTo(200);
    cv::Mat F[3] = {cv::Mat(60, 60, CV_8UC1, cv::Scalar(255)), cv::Mat::zeros(60, 60, CV_8UC1),
                    cv::Mat::zeros(60, 60, CV_8UC1)};
    // The 4 x 4 blob is too small to sway the median, which stays at the surrounding 100, so the
    // fill is 60 + 80 = 140. On the flat part both shares are 100 and the mix cannot shift it.
    const cv::Mat out = blemishFilterChannel(channel, nullptr, F, 12, static_cast<int>(100 * 0.6), 0);
    EXPECT_EQ(out.at<uint8_t>(29, 29), 140);  // 0.6 x 100 + 0.4 x 200
    EXPECT_EQ(out.at<uint8_t>(5, 5), 100);
    EXPECT_EQ(scaleMedianSize(17, 50), 17);
}

TEST(Shine, SplineAndEvaluation)
{
    EXPECT_THROW(Spline({0, 1}, {0}), std::invalid_argument);
    const Spline identity({0, 100, 255}, {0, 100, 255});
    EXPECT_NEAR(identity(50), 50.0, 1e-9);
    // Two equal neighbouring values, 5 and 5, are enough for the curve not to count as increasing.
    EXPECT_FALSE(Spline({0, 1, 2}, {0, 5, 5}).increasing());
    cv::Mat levels(1, 5, CV_8UC1);
    for (int i = 0; i < 5; ++i)
        levels.at<uint8_t>(i) = static_cast<uint8_t>(50 - 10 * i);
    // Of the five levels 50, 40, 30, 20 and 10 the third in rank is 30, so the median falls on a
    // stored value.
    EXPECT_EQ(percentile(levels, 50), 30.0);

    // Nothing lowered: "skipped", the processed image as it came.
    const cv::Mat face(50, 50, CV_8UC3, cv::Scalar(200, 160, 140));
    const cv::Mat processed = face.clone();
    const auto r = shine_eval::post_process(face, processed, cv::Mat(50, 50, CV_8UC1, cv::Scalar(255)),
                                            cv::Mat::zeros(50, 50, CV_8UC1), 0.4, 0.01, 0.18, 0.24, 0.5, 0.35, 0.25,
                                            0.0, 0.7, 11, 1200);
    EXPECT_EQ(r.label, "skipped");
    EXPECT_EQ(r.weight, 1.0);
    // An all-zero mask is an error, not an empty result, so code that calls this needs at least
    // one selected pixel or must handle the exception.
    EXPECT_THROW(masked_values(face, cv::Mat::zeros(50, 50, CV_8UC1)), cv::Exception);

    // A face area without skin samples keeps its pixels.
    cv::Mat untouched = face.clone(), changed = cv::Mat::zeros(50, 50, CV_8UC1);
    processFace100(untouched, cv::Mat(50, 50, CV_8UC1, cv::Scalar(255)), cv::Mat::zeros(50, 50, CV_8UC1), changed);
    EXPECT_EQ(cv::norm(untouched, face, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::countNonZero(changed), 0);
}

TEST(FacialHair, DetectorRefusesBadSettings)
{
    const cv::Mat grey(20, 20, CV_8UC1, cv::Scalar(0)), roi(20, 20, CV_8UC1, cv::Scalar(255));
    fhm::FacialHairMaskParams p;
    p.window_size = 4;
    EXPECT_THROW(fhm::facial_hair_mask(grey, roi, cv::Mat(), p), std::invalid_argument);
    // Back to the defaults before each bad value, so that every throw can come from one setting
    // alone.
    p = {};
    p.n_bins = 6;
    EXPECT_THROW(fhm::facial_hair_mask(grey, roi, cv::Mat(), p), std::invalid_argument);
    p = {};
    p.allowed_directions = {30};
    EXPECT_THROW(fhm::facial_hair_mask(grey, roi, cv::Mat(), p), std::invalid_argument);
    p.allowed_directions = {-45};
    // The same blank image, region and empty third Mat pass here, which shows that the throws
    // above came from the settings and not from the input.
    EXPECT_NO_THROW(fhm::facial_hair_mask(grey, roi, cv::Mat(), p));
    // Vertical strands on a flat background are hair; round blobs are dropped afterwards.
    cv::Mat strands(40, 40, CV_8UC1, cv::Scalar(180));
    // Eight dark columns, x = 4 to 32, of 40 pixels each make 320 strand pixels; the check asks
    // for more than 100, so the detector need not find every one.
    for (int x = 4; x < 36; x += 4)
        strands.col(x).setTo(40);
    const cv::Mat hair = fhm::facial_hair_mask(strands, cv::Mat(40, 40, CV_8UC1, cv::Scalar(255)), cv::Mat(), fhm::FacialHairMaskParams{});
    EXPECT_GT(cv::countNonZero(hair), 100);
    cv::Mat disc = cv::Mat::zeros(40, 40, CV_8UC1);
    cv::circle(disc, cv::Point(20, 20), 8, cv::Scalar(255), cv::FILLED);
    // The disc holds about 200 pixels (pi x 8 x 8) and the second mask is 255 everywhere, so it is
    // not the mask that removes it.
    EXPECT_EQ(cv::countNonZero(fhm::postprocess_mask(disc, cv::Mat(40, 40, CV_8UC1, cv::Scalar(255)), 0.5, 7)), 0);
}

}  // namespace
