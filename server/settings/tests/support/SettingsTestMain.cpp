// Test main of the settings editor tests: a widget application on the offscreen platform in the
// Fusion style (so grabs do not depend on the machine's theme), a private home, the settings
// module's resources and style rules.

#include "settings/SettingsStyle.h"
#include "testsupport/PrivateHome.h"

#include <QApplication>
#include <QDir>
#include <QStyleFactory>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifdef SETTINGS_TESTS_WITH_CLOUD
#include "CloudTestSupport.h"
#endif

int main(int argc, char** argv)
{
    QTemporaryDir home;
    lumivo::testsupport::usePrivateHome(home.path());
    const QByteArray tmp = (home.path() + QStringLiteral("/tmp")).toUtf8();
    QDir().mkpath(QString::fromUtf8(tmp));
    setenv("TMPDIR", tmp.constData(), 1);
    QDir().mkpath(home.path() + QStringLiteral("/Pictures"));
#ifdef SETTINGS_TESTS_WITH_CLOUD
    cloudtest::setRunFolder(home.path());
#endif
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("LumivoTests"));
    QCoreApplication::setApplicationName(QStringLiteral("SettingsTests"));
    settings::registerResources();
    app.setStyleSheet(settings::styleSheet());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
