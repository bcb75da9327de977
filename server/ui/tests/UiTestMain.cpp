// Test main of the window tests: a widget application on the offscreen platform with the server's
// look (style sheet, icons, font), a private home, and every temporary file in the test's own folder.

#include "UiResources.h"
#include "environment/Environment.h"
#include "testsupport/PrivateHome.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QTemporaryDir home;
    lumivo::testsupport::usePrivateHome(home.path());
    const QByteArray tmp = (home.path() + QStringLiteral("/tmp")).toUtf8();
    QDir().mkpath(QString::fromUtf8(tmp));
    setenv("TMPDIR", tmp.constData(), 1);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("LumivoTests"));
    QCoreApplication::setApplicationName(QStringLiteral("WindowTests"));
    QCoreApplication::setApplicationVersion(QStringLiteral("6.2.0.3399"));
    lumivo::registerUiResources();
    lumivo::applyApplicationLook(&app);
    Environment::setSupportedFileTypes(QStringList{QStringLiteral("JPEG"), QStringLiteral("TIF"), QStringLiteral("bmp"),
                                                   QStringLiteral("png"), QStringLiteral("pdf")}
                                       + Environment::supportedRawExtensions());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
