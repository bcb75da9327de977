#pragma once
// Keeps a CropPresetManager and the crop preset folder in step: loads the built-in crop presets
// and the folder into the manager, reloads when someone else changes the folder, and writes the
// manager's changes back. Watching works as for the preset folder (FolderWatch): muted during a
// start-up delay (10,000 ms) and after each own write (1000 ms); a reload follows only when the
// folder differs from what the last load or own write left.

#include "presets/CropPreset.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class CropPresetManager;
class FolderWatch;

class CropPresetFileSystemSynchronizer : public QObject {
    Q_OBJECT
public:
    explicit CropPresetFileSystemSynchronizer(QObject* parent = nullptr);
    ~CropPresetFileSystemSynchronizer() override;

    void setBuiltInPresetFiles(const QStringList& files) { m_builtInFiles = files; }
    QStringList builtInPresetFiles() const { return m_builtInFiles; }
    void setWatchedDirectory(const QString& folder);
    QString watchedDirectory() const;
    void setReadOnly(bool readOnly) { m_readOnly = readOnly; }
    bool isReadOnly() const { return m_readOnly; }
    void setSynchronizedPresetManager(CropPresetManager* manager);
    // The start-up delay of `watch` and the mute after an own write, in milliseconds.
    void setDelays(int watchDelayMs, int writeMuteMs);
    bool isWatching() const;

    void watch();
    // Stops following the folder; a start-up or mute delay still pending is cancelled.
    void stop();
    void loadPresets();
    void savePresets();
    void deleteCropPreset(QSharedPointer<CropPreset> preset);
    void addWatchedPresetFiles();

signals:
    void presetsLoaded(QList<QSharedPointer<CropPreset>> presets);

private:
    bool m_loading = false;
    QPointer<CropPresetManager> m_manager;
    QStringList m_builtInFiles;
    FolderWatch* m_watch;
    bool m_readOnly = false;
};
