// The preset manager, synchroniser and tool preset tests run as the server does, inside a private
// home (see ../../parameters/tests/test_main.cpp), with the compiled-in preset files registered as
// the programs register them.

#include "testsupport/PrivateHome.h"
#include "environment/Environment.h"
#include "PresetResources.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/lmv-presetmanager-test-XXXXXX"));
    if (!home.isValid())
        return 2;
    lumivo::testsupport::usePrivateHome(home.path());
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

    QApplication app(argc, argv);
    Environment::initApp(QStringLiteral("Lumivo"), QStringLiteral("Lumivo Fleetrun v5"), QStringLiteral("6.2.0.3399"));
    Environment::setProductId("Lumivo Fleetrun v5");
    Environment::setLocale(QStringLiteral("en"));
    Environment::ensurePathsExist(); // as the programs do at start: the shared folder's place is fixed
    lumivo::registerPresetResources();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
