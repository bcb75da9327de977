// The check of user containers in a short-lived process: the real checker program on the real
// library, and a stand-in checker that crashes on containers carrying the crash mark in their bytes,
// as a container that crashes the importer would crash the real one.
#include "HostileGraphs.h"
#include "testsupport/CheckerCrashMarker.h"
#include "testsupport/FaceTestModels.h"
#include "testsupport/OnnxTestModels.h"
#include "containercheck/ContainerCheck.h"
#include "ILMVAIEngine.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <utility>

using namespace testmodels;
using lmvai::ContainerCheckResult;
using lmvai::ContainerCheckSettings;
using lmvai::ContainerVerdict;

namespace {

void ensureApplication()
{
  static int argc = 1;
  static char name[] = "ai_containercheck_tests";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance())
    new QCoreApplication(argc, argv);
}

class ContainerCheckTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    ensureApplication();
    ASSERT_TRUE(m_folder.isValid());
    m_settings.verdictCache = m_folder.filePath("cache/model-verdicts");
    m_settings.checkerProgram = QStringLiteral(LUMIVO_BIN_DIR "/../tests/lmvai_crashing_checker");
    m_settings.log = [this](const QString& line) { m_log.append(line); };
  }

  enum class Made { Loads, Broken, Crashes };

  // A scene container under the given name in the test's folder: one that loads, one cut short, or
  // one whose bytes carry the mark that makes the stand-in checker crash (in its preset text, so
  // that it differs in its bytes from every container that loads).
  QString sceneContainer(const QString& name, Made made = Made::Loads)
  {
    ContainerRecipe recipe;
    recipe.payload = sceneModel(true, std::vector<float>(20, 0.05f));
    if (made == Made::Broken)
      recipe.payload.resize(recipe.payload.size() / 2);
    if (made == Made::Crashes)
      recipe.preset = std::string("<profiles>") + kCheckerCrashMarker + "</profiles>";
    recipe.kindHint = LMVAI_Scene;
    const QString path = m_folder.filePath(name);
    const std::string written = writeContainer("check_source.kmf", recipe);
    QFile::remove(path);
    EXPECT_TRUE(QFile::copy(QString::fromStdString(written), path));
    return path;
  }

  int checkerRuns(const QString& container)
  {
    QFile runs(container + ".runs");
    if (!runs.open(QIODevice::ReadOnly))
      return 0;
    return runs.readAll().count('\n');
  }

  QTemporaryDir m_folder;
  ContainerCheckSettings m_settings;
  QStringList m_log;
};

TEST_F(ContainerCheckTest, ALoadableContainerIsCheckedOnce)
{
  const QString path = sceneContainer("scene.kmf");
  ContainerCheckResult r = lmvai::checkUserContainer(path, m_settings);
  EXPECT_EQ(r.verdict, ContainerVerdict::Loads) << r.reason.toStdString();
  EXPECT_FALSE(r.fromCache);
  r = lmvai::checkUserContainer(path, m_settings);
  EXPECT_EQ(r.verdict, ContainerVerdict::Loads);
  EXPECT_TRUE(r.fromCache);
  EXPECT_EQ(checkerRuns(path), 1);
  EXPECT_TRUE(m_log.isEmpty());
}

TEST_F(ContainerCheckTest, AContainerThatDoesNotLoadIsSkippedWithoutALine)
{
  const QString path = sceneContainer("broken.kmf", Made::Broken);
  const ContainerCheckResult r = lmvai::checkUserContainer(path, m_settings);
  EXPECT_EQ(r.verdict, ContainerVerdict::DoesNotLoad);
  EXPECT_TRUE(m_log.isEmpty());
}

TEST_F(ContainerCheckTest, AContainerThatCrashesTheCheckerIsRefusedWithOneLineAtEveryStart)
{
  const QString path = sceneContainer("crash.kmf", Made::Crashes);
  ContainerCheckResult r = lmvai::checkUserContainer(path, m_settings);
  EXPECT_EQ(r.verdict, ContainerVerdict::Refused);
  EXPECT_TRUE(r.reason.contains("crashed")) << r.reason.toStdString();
  ASSERT_EQ(m_log.size(), 1);
  EXPECT_TRUE(m_log[0].contains(path)) << m_log[0].toStdString();

  // The next start takes the verdict without running the container again, and says so once.
  r = lmvai::checkUserContainer(path, m_settings);
  EXPECT_EQ(r.verdict, ContainerVerdict::Refused);
  EXPECT_TRUE(r.fromCache);
  EXPECT_EQ(m_log.size(), 2);
  EXPECT_EQ(checkerRuns(path), 1);
}

TEST_F(ContainerCheckTest, AChangedContainerIsCheckedAgain)
{
  const QString path = sceneContainer("crash-then-fixed.kmf", Made::Crashes);
  EXPECT_EQ(lmvai::checkUserContainer(path, m_settings).verdict, ContainerVerdict::Refused);
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("x");   // a new size and content: a new verdict
  }
  EXPECT_EQ(lmvai::checkUserContainer(path, m_settings).fromCache, false);
  EXPECT_EQ(checkerRuns(path), 2);
}

// A model that loads but does not run under the checker does not load: the server and the workers
// would load it in-process, without the checker's limits, and fail or pay there.
TEST_F(ContainerCheckTest, AContainerWhoseRunFailsDoesNotLoad)
{
  m_settings.checkerProgram = QStringLiteral(LUMIVO_BIN_DIR "/lmvai-check-container");
  // A white-balance network whose declared input is larger than the engine builds a tensor for:
  // it loads, and every run of it fails.
  ContainerRecipe recipe;
  recipe.payload = constantModel({1, 3, 4100, 4100}, {{"gains", {-1, 3}, {1.0f, 1.0f, 1.0f}}});
  recipe.kindHint = LMVAI_AIColor;
  const QString path = m_folder.filePath("never_runs.kmf");
  ASSERT_TRUE(QFile::copy(QString::fromStdString(writeContainer("never_runs.kmf", recipe)), path));
  std::unique_ptr<ILMVAIEngine> loaded(createLMVAIEngine(path.toUtf8().constData(), 1));
  ASSERT_TRUE(loaded);
  loaded.reset();

  const ContainerCheckResult r = lmvai::checkUserContainer(path, m_settings);
  EXPECT_EQ(r.verdict, ContainerVerdict::DoesNotLoad) << r.reason.toStdString();
  EXPECT_TRUE(m_log.isEmpty());

  // A sound one of the same kind loads.
  recipe.payload = constantModel({1, 3, 64, 64}, {{"gains", {-1, 3}, {1.0f, 1.0f, 1.0f}}});
  const QString sound = m_folder.filePath("runs.kmf");
  ASSERT_TRUE(QFile::copy(QString::fromStdString(writeContainer("runs.kmf", recipe)), sound));
  EXPECT_EQ(lmvai::checkUserContainer(sound, m_settings).verdict, ContainerVerdict::Loads);
}

// The real checker on a container: its exit code and the line it ends with.
std::pair<int, QString> runChecker(const QString& container, const QStringList& options = {})
{
  QProcess checker;
  checker.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  checker.start(QStringLiteral(LUMIVO_BIN_DIR "/lmvai-check-container"), QStringList{container} + options);
  if (!checker.waitForFinished(120000) || checker.exitStatus() != QProcess::NormalExit)
    return {-1, QString()};
  return {checker.exitCode(), QString::fromUtf8(checker.readAllStandardOutput()).trimmed()};
}

// The bounds of each kind stand well above what the models the system ships and the networks of
// the tests cost: every one of them loads, and its cost is printed beside it.
TEST_F(ContainerCheckTest, ShippedModelsAndTestNetworksOfEveryKindLoadWithinTheBoundsOfTheirKind)
{
  std::vector<std::pair<std::string, QString>> containers;
  if (lumivo::testsupport::faceDetectorsAvailable()) {
    containers.emplace_back("face detector, back", QStringLiteral(LUMIVO_BIN_DIR "/../share/lumivo/fdback.kmf"));
    containers.emplace_back("face detector, front", QStringLiteral(LUMIVO_BIN_DIR "/../share/lumivo/fdfront.kmf"));
  } else if (std::getenv("CI")) {
    FAIL() << lumivo::testsupport::faceDetectorsMissing();
  }
  containers.emplace_back("face mesh", QString::fromStdString(lumivo::testsupport::testMeshModelPath()));
  containers.emplace_back("face shape", QString::fromStdString(lumivo::testsupport::testShapeModelPath()));
  const auto write = [&](const std::string& what, const std::string& name, const ContainerRecipe& recipe) {
    containers.emplace_back(what, QString::fromStdString(writeContainer(name, recipe)));
  };
  ContainerRecipe scene;
  scene.payload = sceneModel(true, std::vector<float>(20, 0.05f));
  scene.kindHint = LMVAI_Scene;
  write("scene", "bounds_scene.kmf", scene);
  ContainerRecipe classifier;
  classifier.payload = channelMeanModel(224);
  classifier.svm1 = linearSvmText(1, 2);
  write("classifier", "bounds_classifier.kmf", classifier);
  ContainerRecipe dynamic;
  dynamic.payload = dynamicModel(std::vector<float>(54, 0.5f), 0, 0.0f, 1.0f);
  dynamic.kindHint = LMVAI_Dynamic;
  write("dynamic", "bounds_dynamic.kmf", dynamic);
  ContainerRecipe colour;
  colour.payload = constantModel({1, 3, 224, 224}, {{"gains", {-1, 3}, {1.0f, 1.0f, 1.0f}}});
  colour.kindHint = LMVAI_AIColor;
  write("white balance", "bounds_colour.kmf", colour);
  ContainerRecipe skin;
  skin.payload = skinModel();
  skin.kindHint = LMVAI_SkinSegm;
  write("skin segmentation", "bounds_skin.kmf", skin);
  ContainerRecipe lens;
  lens.payload = lensModel();
  lens.kindHint = LMVAI_LensSegm;
  write("lens segmentation", "bounds_lens.kmf", lens);

  for (const auto& [what, path] : containers) {
    const auto [code, line] = runChecker(path);
    EXPECT_EQ(code, 0) << what << ": " << line.toStdString();
    EXPECT_TRUE(line.startsWith(QStringLiteral("loads: kind"))) << what << ": " << line.toStdString();
    std::printf("%-22s %s\n", what.c_str(), qPrintable(line));
  }
}

// A verdict remembered under the rules before the bounds of each kind is not taken: the container
// is checked again, and refused where it now costs too much.
TEST_F(ContainerCheckTest, VerdictsRememberedUnderEarlierRulesAreCheckedAgain)
{
  const QString path = sceneContainer("checked_before.kmf");
  m_settings.checkerProgram = QStringLiteral(LUMIVO_BIN_DIR "/lmvai-check-container");
  // The line the checker of the earlier rules wrote: size, time, hash, verdict.
  QFile container(path);
  ASSERT_TRUE(container.open(QIODevice::ReadOnly));
  const QByteArray hash = QCryptographicHash::hash(container.readAll(), QCryptographicHash::Sha256).toHex();
  const QFileInfo info(path);
  QFile cache(m_settings.verdictCache);
  ASSERT_TRUE(QDir().mkpath(QFileInfo(cache).absolutePath()));
  ASSERT_TRUE(cache.open(QIODevice::WriteOnly));
  cache.write(QStringLiteral("%1 %2 %3 loads \n")
                  .arg(info.size())
                  .arg(info.lastModified().toMSecsSinceEpoch())
                  .arg(QString::fromLatin1(hash))
                  .toUtf8());
  cache.close();

  m_settings.cpuSeconds = 1e-6;
  const ContainerCheckResult r = lmvai::checkUserContainer(path, m_settings);
  EXPECT_FALSE(r.fromCache);
  EXPECT_EQ(r.verdict, ContainerVerdict::Refused) << r.reason.toStdString();
}

// A container that loads and runs, but costs more than a model of its kind may, is refused with
// its cost in the line, and the verdict is remembered.
TEST_F(ContainerCheckTest, AContainerAboveTheBoundsOfItsKindIsRefusedWithItsCost)
{
  const QString path = sceneContainer("costly.kmf");
  m_settings.checkerProgram = QStringLiteral(LUMIVO_BIN_DIR "/lmvai-check-container");
  ASSERT_EQ(lmvai::checkUserContainer(path, m_settings).verdict, ContainerVerdict::Loads);

  struct Bound {
    const char* name;
    double cpuSeconds;
    int growthMb;
  };
  // Bounds no import and run can keep: a microsecond of CPU time; one megabyte for a run whose
  // input tensor alone, 448 x 448 x 3 floats, takes two.
  for (const Bound& bound : {Bound{"time", 1e-6, 0}, Bound{"memory", 0, 1}}) {
    QTemporaryDir folder;
    ContainerCheckSettings tight = m_settings;
    tight.verdictCache = folder.filePath("verdicts");
    tight.cpuSeconds = bound.cpuSeconds;
    tight.growthMb = bound.growthMb;
    m_log.clear();
    ContainerCheckResult r = lmvai::checkUserContainer(path, tight);
    EXPECT_EQ(r.verdict, ContainerVerdict::Refused) << bound.name;
    EXPECT_TRUE(r.reason.contains(QStringLiteral("above its bounds")) && r.reason.contains(QStringLiteral("s of CPU time")))
        << bound.name << ": " << r.reason.toStdString();
    ASSERT_EQ(m_log.size(), 1) << bound.name;
    EXPECT_TRUE(m_log[0].contains(path)) << m_log[0].toStdString();
    r = lmvai::checkUserContainer(path, tight);
    EXPECT_EQ(r.verdict, ContainerVerdict::Refused) << bound.name;
    EXPECT_TRUE(r.fromCache) << bound.name;
  }
}

// A network the static check passes, under its work bound, whose import and first run take more
// CPU time than the checker is given: it is stopped at the limit, or refused after the run where a
// fast machine ends the run first.
TEST_F(ContainerCheckTest, ARunThatGoesOnPastTheCpuBoundIsStoppedAndRefused)
{
  using hostilegraphs::Net;
  const std::vector<Net::Attr> same = {Net::is("kernel_shape", {3, 3}), Net::is("pads", {1, 1, 1, 1})};
  // Convolutions of 64 channels over 448 x 448: 15 billion multiply-adds, 1.7 s here.
  ContainerRecipe recipe;
  recipe.payload = Net()
                       .input("image", {1, 3, 448, 448})
                       .floats("w1", {64, 3, 3, 3}, 0.01f)
                       .floats("w2", {64, 64, 3, 3}, 0.01f)
                       .floats("w3", {64, 64, 3, 3}, 0.01f)
                       .floats("wg", {3, 64}, 0.01f)
                       .node("Conv", "widen", {"image", "w1"}, "c1", same)
                       .node("Conv", "second", {"c1", "w2"}, "c2", same)
                       .node("Conv", "third", {"c2", "w3"}, "c3", same)
                       .node("GlobalAveragePool", "mean", {"c3"}, "pooled")
                       .node("Flatten", "flat", {"pooled"}, "f", {Net::i("axis", 1)})
                       .node("Gemm", "gains_of", {"f", "wg"}, "gains", {Net::i("transB", 1)})
                       .output("gains", 2)
                       .bytes();
  recipe.kindHint = LMVAI_AIColor;
  const QString path = m_folder.filePath("long_run.kmf");
  ASSERT_TRUE(QFile::copy(QString::fromStdString(writeContainer("long_run.kmf", recipe)), path));
  const auto [code, line] = runChecker(path, {QStringLiteral("--cpu-seconds"), QStringLiteral("0.2")});
  EXPECT_EQ(code, 4) << line.toStdString();
  EXPECT_TRUE(line.startsWith(QStringLiteral("above its bounds")) && line.contains(QStringLiteral("CPU time")))
      << line.toStdString();
}

TEST_F(ContainerCheckTest, AContainerThatOutlivesTheTimeLimitIsRefused)
{
  const QString path = sceneContainer("slow.kmf");
  m_settings.checkerProgram = QStringLiteral(LUMIVO_BIN_DIR "/lmvai-check-container");
  m_settings.timeoutMs = 1;
  const ContainerCheckResult r = lmvai::checkUserContainer(path, m_settings);
  EXPECT_EQ(r.verdict, ContainerVerdict::Refused);
  EXPECT_TRUE(r.reason.contains("did not finish")) << r.reason.toStdString();
  EXPECT_EQ(m_log.size(), 1);
}

TEST_F(ContainerCheckTest, WithoutItsCheckerNoContainerIsLoadedAndNothingIsRemembered)
{
  const QString path = sceneContainer("scene.kmf");
  ContainerCheckSettings missing = m_settings;
  missing.checkerProgram = m_folder.filePath("no-such-checker");
  const ContainerCheckResult r = lmvai::checkUserContainer(path, missing);
  EXPECT_EQ(r.verdict, ContainerVerdict::Refused);
  EXPECT_EQ(m_log.size(), 1);
  // Once the checker is there the container is checked and loads.
  EXPECT_EQ(lmvai::checkUserContainer(path, m_settings).verdict, ContainerVerdict::Loads);
}

TEST_F(ContainerCheckTest, AScanOfAPresetsFolderGoesOnPastACrashingContainer)
{
  // As the scene registry scans the user's presets folder at start: each container is checked,
  // only those that load are loaded in this process.
  QDir presets(m_folder.filePath("presets"));
  ASSERT_TRUE(presets.mkpath("."));
  const std::pair<QString, Made> containers[] = {{QStringLiteral("a_scene.kmf"), Made::Loads},
                                                 {QStringLiteral("b_crash.kmf"), Made::Crashes},
                                                 {QStringLiteral("c_broken.kmf"), Made::Broken},
                                                 {QStringLiteral("d_scene.kmf"), Made::Loads}};
  // All with one modification time, as a coarse file-system clock gives them: the verdicts must
  // follow the bytes, whatever the clock does.
  const QDateTime sameTime = QDateTime::currentDateTimeUtc().addSecs(-60);
  for (const auto& [name, made] : containers) {
    ASSERT_TRUE(QFile::rename(sceneContainer(name, made), presets.filePath(name)));
    QFile file(presets.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(sameTime, QFileDevice::FileModificationTime));
  }
  int loaded = 0;
  for (const QString& name : presets.entryList({"*.kmf"}, QDir::Files, QDir::Name)) {
    const QString path = presets.filePath(name);
    if (lmvai::checkUserContainer(path, m_settings).verdict != ContainerVerdict::Loads)
      continue;
    std::unique_ptr<ILMVAIEngine> engine(createLMVAIEngine(path.toUtf8().constData(), 1));
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->getModelInfo(false).kind, LMVAI_Scene);
    ++loaded;
  }
  EXPECT_EQ(loaded, 2);
  ASSERT_EQ(m_log.size(), 1);
  EXPECT_TRUE(m_log[0].contains("b_crash.kmf"));
}

} // namespace
