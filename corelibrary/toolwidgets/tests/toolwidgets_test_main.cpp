// Widget tests run offscreen, in a private home (panels write their settings), with the
// compiled-in icons and tool presets registered.
#include "PresetResources.h"
#include "ToolWidgetResources.h"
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
    QApplication::setApplicationName(QStringLiteral("toolwidgets"));
    lumivo::registerToolWidgetResources();
    lumivo::registerPresetResources();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
