/*
 * Adjusts density, colour balance, gamma, contrast and saturation of an image in place. The first
 * four are built as 100-entry curves over 0..1, chained in the order channel delta, gamma,
 * contrast, and baked into one 256-entry table per channel. Pixels go through the tables first;
 * saturation cannot be expressed per channel, so it follows as a separate pass over the already
 * mapped pixels. Curves may leave 0..1 on the way, and values are limited only when a table entry
 * is stored.
 */
#include "imaging/WhiteBalance.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Departures from the identity for k = 0..36, which contrastCurve scales by the contrast strength
// before adding them.
const double kLowerOffsets[37] = {
    0,         -0.008643, -0.016381, -0.023799, -0.030635, -0.037531, -0.041554, -0.044070,
    -0.044055, -0.045128, -0.046065, -0.048841, -0.050922, -0.052573, -0.052472, -0.051201,
    -0.050306, -0.050197, -0.050364, -0.049760, -0.047779, -0.046300, -0.043877, -0.041973,
    -0.038974, -0.037379, -0.035028, -0.032334, -0.028256, -0.024125, -0.020900, -0.018116,
    -0.015859, -0.012241, -0.007325, -0.001024, +0.005296};

// Upper offsets for k = 57..99.
const double kUpperOffsets[43] = {
    0.013713000, 0.019915581, 0.026539163, 0.033684744, 0.040004326, 0.045506907, 0.049567488,
    0.054156070, 0.059072651, 0.064033233, 0.068475814, 0.071579395, 0.074753977, 0.077489558,
    0.079895140, 0.081320721, 0.082299302, 0.083193884, 0.084094465, 0.085497047, 0.086489628,
    0.086695209, 0.085054791, 0.083448372, 0.082204953, 0.081872535, 0.081048116, 0.079788698,
    0.078562279, 0.077782860, 0.077504442, 0.076315023, 0.073860605, 0.069590186, 0.064440767,
    0.059234349, 0.053720930, 0.046046512, 0.038372093, 0.030697674, 0.023023256, 0.015348837,
    0.007674419};

// Reads a 100-entry curve at v with linear interpolation; every value of 0.99 or more reads the
// last entry (no extrapolation to 1.0).
double readCurve(const double* T, double v) {
  // For v = 0.505, u is 50.5 and the result is the mean of T[50] and T[51]. Below 99 the index is
  // at most 98, so reading T[ip + 1] stays inside the curve. A negative v keeps index 0 and
  // extends the first segment downwards.
  double u = 100.0 * v;
  if (u >= 99.0) return T[99];
  // NaN fails the comparison above and has to be caught before the conversion to int, which is
  // undefined for it. The -1e9 bound below serves the same purpose for very large negative values.
  if (!(u == u)) return T[0];
  double fi = std::floor(u);
  int i = fi < 0.0 ? static_cast<int>(std::max(fi, -1e9)) : static_cast<int>(fi);
  int ip = std::max(0, std::min(i, 99));
  return (ip + 1 - u) * T[ip] + (u - ip) * T[ip + 1];
}

// A line of slope t up to x = 0.75, then a second line aimed at 1 for x = 1. Level 20 gives 0.9 at
// k = 75 and 0.9 + 0.096 = 0.996 at k = 99. Above level 33 the knee lies over 1 and the second
// line descends; level -100 is 0 up to k = 75.
void kneeCurve(int level, double* T) {
  float t = 1.0f + static_cast<float>(level) / 100.0f;
  for (int k = 0; k < 75; ++k) T[k] = static_cast<double>(t * static_cast<float>(k)) / 100.0;
  float a = 0.75f * t;
  for (int k = 75; k < 100; ++k) {
    float b = (1.0f - a) * 4.0f * static_cast<float>(k - 75);
    T[k] = static_cast<double>(a) + static_cast<double>(b) / 100.0;
  }
}

// The middle part is a line of slope t that turns about 0.37: contrast 50 leaves 0.37 in place and
// moves 0.47 to -0.185 + 0.705 = 0.52. Raising contrast bends the ends with the offset tables,
// lowering it uses a parabola at each end.
void contrastCurve(int contrast, double* T) {
  int c = std::max(-100, std::min(100, contrast));
  double t = 1.0 + c / 100.0;
  if (c > 0) {
    double C = t < 1.4 ? 2.0 * (t - 1.0) + 0.2 : 1.0;
    double I = t * C / 1.5;
    for (int k = 0; k <= 36; ++k) T[k] = k / 100.0 + I * kLowerOffsets[k];
    for (int k = 37; k <= 56; ++k) T[k] = (1.0 - t) * 0.37 + t * (k / 100.0);
    double v = (1.0 - t) * 0.37 + 0.57 * t;
    // Slope that takes the line from v at 0.57 to exactly 1 at x = 1; the offsets are laid over
    // it.
    double E = (1.0 - v) / 0.43;
    double Cp = t < 1.4 ? C : (t <= 1.6 ? 1.0 : 1.0 - (t - 1.6) * 0.5 / 0.4);
    double F = t * Cp / 1.5;
    for (int k = 57; k <= 99; ++k) T[k] = v + E * (k - 57) / 100.0 + F * kUpperOffsets[k - 57];
  } else {
    // u is the output at x = 0 and w below the output at x = 1. At contrast -100 both are 0.37, so
    // the whole curve flattens to that value, about level 94 of 255.
    double u = t < 0.25 ? (0.25 - t) * 0.243 * 4.0 + 0.127 : (t < 0.8 ? (0.8 - t) * 0.5 * 0.37 / 0.8 : 0.0);
    // Chosen so that the lower parabola starts at u and meets the middle line at x = 0.37 with
    // equal value and slope t.
    double Dq = ((t - 1.0) * 0.37 + u) / 0.1369;
    double A = t - 2.0 * 0.37 * Dq;
    for (int k = 0; k <= 36; ++k) {
      double x = k / 100.0;
      T[k] = u + A * x + Dq * x * x;
    }
    for (int k = 37; k <= 77; ++k) T[k] = (1.0 - t) * 0.37 + t * (k / 100.0);
    double w;
    if (t < 0.25) w = t * 0.23 * 4.0 + 0.37;
    else if (t < 0.5) w = (t - 0.25) * 0.2 * 4.0 + 0.6;
    else if (t < 0.8) w = (t - 0.5) * 0.15 / 0.3 + 0.8;
    else w = (t - 0.8) * 0.05 / 0.2 + 0.95;
    double L = (1.0 - t) * 0.37 + 0.77 * t;
    // The upper parabola has slope t at x = 0.78 and reaches w at x = 1.
    double Q = (t + L - 0.78 * t - w) / (-0.0484);
    double B = t - 2.0 * 0.78 * Q;
    double C0 = w - Q - t + 2.0 * 0.78 * Q;
    for (int k = 78; k <= 99; ++k) {
      double x = k / 100.0;
      T[k] = Q * x * x + B * x + C0;
    }
  }
}

struct SmoothParams {
  // In hundredths, n ends the rising toe and P starts the shoulder; between them the curve is the
  // identity lifted by t.
  int n, P;
  double t;
};

SmoothParams smoothParams(int J) {
  switch (J) {
    case 0:
    case 1: return {0, 100, 0.0};
    case 2: return {25, 79, 0.0078};
    case 3: return {17, 88, 0.0078};
    case 4: return {28, 74, 0.0157};
    case 5: return {22, 81, 0.0157};
    case 6: return {28, 73, 0.025};
    case 7: return {28, 77, 0.025};
    case 9: return {28, 65, 0.036};
    case 10: return {28, 69, 0.04};
    // J = 20 gives P = 65 and t = 0.08.
    default: return {28, static_cast<int>((3200.0 - 32.0 * J) / 80.0 + 33.0), J * 4.0 / 10.0 * 0.01};
  }
}

// Inverse scan over the forward table F; the search position only moves forward across levels.
// A level that no entry reaches interpolates towards the curve's end point (1, 1) at index 100.
struct InverseScan {
  // F must not decrease and must outlive the scan. Queries have to come in ascending order, since
  // s is never moved back.
  const double* F;
  int s = 0;
  double operator()(double y) {
    if (s > 99) return std::min(s - 0.5, 100.0);
    if (F[s] >= y) return s - 0.5;
    double S = F[s];
    int b = s;
    while (b <= 99 && F[b] < y) {
      S = F[b];
      ++b;
    }
    double R = b <= 99 ? F[b] : 1.0;
    s = b;
    // With F[10] = 0.20 and F[11] = 0.24, searching for 0.23 from an earlier entry gives 0.75 + 10
    // = 10.75, a position in hundredths. Equal neighbours would divide by zero, so their midpoint
    // is used.
    double g = (R == S) ? b - 0.5 : (y - S) / (R - S) + b - 1;
    return std::min(g, 100.0);
  }
};

}  // namespace

// The brightening curve F is always built from the magnitude of the level; a negative level then
// stores an approximate inverse of it. Level 20 maps 0.14 to 0.18 and 0.50 to 0.58, and level -20
// takes 0.18 back to 0.14. Levels 1 and -1 give the identity.
void dp2_delta_curve(int level, double* table) {
  const int J = std::abs(level);
  const SmoothParams p = smoothParams(J);
  const int n = p.n, P = p.P;
  const double t = p.t;
  double F[100];
  std::fill(F, F + 100, 0.0);
  const double N = t + 0.01 * n;
  if (J <= 40) {
    for (int k = 0; k < n && k < 100; ++k) F[k] = k * N / n;
  } else {
    // This parabola passes through 0 and arrives at x = O with height O + t and slope 1, so it
    // runs into the lifted middle part without a kink.
    const double O = n / 100.0, S = 2.0 * t / O + 1.0, R = -t / (O * O);
    for (int k = 0; k < n && k < 100; ++k) {
      double x = k / 100.0;
      F[k] = S * x + R * x * x;
    }
  }
  for (int k = n; k < P && k < 100; ++k) F[k] = t + k / 100.0;
  if (P <= 98) {
    const double Q = t + P / 100.0;
    // The shoulder solves x = R F^2 + B F + C for F. These coefficients make it leave the middle
    // part at (P / 100, Q) with slope 1 and end at (1, 1).
    const double R = t / ((1.0 - Q) * (1.0 - Q));
    const double B = 1.0 - 2.0 * R * Q;
    const double C = 1.0 - R - B;
    int k = P;
    if (R != 0.0) {
      for (; k <= 99; ++k) {
        double D = B * B - 4.0 * R * (C - k / 100.0);
        if (D < 0.0) break;
        F[k] = (std::sqrt(D) - B) / (2.0 * R);
      }
    }
    if (k <= 99) {
      const double o = F[k > 0 ? k - 1 : 0];
      const double slope = (1.0 - o) / (1.0 - k / 100.0);
      for (int j = k; j <= 99; ++j) F[j] = o + slope * (j - k) / 100.0;
    }
  }
  if (level >= 0) {
    std::memcpy(table, F, sizeof F);
    return;
  }
  double inv[100];
  InverseScan g{F};
  if (J > 40) {
    for (int k = 0; k < 100; ++k) inv[k] = g(k / 100.0) / 100.0;
  } else {
    const int c2 = static_cast<int>(N / 0.01);
    const int c3 = static_cast<int>((P / 100.0 + t) / 0.01);
    // For level -1, N is 0, but c2 is then 0 too, so the division by N is never reached.
    for (int k = 0; k < c2 && k < 100; ++k) inv[k] = k * (n / 100.0) / N / 100.0;
    for (int k = std::max(c2, 0); k < c3 && k < 100; ++k) inv[k] = k / 100.0 - 0.98 * t;
    if (c3 <= 99) {
      const double o = inv[std::max(c3 - 1, 0)];
      const double f = (1.0 - o) * 100.0 / (100.0 - (c3 - 1));
      for (int k = std::max(c3, 0); k <= 99; ++k) {
        double y = k / 100.0;
        double L = o + f * (y - (c3 - 1) / 100.0);
        // Blends 40 percent of a straight line to (1, 1) with 60 percent of the scanned inverse.
        inv[k] = 0.4 * L + 0.6 * g(y) / 100.0;
      }
    }
  }
  std::memcpy(table, inv, sizeof inv);
}

void dp2_fill_luts256(DP2Param params, uint8_t* red, uint8_t* green, uint8_t* blue, int curveShape) {
  double curves[3][100];
  bool has[3];
  const int deltas[3] = {params.iDeltaR, params.iDeltaG, params.iDeltaB};
  for (int c = 0; c < 3; ++c) {
    // Density counts against all channels alike: a red delta of 10 with density 10 cancels to 0,
    // and red then skips the delta curve.
    int level = std::max(-100, std::min(100, deltas[c] - params.iDensity));
    has[c] = level != 0;
    if (!has[c]) continue;
    if (curveShape) kneeCurve(level, curves[c]);
    else dp2_delta_curve(level, curves[c]);
  }
  double gamma[100], contrast[100];
  const bool hasGamma = !(params.fGamma == 1.0f);  // NaN counts as different
  if (hasGamma)
    for (int k = 0; k < 100; ++k) gamma[k] = std::pow(k / 100.0, static_cast<double>(params.fGamma));
  const bool hasContrast = params.iContrast != 0;
  if (hasContrast) contrastCurve(params.iContrast, contrast);
  uint8_t* luts[3] = {red, green, blue};
  // Identity levels are copied directly, avoiding the rounding of i / 255 * 255 before truncation.
  if (!has[0] && !has[1] && !has[2] && !hasGamma && !hasContrast) {
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 256; ++i) luts[c][i] = static_cast<uint8_t>(i);
    return;
  }
  for (int i = 0; i < 256; ++i) {
    const double x = i / 255.0;
    for (int c = 0; c < 3; ++c) {
      double v = has[c] ? readCurve(curves[c], x) : x;
      if (hasGamma) v = readCurve(gamma, v);
      if (hasContrast) v = readCurve(contrast, v);
      double b = v * 255.0;
      // Written as a negated test so that NaN also ends up as 0 instead of reaching the cast.
      if (!(b > 0.0)) b = 0.0;
      if (b > 255.0) b = 255.0;
      luts[c][i] = static_cast<uint8_t>(b);
    }
  }
}

namespace {

inline uint16_t satOut(float v, float maximum) {
  float p = v * maximum;
  if (p < 0.0f) return 0;
  if (p > maximum) return static_cast<uint16_t>(maximum);
  return static_cast<uint16_t>(std::floor(p));
}

}  // namespace

void dp2_apply(DP2Param params, uint8_t* data, int width, int height, int stride, int is16Bit,
               int hasAlpha, int isBGR, int curveShape) {
  const bool tableStep = !(params.iDensity == 0 && params.iDeltaR == 0 && params.iDeltaG == 0 &&
                           params.iDeltaB == 0 && params.iContrast == 0 && params.fGamma == 1.0f);
  const int samples = hasAlpha ? 4 : 3;
  const int first = isBGR ? 2 : 0, third = isBGR ? 0 : 2;  // channel of the first / third sample
  if (tableStep) {
    uint8_t lut[3][256];
    dp2_fill_luts256(params, lut[0], lut[1], lut[2], curveShape);
    // The tables are put in sample order once, so the pixel loops need no test for the channel
    // order.
    const uint8_t* bySample[3] = {lut[first], lut[1], lut[third]};
    for (int y = 0; y < height; ++y) {
      uint8_t* row = data + static_cast<int64_t>(y) * stride;
      if (is16Bit) {
        uint16_t* px = reinterpret_cast<uint16_t*>(row);
        // A sample of 0x12FF reads entry 0x12, and its low byte is dropped. The highest possible
        // result is 0xFF00, so this step leaves at most 256 distinct levels.
        for (int x = 0; x < width; ++x, px += samples)
          for (int s = 0; s < 3; ++s) px[s] = static_cast<uint16_t>(bySample[s][px[s] >> 8] << 8);
      } else {
        uint8_t* px = row;
        for (int x = 0; x < width; ++x, px += samples)
          for (int s = 0; s < 3; ++s) px[s] = bySample[s][px[s]];
      }
    }
  }
  // Leaving here also spares unsaturated jobs the colour conversion below, whose round trip is not
  // exact.
  if (params.iSaturation == 0) return;
  const float sat = 1.0f + static_cast<float>(params.iSaturation) / 100.0f;
  const float maximum = is16Bit ? 65535.0f : 255.0f;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = data + static_cast<int64_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      uint16_t v[3];
      uint8_t* p8 = row + static_cast<int64_t>(x) * samples * (is16Bit ? 2 : 1);
      uint16_t* p16 = reinterpret_cast<uint16_t*>(p8);
      for (int s = 0; s < 3; ++s) v[s] = is16Bit ? p16[s] : p8[s];
      const float R = v[first] / maximum, G = v[1] / maximum, B = v[third] / maximum;
      const float Y = 0.257f * R + 0.504f * G + 0.098f * B + 0.063f;
      const float Cb = -0.148f * R - 0.291f * G + 0.439f * B + 0.502f;
      const float Cr = 0.439f * R - 0.368f * G - 0.071f * B + 0.502f;
      const float Cb2 = sat * (Cb - 0.502f) + 0.502f;
      const float Cr2 = sat * (Cr - 0.502f) + 0.502f;
      // Greys have both chroma values at 0.502, so the saturation factor has nothing to scale. The
      // rounded coefficients still return only about 0.99988 of a grey, and 8-bit white comes out
      // as 254 after the floor.
      const float yy = 1.164f * (Y - 0.063f), bb = Cb2 - 0.502f, rr = Cr2 - 0.502f;
      const float R2 = yy + 1.596f * rr;
      const float G2 = yy - 0.392f * bb - 0.813f * rr;
      const float B2 = yy + 2.017f * bb;
      uint16_t out[3];
      out[first] = satOut(R2, maximum);
      out[1] = satOut(G2, maximum);
      out[third] = satOut(B2, maximum);
      for (int s = 0; s < 3; ++s) {
        if (is16Bit) p16[s] = out[s];
        else p8[s] = static_cast<uint8_t>(out[s]);
      }
    }
  }
}
