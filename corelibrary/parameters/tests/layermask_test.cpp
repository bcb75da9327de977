// Layer masks: the unit mask of each shape with the values the rendering computes, the canvas of
// the crop's aspect with the shape placed, turned and flipped, the full mask over the crop
// rectangle, the threaded blend, and the face-mesh mask record. Where the drawing surface
// resamples (stretched temporary areas, turned canvases) values are checked with a tolerance.
#include "parameters/LayerMasks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Buffer = std::unique_ptr<uint8_t[]>;

LMVMask shape(int32_t type, float w = 0.5f, float h = 0.5f, float feather = 0.0f, float transparency = 0.0f,
              bool invert = false)
{
    return LMVMask{type, 0.5f, 0.5f, w, h, 0.0f, feather, 0.0f, transparency, invert};
}

uint8_t at(const Buffer& b, int width, int x, int y) { return b[size_t(y) * size_t(width) + size_t(x)]; }

bool all(const Buffer& b, size_t n, uint8_t v)
{
    for (size_t i = 0; i < n; ++i)
        if (b[i] != v)
            return false;
    return true;
}

TEST(LayerMasks, UnitMaskFillsAndTransparency)
{
    const size_t n = 1024 * 1024;
    float c = 0;
    const LMVMask allMask = shape(MASK_ALL);
    EXPECT_TRUE(all(Buffer(allocPrimitiveMask(&allMask, 1.0f, &c, 1024)), n, 255));
    const LMVMask quarter = shape(MASK_ALL, 0.5f, 0.5f, 0.0f, 0.25f);
    EXPECT_TRUE(all(Buffer(allocPrimitiveMask(&quarter, 1.0f, &c, 1024)), n, 191)) << "trunc(255 x 0.75)";
    const LMVMask clear = shape(MASK_RADIAL, 0.5f, 0.5f, 0.3f, 1.0f);
    EXPECT_TRUE(all(Buffer(allocPrimitiveMask(&clear, 1.0f, &c, 1024)), n, 255));
    const LMVMask clearInverted = shape(MASK_RADIAL, 0.5f, 0.5f, 0.3f, 1.0f, true);
    EXPECT_TRUE(all(Buffer(allocPrimitiveMask(&clearInverted, 1.0f, &c, 1024)), n, 0));
    const LMVMask none = shape(MASK_NONE);
    EXPECT_TRUE(all(Buffer(allocPrimitiveMask(&none, 1.0f, &c, 1024)), n, 255));
}

TEST(LayerMasks, RadialMaskHasTheComputedRamp)
{
    // Width and height 0.5: c = 0.75 is not above 1, so the circle is drawn at R = 256 straight
    // into the unit mask: 0 within (1 - feather) R of the centre, 255 beyond R, a linear ramp between.
    const float feather = 0.25f;
    const LMVMask m = shape(MASK_RADIAL, 0.5f, 0.5f, feather);
    float c = 0;
    const Buffer unit(allocPrimitiveMask(&m, 1.0f, &c, 1024));
    EXPECT_EQ(c, 1.0f);
    const double R = 256.0, inner = (1.0 - feather) * R;
    for (int d : {0, 100, 191, 192, 200, 230, 255, 256, 300, 511}) {
        const int x = 512 + d, y = 512;
        if (x >= 1024)
            continue;
        const double dist = d;
        const int expected = dist >= R ? 255 : dist <= inner ? 0 : int(255.0 - (R - dist) * 255.0 / (R - inner));
        EXPECT_EQ(at(unit, 1024, x, y), expected) << "distance " << d;
    }
    EXPECT_EQ(at(unit, 1024, 0, 0), 255);
    // An ellipse twice as wide as high, drawn into a taller area and squeezed: wider than high.
    const LMVMask wide = shape(MASK_RADIAL, 0.6f, 0.3f, 0.0f);
    const Buffer e(allocPrimitiveMask(&wide, 1.0f, &c, 1024));
    EXPECT_EQ(c, 1.0f) << "1.5 x the larger side is 0.9: not above 1";
    EXPECT_EQ(at(e, 1024, 512 + 290, 512), 0) << "inside along the wide axis";
    EXPECT_EQ(at(e, 1024, 512, 512 + 180), 255) << "outside along the short axis";
}

TEST(LayerMasks, GradientMasks)
{
    float c = 0;
    // Top, height 0 and feather 0.1 on a square: c = 1.5, rows 0..511 stay 255 and a ramp of
    // trunc(1024 x 0.1 / 1.5) = 68 rows runs down to 0.
    const LMVMask top = shape(MASK_TOP, 0.5f, 0.0f, 0.1f);
    const Buffer t(allocPrimitiveMask(&top, 1.0f, &c, 1024));
    EXPECT_FLOAT_EQ(c, 1.5f);
    EXPECT_EQ(at(t, 1024, 7, 0), 255);
    EXPECT_EQ(at(t, 1024, 7, 511), 255);
    EXPECT_EQ(at(t, 1024, 7, 512), 255);
    EXPECT_EQ(at(t, 1024, 7, 512 + 34), int(255.0 - 34 * 255.0 / 68));
    EXPECT_EQ(at(t, 1024, 7, 512 + 67), int(255.0 - 67 * 255.0 / 68));
    EXPECT_EQ(at(t, 1024, 7, 512 + 68), 0);
    EXPECT_EQ(at(t, 1024, 1000, 1023), 0);
    // Bottom: 0 above its edge row k, ramp to 255 over the feather, 255 below.
    const LMVMask bottom = shape(MASK_BOTTOM, 0.5f, 0.0f, 0.1f);
    const Buffer b(allocPrimitiveMask(&bottom, 1.0f, &c, 1024));
    EXPECT_EQ(at(b, 1024, 3, 0), 0);
    EXPECT_EQ(at(b, 1024, 3, 511 - 68), 0);
    EXPECT_EQ(at(b, 1024, 3, 512), 255);
    EXPECT_EQ(at(b, 1024, 3, 1023), 255);
    // Its edge above the first row: 255 everywhere.
    const LMVMask above = shape(MASK_BOTTOM, 0.5f, -2.0f, 0.1f);
    EXPECT_TRUE(all(Buffer(allocPrimitiveMask(&above, 1.0f, &c, 1024)), 1024 * 1024, 255));
}

TEST(LayerMasks, RoundedRectangleIsClearInsideAndSoftAtItsEdges)
{
    LMVMask m = shape(MASK_ROUNDRECT, 0.6f, 0.4f, 0.05f);
    m.radius = 0.05f;
    float c = 0;
    const Buffer unit(allocPrimitiveMask(&m, 1.0f, &c, 1024));
    EXPECT_EQ(c, 1.0f);
    EXPECT_EQ(at(unit, 1024, 512, 512), 0);
    EXPECT_EQ(at(unit, 1024, 5, 5), 255);
    EXPECT_EQ(at(unit, 1024, 512, 5), 255);
    // Towards the left edge the values rise through the feather (drawn and stretched: monotone
    // within one level of antialiasing).
    const int left = int((0.5 - 0.6 / 2.0) * 1024);
    int previous = 0;
    for (int x = left + 40; x >= left; x -= 4) {
        const int v = at(unit, 1024, x, 512);
        EXPECT_GE(v + 1, previous) << x;
        previous = v;
    }
    EXPECT_GT(previous, 128);
}

TEST(LayerMasks, CanvasSizesPlacementAndCropTurns)
{
    float c = 0;
    const LMVMask all = shape(MASK_ALL);
    const Buffer unit(allocPrimitiveMask(&all, 2.0f, &c, 1024));
    int w = 0, h = 0;
    Buffer canvas(allocUnitMask(&all, unit.get(), 2.0f, c, nullptr, &w, &h, 1024, 2));
    EXPECT_EQ(w, 2048);
    EXPECT_EQ(h, 1024);
    canvas.reset(allocUnitMask(&all, unit.get(), 0.5f, c, nullptr, &w, &h, 1024, 2));
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 2048);

    // A small disc placed at a quarter from the left and a quarter from the bottom.
    LMVMask disc = shape(MASK_RADIAL, 0.2f, 0.2f, 0.0f);
    disc.centerX = 0.25f;
    disc.centerY = 0.25f;
    const Buffer d(allocPrimitiveMask(&disc, 1.0f, &c, 1024));
    canvas.reset(allocUnitMask(&disc, d.get(), 1.0f, c, nullptr, &w, &h, 1024, 2));
    ASSERT_EQ(w, 1024);
    EXPECT_EQ(at(canvas, w, 256, 768), 0) << "the shape's centre: column centerX W, row (1 - centerY) H";
    EXPECT_EQ(at(canvas, w, 768, 256), 255);
    EXPECT_EQ(at(canvas, w, 256, 256), 255);

    // A top gradient on a 2:1 canvas turned by the crop: a quarter turn exchanges the sides and
    // the bright top goes to the left; 450 turns like 90; -90 makes three quarter turns (right).
    const LMVMask top = shape(MASK_TOP, 0.5f, 0.2f, 0.0f);
    const Buffer tu(allocPrimitiveMask(&top, 2.0f, &c, 1024));
    for (const auto& turn : {std::make_pair(90.0f, true), std::make_pair(450.0f, true), std::make_pair(-90.0f, false)}) {
        LMVCropSettings crop{false, false, turn.first, 0.5f, 0.5f, 1.0f, 1.0f, 0.0f};
        canvas.reset(allocUnitMask(&top, tu.get(), 2.0f, c, &crop, &w, &h, 1024, 2));
        ASSERT_EQ(w, 1024) << turn.first;
        ASSERT_EQ(h, 2048) << turn.first;
        const int brightSide = turn.second ? 20 : 1000, darkSide = turn.second ? 1000 : 20;
        EXPECT_EQ(at(canvas, w, brightSide, 1024), 255) << turn.first;
        EXPECT_EQ(at(canvas, w, darkSide, 1024), 0) << turn.first;
    }
    // A top-bottom flip puts the bright part at the bottom.
    LMVCropSettings flip{false, true, 0.0f, 0.5f, 0.5f, 1.0f, 1.0f, 0.0f};
    const Buffer tq(allocPrimitiveMask(&top, 1.0f, &c, 1024));
    canvas.reset(allocUnitMask(&top, tq.get(), 1.0f, c, &flip, &w, &h, 1024, 2));
    EXPECT_EQ(at(canvas, w, 512, 1015), 255);
    EXPECT_EQ(at(canvas, w, 512, 10), 0);
}

TEST(LayerMasks, FullMaskCoversTheCropRectangle)
{
    // A canvas of one value stretched over the crop rectangle (the centre half of the image):
    // inside it the canvas value, outside it zero; 16-bit masks hold the value x 257.
    const int cw = 64, ch = 32;
    std::vector<uint8_t> canvas(size_t(cw) * ch, 200);
    for (int x = 0; x < cw; ++x)
        canvas[x] = 10; // the canvas's top row
    LMVCropSettings crop{false, false, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.0f};
    int stride = 0;
    const Buffer m8(allocFullMask(400, 200, &crop, nullptr, canvas.data(), cw, ch, &stride, nullptr, false));
    EXPECT_EQ(stride, 400);
    EXPECT_EQ(at(m8, 400, 200, 100), 200);
    EXPECT_EQ(at(m8, 400, 10, 10), 0);
    EXPECT_EQ(at(m8, 400, 390, 190), 0);
    EXPECT_EQ(at(m8, 400, 200, 50), 10) << "the canvas's top row lies on the rectangle's top row";
    const Buffer m16(allocFullMask(400, 200, &crop, nullptr, canvas.data(), cw, ch, &stride, nullptr, true));
    EXPECT_EQ(stride, 800);
    uint16_t v;
    std::memcpy(&v, m16.get() + size_t(100) * 800 + 200 * 2, 2);
    EXPECT_EQ(v, 200 * 257);
    // A flipped crop mirrors the rectangle's centre.
    LMVCropSettings off{true, false, 0.0f, 0.25f, 0.5f, 0.5f, 0.5f, 0.0f};
    const Buffer mf(allocFullMask(400, 200, &off, nullptr, canvas.data(), cw, ch, &stride, nullptr, false));
    EXPECT_EQ(at(mf, 400, 300, 100), 200) << "centre at 1 - 0.25 of the width";
    EXPECT_EQ(at(mf, 400, 100, 100), 0);
}

TEST(LayerMasks, BlendByPercentageAndThroughAMask)
{
    const int w = 4, h = 600; // 600 rows: two bands
    std::vector<uint8_t> a(size_t(w) * h * 4), b(a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = 200;
        b[i] = 40;
    }
    LumivoImageTransfer ta{0, w, h, w * 4, 4, {a.data(), a.data() + 1, a.data() + 2}};
    LumivoImageTransfer tb{0, w, h, w * 4, 4, {b.data(), b.data() + 1, b.data() + 2}};
    DoBlend(ta, tb, 30, nullptr, false);
    const uint32_t f = 65535u - 30u * 65535u / 100u;
    const int expected = int((f * 200u + (65535u - f) * 40u + 255u) / 65536u);
    EXPECT_EQ(b[0], expected);
    EXPECT_EQ(b[size_t(599) * w * 4 + 2], expected);
    EXPECT_EQ(b[3], 40) << "the fourth sample is never changed";

    // Through an 8-bit mask: 255 takes A, 0 keeps B; inverted the other way round.
    std::vector<uint8_t> mask(size_t(w) * h, 0);
    for (int y = 0; y < h; ++y)
        mask[size_t(y) * w] = 255;
    LumivoImageTransfer tm{0, w, h, w, 1, {mask.data(), mask.data(), mask.data()}};
    std::fill(b.begin(), b.end(), 40);
    DoBlend(ta, tb, 100, &tm, false);
    EXPECT_EQ(b[0], int((65280u * 200u + 255u * 40u + 255u) / 65536u));
    EXPECT_EQ(b[4], 40);
    std::fill(b.begin(), b.end(), 40);
    DoBlend(ta, tb, 100, &tm, true);
    EXPECT_EQ(b[0], int((255u * 200u + 65280u * 40u + 255u) / 65536u));
    EXPECT_EQ(b[4], int((65535u * 200u + 255u) / 65536u));

    // 16-bit buffers through a 16-bit mask.
    std::vector<uint16_t> a16(size_t(w) * 3, 60000), b16(a16.size(), 1000);
    std::vector<uint16_t> m16(size_t(w), 32768);
    LumivoImageTransfer t16a{1, w, 1, w * 6, 6, {reinterpret_cast<uint8_t*>(a16.data()), nullptr, nullptr}};
    LumivoImageTransfer t16b{1, w, 1, w * 6, 6, {reinterpret_cast<uint8_t*>(b16.data()), nullptr, nullptr}};
    LumivoImageTransfer t16m{1, w, 1, w * 2, 2, {reinterpret_cast<uint8_t*>(m16.data()), nullptr, nullptr}};
    DoBlend(t16a, t16b, 100, &t16m, false);
    EXPECT_EQ(b16[0], uint16_t((uint64_t(32768) * 60000 + uint64_t(65535 - 32768) * 1000) / 65536));
}

TEST(LayerMasks, BlendWithARadialMaskTakesTheFirstImageInsideTheShape)
{
    const int w = 120, h = 80;
    std::vector<uint16_t> first(size_t(w) * h * 3, 50000), second(first.size(), 2000);
    LMVUTILSMask m{shape(MASK_RADIAL, 0.5f, 0.5f, 0.0f)};
    ASSERT_TRUE(blendWithMask(reinterpret_cast<uint8_t*>(first.data()), reinterpret_cast<uint8_t*>(second.data()),
                              w * 6, w, h, true, 0, false, &m));
    EXPECT_NEAR(second[(size_t(40) * w + 60) * 3], 50000, 2) << "inside the disc";
    // Outside it the mask is 255, which weighs the first image by 65535 - 255 x 256.
    EXPECT_EQ(second[0], uint16_t((uint64_t(255) * 50000 + uint64_t(65280) * 2000) / 65536)) << "outside it";
}

TEST(LayerMasks, FaceMeshMaskRecord)
{
    std::vector<float> lm(478 * 3, 0.5f);
    auto set = [&](int k, float x, float y, float z = 0.0f) {
        lm[size_t(k) * 3] = x;
        lm[size_t(k) * 3 + 1] = y;
        lm[size_t(k) * 3 + 2] = z;
    };
    for (int k : {127, 143, 154, 6, 463, 380, 249, 446, 265, 356})
        set(k, 0.45f, 0.4f);
    set(127, 0.3f, 0.4f);
    set(356, 0.7f, 0.4f);
    set(33, 0.4f, 0.4f);
    set(263, 0.6f, 0.4f); // eye corners on one row
    set(10, 0.5f, 0.2f);
    set(6, 0.5f, 0.4f);
    set(152, 0.5f, 0.8f);
    set(5, 0.5f, 0.45f);
    set(199, 0.5f, 0.7f);
    LMVMask out{};
    lmvmaskFromFaceFeacemesh(&out, lm.data(), 50.0f);
    EXPECT_EQ(out.type, MASK_RADIAL);
    EXPECT_NEAR(out.centerX, 0.5f, 1e-6f);
    EXPECT_NEAR(out.width, 1.25f * 0.4f, 1e-6f);
    EXPECT_NEAR(out.height, 1.1f * (0.2f + 0.4f), 1e-6f);
    EXPECT_NEAR(out.centerY, 1.0f - 0.45f, 1e-6f) << "no pitch: the nose tip's height from the bottom";
    EXPECT_NEAR(out.feather, 50.0f * 0.8f / 100.0f + 0.2f, 1e-6f);
    EXPECT_FLOAT_EQ(out.angle, 0.0f);
    set(263, 0.6f, 0.5f);
    lmvmaskFromFaceFeacemesh(&out, lm.data(), 0.0f);
    EXPECT_GT(out.angle, 0.0f) << "the left eye lower: a clockwise turn";
}

} // namespace
