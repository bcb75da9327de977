#pragma once
// A named, ordered collection of presets: one "group" element of a ".preset" file. A category
// group holds the presets among which scene detection chooses; its label map sends each detected
// label to the uid of the preset to use.

#include "presets/ExpandableGroup.h"
#include "presets/Preset.h"

#include <QList>
#include <QMap>
#include <QSharedPointer>
#include <QString>

class QXmlStreamReader;
class QXmlStreamWriter;

class PresetGroup : public ExpandableGroup {
    Q_OBJECT
public:
    explicit PresetGroup(const QString& name = QString());
    ~PresetGroup() override;

    void setName(const QString& name, const QString& language);
    QString name(QString language) const override;
    QMap<QString, QString> names() const { return m_names; }
    void setNames(const QMap<QString, QString>& names) { m_names = names; }

    bool isReadOnly() const { return m_readOnly; }
    void setReadOnly(bool on) { m_readOnly = on; }
    bool isSavedAsReadOnly() const { return m_savedAsReadOnly; }
    void setSavedAsReadOnly(bool on) { m_savedAsReadOnly = on; }
    QString uuid() const { return m_uuid; }
    void setUuid(const QString& uuid) { m_uuid = uuid; }
    bool isErasable() const { return m_erasable; }
    void setErasable(bool on) { m_erasable = on; }
    bool isAppendable() const { return m_appendable; }
    void setAppendable(bool on) { m_appendable = on; }
    bool isCategoryGroup() const { return m_categoryGroup; }
    void setCategoryGroup(bool on);
    int defaultUid() const { return m_defaultUid; }
    QMap<int, int> labelsToUid() const { return m_labelsToUid; }
    QString fileName() const { return m_fileName; }
    void setFileName(const QString& fileName) { m_fileName = fileName; }
    // The names under which the group stands in its file: set when it is read, renewed when it is
    // written. A file may hold several groups; saving or deleting one finds it there by them.
    QMap<QString, QString> namesInFile() const { return m_namesInFile; }
    void setNamesInFile(const QMap<QString, QString>& names) { m_namesInFile = names; }

    QList<QSharedPointer<Preset>> presets() const { return m_presets; }
    QList<QSharedPointer<Preset>> visiblePresets() const;
    QSharedPointer<Preset> preset(const QString& name, const QString& language) const;
    QSharedPointer<Preset> preset(int index) const;
    int indexOf(const QSharedPointer<Preset>& preset) const;
    QSharedPointer<Preset> presetByGuid(int label) const;
    QSharedPointer<Preset> rootCategoryPreset(const QSharedPointer<Preset>& preset) const;
    QSharedPointer<Preset> subCategoryPreset(const QSharedPointer<Preset>& preset, int subCategory) const;
    bool isRootCategoryPreset(const QSharedPointer<Preset>& preset) const;
    QList<int> presetSubcategories(const QSharedPointer<Preset>& preset) const;

    void insertPreset(const QSharedPointer<Preset>& preset, int index);
    void appendPreset(const QSharedPointer<Preset>& preset);
    void appendPresets(const QList<QSharedPointer<Preset>>& presets);
    void removePresetAt(int index);
    void removePreset(const QSharedPointer<Preset>& preset);
    void takePreset(const QSharedPointer<Preset>& preset);
    void setPresets(const QList<QSharedPointer<Preset>>& presets);

    void insertLabelToUidMapping(int label, int uid) { m_labelsToUid.insert(label, uid); }
    void resetMap(int label) { m_labelsToUid.insert(label, label); }
    void printMap() const;

    void toXml(QXmlStreamWriter& writer, bool writable) const;
    static PresetGroup* fromXml(QXmlStreamReader& reader, bool deferParams, bool system, bool withIcons);
    void writeNames(QXmlStreamWriter& writer) const;
    QMap<QString, QString> readNames(QXmlStreamReader& reader) const;

    // Loads deferred preset parameters from the group's file, reading it once for the group.
    void ensureParamsAreInitialized() const;
    PresetGroup* clone();
    bool matchesUUIDs(const PresetGroup* other) const;

    // True for a group read from a built-in preset file; read directly by the preset manager.
    bool m_system = false;

signals:
    void presetsAdded(QList<QSharedPointer<Preset>> presets);
    void presetAdded(QSharedPointer<Preset> preset);
    void presetAboutToBeRemoved(QSharedPointer<Preset> preset);
    void presetRemoved(QSharedPointer<Preset> preset);
    void presetChanged(QSharedPointer<Preset> preset);

private:
    void adopt(const QSharedPointer<Preset>& preset, bool takeOver);
    void connectPreset(const QSharedPointer<Preset>& preset);
    const QList<QSharedPointer<Preset>>& positionList(QList<QSharedPointer<Preset>>& storage) const;

    QMap<QString, QString> m_names;
    QList<QSharedPointer<Preset>> m_presets;
    bool m_readOnly = false;
    bool m_savedAsReadOnly = false;
    QString m_uuid;
    bool m_erasable = true;
    bool m_appendable = true;
    bool m_categoryGroup = false;
    QMap<int, int> m_labelsToUid; // scene label -> preset uid
    int m_defaultUid = -1;
    QString m_fileName;
    QMap<QString, QString> m_namesInFile;
};

bool operator==(const PresetGroup& a, const PresetGroup& b);
