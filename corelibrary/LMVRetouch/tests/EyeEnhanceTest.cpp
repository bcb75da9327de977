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

}  // namespace
