// lumivo-fleetrun-setup FOLDER: makes FOLDER's input, output, rejected and originals folders and a
// hot-folder channel on FOLDER/input in the server's channels file (see HotFolderSetup.h). Run it
// while the server is stopped: the server writes the channels file at its exit.

#include "HotFolderSetup.h"

#include "environment/Environment.h"
#include "shell/FleetrunIdentity.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char* argv[])
{
    Environment::initApp(QString::fromLatin1(fleetrun::Organization), QString::fromLatin1(fleetrun::ApplicationName),
                         QString::fromLatin1(fleetrun::Version));
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    const QStringList arguments = QCoreApplication::arguments();
    const QString usage = QStringLiteral("usage: lumivo-fleetrun-setup FOLDER\n");
    if (arguments.size() == 2 && arguments.at(1) == QLatin1String("--help")) {
        out << usage;
        return 0;
    }
    // A word starting with "-" is an option this program does not know, never a folder to make:
    // a folder of that name can still be given as "./-name".
    if (arguments.size() != 2 || arguments.at(1).startsWith(QLatin1Char('-'))) {
        err << usage;
        return 2;
    }
    const HotFolderSetupResult result = ensureHotFolderChannel(Environment::channelsLocation(), arguments.at(1));
    if (!result.ok) {
        err << "lumivo-fleetrun-setup: " << result.error << "\n";
        return 1;
    }
    out << (result.added ? "Added the hot-folder channel '" : "The hot-folder channel '") << result.channelName
        << (result.added ? "' to " : "' already watches the input folder in ") << Environment::channelsLocation() << "\n";
    out << "Input:  " << result.inputFolder << "\n";
    out << "Output: " << result.outputFolder << "\n";
    return 0;
}
