// The document's tests run headless in a QCoreApplication, as the worker runs the document, with a
// private home for the settings they touch.
#include "environment/Environment.h"
#include "testsupport/PrivateHome.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QTemporaryDir home;
    lumivo::testsupport::usePrivateHome(home.path());
    QCoreApplication app(argc, argv);
    // The platform binds the engine and the red-eye library from beside the programs.
    Environment::setBinDirectory(QStringLiteral(LUMIVO_BIN_DIR));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
