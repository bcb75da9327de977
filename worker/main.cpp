// tonewright: the correction worker. The server starts one per worker slot with a token and the
// name of its local socket; the worker registers, corrects one job at a time and ends when the
// link to the server ends.

#include "ImageCorrectionWorker.h"
#include "WorkerIdentity.h"

#include "environment/Environment.h"
#include "platform/AIEngineWrappers.h"
#include "platform/ImageMemoryPolicy.h"

#include <PresetResources.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>
#include <QtDebug>

#include <csignal>

namespace {

bool isTrue(const QString& value)
{
    return value.toLower() == QLatin1String("true");
}

// The crash test mode must end as a crash does, never with an exit code.
[[noreturn]] void crashNow()
{
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
    std::abort();
}

} // namespace

int main(int argc, char* argv[])
{
    // One image after another on one thread: each image's buffers serve the next one.
    imagememory::keepImageMemoryBetweenImages();
    Environment::initApp(QString::fromLatin1(WorkerIdentity::Organization),
                         QString::fromLatin1(WorkerIdentity::Application),
                         QString::fromLatin1(WorkerIdentity::Version));
    Environment::setProductId(WorkerIdentity::ProductId);

    QCoreApplication app(argc, argv);
    // The compiled-in presets and crop presets the worker's preset managers load.
    lumivo::registerPresetResources();

    // The install has the build tree's shape: bin/ beside lib/lumivo/ and share/lumivo/. The
    // platform layer finds the library folder from the programs' folder (bin/../lib/lumivo).
    const QString prefix = QFileInfo(QCoreApplication::applicationDirPath()).absolutePath();
    Environment::setBinDirectory(QCoreApplication::applicationDirPath());
    Environment::setResourcesDirectory(prefix + QStringLiteral("/share/lumivo"));
    Environment::ensurePathsExist();
    const QString resources = Environment::resourcesDirectory();
    const auto model = [&resources](const char* name) { return (resources + QLatin1Char('/') + name).toUtf8(); };

    QCommandLineParser parser;
    const QCommandLineOption tokenOption(QStringLiteral("token"), QStringLiteral("Token identifier"),
                                         QStringLiteral("token"));
    const QCommandLineOption socketOption(QStringLiteral("socket"), QStringLiteral("Socket identifier"),
                                          QStringLiteral("socket"));
    const QCommandLineOption cleanerOption(QStringLiteral("cleaner"),
                                           QStringLiteral("Temporary directory cleaner role"),
                                           QStringLiteral("false"));
    const QCommandLineOption sdOption(QStringLiteral("sd"), QStringLiteral("Enable sd"), QStringLiteral("false"));
    const QCommandLineOption dynamicOption(QStringLiteral("dynamic"), QStringLiteral("Enable dynamic"),
                                           QStringLiteral("false"));
    const QCommandLineOption ausOption(QStringLiteral("ausEndpoint"), QStringLiteral("AUS cloud endpoint"),
                                       QStringLiteral("false"));
    const QCommandLineOption crashOption(QStringLiteral("crash"),
                                         QStringLiteral("Force a crash to test Sentry reporting"));
    parser.addOptions({tokenOption, socketOption, cleanerOption, sdOption, dynamicOption, ausOption, crashOption});
    // Unknown options and value options without a value end the process with exit code 1 here.
    parser.process(app);

    const QString token = parser.value(tokenOption);
    const QString socket = parser.value(socketOption);
    const bool crash = parser.isSet(crashOption);
    if ((token.isEmpty() || socket.isEmpty()) && !crash) {
        qInfo("Token and socket must be specified.");
        return 1;
    }

    // The AI engines of the process, made before the worker, whose platform takes them at its
    // construction. A model file that is missing leaves its engine null; the worker still starts.
    Environment::setSingleThreadedAiEngine(true);
    SDEngineHolder sceneDetection(isTrue(parser.value(sdOption)), QString());
    Environment::setSDEngineHolder(&sceneDetection);
    AutoLMVAIEngine dynamicEngine(model("dynamic.kmf"), isTrue(parser.value(dynamicOption)));
    Environment::setAiEngineDynamic(dynamicEngine.engine());
    // The worker never enables the GPU processing delegate.
    Environment::setProcessingDelegate(nullptr);
    AutoLMVAIEngine aicolorEngine(model("aicolor.kmf"), true);
    Environment::setAiEngineAicolor(aicolorEngine.engine());
    AutoLMVAIEngine fdfrontEngine(model("fdfront.kmf"), true);
    Environment::setAiEngineFDfront(fdfrontEngine.engine());
    AutoLMVAIEngine fdbackEngine(model("fdback.kmf"), true);
    Environment::setAiEngineFDback(fdbackEngine.engine());
    AutoLMVAIEngine facemeshEngine(model("facemesh.kmf"), true);
    Environment::setAiEngineFacemesh(facemeshEngine.engine());
    AutoLMVAIEngine faceshapeEngine(model("faceshape.kmf"), true);
    Environment::setAiEngineFaceshape(faceshapeEngine.engine());
    // Only glasses-glare jobs need these three: they load at their first use.
    LazyAIEngine glassesEngine(model("glasses.kmf"), true);
    Environment::setAiEngineGlasses(&glassesEngine);
    LazyAIEngine lenssegmEngine(model("lenssegm.kmf"), true);
    Environment::setAiEngineLenssegm(&lenssegmEngine);
    LazyAIEngine lensesEngine(model("lenses.kmf"), true);
    Environment::setAiEngineLenses(&lensesEngine);
    AutoLMVAIEngine skinsegmEngine(model("skinsegm.kmf"), true);
    Environment::setAiEngineSkinsegm(skinsegmEngine.engine());

    ImageCorrectionWorker worker;
    if (isTrue(parser.value(cleanerOption)))
        worker.assignTempDirCleanerRole();
    if (isTrue(parser.value(ausOption)))
        worker.useAustraliaEndpoint(true);

    if (crash) {
        QTimer::singleShot(30000, []() {
            qInfo("--crash: forcing null dereference");
            crashNow();
        });
    } else {
        worker.connectToServer(socket, token);
    }
    // The worker goes first, then the engines in the reverse order of their making.
    return app.exec();
}
