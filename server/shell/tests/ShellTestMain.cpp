// Each test runs in its own process (CTest runs them one by one) with a private home, private XDG
// folders and a private temporary folder, so settings, logs and the single-instance names of one
// test never meet another's.

#include "UiResources.h"
#include "shell/ZUNMainWindow.h"
#include "testsupport/PrivateHome.h"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    lumivo::testsupport::usePrivateHome(home.path());
    const QByteArray tmp = (home.path() + QStringLiteral("/tmp")).toUtf8();
    QDir().mkpath(QString::fromUtf8(tmp));
    qputenv("TMPDIR", tmp);
    qunsetenv("XDG_RUNTIME_DIR");
    QCoreApplication::setOrganizationName(QStringLiteral("Lumivo"));
    QCoreApplication::setApplicationName(QStringLiteral("Lumivo Fleetrun v5"));
    QCoreApplication::setApplicationVersion(QStringLiteral("6.2.0.3399"));
    QApplication app(argc, argv);
    // The window's look, as the server applies it at start.
    lumivo::registerUiResources();
    lumivo::applyApplicationLook(&app);
    // The release notes of this version count as shown, so no test waits behind their dialog.
    QSettings().setValue(QStringLiteral("WhatsNewDialog/LastShownVersion"), QStringLiteral("6.2.0.3399"));
    // The older-server watch of each test's window looks for a name of this process's own.
    ZUNMainWindow::setOlderServerProcessName(QStringLiteral("Lumivo Fleetrun test %1").arg(QCoreApplication::applicationPid()));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
