/*
 * Loads, saves and deletes crop presets as files of one folder. The filePath of a preset links the
 * three steps: loading sets it, saving reuses it or fills it in after the first successful write,
 * and deleting acts on nothing else. Failures are logged and reported or passed over, so one bad
 * file does not stop the others.
 */
#include "presets/CropPresetDirectoryStorage.h"

#include "environment/Environment.h"
#include "presets/PresetFileNameSanitizer.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace {

QString folderOrDefault(const QString& folder) { return folder.isEmpty() ? cropPresetsLocation() : folder; }

// Compares the paths as text, so it also works for files that do not exist yet.
bool samePath(const QString& a, const QString& b)
{
    return QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

// Accepts only files directly in the folder, not in a sub-folder. Canonical paths see through
// symbolic links but are empty for a missing folder, and two empty ones would compare equal; hence
// the existence test and the plain comparison as fallback.
bool inFolder(const QString& path, const QString& folder)
{
    const QFileInfo parent(QFileInfo(path).absolutePath());
    const QFileInfo dir(folder);
    if (parent.exists() && dir.exists())
        return parent.canonicalFilePath() == dir.canonicalFilePath();
    return QDir::cleanPath(parent.absoluteFilePath()) == QDir::cleanPath(dir.absoluteFilePath());
}

} // namespace

QString cropPresetsLocation() { return QDir::cleanPath(Environment::presetsLocation() + QStringLiteral("/crop")); }

CropPresetDirectoryLoader::CropPresetDirectoryLoader(const QString& folder)
    : m_folder(folderOrDefault(folder))
{
}

// Appends to the list, so a second call on the same loader would add the files again.
void CropPresetDirectoryLoader::load()
{
    QDirIterator it(m_folder, QDir::Files);
    while (it.hasNext()) {
        const QString path = it.next();
        const QSharedPointer<CropPreset> preset = CropPreset::fromFile(path);
        if (!preset) {
            qWarning().noquote() << "Crop preset file" << path << "cannot be read; it is left out";
            continue;
        }
        qDebug() << "loading crop preset" << path << preset->name(QString());
        m_presets.append(preset);
    }
}

CropPresetDirectorySaver::CropPresetDirectorySaver(const QList<QSharedPointer<CropPreset>>& presets)
    : m_presets(presets)
{
}

bool CropPresetDirectorySaver::save(QString folder)
{
    folder = folderOrDefault(folder);
    bool result = true;
    for (const QSharedPointer<CropPreset>& preset : m_presets) {
        if (!preset || preset->builtIn)
            continue;
        QString path = preset->filePath;
        if (path.isEmpty()) {
            // A new preset: the file of its name unless that is taken by a file or by another
            // preset of the list, then the first free "<name> (n).crop".
            const QString stem = QDir(folder).filePath(PresetFileNameSanitizer::sanitizeFileName(preset->name(QString())));
            for (int n = 1; path.isEmpty(); ++n) {
                const QString candidate = (n == 1 ? stem : QStringLiteral("%1 (%2)").arg(stem).arg(n))
                    + Environment::cropPresetExtension();
                // A path held by another preset counts as taken even if its file is gone, since
                // that preset will be written back there. With "Face.crop" on disk, n = 1 is
                // refused and n = 2 tries "Face (2).crop".
                bool taken = QFileInfo::exists(candidate);
                for (const QSharedPointer<CropPreset>& other : m_presets)
                    taken = taken || (other && other != preset && samePath(other->filePath, candidate));
                if (!taken)
                    path = candidate;
            }
        }
        const bool ok = preset->save(path);
        // Set only after success, so a new preset whose write failed looks for a free file again
        // at the next save.
        if (ok)
            preset->filePath = path;
        else
            qWarning().noquote() << "Crop preset" << preset->name(QString()) << "could not be written to" << path;
        qDebug() << "  + saving group" << preset->name(QString());
        result = result && ok;
    }
    return result;
}

CropPresetDeleter::CropPresetDeleter(const QSharedPointer<CropPreset>& preset)
    : m_preset(preset)
{
}

// True only when a file was really removed; a file that is already gone gives false without a
// warning.
bool CropPresetDeleter::deletePreset(QString folder)
{
    if (!m_preset || m_preset->builtIn || m_preset->filePath.isEmpty())
        return false;
    folder = folderOrDefault(folder);
    const QString path = m_preset->filePath;
    if (!inFolder(path, folder)) {
        qWarning().noquote() << "Crop preset file" << path << "lies outside" << folder << "; it is kept";
        return false;
    }
    if (!QFile::exists(path))
        return false;
    if (!QFile::remove(path)) {
        qWarning().noquote() << "Crop preset file" << path << "could not be deleted";
        return false;
    }
    return true;
}
