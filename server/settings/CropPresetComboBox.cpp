/*
 * Mirrors the manager's presets by rebuilding the whole list on each of its change signals. A
 * rebuild drops the selection, so an owner that wants to keep it sets the name again on
 * cropPresetsUpdated().
 */
#include "settings/CropPresetComboBox.h"

#include "presets/CropPresetManager.h"

CropPresetComboBox::CropPresetComboBox(QWidget* parent)
    : QComboBox(parent)
{
    setEnabled(false);
    setEditable(false);
}

void CropPresetComboBox::setCropPresetManager(CropPresetManager* manager)
{
    // Without this, a replaced manager would go on triggering rebuilds. The QPointer is null if
    // the old one has already been destroyed.
    if (m_manager)
        disconnect(m_manager, nullptr, this, nullptr);
    m_manager = manager;
    if (manager) {
        connect(manager, &CropPresetManager::presetAdded, this, &CropPresetComboBox::updateCropPresets);
        connect(manager, &CropPresetManager::presetRemoved, this, &CropPresetComboBox::updateCropPresets);
        connect(manager, &CropPresetManager::presetChanged, this, &CropPresetComboBox::updateCropPresets);
        connect(manager, &CropPresetManager::presetsChanged, this, &CropPresetComboBox::updateCropPresets);
    }
    updateCropPresets();
}

void CropPresetComboBox::updateCropPresets()
{
    // With no manager the list just stays empty, and the signal is still emitted.
    clear();
    if (m_manager) {
        for (const QSharedPointer<CropPreset>& preset : m_manager->presets()) {
            const QString name = preset->name(QString());
            addItem(QIcon(), name, name);
        }
    }
    emit cropPresetsUpdated();
}

void CropPresetComboBox::setCurrentCropPresetName(const QString& name)
{
    setCurrentIndex(findData(name, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

QString CropPresetComboBox::currentCropPresetName() const
{
    return currentIndex() < 0 ? QString() : currentData(Qt::UserRole).toString();
}
