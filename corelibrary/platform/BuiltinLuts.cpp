/*
 * Computes the colour tables of the built-in looks from formulas. A look takes one encoded RGB
 * triple, changes it through HSV, through a saturation change around its luma, through gains in
 * linear light or through offsets on red and blue, and returns by way of `out`, which limits the
 * result to 0..1. `builtinLuts` ties each look to its identifier and path. `builtinLutTable`
 * samples a look over the grid, and `builtinLutText` passes that table to `cubeText16` for the
 * file text.
 */
#include "platform/BuiltinLuts.h"

#include "platform/CubeText.h"

#include <algorithm>
#include <cmath>

namespace {

struct Rgb {
    double r, g, b;
};

// The argument order matters for NaN: the comparison inside `std::max(0.0, v)` is then false, so
// the result is 0.
double clamp01(double v) { return std::min(1.0, std::max(0.0, v)); }
Rgb clamp01(Rgb c) { return {clamp01(c.r), clamp01(c.g), clamp01(c.b)}; }
Lut3dRGB out(Rgb c)
{
    c = clamp01(c);
    return {float(c.r), float(c.g), float(c.b)};
}

double toLinear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
// Clamping first keeps `pow` away from negative input and cuts channels that a gain pushed above
// 1.
double toEncoded(double v)
{
    v = clamp01(v);
    return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}
Rgb linear(Rgb c) { return {toLinear(c.r), toLinear(c.g), toLinear(c.b)}; }
Rgb encoded(Rgb c) { return {toEncoded(c.r), toEncoded(c.g), toEncoded(c.b)}; }
double luminance(Rgb lin) { return 0.2126 * lin.r + 0.7152 * lin.g + 0.0722 * lin.b; }
// Luma of encoded components: the grey that saturation changes pivot around.
double luma(Rgb c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; }
double chroma(Rgb c) { return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}); }
// Needs e0 < e1, since their difference is the divisor. Halfway between the edges t is 0.5 and the
// result 0.25 * 2 = 0.5.
double smoothstep(double e0, double e1, double x)
{
    const double t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3.0 - 2.0 * t);
}

// k = 0 gives grey, 1 changes nothing. The luma weights sum to 1, so luma is kept until `out`
// clamps. With k = 1.4, (0.8, 0.4, 0.4) has luma 0.5196 and becomes about (0.912, 0.352, 0.352).
Rgb saturate(Rgb c, double k)
{
    const double y = luma(c);
    return {y + (c.r - y) * k, y + (c.g - y) * k, y + (c.b - y) * k};
}

// Hue in degrees (0 red, 120 green, 240 blue), saturation and value of HSV.
struct Hsv {
    double h, s, v;
};
Hsv hsv(Rgb c)
{
    const double mx = std::max({c.r, c.g, c.b}), mn = std::min({c.r, c.g, c.b}), d = mx - mn;
    // Black would divide by zero, so its saturation is set to 0; greys keep hue 0.
    Hsv o{0.0, mx > 0.0 ? d / mx : 0.0, mx};
    if (d > 0.0) {
        // Exact comparison works because mx is a copy of one channel. Adding 6 before `fmod` keeps
        // reds that lean to blue positive: (1, 0, 0.5) gives 5.5, hence 330 degrees.
        if (mx == c.r)
            o.h = 60.0 * std::fmod((c.g - c.b) / d + 6.0, 6.0);
        else if (mx == c.g)
            o.h = 60.0 * ((c.b - c.r) / d + 2.0);
        else
            o.h = 60.0 * ((c.r - c.g) / d + 4.0);
    }
    return o;
}
Rgb rgb(Hsv o)
{
    // The wrap accepts hues somewhat outside 0..360, which `hueToward` can return. For hue 330
    // with s = v = 1, h is 5.5 and x is 0.5, so the default case gives back (1, 0, 0.5).
    const double h = std::fmod(o.h + 360.0, 360.0) / 60.0, c = o.v * o.s, x = c * (1.0 - std::fabs(std::fmod(h, 2.0) - 1.0));
    const double m = o.v - c;
    Rgb p;
    switch (int(h)) {
    case 0: p = {c, x, 0}; break;
    case 1: p = {x, c, 0}; break;
    case 2: p = {0, c, x}; break;
    case 3: p = {0, x, c}; break;
    case 4: p = {x, 0, c}; break;
    default: p = {c, 0, x}; break;
    }
    return {p.r + m, p.g + m, p.b + m};
}
// Weight 1 at `centre`, falling linearly to 0 at `halfWidth` degrees either side.
double hueWeight(double h, double centre, double halfWidth)
{
    double d = std::fabs(h - centre);
    // Distance is taken the short way round the circle: 350 against 20 is 30 degrees, not 330, so
    // a half width of 32 leaves a weight of 0.0625.
    d = std::min(d, 360.0 - d);
    return std::max(0.0, 1.0 - d / halfWidth);
}
// How much a colour looks like skin: warm hues around 20 degrees, neither grey nor vivid.
double skinWeight(Rgb c)
{
    const Hsv o = hsv(c);
    // The factors multiply, so a single zero excludes the colour. Greys have hue 0, which alone
    // would still weigh 0.375; the lower saturation ramp is what removes them. Saturation counts
    // fully from 0.2 to 0.55 and is out at 0.75.
    return hueWeight(o.h, 20.0, 32.0) * smoothstep(0.08, 0.2, o.s) * (1.0 - smoothstep(0.55, 0.75, o.s)) *
           smoothstep(0.15, 0.3, o.v);
}

// Gains in linear light with the luminance kept: a change of colour, not of brightness.
Rgb balanced(Rgb c, double kr, double kg, double kb)
{
    const Rgb lin = linear(c);
    const double before = luminance(lin);
    Rgb moved{lin.r * kr, lin.g * kg, lin.b * kb};
    const double after = luminance(moved);
    // Black has no luminance to restore and would divide by zero; it stays black.
    if (after > 0.0)
        moved = {moved.r * before / after, moved.g * before / after, moved.b * before / after};
    return encoded(moved);
}

// The hue moved toward `target` by `amount` (0..1) of the way.
double hueToward(double h, double target, double amount)
{
    // Takes the shorter way round: from 350 to 22 the difference -328 becomes +32. The result may
    // pass 360, which `rgb` wraps.
    double d = target - h;
    if (d > 180.0)
        d -= 360.0;
    if (d < -180.0)
        d += 360.0;
    return h + d * amount;
}

// At chroma 0.4 the factor is 1.3, but 1.09 where the skin weight is 1.
Lut3dRGB vibrancy(double r, double g, double b)
{
    const Rgb c{r, g, b};
    // Dull colours gain most; skin is spared most of it.
    return out(saturate(c, 1.0 + 0.5 * (1.0 - chroma(c)) * (1.0 - 0.7 * skinWeight(c))));
}
Lut3dRGB neutralDensity(double r, double g, double b)
{
    // Bright areas held back by up to about two thirds of a stop, shadows untouched; one factor
    // for the three channels keeps the colours.
    const Rgb lin = linear({r, g, b});
    // The square keeps the darkening in the highlights: f is 0.9 at y = 0.5 and 0.6 at white.
    const double y = luminance(lin), f = 1.0 - 0.4 * y * y;
    return out(encoded({lin.r * f, lin.g * f, lin.b * f}));
}
Lut3dRGB skinMedium(double r, double g, double b)
{
    const Rgb c{r, g, b};
    // The weight comes from the unchanged colour, so both corrections use the same strength. Hue
    // 10, saturation 0.5, value 0.6 weighs 0.6875, giving hue 14.95 and saturation about 0.475.
    const double w = skinWeight(c);
    Hsv o = hsv(c);
    o.h = hueToward(o.h, 22.0, 0.6 * w);
    o.s += (0.38 - o.s) * 0.3 * w;
    return out(rgb(o));
}
Lut3dRGB skinDark(double r, double g, double b)
{
    const Rgb c{r, g, b};
    Hsv o = hsv(c);
    // Fades out between values 0.35 and 0.65, while `skinLight` fades in from 0.5, so tones
    // between 0.5 and 0.65 are touched by both looks.
    const double w = skinWeight(c) * (1.0 - smoothstep(0.35, 0.65, o.v));
    o.h = hueToward(o.h, 25.0, 0.3 * w);
    o.v = std::min(1.0, o.v * (1.0 + 0.12 * w));
    return out(rgb(o));
}
Lut3dRGB skinLight(double r, double g, double b)
{
    const Rgb c{r, g, b};
    Hsv o = hsv(c);
    // Light skin loses its pink: hue toward yellow, a little less saturation.
    const double w = skinWeight(c) * smoothstep(0.5, 0.75, o.v);
    o.h = hueToward(o.h, 28.0, 0.35 * w);
    o.s *= 1.0 - 0.15 * w;
    return out(rgb(o));
}
Lut3dRGB saturationPlus(double r, double g, double b) { return out(saturate({r, g, b}, 1.4)); }
Lut3dRGB saturationMinus(double r, double g, double b) { return out(saturate({r, g, b}, 0.6)); }
Lut3dRGB vibrancePlus(double r, double g, double b)
{
    const Rgb c{r, g, b};
    // Squaring concentrates the gain on dull colours: the factor is 1.15 at chroma 0.5 and
    // approaches 1.6 near grey.
    const double dull = 1.0 - chroma(c);
    return out(saturate(c, 1.0 + 0.6 * dull * dull));
}
Lut3dRGB vibranceMinus(double r, double g, double b)
{
    const Rgb c{r, g, b};
    return out(saturate(c, 1.0 - 0.5 * (1.0 - chroma(c))));
}
// White shows the limit of the kept luminance: the gains give 1.01043, scaling back leaves linear
// red at about 1.089, and encoding clips it to 1.
Lut3dRGB temperaturePlus(double r, double g, double b) { return out(balanced({r, g, b}, 1.1, 1.0, 0.85)); }
Lut3dRGB temperatureMinus(double r, double g, double b) { return out(balanced({r, g, b}, 0.9, 1.0, 1.15)); }
// Tint toward magenta (plus) or green (minus).
Lut3dRGB tintPlus(double r, double g, double b) { return out(balanced({r, g, b}, 1.03, 0.92, 1.03)); }
Lut3dRGB tintMinus(double r, double g, double b) { return out(balanced({r, g, b}, 0.97, 1.08, 0.97)); }
// Split colour: "warm" tones the highlights, "cold" the shadows; plus moves them toward their
// name, minus away from it.
Lut3dRGB splitShift(Rgb c, double weight, double dr, double db)
{
    return out({c.r + dr * weight, c.g, c.b + db * weight});
}
// Grey 0.725 lies halfway up the ramp, so the weight is 0.5 and the result (0.765, 0.725, 0.685).
Lut3dRGB splitWarmPlus(double r, double g, double b)
{
    return splitShift({r, g, b}, smoothstep(0.45, 1.0, luma({r, g, b})), 0.08, -0.08);
}
Lut3dRGB splitWarmMinus(double r, double g, double b)
{
    return splitShift({r, g, b}, smoothstep(0.45, 1.0, luma({r, g, b})), -0.08, 0.08);
}
// Full strength at black, gone at luma 0.55. Black becomes (0, 0, 0.08), its negative red clamped
// by `out`.
Lut3dRGB splitColdPlus(double r, double g, double b)
{
    return splitShift({r, g, b}, 1.0 - smoothstep(0.0, 0.55, luma({r, g, b})), -0.04, 0.08);
}
Lut3dRGB splitColdMinus(double r, double g, double b)
{
    return splitShift({r, g, b}, 1.0 - smoothstep(0.0, 0.55, luma({r, g, b})), 0.04, -0.08);
}
Lut3dRGB foliageGreen(double r, double g, double b)
{
    const Rgb c{r, g, b};
    Hsv o = hsv(c);
    // Reaches hues 65 to 165. At full weight saturation 0.4 rises to 0.54 and value 0.5 drops to
    // 0.485.
    const double w = hueWeight(o.h, 115.0, 50.0) * smoothstep(0.05, 0.15, o.s);
    o.s = std::min(1.0, o.s * (1.0 + 0.35 * w));
    o.v *= 1.0 - 0.03 * w;
    return out(rgb(o));
}
Lut3dRGB foliageBrown(double r, double g, double b)
{
    const Rgb c{r, g, b};
    Hsv o = hsv(c);
    // Olive and yellowing leaves toward autumn gold.
    const double w = hueWeight(o.h, 60.0, 30.0) * smoothstep(0.05, 0.15, o.s);
    // The weight is zero outside hues 30 to 90, so the subtraction cannot make the hue negative;
    // pure yellow at 60 moves to 52.
    o.h -= 8.0 * w;
    o.s = std::min(1.0, o.s * (1.0 + 0.2 * w));
    return out(rgb(o));
}

} // namespace

const std::vector<BuiltinLut>& builtinLuts()
{
    // Built once, on the first call, and alive until the program ends, so callers may keep
    // references. All looks share one function type: a plus and a minus swapped between rows would
    // still compile.
    static const std::vector<BuiltinLut> luts = {
        {"a6a3452137ae3e0e5bb2bbf6baacce92", "colour/vibrancy.cube", vibrancy},
        {"9797fcf45953921075dfb2d373c1e8fd", "tone/neutral_density.cube", neutralDensity},
        {"64ee352e66c75c1cc76fdd4a17c54db4", "skin/medium.cube", skinMedium},
        {"27f7be51234d402640f815b5f216c675", "skin/dark.cube", skinDark},
        {"dbc0d21cf6e12524d93efe9e20a84f78", "skin/light.cube", skinLight},
        {"ce27d4546def1065c939f91a3f50f939", "finishing/saturation_minus.cube", saturationMinus},
        {"c9349a16c36319d67d3e379f87b1bd75", "finishing/saturation_plus.cube", saturationPlus},
        {"8e3a0b3100c52d0fd831ecc197cc1d31", "finishing/temperature_minus.cube", temperatureMinus},
        {"a41b6ff52b78417c80598886fb483013", "finishing/temperature_plus.cube", temperaturePlus},
        {"dfc07639510386f5efe7d0820184f2ab", "finishing/tint_minus.cube", tintMinus},
        {"aad5d9869cf2ad59c079e375cc4f8231", "finishing/tint_plus.cube", tintPlus},
        {"ef0f6b5a6499e293fd67902dff4ccbd0", "finishing/vibrance_minus.cube", vibranceMinus},
        {"184b5ad4e50a0ef7fcbe7b0de53a1905", "finishing/vibrance_plus.cube", vibrancePlus},
        {"85eaba65db43927fe36c2f8738025564", "split/cold_minus.cube", splitColdMinus},
        {"0b0ad70beb9a981c0904925b7054203e", "split/cold_plus.cube", splitColdPlus},
        {"fad5875b958e9128f5428970bbb23ac7", "split/warm_minus.cube", splitWarmMinus},
        {"0d767528652b0cc648f7a37a8cd24238", "split/warm_plus.cube", splitWarmPlus},
        {"7215dd55be396c262099798f7d37f084", "foliage/green.cube", foliageGreen},
        {"a5dc5b180d3e730407cdf780dd7e3a8c", "foliage/brown.cube", foliageBrown},
    };
    return luts;
}

void builtinLutTable(const BuiltinLut& lut, Lut3dRGB (&table)[kLut3dPoints][kLut3dPoints][kLut3dPoints])
{
    // A double, so the divisions below are not integer ones; the last index gives exactly 1.0.
    const double n = kLut3dPoints - 1;
    for (int r = 0; r < kLut3dPoints; ++r)
        for (int g = 0; g < kLut3dPoints; ++g)
            for (int b = 0; b < kLut3dPoints; ++b)
                table[r][g][b] = lut.look(r / n, g / n, b / n);
}

std::string builtinLutText(const BuiltinLut& lut)
{
    // Static to keep the large table off the stack. Each call refills it completely, and the
    // returned string holds no reference to it.
    static Lut3dRGB table[kLut3dPoints][kLut3dPoints][kLut3dPoints];
    builtinLutTable(lut, table);
    const std::string path = lut.relativePath;
    // Without a slash, `npos + 1` wraps to 0 and the whole path becomes the title.
    return cubeText16(table, path.substr(path.find_last_of('/') + 1));
}
