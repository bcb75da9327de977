// lumivo-fleetrun-setup FOLDER: makes FOLDER's input, output, rejected and originals folders and a
// hot-folder channel on FOLDER/input in the server's channels file (see HotFolderSetup.h). It
// refuses while the server beside it runs for the same user: that server would not watch the new
// channel, and would write the channels file without it at its exit.

#include "HotFolderSetup.h"

#include "environment/Environment.h"
#include "shell/FleetrunIdentity.h"
#include "shell/SingleApplication.h"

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
    // The server's own single-instance check: its program lies beside this one.
    const QString server = QCoreApplication::applicationDirPath() + QStringLiteral("/lumivo-fleetrun");
    const qint64 running = SingleApplication::runningPrimary(SingleApplication::Mode::PerUser, server);
    if (running > 0) {
        err << "lumivo-fleetrun-setup: lumivo-fleetrun is running (process " << running
            << "); stop it first, then run the set-up again: a running server would not watch the new channel and "
               "would write the channels file without it when it stops\n";
        return 1;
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
