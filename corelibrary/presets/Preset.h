#pragma once
// One named correction recipe: localised names and descriptions, an identifier within its group,
// a format version, stored flags, an optional default-preset reference, icon data and a stack of
// correction parameters that is read lazily from the group's file on first need.

#include "document/QLMVParams.h"

#include <QByteArray>
#include <QIcon>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>

#include <memory>

class PresetGroup;
class QXmlStreamReader;
class QXmlStreamWriter;

// Stored icon data: "svg" (an SVG document) or "builtIn" (the UTF-8 path of an SVG file).
struct IconRepresentation {
    QString format;
    QByteArray data;
};

bool operator==(const IconRepresentation& a, const IconRepresentation& b);

class Preset : public QObject {
    Q_OBJECT
public:
    enum PresetType { None = 0, System = 1, Custom = 2 };

    Preset();
    ~Preset() override;

    void setName(const QString& name, QString language = QString());
    QString name(QString language = QString()) const;
    QString description(QString language = QString()) const;
    QString descriptionHTML(QString language = QString()) const;

    void copyValues(QSharedPointer<Preset> other);
    void copyParams(QSharedPointer<Preset> other);

    void setSubCategory(int subCategory) { m_subCategory = subCategory; }
    int subCategory() const { return m_subCategory; }

    bool areParamsInitialized() const { return m_params != nullptr; }
    // Gives a preset that holds no stack its parameters: the default stack, overwritten by those
    // of its namesake in the group's file.
    void ensureParamsAreInitialized() const;
    // Attaches a fresh default stack to a preset that holds none.
    void initializeParams() const;
    QLMVParams* paramsStack();
    const QLMVParams* paramsStack() const;
    LMVParams* params(int layer);
    const LMVParams* params(int layer) const;
    // A new default parameter stack, owned by the caller.
    static QLMVParams* defaultParams();

    void setAutoGenerateIcon(bool on) { m_autoGenerateIcon = on; }
    bool autoGenerateIcon() const { return m_autoGenerateIcon; }
    QIcon generateIcon(QString highlightColor = QString()) const;
    QIcon icon();
    void clearIcon() { m_icon = QIcon(); }
    IconRepresentation representationFor(const QString& format) const;

    // ---- The "profile" element -------------------------------------------------------------
    static QSharedPointer<Preset> fromXml(QXmlStreamReader& reader, bool deferParams, bool system,
        double withIcons);
    void toXml(QXmlStreamWriter& writer, bool writable) const;

    void readNames(QXmlStreamReader& reader);
    void readDescriptions(QXmlStreamReader& reader);
    void readDefaultPreset(QXmlStreamReader& reader);
    void readCorrectionLayer(QXmlStreamReader& reader, int layer);
    void readIcons(QXmlStreamReader& reader, bool keep);
    void writeVersion2(QXmlStreamWriter& writer, bool writable) const;
    void writeVersion3Plus(QXmlStreamWriter& writer, bool writable, int version) const;
    void writeNames(QXmlStreamWriter& writer) const;
    void writeDescriptions(QXmlStreamWriter& writer) const;
    void writeDefaultPreset(QXmlStreamWriter& writer) const;
    void writeCorrectionLayer(QXmlStreamWriter& writer, int layer) const;
    void writeIcons(QXmlStreamWriter& writer) const;

    // ---- The "correction" element (layer 0) ------------------------------------------------
    void readCorrection(QXmlStreamReader& reader);
    void writeCorrection(QXmlStreamWriter& writer) const;
    void writeCorrectionVersion2(QXmlStreamWriter& writer) const;

    // ---- Tool blocks: runs of text elements on a stack and a layer -------------------------
    static bool readFinishingTools(QLMVParams* stack, QXmlStreamReader& reader, int layer);
    static void writeFinishingTools(const QLMVParams* stack, QXmlStreamWriter& writer, int layer);
    static bool readLut(QLMVParams* stack, QXmlStreamReader& reader, int layer);
    static void writeLut(const QLMVParams* stack, QXmlStreamWriter& writer, int layer);
    static bool readMask(QLMVParams* stack, QXmlStreamReader& reader, int layer);
    static void writeMask(const QLMVParams* stack, QXmlStreamWriter& writer, int layer);
    static bool readSelectiveColor(QLMVParams* stack, QXmlStreamReader& reader);
    static void writeSelectiveColor(const QLMVParams* stack, QXmlStreamWriter& writer);
    static bool readBlackWhite(QLMVParams* stack, QXmlStreamReader& reader);
    static void writeBlackWhite(const QLMVParams* stack, QXmlStreamWriter& writer);
    static bool readMakeUp(QLMVParams* stack, QXmlStreamReader& reader);
    static void writeMakeUp(const QLMVParams* stack, QXmlStreamWriter& writer);
    static QString writeSelectiveColorBlock(const LMVP_SELECTIVECOLOR& block);
    static void readSelectiveColorBlock(LMVP_SELECTIVECOLOR& block, const char* text);

    // ---- Stored fields ---------------------------------------------------------------------
    QMap<QString, QString> names;        // language key ("en", ... or "user") -> name
    QMap<QString, QString> descriptions; // same keys
    int uid = 0;
    int mapto = -1;                      // >= 0: a label mapping entry, not a preset
    int LVVersion;
    bool current = false;
    bool readonly = false;
    bool readonly4 = false;
    bool readonly5 = false;
    // The group that holds the preset. A guarded reference: it turns null when the group is
    // destroyed, so a preset that outlives its group never reaches a deleted object.
    QPointer<PresetGroup> group;
    bool system = false;
    PresetType defaultPresetType = None;
    QString defaultPresetGroupName;
    QString defaultPresetName;
    QList<IconRepresentation> representations;

signals:
    void changed();

private:
    int m_subCategory = 0; // set by the group (a category group sets uid / 1000)
    QIcon m_icon;
    bool m_autoGenerateIcon = true;
    // A cache filled on first need, also from const accessors.
    mutable std::unique_ptr<QLMVParams> m_params;
};

bool operator==(const Preset& a, const Preset& b);
bool operator!=(const Preset& a, const Preset& b);

// A preset in the shared handle every creator uses: deleted through the event loop.
QSharedPointer<Preset> makePreset();

Q_DECLARE_METATYPE(QSharedPointer<Preset>)
Q_DECLARE_METATYPE(QList<QSharedPointer<Preset>>)
