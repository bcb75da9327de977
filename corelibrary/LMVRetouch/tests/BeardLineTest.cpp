// The beard-line facial-hair exclusion: the percentile scan and the landmark squares it samples,
// the radial line test that counts moustache and beard lines, the share of a feature inside a
// template, and the whole exclusion on the astronaut with and without hair lines drawn on.
#include "RetouchFixture.h"

#include "LMVRetouch/BeardLines.h"
#include "LMVRetouch/RetouchPrecalc.h"
#include "LMVRetouch/RetouchTypes.h"
#include "LMVRetouch/SkinMasks.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr float kPi = 3.14159265358979f;

TEST(BeardLines, PercentileScanOfAHistogram)
{
    float hist[256] = {0};
    hist[7] = 54.0f;
    int median = -1, low = -1, high = -1;
    statsFromHist(hist, 54.0f, &median, &low, &high);
    EXPECT_EQ(median, 7);
    EXPECT_EQ(low, 7);
    EXPECT_EQ(high, 7);

    std::fill(hist, hist + 256, 0.0f);
    for (int i = 0; i < 100; ++i)
        hist[i] = 1.0f;
    statsFromHist(hist, 100.0f, &median, &low, &high);
    EXPECT_EQ(low, 2);    // the running count passes 2 % of 100 at its third value
    EXPECT_EQ(high, 97);
    EXPECT_EQ(median, 50);

    // Bin 0 is not examined by the scan from the top: a histogram all in bin 0 has no high value.
    std::fill(hist, hist + 256, 0.0f);
    hist[0] = 10.0f;
    median = low = high = -5;
    statsFromHist(hist, 10.0f, &median, &low, &high);
    EXPECT_EQ(low, 0);
    EXPECT_EQ(median, 0);
    EXPECT_EQ(high, -5);

    // An empty histogram meets no condition: nothing is written.
    std::fill(hist, hist + 256, 0.0f);
    median = low = high = -5;
    statsFromHist(hist, 0.0f, &median, &low, &high);
    EXPECT_EQ(median, -5);
    EXPECT_EQ(low, -5);
    EXPECT_EQ(high, -5);

    cv::Mat seven(20, 30, CV_8UC1, cv::Scalar(7));
    channelStatsRect(seven.data, 30, LMVRECT{2, 3, 10, 8}, &median, &low, &high);
    EXPECT_EQ(median, 7);
    EXPECT_EQ(low, 7);
    EXPECT_EQ(high, 7);
}

TEST(BeardLines, LandmarkSquaresAreSampledInsideTheScaledCrop)
{
    // A plane whose value is its column: the squares' columns show in the statistics.
    cv::Mat plane(100, 100, CV_8UC1);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            plane.at<uint8_t>(y, x) = uint8_t(x);
    std::vector<float> landmarks(478 * 3, 0.5f);
    const retouch::CropScaleData crop{0, 0, 100, 100, 1.0f};
    struct Case {
        float x;
        int count;  // the landmark listed this many times
        int low, median, high;
    };
    const Case cases[] = {
        {0.1f, 1, 7, 10, 12},  // columns 7 .. 12
        {0.1f, 2, 7, 10, 12},  // listed twice: counted twice, same shape
        {0.0f, 1, 0, 3, 5},    // a coordinate below 4 becomes 3: columns 0 .. 5
        {0.98f, 1, 95, 97, 98} // the square stops before the last column of the crop
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        landmarks[0] = c.x;
        landmarks[1] = 0.5f;
        const std::vector<int> list(size_t(c.count), 0);
        int median = -1, low = -1, high = -1;
        channelStatsLandmarks(plane.data, 100, 100, 100, crop, landmarks.data(), list.data(), c.count, &median, &low,
                              &high);
        EXPECT_EQ(low, c.low);
        EXPECT_EQ(median, c.median);
        EXPECT_EQ(high, c.high);
    }
}

TEST(BeardLines, ClockwiseDifferenceOfBearings)
{
    EXPECT_NEAR(cwRadians(1.0f, 0.5f), 0.5f, 1e-6f);
    EXPECT_NEAR(cwRadians(0.5f, 1.0f), 2.0f * kPi - 0.5f, 1e-5f);
    EXPECT_NEAR(cwRadians(-kPi / 2, kPi), kPi / 2, 1e-5f);
}

// The nose tip at (500, 200); the sector runs from due left, counter-clockwise through straight
// down, to due right. Upper band within 60 px of the nose, lower band from 100 to 220 px.
const LMVPOINT kNose{500, 200}, kLeft{400, 200}, kRight{600, 200}, kChin{500, 420}, kUpper{500, 260},
    kLower{500, 300};

TEST(BeardLines, RadialSegmentsAndTheirBands)
{
    struct Case {
        const char* what;
        cv::Vec4i segment;
        bool radial;
        int upper, lower;
    };
    const Case cases[] = {
        {"straight down near the nose", {500, 230, 500, 250}, true, 1, 0},
        {"straight down in the beard band", {500, 320, 500, 360}, true, 0, 1},
        {"the same with its nearer endpoint second", {500, 360, 500, 320}, true, 0, 1},
        {"above the nose, outside the sector", {500, 150, 500, 100}, false, 0, 0},
        {"across the chin", {480, 330, 520, 330}, false, 0, 0},
        {"0.75 rad off its bearing", {500, 330, 527, 359}, false, 0, 0},
        {"0.6 rad off its bearing", {500, 330, 523, 363}, true, 0, 1},
        {"radial at 0.8 of the span", {581, 259, 621, 288}, true, 0, 0},
        {"beyond the chin", {500, 440, 500, 470}, true, 0, 0},
    };
    const float thetaA = std::atan2(0.0f, -100.0f);
    const float span = cwRadians(0.0f, thetaA);
    std::vector<cv::Vec4i> all, expected;
    int upperTotal = 0, lowerTotal = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int upper = 0, lower = 0;
        EXPECT_EQ(lineIsRadial(c.segment, kNose, thetaA, 0.0f, span, 3600.0f, 10000.0f, 48400.0f, 0.5f, &upper, &lower),
                  c.radial);
        EXPECT_EQ(upper, c.upper);
        EXPECT_EQ(lower, c.lower);
        all.push_back(c.segment);
        if (c.radial)
            expected.push_back(c.segment);
        upperTotal += c.upper;
        lowerTotal += c.lower;
    }
    int upper = -1, lower = -1;
    const std::vector<cv::Vec4i> radial =
        filterBeardLines(all, kNose, kLeft, kRight, kChin, kUpper, kLower, 0.5f, &upper, &lower);
    EXPECT_EQ(radial, expected);
    EXPECT_EQ(upper, upperTotal);
    EXPECT_EQ(lower, lowerTotal);
}

TEST(BeardLines, ShareOfAFeatureInsideATemplate)
{
    cv::Mat feature(4, 5, CV_8UC1, cv::Scalar(255));
    cv::Mat templ(4, 5, CV_8UC1, cv::Scalar(255));
    EXPECT_EQ(shareOfFeatureInsideTemplate(feature.data, templ.data, 5, 4), 0.0f);
    // Four template pixels are the region; the feature lies on one of them.
    feature.setTo(0);
    templ.at<uint8_t>(1, 1) = templ.at<uint8_t>(1, 2) = templ.at<uint8_t>(2, 1) = templ.at<uint8_t>(2, 2) = 0;
    feature.at<uint8_t>(1, 2) = 9;
    feature.at<uint8_t>(0, 0) = 255; // outside the region: not counted
    EXPECT_FLOAT_EQ(shareOfFeatureInsideTemplate(feature.data, templ.data, 5, 4), 1.0f / 5.0f);
}

// The whole exclusion on the astronaut's face crop.
class BeardExclusion : public ::testing::Test {
protected:
    static void SetUpTestSuite() { shared = new retouchtest::SharedProfile(retouchtest::astronaut()); }
    static void TearDownTestSuite()
    {
        delete shared;
        shared = nullptr;
    }

    BeardExclusion()
    {
        const cv::Mat& rgb = shared->photo.rgb;
        const float* lm = shared->photo.landmarks.data();
        float minX = 1, minY = 1, maxX = 0, maxY = 0;
        for (int i = 0; i < 478; ++i) {
            minX = std::min(minX, lm[3 * i]);
            maxX = std::max(maxX, lm[3 * i]);
            minY = std::min(minY, lm[3 * i + 1]);
            maxY = std::max(maxY, lm[3 * i + 1]);
        }
        left = int(minX * rgb.cols);
        right = int(maxX * rgb.cols);
        top = int(minY * rgb.rows);
        bottom = int(maxY * rgb.rows);
        maskWidth = 200;
        maskHeight = int(200.0 * (bottom - top) / (right - left));
    }

    cv::Point landmark(int i) const
    {
        const float* lm = shared->photo.landmarks.data();
        return {int(lm[3 * i] * shared->photo.rgb.cols), int(lm[3 * i + 1] * shared->photo.rgb.rows)};
    }

    // Dark lines fanning out from the nose tip over the lower face, as a beard and a moustache show.
    cv::Mat withHairLines() const
    {
        cv::Mat image = shared->photo.rgb.clone();
        const cv::Point nose = landmark(4), chin = landmark(152);
        const double reach = std::hypot(chin.x - nose.x, chin.y - nose.y);
        for (int k = 0; k <= 40; ++k) {
            const double a = kPi * (0.28 + 0.44 * k / 40.0); // below the nose, away from the cheeks
            const double c = std::cos(a), s = std::sin(a);
            for (const double from : {0.12, 0.55}) {
                const double to = from + 0.3;
                cv::line(image, {nose.x + int(from * reach * c), nose.y + int(from * reach * s)},
                         {nose.x + int(to * reach * c), nose.y + int(to * reach * s)}, cv::Scalar(20, 15, 10), 2,
                         cv::LINE_AA);
            }
        }
        return image;
    }

    std::vector<uint8_t> run(const cv::Mat& image, int view) const
    {
        std::vector<uint8_t> mask(size_t(maskWidth) * maskHeight, 255);
        DEBUGRETOUCHParam debug;
        debug.fullFacialHair = true;
        debug.viewSelector = view;
        int mw = maskWidth, mh = maskHeight;
        excludeFacialHair(mask.data(), image.data, image.cols, image.rows, int(image.step), 0, 0, 0,
                          static_cast<const RetouchPrecalc*>(shared->profile), 0, &mw, &mh, left, right, top, bottom,
                          float(right - left), 0, &debug);
        return mask;
    }

    static size_t lowered(const std::vector<uint8_t>& mask, int fromRow, int toRow, int width)
    {
        return size_t(std::count_if(mask.begin() + size_t(fromRow) * width, mask.begin() + size_t(toRow) * width,
                                    [](uint8_t v) { return v < 128; }));
    }

    static retouchtest::SharedProfile* shared;
    int left = 0, right = 0, top = 0, bottom = 0, maskWidth = 0, maskHeight = 0;
};

retouchtest::SharedProfile* BeardExclusion::shared = nullptr;

TEST_F(BeardExclusion, ACleanFaceKeepsItsMaskAndTheDiagnosticViewReplacesIt)
{
    const std::vector<uint8_t> kept = run(shared->photo.rgb, 50);
    EXPECT_TRUE(std::all_of(kept.begin(), kept.end(), [](uint8_t v) { return v == 255; }));
    // From view 51 on the mask becomes a picture: the skin-colour mask shows the non-skin parts.
    for (int view : {51, 52}) {
        const std::vector<uint8_t> skinView = run(shared->photo.rgb, view);
        EXPECT_GT(lowered(skinView, 0, maskHeight, maskWidth), size_t(0)) << view;
    }
}

TEST_F(BeardExclusion, HairLinesBelowTheNoseAreTakenOutOfTheMask)
{
    const cv::Mat bearded = withHairLines();
    const std::vector<uint8_t> mask = run(bearded, 50);
    const int noseRow = int(double(landmark(4).y - top) * maskHeight / (bottom - top));
    ASSERT_GT(noseRow, 0);
    ASSERT_LT(noseRow, maskHeight);
    EXPECT_GT(lowered(mask, noseRow, maskHeight, maskWidth), size_t(maskWidth)) << "lines below the nose";
    EXPECT_LT(lowered(mask, 0, noseRow / 2, maskWidth), size_t(maskWidth / 10)) << "the forehead stays skin";

    // The diagnostic view draws the lines instead and excludes nothing.
    const std::vector<uint8_t> lines = run(bearded, 53);
    EXPECT_GT(lowered(lines, noseRow, maskHeight, maskWidth), size_t(0));
    EXPECT_NE(lines, mask);
}

} // namespace
