// Two faces: per-face threads give the single pass's bytes; other pixel layouts change only the
// retouched pixels and keep their order, their alpha and the low bytes of untouched samples.
#include "LMVRetouch/lmvretouch.h"
#include "RetouchFixture.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <random>

namespace {

class RetouchTwoFaces : public ::testing::Test {
protected:
    static retouchtest::SharedProfile& shared()
    {
        static retouchtest::SharedProfile s(retouchtest::sideBySide(retouchtest::astronaut()));
        return s;
    }
    static cv::Mat applied(int singleThreaded, int blush = 0)
    {
        cv::Mat image = shared().photo.rgb.clone();
        LMVFBPARAM p = retouchtest::all();
        p.bBlush = blush;
        EXPECT_EQ(lmvretouch_apply(shared().profile, image.data, image.cols, image.rows, static_cast<int>(image.step), 0, 0, 0,
                                   &p, singleThreaded),
                  0);
        return image;
    }
};

TEST_F(RetouchTwoFaces, ThreadsGiveTheSinglePassBytes)
{
    const cv::Mat single = applied(1);
    const cv::Mat threaded = applied(0);
    const cv::Mat forced = applied(1, 1);  // bBlush asks for threads even when single-threaded
    EXPECT_GT(cv::norm(single, shared().photo.rgb, cv::NORM_L1), 0.0);
    EXPECT_EQ(cv::norm(single, threaded, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(single, forced, cv::NORM_INF), 0.0);
    // Both copies of the face are retouched alike.
    const int half = shared().photo.rgb.cols / 2;
    EXPECT_EQ(cv::norm(single.colRange(0, half), single.colRange(half, 2 * half), cv::NORM_INF), 0.0);
}

TEST_F(RetouchTwoFaces, SixteenBitRgbaAndBgrChangeOnlyRetouchedPixels)
{
    const cv::Mat reference = applied(1);
    const cv::Mat& rgb = shared().photo.rgb;
    std::mt19937 rng(5);

    // 16-bit RGBA: high bytes from the photo, random low bytes and alpha.
    cv::Mat wide(rgb.rows, rgb.cols, CV_16UC4);
    for (int y = 0; y < rgb.rows; ++y)
        for (int x = 0; x < rgb.cols; ++x) {
            const cv::Vec3b p = rgb.at<cv::Vec3b>(y, x);
            wide.at<cv::Vec4w>(y, x) = cv::Vec4w(static_cast<uint16_t>(p[0] << 8 | (rng() & 255)),
                                                 static_cast<uint16_t>(p[1] << 8 | (rng() & 255)),
                                                 static_cast<uint16_t>(p[2] << 8 | (rng() & 255)),
                                                 static_cast<uint16_t>(rng() & 0xFFFF));
        }
    const cv::Mat wideBefore = wide.clone();
    LMVFBPARAM p = retouchtest::all();
    ASSERT_EQ(lmvretouch_apply(shared().profile, wide.data, wide.cols, wide.rows, static_cast<int>(wide.step), 1, 0, 1, &p, 0), 0);
    int changed = 0;
    for (int y = 0; y < rgb.rows; ++y)
        for (int x = 0; x < rgb.cols; ++x) {
            const cv::Vec4w w = wide.at<cv::Vec4w>(y, x), b = wideBefore.at<cv::Vec4w>(y, x);
            const cv::Vec3b r = reference.at<cv::Vec3b>(y, x), o = rgb.at<cv::Vec3b>(y, x);
            ASSERT_EQ(w[3], b[3]) << "alpha at " << x << "," << y;
            if (r == o) {
                ASSERT_EQ(w, b) << "untouched pixel " << x << "," << y;
            } else {
                ++changed;
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(w[c], r[c] << 8) << x << "," << y;
            }
        }
    EXPECT_GT(changed, 0);

    // 8-bit BGR comes back in BGR order with the same retouch.
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    ASSERT_EQ(lmvretouch_apply(shared().profile, bgr.data, bgr.cols, bgr.rows, static_cast<int>(bgr.step), 0, 1, 0, &p, 1), 0);
    cv::Mat back;
    cv::cvtColor(bgr, back, cv::COLOR_BGR2RGB);
    EXPECT_EQ(cv::norm(back, reference, cv::NORM_INF), 0.0);
}

TEST_F(RetouchTwoFaces, ABufferAtHalfSizeIsRetouchedInItsFaces)
{
    // The profile was computed at full size; a proportional preview gets scaled face regions.
    cv::Mat small;
    cv::resize(shared().photo.rgb, small, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
    const cv::Mat before = small.clone();
    LMVFBPARAM p = retouchtest::only(retouchtest::Stage::Smooth);
    ASSERT_EQ(lmvretouch_apply(shared().profile, small.data, small.cols, small.rows, static_cast<int>(small.step), 0, 0, 0, &p, 0), 0);
    cv::Mat diff;
    cv::absdiff(small, before, diff);
    cv::Mat any;
    cv::transform(diff, any, cv::Matx13f(1, 1, 1));
    const cv::Rect changed = cv::boundingRect(any);
    EXPECT_GT(changed.area(), 0);
    EXPECT_LT(changed.y + changed.height, small.rows * 3 / 4);  // the faces, not the suit
}

}  // namespace
