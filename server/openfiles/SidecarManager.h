#pragma once
// Saves, restores and deletes the sidecar files that keep each image's edit state beside the
// image (see SidecarFile.h for the file), remembers whether sidecars are loaded and saved (the
// settings "SidecarLoadingEnabled" and "SidecarSavingEnabled") and saves many sidecars in the
// background on the task executor. The switches do not gate the operations: callers consult them.

#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <vector>

class LmvImage;
class PresetManager;
class TaskExecutor;

class SidecarManager : public QObject {
    Q_OBJECT
public:
    SidecarManager(PresetManager& presetManager, bool enabledByDefault, QObject* parent = nullptr);

    void setTaskExecutor(TaskExecutor* executor);
    QString getSidecarFilePath(QSharedPointer<LmvImage> image) const;
    // Writes the image's sidecar now; true when it was written (false, logged, on any failure).
    bool saveSidecar(QSharedPointer<LmvImage> image) const;
    // Restores the tool presets, the crop and the preset with its parameters; true when the preset
    // was read and set.
    bool loadSidecar(QSharedPointer<LmvImage> image) const;
    // Takes each image's state now and hands the writes to the task executor; true when handed
    // over (the writes happen later; each failed one is logged).
    bool saveSidecars(const std::vector<QSharedPointer<LmvImage>>& images);
    bool deleteSidecar(QSharedPointer<LmvImage> image);

    bool sidecarLoadingEnabled() const { return m_loadingEnabled; }
    void setSidecarLoadingEnabled(bool enabled);
    bool sidecarSavingEnabled() const { return m_savingEnabled; }
    void setSidecarSavingEnabled(bool enabled);

signals:
    void reloadImage(QSharedPointer<LmvImage> image);
    void reloadAllImages();

private:
    PresetManager& m_presetManager;
    TaskExecutor* m_taskExecutor = nullptr;
    bool m_loadingEnabled;
    bool m_savingEnabled;
};
