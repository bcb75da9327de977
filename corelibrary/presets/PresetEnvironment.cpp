/*
 * Answers questions about language, suffixes, models and folders from fixed values, the locale and
 * two process-wide settings that only the setters at the end change.
 */
#include "presets/PresetEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

namespace lmv::presetenv {

namespace {
bool g_hasAiEngine = false;
std::function<bool(int)> g_installed;
} // namespace

QString languageIsoCode()
{
    const QString name = QLocale().bcp47Name();
    // "pt-BR" gives "pt"; a name without a dash is returned whole.
    const QString lang = name.section(QLatin1Char('-'), 0, 0);
    return lang.isEmpty() ? QStringLiteral("en") : lang;
}

QString presetExtension() { return QStringLiteral(".preset"); }

QString cropPresetExtension() { return QStringLiteral(".crop"); }

bool hideSubcategoryPresets() { return true; }

bool hasAiEngine() { return g_hasAiEngine; }

QString protectedKmfProductID(int id)
{
    // Known ids yield a name such as "modelpack.3000501"; an empty result means no separate pack
    // is needed.
    switch (id) {
    case 3000501:
    case 3000510:
    case 3000530:
    case 3000540:
        return QStringLiteral("modelpack.%1").arg(id);
    default:
        return QString();
    }
}

bool hasModelForSDuid(int uid)
{
    if (uid == 20211221)
        return true; // the default model always counts as present
    // Until a check is set, all ids count as installed.
    return g_installed ? g_installed(uid) : true;
}

bool mkdirForFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QDir dir = QFileInfo(path).absoluteDir();
    if (dir.exists())
        return true;
    // mkpath also creates missing parent folders.
    return QDir().mkpath(dir.absolutePath());
}

void setAiEngineForTests(bool present) { g_hasAiEngine = present; }

void setInstalledModelsForTests(std::function<bool(int)> installed) { g_installed = std::move(installed); }

} // namespace lmv::presetenv
