/*
 * Builds looks and look groups from XML or from a folder of lookup-table files, and writes them
 * back as XML. Both routes hash the prefix, relative folder and file name, so one file gets the
 * same identifier either way when prefix and folder agree. The identifier is not written out but
 * worked out again at loading. A group takes each look over in appendLook, which also sets the
 * back reference that filePathinGroup uses for the folder name.
 */
#include "presets/Look.h"

#include "environment/Environment.h"
#include "presets/LocalisedNames.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

// Looks choose the requested language first, unlike presets, which choose "user" first.
QString nameFrom(const QMap<QString, QString>& names, QString language)
{
    if (language.isEmpty())
        language = Environment::languageIsoCode();
    // A key that is present wins even when its text is empty. With "de" and "user" stored, asking
    // for "fr" gives the "user" text.
    for (const QString& key : {language, QStringLiteral("user"), QStringLiteral("en")}) {
        const auto it = names.constFind(key);
        if (it != names.constEnd())
            return it.value();
    }
    // QMap keeps its keys sorted, so this choice does not depend on insertion order: with only
    // "it" and "de" stored, "fr" gives the "de" text.
    return names.isEmpty() ? QString() : names.constBegin().value();
}

QString identifier(const QString& prefix, const QString& relativeFolder, const QString& fileName)
{
    // No separator is put after the prefix: "p", "a/b" and "x.cube" hash as "pa/b/x.cube". The
    // root folder takes no part, so moving the whole tree keeps the identifiers.
    return calculateGuid(prefix + relativeFolder + QLatin1Char('/') + fileName);
}

} // namespace

QString calculateGuid(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

// ---- Look -----------------------------------------------------------------------------------------

QString Look::name(QString language) const { return nameFrom(m_names, language); }

void Look::setName(const QString& name, QString language)
{
    // The same substitution as in nameFrom, so a name set with an empty language is the one name()
    // returns for an empty language while the interface language stays the same.
    if (language.isEmpty())
        language = Environment::languageIsoCode();
    m_names.insert(language, name);
}

QString Look::filePath() const { return Environment::looksLocation() + m_fileName; }

QString Look::filePathWitoutName() const { return Environment::looksLocation(); }

QString Look::filePathinGroup() const
{
    const QString groupName = m_group ? m_group->name(Environment::languageIsoCode()) : QString();
    return Environment::looksLocation() + QStringLiteral("Output/") + groupName + QLatin1Char('/') + m_fileName;
}

Look* Look::fromPath(const QString& rootFolder, const QString& relativeFolder, const QString& fileName,
    const QString& prefix)
{
    Q_UNUSED(rootFolder)
    auto* look = new Look;
    look->m_fileName = fileName;
    look->m_guid = identifier(prefix, relativeFolder, fileName);
    for (const QString& ending : LookGroup::lutExtensions()) {
        // The ending and its dot are cut off in any letter case: "Warm.CUBE" has 9 characters,
        // less 4 and 1 leaves "Warm". A file name without a known ending leaves the look nameless.
        if (fileName.endsWith(QLatin1Char('.') + ending, Qt::CaseInsensitive)) {
            look->m_names.insert(QStringLiteral("user"), fileName.left(fileName.size() - ending.size() - 1));
            break;
        }
    }
    return look;
}

Look* Look::fromXml(QXmlStreamReader& reader, const QString& rootFolder, const QString& relativeFolder,
    const QString& prefix)
{
    auto* look = new Look;
    while (reader.readNextStartElement()) {
        const QStringRef n = reader.name();
        if (n == QLatin1String("names")) {
            look->readNames(reader);
        } else if (n == QLatin1String("filename")) {
            look->m_fileName = reader.readElementText();
            // Without a root folder the file cannot be located, so the identifier stays empty. The
            // element's text is already consumed, so continuing keeps the reader in step.
            if (rootFolder.isEmpty())
                continue;
            const QString path = rootFolder + QLatin1Char('/') + relativeFolder + QLatin1Char('/') + look->m_fileName;
            // A missing file still yields a look, with its names and order but an empty
            // identifier.
            if (QFileInfo::exists(path))
                look->m_guid = identifier(prefix, relativeFolder, look->m_fileName);
            else
                qDebug() << "Cube file not found" << path;
        } else if (n == QLatin1String("order")) {
            bool ok = false;
            const int order = reader.readElementText().toInt(&ok, 10);
            // Text that is not a decimal number leaves the order at its default of -1.
            if (ok)
                look->m_order = order;
        } else {
            reader.skipCurrentElement();
        }
    }
    return look;
}

void Look::toXml(QXmlStreamWriter& writer) const
{
    writer.writeStartElement(QStringLiteral("look"));
    writeNames(writer);
    writer.writeTextElement(QStringLiteral("filename"), m_fileName);
    writer.writeTextElement(QStringLiteral("order"), QString::number(m_order));
    writer.writeEndElement();
}

void Look::readNames(QXmlStreamReader& reader) { readLocalisedList(reader, QStringLiteral("name"), m_names); }

void Look::writeNames(QXmlStreamWriter& writer) const
{
    writeLocalisedList(writer, QStringLiteral("names"), QStringLiteral("name"), m_names);
}

// ---- LookGroup ------------------------------------------------------------------------------------

LookGroup::LookGroup(QObject* parent)
    : ExpandableGroup(parent)
{
    // Registering the pointer type by name lets lookAdded pass through queued connections, which
    // have to store the argument.
    qRegisterMetaType<Look*>("Look*");
}

LookGroup::LookGroup(const QString& name, QObject* parent)
    : LookGroup(parent)
{
    m_names.insert(QStringLiteral("user"), name);
}

// Look is not a QObject, so no parent would free the looks.
LookGroup::~LookGroup() { qDeleteAll(m_looks); }

QStringList LookGroup::lutExtensions()
{
    return {QStringLiteral("3dl"), QStringLiteral("lut"), QStringLiteral("cube"), QStringLiteral("dat"),
        QStringLiteral("davlut"), QStringLiteral("itx"), QStringLiteral("m3d"), QStringLiteral("mga")};
}

QString LookGroup::name(QString language) const { return nameFrom(m_names, language); }

void LookGroup::appendLook(Look* look)
{
    if (!look)
        return;
    // A look must be appended once and to one group only, since the destructor deletes every entry
    // of the list. The back reference is set before the signal so that receivers can already ask
    // the look for its group.
    m_looks.append(look);
    look->setGroup(this);
    emit lookAdded(look);
}

Look* LookGroup::look(const QString& name, const QString& language) const
{
    for (Look* l : m_looks) {
        // Compares the name after fallback, so a look that has just a "user" name is found under
        // whatever language is asked for.
        if (l->name(language) == name)
            return l;
    }
    return nullptr;
}

void LookGroup::removeLook(const QModelIndex& index)
{
    const QVariant data = index.data(Qt::UserRole + 1);
    Look* look = data.canConvert<Look*>() ? data.value<Look*>() : nullptr;
    // The membership test compares pointers without reading the look, so an index carrying another
    // group's look changes nothing here.
    if (!look || !m_looks.contains(look))
        return;
    m_looks.removeAll(look);
    emit lookRemoved(index);
    // Deletion comes last so that directly connected receivers of lookRemoved can still read the
    // look through the index.
    delete look;
}

LookGroup* LookGroup::fromXml(QXmlStreamReader& reader, const QString& rootFolder, const QString& relativeFolder,
    const QString& prefix)
{
    auto* group = new LookGroup;
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("names"))
            group->readNames(reader);
        else if (reader.name() == QLatin1String("look"))
            group->appendLook(Look::fromXml(reader, rootFolder, relativeFolder, prefix));
        else
            reader.skipCurrentElement();
    }
    return group;
}

LookGroup* LookGroup::fromPath(const QString& rootFolder, const QString& relativeFolder, const QString& prefix)
{
    auto* group = new LookGroup;
    // The first path section is dropped from the name: "Looks/Film/Old" gives "Film/Old", while
    // plain "Looks" gives an empty name.
    group->m_names.insert(QStringLiteral("user"),
        relativeFolder.contains(QLatin1Char('/')) ? relativeFolder.section(QLatin1Char('/'), 1, -1) : QString());
    const QString folder = QDir::isAbsolutePath(relativeFolder) ? relativeFolder : QDir(rootFolder).filePath(relativeFolder);
    const QStringList extensions = lutExtensions();
    // Subfolders are not entered, and the iterator promises no sorting, so the looks' order in the
    // group depends on the file system.
    QDirIterator it(folder, QDir::Files);
    while (it.hasNext()) {
        it.next();
        const QString fileName = it.fileName();
        const int dot = fileName.lastIndexOf(QLatin1Char('.'));
        // Just the part after the last dot counts: "film.v2.CUBE" is tested as "cube". Whatever
        // passes here also matches an ending in Look::fromPath and so gets a "user" name.
        if (dot < 0 || !extensions.contains(fileName.mid(dot + 1).toLower()))
            continue;
        group->appendLook(Look::fromPath(rootFolder, relativeFolder, fileName, prefix));
    }
    return group;
}

void LookGroup::toXml(QXmlStreamWriter& writer) const
{
    writer.writeStartElement(QStringLiteral("group"));
    writeNames(writer);
    // Looks are written in list order, which fromXml restores; the stored order number does not
    // sort them here.
    for (const Look* l : m_looks)
        l->toXml(writer);
    writer.writeEndElement();
}

void LookGroup::readNames(QXmlStreamReader& reader) { readLocalisedList(reader, QStringLiteral("name"), m_names); }

void LookGroup::writeNames(QXmlStreamWriter& writer) const
{
    writeLocalisedList(writer, QStringLiteral("names"), QStringLiteral("name"), m_names);
}
