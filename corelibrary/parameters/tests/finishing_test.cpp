/*
 * Checks the finishing adjustments, which turn an amount into a 256-entry 8-bit table and run
 * pixels through it. The single-table tests pin exact entries, the limits of the amounts and the
 * shape of the curves; the Bezier tests draw into a table already filled with the identity. Later
 * tests use the settings struct and the pixel calls, and compare some of their results with tables
 * built directly.
 */
#include "parameters/BezierCurve.h"
#include "parameters/FinishingTools.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using Table = std::unique_ptr<uint8_t[]>;

TEST(Finishing, AmountZeroIsIdentityForEveryKind)
{
    for (int kind = 0; kind <= 9; ++kind) {
        Table t(Alloc1DLut8(kind, 0, 50));
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(t[i], i) << "kind " << kind;
    }
}

TEST(Finishing, PowerCurve)
{
    Table bright(Alloc1DLut8(kLut1DPower, 20, 0));
    // The exact value is 191.75 and the table keeps the truncated 191; rounding to nearest would
    // fail here.
    EXPECT_EQ(bright[128], 191); // 255 - 255 * (127/255)^2
    EXPECT_EQ(bright[0], 0);
    EXPECT_EQ(bright[255], 255);
    Table dark(Alloc1DLut8(kLut1DPower, -20, 0));
    EXPECT_EQ(dark[128], 64); // 255 * (128/255)^2
}

TEST(Finishing, PositiveContrast)
{
    Table t200(Alloc1DLut8(kLut1DPositiveContrast, 200, 0));
    Table t300(Alloc1DLut8(kLut1DPositiveContrast, 300, 0));
    Table t0(Alloc1DLut8(kLut1DPositiveContrast, -5, 0));
    for (int i = 0; i < 256; ++i) {
        // Amount 200 moves each entry twice the distance from i to gPositiveContrast[i], then
        // clamps to 0..255. Amounts outside the range act as its ends: 300 gives the table of 200,
        // and -5 gives the identity.
        const int expected = std::min(255, std::max(0, i + 2 * (gPositiveContrast[i] - i)));
        EXPECT_EQ(t200[i], expected) << i;
        EXPECT_EQ(t300[i], t200[i]);
        EXPECT_EQ(t0[i], i);
    }
}

TEST(Finishing, ContrastCurveShape)
{
    Table full(Alloc1DLut8(kLut1DContrast, 100, 0));
    Table most(Alloc1DLut8(kLut1DContrast, 99, 0));
    Table half(Alloc1DLut8(kLut1DContrast, 50, 0));
    // Amount 99 blends the full curve with the identity in integers, truncating toward zero: if
    // full[64] were 30, most[64] would be 64 + (99 * -34) / 100 = 31.
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(most[i], i + (99 * (full[i] - i)) / 100) << i;
    EXPECT_NEAR(half[128], 128, 4);
    EXPECT_LT(half[50], 50);
    EXPECT_GT(half[205], 205);
    // An S curve. A column whose stroke pixels all stay below the threshold (a line split evenly
    // between two rows) keeps its identity value, so allow a few such columns.
    int dips = 0;
    for (int i = 1; i < 256; ++i)
        dips += full[i] + 2 < full[i - 1] ? 1 : 0;
    EXPECT_LE(dips, 4);
    EXPECT_LT(full[64], 40);
    EXPECT_GT(full[192], 215);
}

TEST(Finishing, BezierOnTheDiagonalStaysNearIdentity)
{
    uint8_t t[256];
    for (int i = 0; i < 256; ++i)
        t[i] = uint8_t(i);
    drawBezierCurve(t, 0, 0, 1, 1, 0.25f, 0.25f, 0.75f, 0.75f);
    for (int i = 0; i < 256; ++i) {
        EXPECT_LE(t[i], i + 1) << i;
        EXPECT_GE(t[i], i - 1) << i;
    }
}

TEST(Finishing, BezierReachingTheTopFillsTheRest)
{
    uint8_t t[256];
    for (int i = 0; i < 256; ++i)
        t[i] = uint8_t(i);
    // Steep rise to the top edge at x = 0.5.
    drawBezierCurve(t, 0, 0, 0.5f, 1.0f, 0.1f, 0.6f, 0.3f, 1.0f);
    for (int i = 140; i < 256; ++i)
        EXPECT_GE(t[i], 254) << i;
    EXPECT_LT(t[10], 128);
}

TEST(Finishing, GroupOffIsIdentity)
{
    LMVParams p;
    // Clearing the struct leaves bGroupFinishing false, so the exposure of 40 must have no effect
    // until the group is switched on below.
    std::memset(&p, 0, sizeof(p));
    p.bFinishExposure = true;
    p.iFinishExposure = 40;
    Table off(allocFinishing1DLut8(&p, 0, 0, 70));
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(off[i], i);
    p.bGroupFinishing = true;
    Table on(allocFinishing1DLut8(&p, 0, 0, 70));
    Table power(Alloc1DLut8(kLut1DPower, 40, 0));
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(on[i], power[i]);
}

TEST(Finishing, ApplyEV)
{
    std::vector<uint8_t> px = {128, 128, 128, 9};
    applyEV(px.data(), 4, 1, 1, false, false, true, 20);
    applyEV(px.data(), 4, 1, 1, false, false, true, -20);
    EXPECT_EQ(px, (std::vector<uint8_t>{128, 128, 128, 9}));
    applyEV(px.data(), 4, 1, 1, false, false, true, 0);
    EXPECT_EQ(px, (std::vector<uint8_t>{128, 128, 128, 9})) << "the neutral value changes nothing";
    applyEV(px.data(), 4, 1, 1, false, false, true, -1);
    EXPECT_EQ(px, (std::vector<uint8_t>{66, 66, 66, 9})) << "just below neutral still darkens (p = 39 / 20)";
}

TEST(Finishing, ApplyCurvesToPixels)
{
    std::vector<uint8_t> px = {10, 128, 250};
    EXPECT_TRUE(applyFinishingCurves(px.data(), 3, 1, 1, false, false, false, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(px, (std::vector<uint8_t>{10, 128, 250}));
    applyFinishingCurves(px.data(), 3, 1, 1, false, false, false, 20, 0, 0, 0, 0, 0, 0);
    Table power(Alloc1DLut8(kLut1DPower, 20, 0));
    EXPECT_EQ(px, (std::vector<uint8_t>{power[10], power[128], power[250]}));
}

TEST(Finishing, SixteenBitExpansion)
{
    uint8_t id[256];
    for (int i = 0; i < 256; ++i)
        id[i] = uint8_t(i);
    // Samples from 65280 up have the high byte 255, which has no next entry in a 256-entry table,
    // so both sides of that border are tested.
    std::vector<uint16_t> px = {0, 1, 300, 65279, 65280, 65535};
    const std::vector<uint16_t> before = px;
    Apply1DLuts(reinterpret_cast<uint8_t*>(px.data()), 12, 2, 1, true, false, false, id, id, id);
    EXPECT_EQ(px, before);
    Table power(Alloc1DLut8(kLut1DPower, 20, 0));
    // The high byte picks the table entry and the low byte interpolates towards the next. The
    // second sample lies half way between power[128] = 191 and power[129] = 192, giving 256 * 191
    // + 128 = 49024.
    std::vector<uint16_t> one = {128 * 256, 128 * 256 + 128, 0};
    Apply1DLuts(reinterpret_cast<uint8_t*>(one.data()), 6, 1, 1, true, false, false, power.get(), power.get(), power.get());
    EXPECT_EQ(one[0], 256 * power[128]);
    EXPECT_EQ(one[1], 256 * power[128] + 128 * (power[129] - power[128]));
}

} // namespace
