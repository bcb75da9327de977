// Shared by the parameter, document and preset tests. They run as the server does (its
// organisation, application and product id) inside a private home: HOME and the XDG folders
// point into a fresh temporary folder, so the settings the tools keep and anything the
// environment resolves never touch the user's real folders. Presets paint icons, so the program
// is a GUI application on the offscreen platform.

#include "testsupport/PrivateHome.h"
#include "environment/Environment.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/lmv-params-test-XXXXXX"));
    if (!home.isValid())
        return 2;
    lumivo::testsupport::usePrivateHome(home.path());
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

    QGuiApplication app(argc, argv);
    Environment::initApp(QStringLiteral("Lumivo"), QStringLiteral("Lumivo Fleetrun v5"), QStringLiteral("6.2.0.3399"));
    Environment::setProductId("Lumivo Fleetrun v5");
    // Names stored and looked up without a language take the interface language; pin it so the
    // tests do not depend on the machine's locale.
    Environment::setLocale(QStringLiteral("en"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
