// A headless process that sets up its presets as the worker does (QCoreApplication, the built-in
// preset files, the user preset folder of its home), runs its event loop for a moment and prints
// what a job would find. The process test runs it against prepared preset folders.
//
// Usage: preset_load_probe <group> <preset>   (exit code 0 when the lookup finds the preset)

#include "environment/Environment.h"
#include "presets/PresetFileSystemSynchronizer.h"
#include "presets/PresetManager.h"
#include "PresetResources.h"

#include <QCoreApplication>
#include <QTextStream>
#include <QTimer>

int main(int argc, char** argv)
{
    Environment::initApp(QStringLiteral("Lumivo"), QStringLiteral("Raviduvudeve"), QStringLiteral("6.2.0.3399"));
    Environment::setProductId("Lumivo Deskvane v3");
    QCoreApplication app(argc, argv);
    lumivo::registerPresetResources();
    Environment::ensurePathsExist();
    const QStringList args = app.arguments();

    PresetManager manager;
    PresetFileSystemSynchronizer synchronizer;
    synchronizer.setSynchronizedPresetManager(&manager);
    synchronizer.setBuiltInPresetFiles(lumivo::builtInPresetFiles());
    synchronizer.watch();

    int code = 1;
    QTimer::singleShot(300, &app, [&]() {
        QTextStream out(stdout);
        const QSharedPointer<Preset> found =
            args.size() >= 3 ? manager.presetInGroup(args.at(1), args.at(2)) : QSharedPointer<Preset>();
        out << "groups: " << manager.groups().size() << "\n";
        out << (found ? "found: " + found->name(QString()) : QStringLiteral("not found")) << "\n";
        code = found ? 0 : 1;
        app.quit();
    });
    app.exec();
    return code;
}
