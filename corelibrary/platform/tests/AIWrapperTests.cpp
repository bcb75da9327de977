// The AI engine wrappers without model files: the real AI library opens, nothing loads, and every
// feature answers that nothing was detected.
#include "PlatformTestSupport.h"

#include "environment/Environment.h"
#include "platform/AIEngineWrappers.h"
#include "platform/QLMVPlatform.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace platformtest;

namespace {

TEST(AIWrappers, LazyEngineDisabledOrWithoutModelAnswersZeros)
{
    LazyAIEngine disabled(QByteArray("/nowhere/model.kmf"), false);
    EXPECT_EQ(disabled.engine(), nullptr);
    EXPECT_EQ(disabled.getModelInfo(false).loaded, 0);
    LazyAIEngine missing(QByteArray("/nowhere/model.kmf"), true);
    LogCapture log;
    EXPECT_EQ(missing.processImage(nullptr, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr).valid, 0);
    EXPECT_FALSE(missing.canProcessSkintone(LMVAIDetection{}));
    EXPECT_EQ(missing.engine(), nullptr);
    EXPECT_EQ(log.text().count(QStringLiteral("FAIL to load models:")), 1) << "tried once, never again";
}

TEST(AIWrappers, HolderWithoutModelsKeepsTheDefaultIdAndRegistersWithEnvironment)
{
    SDEngineHolder holder(true, QString());
    EXPECT_EQ(holder.currentEngine(), nullptr);
    EXPECT_EQ(holder.currentModelId(), 20211221);
    EXPECT_TRUE(holder.hasModelForSDuid(20211221));
    EXPECT_FALSE(holder.hasModelForSDuid(3000530));
    EXPECT_EQ(holder.loadSDEngine(3000530), -1) << "an unknown id changes nothing and no engine is current";
    Environment::setSDEngineHolder(&holder);
    EXPECT_EQ(Environment::aiEngine(), nullptr);
    EXPECT_FALSE(Environment::hasModelForSDuid(3000530));

    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.jpg"));
    ASSERT_TRUE(writeJpegWithMetadata(photo(QStringLiteral("coffee.jpg")), in));
    QLMVPlatform platform(QLMVPlatform::NoPrecalc);
    ASSERT_EQ(platform.loadImageFromFile(in, nullptr, 2400, nullptr, nullptr, nullptr), 0);
    const LMVAIDetection d = platform.detectClass();
    EXPECT_EQ(d.label, -1);
    EXPECT_EQ(d.valid, 0);
    const LMVParams wb = platform.detectAicolorParams();
    EXPECT_FALSE(wb.dp2_bEnable);
    Environment::setSDEngineHolder(nullptr);
}

// The presets folder is the user's to write: a model container there that is cut short or is
// not a container at all is passed over with a log line, and the holder keeps its default model.
TEST(AIWrappers, BrokenContainersInThePresetsFolderAreSkipped)
{
    Environment::ensurePathsExist(); // as the programs do at start
    const QString garbage = QDir(Environment::presetsLocation()).filePath(QStringLiteral("garbage.kmf"));
    const QString cut = QDir(Environment::presetsLocation()).filePath(QStringLiteral("cut.kmf"));
    {
        QFile g(garbage), c(cut);
        ASSERT_TRUE(g.open(QIODevice::WriteOnly) && c.open(QIODevice::WriteOnly)) << garbage.toStdString();
        g.write(QByteArray(4096, '\xA5'));
        c.write(QByteArray("KMF\x01\xff\xff\xff\x7f", 8)); // a header that promises far more than follows
    }
    LogCapture log;
    {
        SDEngineHolder holder(true, QString());
        EXPECT_EQ(holder.currentModelId(), 20211221);
        EXPECT_FALSE(holder.hasModelForSDuid(3000530));
    }
    for (const QString& path : {garbage, cut})
        EXPECT_TRUE(log.text().contains(QStringLiteral("skipping the model container %1 - it could not be loaded").arg(path)))
            << log.text().toStdString();
    QFile::remove(garbage);
    QFile::remove(cut);
}

TEST(AIWrappers, FoldingScalesOnlyAutomaticSkinToneStrengths)
{
    QLMVPlatform platform(QLMVPlatform::NoPrecalc);
    LMVParams p = defaultCorrection();
    p.iSkintoneStrengthLut = 80;
    p.iSkintoneStrengthExposure = 40;
    p.iSkintoneAutoStrength = 0;
    QLMVAIDetection detection;
    detection.detectionValid = 1;
    platform.updateLmvParamsForApply(&p, detection); // automatic skin tone off: manual strengths stand
    EXPECT_EQ(p.iSkintoneStrengthLut, 80);
    EXPECT_EQ(p.iSkintoneStrengthExposure, 40);
    platform.updateLmvParamsForApply(&p, detection);
    EXPECT_EQ(p.iSkintoneStrengthLut, 80) << "a second fold does not compound";

    p.bSkintoneAuto = true;
    p.iSkintoneAutoStrength = 50;
    detection.skinToneId = 3;
    int lut = 0, exposure = 0;
    platform.GetAutoSkintoneParameters(3, &lut, &exposure);
    platform.updateLmvParamsForApply(&p, detection);
    EXPECT_EQ(p.iSkintoneType, 3);
    EXPECT_EQ(p.iSkintoneStrengthLut, int(lut * 0.5));
    EXPECT_EQ(p.iSkintoneStrengthExposure, int(exposure * 0.5));
    EXPECT_FALSE(p.bSkintoneAuto);
}

} // namespace
