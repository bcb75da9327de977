// Model containers a user drops into the presets folder, through the real tonewright with scene
// detection on: the worker makes an engine of each container it finds there, and of the one a
// preset picks, only after the checker loaded and ran it within the bounds of its kind. Hostile
// ones are skipped with a line each, a sound one is still taken, and the worker's memory never
// grows by what the others would have taken.

#include "WorkerProcess.h"

#include "HostileGraphs.h"
#include "ILMVAIEngine.h"
#include "testsupport/OnnxTestModels.h"
#include "testsupport/TestPhotos.h"

#include <QFile>
#include <QSettings>

#include <fstream>
#include <string>

namespace {

using Codes = std::vector<std::string>;

// The peak resident memory of a process, in megabytes; -1 when it cannot be read.
long peakResidentMb(qint64 pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6)) / 1024;
    }
    return -1;
}

struct UserContainer {
    const char* file;
    std::string payload;
    int kind;
    int group;   // the scene group its preset text names; 0: none
};

TEST_F(WorkerProcessTest, ContainersThatDoNotLoadOrCostTooMuchInTheCheckerAreNeverLoadedByTheWorker)
{
    // A 4100-pixel white-balance input: the network imports, and no run of it ends well.
    const std::string neverRuns = testmodels::constantModel({1, 3, 4100, 4100}, {{"gains", {-1, 3}, {1.0f, 1.0f, 1.0f}}});
    const UserContainer containers[] = {
        {"quotient.kmf", hostilegraphs::roundedQuotientShape(), LMVAI_Scene, 3000591},
        {"ranged.kmf", hostilegraphs::rangedShapeExpand(), LMVAI_Scene, 3000592},
        {"halves.kmf", hostilegraphs::halvesCastExpand(), LMVAI_Scene, 3000593},
        {"wide_pool.kmf", hostilegraphs::widePoolingOverAPaddedInput(), LMVAI_AIColor, 0},
        {"never_runs.kmf", neverRuns, LMVAI_AIColor, 0},
    };
    const QString presets = Environment::presetsLocation();
    ASSERT_TRUE(QDir().mkpath(presets));
    for (const UserContainer& c : containers) {
        testmodels::ContainerRecipe recipe;
        recipe.payload = c.payload;
        recipe.kindHint = c.kind;
        if (c.group)
            recipe.preset = "<profiles><group uuid=\"" + std::to_string(c.group) + "\"></group></profiles>";
        ASSERT_TRUE(QFile::copy(QString::fromStdString(testmodels::writeContainer(c.file, recipe)),
                                presets + QLatin1String(c.file)));
    }
    // A sound scene model beside them, which the preset's last choice names.
    testmodels::ContainerRecipe sound;
    sound.payload = testmodels::sceneModel(true, std::vector<float>(20, 0.05f));
    sound.kindHint = LMVAI_Scene;
    sound.preset = "<profiles><group uuid=\"3000590\"></group></profiles>";
    ASSERT_TRUE(QFile::copy(QString::fromStdString(testmodels::writeContainer("sound_scene.kmf", sound)),
                            presets + QStringLiteral("sound_scene.kmf")));
    QSettings().setValue(QStringLiteral("lastSdModelUid"), 3000590);
    QSettings().sync();

    const QString input = path("in/coffee.jpg");
    ASSERT_TRUE(QDir().mkpath(path("in")));
    ASSERT_TRUE(QFile::copy(QString::fromStdString(lumivo::testsupport::photoPath("coffee.jpg")), input));
    startLinked({QStringLiteral("--sd"), QStringLiteral("true")});
    const size_t from = runJob(job(input, path("out/coffee.jpg")));
    EXPECT_EQ(server().codes(from), (Codes{"W1", "J2", "J3", "W0"}));
    EXPECT_TRUE(QFile::exists(path("out/coffee.jpg")));

    const long peak = peakResidentMb(m_process.processId());
    const QString log = stderrText();
    for (const UserContainer& c : containers) {
        const QString file = presets + QLatin1String(c.file);
        EXPECT_TRUE(log.contains(QStringLiteral("skipping the model container %1 - it could not be loaded").arg(file))
                    || log.contains(QStringLiteral("Model container \"%1\" skipped").arg(file)))
            << c.file << "\n" << log.toStdString();
    }
    EXPECT_FALSE(log.contains(QStringLiteral("skipping the model container %1sound_scene.kmf").arg(presets)))
        << log.toStdString();
    // Below the smallest memory a model of any kind may take in the checker, beyond the worker's own.
    ASSERT_GT(peak, 0);
    EXPECT_LT(peak, 1024) << "MB at the worker's peak";
}

} // namespace
