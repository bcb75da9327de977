/*
 * Keeps the ordered preset list and turns changes in it, and in its presets, into signals.
 * Replacing the whole list announces only presetsChanged, whereas adding and removing have signals
 * of their own, to which the synchroniser responds by writing or deleting files.
 */
#include "presets/CropPresetManager.h"

#include <QWeakPointer>

CropPresetManager::CropPresetManager(QObject* parent)
    : QObject(parent)
{
    // Lets these types travel as arguments of queued signals.
    qRegisterMetaType<QSharedPointer<CropPreset>>();
    qRegisterMetaType<QList<QSharedPointer<CropPreset>>>();
}

QSharedPointer<CropPreset> CropPresetManager::preset(const QString& name) const
{
    for (const QSharedPointer<CropPreset>& p : m_presets) {
        if (p->name(QString()) == name)
            return p;
    }
    return QSharedPointer<CropPreset>();
}

QMetaObject::Connection CropPresetManager::relayChanges(const QSharedPointer<CropPreset>& preset)
{
    // The connection belongs to the preset, so a strong pointer in the lambda would make the
    // preset keep itself alive.
    const QWeakPointer<CropPreset> weak = preset;
    return connect(preset.data(), &CropPreset::changed, this, [this, weak]() {
        if (const QSharedPointer<CropPreset> strong = weak.toStrongRef())
            emit presetChanged(strong);
    });
}

void CropPresetManager::setPresets(const QList<QSharedPointer<CropPreset>>& presets)
{
    for (const QMetaObject::Connection& c : m_connections)
        disconnect(c);
    m_connections.clear();
    m_presets = presets;
    for (const QSharedPointer<CropPreset>& p : m_presets) {
        if (p)
            m_connections.append(relayChanges(p));
    }
    emit presetsChanged(m_presets);
}

void CropPresetManager::appendPreset(const QSharedPointer<CropPreset>& preset)
{
    if (!preset)
        return;
    m_presets.append(preset);
    relayChanges(preset);
    emit presetAdded(preset);
}

void CropPresetManager::removePreset(const QSharedPointer<CropPreset>& preset)
{
    if (!preset)
        return;
    // Compares pointers, not content: a clone of a listed preset is not found.
    const int index = m_presets.indexOf(preset);
    if (index < 0)
        return;
    disconnect(preset.data(), nullptr, this, nullptr);
    m_presets.removeAt(index);
    emit presetRemoved(preset);
}
