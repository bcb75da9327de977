// Runs of text elements that carry the settings of one editing tool: finishing tools, built-in
// lookup tables, the layer mask, selective colour, black and white, make-up.

#include "presets/Preset.h"

#include "environment/Environment.h"
#include "parameters/ParamUtils.h"

#include <QSettings>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cstdio>

namespace {

// Reads and writes the settings of single tools as flat XML text elements, one element to a
// setting. A caller offers the current element to a reader. The reader takes its text and returns
// true if the name is its own; otherwise it returns false without moving the XML reader, so the
// element can be offered to the next one. Finishing tools, lookup tables and masks are driven by
// tables shared by both directions and work on a given layer, while selective colour, black and
// white and make-up use layer 0 only.
const QString kTrue = QStringLiteral("true");
const QString kFalse = QStringLiteral("false");

// Writes exactly the two words that boolOf understands.
QString boolText(bool v) { return v ? kTrue : kFalse; }
// Case does not matter, but only the word itself counts: "TRUE" gives true, while "1" and an empty
// text give false.
bool boolOf(const QString& t) { return t.toLower() == kTrue; }
// Text that is not a decimal number, or does not fit into an int, gives 0 and not an error, so a
// damaged element does not stop the reading of a preset.
int intOf(const QString& t)
{
    bool ok = false;
    const int v = t.toInt(&ok, 10);
    return ok ? v : 0;
}
// Used for the colours, whose values may go beyond the signed range: 4278190080 is read in full
// here, while intOf would return 0 for it. A negative number gives 0.
uint32_t uintOf(const QString& t)
{
    bool ok = false;
    const uint v = t.toUInt(&ok, 10);
    return ok ? v : 0u;
}
// QString converts in the C locale, so the decimal sign is a point whatever the user's language,
// matching what decimalText writes.
float floatOf(const QString& t)
{
    bool ok = false;
    const float v = t.toFloat(&ok);
    return ok ? v : 0.0f;
}
// Six significant digits, so a value may come back slightly rounded: 0.12345678 is written as
// 0.123457. Large values take the exponent form, which floatOf reads as well.
QString decimalText(float v) { return QString::number(static_cast<double>(v), 'g', 6); }

// Ties an element name to a member of LMVParams. isBool tells which of the two member pointers is
// set; the other is null and must not be used.
struct BoolIntRow {
    const char* name;
    bool isBool;
    bool LMVParams::*flag;
    int32_t LMVParams::*value;
};

// The order of the rows is the order in which the elements are written; reading goes by name and
// does not depend on it. A new row is enough to have a setting both read and written.
const BoolIntRow kFinishingRows[] = {
    {"bFinishTemp", true, &LMVParams::bFinishTemp, nullptr},
    {"iFinishTemp", false, nullptr, &LMVParams::iFinishTemp},
    {"bFinishTint", true, &LMVParams::bFinishTint, nullptr},
    {"iFinishTint", false, nullptr, &LMVParams::iFinishTint},
    {"bFinishExposure", true, &LMVParams::bFinishExposure, nullptr},
    {"iFinishExposure", false, nullptr, &LMVParams::iFinishExposure},
    {"bFinishBlacks", true, &LMVParams::bFinishBlacks, nullptr},
    {"iFinishBlacks", false, nullptr, &LMVParams::iFinishBlacks},
    {"bFinishShadows", true, &LMVParams::bFinishShadows, nullptr},
    {"iFinishShadows", false, nullptr, &LMVParams::iFinishShadows},
    {"bFinishHighlights", true, &LMVParams::bFinishHighlights, nullptr},
    {"iFinishHighlights", false, nullptr, &LMVParams::iFinishHighlights},
    {"bFinishWhites", true, &LMVParams::bFinishWhites, nullptr},
    {"iFinishWhites", false, nullptr, &LMVParams::iFinishWhites},
    {"bFinishSaturation", true, &LMVParams::bFinishSaturation, nullptr},
    {"iFinishSaturation", false, nullptr, &LMVParams::iFinishSaturation},
    {"bFinishVibrancy", true, &LMVParams::bFinishVibrancy, nullptr},
    {"iFinishVibrancy", false, nullptr, &LMVParams::iFinishVibrancy},
    {"bFinishContrast", true, &LMVParams::bFinishContrast, nullptr},
    {"iFinishContrast", false, nullptr, &LMVParams::iFinishContrast},
};

// Selects the text conversion and, with it, which of the three member pointers of a LutRow is
// valid.
enum class LutForm { Bool, Int, Guid };
// Exactly the pointer named by form is set in a row, the other two are null. A row whose form and
// pointer disagree would make readLut and writeLut go through a null member pointer.
struct LutRow {
    const char* name;
    LutForm form;
    bool LMVParams::*flag;
    int32_t LMVParams::*value;
    LMV_GUID LMVParams::*guid;
};

// The spelling of the names, including the small l in the guid rows, is part of the file format
// and has to stay as it is for existing presets to be read.
const LutRow kLutRows[] = {
    {"bBuiltinInLutSky", LutForm::Bool, &LMVParams::bBuiltinInLutSky, nullptr, nullptr},
    {"iBuiltinInLutSky", LutForm::Int, nullptr, &LMVParams::iBuiltinInLutSky, nullptr},
    {"guidBuiltinInlutSky", LutForm::Guid, nullptr, nullptr, &LMVParams::guidBuiltinInlutSky},
    {"bBuiltinInLutFoliage", LutForm::Bool, &LMVParams::bBuiltinInLutFoliage, nullptr, nullptr},
    {"iBuiltinInLutFoliageGreen", LutForm::Int, nullptr, &LMVParams::iBuiltinInLutFoliageGreen, nullptr},
    {"guidBuiltinInlutFoliageGreen", LutForm::Guid, nullptr, nullptr, &LMVParams::guidBuiltinInlutFoliageGreen},
    {"iBuiltinInLutFoliageBrown", LutForm::Int, nullptr, &LMVParams::iBuiltinInLutFoliageBrown, nullptr},
    {"guidBuiltinInlutFoliageBrown", LutForm::Guid, nullptr, nullptr, &LMVParams::guidBuiltinInlutFoliageBrown},
};

struct MaskRow {
    const char* name;
    float LMVMask::*value; // null for type and invert
};

// The two rows without a member pointer are not floats and are told apart by name in readMask and
// writeMask. A further row with a null pointer would be treated there as invert, so it needs a
// branch of its own.
const MaskRow kMaskRows[] = {
    {"mask.type", nullptr},
    {"mask.invert", nullptr},
    {"mask.centerX", &LMVMask::centerX},
    {"mask.centerY", &LMVMask::centerY},
    {"mask.width", &LMVMask::width},
    {"mask.height", &LMVMask::height},
    {"mask.radius", &LMVMask::radius},
    {"mask.feather", &LMVMask::feather},
    {"mask.angle", &LMVMask::angle},
    {"mask.transparency", &LMVMask::transparency},
};

// A key that was never stored gives 0.
int settingsIndex(const char* key)
{
    return QSettings().value(QLatin1String(key), 0).toInt();
}

// Every preset read carries both indexes, and each change of the settings store rewrites and
// flushes its file; storing only a different value keeps reading a large preset file off the disk.
void setSettingsIndex(const char* key, int value)
{
    QSettings settings;
    const QLatin1String name(key);
    const QVariant stored = settings.value(name);
    // The validity check tells a missing key from a stored 0: with nothing stored, an index of 0
    // is still written once.
    if (stored.isValid() && stored.toInt() == value)
        return;
    settings.setValue(name, value);
}

// A range element "<prefix>d", d a digit 0..7; -1 when the name is not one.
int rangeIndex(const QStringRef& name, const QLatin1String& prefix)
{
    // The check for an empty name keeps the access to the last character below in range.
    if (!name.startsWith(prefix) || name.isEmpty())
        return -1;
    const QChar last = name.at(name.size() - 1);
    // With the prefix "BlackWhite", "BlackWhite7" gives 7, while "BlackWhite8" and "BlackWhiteX"
    // give -1.
    if (last < QLatin1Char('0') || last > QLatin1Char('7'))
        return -1;
    return last.unicode() - '0';
}

} // namespace

// The order of the seven numbers is the format that readSelectiveColorBlock expects; both have to
// change together. Values of 10, 0, 0, 0, 0, -5 and 0 become "10|0|0|0|0|-5|0".
QString Preset::writeSelectiveColorBlock(const LMVP_SELECTIVECOLOR& b)
{
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7").arg(b.r).arg(b.a).arg(b.m).arg(b.p).arg(b.H).arg(b.S).arg(b.L);
}

void Preset::readSelectiveColorBlock(LMVP_SELECTIVECOLOR& b, const char* text)
{
    int v[7] = {0, 0, 0, 0, 0, 0, 0};
    // Returns how many numbers were read in a row from the start, or a negative value for empty
    // text. Null text is counted as 0 numbers.
    const int n = text ? std::sscanf(text, "%d|%d|%d|%d|%d|%d|%d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]) : 0;
    // All or nothing: "10|20|30" yields three numbers, and the block becomes all zeros instead of
    // a mix of read and missing values.
    if (n < 7) {
        b = LMVP_SELECTIVECOLOR{0, 0, 0, 0, 0, 0, 0};
        return;
    }
    b = LMVP_SELECTIVECOLOR{v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
}

bool Preset::readFinishingTools(QLMVParams* stack, QXmlStreamReader& reader, int layer)
{
    // A layer outside the stack is refused before the element is touched, so the XML reader stays
    // where it was.
    if (!stack || layer < 0 || layer >= stack->count())
        return false;
    const QStringRef name = reader.name();
    for (const BoolIntRow& row : kFinishingRows) {
        if (name == QLatin1String(row.name)) {
            // The text is taken only once the name has matched, because readElementText moves the
            // reader on to the end of the element.
            const QString text = reader.readElementText();
            LMVParams& p = stack->params[layer];
            if (row.isBool)
                p.*row.flag = boolOf(text);
            else
                p.*row.value = intOf(text);
            return true;
        }
    }
    return false;
}

void Preset::writeFinishingTools(const QLMVParams* stack, QXmlStreamWriter& writer, int layer)
{
    // With no stack or a layer outside it nothing is written, the counterpart of the refusal in
    // readFinishingTools.
    if (!stack || layer < 0 || layer >= stack->count())
        return;
    const LMVParams& p = stack->params[layer];
    // Each row is written even when its flag is off, so the amount of a disabled tool survives
    // saving and loading.
    for (const BoolIntRow& row : kFinishingRows)
        writer.writeTextElement(QLatin1String(row.name),
            row.isBool ? boolText(p.*row.flag) : QString::number(p.*row.value));
}

bool Preset::readLut(QLMVParams* stack, QXmlStreamReader& reader, int layer)
{
    if (!stack || layer < 0 || layer >= stack->count())
        return false;
    const QStringRef name = reader.name();
    for (const LutRow& row : kLutRows) {
        if (name == QLatin1String(row.name)) {
            const QString text = reader.readElementText();
            LMVParams& p = stack->params[layer];
            // The form decides both the conversion and the member pointer to go through, and
            // mirrors the switch in writeLut.
            switch (row.form) {
            case LutForm::Bool: p.*row.flag = boolOf(text); break;
            case LutForm::Int: p.*row.value = intOf(text); break;
            case LutForm::Guid: p.*row.guid = guidFromString(text.toUtf8().toStdString()); break;
            }
            return true;
        }
    }
    return false;
}

void Preset::writeLut(const QLMVParams* stack, QXmlStreamWriter& writer, int layer)
{
    if (!stack || layer < 0 || layer >= stack->count())
        return;
    const LMVParams& p = stack->params[layer];
    for (const LutRow& row : kLutRows) {
        QString text;
        switch (row.form) {
        case LutForm::Bool: text = boolText(p.*row.flag); break;
        case LutForm::Int: text = QString::number(p.*row.value); break;
        // The guid passes through a std::string on its way out, as it does in readLut on its way
        // in.
        case LutForm::Guid: text = QString::fromStdString(stringFromGuid(p.*row.guid)); break;
        }
        writer.writeTextElement(QLatin1String(row.name), text);
    }
}

bool Preset::readMask(QLMVParams* stack, QXmlStreamReader& reader, int layer)
{
    // Layer 0's mask is never taken from XML.
    if (!stack || layer < 1 || layer >= stack->count())
        return false;
    const QStringRef name = reader.name();
    // An element that matches no row leaves the mask as it was. Each element sets one field only,
    // so the fields a file does not mention keep the values already in the stack.
    for (const MaskRow& row : kMaskRows) {
        if (name != QLatin1String(row.name))
            continue;
        const QString text = reader.readElementText();
        LMVMask& m = stack->masks[layer];
        if (row.value)
            m.*row.value = floatOf(text);
        else if (name == QLatin1String("mask.type"))
            m.type = intOf(text);
        else
            m.invert = boolOf(text);
        return true;
    }
    return false;
}

void Preset::writeMask(const QLMVParams* stack, QXmlStreamWriter& writer, int layer)
{
    // Layer 0 is left out as in readMask. A layer without a mask writes no elements at all, so
    // loading does not reset a mask that the target stack already has there.
    if (!stack || layer < 1 || layer >= stack->count() || stack->masks[layer].type == MASK_NONE)
        return;
    const LMVMask& m = stack->masks[layer];
    for (const MaskRow& row : kMaskRows) {
        QString text;
        // The float rows go through their pointer; of the two others, the type is written as a
        // number and invert as a word.
        if (row.value)
            text = decimalText(m.*row.value);
        else if (QLatin1String(row.name) == QLatin1String("mask.type"))
            text = QString::number(m.type);
        else
            text = boolText(m.invert);
        writer.writeTextElement(QLatin1String(row.name), text);
    }
}

bool Preset::readSelectiveColor(QLMVParams* stack, QXmlStreamReader& reader)
{
    if (!stack || stack->count() < 1)
        return false;
    LMVParams& p = stack->params[0];
    const QStringRef name = reader.name();
    if (name == QLatin1String("bSelectiveColor")) {
        p.bSelectiveColor = boolOf(reader.readElementText());
    } else if (name == QLatin1String("bGroupSelectiveColor")) {
        p.bGroupSelectiveColor = boolOf(reader.readElementText());
    } else if (name == QLatin1String("bSplitColor")) {
        p.bSplitColor = boolOf(reader.readElementText());
    } else if (name == QLatin1String("iSplitColorCold")) {
        p.iSplitColorCold = intOf(reader.readElementText());
    } else if (name == QLatin1String("iSelectiveColorIndex")) {
        // This index is not part of the parameter stack: it goes to the application's settings, so
        // reading a preset changes a value shared by the whole application.
        setSettingsIndex("SelectiveColorIndex", intOf(reader.readElementText()));
    } else if (name == QLatin1String("iSplitColorWarm")) {
        p.iSplitColorWarm = intOf(reader.readElementText());
    } else {
        // Tried last, after the fixed names. The element "bSelectiveColor2" does not begin with
        // this prefix, so it is refused here and left for readBlackWhite.
        const int i = rangeIndex(name, QLatin1String("SelectiveColor"));
        if (i < 0)
            return false;
        readSelectiveColorBlock(p.selectiveColor[i], reader.readElementText().toUtf8().constData());
    }
    return true;
}

void Preset::writeSelectiveColor(const QLMVParams* stack, QXmlStreamWriter& writer)
{
    if (!stack || stack->count() < 1)
        return;
    const LMVParams& p = stack->params[0];
    writer.writeTextElement(QStringLiteral("bSelectiveColor"), boolText(p.bSelectiveColor));
    writer.writeTextElement(QStringLiteral("bGroupSelectiveColor"), boolText(p.bGroupSelectiveColor));
    writer.writeTextElement(QStringLiteral("bSplitColor"), boolText(p.bSplitColor));
    writer.writeTextElement(QStringLiteral("iSplitColorCold"), QString::number(p.iSplitColorCold));
    // Taken from the application's settings and not from the stack, so the file records the index
    // in effect at the moment of saving.
    writer.writeTextElement(QStringLiteral("iSelectiveColorIndex"), QString::number(settingsIndex("SelectiveColorIndex")));
    writer.writeTextElement(QStringLiteral("iSplitColorWarm"), QString::number(p.iSplitColorWarm));
    // Eight ranges, numbered 0 to 7; the bound has to agree with the digits that rangeIndex
    // accepts.
    for (int i = 0; i < 8; ++i)
        writer.writeTextElement(QStringLiteral("SelectiveColor%1").arg(i), writeSelectiveColorBlock(p.selectiveColor[i]));
}

bool Preset::readBlackWhite(QLMVParams* stack, QXmlStreamReader& reader)
{
    if (!stack || stack->count() < 1)
        return false;
    LMVParams& p = stack->params[0];
    const QStringRef name = reader.name();
    if (name == QLatin1String("bSelectiveColor2")) {
        p.bSelectiveColor2 = boolOf(reader.readElementText());
    } else if (name == QLatin1String("bGroupBlackWhite")) {
        p.bGroupBlackWhite = boolOf(reader.readElementText());
    } else if (name == QLatin1String("iBlackWhiteIndex")) {
        // Goes to the application's settings under its own key, separate from the index of
        // selective colour.
        setSettingsIndex("BlackWhiteIndex", intOf(reader.readElementText()));
    } else {
        const int i = rangeIndex(name, QLatin1String("BlackWhite"));
        if (i < 0)
            return false;
        // The blocks have the same text form as those of selective colour but are stored in
        // selectiveColor2.
        readSelectiveColorBlock(p.selectiveColor2[i], reader.readElementText().toUtf8().constData());
    }
    return true;
}

void Preset::writeBlackWhite(const QLMVParams* stack, QXmlStreamWriter& writer)
{
    if (!stack || stack->count() < 1)
        return;
    const LMVParams& p = stack->params[0];
    writer.writeTextElement(QStringLiteral("bSelectiveColor2"), boolText(p.bSelectiveColor2));
    // Written only under this condition, while readBlackWhite accepts the element in any case.
    // When it is absent from a file, the value in the stack stays as it was.
    if (Environment::isHalcyra())
        writer.writeTextElement(QStringLiteral("bGroupBlackWhite"), boolText(p.bGroupBlackWhite));
    writer.writeTextElement(QStringLiteral("iBlackWhiteIndex"), QString::number(settingsIndex("BlackWhiteIndex")));
    // Always all eight blocks, including those whose values are zero.
    for (int i = 0; i < 8; ++i)
        writer.writeTextElement(QStringLiteral("BlackWhite%1").arg(i), writeSelectiveColorBlock(p.selectiveColor2[i]));
}

bool Preset::readMakeUp(QLMVParams* stack, QXmlStreamReader& reader)
{
    if (!stack || stack->count() < 1)
        return false;
    LMVParams& p = stack->params[0];
    const QStringRef name = reader.name();
    // The element names differ from the member names here, so the pairs have to be kept in step
    // with writeMakeUp by hand. Mode and type count from 1 in the file and from 0 in memory: an
    // element holding 2 is stored as 1.
    if (name == QLatin1String("bGroupMakeup"))
        p.bGroupMakeup = boolOf(reader.readElementText());
    else if (name == QLatin1String("fbSkinToningOn"))
        p.bSkinToning = boolOf(reader.readElementText());
    else if (name == QLatin1String("fbSkinToning"))
        p.iSkinToning = intOf(reader.readElementText());
    else if (name == QLatin1String("fbSkinToningMode"))
        p.eSkinToningMode = intOf(reader.readElementText()) - 1;
    else if (name == QLatin1String("fbSkinToningType"))
        p.eSkinToningType = intOf(reader.readElementText()) - 1;
    else if (name == QLatin1String("fbBlushOn"))
        p.bBlush = boolOf(reader.readElementText());
    else if (name == QLatin1String("fbBlush"))
        p.iBlush = intOf(reader.readElementText());
    else if (name == QLatin1String("colorSkinToning"))
        p.colorSkinToning = uintOf(reader.readElementText());
    else if (name == QLatin1String("colorBlush"))
        p.colorBlush = uintOf(reader.readElementText());
    else
        return false;
    return true;
}

void Preset::writeMakeUp(const QLMVParams* stack, QXmlStreamWriter& writer)
{
    if (!stack || stack->count() < 1)
        return;
    const LMVParams& p = stack->params[0];
    writer.writeTextElement(QStringLiteral("bGroupMakeup"), boolText(p.bGroupMakeup));
    // The two tool switches are written as on only if the make-up group is on as well. With
    // bSkinToning set and bGroupMakeup off the file says false, and after loading the switch
    // itself is off; the amount is written unchanged either way.
    writer.writeTextElement(QStringLiteral("fbSkinToningOn"), boolText(p.bSkinToning && p.bGroupMakeup));
    writer.writeTextElement(QStringLiteral("fbSkinToning"), QString::number(p.iSkinToning));
    // Shifted up by one, undoing the subtraction in readMakeUp: a stored 0 is written as 1.
    writer.writeTextElement(QStringLiteral("fbSkinToningMode"), QString::number(p.eSkinToningMode + 1));
    writer.writeTextElement(QStringLiteral("fbSkinToningType"), QString::number(p.eSkinToningType + 1));
    writer.writeTextElement(QStringLiteral("fbBlushOn"), boolText(p.bBlush && p.bGroupMakeup));
    writer.writeTextElement(QStringLiteral("fbBlush"), QString::number(p.iBlush));
    // Written as a plain unsigned decimal number, which uintOf reads back over the full 32 bits.
    writer.writeTextElement(QStringLiteral("colorSkinToning"), QString::number(p.colorSkinToning));
    writer.writeTextElement(QStringLiteral("colorBlush"), QString::number(p.colorBlush));
}
