// Runs the environment tests inside a private home: HOME and the XDG folders point into a fresh
// temporary folder, so no test reads or writes the user's real settings or data.

#include "TestHome.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {
QString g_home;
}

QString testHome() { return g_home; }

int main(int argc, char** argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/lmv-env-test-XXXXXX"));
    if (!home.isValid())
        return 2;
    g_home = home.path();
    const QByteArray h = g_home.toUtf8();
    setenv("HOME", h.constData(), 1);
    setenv("XDG_DATA_HOME", (h + "/.local/share").constData(), 1);
    setenv("XDG_CACHE_HOME", (h + "/.cache").constData(), 1);
    setenv("XDG_CONFIG_HOME", (h + "/.config").constData(), 1);
    setenv("XDG_DATA_DIRS", (h + "/machine/share").constData(), 1);
    setenv("XDG_CONFIG_DIRS", (h + "/machine/etc").constData(), 1);
    const QByteArray runtime = h + "/runtime";
    QDir().mkpath(QString::fromUtf8(runtime));
    QFile::setPermissions(QString::fromUtf8(runtime), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    setenv("XDG_RUNTIME_DIR", runtime.constData(), 1);
    unsetenv("VEYRA_DEV_MODE");
    unsetenv("CORVANTIS_APP_MANAGER_SCHEME");
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
