// The platform tests run as the worker does (the server's identity, a private home) with the
// build's bin/ as the programs' folder, so the platform binds the real libLumivoPro.so and
// libRedEye.so from the build's lib/lumivo/ by name.

#include "testsupport/PrivateHome.h"
#include "environment/Environment.h"

#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/lmv-platform-test-XXXXXX"));
    if (!home.isValid())
        return 2;
    lumivo::testsupport::usePrivateHome(home.path());
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    Environment::initApp(QStringLiteral("Lumivo"), QStringLiteral("Lumivo Fleetrun v5"), QStringLiteral("6.2.0.3399"));
    Environment::setProductId("Lumivo Fleetrun v5");
    Environment::setLocale(QStringLiteral("en"));
    Environment::setBinDirectory(QStringLiteral(LUMIVO_BIN_DIR));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
