// Renditions and thumbnails need a GUI application; tests run it offscreen.
#include "environment/Environment.h"
#include "testsupport/PrivateHome.h"

#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    QTemporaryDir home;
    lumivo::testsupport::usePrivateHome(home.path());
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    // The platform binds the engine and the red-eye library from beside the programs.
    Environment::setBinDirectory(QStringLiteral(LUMIVO_BIN_DIR));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
