/*
 * Turns a preset file into groups and loose presets and writes them back. fromFile walks the XML
 * once, sorting "group" and "profile" elements into the two lists and dropping groups whose
 * detection model cannot be used. save() first makes sure that all parameters are present and
 * plausible, and only then opens the target. Groups are held as plain pointers that are not
 * deleted here, while loose presets are shared.
 */
#include "presets/PresetFile.h"

#include "environment/Environment.h"
#include "presets/PresetGroup.h"

#include <QDebug>
#include <QFile>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <memory>

namespace {

// Groups tied to a scene-detection model stay only while that model can be used.
bool groupStays(const PresetGroup* group)
{
    // A group without a uuid is tied to no model and stays, even on a system without an engine.
    if (group->uuid().isEmpty())
        return true;
    if (Environment::aiEngine() == nullptr)
        return false;
    bool ok = false;
    // A uuid that is not a decimal number is looked up as id 0.
    int id = group->uuid().toInt(&ok, 10);
    if (!ok)
        id = 0;
    if (!Environment::protectedKmfProductID(id).isEmpty())
        return Environment::hasModelForSDuid(id);
    return true;
}

} // namespace

// Parsing stops at the first XML error, and what was read before it is still returned. An empty
// loadedPath() in the result tells that the file could not be opened.
PresetFile PresetFile::fromFile(const QString& path, bool deferParams, bool system, bool withIcons)
{
    PresetFile result;
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return result;
    result.m_loadedPath = path;

    QXmlStreamReader reader(&file);
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringRef name = reader.name();
        if (name == QLatin1String("profiles"))
            continue; // entered; a nested root is entered as well
        if (name == QLatin1String("group")) {
            // The smart pointer deletes the group when parsing fails or the group is dropped;
            // release() below passes it to the list, and so to the caller.
            std::unique_ptr<PresetGroup> group(PresetGroup::fromXml(reader, deferParams, system, withIcons));
            if (reader.hasError()) {
                qDebug() << "   Error Type:" << static_cast<int>(reader.error());
                qDebug() << " Error String:" << reader.errorString();
                qDebug() << "  Line Number:" << reader.lineNumber();
                qDebug() << "Column Number:" << reader.columnNumber();
                qDebug() << " Char. Offset:" << reader.characterOffset();
                break;
            }
            if (groupStays(group.get())) {
                group->setFileName(path);
                result.m_groups.append(group.release());
            }
        } else if (name == QLatin1String("profile")) {
            // Loose presets are read with their parameters at once, whatever deferParams says.
            const QSharedPointer<Preset> preset = Preset::fromXml(reader, false, system, withIcons ? 1.0 : 0.0);
            if (reader.hasError())
                break;
            result.m_ungrouped.append(preset);
        } else {
            // Skips the whole subtree, so a "group" nested in an unknown element is not picked up.
            reader.skipCurrentElement();
        }
    }
    return result;
}

bool PresetFile::save(const QString& path, bool writable) const
{
    // Must run before the comparison below, which looks at the parameters of each grouped preset.
    for (PresetGroup* group : m_groups)
        group->ensureParamsAreInitialized();
    for (const QSharedPointer<Preset>& p : m_ungrouped)
        p->ensureParamsAreInitialized();

    std::unique_ptr<QLMVParams> defaults(Preset::defaultParams());
    for (PresetGroup* group : m_groups) {
        for (const QSharedPointer<Preset>& p : group->presets()) {
            // A single grouped preset that equals the defaults refuses the whole file. This
            // happens before the target is opened, so the old file remains. Loose presets are not
            // compared.
            if (p->paramsStack()->IsEqual(defaults.get())) {
                qWarning() << QStringLiteral(
                    "PresetFile::save: saving failed because preset '%1' contains default-initialized params")
                                  .arg(p->name(QString()));
                return false;
            }
        }
    }

    // Other programs read this folder at any time: the document goes to a temporary file beside
    // the target and replaces it in one rename, only when every byte was written.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning() << "PresetFile::save: cannot open" << path << "for writing:" << file.errorString();
        return false;
    }
    QXmlStreamWriter writer(&file);
    writer.setAutoFormatting(false);
    writer.writeStartDocument();
    writer.writeStartElement(profilesElementName());
    for (PresetGroup* group : m_groups)
        group->toXml(writer, writable);
    for (const QSharedPointer<Preset>& p : m_ungrouped)
        p->toXml(writer, writable);
    writer.writeEndElement();
    writer.writeEndDocument();
    // writeEndDocument already ends the document with a line break.
    if (writer.hasError()) {
        // Discards the temporary file, leaving the target as it was.
        file.cancelWriting();
        qWarning() << "PresetFile::save: writing" << path << "failed:" << file.errorString();
        return false;
    }
    // The rename happens here; returning without a commit would lose the new document.
    if (!file.commit()) {
        qWarning() << "PresetFile::save: writing" << path << "failed:" << file.errorString();
        return false;
    }
    return true;
}

QSharedPointer<Preset> PresetFile::preset(const QString& name) const
{
    const QString language = Environment::languageIsoCode(); // reads the settings store: once
    // Loose presets come before grouped ones, and within each list the first match is returned.
    for (const QSharedPointer<Preset>& p : m_ungrouped) {
        if (p->name(language) == name)
            return p;
    }
    for (PresetGroup* group : m_groups) {
        if (const QSharedPointer<Preset> p = group->preset(name, language))
            return p;
    }
    return QSharedPointer<Preset>();
}

void PresetFile::removeUngroupedPreset(const QString& name)
{
    for (int i = 0; i < m_ungrouped.size(); ++i) {
        // Compares the name for an empty language, unlike preset(), which uses the interface
        // language, so a name found there need not match here. Only the first match is removed.
        if (m_ungrouped.at(i)->name(QString()) == name) {
            m_ungrouped.removeAt(i);
            return;
        }
    }
}

void PresetFile::removePreset(const QString& name)
{
    for (int i = 0; i < m_ungrouped.size(); ++i) {
        if (m_ungrouped.at(i)->name(QString()) == name) {
            m_ungrouped.removeAt(i);
            // A loose match ends the search, and groups stay untouched.
            return;
        }
    }
    // Otherwise each group that knows the name loses the one preset its lookup returns.
    for (PresetGroup* group : m_groups) {
        if (const QSharedPointer<Preset> p = group->preset(name, QString()))
            group->removePreset(p);
    }
}

// The caller owns the new group. It shares the preset objects with this file, so a change to one
// shows in both.
PresetGroup* PresetFile::ungroupedAsGroup(const QString& name) const
{
    auto* group = new PresetGroup(QString());
    group->setName(name, QStringLiteral("user"));
    group->setPresets(m_ungrouped);
    return group;
}
