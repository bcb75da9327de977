// AI white balance from a stand-in colour engine: the engine's first and third words become the red
// and blue deltas, with the scaling in double precision and only the power in single precision.
#include "PlatformTestSupport.h"

#include "ILMVAIEngine.h"
#include "environment/Environment.h"
#include "platform/QLMVPlatform.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace platformtest;

namespace {

// Answers every image with fixed red and blue words, as a loaded colour model of input height 0.
class FixedColourEngine : public ILMVAIEngine {
public:
    FixedColourEngine(int32_t red, int32_t blue)
    {
        m_answer.label = red;
        m_answer.secondLabel = blue;
        m_answer.valid = 1;
    }
    LMVAIDetection processImage(unsigned char*, int, int, int, int, int, int, int*, int*, int*) override
    {
        return m_answer;
    }
    LMVAIDetection processImageSkintone(unsigned char*, int, int, int, int, int, int, LMVAIDetection) override
    {
        return LMVAIDetection{};
    }
    bool canProcessSkintone(LMVAIDetection) override { return false; }
    LMVAIInternalResult processImageInternal(unsigned char*, int, int, int, int, int, int, int*, int*,
                                             int*) override
    {
        return LMVAIInternalResult();
    }
    LMVAIDevInfo getDevInfo() override { return LMVAIDevInfo(); }
    LMVAIModelInfo getModelInfo(bool) override
    {
        LMVAIModelInfo info{};
        info.kind = LMVAI_AIColor;
        info.loaded = 1;
        return info;
    }
    bool getCategoryGroupPreset(int*, char*) override { return false; }

private:
    LMVAIDetection m_answer{};
};

TEST(AIWhiteBalance, DeltasTakeThePowerInSinglePrecisionAndTheRestInDouble)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.jpg"));
    ASSERT_TRUE(photo(QStringLiteral("coffee.jpg")).save(in, "JPEG"));
    QLMVPlatform platform(QLMVPlatform::NoPrecalc);
    ASSERT_EQ(platform.loadImageFromFile(in, nullptr, 600, nullptr, nullptr, nullptr), 0);
    struct Case {
        int32_t red, blue;
        int deltaR, deltaB;
    } cases[] = {
        {65025, 65025, 0, 0},     // neutral
        {122548, 124605, 32, 33}, // on a boundary: a float product would give 33 and 34
        {30000, 200000, -29, 65},
        {0, 1, -100, -99},
    };
    for (const Case& c : cases) {
        FixedColourEngine engine(c.red, c.blue);
        Environment::setAiEngineAicolor(&engine);
        const LMVParams p = platform.detectAicolorParams();
        Environment::setAiEngineAicolor(nullptr);
        EXPECT_TRUE(p.dp2_bEnable) << c.red;
        EXPECT_EQ(p.dp2_fGamma, 1.0f);
        EXPECT_EQ(p.dp2_iDeltaR, c.deltaR) << c.red;
        EXPECT_EQ(p.dp2_iDeltaG, 0);
        EXPECT_EQ(p.dp2_iDeltaB, c.deltaB) << c.blue;
    }
}

} // namespace
