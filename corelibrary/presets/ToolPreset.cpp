/*
 * Holds the names and parameter stack of one editing tool's preset and moves them to and from XML.
 * write() and read() handle the shared frame, a root element with "names" and "params", and leave
 * the inside of "params" to the subclass through serializeParams and deserializeParams. Comparison
 * rests on the same path: paramsEqual writes two presets and compares the texts. create() maps a
 * tool to its subclass, and copyStack carries values between stacks of different length.
 */
#include "presets/ToolPreset.h"

#include "environment/Environment.h"
#include "presets/LocalisedNames.h"
#include "presets/Preset.h"
#include "presets/ToolPresetKinds.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>

ToolPreset::ToolPreset(ToolWidgetType type, const QString& rootElementName, QObject* parent)
    : QObject(parent)
    , m_type(type)
    , m_rootElementName(rootElementName)
    // Four default layers, graduated filters off, no finishing tools in the filter layers.
    , m_paramsStack(Preset::defaultParams())
{
}

ToolPreset::~ToolPreset() = default;

QString ToolPreset::name(QString language) const
{
    if (language.isEmpty())
        language = Environment::languageIsoCode();
    // The first key present wins, even if its text is empty. With names for "de" and "en" and the
    // language "fr", the result is the "en" name.
    for (const QString& key : {QStringLiteral("user"), language, QStringLiteral("en")}) {
        const auto it = m_names.constFind(key);
        if (it != m_names.constEnd())
            return it.value().trimmed();
    }
    return m_names.isEmpty() ? QString() : m_names.constBegin().value().trimmed();
}

void ToolPreset::setName(const QString& name, QString language)
{
    if (language.isEmpty())
        language = Environment::languageIsoCode();
    m_names.insert(language, name);
}

// Does nothing when either stack is null or both are the same. Otherwise a source with at least as
// many layers goes through CopyParams as a whole.
void ToolPreset::copyStack(QLMVParams* target, const QLMVParams* source)
{
    if (!target || !source || target == source)
        return;
    if (source->count() >= target->count()) {
        target->CopyParams(source);
        return;
    }
    // With a source of 2 layers and a target of 4, layers 0 and 1 are overwritten, and 2 and 3
    // keep their values. Parameters and mask of a layer are copied together, as they describe the
    // same layer.
    for (int i = 0; i < source->count(); ++i) {
        target->params[i] = source->params[i];
        target->masks[i] = source->masks[i];
    }
    target->setGradFiltersEnabled(source->gradFiltersEnabled());
}

// Takes over names and values, whereas copyParams leaves the names alone. Tool type and root
// element name stay as constructed in both.
void ToolPreset::copyValues(QSharedPointer<ToolPreset> other)
{
    if (!other || other.data() == this)
        return;
    m_names = other->m_names;
    copyStack(m_paramsStack.get(), other->paramsStack());
}

void ToolPreset::copyParams(QSharedPointer<ToolPreset> other)
{
    if (other && other.data() != this)
        copyStack(m_paramsStack.get(), other->paramsStack());
}

// An empty stack produces no output at all, not even the root element.
void ToolPreset::write(QXmlStreamWriter& writer) const
{
    if (m_paramsStack->count() < 1)
        return;
    writer.writeStartElement(m_rootElementName);
    writeNames(writer);
    writeParams(writer);
    writer.writeEndElement();
}

void ToolPreset::writeNames(QXmlStreamWriter& writer) const
{
    writeLocalisedList(writer, QStringLiteral("names"), QStringLiteral("name"), m_names);
}

void ToolPreset::writeParams(QXmlStreamWriter& writer) const
{
    writer.writeStartElement(QStringLiteral("params"));
    serializeParams(writer);
    writer.writeEndElement();
}

// Nothing is reset beforehand. On malformed XML the loop simply ends, with the values read so far
// in place, so the caller has to check the reader for an error.
void ToolPreset::read(QXmlStreamReader& reader)
{
    // The root is entered whatever its name: files of other programs name it as they like.
    if (reader.tokenType() != QXmlStreamReader::StartElement && !reader.readNextStartElement())
        return;
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("names"))
            readNames(reader);
        else if (reader.name() == QLatin1String("params"))
            readParams(reader);
        else
            reader.skipCurrentElement();
    }
}

void ToolPreset::readNames(QXmlStreamReader& reader)
{
    readLocalisedList(reader, QStringLiteral("name"), m_names);
}

void ToolPreset::readParams(QXmlStreamReader& reader) { deserializeParams(reader); }

// Only what the subclass serialises can make a difference, so changes to other tools' values in
// the given stack do not count, nor do differences the written text does not show.
bool ToolPreset::paramsEqual(const QLMVParams* params) const
{
    if (!params)
        return false;
    QString mine;
    {
        QXmlStreamWriter writer(&mine);
        write(writer);
    }
    const QSharedPointer<ToolPreset> other = create(m_type);
    if (!other)
        return false;
    // The names are part of the written text, so they are made equal to leave only the parameters
    // to compare.
    other->m_names = m_names;
    copyStack(other->paramsStack(), params);
    QString theirs;
    {
        QXmlStreamWriter writer(&theirs);
        other->write(writer);
    }
    return mine == theirs;
}

QSharedPointer<ToolPreset> ToolPreset::create(ToolWidgetType type)
{
    ToolPreset* preset = nullptr;
    switch (type) {
    case MakeupToolWidget: preset = new MakeupToolPreset; break;
    case SelectiveColorToolWidget: preset = new SelectiveColorToolPreset; break;
    case BlackWhiteToolWidget: preset = new BlackWhiteToolPreset; break;
    case GraduatedFilterToolWidget: preset = new GraduatedFilterToolPreset; break;
    case FinishingToolsToolWidget: preset = new FinishingToolsToolPreset; break;
    default: return QSharedPointer<ToolPreset>();
    }
    // Deletion is posted to the event loop of the object's thread rather than done when the last
    // reference goes. The preset has no parent, so the shared pointer is its only owner.
    return QSharedPointer<ToolPreset>(preset, &QObject::deleteLater);
}
