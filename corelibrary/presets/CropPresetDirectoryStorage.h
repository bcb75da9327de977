#pragma once
// The user's crop presets as ".crop" files of the crop preset folder (the user preset folder's
// "crop" sub-folder), one preset per file. A preset is written back to the file it was read from,
// whatever its name has become; a new preset gets the file of its sanitised name, or the first
// free "<name> (n).crop". Built-in presets have no file here and are never written or deleted.

#include "presets/CropPreset.h"

#include <QList>
#include <QSharedPointer>
#include <QString>

// Environment::presetsLocation() followed by "crop".
QString cropPresetsLocation();

class CropPresetDirectoryLoader {
public:
    // An empty folder means cropPresetsLocation().
    explicit CropPresetDirectoryLoader(const QString& folder = QString());

    // Reads every file directly in the folder (hidden files excepted), whatever its suffix, in the
    // order the file system lists them. A file that cannot be opened is left out with a warning.
    void load();
    QList<QSharedPointer<CropPreset>> presets() const { return m_presets; }

private:
    QString m_folder;
    QList<QSharedPointer<CropPreset>> m_presets;
};

class CropPresetDirectorySaver {
public:
    explicit CropPresetDirectorySaver(const QList<QSharedPointer<CropPreset>>& presets);

    // Writes every preset that is not built in; a preset without a file takes a free one and keeps
    // it. True when every write succeeded (also when there was nothing to write). An empty folder
    // means cropPresetsLocation().
    bool save(QString folder = QString());

private:
    QList<QSharedPointer<CropPreset>> m_presets;
};

class CropPresetDeleter {
public:
    explicit CropPresetDeleter(const QSharedPointer<CropPreset>& preset);

    // Removes the preset's own file when it lies in the folder. A built-in preset, or one that has
    // no file, deletes nothing. An empty folder means cropPresetsLocation().
    bool deletePreset(QString folder = QString());

private:
    QSharedPointer<CropPreset> m_preset;
};
