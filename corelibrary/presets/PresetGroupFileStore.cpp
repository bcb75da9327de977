/*
 * Edits preset files one group at a time. A file is first read into an outline of its top
 * elements, each kept as XML text, and the group is then looked up there by its names and uuid.
 * Depending on what else the outline holds, the file is written afresh, rewritten around the
 * group, deleted or left alone. The names recorded in the group after a successful write are the
 * key for the next lookup, so they have to follow what the file really holds.
 */
#include "presets/PresetGroupFileStore.h"

#include "environment/Environment.h"
#include "presets/LocalisedNames.h"
#include "presets/PresetFile.h"
#include "presets/PresetFileNameSanitizer.h"
#include "presets/PresetGroup.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QMap>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <memory>

namespace {

// One element at the top of a preset document (a child of "profiles", or the root itself when it
// is a lone "group" or "profile"), kept as the XML text it was read as.
struct Entry {
    bool isGroup = false;
    QMap<QString, QString> names; // groups only
    QString uuid;                 // groups only
    QString xml;
};

// Test `exists` before `readable`: a missing file is also not readable, yet it may be created,
// while an existing unreadable one must be kept. An empty "profiles" element gives a readable
// outline without entries.
struct Outline {
    bool exists = false;
    bool readable = false;
    QList<Entry> entries;
};

// Copies the element the reader stands on, with everything inside it, into `writer`.
void copyElement(QXmlStreamReader& reader, QXmlStreamWriter& writer)
{
    // Counts open elements: for a group with one childless profile inside it runs 1, 2, 1, 0, and
    // the copy ends at the 0.
    int depth = 0;
    do {
        const QXmlStreamReader::TokenType token = reader.tokenType();
        if (token == QXmlStreamReader::StartElement)
            ++depth;
        else if (token == QXmlStreamReader::EndElement)
            --depth;
        // Written before the depth test, so the closing tag is copied too. The reader then stands
        // on that tag, and the caller's `readNextStartElement` moves on to the next sibling.
        writer.writeCurrentToken(reader);
        if (depth == 0)
            return;
        reader.readNext();
    } while (!reader.atEnd() && !reader.hasError());
}

// The group's names as `PresetGroup::readNames` reads them, from the group element's XML.
void readGroupIdentity(Entry& entry)
{
    QXmlStreamReader reader(entry.xml);
    if (!reader.readNextStartElement())
        return;
    entry.uuid = reader.attributes().value(QStringLiteral("uuid")).toString();
    while (reader.readNextStartElement()) {
        // The element name is compared in lower case, so "Names" counts as well. Other children
        // are skipped whole, which keeps names inside the group's presets out of its identity.
        if (reader.name().toString().toLower() != QLatin1String("names")) {
            reader.skipCurrentElement();
            continue;
        }
        // If a group has several such elements, the last one replaces the earlier ones instead of
        // being merged with them.
        entry.names.clear();
        readLocalisedList(reader, QStringLiteral("name"), entry.names);
    }
}

Entry captureEntry(QXmlStreamReader& reader)
{
    Entry entry;
    entry.isGroup = reader.name() == QLatin1String("group");
    QXmlStreamWriter writer(&entry.xml);
    // Must come before `readGroupIdentity`, which parses the text written here. The outer reader
    // cannot go back, so the identity is read in a second pass over the copy.
    copyElement(reader, writer);
    if (entry.isGroup)
        readGroupIdentity(entry);
    return entry;
}

Outline outlineOf(const QString& path)
{
    Outline outline;
    QFile file(path);
    outline.exists = file.exists();
    // A file that is there but cannot be opened leaves with `exists` true and `readable` false,
    // which callers treat like broken XML.
    if (!outline.exists || !file.open(QIODevice::ReadOnly))
        return outline;
    QXmlStreamReader reader(&file);
    if (!reader.readNextStartElement())
        return outline; // empty or not XML: unreadable
    if (reader.name() == QLatin1String("profiles")) {
        while (reader.readNextStartElement())
            outline.entries.append(captureEntry(reader));
    } else {
        // The root is itself the entry. If the file is later rewritten, this entry ends up inside
        // a "profiles" element.
        outline.entries.append(captureEntry(reader));
    }
    // Judged after the reading: an XML error behind the third entry makes the file unreadable
    // although three entries were gathered, so a truncated file is not rewritten from its first
    // part.
    outline.readable = !reader.hasError();
    return outline;
}

// The whole name maps have to be equal, so one additional translation is enough to make two groups
// differ. With duplicates the first match counts; presets outside groups are passed over.
int indexOfGroup(const Outline& outline, const QMap<QString, QString>& names, const QString& uuid)
{
    for (int i = 0; i < outline.entries.size(); ++i) {
        const Entry& e = outline.entries.at(i);
        if (e.isGroup && e.names == names && e.uuid == uuid)
            return i;
    }
    return -1;
}

// The names the group has in its file, which lag behind after a rename. If "Wood" becomes "Oak",
// the file still says "Wood" until `write` has replaced that entry and recorded "Oak". A group
// with no recorded names is looked up by its present ones.
QMap<QString, QString> identityOf(const PresetGroup* group)
{
    const QMap<QString, QString> stored = group->namesInFile();
    return stored.isEmpty() ? group->names() : stored;
}

bool holdsDefaultParams(const PresetGroup* group)
{
    // The comparison below needs loaded parameters, so they are initialised first.
    group->ensureParamsAreInitialized();
    std::unique_ptr<QLMVParams> defaults(Preset::defaultParams());
    for (const QSharedPointer<Preset>& p : group->presets()) {
        if (p->paramsStack()->IsEqual(defaults.get())) {
            qWarning().noquote() << QStringLiteral(
                "PresetFile::save: saving failed because preset '%1' contains default-initialized params")
                                        .arg(p->name(QString()));
            return true;
        }
    }
    return false;
}

// Writes the entries back with `group` at `replace` (or appended when -1); `drop` is left out.
bool rewrite(const QString& path, const Outline& outline, const PresetGroup* group, int replace, int drop)
{
    // Refused before the file is opened. A removal passes no group and skips this check.
    if (group && holdsDefaultParams(group))
        return false;
    // QSaveFile collects the output in a temporary file and replaces the target on `commit`, so
    // leaving early keeps the old content.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning().noquote() << "Preset file" << path << "cannot be written:" << file.errorString();
        return false;
    }
    QXmlStreamWriter writer(&file);
    writer.writeStartDocument();
    writer.writeStartElement(PresetFile::profilesElementName());
    for (int i = 0; i < outline.entries.size(); ++i) {
        // With `drop` at -1 no index matches and nothing is left out.
        if (i == drop)
            continue;
        if (i == replace) {
            group->toXml(writer, true);
            continue;
        }
        // Steps over the start-of-document token to the element itself, so that no second document
        // start lands in the middle of the output.
        QXmlStreamReader reader(outline.entries.at(i).xml);
        while (!reader.atEnd()) {
            if (reader.readNext() == QXmlStreamReader::StartElement) {
                copyElement(reader, writer);
                break;
            }
        }
    }
    if (group && replace < 0)
        group->toXml(writer, true);
    writer.writeEndElement();
    writer.writeEndDocument();
    // A writer error is tested first, since `commit` would otherwise put incomplete XML in place
    // of the old file.
    if (writer.hasError() || !file.commit()) {
        qWarning().noquote() << "Preset file" << path << "could not be written:" << file.errorString();
        return false;
    }
    return true;
}

// Builds the file from this group alone, so whatever else stood at `path` is lost. Callers must
// have checked that nothing else is there.
bool writeAlone(PresetGroup* group, const QString& path)
{
    PresetFile file;
    file.setGroups({group});
    return file.save(path, true);
}

// Compares absolute paths as text; the files need not exist and links are not resolved. An empty
// `a` matches nothing, which is how an omitted `own` stays without effect.
bool sameFile(const QString& a, const QString& b)
{
    return !a.isEmpty() && QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

bool isClaimed(const QString& path, const QStringList& claimed)
{
    for (const QString& c : claimed) {
        if (sameFile(c, path))
            return true;
    }
    return false;
}

// True for files directly in the folder, not for those in its subfolders. Canonical paths see
// through links but are empty for paths that do not exist, and two empty ones would compare equal;
// hence the existence tests and the fallback to cleaned text.
bool inFolder(const QString& path, const QString& folder)
{
    const QFileInfo dir(folder);
    const QString parent = QFileInfo(path).absolutePath();
    if (dir.exists() && QFileInfo(parent).exists())
        return QFileInfo(parent).canonicalFilePath() == dir.canonicalFilePath();
    return QDir::cleanPath(parent) == QDir::cleanPath(dir.absoluteFilePath());
}

QString folderOrDefault(const QString& folder)
{
    return folder.isEmpty() ? Environment::presetsLocation() : folder;
}

} // namespace

QString PresetGroupFileStore::namedFilePath(const QString& folder, const QString& displayName)
{
    QString path = folder;
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path + PresetFileNameSanitizer::sanitizeFileName(displayName) + Environment::presetExtension();
}

QString PresetGroupFileStore::freeFilePath(const PresetGroup* group, const QString& folder,
    const QString& displayName, const QStringList& claimed, const QString& own)
{
    const QString first = namedFilePath(folder, displayName);
    // The extension is cut off so that the number goes in front of it: "Wood.preset" is followed
    // by "Wood (2).preset", then "Wood (3).preset".
    const QString stem = first.left(first.size() - Environment::presetExtension().size());
    for (int n = 1;; ++n) {
        const QString candidate = n == 1 ? first : QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(Environment::presetExtension());
        // Comes before the claims and the look at the disk, as the group's present file would
        // otherwise count as taken.
        if (sameFile(own, candidate))
            return candidate;
        // A claimed path may have no file yet, so the disk alone cannot show that it is taken.
        if (isClaimed(candidate, claimed))
            continue;
        // An unreadable file exists without being readable, so it matches neither way out and the
        // next number is tried.
        const Outline outline = outlineOf(candidate);
        if (!outline.exists)
            return candidate;
        // The same group, written by another program of the family that loaded the same folder.
        if (outline.readable && outline.entries.size() == 1
            && indexOfGroup(outline, group->names(), group->uuid()) == 0)
            return candidate;
    }
}

bool PresetGroupFileStore::write(PresetGroup* group, const QString& folder, const QStringList& claimed)
{
    const QString dir = folderOrDefault(folder);
    // A group that has a file stays in it, whatever `folder` says.
    QString path = group->fileName();
    if (path.isEmpty())
        path = freeFilePath(group, dir, group->name(QString()), claimed);

    const Outline outline = outlineOf(path);
    bool written = false;
    if (outline.exists && !outline.readable) {
        // The new file goes beside the unreadable one. Adding the old path to the claims keeps the
        // search from returning it.
        const QString elsewhere = freeFilePath(group, QFileInfo(path).absolutePath(), group->name(QString()),
            claimed + QStringList(path));
        qWarning().noquote() << "Preset file" << path << "cannot be read; it is kept and the group"
                             << group->name(QString()) << "goes to" << elsewhere;
        path = elsewhere;
        written = writeAlone(group, path);
    } else {
        const int at = indexOfGroup(outline, identityOf(group), group->uuid());
        // A missing file, or one holding just this group, gives 0 and is written whole. Three
        // entries including the group give 2, and it is replaced in place; one foreign entry gives
        // 1 with `at` -1, and the group is appended.
        const int others = outline.entries.size() - (at >= 0 ? 1 : 0);
        written = others == 0 ? writeAlone(group, path) : rewrite(path, outline, group, at, -1);
    }
    // On failure the recorded path and names stay as they were and still describe what is on disk.
    if (!written)
        return false;
    group->setFileName(path);
    group->setNamesInFile(group->names());
    return true;
}

bool PresetGroupFileStore::remove(const PresetGroup* group, const QString& folder)
{
    // A path starting with ":" is a Qt resource compiled into the program, which cannot be
    // deleted.
    const QString path = group->fileName();
    if (path.isEmpty() || path.startsWith(QLatin1Char(':')) || group->isReadOnly())
        return false;
    if (!inFolder(path, folderOrDefault(folder))) {
        qWarning().noquote() << "Preset file" << path << "lies outside the preset folder; it is kept";
        return false;
    }
    const Outline outline = outlineOf(path);
    if (!outline.exists)
        return false;
    if (!outline.readable) {
        qWarning().noquote() << "Preset file" << path << "cannot be read; it is kept";
        return false;
    }
    const int at = indexOfGroup(outline, identityOf(group), group->uuid());
    if (at < 0) {
        // Usually the synchroniser took it out already; otherwise the file changed under us.
        qDebug().noquote() << "Preset file" << path << "does not hold the group" << group->name(QString())
                           << "; it is kept";
        return false;
    }
    // The group was found, so a single entry must be the group itself.
    if (outline.entries.size() == 1) {
        if (!QFile::remove(path)) {
            qWarning().noquote() << "Preset file" << path << "could not be deleted";
            return false;
        }
        return true;
    }
    return rewrite(path, outline, nullptr, -1, at);
}

// An unreadable file gives false, since its other content is unknown.
bool PresetGroupFileStore::holdsOnly(const PresetGroup* group, const QString& path)
{
    const Outline outline = outlineOf(path);
    if (!outline.exists)
        return true;
    return outline.readable && outline.entries.size() == 1 && indexOfGroup(outline, identityOf(group), group->uuid()) == 0;
}

QString PresetGroupFileStore::keepCopy(const QString& path)
{
    QFile source(path);
    if (path.isEmpty() || path.startsWith(QLatin1Char(':')) || !source.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray bytes = source.readAll();
    for (int n = 1;; ++n) {
        const QString candidate = path + (n == 1 ? QStringLiteral(".legacy") : QStringLiteral(".legacy-%1").arg(n));
        QFile existing(candidate);
        if (existing.exists()) {
            // A copy that cannot be opened counts as different, and the next name is tried:
            // ".legacy", then ".legacy-2".
            if (existing.open(QIODevice::ReadOnly) && existing.readAll() == bytes)
                return candidate;
            continue;
        }
        QSaveFile copy(candidate);
        // A short write counts as failure and skips `commit`, so no partial copy appears under the
        // candidate name.
        if (!copy.open(QIODevice::WriteOnly) || copy.write(bytes) != bytes.size() || !copy.commit()) {
            qWarning().noquote() << "The previous version of" << path << "could not be kept as" << candidate;
            return QString();
        }
        return candidate;
    }
}
