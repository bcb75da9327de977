/*
 * Pins down the text form of a preset's "correction" element in both directions. Most reading
 * tests build small elements with el, pass them through readCorrection over the default stack and
 * check fields of layer 0. The writing tests set fields, capture the XML and look for exact
 * fragments, and the round trip joins both halves. The expected values therefore record scaling,
 * index shifts and precedence that existing preset files depend on.
 */
#include "PresetTestUtil.h"
#include "../../parameters/tests/EnvironmentGuard.h"

#include "parameters/ParamUtils.h"

#include <gtest/gtest.h>

using namespace presettest;

namespace {

// The text is inserted without escaping, so it must already be valid XML content: el("TCC", "12")
// gives <TCC>12</TCC>.
QString el(const char* name, const char* text) { return QStringLiteral("<%1>%2</%1>").arg(QLatin1String(name), QLatin1String(text)); }

struct BoolCase {
    const char* text;
    bool expected;
};

// Just the word "true" switches on, in any letter case. Spaces are not trimmed and "1" counts as
// false.
TEST(Correction, BooleanForms)
{
    const BoolCase cases[] = {{"true", true}, {"TRUE", true}, {"True", true}, {"1", false}, {"yes", false},
        {"", false}, {" true", false}};
    for (const BoolCase& c : cases) {
        auto p = readCorrection(el("tintOn", c.text));
        EXPECT_EQ(p->params(0)->bAbnormalTintRemoval, c.expected) << c.text;
    }
}

TEST(Correction, NumberForms)
{
    // Several conversions are checked at once: tintScale is a percentage (150 becomes 1.5),
    // skinToneScale is a plain fraction, and fbSmooth accepts "true" as 1. The smoothing mode and
    // lip type are stored one higher than in memory, so "1" reads as 0 and "0" as -1.
    auto p = readCorrection(el("tintScale", "150") + el("fbSmooth", "true") + el("fbSmoothMode", "1")
        + el("fbLipSharpType", "0") + el("skinToneScale", "0.25") + el("inLUT", "0d767528652b0cc648f7a37a8cd24238")
        + el("TCC", "x"));
    const LMVParams* q = p->params(0);
    EXPECT_FLOAT_EQ(q->fTintScale, 1.5f);
    EXPECT_EQ(q->iLumivosmooth, 1);
    EXPECT_EQ(q->eSmoothMode, 0);
    EXPECT_EQ(q->eLipSharpenType, -1);
    EXPECT_FLOAT_EQ(q->fSkinToneScale, 0.25f);
    EXPECT_EQ(stringFromGuid(q->inLUT), "0d767528652b0cc648f7a37a8cd24238");
    // Text that is no number reads as 0, for integers here and for percentages just below.
    EXPECT_EQ(q->iTCC, 0);
    EXPECT_FLOAT_EQ(readCorrection(el("tintScale", "abc"))->params(0)->fTintScale, 0.0f);
    EXPECT_EQ(readCorrection(el("fbSmooth", ""))->params(0)->iLumivosmooth, 1);
    // Negative numbers are kept, not clamped to zero.
    EXPECT_EQ(readCorrection(el("fbSmooth", "-5"))->params(0)->iLumivosmooth, -5);
}

TEST(Correction, WrittenForms)
{
    QSharedPointer<Preset> p = makePreset();
    // Percentages are cut, not rounded: 0.499 is 49.9 percent and is written as 49.
    p->params(0)->fTintScale = 0.499f;
    p->params(0)->eLipSharpenType = 2;
    p->params(0)->fContrast = 0.5f;
    // This field is written as a plain decimal, unlike contrast, where 0.5 becomes 50.
    p->params(0)->shrp_scal_1 = 0.71f;
    p->params(0)->fSharpenRadius = 1.0f;
    const QString xml = write([&](QXmlStreamWriter& w) { p->writeCorrection(w); });
    EXPECT_TRUE(xml.contains(QStringLiteral("<tintScale>49</tintScale>")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<fbLipSharpType>3</fbLipSharpType>")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<contrast>50</contrast>")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<shrp_scal_1>0.71</shrp_scal_1>")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<fSharpenRadius>1</fSharpenRadius>")));
    // The row appears twice in the layout, and the count keeps that from being tidied away.
    EXPECT_EQ(xml.count(QStringLiteral("<fbEyeCircles>")), 2);
    // Layer 0 rows, the selective-colour block, no black-and-white block, the make-up block.
    EXPECT_TRUE(xml.contains(QStringLiteral("<SelectiveColor7>")));
    EXPECT_FALSE(xml.contains(QStringLiteral("<BlackWhite0>")));
    EXPECT_TRUE(xml.endsWith(QStringLiteral("</colorBlush></correction>")));
}

TEST(Correction, PartnerProductWritesTheBlackWhiteBlock)
{
    // The guard has to live through both the writing and the reading back, since the switch to the
    // partner product decides whether the black-and-white block is written.
    paramtest::EnvironmentGuard guard;
    guard.bePartnerProduct();
    QSharedPointer<Preset> p = makePreset();
    p->params(0)->bGroupBlackWhite = true;
    p->params(0)->selectiveColor2[3] = LMVP_SELECTIVECOLOR{1, 2, 3, 4, 5, -6, 7};
    const QString xml = write([&](QXmlStreamWriter& w) { p->writeCorrection(w); });
    // Selective colour, then black and white with its group switch, then make-up.
    const int selective = xml.indexOf(QStringLiteral("<SelectiveColor7>"));
    const int group = xml.indexOf(QStringLiteral("<bGroupBlackWhite>true</bGroupBlackWhite>"));
    const int range = xml.indexOf(QStringLiteral("<BlackWhite3>1|2|3|4|5|-6|7</BlackWhite3>"));
    // The search starts at the range row, so a match is bound to lie behind it.
    const int makeUp = xml.indexOf(QStringLiteral("<bGroupMakeup>"), range);
    // indexOf gives -1 for a missing block, so the chain of comparisons catches an absent block as
    // well as a wrong order.
    EXPECT_GT(selective, 0);
    EXPECT_GT(group, selective);
    EXPECT_GT(range, group);
    EXPECT_GT(makeUp, range);

    // readCorrection adds the outer element itself, so the written one is stripped first: 12
    // characters for the opening tag and 13 for the closing tag.
    auto back = readCorrection(xml.mid(xml.indexOf(QStringLiteral("<correction>")) + 12).chopped(13));
    EXPECT_TRUE(back->params(0)->bGroupBlackWhite);
    EXPECT_EQ(back->params(0)->selectiveColor2[3].S, -6);
}

TEST(Correction, AlternativeNamesYieldToTheCurrentOnes)
{
    // The same pair is read in both orders and gives 2 each time, so precedence goes by element
    // name and not by position. The alternative name counts when it stands alone.
    EXPECT_EQ(readCorrection(el("noiseDetail", "2") + el("noiseDetails", "4"))->params(0)->nr_iDetailOffset, 2);
    EXPECT_EQ(readCorrection(el("noiseDetails", "4") + el("noiseDetail", "2"))->params(0)->nr_iDetailOffset, 2);
    EXPECT_EQ(readCorrection(el("noiseDetails", "4"))->params(0)->nr_iDetailOffset, 4);
    EXPECT_EQ(readCorrection(el("tintMethod", "2") + el("whiteBalanceType", "3"))->params(0)->eTintMode, 2);
    EXPECT_EQ(readCorrection(el("whiteBalanceType", "3"))->params(0)->eTintMode, 3);
}

TEST(Correction, GroupSwitchesDerivedOnlyWithoutGroupRows)
{
    // One group row is enough to stop the deriving: exposureOn is true, yet the tone group stays
    // off because bGroupGradfilter is present.
    auto onlyGrad = readCorrection(el("bGroupGradfilter", "true") + el("exposureOn", "true"));
    EXPECT_FALSE(onlyGrad->params(0)->bGroupTone);
    EXPECT_TRUE(onlyGrad->paramsStack()->gradFiltersEnabled());
    // With no group row, single values switch their groups on; a negative iDeltaB counts as in
    // use.
    auto derived = readCorrection(el("exposureOn", "true") + el("iDeltaB", "-1"));
    EXPECT_TRUE(derived->params(0)->bGroupTone);
    EXPECT_TRUE(derived->params(0)->bGroupQuickCorrect);
    EXPECT_TRUE(derived->params(0)->bGroupDetails); // sharpening and noise are on by default
    auto empty = readCorrection(QString());
    EXPECT_TRUE(empty->params(0)->bGroupTone); // defaults have exposure and contrast on
}

TEST(Correction, DarkSkinFollowsItsStrengthUnlessGiven)
{
    EXPECT_TRUE(readCorrection(el("iDarkSkin", "5"))->params(0)->bDarkSkin);
    // The explicit switch comes first here, so the strength read after it must not turn it back
    // on.
    EXPECT_FALSE(readCorrection(el("bDarkSkin", "false") + el("iDarkSkin", "5"))->params(0)->bDarkSkin);
    EXPECT_FALSE(readCorrection(QString())->params(0)->bDarkSkin);
}

TEST(Correction, UnknownAndMiscasedElementsAreSkippedWhole)
{
    // The unknown element contains a known name, "tcc" differs in letter case, and SelectiveColorX
    // has no number at its end. The values after them still arrive, so skipping must leave the
    // reader at the next sibling.
    auto p = readCorrection(QStringLiteral("<futureTool><a><b>1</b></a><TCC>9</TCC></futureTool>") + el("tcc", "7")
        + el("TCC", "12") + QStringLiteral("<SelectiveColorX>1|2|3|4|5|6|7</SelectiveColorX>") + el("lvOpacity", "80"));
    EXPECT_EQ(p->params(0)->iTCC, 12);
    EXPECT_EQ(p->params(0)->lvOpacity, 80);
}

TEST(Correction, NestedElementInsideAValueStopsReading)
{
    QXmlStreamReader::Error error;
    // A value must be text alone. The child element raises a reader error, which drops the value
    // being read and ends the loop, so TCC keeps its 0 instead of 99.
    auto p = readCorrection(QStringLiteral("<tintOn>tr<x/>ue</tintOn>") + el("TCC", "99") + el("iDarkSkin", "3"), &error);
    EXPECT_NE(error, QXmlStreamReader::NoError);
    EXPECT_EQ(p->params(0)->iTCC, 0); // not read after the error
    EXPECT_FALSE(p->params(0)->bAbnormalTintRemoval);
}

TEST(Correction, RoundTripKeepsValuesWithinTheirTextForms)
{
    QSharedPointer<Preset> a = makePreset();
    LMVParams* q = a->params(0);
    // Written as a whole percentage, 1.234 becomes 123 and returns as 1.23.
    q->fTintScale = 1.234f;
    // As a float, 0.71 lies slightly below its decimal value, so this catches a conversion that
    // would cut 71 percent down to 70.
    q->fContrast = 0.71f;
    q->iStrength = -7;
    q->dp2_fGamma = 1.1791f;
    q->guidBuiltinInlutSky = guidFromString("85eaba65db43927fe36c2f8738025564");
    // With the make-up group off, the skin toning switch set on the next line is written as false.
    q->bGroupMakeup = false;
    q->bSkinToning = true;
    q->selectiveColor[3] = LMVP_SELECTIVECOLOR{1, -2, 3, -4, 5, -6, 7};
    q->colorBlush = 0xFFFD7171u;
    const QString xml = write([&](QXmlStreamWriter& w) { a->writeCorrection(w); });
    QXmlStreamReader reader(xml);
    seek(reader, QStringLiteral("correction"));
    QSharedPointer<Preset> b = makePreset();
    b->readCorrection(reader);
    ASSERT_FALSE(reader.hasError());
    const LMVParams* r = b->params(0);
    EXPECT_FLOAT_EQ(r->fTintScale, 1.23f);
    EXPECT_FLOAT_EQ(r->fContrast, 0.71f);
    EXPECT_EQ(r->iStrength, -7);
    EXPECT_FLOAT_EQ(r->dp2_fGamma, 1.1791f);
    EXPECT_TRUE(r->guidBuiltinInlutSky == q->guidBuiltinInlutSky);
    EXPECT_FALSE(r->bSkinToning); // written combined with its switch by the make-up block
    // The fields are written in declaration order; p is the fourth, hence -4.
    EXPECT_EQ(r->selectiveColor[3].p, -4);
    // The colour uses the top bit, so it must survive as an unsigned 32-bit value.
    EXPECT_EQ(r->colorBlush, 0xFFFD7171u);
}

TEST(Correction, VersionTwoLayout)
{
    QSharedPointer<Preset> p = makePreset();
    LMVParams* q = p->params(0);
    q->fTintScale = 1.5f;
    q->bAbnormalTintRemoval = true;
    // This layout has no group rows, so a group that is off has to show in the single switches:
    // tintOn is written false although its own flag is true.
    q->bGroupColor = false;
    q->iFidelity = 50;
    q->iLightDiffusion = 100;
    q->eSmoothMode = 0;
    q->bUseAutomaticStrengthSelection = true;
    const QString xml = write([&](QXmlStreamWriter& w) { p->writeCorrectionVersion2(w); });
    EXPECT_TRUE(xml.contains(QStringLiteral("<tintScale>100</tintScale>")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<tintOn>false</tintOn>")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<ASSOn>true</ASSOn>")));
    // Fidelity and light diffusion are whole percentages in memory but fractions in this layout:
    // 50 becomes 0.5 and 100 becomes 1.
    EXPECT_TRUE(xml.contains(QStringLiteral("<DCFLevel>0.5</DCFLevel>")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<lightDiffusionLevel>1</lightDiffusionLevel>")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<fbSmoothMode>1</fbSmoothMode>")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<fbCatchlight>50</fbCatchlight><fbCatchlightMode>")));
    EXPECT_FALSE(xml.contains(QStringLiteral("bGroup")));
    // Closing tags are counted, so adding or dropping a row fails here even when no fragment above
    // mentions it.
    EXPECT_EQ(xml.count(QStringLiteral("</")), 61); // 60 rows and the element
}

} // namespace
