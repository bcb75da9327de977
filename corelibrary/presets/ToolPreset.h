#pragma once
// A tool preset: a named set of values for one editing tool (selective colour, graduated filter,
// finishing tools, make-up, black and white), as opposed to a correction preset, which holds a
// whole parameter stack. Each is one small XML file: the kind's root element, its names and the
// tool's own section of parameters, written and read by the section writers and readers of Preset.

#include "document/QLMVParams.h"

#include <QMap>
#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <memory>

class QXmlStreamReader;
class QXmlStreamWriter;

// Identifier of an editing tool; the values below have tool presets.
enum ToolWidgetType : int {
    MakeupToolWidget = 8,
    SelectiveColorToolWidget = 10,
    BlackWhiteToolWidget = 11,
    GraduatedFilterToolWidget = 12,
    FinishingToolsToolWidget = 13,
};

class ToolPreset : public QObject {
    Q_OBJECT
public:
    ToolPreset(ToolWidgetType type, const QString& rootElementName, QObject* parent = nullptr);
    ~ToolPreset() override;

    ToolWidgetType type() const { return m_type; }
    QString rootElementName() const { return m_rootElementName; }

    // "user", then the language (the interface language when empty), "en", the lowest key; trimmed.
    QString name(QString language) const;
    // An empty language stores under the interface language.
    void setName(const QString& name, QString language);
    QMap<QString, QString>& getNames() { return m_names; }
    const QMap<QString, QString>& getNames() const { return m_names; }

    void copyValues(QSharedPointer<ToolPreset> other);
    void copyParams(QSharedPointer<ToolPreset> other);
    LMVParams* params(int layer) { return &m_paramsStack->params[layer]; }
    const LMVParams* params(int layer) const { return &m_paramsStack->params[layer]; }
    QLMVParams* paramsStack() { return m_paramsStack.get(); }
    const QLMVParams* paramsStack() const { return m_paramsStack.get(); }

    // The whole root element: names, then params. No document start, no formatting of its own.
    void write(QXmlStreamWriter& writer) const;
    void writeNames(QXmlStreamWriter& writer) const;
    void writeParams(QXmlStreamWriter& writer) const;
    // Reads from before (or on) the root element, whatever the root is named. Elements no reader
    // takes are passed over with their content, so the rest is read in step.
    void read(QXmlStreamReader& reader);
    void readNames(QXmlStreamReader& reader);
    void readParams(QXmlStreamReader& reader);

    // Whether the given stack holds the same values as this preset in the tool's own section.
    virtual bool paramsEqual(const QLMVParams* params) const;
    // Writes the tool's section inside the open "params" element.
    virtual void serializeParams(QXmlStreamWriter& writer) const = 0;
    // Reads the tool's section; the reader stands on the "params" start element.
    virtual void deserializeParams(QXmlStreamReader& reader) = 0;

    // A new preset of the kind for the tool, released through deleteLater; null for a tool
    // without tool presets.
    static QSharedPointer<ToolPreset> create(ToolWidgetType type);

    // Copies a stack into another; a shorter source fills only the layers it has.
    static void copyStack(QLMVParams* target, const QLMVParams* source);

private:
    ToolWidgetType m_type;
    QString m_rootElementName;
    QMap<QString, QString> m_names;
    std::unique_ptr<QLMVParams> m_paramsStack;
};
