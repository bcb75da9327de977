#pragma once
// The user's preset groups as files of a folder: one ".preset" file per group, named after it.
// The loader reads every preset file of a folder, the saver writes groups, the deleter takes one
// group's file away. Which file holds which group, and how a file shared by several groups is
// kept whole, is PresetGroupFileStore's.

#include "presets/PresetFile.h"

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class PresetGroup;

class PresetDirectoryLoader {
public:
    // An empty folder means Environment::presetsLocation().
    explicit PresetDirectoryLoader(const QString& folder = QString());

    // Reads every file of the folder (not its sub-folders) whose path ends in ".preset", in the
    // order the file system lists them. Calling it twice reads every file twice.
    void load();
    // The groups of all files read, file by file; whoever takes them owns them.
    QList<PresetGroup*> groups() const;
    QSharedPointer<Preset> preset(const QString& name) const;

private:
    QString m_folder;
    QList<PresetFile> m_files;
};

class PresetDirectorySaver {
public:
    explicit PresetDirectorySaver(const QList<PresetGroup*>& groups);

    // Paths that other groups of the process own: a group that has no file yet never takes one.
    void setClaimedPaths(const QStringList& paths) { m_claimed = paths; }

    // Writes every group that is not read-only into its own file; a group without one gets the
    // free path PresetGroupFileStore chooses and keeps it. True when every writable group was
    // written. An empty folder means Environment::presetsLocation().
    bool save(QString folder = QString());

    // folder + "/" + sanitised display name + ".preset": the path a group's name leads to.
    static QString getPresetGroupFilePath(const PresetGroup* group, const QString& folder);

private:
    QList<PresetGroup*> m_groups;
    QStringList m_claimed;
};

class PresetGroupDeleter {
public:
    explicit PresetGroupDeleter(PresetGroup* group);

    // Takes the group out of its own file (`PresetGroup::fileName`) when that file lies in the
    // folder: the file goes when it held only this group. An empty folder means
    // Environment::presetsLocation(). True when the group was taken out.
    bool deleteGroup(QString folder = QString());

private:
    PresetGroup* m_group;
};
