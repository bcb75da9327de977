// Runs the environment tests inside a private home: HOME and the XDG folders point into a fresh
// temporary folder, so no test reads or writes the user's real settings or data.

#include "testsupport/PrivateHome.h"
#include "TestHome.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {
QString g_home;
}

QString testHome() { return g_home; }

int main(int argc, char** argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/lmv-env-test-XXXXXX"));
    if (!home.isValid())
        return 2;
    g_home = home.path();
    lumivo::testsupport::usePrivateHome(home.path());
    unsetenv("VEYRA_DEV_MODE");
    unsetenv("CORVANTIS_APP_MANAGER_SCHEME");
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
