/*
 * Picks a preset's texts and icon through fallback chains and fills its parameter stack on demand.
 * The stack starts out null; the accessors and the equality operator go through
 * ensureParamsAreInitialized, which opens the group's file and copies the values of the preset
 * with the same name. Comparing presets or asking for a layer can therefore read a file. Calling
 * initializeParams or copyParams first gives the preset a stack without reading its own file.
 */
#include "presets/Preset.h"

#include "environment/Environment.h"
#include "presets/PresetFile.h"
#include "presets/PresetGroup.h"
#include "presets/PresetIconGenerator.h"

#include <QDebug>
#include <QFile>
#include <QRegularExpression>

bool operator==(const IconRepresentation& a, const IconRepresentation& b)
{
    // Comparing the representation lists of two presets relies on this operator.
    return a.format == b.format && a.data == b.data;
}

QSharedPointer<Preset> makePreset()
{
    // When the last handle is dropped inside a slot of the preset's own signal, the object lives
    // on until control is back in the event loop.
    return QSharedPointer<Preset>(new Preset, &QObject::deleteLater);
}

Preset::Preset()
    : LVVersion(Environment::lvversion())
{
}

Preset::~Preset() = default;

void Preset::setName(const QString& name, QString language)
{
    // Just a null string means the interface language; an empty but non-null one is used as the
    // key itself.
    if (language.isNull())
        language = Environment::languageIsoCode();
    names.insert(language, name);
}

QString Preset::name(QString language) const
{
    // "user" wins even over a language asked for explicitly: with "en" = "Warm" and "user" =
    // "Mine", name("en") gives "Mine". Spaces are trimmed on the way out, while the map keeps
    // them.
    const auto user = names.constFind(QStringLiteral("user"));
    if (user != names.constEnd())
        return user.value().trimmed();
    if (language.isNull())
        language = Environment::languageIsoCode();
    auto it = names.constFind(language);
    if (it != names.constEnd())
        return it.value().trimmed();
    it = names.constFind(QStringLiteral("en"));
    if (it != names.constEnd())
        return it.value().trimmed();
    if (!names.isEmpty())
        return names.constBegin().value().trimmed();
    return QString();
}

QString Preset::description(QString language) const
{
    if (language.isNull())
        language = Environment::languageIsoCode();
    // Here the requested language comes before "user", the reverse of name(), and the text is not
    // trimmed.
    for (const QString& key : {language, QStringLiteral("user"), QStringLiteral("en")}) {
        const auto it = descriptions.constFind(key);
        if (it != descriptions.constEnd())
            return it.value();
    }
    if (!descriptions.isEmpty())
        return descriptions.constBegin().value();
    return QString();
}

QString Preset::descriptionHTML(QString language) const
{
    const QString text = description(language);
    if (text.isEmpty())
        return QString();
    // Every single CR or LF is a break, so CR LF gives two.
    return text.split(QRegularExpression(QStringLiteral("[\\r\\n]"))).join(QStringLiteral("<br>"));
}

void Preset::copyValues(QSharedPointer<Preset> other)
{
    if (!other || other.data() == this)
        return;
    names = other->names;
    descriptions = other->descriptions;
    uid = other->uid;
    LVVersion = other->LVVersion;
    current = other->current;
    readonly = other->readonly;
    readonly4 = other->readonly4;
    readonly5 = other->readonly5;
    // This copies the reference alone; the group is not told of a new member.
    group = other->group;
    system = other->system;
    if (!representations.isSharedWith(other->representations))
        representations = other->representations;
    m_icon = other->m_icon;
    m_autoGenerateIcon = other->m_autoGenerateIcon;
    mapto = other->mapto;
    defaultPresetType = other->defaultPresetType;
    defaultPresetGroupName = other->defaultPresetGroupName;
    defaultPresetName = other->defaultPresetName;
    m_subCategory = other->m_subCategory;
    // When the other preset's stack is still pending, this step loads it from that preset's group
    // file.
    copyParams(other);
}

void Preset::copyParams(QSharedPointer<Preset> other)
{
    if (!other)
        return;
    if (!m_params)
        m_params.reset(defaultParams()); // this preset's own file is not read
    // Tested after the stack is made, so copying a preset onto itself still leaves it with one.
    if (other.data() == this)
        return;
    other->ensureParamsAreInitialized();
    m_params->CopyParams(other->m_params.get());
}

QLMVParams* Preset::defaultParams()
{
    auto* stack = new QLMVParams(4);
    stack->setGradFiltersEnabled(false);
    stack->params[1].bGroupFinishing = false;
    stack->params[2].bGroupFinishing = false;
    return stack;
}

void Preset::initializeParams() const
{
    // Once this has run, ensureParamsAreInitialized returns at once and the file's values are no
    // longer fetched, so it suits a preset whose values are about to be supplied.
    if (!m_params)
        m_params.reset(defaultParams());
}

void Preset::ensureParamsAreInitialized() const
{
    if (m_params)
        return;
    // The default stack comes first so that each way out below leaves a non-null stack, which the
    // accessors dereference without a test.
    m_params.reset(defaultParams());
    // From here on the preset counts as initialised, whatever the file holds.
    const PresetGroup* owner = group.data();
    if (!owner) {
        qWarning() << "Preset::ensureParamsAreInitialized: ungrouped preset" << name()
                   << " has uninitialized params";
        return;
    }
    const QString fileName = owner->fileName();
    PresetFile file = PresetFile::fromFile(fileName, false, false, true);
    // The key is the name as it is now, after fallback and trimming; a preset with no match in the
    // file keeps the default values.
    const QSharedPointer<Preset> found = file.preset(name());
    if (found) {
        // Makes sure the source stack exists before it is dereferenced; if it is already filled,
        // this does nothing.
        found->ensureParamsAreInitialized();
        m_params->CopyParams(found->m_params.get());
    } else {
        qWarning() << "Preset::ensureParamsAreInitialized: preset" << name() << " is not found in group file"
                   << fileName;
    }
    // The groups read from the file are freed by hand, whether or not the preset was found, and
    // after the values have been copied.
    qDeleteAll(file.groups());
}

QLMVParams* Preset::paramsStack()
{
    ensureParamsAreInitialized();
    // The pointer stays valid across copyParams, which overwrites an existing stack in place.
    return m_params.get();
}

const QLMVParams* Preset::paramsStack() const
{
    ensureParamsAreInitialized();
    return m_params.get();
}

LMVParams* Preset::params(int layer)
{
    ensureParamsAreInitialized();
    // The layer is used as an index without a range check, so the caller must pass an existing
    // one.
    return &m_params->params[layer];
}

const LMVParams* Preset::params(int layer) const
{
    ensureParamsAreInitialized();
    return &m_params->params[layer];
}

QIcon Preset::generateIcon(QString highlightColor) const
{
    if (highlightColor.isEmpty())
        highlightColor = QStringLiteral("#46D2F2");
    // Two separate passes let an "svg" entry win wherever it stands: a list of "builtIn" then
    // "svg" uses the second.
    for (const IconRepresentation& r : representations) {
        if (r.format == QLatin1String("svg")) {
            PresetSvgIconGenerator generator(r.data, QSize());
            generator.setHighlightColor(highlightColor);
            return generator.icon();
        }
    }
    for (const IconRepresentation& r : representations) {
        if (r.format == QLatin1String("builtIn")) {
            // The path ends at the first zero byte, so "a.svg" followed by zero padding opens
            // "a.svg". If the file cannot be opened, the generator gets empty data; the name-based
            // icon is not tried.
            const int end = r.data.indexOf('\0');
            const QString path = QString::fromUtf8(end < 0 ? r.data : r.data.left(end));
            QByteArray bytes;
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                bytes = file.readAll();
            PresetSvgIconGenerator generator(bytes, QSize());
            generator.setHighlightColor(highlightColor);
            return generator.icon();
        }
    }
    PresetIconGenerator generator(name(), QSize());
    generator.setHighlightColor(highlightColor);
    return generator.icon();
}

QIcon Preset::icon()
{
    // The icon is kept after its first generation, so a later change of name or representations
    // shows only after clearIcon. With generation off, the result may be a null icon.
    if (m_autoGenerateIcon && m_icon.isNull())
        m_icon = generateIcon(QString());
    return m_icon;
}

IconRepresentation Preset::representationFor(const QString& format) const
{
    for (const IconRepresentation& r : representations) {
        if (r.format == format)
            return r;
    }
    // An empty format tells the caller that nothing matched.
    return IconRepresentation{QString(), QByteArray()};
}

bool operator==(const Preset& a, const Preset& b)
{
    a.ensureParamsAreInitialized();
    b.ensureParamsAreInitialized();
    // Group, system flag, mapping, subcategory, default-preset reference and cached icon are left
    // out of the comparison, and names are compared untrimmed.
    return a.paramsStack()->IsEqual(b.paramsStack()) && a.names == b.names
        && a.representations == b.representations && a.descriptions == b.descriptions && a.uid == b.uid
        && a.LVVersion == b.LVVersion && a.current == b.current && a.readonly == b.readonly;
}

bool operator!=(const Preset& a, const Preset& b) { return !(a == b); }
