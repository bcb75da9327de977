/*
 * Defines the kinds of tool preset, each giving the base class its tool type and root element name
 * and filling in the "params" section. The work on single values is left to the static section
 * functions of Preset, so a tool's values are stored in the same form in both sorts of preset. On
 * reading, readChildren steps through the elements and offers each to the section reader of the
 * kind. What one method writes the other must accept, so the two have to be changed together.
 */
#include "presets/ToolPresetKinds.h"

#include "presets/Preset.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <functional>

namespace {

// Hands every child of the element the reader stands on to `take`; a child it does not take is
// passed over with its content, so the children after it are still read.
void readChildren(QXmlStreamReader& reader, const std::function<bool(QXmlStreamReader&)>& take)
{
    // The callback has to keep to a contract: after returning true it must have consumed the child
    // up to its end tag, and before returning false it must not have moved the reader. Otherwise
    // the skip would drop the wrong element or the loop would stop early.
    while (reader.readNextStartElement()) {
        if (!take(reader))
            reader.skipCurrentElement();
    }
}

// The last of the four default layers, 0 to 3. Writing and reading share this constant so that the
// values return to the layer they came from.
const int kFinishingLayer = 3;

} // namespace

MakeupToolPreset::MakeupToolPreset(QObject* parent)
    : ToolPreset(MakeupToolWidget, QStringLiteral("MakeupPreset"), parent)
{
}

void MakeupToolPreset::serializeParams(QXmlStreamWriter& writer) const { Preset::writeMakeUp(paramsStack(), writer); }

void MakeupToolPreset::deserializeParams(QXmlStreamReader& reader)
{
    // The lambda captures this but runs only during the call, so it cannot outlive the preset.
    readChildren(reader, [this](QXmlStreamReader& r) { return Preset::readMakeUp(paramsStack(), r); });
}

SelectiveColorToolPreset::SelectiveColorToolPreset(QObject* parent)
    : ToolPreset(SelectiveColorToolWidget, QStringLiteral("SelectiveColorPreset"), parent)
{
}

void SelectiveColorToolPreset::serializeParams(QXmlStreamWriter& writer) const
{
    Preset::writeSelectiveColor(paramsStack(), writer);
}

void SelectiveColorToolPreset::deserializeParams(QXmlStreamReader& reader)
{
    readChildren(reader, [this](QXmlStreamReader& r) { return Preset::readSelectiveColor(paramsStack(), r); });
}

BlackWhiteToolPreset::BlackWhiteToolPreset(QObject* parent)
    : ToolPreset(BlackWhiteToolWidget, QStringLiteral("BlackWhiteToolPreset"), parent)
{
}

void BlackWhiteToolPreset::serializeParams(QXmlStreamWriter& writer) const
{
    Preset::writeBlackWhite(paramsStack(), writer);
}

void BlackWhiteToolPreset::deserializeParams(QXmlStreamReader& reader)
{
    readChildren(reader, [this](QXmlStreamReader& r) { return Preset::readBlackWhite(paramsStack(), r); });
}

GraduatedFilterToolPreset::GraduatedFilterToolPreset(QObject* parent)
    : ToolPreset(GraduatedFilterToolWidget, QStringLiteral("GraduatedFilterPreset"), parent)
{
}

// Both layers are written whether or not they have a mask, unlike in a correction preset, where a
// layer with MASK_NONE is left out. The LUT is likewise written for both.
void GraduatedFilterToolPreset::serializeParams(QXmlStreamWriter& writer) const
{
    for (int layer = 1; layer <= 2; ++layer) {
        writer.writeStartElement(QStringLiteral("correctionLayer%1").arg(layer));
        Preset::writeMask(paramsStack(), writer, layer);
        Preset::writeFinishingTools(paramsStack(), writer, layer);
        Preset::writeLut(paramsStack(), writer, layer);
        writer.writeEndElement();
    }
}

void GraduatedFilterToolPreset::deserializeParams(QXmlStreamReader& reader)
{
    readChildren(reader, [this](QXmlStreamReader& r) {
        // The layer comes from the element name, so "correctionLayer2" fills layer 2 even if it
        // stands first. For another name the lambda returns false without moving the reader, and
        // the outer readChildren skips that element.
        int layer = 0;
        if (r.name() == QLatin1String("correctionLayer1"))
            layer = 1;
        else if (r.name() == QLatin1String("correctionLayer2"))
            layer = 2;
        else
            return false;
        QLMVParams* stack = paramsStack();
        // The inner pass runs to the end tag of the layer element, which makes it right to report
        // the element as taken. Within it the mask, finishing tools and LUT may come in any order.
        readChildren(r, [stack, layer](QXmlStreamReader& c) {
            return Preset::readFinishingTools(stack, c, layer) || Preset::readLut(stack, c, layer)
                || Preset::readMask(stack, c, layer);
        });
        return true;
    });
}

FinishingToolsToolPreset::FinishingToolsToolPreset(QObject* parent)
    : ToolPreset(FinishingToolsToolWidget, QStringLiteral("FinishingToolsPreset"), parent)
{
}

void FinishingToolsToolPreset::serializeParams(QXmlStreamWriter& writer) const
{
    // The section stands directly inside "params" with no layer element around it, so the file
    // does not name a layer and the reader has to supply the same one.
    Preset::writeFinishingTools(paramsStack(), writer, kFinishingLayer);
}

void FinishingToolsToolPreset::deserializeParams(QXmlStreamReader& reader)
{
    readChildren(reader,
        [this](QXmlStreamReader& r) { return Preset::readFinishingTools(paramsStack(), r, kFinishingLayer); });
}
