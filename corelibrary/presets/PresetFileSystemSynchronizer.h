#pragma once
// Keeps one PresetManager and the user preset folder in step: loads the built-in preset files and
// the folder into the manager, chooses the category group after each load, reloads when someone
// else changes the folder, and turns the manager's change signals into writes and deletions of
// group files. It never edits groups itself.
//
// Watching (FolderWatch): notifications are muted during a start-up delay after `watch`
// (10,000 ms) and while the synchroniser writes (and 1000 ms after); a reload follows only when
// the folder differs from what the last load or own write left, also for changes made while
// notifications were muted.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class FolderWatch;
class Preset;
class PresetGroup;
class PresetManager;

class PresetFileSystemSynchronizer : public QObject {
    Q_OBJECT
public:
    explicit PresetFileSystemSynchronizer(QObject* parent = nullptr);
    ~PresetFileSystemSynchronizer() override;

    // Link the manager first, then set the built-in files, then `watch`.
    void setSynchronizedPresetManager(PresetManager* manager);
    void setBuiltInPresetFiles(const QStringList& files) { m_builtInFiles = files; }
    QStringList builtInPresetFiles() const { return m_builtInFiles; }
    void setBuiltInPresetDirectory(const QString& folder) { m_builtInFolder = folder; }
    QString builtInPresetDirectory() const { return m_builtInFolder; }
    // The built-in files followed by every file of the built-in folder.
    QStringList getBuiltInPresetFiles() const;
    // The folder loads read, saves write and the watcher follows (the user preset folder unless
    // set otherwise).
    void setWatchedDirectory(const QString& folder);
    QString watchedDirectory() const;
    // When read-only, nothing is ever written or deleted.
    void setReadOnly(bool readOnly) { m_readOnly = readOnly; }
    bool isReadOnly() const { return m_readOnly; }
    // The start-up delay of `watch` and the mute after an own write, in milliseconds.
    void setDelays(int watchDelayMs, int writeMuteMs);
    bool isWatching() const;

    // Loads now and starts following the folder after the start-up delay.
    void watch();
    // Stops following the folder; a start-up or mute delay still pending is cancelled.
    void stop();
    void loadPresets();
    void onDirectoryChanged(const QString& folder);
    void addWatchedPresetFiles();
    void setupCurrentCategoryGroup(QList<PresetGroup*>& groups);
    void appendBuiltInPresetGroups(const QList<PresetGroup*>& source, QList<PresetGroup*>& target) const;
    void appendDirectoryPresetGroups(const QList<PresetGroup*>& source, QList<PresetGroup*>& target) const;
    void savePresetGroup(PresetGroup* group);
    void savePresetGroups(const QList<PresetGroup*>& groups);
    void saveParentPresetGroup(QSharedPointer<Preset> preset);
    void saveAllPresets();
    void deleteGroup(PresetGroup* group);

signals:
    void presetsLoaded(QList<PresetGroup*> groups);

private:
    bool m_loading = false;
    QPointer<PresetManager> m_manager;
    QStringList m_builtInFiles;
    QString m_builtInFolder;
    FolderWatch* m_watch;
    bool m_readOnly = false;
    // The group a preset is leaving: a removed preset no longer names it, yet its file must be
    // written without the preset.
    QPointer<PresetGroup> m_leftGroup;
};
