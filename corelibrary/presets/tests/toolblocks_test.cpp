/*
 * Tests the Preset functions that read and write single tool sections as XML. A reader is given
 * one element and reports whether it took it, changing the parameter stack on the way; a writer's
 * elements are collected into a string and compared as text. The two colour index values differ
 * from the rest: they are kept in the application settings, so they outlive the stack of the test
 * that read them.
 */
#include "PresetTestUtil.h"

#include <QSettings>

#include <gtest/gtest.h>

using namespace presettest;

namespace {

// Offers one element to a reader and reports whether it took it.
bool offer(const std::function<bool(QLMVParams*, QXmlStreamReader&)>& readerFn, QLMVParams* stack, const QString& xml)
{
    QXmlStreamReader reader(xml);
    // The section readers expect to stand on the start tag of the element, so the stream is moved
    // there first.
    reader.readNextStartElement();
    return readerFn(stack, reader);
}

TEST(ToolBlocks, SelectiveColorRanges)
{
    QLMVParams s(4);
    auto rd = [](QLMVParams* st, QXmlStreamReader& r) { return Preset::readSelectiveColor(st, r); };
    EXPECT_TRUE(offer(rd, &s, QStringLiteral("<SelectiveColor3>10|-20|30|-40|5|-6|7</SelectiveColor3>")));
    const LMVP_SELECTIVECOLOR& c = s.params[0].selectiveColor[3];
    EXPECT_EQ(c.r, 10);
    EXPECT_EQ(c.a, -20);
    EXPECT_EQ(c.L, 7);
    // Three values instead of seven are still taken, but the range falls back to zeros: the 10 and
    // the 7 read before must not remain.
    EXPECT_TRUE(offer(rd, &s, QStringLiteral("<SelectiveColor3>1|2|3</SelectiveColor3>")));
    EXPECT_EQ(c.r, 0);
    EXPECT_EQ(c.L, 0);
    // The suffix must be a digit of an existing range. Both the letter A and the number 8 make the
    // reader decline the element.
    EXPECT_FALSE(offer(rd, &s, QStringLiteral("<SelectiveColorA>1|2|3|4|5|6|7</SelectiveColorA>")));
    EXPECT_FALSE(offer(rd, &s, QStringLiteral("<SelectiveColor8>1|2|3|4|5|6|7</SelectiveColor8>")));
    // The seven fields are joined in the order of their declaration, and values such as 337 or
    // -100 are written unchanged.
    EXPECT_EQ(Preset::writeSelectiveColorBlock(LMVP_SELECTIVECOLOR{337, 352, 7, 22, 0, -100, 0}),
        QStringLiteral("337|352|7|22|0|-100|0"));
}

TEST(ToolBlocks, IndexSettingTravelsWithThePreset)
{
    QLMVParams s(4);
    auto rd = [](QLMVParams* st, QXmlStreamReader& r) { return Preset::readSelectiveColor(st, r); };
    // The index goes to the application settings instead of the stack, and the writer below gives
    // the same 3 back.
    EXPECT_TRUE(offer(rd, &s, QStringLiteral("<iSelectiveColorIndex>3</iSelectiveColorIndex>")));
    EXPECT_EQ(QSettings().value(QStringLiteral("SelectiveColorIndex")).toInt(), 3);
    const QString xml = write([&](QXmlStreamWriter& w) { Preset::writeSelectiveColor(&s, w); });
    EXPECT_TRUE(xml.contains(QStringLiteral("<iSelectiveColorIndex>3</iSelectiveColorIndex>")));
    auto bw = [](QLMVParams* st, QXmlStreamReader& r) { return Preset::readBlackWhite(st, r); };
    EXPECT_TRUE(offer(bw, &s, QStringLiteral("<iBlackWhiteIndex>5</iBlackWhiteIndex>")));
    EXPECT_TRUE(offer(bw, &s, QStringLiteral("<BlackWhite2>1|2|3|4|5|6|7</BlackWhite2>")));
    // S is the sixth of the seven fields, so the text 1 to 7 puts 6 there. Black and white uses
    // selectiveColor2, an array separate from the one for selective colour.
    EXPECT_EQ(s.params[0].selectiveColor2[2].S, 6);
    const QString bwXml = write([&](QXmlStreamWriter& w) { Preset::writeBlackWhite(&s, w); });
    EXPECT_TRUE(bwXml.contains(QStringLiteral("<iBlackWhiteIndex>5</iBlackWhiteIndex>")));
    EXPECT_FALSE(bwXml.contains(QStringLiteral("bGroupBlackWhite"))); // partner mode only
}

TEST(ToolBlocks, MakeUp)
{
    QLMVParams s(4);
    // With the group off, the tool's own switch is written as false even though bSkinToning is
    // true.
    s.params[0].bGroupMakeup = false;
    s.params[0].bSkinToning = true;
    s.params[0].eSkinToningMode = 0;
    const QString xml = write([&](QXmlStreamWriter& w) { Preset::writeMakeUp(&s, w); });
    EXPECT_TRUE(xml.contains(QStringLiteral("<fbSkinToningOn>false</fbSkinToningOn>")));
    // The mode is shifted by one in the file: 0 in memory is written as 1, and reading 1 below
    // gives 0 again.
    EXPECT_TRUE(xml.contains(QStringLiteral("<fbSkinToningMode>1</fbSkinToningMode>")));
    // Colours are written as unsigned decimal numbers; this one is larger than a signed 32-bit
    // integer can hold.
    EXPECT_TRUE(xml.contains(QStringLiteral("<colorSkinToning>4294294697</colorSkinToning>")));
    auto rd = [](QLMVParams* st, QXmlStreamReader& r) { return Preset::readMakeUp(st, r); };
    EXPECT_TRUE(offer(rd, &s, QStringLiteral("<fbSkinToningMode>1</fbSkinToningMode>")));
    EXPECT_EQ(s.params[0].eSkinToningMode, 0);
    // A negative number cannot be an unsigned colour. The element still counts as taken, and the
    // colour ends up as 0.
    EXPECT_TRUE(offer(rd, &s, QStringLiteral("<colorBlush>-4</colorBlush>")));
    EXPECT_EQ(s.params[0].colorBlush, 0u);
}

TEST(ToolBlocks, MaskOnlyForLayersAboveZero)
{
    QLMVParams s(4);
    EXPECT_FALSE(Preset::readMask(&s, *std::make_unique<QXmlStreamReader>(QStringLiteral("<mask.type>3</mask.type>")), 0));
    // The capitals check that the boolean is read without regard to case.
    QXmlStreamReader r(QStringLiteral("<mask.invert>TRUE</mask.invert>"));
    r.readNextStartElement();
    EXPECT_TRUE(Preset::readMask(&s, r, 2));
    EXPECT_TRUE(s.masks[2].invert);
    // The invert flag is set by now, but a layer without a mask type writes no mask elements, so
    // the flag alone is not saved.
    EXPECT_TRUE(write([&](QXmlStreamWriter& w) { Preset::writeMask(&s, w, 2); }).isEmpty()); // MASK_NONE
    s.masks[2].type = MASK_RADIAL;
    s.masks[2].centerX = 0.25f;
    const QString xml = write([&](QXmlStreamWriter& w) { Preset::writeMask(&s, w, 2); });
    // Only the part before mask.width is compared, which fixes the order of the first four
    // elements. The 0.25 was set above, while 0.5 is the default for centerY.
    EXPECT_EQ(xml.left(xml.indexOf(QStringLiteral("<mask.width>"))),
        QStringLiteral("<mask.type>2</mask.type><mask.invert>true</mask.invert><mask.centerX>0.25</mask.centerX>"
                       "<mask.centerY>0.5</mask.centerY>"));
}

TEST(ToolBlocks, FinishingAndLutRowsInOrder)
{
    QLMVParams s(4);
    s.params[1].iFinishTemp = -12;
    const QString fin = write([&](QXmlStreamWriter& w) { Preset::writeFinishingTools(&s, w, 1); });
    // The value -12 is written although its switch is false, so turning a finishing tool off does
    // not lose its setting.
    EXPECT_TRUE(fin.startsWith(QStringLiteral("<bFinishTemp>false</bFinishTemp><iFinishTemp>-12</iFinishTemp>")));
    EXPECT_TRUE(fin.endsWith(QStringLiteral("<iFinishContrast>0</iFinishContrast>")));
    const QString lut = write([&](QXmlStreamWriter& w) { Preset::writeLut(&s, w, 1); });
    // The "<" at the end makes sure that the value stops there and does not merely begin this way.
    EXPECT_TRUE(lut.contains(QStringLiteral("<guidBuiltinInlutFoliageGreen>7215dd55be396c262099798f7d37f084<")));
    QXmlStreamReader r(QStringLiteral("<iFinishWhites>44</iFinishWhites>"));
    r.readNextStartElement();
    // The last argument selects the layer, so the value must arrive in params[3].
    EXPECT_TRUE(Preset::readFinishingTools(&s, r, 3));
    EXPECT_EQ(s.params[3].iFinishWhites, 44);
}

} // namespace
