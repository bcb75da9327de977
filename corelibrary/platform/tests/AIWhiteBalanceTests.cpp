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

// Keeps the mean of the colour samples of the last image it was given, as a colour model whose
// input is the whole preview (input size 0) or a resized copy of it.
class MeanColourEngine : public FixedColourEngine {
public:
    explicit MeanColourEngine(int inputSize) : FixedColourEngine(65025, 65025), m_inputSize(inputSize) {}
    LMVAIDetection processImage(unsigned char* data, int width, int height, int stride, int, int, int four, int* a,
                                int* b, int* c) override
    {
        const int step = four ? 4 : 3;
        double sum = 0.0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int k = 0; k < 3; ++k)
                    sum += data[size_t(y) * size_t(stride) + size_t(x) * step + k];
        mean = sum / (3.0 * width * height);
        return FixedColourEngine::processImage(data, width, height, stride, 0, 0, four, a, b, c);
    }
    LMVAIModelInfo getModelInfo(bool fast) override
    {
        LMVAIModelInfo info = FixedColourEngine::getModelInfo(fast);
        info.inputSizeKnown = m_inputSize > 0;
        info.inputSize = m_inputSize;
        return info;
    }
    double mean = -1.0;

private:
    int m_inputSize;
};

// A photograph with an alpha channel is shown to the models with its own colours, not with its
// colours darkened by their coverage.
TEST(AIWhiteBalance, APartlyCoveredPhotographIsSeenInItsOwnColours)
{
    QTemporaryDir dir;
    const QImage rgb = photo(QStringLiteral("coffee.jpg")).convertToFormat(QImage::Format_ARGB32);
    for (const int inputSize : {0, 96}) {
        double means[2] = {};
        for (const int coverage : {255, 128}) {
            QImage covered = rgb;
            for (int y = 0; y < covered.height(); ++y) {
                QRgb* row = reinterpret_cast<QRgb*>(covered.scanLine(y));
                for (int x = 0; x < covered.width(); ++x)
                    row[x] = qRgba(qRed(row[x]), qGreen(row[x]), qBlue(row[x]), coverage);
            }
            const QString in = dir.filePath(QStringLiteral("in-%1.png").arg(coverage));
            ASSERT_TRUE(covered.save(in, "PNG"));
            QLMVPlatform platform(QLMVPlatform::NoPrecalc);
            ASSERT_EQ(platform.loadImageFromFile(in, nullptr, 600, nullptr, nullptr, nullptr), 0);
            MeanColourEngine engine(inputSize);
            Environment::setAiEngineAicolor(&engine);
            EXPECT_TRUE(platform.detectAicolorParams().dp2_bEnable);
            Environment::setAiEngineAicolor(nullptr);
            means[coverage == 255 ? 0 : 1] = engine.mean;
        }
        ASSERT_GT(means[0], 50.0) << "input size " << inputSize;
        EXPECT_NEAR(means[1], means[0], 1.0) << "input size " << inputSize;
    }
}

} // namespace
