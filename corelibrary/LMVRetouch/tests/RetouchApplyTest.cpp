// lmvretouch_apply on astronaut.jpg (real decode, the landmark fixture, the colour skin model):
// each stage changes nothing outside its face region and shows its effect inside.
#include "LMVRetouch/RetouchPrecalc.h"
#include "LMVRetouch/RetouchStages.h"
#include "LMVRetouch/lmvretouch.h"
#include "RetouchFixture.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cstring>

namespace {

using retouchtest::Stage;

// Applies lmvretouch_apply to a copy of the astronaut photo with chosen stages switched on, then
// measures how the copy differs from its source. The fixture's apply keeps both images and the
// face rectangle together, and the tests read their regions from landmark positions in the same
// photo. One test checks for every stage that changes stay inside the face; the others check a
// stage's visible effect through grey levels, Lab means or pixel counts. The profile and photo are
// shared by all tests, so edits must go to clones.
struct Applied {
    cv::Mat before, after;
    cv::Rect face;
    int result = 0;
};

class RetouchApply : public ::testing::Test {
protected:
    // Built on first use and kept for the whole run, so the tests do not each set up a profile
    // again.
    static retouchtest::SharedProfile& shared()
    {
        static retouchtest::SharedProfile s(retouchtest::astronaut());
        return s;
    }

    static Applied apply(const LMVFBPARAM& record, const cv::Mat& source)
    {
        Applied a;
        // Shares pixels with the source instead of copying them; only the clone below is handed
        // over for retouching.
        a.before = source;
        a.after = source.clone();
        LMVFBPARAM p = record;
        a.result = lmvretouch_apply(shared().profile, a.after.data, a.after.cols, a.after.rows, static_cast<int>(a.after.step),
                                    0, 0, 0, &p, 1);
        a.face = retouchFaceRect(static_cast<RetouchPrecalc*>(shared().profile), 0, source.cols, source.rows);
        return a;
    }
    static Applied apply(const LMVFBPARAM& record) { return apply(record, shared().photo.rgb); }

    // Pixel position of a landmark.
    static cv::Point at(int id)
    {
        return cv::Point(static_cast<int>(shared().photo.landmarks[3 * id] * shared().photo.rgb.cols),
                         static_cast<int>(shared().photo.landmarks[3 * id + 1] * shared().photo.rgb.rows));
    }

    static int changedOutside(const Applied& a)
    {
        cv::Mat diff = a.after != a.before;
        cv::Mat any;
        // Sums the three 0 or 255 channel flags with saturation, so a pixel counts once whether
        // one channel changed or all three did.
        cv::transform(diff, any, cv::Matx13f(1, 1, 1));
        // Blanks the face rectangle, so whatever is still non-zero lies outside it.
        any(a.face).setTo(0);
        return cv::countNonZero(any);
    }
    static int changedInside(const Applied& a)
    {
        cv::Mat diff = a.after(a.face) != a.before(a.face);
        cv::Mat any;
        cv::transform(diff, any, cv::Matx13f(1, 1, 1));
        return cv::countNonZero(any);
    }
};

// In 8-bit Lab the first channel is lightness stretched to 0..255, and the third is blue to yellow
// around 128, higher being yellower.
cv::Scalar meanLab(const cv::Mat& rgb, const cv::Rect& r)
{
    cv::Mat lab;
    cv::cvtColor(rgb(r), lab, cv::COLOR_RGB2Lab);
    return cv::mean(lab);
}

TEST_F(RetouchApply, EveryStageStaysInsideItsFace)
{
    for (int s = 0; s < 8; ++s) {
        const Applied a = apply(retouchtest::only(static_cast<Stage>(s)));
        EXPECT_EQ(a.result, 0) << "stage " << s;
        EXPECT_EQ(changedOutside(a), 0) << "stage " << s;
        EXPECT_GT(changedInside(a), 0) << "stage " << s;
    }
    // Switches off, or strengths of 0 or less: nothing changes.
    LMVFBPARAM off = retouchtest::all();
    off.bSmooth = 0;
    off.iBlemish = 0;
    off.iDeFlash = -5;
    off.bEyeCirc = off.bDepthVolume = off.bTeeth = off.bEnhance = off.bEnlarge = 0;
    const Applied none = apply(off);
    EXPECT_EQ(changedInside(none), 0);
}

TEST_F(RetouchApply, SmoothingLowersSkinTexture)
{
    const Applied a = apply(retouchtest::only(Stage::Smooth));
    // Cheek under the right eye: fine texture as the deviation from a local mean.
    const cv::Rect cheek(at(205).x - 12, at(205).y - 12, 24, 24);
    // Subtracting a 9 x 9 Gaussian blur removes slow shading, so the mean that remains reflects
    // fine detail only.
    auto texture = [&](const cv::Mat& img) {
        cv::Mat grey, blurred, f;
        cv::cvtColor(img(cheek), grey, cv::COLOR_RGB2GRAY);
        cv::GaussianBlur(grey, blurred, cv::Size(9, 9), 0);
        cv::absdiff(grey, blurred, f);
        return cv::mean(f)[0];
    };
    EXPECT_LT(texture(a.after), 0.8 * texture(a.before));
    // Strength 50 moves the colour bytes about halfway.
    const Applied half = apply(retouchtest::only(Stage::Smooth, 50));
    cv::Mat full, part;
    cv::absdiff(a.after, a.before, full);
    cv::absdiff(half.after, half.before, part);
    // Compares the summed change of the first channel alone; a ratio between 0.4 and 0.6 passes.
    EXPECT_NEAR(cv::sum(part)[0] / cv::sum(full)[0], 0.5, 0.1);
}

TEST_F(RetouchApply, EyeCirclesLiftUnderEyes)
{
    const Applied a = apply(retouchtest::only(Stage::EyeCircles));
    cv::Mat ga, gb;
    cv::cvtColor(a.after, ga, cv::COLOR_RGB2GRAY);
    cv::cvtColor(a.before, gb, cv::COLOR_RGB2GRAY);
    const cv::Mat changed = ga != gb;
    // Must hold before going on, since the bounding box and masked means below say nothing without
    // changed pixels.
    ASSERT_GT(cv::countNonZero(changed), 50);
    // The changed pixels lie under the eyes, and they only become brighter.
    const cv::Rect where = cv::boundingRect(changed);
    // Rows grow downwards, so the middle of the changed area has to fall below landmark 159 and
    // above landmark 4.
    EXPECT_GT(where.y + where.height / 2, at(159).y);
    EXPECT_LT(where.y + where.height / 2, at(4).y);
    EXPECT_GT(cv::mean(ga, changed)[0], cv::mean(gb, changed)[0] + 1.0);
    // One grey level of darkening is tolerated: from 100, a result of 99 passes and 98 fails.
    EXPECT_EQ(cv::countNonZero(ga < gb - 1), 0);
}

TEST_F(RetouchApply, TeethLoseTheirYellow)
{
    const Applied a = apply(retouchtest::only(Stage::Teeth));
    // The height is the gap between landmarks 13 and 14, so the photo needs an open mouth; a
    // closed one would give an empty rectangle that cvtColor rejects.
    const cv::Rect mouth(at(13).x - 10, at(13).y, 20, at(14).y - at(13).y);
    EXPECT_LT(meanLab(a.after, mouth)[2], meanLab(a.before, mouth)[2] - 0.3);
}

TEST_F(RetouchApply, DepthLightsTheForeheadAndShadesTheOval)
{
    const Applied a = apply(retouchtest::only(Stage::DepthVolume));
    const cv::Rect forehead(at(151).x - 6, at(151).y - 3, 12, 6);
    // Starts at landmark 132 and reaches 6 pixels to the right, towards the inside of the face.
    const cv::Rect oval(at(132).x, at(132).y - 6, 6, 12);
    EXPECT_GT(meanLab(a.after, forehead)[0], meanLab(a.before, forehead)[0]);
    EXPECT_LT(meanLab(a.after, oval)[0], meanLab(a.before, oval)[0]);
}

TEST_F(RetouchApply, ShineLowersHighlights)
{
    const Applied a = apply(retouchtest::only(Stage::Shine));
    cv::Mat gb, ga;
    cv::cvtColor(a.before(a.face), gb, cv::COLOR_RGB2GRAY);
    cv::cvtColor(a.after(a.face), ga, cv::COLOR_RGB2GRAY);
    // The mask comes from the image before retouching and serves both means, so the same pixels
    // are compared even after they drop below the threshold.
    const cv::Mat bright = gb > 225;
    ASSERT_GT(cv::countNonZero(bright), 0);
    EXPECT_LT(cv::mean(ga, bright)[0], cv::mean(gb, bright)[0]);
}

TEST_F(RetouchApply, BlemishRemovesPaintedSpots)
{
    // Three kinds of spot on the skin: bright, dark and red dots of three sizes.
    cv::Mat painted = shared().photo.rgb.clone();
    struct Spot {
        int landmark, radius;
        cv::Scalar colour;
    } spots[] = {{205, 2, cv::Scalar(240, 215, 195)}, {425, 2, cv::Scalar(120, 80, 60)}, {50, 3, cv::Scalar(235, 110, 110)},
                 {280, 4, cv::Scalar(120, 80, 60)}, {151, 2, cv::Scalar(235, 110, 110)}};
    for (const Spot& s : spots)
        cv::circle(painted, at(s.landmark), s.radius, s.colour, cv::FILLED);
    // The profile still belongs to the unpainted photo; only the pixels passed in carry the spots.
    const Applied a = apply(retouchtest::only(Stage::Blemish), painted);
    EXPECT_EQ(changedOutside(a), 0);
    for (const Spot& s : spots) {
        // The square just encloses the dot: radius 2 gives 5 x 5 pixels. Its corners are unpainted
        // skin, which weighs equally on both distances.
        const cv::Rect dot(at(s.landmark).x - s.radius, at(s.landmark).y - s.radius, 2 * s.radius + 1, 2 * s.radius + 1);
        const cv::Scalar skin = cv::mean(shared().photo.rgb(dot));
        // Both distances are measured from the mean colour of the same square in the unpainted
        // photo, so at least 40 % of the painted colour shift has to go.
        const double before = cv::norm(cv::mean(painted(dot)) - skin), after = cv::norm(cv::mean(a.after(dot)) - skin);
        EXPECT_LT(after, 0.6 * before) << "spot at landmark " << s.landmark;
    }
}

TEST_F(RetouchApply, OpenEyesAreEnlargedAndEnhanced)
{
    const Applied a = apply(retouchtest::only(Stage::EyeEnlarge));
    // Spans the eye from corner to corner, with 4 extra pixels above landmark 159 and below
    // landmark 145.
    const cv::Rect eye(at(33).x, at(159).y - 4, at(133).x - at(33).x, at(145).y - at(159).y + 8);
    cv::Mat gb, ga;
    cv::cvtColor(a.before(eye), gb, cv::COLOR_RGB2GRAY);
    cv::cvtColor(a.after(eye), ga, cv::COLOR_RGB2GRAY);
    // The dark iris grows.
    EXPECT_GT(cv::countNonZero(ga < 110), cv::countNonZero(gb < 110));

    const Applied e = apply(retouchtest::only(Stage::EyeEnhance));
    EXPECT_GT(cv::norm(e.after(eye), e.before(eye), cv::NORM_L1), 0.0);
}

TEST_F(RetouchApply, StrengthsAboveOneHundredActAsOneHundred)
{
    for (Stage s : {Stage::Smooth, Stage::Blemish, Stage::EyeCircles}) {
        const Applied hundred = apply(retouchtest::only(s, 100));
        const Applied more = apply(retouchtest::only(s, 250));
        // A largest difference of 0 means the two results are identical byte for byte, so 250 is
        // held to 100 exactly.
        EXPECT_EQ(cv::norm(hundred.after, more.after, cv::NORM_INF), 0.0) << static_cast<int>(s);
    }
}

}  // namespace
