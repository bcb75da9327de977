#pragma once
// The drop-down list of crop presets from which a channel's crop preset is chosen. It lists the
// crop preset manager's presets by name and rebuilds itself whenever the manager's list changes;
// the name is both the text and the value a channel stores.

#include <QComboBox>
#include <QPointer>

class CropPresetManager;

class CropPresetComboBox : public QComboBox
{
    Q_OBJECT
public:
    // Starts empty, disabled and not editable; its owner enables it.
    explicit CropPresetComboBox(QWidget* parent = nullptr);

    void setCropPresetManager(CropPresetManager* manager);
    // Makes current the first item whose name equals `name` exactly; no item when none does.
    void setCurrentCropPresetName(const QString& name);
    // The current item's name; empty when no item is current.
    QString currentCropPresetName() const;

public slots:
    void updateCropPresets();

signals:
    // The list was rebuilt from the manager (its first item is current again).
    void cropPresetsUpdated();

private:
    QPointer<CropPresetManager> m_manager;
};
