// The driver's blur diagnostics: each method's pixels against the library call it stands for,
// and its timing line.
#include "LMVRetouch/RetouchDriver.h"
#include "LMVRetouch/StackBlur.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <functional>
#include <regex>
#include <string>

namespace {

// Runs doBlur on random images and compares both the pixels and the text left in the debug record
// with what each method number should give. Expected pixels come from applying the matching OpenCV
// or stack blur call to a clone taken before the run, so no stored reference is needed. The
// remaining tests cover how the level scales the sizes, rows with alpha and padding, and calls
// that must do nothing.
cv::Mat texture(int channels)
{
    cv::Mat m(37, 53, CV_8UC(channels));
    cv::randu(m, 0, 256);
    // A constant alpha of 200 lets a later check spot a single altered alpha byte.
    if (channels == 4) {
        std::vector<cv::Mat> planes;
        cv::split(m, planes);
        planes[3].setTo(200);
        cv::merge(planes, m);
    }
    return m;
}

TEST(RetouchDoBlur, MethodsAndTheirLines)
{
    // Level 50 and radius 4: k = 5, box size b = 9, stack radius r = 11.
    struct Case {
        int method;
        const char* line;  // before the milliseconds
        std::function<void(cv::Mat&)> expected;
    };
    // Method 2 must write its line yet leave the pixels as they were, and method 7 must leave both
    // pixels and text untouched.
    const Case cases[] = {
        {0, "Gaussian blur 5 \t\t", [](cv::Mat& m) { cv::GaussianBlur(m, m, cv::Size(0, 0), 5); }},
        {2, "stack blur 11 \t\t", [](cv::Mat&) {}},
        {3, "stack blur VEC 11 \t\t", [](cv::Mat& m) { retouch::stack_blur_vec(m.data, m.data, m.cols, m.rows, 11); }},
        {4, "cv::Blur  11 \t\t", [](cv::Mat& m) { cv::blur(m, m, cv::Size(9, 9)); }},
        {5, "cv::boxFilter  9 \t\t", [](cv::Mat& m) { cv::boxFilter(m, m, -1, cv::Size(9, 9)); }},
        {6, "cv::boxFilter_x3  9 \t",
         [](cv::Mat& m) {
             // Each pass works in place on the result of the pass before, so the box is applied
             // three times over.
             for (int i = 0; i < 3; ++i)
                 cv::boxFilter(m, m, -1, cv::Size(9, 9));
         }},
        {7, "", [](cv::Mat&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        // The random generator moves on between cases, so the reference has to be cloned from this
        // very image; a second texture would differ.
        cv::Mat image = texture(3), expected = image.clone();
        c.expected(expected);
        DEBUGRETOUCHParam debug;
        debug.level = 50;
        doBlur(image.data, image.cols, image.rows, static_cast<int>(image.step), 0, 0, 0, c.method, 0, 4, &debug);
        EXPECT_EQ(cv::norm(image, expected, cv::NORM_INF), 0.0);
        const std::string text(debug.text);
        // An empty prefix would match whatever text came back, so this case demands an empty text
        // instead.
        if (*c.line == '\0') {
            EXPECT_EQ(text, "");
            continue;
        }
        // Stops the test on a mismatch, because substr below throws if the text is shorter than
        // the prefix.
        ASSERT_EQ(text.compare(0, std::strlen(c.line), c.line), 0) << text;
        EXPECT_TRUE(std::regex_match(text.substr(std::strlen(c.line)), std::regex("[0-9]+ ms\n"))) << text;
    }
}

TEST(RetouchDoBlur, LevelSetsTheSizes)
{
    // Level 100: b = int(5 * 2.7) | 1 = 13, r = int(5 * 3.3) = 16.
    cv::Mat image = texture(3);
    DEBUGRETOUCHParam debug;
    debug.level = 100;
    doBlur(image.data, image.cols, image.rows, static_cast<int>(image.step), 0, 0, 0, 5, 0, 4, &debug);
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // test.
    EXPECT_EQ(std::string(debug.text).rfind("cv::boxFilter  13 \t\t", 0), 0u) << debug.text;
    // Runs on the already blurred image, which is harmless since only the text is compared.
    doBlur(image.data, image.cols, image.rows, static_cast<int>(image.step), 0, 0, 0, 2, 0, 4, &debug);
    EXPECT_EQ(std::string(debug.text).rfind("stack blur 16 \t\t", 0), 0u) << debug.text;
}

// With alpha and padded rows the stack blur gives the packed three-channel result and leaves
// alpha and the padding alone.
TEST(RetouchDoBlur, StackBlurOnPaddedRgba)
{
    const cv::Mat rgba = texture(4);
    // Each row holds 53 * 4 = 212 pixel bytes and 12 bytes of padding, 224 in all, preset to 7.
    cv::Mat padded(rgba.rows, rgba.cols * 4 + 12, CV_8UC1, cv::Scalar(7));
    cv::Mat view(rgba.rows, rgba.cols, CV_8UC4, padded.data, padded.step);
    // Size and type already match, so the copy lands in the padded buffer rather than in new
    // memory.
    rgba.copyTo(view);
    cv::Mat rgb;
    cv::cvtColor(rgba, rgb, cv::COLOR_RGBA2RGB);
    retouch::stack_blur_vec(rgb.data, rgb.data, rgb.cols, rgb.rows, 11);

    DEBUGRETOUCHParam debug;
    debug.level = 50;
    doBlur(padded.data, rgba.cols, rgba.rows, static_cast<int>(padded.step), 0, 0, 1, 3, 0, 4, &debug);
    cv::Mat colour;
    cv::cvtColor(view, colour, cv::COLOR_RGBA2RGB);
    EXPECT_EQ(cv::norm(colour, rgb, cv::NORM_INF), 0.0);
    std::vector<cv::Mat> planes;
    cv::split(view, planes);
    EXPECT_EQ(cv::countNonZero(planes[3] != 200), 0);
    EXPECT_EQ(cv::countNonZero(padded.colRange(rgba.cols * 4, padded.cols) != 7), 0);
}

TEST(RetouchDoBlur, NothingWithoutARecordOrWithANegativeRadius)
{
    cv::Mat image = texture(3);
    const cv::Mat before = image.clone();
    doBlur(image.data, image.cols, image.rows, static_cast<int>(image.step), 0, 0, 0, 0, 0, 4, nullptr);
    DEBUGRETOUCHParam debug;
    // A valid record with radius -3 must leave its text empty too.
    doBlur(image.data, image.cols, image.rows, static_cast<int>(image.step), 0, 0, 0, 0, 0, -3, &debug);
    EXPECT_EQ(cv::norm(image, before, cv::NORM_INF), 0.0);
    EXPECT_STREQ(debug.text, "");
}

}  // namespace
