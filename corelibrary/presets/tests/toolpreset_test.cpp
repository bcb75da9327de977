/*
 * Tests presets that hold names and the settings of a single tool, from the factory through
 * writing and reading to comparison. written() and readInto() turn a preset into XML and back, and
 * changeSection() first moves the tool's own fields away from their defaults, so that a round trip
 * has something to lose. The remaining tests read hand-written XML to show what happens with a
 * foreign root, unknown elements and layers that are not named.
 */
#include "PresetManagerTestUtil.h"

#include "presets/ToolPresetKinds.h"

#include <gtest/gtest.h>

using namespace presettest;

namespace {

QString written(const ToolPreset& preset)
{
    QString out;
    QXmlStreamWriter writer(&out);
    preset.write(writer);
    return out;
}

QSharedPointer<ToolPreset> readInto(ToolWidgetType type, const QString& xml)
{
    // The tool type decides the kind of preset; the root element in the XML does not. Types
    // without a kind give a null pointer, so only the five known tools may be passed here.
    QSharedPointer<ToolPreset> preset = ToolPreset::create(type);
    QXmlStreamReader reader(xml);
    preset->read(reader);
    return preset;
}

TEST(ToolPreset, NamePrefersTheUserNameAndIsTrimmed)
{
    QSharedPointer<ToolPreset> p = ToolPreset::create(SelectiveColorToolWidget);
    p->getNames() = {{"en", " Warm "}, {"user", "Mine"}};
    EXPECT_EQ(p->name("de"), "Mine");
    // The new map has no user name and no German one, so English is used, with its outer spaces
    // removed.
    p->getNames() = {{"en", " Warm "}};
    EXPECT_EQ(p->name("de"), "Warm");
    // With neither a user name nor Italian nor English, the first entry in key order is taken:
    // "de" comes before "fr", which gives "A".
    p->getNames() = {{"de", "A"}, {"fr", "B"}};
    EXPECT_EQ(p->name("it"), "A");
    p->setName("Hallo", QString()); // the interface language
    EXPECT_EQ(p->getNames().value("en"), "Hallo");
}

TEST(ToolPreset, FactoryMakesOneKindPerTool)
{
    struct Kind {
        int type;
        const char* root;
    };
    for (const Kind& k : {Kind{8, "MakeupPreset"}, Kind{10, "SelectiveColorPreset"}, Kind{11, "BlackWhiteToolPreset"},
             Kind{12, "GraduatedFilterPreset"}, Kind{13, "FinishingToolsPreset"}}) {
        QSharedPointer<ToolPreset> p = ToolPreset::create(static_cast<ToolWidgetType>(k.type));
        ASSERT_TRUE(p) << k.type;
        EXPECT_EQ(p->rootElementName(), k.root);
        EXPECT_EQ(p->type(), k.type);
        EXPECT_EQ(p->paramsStack()->count(), 4);
        EXPECT_FALSE(p->paramsStack()->gradFiltersEnabled());
        EXPECT_FALSE(p->params(1)->bGroupFinishing);
        EXPECT_FALSE(p->params(2)->bGroupFinishing);
        // An unnamed preset still writes an empty names element, directly followed by the
        // parameters.
        EXPECT_TRUE(written(*p).startsWith(QStringLiteral("<") + k.root + "><names/><params>")); // no declaration
    }
    // None of these numbers has a preset kind. 9 lies between the valid 8 and 10, so checking the
    // outer bounds alone would not be enough.
    for (int other : {0, 9, 14, -1})
        EXPECT_FALSE(ToolPreset::create(static_cast<ToolWidgetType>(other)));
}

// Changes the values of one tool's own section.
void changeSection(ToolWidgetType type, QLMVParams* s)
{
    // A new tool needs a case of its own here. Without one its preset would stay at the defaults,
    // and the last check of EveryKindRoundTrips would fail.
    switch (type) {
    case MakeupToolWidget:
        s->params[0].bGroupMakeup = true;
        s->params[0].bBlush = true;
        s->params[0].iBlush = 33;
        s->params[0].colorBlush = 0xFF102030u;
        break;
    case SelectiveColorToolWidget:
        s->params[0].bSelectiveColor = true;
        s->params[0].bSplitColor = true;
        s->params[0].iSplitColorWarm = 12;
        s->params[0].selectiveColor[5].S = 35;
        break;
    case BlackWhiteToolWidget:
        s->params[0].bSelectiveColor2 = true;
        s->params[0].selectiveColor2[2].L = -20;
        break;
    case GraduatedFilterToolWidget:
        // The graduated filter works on layers 1 and 2, so both get values, with different fields
        // in each to reveal layers that are mixed up.
        s->masks[1].type = MASK_TOP;
        s->masks[1].centerY = 0.25f;
        s->masks[2].type = MASK_RADIAL;
        s->masks[2].invert = true;
        s->params[2].bFinishExposure = true;
        s->params[2].iFinishExposure = -40;
        s->params[1].bBuiltinInLutSky = true;
        s->params[1].iBuiltinInLutSky = 60;
        break;
    case FinishingToolsToolWidget:
        // Finishing tools use layer 3, apart from the layers in which the graduated filter keeps
        // the same kind of fields.
        s->params[3].bFinishBlacks = true;
        s->params[3].iFinishBlacks = -7;
        break;
    }
}

TEST(ToolPreset, EveryKindRoundTrips)
{
    for (ToolWidgetType type : {MakeupToolWidget, SelectiveColorToolWidget, BlackWhiteToolWidget,
             GraduatedFilterToolWidget, FinishingToolsToolWidget}) {
        QSharedPointer<ToolPreset> original = ToolPreset::create(type);
        // The ampersand, the angle brackets and the Chinese text must survive escaping and
        // encoding.
        original->getNames() = {{"en", "Name & <more>"}, {"zh", QString::fromUtf8("名字")}};
        changeSection(type, original->paramsStack());
        const QString xml = written(*original);
        QSharedPointer<ToolPreset> read = readInto(type, xml);
        EXPECT_EQ(read->getNames(), original->getNames()) << type;
        EXPECT_TRUE(read->paramsEqual(original->paramsStack())) << type;
        // Writing the result again must give the same text, which also catches differences that
        // paramsEqual does not look at.
        EXPECT_EQ(written(*read), xml) << type;
        // Shows that the changed section differs from the defaults; otherwise the equality above
        // would hold even if nothing had been read.
        EXPECT_FALSE(ToolPreset::create(type)->paramsEqual(original->paramsStack())) << type;
    }
}

TEST(ToolPreset, ComparesOnlyTheToolsOwnSection)
{
    QSharedPointer<ToolPreset> p = ToolPreset::create(SelectiveColorToolWidget);
    std::unique_ptr<QLMVParams> other(Preset::defaultParams());
    // These values lie outside the selective colour section, so they must not affect the
    // comparison. The hue changed further down lies inside it and must.
    other->params[3].bFinishContrast = true;
    other->params[3].iFinishContrast = 30;
    other->params[0].iTCC = 99;
    EXPECT_TRUE(p->paramsEqual(other.get()));
    other->params[0].selectiveColor[3].H = 10;
    EXPECT_FALSE(p->paramsEqual(other.get()));
}

TEST(ToolPreset, ReadsAnyRootAndPassesOverUnknownElementsWhole)
{
    // Unknown elements are skipped with all they contain, so neither "Hidden" nor the 99 may be
    // picked up, while the siblings behind them are still read. A name without a language is
    // dropped.
    QSharedPointer<ToolPreset> p = readInto(SelectiveColorToolWidget,
        R"(<?xml version="1.0"?><SomethingElse><extra><names><name lang="en">Hidden</name></names></extra>)"
        R"(<names><name>no language</name><name lang="en">Shown</name></names>)"
        R"(<params><unknown><iSplitColorCold>99</iSplitColorCold></unknown><iSplitColorCold>7</iSplitColorCold>)"
        R"(<bSelectiveColor>true</bSelectiveColor></params></SomethingElse>)");
    EXPECT_EQ(p->getNames(), (QMap<QString, QString>{{"en", "Shown"}}));
    EXPECT_EQ(p->params(0)->iSplitColorCold, 7);
    EXPECT_TRUE(p->params(0)->bSelectiveColor);
}

TEST(ToolPreset, GraduatedFilterKeepsALayerTheFileDoesNotName)
{
    QSharedPointer<ToolPreset> p = ToolPreset::create(GraduatedFilterToolWidget);
    // Layer 1 is filled before the read, and the XML names only layer 2. Reading merges into the
    // preset and does not reset it, so these two values must still be there afterwards.
    p->paramsStack()->masks[1].type = MASK_ROUNDRECT;
    p->params(1)->iFinishTint = 11;
    QXmlStreamReader reader(R"(<GraduatedFilterPreset><params><correctionLayer2><mask.type>4</mask.type>)"
                            R"(<odd>1</odd><iFinishTint>-5</iFinishTint></correctionLayer2></params></GraduatedFilterPreset>)");
    p->read(reader);
    EXPECT_EQ(p->paramsStack()->masks[1].type, MASK_ROUNDRECT);
    EXPECT_EQ(p->params(1)->iFinishTint, 11);
    // The 4 in the file stands for MASK_BOTTOM. The unknown element behind it must not stop the
    // tint from being read.
    EXPECT_EQ(p->paramsStack()->masks[2].type, MASK_BOTTOM);
    EXPECT_EQ(p->params(2)->iFinishTint, -5);
}

TEST(BlackWhiteToolPreset, ReadsTheBlockPastAnElementItDoesNotKnow)
{
    // Empty parameters are valid input and leave the preset at its defaults.
    QSharedPointer<ToolPreset> empty = readInto(BlackWhiteToolWidget, "<BlackWhiteToolPreset><params/></BlackWhiteToolPreset>");
    EXPECT_TRUE(empty->paramsEqual(std::unique_ptr<QLMVParams>(Preset::defaultParams()).get()));
    // BlackWhite1 sits inside an unknown element and must be passed over, while BlackWhite3 behind
    // it must be read. Of its seven values the fifth, -5, is H and the last, 15, is L.
    QSharedPointer<ToolPreset> p = readInto(BlackWhiteToolWidget,
        "<BlackWhiteToolPreset><params><first><BlackWhite1>1|2|3|4|5|6|7</BlackWhite1></first>"
        "<bSelectiveColor2>true</bSelectiveColor2><BlackWhite3>10|20|30|40|-5|0|15</BlackWhite3></params>"
        "</BlackWhiteToolPreset>");
    EXPECT_TRUE(p->params(0)->bSelectiveColor2);
    EXPECT_EQ(p->params(0)->selectiveColor2[3].L, 15);
    EXPECT_EQ(p->params(0)->selectiveColor2[3].H, -5);
    EXPECT_NE(p->params(0)->selectiveColor2[1].r, 1); // inside the unknown element: not read
}

} // namespace
