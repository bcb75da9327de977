// Eye enhancement: the stage's output pinned on the photograph fixture, and its eye measures
// and mask on synthetic images with exact values.
#include "LMVRetouch/RetouchCommon.h"
#include "LMVRetouch/RetouchPrecalc.h"
#include "LMVRetouch/RetouchStages.h"
#include "RetouchFixture.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

uint64_t fnv1a(const cv::Mat& m)
{
    uint64_t h = 1469598103934665603ull;
    for (int y = 0; y < m.rows; ++y) {
        const uint8_t* p = m.ptr<uint8_t>(y);
        for (size_t i = 0; i < m.cols * m.elemSize(); ++i) {
            h ^= p[i];
            h *= 1099511628211ull;
        }
    }
    return h;
}

retouchtest::SharedProfile& shared()
{
    static retouchtest::SharedProfile s(retouchtest::astronaut());
    return s;
}

// The stage's result is pinned bit for bit: its eye measures were moved into functions of their
// own, and that must not change a pixel. Darkened copies reach the reduced and the skipped eyes.
TEST(EyeEnhanceStage, OutputIsPinned)
{
    struct Case {
        double gain;
        int strength;
        bool changes;
        uint64_t hash;
    };
    const Case cases[] = {
        {1.0, 100, true, 6867043359700454622ull},
        {1.0, 40, true, 11636654002179874201ull},
        {0.3, 100, true, 16505098012908110751ull},
        {0.1, 100, false, 8854296786706375194ull},  // eyes too dark: left alone
    };
    auto* profile = static_cast<RetouchPrecalc*>(shared().profile);
    for (const Case& c : cases) {
        cv::Mat img;
        shared().photo.rgb.convertTo(img, -1, c.gain);
        const cv::Mat before = img.clone();
        EXPECT_TRUE(doEyeEnhance(img.data, img.cols, img.rows, static_cast<int>(img.step), 0, 0, 0, profile, 60, false,
                                 c.strength, nullptr, nullptr));
        EXPECT_EQ(fnv1a(img) != fnv1a(before), c.changes) << c.gain;
        EXPECT_EQ(fnv1a(img), c.hash) << c.gain << " " << c.strength;
    }
}

// A 100 x 80 image, black but for the two eye axes: the right eye's row 40 from column 20 to
// 39 holds (30, 60, 90), the left eye's diagonal from (60, 20) to (79, 39) holds 150.
struct EyeImage {
    cv::Mat pixels;
    std::vector<float> lm = std::vector<float>(478 * 3, 0.5f);
    EyeImage(int channels, bool sixteen)
    {
        const int scale = sixteen ? 256 : 1;
        pixels = cv::Mat::zeros(80, 100, CV_MAKETYPE(sixteen ? CV_16U : CV_8U, channels));
        for (int i = 0; i < 20; ++i)
            for (int c = 0; c < 3; ++c) {
                const int right = (30 + 30 * c) * scale, left = 150 * scale;
                if (sixteen) {
                    pixels.ptr<uint16_t>(40)[(20 + i) * channels + c] = static_cast<uint16_t>(right);
                    pixels.ptr<uint16_t>(20 + i)[(60 + i) * channels + c] = static_cast<uint16_t>(left);
                } else {
                    pixels.ptr<uint8_t>(40)[(20 + i) * channels + c] = static_cast<uint8_t>(right);
                    pixels.ptr<uint8_t>(20 + i)[(60 + i) * channels + c] = static_cast<uint8_t>(left);
                }
            }
        place(33, 0.2f, 0.5f);
        place(133, 0.4f, 0.5f);
        place(362, 0.6f, 0.25f);
        place(263, 0.8f, 0.5f);
    }
    void place(int id, float x, float y)
    {
        lm[3 * id] = x;
        lm[3 * id + 1] = y;
    }
    float eye(bool left) const
    {
        return getEyeBrightness(pixels.data, pixels.cols, pixels.rows, static_cast<int>(pixels.step),
                                pixels.depth() == CV_16U, 0, 0, lm.data(), left);
    }
    float darker() const
    {
        return getMinEyesBrightness(pixels.data, pixels.cols, pixels.rows, static_cast<int>(pixels.step),
                                    pixels.depth() == CV_16U, 0, 0, lm.data());
    }
};

TEST(EyeEnhanceMeasures, BrightnessAlongEachEyeAxis)
{
    struct Case {
        const char* name;
        int channels;
        bool sixteen;
        bool swapRight, swapLeft;  // start corner placed right of the end corner
        float left, right, darker;
    };
    const Case cases[] = {
        {"RGB", 3, false, false, false, 150, 60, 60},
        {"RGBA", 4, false, false, false, 150, 60, 60},
        {"16-bit RGB", 3, true, false, false, 150, 60, 60},
        {"right eye unmeasurable", 3, false, true, false, 150, -1, 150},
        {"left eye unmeasurable", 3, false, false, true, -1, 60, 60},
        {"neither", 3, false, true, true, -1, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EyeImage img(c.channels, c.sixteen);
        if (c.swapRight) {
            img.place(33, 0.4f, 0.5f);
            img.place(133, 0.2f, 0.5f);
        }
        if (c.swapLeft) {
            img.place(362, 0.8f, 0.5f);
            img.place(263, 0.6f, 0.25f);
        }
        EXPECT_FLOAT_EQ(img.eye(true), c.left);
        EXPECT_FLOAT_EQ(img.eye(false), c.right);
        EXPECT_FLOAT_EQ(img.darker(), c.darker);
    }
}

// Corners beyond the image edge are read from the nearest edge pixel, not from outside the buffer.
TEST(EyeEnhanceMeasures, CornersOutsideTheImageStayInside)
{
    EyeImage img(3, false);
    img.place(33, 0.2f, 0.5f);
    img.place(133, 1.6f, 0.5f);  // runs 140 pixels past the right edge along row 40
    const float b = img.eye(false);
    EXPECT_GE(b, 0.0f);
    EXPECT_LT(b, 60.0f);  // the lit stretch is diluted by the black edge pixels
    EXPECT_FLOAT_EQ(getEyeBrightness(nullptr, 100, 80, 300, 0, 0, 0, img.lm.data(), true), -1.0f);
}

TEST(EyeEnhanceMeasures, EyeMaskOnTheWholeImage)
{
    const retouchtest::Photo& photo = shared().photo;
    const int W = photo.rgb.cols, H = photo.rgb.rows;
    const float* lm = photo.landmarks.data();
    auto at = [&](int id) {
        return cv::Point(static_cast<int>(lm[3 * id] * W), static_cast<int>(lm[3 * id + 1] * H));
    };
    auto draw = [&](unsigned char** mask, int flag, float factor) {
        int maskWidth = 0;
        EXPECT_TRUE(addFaceEyeMask(mask, &maskWidth, W, H, lm, 60, factor, flag));
        return maskWidth;
    };
    // The side: the left eye for flag 0 (this face is frontal), the right eye for flag 1.
    for (int flag : {0, 1}) {
        SCOPED_TRACE(flag);
        const int masked = flag == 0 ? 473 : 468, untouched = flag == 0 ? 468 : 473;
        unsigned char* mask = nullptr;
        EXPECT_EQ(draw(&mask, flag, 1.0f), W);
        ASSERT_NE(mask, nullptr);
        const cv::Mat m(H, W, CV_8UC1, mask);
        EXPECT_LT(m.at<uint8_t>(at(masked)), 64);
        EXPECT_EQ(m.at<uint8_t>(at(untouched)), 255);
        // The other eye goes into the same mask.
        unsigned char* const same = mask;
        draw(&mask, 1 - flag, 1.0f);
        EXPECT_EQ(mask, same);
        EXPECT_LT(m.at<uint8_t>(at(untouched)), 64);
        delete[] mask;
    }
    // A factor below 1 scales every marked value's distance from 255.
    unsigned char* full = nullptr;
    unsigned char* half = nullptr;
    draw(&full, 0, 1.0f);
    draw(&half, 0, 0.5f);
    int mismatches = 0;
    for (size_t i = 0; i < static_cast<size_t>(W) * H; ++i)
        mismatches += half[i] != 255 - static_cast<int>(0.5f * (255 - full[i]));
    EXPECT_EQ(mismatches, 0);
    delete[] full;
    delete[] half;
}

}  // namespace
