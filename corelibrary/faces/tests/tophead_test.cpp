// Both top-of-head detectors on synthetic 512-row portraits, their helpers and the parameter file.
#include "faces/LMVAutoCrop.h"
#include "faces/TopOfHead.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>

namespace {

// The hair ellipse in portrait() is centred on row 265 with a half-height of 115, so the head top
// is row 265 - 115 = 150. Change either number and kHeadTop has to follow.
constexpr int kW = 400, kH = 512, kHeadTop = 150;

enum class Background { Flat, Coloured, Graded };

struct Portrait {
    const char* name;
    Background background;
    cv::Scalar hair;
};

// A head (hair ellipse, top at row 150, narrower than the search band as a skull is) with a face
// below it and shoulders, 9 x 9 box-blurred as the auto-crop's working copy is (the blur spreads
// the edge by up to four rows). Colours are RGB.
cv::Mat portrait(const Portrait& p)
{
    cv::Mat image(kH, kW, CV_8UC3);
    for (int r = 0; r < kH; ++r) {
        cv::Scalar bg;
        switch (p.background) {
        case Background::Flat: bg = cv::Scalar(205, 205, 200); break;
        case Background::Coloured: bg = cv::Scalar(60, 110, 190); break;
        // Integer division makes the grade fall in steps: red goes from 215 at row 0 to 215 - 511
        // / 6 = 130 at the last row.
        case Background::Graded: bg = cv::Scalar(215 - r / 6, 210 - r / 6, 200 - r / 5); break;
        }
        image.row(r).setTo(bg);
    }
    cv::ellipse(image, cv::Point(200, 265), cv::Size(52, 115), 0, 0, 360, p.hair, cv::FILLED);
    cv::ellipse(image, cv::Point(200, 460), cv::Size(170, 90), 0, 0, 360, cv::Scalar(70, 80, 150), cv::FILLED);
    // Drawn last so that the skin covers the lower hair and the upper shoulders. It starts at row
    // 330 - 75 = 255, which leaves 105 rows of hair above the face.
    cv::ellipse(image, cv::Point(200, 330), cv::Size(48, 75), 0, 0, 360, cv::Scalar(225, 180, 150), cv::FILLED);
    cv::blur(image, image, cv::Size(9, 9));
    return image;
}

// The face box: brows to chin of the skin ellipse.
NormalizedRect faceRect() { return {200.0f / kW, 330.0f / kH, 150.0f / kH, 110.0f / kW, 0.0f}; }

// The first entry also serves NoSearchWithoutRoom, as a picture on which both detectors do find a
// top when given faceRect().
const Portrait kPortraits[] = {
    {"dark hair, flat background", Background::Flat, cv::Scalar(45, 35, 30)},
    {"dark hair, coloured background", Background::Coloured, cv::Scalar(45, 35, 30)},
    {"dark hair, graded background", Background::Graded, cv::Scalar(45, 35, 30)},
    {"blond hair, coloured background", Background::Coloured, cv::Scalar(235, 215, 150)},
    {"white hair, dark background", Background::Flat, cv::Scalar(240, 240, 235)},
};

} // namespace

TEST(TopOfHead, ContourDetectorFindsTheHeadTop)
{
    for (const Portrait& p : kPortraits) {
        cv::Mat image = portrait(p);
        if (p.hair[0] > 200 && p.background == Background::Flat)
            image = cv::Scalar(255, 255, 255) - image; // light head on a dark background
        // A negative start value makes the check below fail if the detector finds a top but leaves
        // the confidence unwritten.
        float confidence = -1.0f;
        const float top = LMVAutoCrop::getTopOfHead(image.data, kW, kH, static_cast<int>(image.step[0]), 0, 0, 0, faceRect(),
                                                    LMVTOPHEADParams(), true, &confidence);
        // The result is a fraction of the picture's height, so it is scaled back to rows. Six rows
        // of tolerance cover the four the blur can spread the edge; a result of 0, meaning no top
        // found, would miss by 150.
        EXPECT_NEAR(top * kH, kHeadTop, 6) << p.name;
        EXPECT_GT(confidence, 0.3f) << p.name;
    }
}

TEST(TopOfHead, BackgroundModelDetectorFindsTheHeadTop)
{
    for (const Portrait& p : kPortraits) {
        cv::Mat image = portrait(p);
        if (p.hair[0] > 200 && p.background == Background::Flat)
            image = cv::Scalar(255, 255, 255) - image;
        float confidence = -1.0f;
        const float top = LMVAutoCrop::getTopOfHeadSimple(image.data, kW, kH, static_cast<int>(image.step[0]), 0, 0, 0,
                                                          faceRect(), &confidence);
        EXPECT_NEAR(top * kH, kHeadTop, 6) << p.name;
        EXPECT_GT(confidence, 0.0f) << p.name;
        EXPECT_LE(confidence, 1.0f) << p.name;
    }
}

TEST(TopOfHead, NoSearchWithoutRoom)
{
    cv::Mat image = portrait(kPortraits[0]);
    const int stride = static_cast<int>(image.step[0]);
    // A value no detector reports, since confidences end at 1, so that a write can be told from no
    // write.
    float confidence = 7.0f;
    // A face whose top lies 10 rows below the picture's top: no band of 16 rows.
    const NormalizedRect high{0.5f, (10.0f + 75.0f) / kH, 150.0f / kH, 0.3f, 0.0f};
    EXPECT_EQ(LMVAutoCrop::getTopOfHead(image.data, kW, kH, stride, 0, 0, 0, high, LMVTOPHEADParams(), true, &confidence), 0.0f);
    EXPECT_EQ(confidence, 7.0f) << "the confidence is left unwritten";
    LMVTOPHEADParams off;
    off.disable = 1;
    EXPECT_EQ(LMVAutoCrop::getTopOfHead(image.data, kW, kH, stride, 0, 0, 0, faceRect(), off, true, &confidence), 0.0f);
    // Only the first argument after the stride differs from the call that succeeds in
    // ContourDetectorFindsTheHeadTop, so that 1 alone causes the refusal.
    EXPECT_EQ(LMVAutoCrop::getTopOfHead(image.data, kW, kH, stride, 1, 0, 0, faceRect(), LMVTOPHEADParams(), true, &confidence), 0.0f);
    // The background model: a face top 7 rows down, or an area narrower than 8 columns.
    const NormalizedRect seven{0.5f, (7.0f + 75.0f) / kH, 150.0f / kH, 0.3f, 0.0f};
    EXPECT_EQ(LMVAutoCrop::getTopOfHeadSimple(image.data, kW, kH, stride, 0, 0, 0, seven, &confidence), 0.0f);
    // Unlike the contour detector, this one overwrites the confidence with 0 when it refuses, so
    // the 7 must be gone.
    EXPECT_EQ(confidence, 0.0f);
    // The face top is at row 255 as usual, which leaves the width of 2 columns as the only reason
    // to refuse.
    const NormalizedRect thin{0.5f, 330.0f / kH, 150.0f / kH, 2.0f / kW, 0.0f};
    EXPECT_EQ(LMVAutoCrop::getTopOfHeadSimple(image.data, kW, kH, stride, 0, 0, 0, thin, &confidence), 0.0f);
    // A uniform picture has nothing above the face.
    cv::Mat flat(kH, kW, CV_8UC3, cv::Scalar(128, 128, 128));
    EXPECT_EQ(LMVAutoCrop::getTopOfHeadSimple(flat.data, kW, kH, static_cast<int>(flat.step[0]), 0, 0, 0, faceRect(), &confidence), 0.0f);
}

TEST(TopOfHeadHelpers, ConfidenceBordersAndContours)
{
    EXPECT_EQ(getThgConfidence({}), 0.0f);
    // A single value has no spread to judge and gets a fixed third.
    EXPECT_FLOAT_EQ(getThgConfidence({40.0f}), 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(getThgConfidence({30.0f, 30.0f, 30.0f}), 1.0f);
    // One minus the sample standard deviation over the mean: the mean is 15, the squared
    // deviations 25 + 25 are divided by n - 1 = 1, and 1 - 7.07 / 15 is about 0.53.
    EXPECT_NEAR(getThgConfidence({10.0f, 20.0f}), 1.0 - std::sqrt(50.0) / 15.0, 1e-6);

    // An empty contour is not refused as such: with the other arguments equal, the last one
    // decides, and the limit lies between 70 and 71.
    EXPECT_TRUE(isContourGood({}, 0, 100, 60, 71));
    EXPECT_FALSE(isContourGood({}, 0, 100, 60, 70));

    // Pairs on either side of each limit: in a 100 x 100 area coordinates 4 to 96 stay, while 3
    // and 97 go. The survivors keep their order.
    std::vector<cv::Point> c = {{3, 10}, {4, 10}, {96, 10}, {97, 10}, {50, 3}, {50, 4}, {50, 96}, {50, 97}};
    excludeBorderFromContour(&c, 100, 100);
    EXPECT_EQ(c, (std::vector<cv::Point>{{4, 10}, {96, 10}, {50, 4}, {50, 96}}));

    // A contour wholly on the border counts as empty.
    std::vector<std::vector<cv::Point>> border = {{{0, 0}, {99, 0}, {99, 2}, {0, 2}}};
    EXPECT_EQ(getMaxContourTop(border, 100, 50, 100, LMVTOPHEADParams(), false), -1.0f);
    EXPECT_EQ(getMaxContourTop({}, 100, 50, 100, LMVTOPHEADParams(), false), -1.0f);
    // A head-sized box over the band's bottom qualifies in both modes; the largest contour wins.
    std::vector<cv::Point> head;
    // The outline is walked side by side, so each corner is in it twice. It spans columns 30 to 70
    // and rows 60 to 95, clear of the border that excludeBorderFromContour cuts away.
    for (int x = 30; x <= 70; ++x)
        head.push_back({x, 60});
    for (int y = 60; y <= 95; ++y)
        head.push_back({70, y});
    for (int x = 70; x >= 30; --x)
        head.push_back({x, 95});
    for (int y = 95; y >= 60; --y)
        head.push_back({30, y});
    std::vector<cv::Point> chosen;
    // The third argument is the face height: 0.9 x 50 = 45 rows admit this box of 36, whereas the
    // 30 used further down allows only 27.
    EXPECT_EQ(getMaxContourTop({{{20, 20}, {21, 21}}, head}, 100, 50, 100, LMVTOPHEADParams(), false, &chosen), 60.0f);
    EXPECT_EQ(chosen.size(), head.size());
    EXPECT_EQ(getMaxContourTop({head}, 100, 50, 100, LMVTOPHEADParams(), true), 60.0f);
    // Taller than 0.9 face heights: refused.
    EXPECT_EQ(getMaxContourTop({head}, 100, 30, 100, LMVTOPHEADParams(), false), -1.0f);
}

TEST(TopOfHeadHelpers, HeadBoxFromLandmarks)
{
    // All points start at the centre, so only the four moved below can shape the box: 127 and 356
    // its sides, 152 its bottom, 10 the top of the face.
    std::vector<NormalizedLandmark> mesh(478, {0.5f, 0.5f, 0.0f});
    mesh[127].x = 0.3f;
    mesh[356].x = 0.7f;
    mesh[152].y = 0.8f;
    mesh[10].y = 0.4f;
    const NormalizedRect face{0.5f, 0.6f, 0.4f, 0.4f, 3.0f};
    // The picture is null with zero sizes, so the box has to come from the face, the top and the
    // landmarks alone. With the flag at 0 the face comes back as it was.
    const NormalizedRect same = getFaceMSP(nullptr, 0, 0, 0, 0, 0, 0, face, 0.2f, 0, mesh.data());
    EXPECT_EQ(same.yCenter, 0.6f);
    const NormalizedRect withTop = getFaceMSP(nullptr, 0, 0, 0, 0, 0, 0, face, 0.2f, 1, mesh.data());
    // From the given top 0.2 down to landmark 152 at 0.8 is 0.6, with its middle at 0.5.
    EXPECT_FLOAT_EQ(withTop.height, 0.6f);
    EXPECT_FLOAT_EQ(withTop.yCenter, 0.5f);
    EXPECT_FLOAT_EQ(withTop.width, 0.4f);
    EXPECT_FLOAT_EQ(withTop.xCenter, 0.5f);
    EXPECT_EQ(withTop.rotation, 3.0f);
    const NormalizedRect noTop = getFaceMSP(nullptr, 0, 0, 0, 0, 0, 0, face, 0.0f, 1, mesh.data());
    // A top of 0 means none was found: the height becomes 1.25 times the 0.4 between landmarks 10
    // and 152.
    EXPECT_FLOAT_EQ(noTop.height, 0.5f);
}

TEST(TopOfHeadParams, ParameterFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("tophead.txt").toStdString();
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before it is read. The last line has neither a value nor a line end.
    std::ofstream(path) << "; comment\n\nk1_max = 0.8\nk2_min= 0.5\nL3_max = 30.9\nunknown = 4\n"
                           "shift =0.4\ndisable x 1\ndelta_max = 0.1\ndelta_max = 0.2\nk3_max =";
    LMVTOPHEADParams p;
    p.k1_min = 0.77; // reset to the default before reading
    ASSERT_TRUE(readTopHeadParams(path.c_str(), &p));
    EXPECT_EQ(p.k1_max, 0.8);
    EXPECT_EQ(p.k2_min, 0.03) << "a key with the sign attached is ignored";
    // The fraction is cut off, not rounded: 30.9 gives 30.
    EXPECT_EQ(p.L3_max, 30);
    EXPECT_EQ(p.shift, 0.4);
    // The second word of that line is not an equals sign, so the line is skipped.
    EXPECT_EQ(p.disable, 0);
    EXPECT_EQ(p.delta_max, 0.2) << "the later line wins";
    // A key without a value leaves the default in place.
    EXPECT_EQ(p.k3_max, 0.1);
    EXPECT_EQ(p.k1_min, 0.1);

    LMVTOPHEADParams untouched;
    untouched.shift = 0.9;
    EXPECT_FALSE(readTopHeadParams(dir.filePath("missing.txt").toStdString().c_str(), &untouched));
    // A file that cannot be opened must leave the caller's values alone, so the reset to defaults
    // may only come after the open has succeeded.
    EXPECT_EQ(untouched.shift, 0.9);
    EXPECT_FALSE(readTopHeadParams(nullptr, &untouched));
    EXPECT_FALSE(readTopHeadParams(path.c_str(), nullptr));
}
