/*
 * Moves edit state between open images and their sidecar files. A save goes from the image through
 * a snapshot to bytes on disk, either within the call or, for a list, as one task per image on an
 * executor that must have been set before. A load goes the other way: the file is read into a
 * content record whose parts are then set on the image one after the other. Each switch is held in
 * a member and stored in QSettings by its setter.
 */
#include "openfiles/SidecarManager.h"

#include "imagedocument/LmvImage.h"
#include "openfiles/SaveSidecarTask.h"
#include "openfiles/SidecarFile.h"
#include "openfiles/TaskExecutor.h"

#include <QDebug>
#include <QFile>
#include <QSettings>

namespace {
const char kLoadingKey[] = "SidecarLoadingEnabled";
const char kSavingKey[] = "SidecarSavingEnabled";
} // namespace

SidecarManager::SidecarManager(PresetManager& presetManager, bool enabledByDefault, QObject* parent)
    : QObject(parent)
    , m_presetManager(presetManager)
{
    const QSettings settings;
    m_loadingEnabled = settings.value(QString::fromLatin1(kLoadingKey), enabledByDefault).toBool();
    m_savingEnabled = settings.value(QString::fromLatin1(kSavingKey), enabledByDefault).toBool();
}

void SidecarManager::setTaskExecutor(TaskExecutor* executor) { m_taskExecutor = executor; }

QString SidecarManager::getSidecarFilePath(QSharedPointer<LmvImage> image) const
{
    return image ? sidecar::pathFor(image->filePath()) : QString();
}

bool SidecarManager::saveSidecar(QSharedPointer<LmvImage> image) const
{
    SidecarSnapshot snapshot;
    if (!image || !sidecar::snapshot(*image, m_presetManager, &snapshot))
        return false; // no path or no preset: an existing sidecar stays as it is
    return sidecar::write(snapshot);
}

bool SidecarManager::loadSidecar(QSharedPointer<LmvImage> image) const
{
    if (!image)
        return false;
    const QString path = getSidecarFilePath(image);
    const SidecarContent content = sidecar::read(path);
    if (!content.opened)
        return false;
    // The parts are applied before the failure check, so tool presets and a crop read ahead of an
    // error reach the image even when the call returns false.
    if (content.hasToolPresets)
        image->setToolPresetNames(content.toolPresets);
    if (content.hasCrop)
        image->setCropSettings(content.crop, PushNoRecord);
    if (content.failed) {
        qWarning().noquote() << QStringLiteral("Sidecar %1 could not be read: %2").arg(path, content.error);
        return false;
    }
    if (!content.error.isEmpty())
        qWarning().noquote() << QStringLiteral("Sidecar %1 is damaged: %2").arg(path, content.error);
    if (!content.preset)
        return false;
    // The preset read from the file, with its parameters: the image gets its corrections back.
    image->setPreset(content.preset, QString(), PushNoRecord);
    return true;
}

bool SidecarManager::saveSidecars(const std::vector<QSharedPointer<LmvImage>>& images)
{
    if (!m_taskExecutor)
        return false;
    std::vector<QSharedPointer<BaseTask>> tasks;
    tasks.reserve(images.size());
    for (const QSharedPointer<LmvImage>& image : images) {
        SidecarSnapshot snapshot;
        // The snapshot is taken here because it reads the document, which belongs to the calling
        // thread; the task carries only the bytes. With three images of which one has no preset,
        // two tasks are handed over.
        if (image && sidecar::snapshot(*image, m_presetManager, &snapshot))
            tasks.push_back(QSharedPointer<BaseTask>(new SaveSidecarTask(std::move(snapshot))));
    }
    // An empty list is handed over as well, so the executor still announces a batch and the result
    // is true.
    m_taskExecutor->execute(tasks, ExecutionPolicy::Concurrent);
    return true;
}

bool SidecarManager::deleteSidecar(QSharedPointer<LmvImage> image)
{
    if (!image)
        return false;
    const bool removed = QFile::remove(getSidecarFilePath(image));
    // A missing sidecar gives false from remove(), and then there is nothing to reload.
    if (removed && m_loadingEnabled)
        emit reloadImage(image);
    return removed;
}

void SidecarManager::setSidecarLoadingEnabled(bool enabled)
{
    m_loadingEnabled = enabled;
    QSettings().setValue(QString::fromLatin1(kLoadingKey), enabled);
    emit reloadAllImages();
}

void SidecarManager::setSidecarSavingEnabled(bool enabled)
{
    m_savingEnabled = enabled;
    QSettings().setValue(QString::fromLatin1(kSavingKey), enabled);
}
