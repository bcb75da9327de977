/*
 * Turns slider amounts into 256-entry tone tables and runs them over pixels. Each table starts as
 * the identity and is then reshaped by a power curve, a blend toward a fixed table or a drawn
 * Bezier stroke. The finishing sliders are chained into one table by feeding the output of each
 * step into the next, so their order affects the result. One shared pixel loop applies the tables,
 * directly for 8-bit samples and through a 65536-entry expansion for 16-bit ones. Apart from the
 * constant table there is no shared state.
 */
#include "parameters/FinishingTools.h"

#include "parameters/BezierCurve.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

const uint8_t gPositiveContrast[256] = {
    0, 1, 2, 2, 3, 4, 5, 6, 6, 7, 8, 9, 10, 10, 11, 12,
    13, 14, 14, 15, 16, 17, 18, 19, 20, 20, 21, 22, 23, 24, 25, 25,
    26, 27, 28, 29, 30, 31, 32, 33, 34, 34, 35, 36, 37, 38, 39, 40,
    41, 42, 43, 44, 45, 46, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55,
    56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71,
    72, 73, 74, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 87, 88,
    90, 91, 92, 93, 94, 95, 96, 97, 98, 100, 101, 102, 103, 104, 105, 106,
    108, 109, 110, 111, 112, 113, 114, 116, 117, 118, 119, 120, 122, 123, 124, 125,
    126, 128, 129, 130, 131, 132, 134, 135, 136, 137, 138, 140, 141, 142, 143, 144,
    145, 147, 148, 149, 150, 151, 153, 154, 155, 156, 157, 158, 159, 161, 162, 163,
    164, 165, 166, 167, 168, 169, 171, 172, 173, 174, 175, 176, 177, 178, 179, 180,
    181, 182, 183, 185, 186, 187, 188, 189, 190, 191, 192, 193, 194, 195, 196, 197,
    198, 199, 200, 201, 202, 203, 204, 205, 206, 207, 208, 209, 210, 211, 212, 213,
    214, 215, 216, 217, 218, 218, 219, 220, 221, 222, 223, 224, 225, 226, 227, 228,
    229, 230, 230, 231, 232, 233, 234, 235, 236, 237, 237, 238, 239, 240, 241, 242,
    243, 243, 244, 245, 246, 247, 248, 248, 249, 250, 251, 252, 253, 253, 254, 255};

namespace {

// The caller owns the array and must release it with delete[].
uint8_t* identityTable()
{
    auto* t = new uint8_t[256];
    for (int i = 0; i < 256; ++i)
        t[i] = static_cast<uint8_t>(i);
    return t;
}

uint8_t clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Exponent curve: p above 1 darkens (when `darker`) or brightens, single precision, truncated.
void fillPowerTable(uint8_t* t, bool darker, float p)
{
    // The brightening branch is the darkening curve mirrored through the middle. With p = 2, input
    // 128 darkens to 64 (64.25 truncated), and its mirror 127 brightens to 190 or so, while 0 and
    // 255 stay fixed for any positive p.
    for (int i = 0; i < 256; ++i) {
        float v;
        if (darker)
            v = 255.0f * std::pow(static_cast<float>(i) / 255.0f, p);
        else
            v = 255.0f - 255.0f * std::pow(static_cast<float>(255 - i) / 255.0f, p);
        const int iv = static_cast<int>(v);
        t[i] = static_cast<uint8_t>(iv > 255 ? 255 : (iv < 0 ? 0 : iv));
    }
}

void fillPowerCurve(uint8_t* t, int v)
{
    if (v == 0)
        return;
    // The sign of c carries the direction and its size the exponent, which grows from 1: v = -20
    // gives c = 40, darkening with p = 2, and v = 20 gives c = -40, brightening with the same p.
    const int c = v <= 0 ? 20 - v : -20 - v;
    const float p = static_cast<float>(std::abs(c)) / 20.0f;
    fillPowerTable(t, c > 0, p);
}

void fillPositiveContrast(uint8_t* t, int v)
{
    if (v <= 0)
        return;
    // 100 reproduces the fixed table and 200 doubles each distance from the identity. At 50, an
    // entry that lies 10 below its input moves down by 5. Negative amounts leave the table as it
    // was.
    const int k = v < 200 ? v : 200;
    for (int i = 0; i < 256; ++i)
        t[i] = clamp255(i + (k * (static_cast<int>(gPositiveContrast[i]) - i)) / 100);
}

struct Pt {
    double x;
    double y;
};

// Picks start, end and two control points by kind and by the sign of the amount, draws the stroke
// into t, then scales it by the amount. t must hold the identity on entry, since columns outside
// the stroke keep their value and the final blend measures from the identity.
void fillBezierKind(uint8_t* t, int kind, int a, int r)
{
    // The range is limited to 0..100 and becomes a factor of 0..1 that slides the points of the
    // range-dependent kinds.
    const double tt = (r < 0 ? 0 : (r > 100 ? 100 : r)) / 100.0;
    Pt S{0, 0}, E{1, 1}, P1{0, 0}, P2{0, 0};
    switch (kind) {
    case kLut1DContrast:
        // A positive amount pulls the curve down in the dark half and up in the bright half. The
        // negative case exchanges the coordinates of both control points, which flattens the
        // middle instead.
        if (a > 0) {
            P1 = {0.5, 0};
            P2 = {0.5, 0.97};
        } else {
            P1 = {0, 0.5};
            P2 = {0.97, 0.5};
        }
        break;
    case kLut1DBlacks:
        if (a > 0) {
            // The end point lies on the diagonal, so brighter inputs stay unchanged. Range 10
            // gives e = 0.525, which confines the stroke to inputs up to about 134.
            const double e = 0.5 + tt / 4;
            E = {e, e};
            P1 = {0.64 * e * e, 1.36 * e * e};
            P2 = {2 * e - 0.85, 2 * e - 0.85};
        } else {
            E = {0.38 * tt + 0.4, 0.38 * tt + 0.4};
            P1 = {0.65 * tt + 0.1, 0};
            P2 = {0.59 * tt, 0};
        }
        break;
    case kLut1DShadows:
        if (a > 0) {
            E = {0.2 * tt + 0.8, 0.2 * tt + 0.8};
            P1 = {0.25 * tt + 0.25, 0.5 * tt + 0.5};
            P2 = {0.73 * tt + 0.12, 0.73 * tt + 0.12};
        } else {
            E = {0.96, 0.96};
            P1 = {0.53 * tt + 0.25, 0};
            P2 = {0.48 * tt, 0};
        }
        break;
    case kLut1DHighlights:
        if (a > 0) {
            E = {0.42 * tt + 0.54, 1};
            P1 = {0.47 * tt + 0.25, 0.47 * tt + 0.25};
            P2 = {0.47 * tt + 0.25, 1};
        } else {
            P1 = {0.62 * tt + 0.25, 0.62 * tt + 0.25};
            P2 = {0.1 * tt + 0.57, 0.26 * tt};
        }
        break;
    case kLut1DWhites:
        if (a > 0) {
            // The stroke starts on the diagonal rather than at black, which leaves inputs below
            // this point unchanged.
            S = {0.53, 0.53};
            E = {0.15 * tt + 0.8, 1};
            P1 = {0.14 * tt + 0.66, 0.14 * tt + 0.66};
            P2 = {0.22 * tt + 0.66, 1};
        } else {
            S = {0.27 * tt + 0.48, 0.27 * tt + 0.48};
            P1 = {0.09 * tt + 0.77, 0.09 * tt + 0.77};
            P2 = {0.03 * tt + 0.88, 0.18 * tt + 0.58};
        }
        break;
    case kLut1DGain: {
        // The amount is in ten-thousandths, so 10000 is a gain of 1. The first control point gives
        // the curve an initial slope of g: 20000 places it at (0.5, 1) and 5000 at (1, 0.5). The
        // range moves the second control point from there to (1, 1).
        const double g = a / 10000.0;
        const double rr = (r < 0 ? 0 : (r > 100 ? 100 : r));
        if (g > 1) {
            P1 = {1 / g, 1};
            P2 = {(1 - 1 / g) * rr / 100 + 1 / g, 1};
        } else {
            P1 = {1, g};
            P2 = {1, (1 - g) * rr / 100 + g};
        }
        break;
    }
    default:
        break;
    }
    drawBezierCurve(t, float(S.x), float(S.y), float(E.x), float(E.y), float(P1.x), float(P1.y),
        float(P2.x), float(P2.y));
    // Amounts below 100 pull the drawn curve toward the identity.
    const int absA = std::abs(a);
    // Gain is left out because its amount is the gain itself, not a percentage. For the others,
    // amount 50 turns a drawn value of 140 at input 100 into 120; from 100 upward the stroke is
    // used whole.
    if (kind != kLut1DGain && absA <= 99) {
        for (int i = 0; i < 256; ++i)
            t[i] = clamp255(i + (absA * (static_cast<int>(t[i]) - i)) / 100);
    }
}

// new[i] = table[old[i]]
void compose(uint8_t* acc, const uint8_t* table)
{
    for (int i = 0; i < 256; ++i)
        acc[i] = table[acc[i]];
}

void composeKind(uint8_t* acc, int kind, int amount, int range)
{
    std::unique_ptr<uint8_t[]> t(Alloc1DLut8(kind, amount, range));
    compose(acc, t.get());
}

// 65536 entries by linear interpolation between table entries; the entry after the last is
// extrapolated from the last two, which keeps an identity table exact up to 65535.
std::vector<uint16_t> expand16(const uint8_t* t)
{
    std::vector<uint16_t> out(65536);
    for (int h = 0; h < 256; ++h) {
        const int lo = t[h];
        // For the identity table the last pair is 255 and 256, so sample 65535 gives 65280 + 255 =
        // 65535. Repeating the last entry instead would cap white at 65280.
        const int hi = h < 255 ? t[h + 1] : 2 * t[255] - t[254];
        for (int l = 0; l < 256; ++l) {
            int v = 256 * lo + l * (hi - lo);
            // Extrapolation can overshoot: last entries 250 and 255 imply a next one of 260, and
            // the sum reaches 66555 before the clamp.
            out[static_cast<size_t>(h) * 256 + l] = static_cast<uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v));
        }
    }
    return out;
}

// The tables follow the memory order of the samples, so a caller with different tables per colour
// must order them itself. A fourth sample is never changed, and a null or empty image is silently
// ignored.
void applyTables(uint8_t* pixels, int stride, int width, int height, bool sixteenBit, bool fourChannels,
    const uint8_t* t1, const uint8_t* t2, const uint8_t* t3)
{
    if (!pixels || width <= 0 || height <= 0)
        return;
    const int step = fourChannels ? 4 : 3;
    if (!sixteenBit) {
        for (int y = 0; y < height; ++y) {
            uint8_t* px = pixels + static_cast<ptrdiff_t>(y) * stride;
            for (int x = 0; x < width; ++x, px += step) {
                px[0] = t1[px[0]];
                px[1] = t2[px[1]];
                px[2] = t3[px[2]];
            }
        }
        return;
    }
    const std::vector<uint16_t> e1 = expand16(t1);
    // Equal pointers mean equal tables, so the expansion is copied instead of computed again; the
    // finishing curves pass one table three times.
    const std::vector<uint16_t> e2 = t2 == t1 ? e1 : expand16(t2);
    const std::vector<uint16_t> e3 = t3 == t1 ? e1 : (t3 == t2 ? e2 : expand16(t3));
    for (int y = 0; y < height; ++y) {
        uint16_t* px = reinterpret_cast<uint16_t*>(pixels + static_cast<ptrdiff_t>(y) * stride);
        for (int x = 0; x < width; ++x, px += step) {
            px[0] = e1[px[0]];
            px[1] = e2[px[1]];
            px[2] = e3[px[2]];
        }
    }
}

} // namespace

// The caller owns the result. A zero amount means the identity for every kind, including gain. The
// range matters only to the Bezier kinds.
uint8_t* Alloc1DLut8(int kind, int amount, int range)
{
    uint8_t* t = identityTable();
    if (amount == 0)
        return t;
    if (kind == kLut1DPower)
        fillPowerCurve(t, amount);
    else if (kind == kLut1DPositiveContrast)
        fillPositiveContrast(t, amount);
    else
        fillBezierKind(t, kind, amount, range);
    return t;
}

// Returns a table in every case, the identity when p is null or the group switch is off. Each
// slider also needs its own switch. Shadows, blacks and whites use fixed ranges; only the
// highlights range comes from the caller.
uint8_t* allocFinishing1DLut8(const LMVParams* p, int, int, int highlightsRange)
{
    uint8_t* acc = identityTable();
    if (!p || !p->bGroupFinishing)
        return acc;
    if (p->bFinishExposure) {
        uint8_t t[256];
        for (int i = 0; i < 256; ++i)
            t[i] = static_cast<uint8_t>(i);
        fillPowerCurve(t, p->iFinishExposure);
        compose(acc, t);
    }
    // Each table acts on the output of those before it: if contrast maps 100 to 90 and shadows map
    // 90 to 95, entry 100 ends as 95. Reordering these steps changes the picture.
    if (p->bFinishContrast)
        composeKind(acc, kLut1DContrast, p->iFinishContrast, 0);
    if (p->bFinishShadows)
        composeKind(acc, kLut1DShadows, p->iFinishShadows, 1);
    if (p->bFinishBlacks)
        composeKind(acc, kLut1DBlacks, p->iFinishBlacks, 10);
    if (p->bFinishWhites)
        composeKind(acc, kLut1DWhites, p->iFinishWhites, 100);
    if (p->bFinishHighlights)
        composeKind(acc, kLut1DHighlights, p->iFinishHighlights, highlightsRange);
    if (p->bFinishPositiveContrast)
        composeKind(acc, kLut1DPositiveContrast, p->iFinishPositiveContrast, 0);
    return acc;
}

bool applyFinishingCurves(uint8_t* pixels, int stride, int width, int height, bool sixteenBit, bool,
    bool fourChannels, int exposure, int contrast, int shadows, int blacks, int whites, int highlights,
    int positiveContrast)
{
    if (!exposure && !contrast && !shadows && !blacks && !whites && !highlights && !positiveContrast)
        return true;
    LMVParams p;
    // Zeroing the block first keeps every switch not set below off.
    std::memset(&p, 0, sizeof(p));
    p.bGroupFinishing = true;
    p.iFinishExposure = exposure;
    p.bFinishExposure = exposure != 0;
    p.iFinishContrast = contrast;
    p.bFinishContrast = contrast != 0;
    p.iFinishShadows = shadows;
    p.bFinishShadows = shadows != 0;
    p.iFinishBlacks = blacks;
    p.bFinishBlacks = blacks != 0;
    p.iFinishWhites = whites;
    p.bFinishWhites = whites != 0;
    p.iFinishHighlights = highlights;
    p.bFinishHighlights = highlights != 0;
    p.iFinishPositiveContrast = positiveContrast;
    p.bFinishPositiveContrast = positiveContrast != 0;
    // One table serves all three samples, so the channel order makes no difference here.
    std::unique_ptr<uint8_t[]> t(allocFinishing1DLut8(&p, 0, 0, 70));
    applyTables(pixels, stride, width, height, sixteenBit, fourChannels, t.get(), t.get(), t.get());
    return true;
}

bool applyEV(uint8_t* pixels, int stride, int width, int height, bool sixteenBit, bool, bool fourChannels,
    int ev)
{
    // 0 is the slider's neutral position: the formula below would darken there (p = 2).
    if (ev == 0)
        return true;
    const int d = (ev <= 0 ? -20 : 20) - ev;
    // An ev of 20 or -20 would give the exponent 1, so the pass over the pixels is skipped.
    if (d == 0)
        return true;
    const int c = (d <= 0 ? 20 : -20) - d;
    const float p = static_cast<float>(std::abs(c)) / 20.0f;
    uint8_t t[256];
    fillPowerTable(t, c > 0, p);
    applyTables(pixels, stride, width, height, sixteenBit, fourChannels, t, t, t);
    return true;
}

bool Apply1DLuts(uint8_t* pixels, int stride, int width, int height, bool sixteenBit, bool,
    bool fourChannels, const uint8_t* lut1, const uint8_t* lut2, const uint8_t* lut3)
{
    // All three tables are required. An empty image still returns true, because applyTables just
    // leaves it alone.
    if (!lut1 || !lut2 || !lut3)
        return false;
    applyTables(pixels, stride, width, height, sixteenBit, fourChannels, lut1, lut2, lut3);
    return true;
}
