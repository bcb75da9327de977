#pragma once
// The crop presets of a process, findable by name: the built-in ones first, then the user's, as
// the crop preset synchroniser loads them. Every change of the list is announced; the synchroniser
// writes the user's presets back to their files.

#include "presets/CropPreset.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QSharedPointer>
#include <QString>

class CropPresetManager : public QObject {
    Q_OBJECT
public:
    explicit CropPresetManager(QObject* parent = nullptr);

    // The first preset whose display name (no language given) equals `name` exactly.
    QSharedPointer<CropPreset> preset(const QString& name) const;
    QList<QSharedPointer<CropPreset>> presets() const { return m_presets; }

    void setPresets(const QList<QSharedPointer<CropPreset>>& presets);
    void appendPreset(const QSharedPointer<CropPreset>& preset);
    void removePreset(const QSharedPointer<CropPreset>& preset);

signals:
    void presetsChanged(QList<QSharedPointer<CropPreset>> presets);
    void presetAdded(QSharedPointer<CropPreset> preset);
    void presetRemoved(QSharedPointer<CropPreset> preset);
    void presetChanged(QSharedPointer<CropPreset> preset);

private:
    QMetaObject::Connection relayChanges(const QSharedPointer<CropPreset>& preset);

    QList<QSharedPointer<CropPreset>> m_presets;
    QList<QMetaObject::Connection> m_connections;
};
