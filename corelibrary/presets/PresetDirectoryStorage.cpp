/*
 * Connects a folder of preset files with the groups in memory. load() parses each matching file
 * into m_files, and groups() and preset() only search that list, so they find nothing before
 * load() has run. Saving and deleting hand one group at a time to PresetGroupFileStore, after
 * settling the folder and, for saving, the paths a group may not take.
 */
#include "presets/PresetDirectoryStorage.h"

#include "environment/Environment.h"
#include "presets/PresetGroup.h"
#include "presets/PresetGroupFileStore.h"

#include <QDebug>
#include <QDirIterator>

PresetDirectoryLoader::PresetDirectoryLoader(const QString& folder)
    : m_folder(folder.isEmpty() ? Environment::presetsLocation() : folder)
{
}

void PresetDirectoryLoader::load()
{
    QDirIterator it(m_folder);
    while (it.hasNext()) {
        const QString path = it.next();
        // The suffix alone decides, case-sensitively: kept copies such as "x.preset.legacy" stay out.
        if (!path.endsWith(Environment::presetExtension()))
            continue;
        // A file that cannot be opened still adds an entry, one without groups or presets.
        m_files.append(PresetFile::fromFile(path, true, false, true));
    }
}

QList<PresetGroup*> PresetDirectoryLoader::groups() const
{
    QList<PresetGroup*> out;
    for (const PresetFile& file : m_files)
        out += file.groups();
    return out;
}

QSharedPointer<Preset> PresetDirectoryLoader::preset(const QString& name) const
{
    for (const PresetFile& file : m_files) {
        // The first file in load order that knows the name wins.
        if (const QSharedPointer<Preset> p = file.preset(name))
            return p;
    }
    return QSharedPointer<Preset>();
}

PresetDirectorySaver::PresetDirectorySaver(const QList<PresetGroup*>& groups)
    : m_groups(groups)
{
}

bool PresetDirectorySaver::save(QString folder)
{
    if (folder.isEmpty())
        folder = Environment::presetsLocation();
    bool result = true;
    for (PresetGroup* group : m_groups) {
        if (group->isReadOnly()) {
            qDebug() << "  skipping writing for read only group" << group->name(QString());
            continue;
        }
        // Groups saved together must not pick the same free file either.
        QStringList claimed = m_claimed;
        // The list is rebuilt for each group, so it includes file names set earlier in this loop;
        // the group's own path is left out.
        for (const PresetGroup* other : m_groups) {
            if (other != group && !other->fileName().isEmpty())
                claimed.append(other->fileName());
        }
        const bool ok = PresetGroupFileStore::write(group, folder, claimed);
        qDebug() << "  + saving group" << group->name(QString());
        // One failure makes the result false, but the remaining groups are still written.
        result = result && ok;
    }
    return result;
}

QString PresetDirectorySaver::getPresetGroupFilePath(const PresetGroup* group, const QString& folder)
{
    return PresetGroupFileStore::namedFilePath(folder, group->name(QString()));
}

PresetGroupDeleter::PresetGroupDeleter(PresetGroup* group)
    : m_group(group)
{
}

bool PresetGroupDeleter::deleteGroup(QString folder)
{
    if (folder.isEmpty())
        folder = Environment::presetsLocation();
    return m_group && PresetGroupFileStore::remove(m_group, folder);
}
