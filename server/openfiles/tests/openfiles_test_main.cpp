// The open-file tests run with a Qt application (signals across threads, settings), offscreen, in
// a private home, with the server's input types.
#include "environment/Environment.h"
#include "testsupport/PrivateHome.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QTemporaryDir home;
    lumivo::testsupport::usePrivateHome(home.path());
    // The system's MIME database, by which images are recognised from their content.
    qputenv("XDG_DATA_DIRS", qgetenv("XDG_DATA_DIRS") + ":/usr/local/share:/usr/share");
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("LumivoTest"));
    QApplication::setApplicationName(QStringLiteral("openfiles"));
    // The server's input types.
    Environment::setSupportedFileTypes(QStringList{QStringLiteral("JPEG"), QStringLiteral("TIF"), QStringLiteral("bmp"),
                                           QStringLiteral("png"), QStringLiteral("pdf")}
        + Environment::supportedRawExtensions());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
