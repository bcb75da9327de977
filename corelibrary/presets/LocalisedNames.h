#pragma once
// Lists of texts by language ("en", "de", ... or "user" for a name the user gave) as preset,
// preset group, tool preset and look files store them: a list element ("names", "descriptions")
// holding one child per entry whose "lang" attribute is the key and whose text is the value.

#include <QMap>
#include <QString>

class QXmlStreamReader;
class QXmlStreamWriter;

// One child per entry, in ascending key order.
void writeLocalisedList(QXmlStreamWriter& writer, const QString& listName, const QString& childName,
    const QMap<QString, QString>& entries);

// Reads the children of the list element the reader stands on into `entries` (a later duplicate
// key replaces an earlier one). A child of another name, or one without "lang", is passed over
// whole, so the rest of the file is read in step.
void readLocalisedList(QXmlStreamReader& reader, const QString& childName, QMap<QString, QString>& entries);
