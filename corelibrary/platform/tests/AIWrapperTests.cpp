// The AI engine wrappers without model files: the real AI library opens, nothing loads, and every
// feature answers that nothing was detected.
#include "PlatformTestSupport.h"

#include "containercheck/ContainerCheck.h"
#include "environment/Environment.h"
#include "platform/AIEngineWrappers.h"
#include "platform/QLMVPlatform.h"
#include "testsupport/CheckerCrashMarker.h"
#include "testsupport/OnnxTestModels.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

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
    // The real checker, which the programs find beside them in bin/.
    QTemporaryDir verdicts;
    lmvai::ContainerCheckSettings check;
    check.verdictCache = verdicts.filePath(QStringLiteral("verdicts"));
    check.checkerProgram = QStringLiteral(LUMIVO_BIN_DIR "/lmvai-check-container");
    SDEngineHolder::setUserContainerCheck(&check);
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
    SDEngineHolder::setUserContainerCheck(nullptr);
}

// Times the checker ran on a container: the stand-in checker counts them beside it.
int checkerRuns(const QString& container)
{
    QFile runs(container + QStringLiteral(".runs"));
    return runs.open(QIODevice::ReadOnly) ? int(runs.readAll().count('\n')) : 0;
}

TEST(AIWrappers, UserContainersAreCheckedOnceAndOneThatCrashesTheCheckerIsSkipped)
{
    // The stand-in checker dies as the real one would on a container that crashes the importer
    // (its bytes carry the crash mark), and hands every other container to the real checker.
    QTemporaryDir verdicts;
    lmvai::ContainerCheckSettings check;
    check.verdictCache = verdicts.filePath(QStringLiteral("verdicts"));
    check.checkerProgram = QStringLiteral(LUMIVO_BIN_DIR "/../tests/lmvai_crashing_checker");
    SDEngineHolder::setUserContainerCheck(&check);

    // The shared folder lies beside the data folder only once that exists.
    ASSERT_TRUE(QDir().mkpath(Environment::dataLocation()));
    const QString presets = Environment::presetsLocation();
    ASSERT_TRUE(QDir().mkpath(presets));
    testmodels::ContainerRecipe recipe;
    recipe.payload = testmodels::sceneModel(true, std::vector<float>(20, 0.05f));
    recipe.kindHint = LMVAI_Scene;
    recipe.preset = "<profiles><group uuid=\"3000530\"></group></profiles>";
    const QString good = presets + QStringLiteral("user_scene.kmf");
    ASSERT_TRUE(QFile::copy(QString::fromStdString(testmodels::writeContainer("user_scene.kmf", recipe)), good));
    recipe.preset = std::string("<profiles><group uuid=\"3000540\"></group>") + testmodels::kCheckerCrashMarker + "</profiles>";
    const QString crashing = presets + QStringLiteral("crash_scene.kmf");
    ASSERT_TRUE(QFile::copy(QString::fromStdString(testmodels::writeContainer("crash_scene.kmf", recipe)), crashing));

    for (int start = 1; start <= 2; ++start) {
        LogCapture log;
        SDEngineHolder holder(true, QString());
        const QString text = log.text();
        EXPECT_TRUE(holder.hasModelForSDuid(3000530)) << "the good user container loads, start " << start << "\n"
                                                      << text.toStdString();
        EXPECT_FALSE(holder.hasModelForSDuid(3000540)) << "the crashing one is never loaded";
        EXPECT_EQ(holder.loadSDEngine(3000530), 3000530);
        ASSERT_NE(holder.currentEngine(), nullptr);
        EXPECT_EQ(holder.currentEngine()->getModelInfo(false).kind, LMVAI_Scene);
        EXPECT_EQ(text.count(QStringLiteral("skipped:")), 1) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Model container \"%1\" skipped: loading it crashed").arg(crashing)))
            << text.toStdString();
        // Checked once: the second start takes the remembered verdicts.
        EXPECT_EQ(checkerRuns(good), 1);
        EXPECT_EQ(checkerRuns(crashing), 1);
    }

    SDEngineHolder::setUserContainerCheck(nullptr);
}

// The check the holder and the wrappers make for the length of a test: the given checker
// program, verdicts in a folder of the test's own.
struct UserCheck {
    explicit UserCheck(const QString& program)
    {
        settings.verdictCache = verdicts.filePath(QStringLiteral("verdicts"));
        settings.checkerProgram = program;
        SDEngineHolder::setUserContainerCheck(&settings);
    }
    ~UserCheck() { SDEngineHolder::setUserContainerCheck(nullptr); }
    QTemporaryDir verdicts;
    lmvai::ContainerCheckSettings settings;
};

// The container of the recipe, written as `name` in `folder`; its path.
QString containerIn(const QTemporaryDir& folder, const QString& name, const testmodels::ContainerRecipe& recipe)
{
    const QString path = folder.filePath(name);
    return QFile::copy(QString::fromStdString(testmodels::writeContainer(name.toStdString(), recipe)), path) ? path
                                                                                                              : QString();
}

// Not only the presets folder: a container from an extra model folder, or a path handed to
// AutoLMVAIEngine, that is not the install's goes through the checker before it is loaded.
TEST(AIWrappers, ContainersFromOutsideTheInstallAreCheckedWhoeverLoadsThem)
{
    const UserCheck check(QStringLiteral(LUMIVO_BIN_DIR "/../tests/lmvai_crashing_checker"));
    QTemporaryDir extra;
    testmodels::ContainerRecipe recipe;
    recipe.payload = testmodels::sceneModel(true, std::vector<float>(20, 0.05f));
    recipe.kindHint = LMVAI_Scene;
    recipe.preset = "<profiles><group uuid=\"3000550\"></group></profiles>";
    const QString good = containerIn(extra, QStringLiteral("extra_scene.kmf"), recipe);
    ASSERT_FALSE(good.isEmpty());
    recipe.preset = std::string("<profiles><group uuid=\"3000560\"></group>") + testmodels::kCheckerCrashMarker + "</profiles>";
    const QString crashing = containerIn(extra, QStringLiteral("crash_extra.kmf"), recipe);
    ASSERT_FALSE(crashing.isEmpty());

    {
        LogCapture log;
        SDEngineHolder holder(true, extra.path());
        EXPECT_TRUE(holder.hasModelForSDuid(3000550)) << log.text().toStdString();
        EXPECT_FALSE(holder.hasModelForSDuid(3000560)) << "the crashing one is never loaded";
        EXPECT_EQ(checkerRuns(good), 1);
        EXPECT_EQ(checkerRuns(crashing), 1);
    }
    {
        LogCapture log;
        AutoLMVAIEngine refused(crashing.toUtf8(), true);
        EXPECT_EQ(refused.engine(), nullptr);
        AutoLMVAIEngine loaded(good.toUtf8(), true);
        EXPECT_NE(loaded.engine(), nullptr) << log.text().toStdString();
    }
}

// A container whose first run fails in the checker, under its limits, is never made here: without
// them it could take what the checker did not grant it before it failed, at every image.
TEST(AIWrappers, ContainersThatDoNotLoadInTheCheckerAreNeverCreatedHere)
{
    const UserCheck check(QStringLiteral(LUMIVO_BIN_DIR "/lmvai-check-container"));
    // A declared input larger than the engine builds a tensor for: the network imports, and every
    // run of it fails.
    QTemporaryDir extra;
    testmodels::ContainerRecipe recipe;
    recipe.payload = testmodels::constantModel({1, 3, 4100, 4100}, {{"gains", {-1, 3}, {1.0f, 1.0f, 1.0f}}});
    recipe.kindHint = LMVAI_AIColor;
    const QString colour = containerIn(extra, QStringLiteral("aicolor.kmf"), recipe);
    ASSERT_FALSE(colour.isEmpty());
    {
        std::unique_ptr<ILMVAIEngine> direct(createLMVAIEngine(colour.toUtf8().constData(), 1));
        ASSERT_NE(direct, nullptr) << "the library alone loads it";
    }
    EXPECT_EQ(lmvai::checkUserContainer(colour, check.settings).verdict, lmvai::ContainerVerdict::DoesNotLoad);

    LogCapture log;
    {
        AutoLMVAIEngine wrapped(colour.toUtf8(), true);
        EXPECT_EQ(wrapped.engine(), nullptr);
        LazyAIEngine lazy(colour.toUtf8(), true);
        EXPECT_EQ(lazy.getModelInfo(false).loaded, 0);
        // The scan makes an engine of every container it finds, to read its id.
        SDEngineHolder holder(true, extra.path());
    }
    EXPECT_EQ(log.text().count(QStringLiteral("FAIL to load models: %1").arg(colour)), 2) << log.text().toStdString();
    EXPECT_TRUE(log.text().contains(QStringLiteral("skipping the model container %1 - it could not be loaded").arg(colour)))
        << log.text().toStdString();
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
