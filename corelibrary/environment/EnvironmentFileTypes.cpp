// Supported file types: the type names a program accepts, the suffixes they stand for, and the
// fixed list of suffixes scheduled as camera RAW files.

#include "environment/Environment.h"
#include "environment/EnvironmentState.h"

#include <QObject>

namespace st = lmv::envstate;

void Environment::setSupportedFileTypes(const QStringList& types) { st::supportedFileTypes = types; }

QStringList Environment::supportedFileTypes() { return st::supportedFileTypes; }

QStringList Environment::supportedExtensions()
{
    QStringList suffixes;
    for (const QString& type : st::supportedFileTypes) {
        const QString lower = type.toLower();
        if (lower == QLatin1String("jpeg") || lower == QLatin1String("jpg"))
            suffixes << QStringLiteral("jpg") << QStringLiteral("jpeg");
        else if (lower == QLatin1String("tiff") || lower == QLatin1String("tif"))
            suffixes << QStringLiteral("tif") << QStringLiteral("tiff");
        else if (lower == QLatin1String("bmp"))
            suffixes << QStringLiteral("bmp");
        else if (lower == QLatin1String("png"))
            suffixes << QStringLiteral("png");
        else
            suffixes << type;   // kept as given; matching ignores case anyway
    }
    return suffixes;
}

bool Environment::isSupportedExtension(const QString& suffix)
{
    const QStringList suffixes = supportedExtensions();
    if (suffixes.isEmpty())
        return true;   // a program that registered no types takes every file
    return suffixes.contains(suffix, Qt::CaseInsensitive);
}

QStringList Environment::supportedRawExtensions()
{
    // HEIF, HEIC and PSD count as RAW so that they are scheduled on the first worker.
    static const QStringList raw{"nef", "orf", "cr2", "raw", "pef", "arw", "nrw", "srw", "rw2", "dng",
                                 "rwl", "raf", "crw", "mrw", "dcr", "cr3", "heif", "heic", "hif", "psd"};
    return raw;
}

bool Environment::isSupportedRawExtension(const QString& suffix)
{
    return supportedRawExtensions().contains(suffix, Qt::CaseInsensitive);
}

QString Environment::presetExtension() { return QStringLiteral(".preset"); }
QString Environment::cropPresetExtension() { return QStringLiteral(".crop"); }
QString Environment::importedPresetsGroupName() { return QObject::tr("Imported Presets"); }
