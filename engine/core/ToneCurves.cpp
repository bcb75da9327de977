#include "core/ToneCurves.h"

#include <math.h>

#include "core/ImageRecords.h"

namespace {

// One unit below the nearest float to pi: the sine of cor5 is defined with this value.
const float kPiSine = 3.1415925f;

struct Common {
  int d;      // n / 256
  int D;      // full-scale level
  int f;      // breakpoint limited to 1..n - 2d
  float l;    // breakpoint on the 0..1 scale, from the unlimited x0
  float w;    // shoulder weight (halved strength above 100)
};

Common CommonOf(int x0, int strength, int n) {
  Common c;
  c.d = n / 256;
  c.D = n - c.d;
  c.f = x0 < 1 ? 1 : (x0 > n - 2 * c.d ? n - 2 * c.d : x0);
  c.l = static_cast<float>(x0) / static_cast<float>(c.D);
  c.w = strength <= 100 ? static_cast<float>(strength) / 100.0f
                        : static_cast<float>(strength / 2) / 100.0f;
  return c;
}

// Shoulder S(F), the logarithm in double on the single-precision position. A breakpoint at full
// scale (l = 1) leaves no room for a shoulder: the curve tends to 1 there.
float Shoulder(float F, float l) {
  const double one = 1.0 - static_cast<double>(l);
  if (one == 0.0) return 1.0f;
  const double v = l + one * log10(10.0 - 9.0 * (1.0 - static_cast<double>(F)) / one);
  return static_cast<float>(v);
}

// Toe T(F); with the breakpoint at 0 only F = 0 reaches it, where the toe tends to 0.
float Toe(float F, float l) {
  if (l == 0.0f) return 0.0f;
  return l * (powf(10.0f, F / l) - 1.0f) / 9.0f;
}

// Fills A (output levels) as cor5 steps 2, 3 and 5; `below` also receives the values under the
// breakpoint.
void FillMain(float* A, float* below, const Common& c, int mode, int strength, int n) {
  const float Df = static_cast<float>(c.D);
  for (int j = 0; j < c.f; ++j) {
    float v;
    if (mode == 0) {
      const float F = static_cast<float>(j) / Df;
      const float m = F + (static_cast<float>(strength) / 100.0f) * (Toe(F, c.l) - F);
      v = (m > 0.0f ? m : 0.0f) * Df;
    } else {
      v = static_cast<float>(j);
    }
    A[j] = v;
    below[j] = v;
  }
  for (int j = c.f; j < n; ++j) {
    const float F = static_cast<float>(j) / Df;
    const float m = F + c.w * (Shoulder(F, c.l) - F);
    A[j] = (m > 0.0f ? m : 0.0f) * Df;
  }
}

// Above 100 the halved shoulder is applied twice: each lookup reads an entry not yet rewritten,
// since the shoulder lies above the identity.
void ApplyTwice(float* A, const Common& c, int strength, int n) {
  if (strength < 101) return;
  for (int j = c.f; j < n; ++j) {
    int64_t idx = static_cast<int64_t>(A[j]);
    if (idx > 255) idx = 255;
    if (idx < 0) idx = 0;
    A[j] = A[idx];
  }
}

void ToGains(float* T, int n) {
  T[0] = 1.0f;
  for (int j = 1; j < n; ++j) T[j] = T[j] / static_cast<float>(j);
}

}  // namespace

int s_vfsp_dual_cor5_univ_1a(float* A, float* B, int x0, int mode, int strength, float b, int n) {
  const Common c = CommonOf(x0, strength, n);
  FillMain(A, B, c, mode, strength, n);
  const int q = c.f + (n - c.f) / 4;
  const float amplitude = (1.0f - b) * (A[q] - static_cast<float>(q));
  const float span = static_cast<float>(n - c.f);
  for (int j = c.f; j < n; ++j)
    B[j] = static_cast<float>(j) +
           amplitude * sinf(2.0f * kPiSine * static_cast<float>(j - c.f) / span);
  ApplyTwice(A, c, strength, n);
  ToGains(A, n);
  ToGains(B, n);
  return 1;
}

int s_vfsp_dual_cor11_univ_1a(float* A, float* B, int x0, int mode, int strength, float b,
                              int parts, float p, int n) {
  float* K = static_cast<float*>(AllocBuffer64(static_cast<int64_t>(n) * sizeof(float)));
  if (!K) return 0;
  const Common c = CommonOf(x0, strength, n);
  // No parts means no identity stretch: the knee sits at the breakpoint.
  const int seg = parts != 0 ? (n - c.d - x0) / parts : 0;
  const int knee = x0 + seg;
  FillMain(A, K, c, mode, strength, n);
  ApplyTwice(A, c, strength, n);
  for (int j = c.f; j < knee && j < n; ++j) K[j] = static_cast<float>(j);
  const float slope = p + b * (1.0f - p);
  for (int j = knee < c.f ? c.f : knee; j < n; ++j)
    K[j] = static_cast<float>(knee) + slope * static_cast<float>(j - knee);
  for (int j = 0; j < n; ++j) B[j] = b * A[j] + (1.0f - b) * K[j];
  ToGains(A, n);
  ToGains(B, n);
  DeallocBuffer(K);
  return 1;
}

int s_vfsp_dual_cor20_univ_1a(float* A, float* B, int x0, int strength, float b, int n) {
  Allocator scratch;
  float* u = static_cast<float*>(scratch.alloc(static_cast<int64_t>(n) * sizeof(float)));
  float* Bp = static_cast<float*>(scratch.alloc(static_cast<int64_t>(n) * sizeof(float)));
  if (!u || !Bp) return 0;
  const int s = strength < 150 ? strength : 150;
  const float Df = static_cast<float>(n - 1);
  for (int j = 0; j < n; ++j) u[j] = static_cast<float>(j) / Df;
  const int lowEnd = x0 < n ? (x0 > 0 ? x0 : 0) : n;
  for (int j = 0; j < lowEnd; ++j) A[j] = B[j] = Df * u[j];
  if (x0 < n) {
    const float l = static_cast<float>(x0) / Df;
    const float one = 1.0f - l;
    for (int j = lowEnd; j < n; ++j) {
      // A breakpoint on the last level leaves only that level: t tends to 0 there and both
      // curves end at full scale.
      const float t = one != 0.0f ? (u[j] - l) / one : 0.0f;
      const float P = l + one * log10f(9.0f * t + 1.0f);
      const float E = l + one * (powf(10.0f, t) - 1.0f) / 9.0f;
      A[j] = (u[j] + (static_cast<float>(s) / 150.0f) * (P - u[j]) * 1.25f) * Df;
      Bp[j] = (u[j] + b * (E - u[j])) * Df;
      const float alpha = static_cast<float>(j) / Df;
      B[j] = alpha * Bp[j] + (1.0f - alpha) * A[j];
    }
  }
  ToGains(A, n);
  ToGains(B, n);
  return 1;
}

namespace {

const float kHalfPi = 1.5707964f;
const float kQuarterPi = 0.78539819f;

float TanS(float e) { return 0.5f + 0.5f * tanf(e * kHalfPi - kQuarterPi); }

float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

void CurveGains(float* table, int n, float strength) {
  const float top = static_cast<float>(n - 1);
  table[0] = 1.0f;
  for (int j = 1; j < n; ++j)
    table[j] = strength * (top * table[j] / static_cast<float>(j) - 1.0f) + 1.0f;
}

// Offsets of s_Y3V4_univ_1a: -i/510 for the first levels, then smooth arcs through the minimum
// -0.0771 at level 51, zero at 102, the maximum 0.0951 at 168 and zero at 255.
float Y3V4Offset(int i) {
  auto hermite = [](float x0, float y0, float m0, float x1, float y1, float m1, float x) {
    const float h = x1 - x0, t = (x - x0) / h;
    const float t2 = t * t, t3 = t2 * t;
    return (2 * t3 - 3 * t2 + 1) * y0 + (t3 - 2 * t2 + t) * h * m0 + (-2 * t3 + 3 * t2) * y1 +
           (t3 - t2) * h * m1;
  };
  const float x = static_cast<float>(i);
  if (i <= 4) return -x / 510.0f;
  if (i <= 51) return hermite(4, -4.0f / 510.0f, -1.0f / 510.0f, 51, -0.0771f, 0, x);
  if (i <= 102) return hermite(51, -0.0771f, 0, 102, 0, 0.0025f, x);
  if (i <= 168) return hermite(102, 0, 0.0025f, 168, 0.0951f, 0, x);
  return hermite(168, 0.0951f, 0, 255, 0, -0.0018f, x);
}

}  // namespace

int s_Y3V1_univ_1a(float* table, int n, float strength) {
  for (int i = 0; i < n; ++i) {
    const float e = static_cast<float>(i) / static_cast<float>(n - 1);
    table[i] = Clamp01(3.0f * e - 2.0f * TanS(e));
  }
  CurveGains(table, n, strength);
  return 0;
}

int s_Y3V2_univ_1a(float* table, int n, float strength) {
  for (int i = 0; i < n; ++i) {
    const float e = static_cast<float>(i) / static_cast<float>(n - 1);
    const float v = 2.0f * e - (tanf(1.3f * (e * kHalfPi - kQuarterPi)) + 1.63185f) /
                                   (2.0f * 1.63185f);
    table[i] = Clamp01(v);
  }
  CurveGains(table, n, strength);
  return 0;
}

int s_Y3V3_univ_1a(float* table, int n, float strength) {
  for (int i = 0; i < n; ++i) {
    const float e = static_cast<float>(i) / 255.0f;
    const float strong = 3.0f * e - 2.0f * TanS(e);
    const float mild = 2.0f * e - TanS(e);
    float share;
    if (i <= 48) share = static_cast<float>(i) / 48.0f;
    else if (i <= 206) share = 1.0f;
    else if (i <= 255) share = 1.0f - static_cast<float>(i - 207) / 48.0f;
    else share = 0.0f;
    table[i] = Clamp01(share * strong + (1.0f - share) * mild);
  }
  CurveGains(table, n, strength);
  return 0;
}

int s_Y3V4_univ_1a(float* table, float strength) {
  for (int i = 0; i < 256; ++i)
    table[i] = Clamp01(static_cast<float>(i) / 255.0f + strength * Y3V4Offset(i));
  table[0] = 1.0f;
  for (int j = 1; j < 256; ++j) table[j] = 255.0f * table[j] / static_cast<float>(j);
  return 0;
}
