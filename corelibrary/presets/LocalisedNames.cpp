/*
 * Turns a map of texts by language into a nested XML list and back, in one forward pass over the
 * caller's stream; entries already in the map survive a read unless their key comes again.
 */
#include "presets/LocalisedNames.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

void writeLocalisedList(QXmlStreamWriter& writer, const QString& listName, const QString& childName,
    const QMap<QString, QString>& entries)
{
    writer.writeStartElement(listName);
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        writer.writeStartElement(childName);
        writer.writeAttribute(QStringLiteral("lang"), it.key());
        writer.writeCharacters(it.value());
        writer.writeEndElement();
    }
    writer.writeEndElement();
}

void readLocalisedList(QXmlStreamReader& reader, const QString& childName, QMap<QString, QString>& entries)
{
    while (reader.readNextStartElement()) {
        if (reader.name() == childName && reader.attributes().hasAttribute(QStringLiteral("lang"))) {
            const QString lang = reader.attributes().value(QStringLiteral("lang")).toString();
            // The attribute is fetched before this call, which moves the reader to the child's end
            // tag.
            entries.insert(lang, reader.readElementText());
        } else {
            reader.skipCurrentElement();
        }
    }
}
