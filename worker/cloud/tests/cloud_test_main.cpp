// The cloud tests run as the worker does (its product id, a private home and temporary folder) with
// the build's bin/ as the programs' folder, so the glare look binds the built engine by name.

#include "CloudTestSupport.h"

#include "environment/Environment.h"
#include "testsupport/PrivateHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/lmv-cloud-test-XXXXXX"));
    if (!folder.isValid())
        return 2;
    lumivo::testsupport::usePrivateHome(folder.filePath(QStringLiteral("home")));
    const QString tmp = folder.filePath(QStringLiteral("tmp"));
    QDir().mkpath(tmp);
    qputenv("TMPDIR", QFile::encodeName(tmp));

    Environment::initApp(QStringLiteral("Lumivo"), QStringLiteral("CloudTests"), QStringLiteral("6.2.0.3399"));
    Environment::setProductId("Lumivo Deskvane v3");
    QCoreApplication app(argc, argv);
    Environment::setBinDirectory(QStringLiteral(LUMIVO_BIN_DIR));

    cloudtest::setRunFolder(folder.path());

    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
