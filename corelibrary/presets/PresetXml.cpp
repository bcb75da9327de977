// The "profile" element of a preset: reading, migration of old versions and writing in the
// layout of the preset's version.

#include "presets/Preset.h"

#include "environment/Environment.h"
#include "presets/LocalisedNames.h"

#include <QCoreApplication>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

// The readers of current, readonly, readonly4 and readonly5 compare with this text exactly, so
// "True" or "1" there reads as false. Only bGroupFinishing is lowered before the comparison.
const QString kTrue = QStringLiteral("true");
const QString kFalse = QStringLiteral("false");

QString boolText(bool v) { return v ? kTrue : kFalse; }

// Takes a whole decimal number or nothing: "12" gives 12, while "12px", "1.5", an empty text and a
// value beyond the int range all give 0. An unreadable LVVersion therefore becomes 0 and goes
// through the migration at the end of fromXml.
int intOf(const QString& text)
{
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    return ok ? v : 0;
}

} // namespace

// Expects the reader on the profile start element and walks its children up to the matching end
// tag. Each branch has to consume its child completely, because a leftover end tag would be taken
// for the end of the profile. A preset comes back even when reading failed, so the caller must
// look at the reader's error state before using it.
QSharedPointer<Preset> Preset::fromXml(QXmlStreamReader& reader, bool deferParams, bool system, double withIcons)
{
    QSharedPointer<Preset> preset = makePreset();
    // With deferred parameters the stack is not set up here, which is why the redeye, correction
    // and correctionLayer branches below skip their elements instead of storing into it.
    if (!deferParams)
        preset->initializeParams();
    preset->system = system;
    // The number serves only as a switch here: 0.0 drops the icons, while 0.5 and 1.0 keep them
    // alike.
    const bool keepIcons = withIcons != 0.0;

    while (reader.readNextStartElement()) {
        // This refers to text owned by the reader and is valid only until the reader moves on. A
        // branch may use it to choose or to compute an argument, but not after it has read the
        // element.
        const QStringRef n = reader.name();
        if (n == QLatin1String("name")) {
            // The single name shares the map with the localised ones from "names", under the key
            // "user"; a second "name" element replaces the first.
            preset->names.insert(QStringLiteral("user"), reader.readElementText());
        } else if (n == QLatin1String("names")) {
            preset->readNames(reader);
        } else if (n == QLatin1String("description")) {
            preset->descriptions.insert(QStringLiteral("user"), reader.readElementText());
        } else if (n == QLatin1String("descriptions")) {
            preset->readDescriptions(reader);
        } else if (n == QLatin1String("uid")) {
            preset->uid = intOf(reader.readElementText());
        } else if (n == QLatin1String("defaultPreset")) {
            preset->readDefaultPreset(reader);
        } else if (n == QLatin1String("current")) {
            preset->current = reader.readElementText() == kTrue;
        } else if (n == QLatin1String("redeye")) {
            if (deferParams)
                reader.skipCurrentElement();
            else
                preset->m_params->params[0].iRedEye = intOf(reader.readElementText());
        } else if (n == QLatin1String("readonly")) {
            preset->readonly = reader.readElementText() == kTrue;
        } else if (n == QLatin1String("readonly4")) {
            preset->readonly4 = reader.readElementText() == kTrue;
        } else if (n == QLatin1String("readonly5")) {
            preset->readonly5 = reader.readElementText() == kTrue;
        } else if (n == QLatin1String("LVVersion")) {
            preset->LVVersion = intOf(reader.readElementText());
        } else if (n == QLatin1String("correction")) {
            if (deferParams)
                reader.skipCurrentElement();
            else
                preset->readCorrection(reader);
        } else if (n == QLatin1String("correctionLayer1") || n == QLatin1String("correctionLayer2")
            || n == QLatin1String("correctionLayer3")) {
            // The layer number is the last character of the element name, so "correctionLayer2"
            // gives 2. It is worked out before the call, while the name is still valid.
            if (deferParams)
                reader.skipCurrentElement();
            else
                preset->readCorrectionLayer(reader, n.right(1).toInt());
        } else if (n == QLatin1String("icons")) {
            preset->readIcons(reader, keepIcons);
        } else if (n == QLatin1String("mapto")) {
            preset->mapto = intOf(reader.readElementText());
        } else {
            reader.skipCurrentElement();
        }
    }

    // This waits until all children are read, since LVVersion may follow the flags and parameters
    // it affects; writeVersion2 puts it after readonly, for example. Up to version 5 the readonly
    // element's own value is overridden, while readonly4 and readonly5 stay as read.
    if (preset->LVVersion <= 5) {
        preset->readonly = true;
        if (!deferParams && preset->m_params) {
            LMVParams& p = preset->m_params->params[0];
            // In the old layout each of the two effects had its own group switch; now both share
            // bGroupSkintone. An effect whose old group was off must be cleared first, or the
            // shared group would bring it to life. With bInfrared on, bGroupSkin off, and
            // bSkinDepth and bGroupTone on, the result is bInfrared off, bSkinDepth on and
            // bGroupSkintone on. The shared switch has to be computed last, from the two reduced
            // values.
            p.bInfrared = p.bInfrared && p.bGroupSkin;
            p.bSkinDepth = p.bSkinDepth && p.bGroupTone;
            p.bGroupSkintone = p.bSkinDepth || p.bInfrared;
        }
    }
    // A version above the program's own is reported through the reader, as there is no other error
    // channel. An earlier parse error is kept, because raising a new one would replace its
    // message.
    if (preset->LVVersion > Environment::lvversion() && !reader.hasError())
        reader.raiseError(QCoreApplication::translate("Preset", "Skipping Too New Preset"));
    return preset;
}

void Preset::readNames(QXmlStreamReader& reader) { readLocalisedList(reader, QStringLiteral("name"), names); }

void Preset::readDescriptions(QXmlStreamReader& reader)
{
    readLocalisedList(reader, QStringLiteral("description"), descriptions);
}

void Preset::readDefaultPreset(QXmlStreamReader& reader)
{
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("type")) {
            // The type is matched without regard to case. "none", which writeDefaultPreset can
            // produce, matches neither branch and leaves defaultPresetType unchanged.
            const QString type = reader.readElementText().toLower();
            if (type == QLatin1String("system"))
                defaultPresetType = System;
            else if (type == QLatin1String("custom"))
                defaultPresetType = Custom;
        } else if (reader.name() == QLatin1String("groupName")) {
            defaultPresetGroupName = reader.readElementText();
        } else if (reader.name() == QLatin1String("presetName")) {
            defaultPresetName = reader.readElementText();
        } else {
            reader.skipCurrentElement();
        }
    }
}

// The stack is initialised here too, so the method does not depend on fromXml having done it. A
// layer outside 1 to count - 1 is skipped whole, which leaves the reader on the element's end tag,
// where the caller's loop expects it: with three layers in the stack, layer 3 is passed over.
void Preset::readCorrectionLayer(QXmlStreamReader& reader, int layer)
{
    initializeParams();
    QLMVParams* stack = m_params.get();
    if (layer < 1 || layer >= stack->count()) {
        reader.skipCurrentElement();
        return;
    }
    while (reader.readNextStartElement()) {
        // The readers are asked in turn and the first one to take the child ends the chain, so a
        // child is not read twice. Since each child is offered to all three until one takes it,
        // the sections may come in a different order from the one writeCorrectionLayer uses.
        if (readFinishingTools(stack, reader, layer) || readLut(stack, reader, layer)
            || readMask(stack, reader, layer))
            continue;
        if (reader.name() == QLatin1String("bGroupFinishing"))
            stack->params[layer].bGroupFinishing = reader.readElementText().toLower() == kTrue;
        else
            reader.skipCurrentElement(); // unknown children are passed over whole
    }
}

// Icons that are not wanted, or have no format attribute, are still consumed, so that the elements
// after "icons" are read in step.
void Preset::readIcons(QXmlStreamReader& reader, bool keep)
{
    while (reader.readNextStartElement()) {
        if (keep && reader.name() == QLatin1String("icon")
            && reader.attributes().hasAttribute(QStringLiteral("format"))) {
            // The format has to be fetched first: reading the text moves the reader to the end
            // tag, where the attributes are gone.
            const QString format = reader.attributes().value(QStringLiteral("format")).toString();
            const QByteArray data = QByteArray::fromBase64(reader.readElementText().toUtf8());
            representations.append(IconRepresentation{format, data});
        } else {
            reader.skipCurrentElement();
        }
    }
}

// The parameters may still be missing after a deferred read, and the writers below dereference the
// stack, so it is set up first. Versions 2 to 6 keep their own layout and number; a preset of
// version 4 is written as 4 again.
void Preset::toXml(QXmlStreamWriter& writer, bool writable) const
{
    ensureParamsAreInitialized();
    if (LVVersion == 2)
        writeVersion2(writer, writable);
    else if (LVVersion >= 3 && LVVersion <= 6)
        writeVersion3Plus(writer, writable, LVVersion);
    else
        // Versions 0 and 1 only come from damaged files; they were migrated on reading, so they
        // are stored in the current layout.
        writeVersion3Plus(writer, writable, Environment::lvversion());
}

// The oldest layout has room for one name and one description, so name() and description() choose
// among the localised texts. No default preset and no icons are written.
void Preset::writeVersion2(QXmlStreamWriter& writer, bool writable) const
{
    const LMVParams& p = m_params->params[0];
    writer.writeStartElement(QStringLiteral("profile"));
    writer.writeTextElement(QStringLiteral("name"), name(QString()));
    writer.writeTextElement(QStringLiteral("description"), description(QString()));
    writer.writeTextElement(QStringLiteral("uid"), QString::number(uid));
    writer.writeTextElement(QStringLiteral("current"), boolText(current));
    // This layout stores red eye as 0 or 1 with the eye group already applied: iRedEye 3 gives 1
    // with bGroupEyes on and 0 with it off. The later layout writes the raw number.
    writer.writeTextElement(QStringLiteral("redeye"), QString::number(p.iRedEye != 0 && p.bGroupEyes ? 1 : 0));
    writer.writeTextElement(QStringLiteral("readonly"), boolText(writable ? false : readonly));
    writer.writeTextElement(QStringLiteral("LVVersion"), QString::number(2));
    writeCorrectionVersion2(writer);
    writer.writeEndElement();
}

void Preset::writeVersion3Plus(QXmlStreamWriter& writer, bool writable, int version) const
{
    writer.writeStartElement(QStringLiteral("profile"));
    writeNames(writer);
    writeDescriptions(writer);
    writer.writeTextElement(QStringLiteral("uid"), QString::number(uid));
    writeDefaultPreset(writer);
    writer.writeTextElement(QStringLiteral("current"), boolText(current));
    writer.writeTextElement(QStringLiteral("redeye"), QString::number(m_params->params[0].iRedEye));
    // The lock state comes from readonly5 and goes into the newest flag the version has, while the
    // older flags are set to true. For version 4 with readonly5 false that gives readonly true and
    // readonly4 false. Version 6 and later layouts get no flag at all. A writable copy clears only
    // the newest flag.
    const QString v = boolText(writable ? false : readonly5);
    if (version == 3) {
        writer.writeTextElement(QStringLiteral("readonly"), v);
    } else if (version == 4) {
        writer.writeTextElement(QStringLiteral("readonly"), kTrue);
        writer.writeTextElement(QStringLiteral("readonly4"), v);
    } else if (version == 5) {
        writer.writeTextElement(QStringLiteral("readonly"), kTrue);
        writer.writeTextElement(QStringLiteral("readonly4"), kTrue);
        writer.writeTextElement(QStringLiteral("readonly5"), v);
    }
    writer.writeTextElement(QStringLiteral("LVVersion"), QString::number(version));
    writeCorrection(writer);
    // Layer 0 gets no correctionLayer element, and a layer without a mask is left out whatever its
    // other values are. fromXml recognises only the numbers 1 to 3.
    for (int n = 1; n < m_params->count(); ++n) {
        if (m_params->masks[n].type != MASK_NONE)
            writeCorrectionLayer(writer, n);
    }
    writeIcons(writer);
    writer.writeEndElement();
}

void Preset::writeNames(QXmlStreamWriter& writer) const
{
    writeLocalisedList(writer, QStringLiteral("names"), QStringLiteral("name"), names);
}

void Preset::writeDescriptions(QXmlStreamWriter& writer) const
{
    writeLocalisedList(writer, QStringLiteral("descriptions"), QStringLiteral("description"), descriptions);
}

void Preset::writeDefaultPreset(QXmlStreamWriter& writer) const
{
    writer.writeStartElement(QStringLiteral("defaultPreset"));
    const char* type = defaultPresetType == None ? "none" : (defaultPresetType == System ? "system" : "custom");
    writer.writeTextElement(QStringLiteral("type"), QString::fromLatin1(type));
    writer.writeTextElement(QStringLiteral("groupName"), defaultPresetGroupName);
    writer.writeTextElement(QStringLiteral("presetName"), defaultPresetName);
    writer.writeEndElement();
}

void Preset::writeCorrectionLayer(QXmlStreamWriter& writer, int layer) const
{
    ensureParamsAreInitialized();
    writer.writeStartElement(QStringLiteral("correctionLayer%1").arg(layer));
    writeFinishingTools(m_params.get(), writer, layer);
    // The LUT is written for the first layer only, though readCorrectionLayer accepts one in any
    // layer it reads.
    if (layer == 1)
        writeLut(m_params.get(), writer, layer);
    writeMask(m_params.get(), writer, layer);
    writer.writeTextElement(QStringLiteral("bGroupFinishing"), boolText(m_params->params[layer].bGroupFinishing));
    writer.writeEndElement();
}

// The counterpart of readIcons. The outer element is written even when the list is empty, which is
// also the result for a preset that was read without its icons.
void Preset::writeIcons(QXmlStreamWriter& writer) const
{
    writer.writeStartElement(QStringLiteral("icons"));
    for (const IconRepresentation& r : representations) {
        writer.writeStartElement(QStringLiteral("icon"));
        writer.writeAttribute(QStringLiteral("format"), r.format);
        writer.writeCharacters(QString::fromLatin1(r.data.toBase64()));
        writer.writeEndElement();
    }
    writer.writeEndElement();
}
