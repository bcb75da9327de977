#pragma once
// What the server's intake harnesses share: a private home and working folder (a manifest may name
// "~" or relative paths, a channel file folders under the home), the application object Qt's file
// and XML classes expect, and the file types the server takes.

#include "environment/Environment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cstdlib>
#include <unistd.h>

namespace fuzzsetup {

// The private folder, made once; it holds a few images and folders for listed paths to find.
inline const QString& home()
{
    static const QString dir = [] {
        char pattern[] = "/tmp/lmv_intake_fuzz_XXXXXX";
        if (!mkdtemp(pattern))
            std::abort();
        return QString::fromLocal8Bit(pattern);
    }();
    return dir;
}

inline void start()
{
    const QByteArray h = home().toLocal8Bit();
    setenv("HOME", h.constData(), 1);
    setenv("XDG_CONFIG_HOME", (h + "/.config").constData(), 1);
    setenv("XDG_DATA_HOME", (h + "/.local/share").constData(), 1);
    setenv("TMPDIR", h.constData(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const char* files[] = {"a.jpg", "b.TIF", "notes.txt", "in/c.png", "in/deep/d.jpg", "in/e.pdf", "Pictures/f.jpg"};
    for (const char* name : files) {
        const QString path = home() + QLatin1Char('/') + QLatin1String(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            std::abort();
        file.write("data");
    }
    if (chdir(h.constData()) != 0)
        std::abort();
    // A run that ends normally takes its folder away; one that found a fault leaves it to be seen.
    std::atexit([] { QDir(home()).removeRecursively(); });
    static int argc = 1;
    static char name[] = "intake-fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("LumivoFuzz"));
    QCoreApplication::setApplicationName(QStringLiteral("IntakeFuzz"));
    // The server's own list, as its main window registers it.
    Environment::setSupportedFileTypes(QStringList{QStringLiteral("JPEG"), QStringLiteral("TIF"), QStringLiteral("bmp"),
                                                   QStringLiteral("png"), QStringLiteral("pdf")}
                                       + Environment::supportedRawExtensions());
}

}  // namespace fuzzsetup
