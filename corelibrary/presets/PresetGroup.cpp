/*
 * Keeps an ordered list of shared presets under localised names, reads and writes it as one XML
 * element, and answers category lookups by arithmetic on preset uids. Presets enter through adopt,
 * which sets their back pointer and forwards their change signal; removal undoes both. A group may
 * be read with its parameters deferred, so toXml and clone first call ensureParamsAreInitialized,
 * which fetches them from the group's file. In a category group a uid is 1000 times the
 * subcategory plus the root uid: 2003 is subcategory 2 of preset 3.
 */
#include "presets/PresetGroup.h"

#include "environment/Environment.h"
#include "presets/LocalisedNames.h"
#include "presets/PresetFile.h"

#include <QDebug>
#include <QWeakPointer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>

namespace {
const QString kTrue = QStringLiteral("true");
const QString kFalse = QStringLiteral("false");
QString boolText(bool v) { return v ? kTrue : kFalse; }
} // namespace

PresetGroup::PresetGroup(const QString& name)
    : ExpandableGroup(nullptr)
{
    // Registration lets these types travel through queued signal connections; repeating it for
    // each group does no harm.
    qRegisterMetaType<QSharedPointer<Preset>>();
    qRegisterMetaType<QList<QSharedPointer<Preset>>>();
    // An empty name leaves the map empty, which fromXml and clone rely on because they fill in the
    // names afterwards.
    if (!name.isEmpty())
        m_names.insert(QStringLiteral("user"), name);
}

PresetGroup::~PresetGroup() = default;

void PresetGroup::setName(const QString& name, const QString& language) { m_names.insert(language, name); }

// Tries the "user" name, then the wanted language, then English, then the first entry by key, and
// gives an empty string if there are no names. A null language means the interface language. With
// only "de" and "fr" present, asking for "it" returns the "de" name.
QString PresetGroup::name(QString language) const
{
    const auto user = m_names.constFind(QStringLiteral("user"));
    if (user != m_names.constEnd())
        return user.value();
    if (language.isNull())
        language = Environment::languageIsoCode();
    auto it = m_names.constFind(language);
    if (it != m_names.constEnd())
        return it.value();
    it = m_names.constFind(QStringLiteral("en"));
    if (it != m_names.constEnd())
        return it.value();
    if (!m_names.isEmpty())
        return m_names.constBegin().value();
    return QString();
}

void PresetGroup::setCategoryGroup(bool on)
{
    m_categoryGroup = on;
    if (on) {
        // Integer division yields the subcategory: uid 2003 gives 2, uid 7 gives 0. Switching the
        // flag off leaves these values in place.
        for (const QSharedPointer<Preset>& p : m_presets)
            p->setSubCategory(p->uid / 1000);
    }
}

// In a category group only root presets, those with a uid below 1000, are visible.
QList<QSharedPointer<Preset>> PresetGroup::visiblePresets() const
{
    if (!m_categoryGroup)
        return m_presets;
    QList<QSharedPointer<Preset>> out;
    for (const QSharedPointer<Preset>& p : m_presets) {
        if (p->uid < 1000)
            out.append(p);
    }
    return out;
}

// Returns a reference either to the member list or to the caller's storage, so the storage must
// outlive the result. Positions from preset(int) and indexOf refer to this list, whereas
// insertPreset and removePresetAt count in the full one: with uids 1, 1001, 2 and subcategories
// hidden, uid 2 is at 1 here but at 2 there.
const QList<QSharedPointer<Preset>>& PresetGroup::positionList(QList<QSharedPointer<Preset>>& storage) const
{
    if (!Environment::m_hideSubcategoryPresets)
        return m_presets;
    storage = visiblePresets();
    return storage;
}

QSharedPointer<Preset> PresetGroup::preset(const QString& name, const QString& language) const
{
    const QString wanted = name.toLower();
    // Asking the environment for the interface language reads the settings store; once is enough.
    const QString lang = language.isNull() ? Environment::languageIsoCode() : language;
    // Case is ignored, and the first of several presets with the same name wins.
    for (const QSharedPointer<Preset>& p : m_presets) {
        if (p->name(lang).toLower() == wanted)
            return p;
    }
    return QSharedPointer<Preset>();
}

QSharedPointer<Preset> PresetGroup::preset(int index) const
{
    QList<QSharedPointer<Preset>> storage;
    const QList<QSharedPointer<Preset>>& list = positionList(storage);
    if (index < 0 || index >= list.size())
        return QSharedPointer<Preset>();
    return list.at(index);
}

// Compares by value, so an equal copy is found too; removePreset and takePreset look for the very
// same object instead.
int PresetGroup::indexOf(const QSharedPointer<Preset>& preset) const
{
    if (!preset)
        return -1;
    QList<QSharedPointer<Preset>> storage;
    const QList<QSharedPointer<Preset>>& list = positionList(storage);
    for (int i = 0; i < list.size(); ++i) {
        if (*list.at(i) == *preset)
            return i;
    }
    return -1;
}

QSharedPointer<Preset> PresetGroup::presetByGuid(int label) const
{
    // A label without a mapping falls back to the default uid. With 5 mapped to 3, label 5 looks
    // for uid 3 and label 9 for the default. The result is null if no preset has that uid.
    const int uid = m_labelsToUid.value(label, m_defaultUid);
    for (const QSharedPointer<Preset>& p : m_presets) {
        if (p->uid == uid)
            return p;
    }
    return QSharedPointer<Preset>();
}

bool PresetGroup::isRootCategoryPreset(const QSharedPointer<Preset>& preset) const
{
    // Outside category groups there are no subcategories, so any argument counts as root, even
    // null.
    if (!m_categoryGroup)
        return true;
    return preset && preset->uid < 1000;
}

QSharedPointer<Preset> PresetGroup::rootCategoryPreset(const QSharedPointer<Preset>& preset) const
{
    if (!m_categoryGroup || !preset)
        return preset;
    // Uid 2003 leads to 3, and a root leads to itself. If the root is not in the group, the given
    // preset is returned.
    const int root = preset->uid % 1000;
    for (const QSharedPointer<Preset>& p : m_presets) {
        if (p->uid == root)
            return p;
    }
    return preset;
}

QSharedPointer<Preset> PresetGroup::subCategoryPreset(const QSharedPointer<Preset>& preset, int subCategory) const
{
    if (!m_categoryGroup || !preset)
        return preset;
    // For subcategory 2, both uid 3 and uid 1003 lead to 2003; subcategory 0 leads back to the
    // root. A missing variant returns the preset passed in, so callers cannot take a non-null
    // result as proof that it exists.
    const int root = preset->uid < 1000 ? preset->uid : preset->uid % 1000;
    const int target = root + 1000 * subCategory;
    for (const QSharedPointer<Preset>& p : m_presets) {
        if (p->uid == target)
            return p;
    }
    return preset;
}

QList<int> PresetGroup::presetSubcategories(const QSharedPointer<Preset>& preset) const
{
    QList<int> out;
    if (!m_categoryGroup || !preset || preset->uid >= 1000)
        return out;
    // For uid 3, entries 1003 and 2003 give 1 and 2, in list order rather than sorted.
    for (const QSharedPointer<Preset>& p : m_presets) {
        if (p->uid >= 1001 && p->uid % 1000 == preset->uid)
            out.append(p->uid / 1000);
    }
    return out;
}

void PresetGroup::connectPreset(const QSharedPointer<Preset>& preset)
{
    // The connection is stored with the preset itself, so capturing a strong pointer would keep
    // the preset alive for as long as the connection exists.
    const QWeakPointer<Preset> weak = preset;
    connect(preset.data(), &Preset::changed, this, [this, weak]() {
        if (const QSharedPointer<Preset> strong = weak.toStrongRef())
            emit presetChanged(strong);
    });
}

// Without takeOver, a preset that already belongs to a group keeps that owner and is merely listed
// here as well.
void PresetGroup::adopt(const QSharedPointer<Preset>& preset, bool takeOver)
{
    if (takeOver || !preset->group)
        preset->group = this;
    connectPreset(preset);
}

void PresetGroup::insertPreset(const QSharedPointer<Preset>& preset, int index)
{
    if (!preset)
        return;
    const int count = m_presets.size();
    // An index of -1 appends, and others are clamped: with four presets, 9 becomes 4 and -3
    // becomes 0.
    const int pos = index == -1 ? count : std::max(0, std::min(index, count));
    // Done before the signal, so that listeners find the preset's group already set.
    adopt(preset, false);
    m_presets.insert(pos, preset);
    emit presetAdded(preset);
}

void PresetGroup::appendPreset(const QSharedPointer<Preset>& preset) { insertPreset(preset, m_presets.size()); }

void PresetGroup::appendPresets(const QList<QSharedPointer<Preset>>& presets)
{
    for (const QSharedPointer<Preset>& p : presets) {
        if (!p)
            continue;
        adopt(p, false);
        m_presets.append(p);
    }
    // One signal for the whole batch lets a listener save once instead of once per preset. It
    // carries the list as passed in, including null entries that were skipped above.
    emit presetsAdded(presets);
}

void PresetGroup::removePresetAt(int index)
{
    if (index < 0 || index >= m_presets.size())
        return;
    // This copy keeps the preset alive after it leaves the list, through to the last signal.
    const QSharedPointer<Preset> preset = m_presets.at(index);
    // Must come before the removal, while the preset still names its group; the synchroniser
    // depends on that.
    emit presetAboutToBeRemoved(preset);
    m_presets.removeAt(index);
    // A preset that left the group must not go on pointing at it: its later lazy reads would use
    // this group's file, and the group may be deleted while the preset lives on.
    if (preset->group == this && !m_presets.contains(preset)) {
        preset->group = nullptr;
        disconnect(preset.data(), nullptr, this, nullptr);
    }
    emit presetRemoved(preset);
}

void PresetGroup::removePreset(const QSharedPointer<Preset>& preset)
{
    for (int i = 0; i < m_presets.size(); ++i) {
        if (m_presets.at(i).data() == preset.data()) {
            removePresetAt(i);
            return;
        }
    }
}

// Removes the preset without any signal, so no listener writes the group because of it. The back
// pointer and the connection are cleared as in removePresetAt.
void PresetGroup::takePreset(const QSharedPointer<Preset>& preset)
{
    for (int i = 0; i < m_presets.size(); ++i) {
        if (m_presets.at(i).data() == preset.data()) {
            const QSharedPointer<Preset> p = m_presets.takeAt(i);
            p->group = nullptr;
            disconnect(p.data(), nullptr, this, nullptr);
            return;
        }
    }
}

// Replaces the list without a signal. Unlike the insert and append methods, it makes this group
// the owner even of presets that belonged to another.
void PresetGroup::setPresets(const QList<QSharedPointer<Preset>>& presets)
{
    if (!m_presets.isSharedWith(presets))
        m_presets = presets;
    for (const QSharedPointer<Preset>& p : m_presets) {
        if (p)
            adopt(p, true);
    }
}

void PresetGroup::printMap() const { qDebug() << "m_labelsToUid" << m_labelsToUid; }

void PresetGroup::writeNames(QXmlStreamWriter& writer) const
{
    writeLocalisedList(writer, QStringLiteral("names"), QStringLiteral("name"), m_names);
}

QMap<QString, QString> PresetGroup::readNames(QXmlStreamReader& reader) const
{
    QMap<QString, QString> out;
    readLocalisedList(reader, QStringLiteral("name"), out);
    return out;
}

void PresetGroup::toXml(QXmlStreamWriter& writer, bool writable) const
{
    writer.writeStartElement(QStringLiteral("group"));
    if (!m_uuid.isEmpty())
        writer.writeAttribute(QStringLiteral("uuid"), m_uuid);
    // The value -1 stands for no default and is left out of the file.
    if (m_defaultUid != -1)
        writer.writeTextElement(QStringLiteral("default_uid"), QString::number(m_defaultUid));
    writeNames(writer);
    // Must run before the presets are written, or deferred parameters would be missing from the
    // output.
    ensureParamsAreInitialized();
    bool anyOld = false;
    for (const QSharedPointer<Preset>& p : m_presets) {
        p->toXml(writer, writable);
        if (p->readonly || p->LVVersion == 5)
            anyOld = true;
    }
    // Mappings share the element name of presets and must follow them. Reading preset 5 first maps
    // 5 to itself; a later entry mapping 5 to 3 then replaces that.
    for (auto it = m_labelsToUid.constBegin(); it != m_labelsToUid.constEnd(); ++it) {
        writer.writeStartElement(QStringLiteral("profile"));
        writer.writeTextElement(QStringLiteral("uid"), QString::number(it.key()));
        writer.writeTextElement(QStringLiteral("mapto"), QString::number(it.value()));
        writer.writeEndElement();
    }
    // A writable export clears this flag whatever the group says. The other two elements can still
    // be true: an editable group containing one preset with LVVersion 5 writes true, true, false.
    // On reading, fromXml uses just the last of the three.
    const bool R = writable ? false : (m_savedAsReadOnly || m_readOnly);
    const bool A = R || anyOld;
    writer.writeTextElement(QStringLiteral("readonly"), boolText(A));
    writer.writeTextElement(QStringLiteral("readonly4"), boolText(A));
    writer.writeTextElement(QStringLiteral("readonly5"), boolText(R));
    writer.writeEndElement();
}

// The caller owns the returned group, which has no parent. The reader must stand on the group's
// start element. After an XML error in a profile the group is returned partly filled, so the
// caller has to check the reader.
PresetGroup* PresetGroup::fromXml(QXmlStreamReader& reader, bool deferParams, bool system, bool withIcons)
{
    auto* group = new PresetGroup(QString());
    group->m_system = system;
    if (reader.attributes().hasAttribute(QStringLiteral("uuid")))
        group->m_uuid = reader.attributes().value(QStringLiteral("uuid")).toString();
    while (reader.readNextStartElement()) {
        const QString name = reader.name().toString().toLower();
        if (name == QLatin1String("names")) {
            group->m_names = group->readNames(reader);
            // Kept apart from the names in use, so that a later rename does not lose the group's
            // entry in the file.
            group->m_namesInFile = group->m_names;
        } else if (name == QLatin1String("profile")) {
            const QSharedPointer<Preset> p = Preset::fromXml(reader, deferParams, system, withIcons ? 1.0 : 0.0);
            if (reader.hasError())
                break;
            // A negative mapto marks a real preset. Otherwise the element is just a label mapping,
            // and the object read for it is dropped.
            if (p->mapto < 0) {
                group->m_labelsToUid.insert(p->uid, p->uid);
                group->appendPreset(p);
            } else {
                group->m_labelsToUid.insert(p->uid, p->mapto);
            }
        } else if (name == QLatin1String("readonly5")) {
            group->m_readOnly = reader.readElementText().toLower() == kTrue;
        } else if (name == QLatin1String("default_uid")) {
            bool ok = false;
            const int v = reader.readElementText().toInt(&ok, 10);
            // Unreadable text gives 0 rather than -1, so the group then counts as having a
            // default.
            group->m_defaultUid = ok ? v : 0;
        } else {
            // Unknown elements must be consumed whole, or the loop would go on reading inside
            // them.
            reader.skipCurrentElement();
        }
    }
    if (!system)
        group->m_readOnly = false; // only built-in files make a group read-only
    return group;
}

void PresetGroup::ensureParamsAreInitialized() const
{
    bool all = true;
    for (const QSharedPointer<Preset>& p : m_presets) {
        if (!p->areParamsInitialized()) {
            all = false;
            break;
        }
    }
    // Without a file name there is nowhere to read from, so deferred presets stay deferred.
    if (all || m_fileName.isEmpty())
        return;
    PresetFile file = PresetFile::fromFile(m_fileName, false, false, true);
    for (const QSharedPointer<Preset>& p : m_presets) {
        // Presets that already hold parameters may have been edited since the file was read;
        // only the deferred ones take the file's values.
        if (p->areParamsInitialized())
            continue;
        // Presets are matched by display name; one that the file does not contain stays without
        // parameters.
        const QSharedPointer<Preset> found = file.preset(p->name(QString()));
        if (found)
            p->copyParams(found);
    }
    // The groups read here are temporary and are deleted by hand once their parameters have been
    // copied.
    qDeleteAll(file.groups());
}

PresetGroup* PresetGroup::clone()
{
    auto* copy = new PresetGroup(QString());
    copy->m_names = m_names;
    copy->m_readOnly = m_readOnly;
    copy->m_uuid = m_uuid;
    copy->m_defaultUid = m_defaultUid;
    copy->m_labelsToUid = m_labelsToUid;
    // The copy gets no file name and could not load deferred parameters later, so they are fetched
    // now.
    ensureParamsAreInitialized();
    for (const QSharedPointer<Preset>& source : m_presets) {
        QSharedPointer<Preset> p = makePreset();
        p->copyValues(source);
        // Cleared so that appendPreset makes the copy the owner; adopt would otherwise leave an
        // existing group pointer in place.
        p->group = nullptr;
        copy->appendPreset(p);
    }
    return copy;
}

bool PresetGroup::matchesUUIDs(const PresetGroup* other) const
{
    if (!other || m_uuid != other->m_uuid)
        return false;
    // With a default uid any label finds an answer, so equal uuids are enough. Without one, this
    // group's labels must be exactly the other group's preset uids: labels 1, 2, 3 match presets
    // 3, 1, 2. The test is therefore not symmetric.
    if (m_defaultUid >= 0)
        return true;
    QList<int> labels = m_labelsToUid.keys();
    if (other->m_presets.size() != labels.size())
        return false;
    QList<int> uids;
    for (const QSharedPointer<Preset>& p : other->m_presets)
        uids.append(p->uid);
    std::sort(labels.begin(), labels.end());
    std::sort(uids.begin(), uids.end());
    return labels == uids;
}

// Compares names, read-only state and presets by value and in order. The uuid, label map, default
// uid and file name play no part.
bool operator==(const PresetGroup& a, const PresetGroup& b)
{
    if (a.names() != b.names() || a.presets().size() != b.presets().size() || a.isReadOnly() != b.isReadOnly())
        return false;
    const QList<QSharedPointer<Preset>> pa = a.presets();
    const QList<QSharedPointer<Preset>> pb = b.presets();
    for (int i = 0; i < pa.size(); ++i) {
        if (*pa.at(i) != *pb.at(i))
            return false;
    }
    return true;
}
