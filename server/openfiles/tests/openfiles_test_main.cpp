// The open-file tests run with a Qt application (signals across threads, settings), offscreen, in
// a private home.
#include "testsupport/PrivateHome.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QTemporaryDir home;
    lumivo::testsupport::usePrivateHome(home.path());
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("LumivoTest"));
    QApplication::setApplicationName(QStringLiteral("openfiles"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
