#pragma once
// Points HOME and every XDG folder into a test's own temporary folder, so that settings, data
// and caches written by the code under test never touch the user's real home.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdlib>

namespace lumivo::testsupport {

inline void usePrivateHome(const QString& root)
{
    const QByteArray h = root.toUtf8();
    setenv("HOME", h.constData(), 1);
    setenv("XDG_DATA_HOME", (h + "/.local/share").constData(), 1);
    setenv("XDG_CACHE_HOME", (h + "/.cache").constData(), 1);
    setenv("XDG_CONFIG_HOME", (h + "/.config").constData(), 1);
    setenv("XDG_DATA_DIRS", (h + "/machine/share").constData(), 1);
    setenv("XDG_CONFIG_DIRS", (h + "/machine/etc").constData(), 1);
    const QByteArray runtime = h + "/runtime";
    QDir().mkpath(QString::fromUtf8(runtime));
    QFile::setPermissions(QString::fromUtf8(runtime),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    setenv("XDG_RUNTIME_DIR", runtime.constData(), 1);
}

}  // namespace lumivo::testsupport
