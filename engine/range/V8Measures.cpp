/*
 * Reduces boxes of 8-bit pixels to 256-bin histograms and derives levels, colours and a strength
 * from them. A histogram is usually built first, then smoothed in place, and then searched from
 * both ends for its thresholds. The face measures chain differently: a red centre selects the
 * pixels to average, and the resulting colour is compared with the green and blue loci, which are
 * indexed by red. Kernels are passed by their centre element, so negative indices must be valid.
 */
#include "range/V8Measures.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Byte offset shared by the three planes. Widening y before the multiplication keeps large images
// out of int overflow; x and y must not be negative.
inline size_t At(const LumivoImageData* v, int x, int y) {
  return static_cast<size_t>(y) * v->rowStride + static_cast<size_t>(x) * v->pixelStride;
}

}  // namespace

// Every other pixel of every other row, each channel's sample adding 1.0 to its bin. Counted in
// integers: a single-precision count of ones is exact up to 2^24 and stays there (2^24 + 1 rounds
// back to 2^24), so the bin is min(count, 2^24) whatever the order. A table per channel and two
// sets for alternate pixels, so that neighbouring increments of one level do not wait on each
// other through memory.
void s_make_rgb__hist_1a(const LumivoImageData* view, int x0, int x1, int y0, int y1,
                         float* hist) {
  uint32_t counts[6][256];
  memset(counts, 0, sizeof(counts));
  const size_t step = 2 * static_cast<size_t>(view->pixelStride);
  for (int y = y0; y < y1; y += 2) {
    if (x0 >= x1) break;
    const size_t first = At(view, x0, y);
    const uint8_t* r = view->redPlane + first;
    const uint8_t* g = view->greenPlane + first;
    const uint8_t* b = view->bluePlane + first;
    // Sampled columns, rounded up: a box 5 wide uses columns 0, 2 and 4, so n is 3. The loop takes
    // two and the odd one is counted after it.
    const int n = (x1 - x0 + 1) / 2;
    int i = 0;
    for (; i + 2 <= n; i += 2, r += 2 * step, g += 2 * step, b += 2 * step) {
      ++counts[0][r[0]];
      ++counts[1][g[0]];
      ++counts[2][b[0]];
      ++counts[3][r[step]];
      ++counts[4][g[step]];
      ++counts[5][b[step]];
    }
    if (i < n) {
      ++counts[0][r[0]];
      ++counts[1][g[0]];
      ++counts[2][b[0]];
    }
  }
  for (int k = 0; k < 256; ++k) {
    uint64_t total = 0;
    for (int t = 0; t < 6; ++t) total += counts[t][k];
    hist[k] = static_cast<float>(total < (uint64_t{1} << 24) ? total : (uint64_t{1} << 24));
  }
}

// Counts every pixel, unlike s_make_rgb__hist_1a. Each pixel adds three samples, so the total that
// a percentage threshold refers to is three times the pixel count.
void s_make_rgb__hist_full_1a(const LumivoImageData* view, int x0, int x1, int y0, int y1,
                              float* hist) {
  memset(hist, 0, 256 * sizeof(float));
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const size_t o = At(view, x, y);
      hist[view->redPlane[o]] += 1.0f;
      hist[view->greenPlane[o]] += 1.0f;
      hist[view->bluePlane[o]] += 1.0f;
    }
  }
}

void s_make_red__hist_1a(const LumivoImageData* view, int x0, int x1, int y0, int y1,
                         float* hist) {
  memset(hist, 0, 256 * sizeof(float));
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) hist[view->redPlane[At(view, x, y)]] += 1.0f;
}

// Counts one sample per pixel, the largest of its three channels.
void s_make_strn_hist_1a(const LumivoImageData* view, int x0, int x1, int y0, int y1,
                         float* hist) {
  memset(hist, 0, 256 * sizeof(float));
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const size_t o = At(view, x, y);
      uint8_t m = view->redPlane[o];
      if (view->greenPlane[o] > m) m = view->greenPlane[o];
      if (view->bluePlane[o] > m) m = view->bluePlane[o];
      hist[m] += 1.0f;
    }
  }
}

void s_symm_conv_hist_1a(float* hist, const float* k, int taps) {
  const int n = taps / 2;
  if (n > 128 || n < 0) return;  // the two edge steps must cover every bin
  // Results go to a separate array because later bins still need the unsmoothed neighbours.
  float out[256];
  memset(out, 0, sizeof out);
  // With n = 128 this middle range is empty and the two edge loops meet between bins 127 and 128.
  if (n <= 255 - n) {
    for (int i = n; i <= 255 - n; ++i) {
      float s = 0.0f;
      for (int j = -n; j <= n; ++j) s += hist[i + j] * k[j];
      out[i] = s;
    }
  }
  if (taps > 1) {
    for (int i = 0; i < n; ++i) {
      float s = 0.0f;
      for (int j = -i; j <= n; ++j) s += hist[i + j] * k[j];
      out[i] = s;
    }
    for (int i = 256 - n; i <= 255; ++i) {
      float s = 0.0f;
      for (int j = -n; j <= 255 - i; ++j) s += hist[i + j] * k[j];
      out[i] = s;
    }
  }
  memcpy(hist, out, sizeof out);
}

// Unlike the histogram form, this repeats the end values outward, so a curve is not pulled towards
// zero at its ends. A kernel that sums to 1 keeps a constant curve constant, up to rounding.
void s_symm_conv_curv_1a(float* curve, const float* k, int taps) {
  const int n = taps / 2;
  if (n > 256 || n < 0) return;
  float ext[256 + 2 * 256];
  for (int i = 0; i < n; ++i) {
    ext[i] = curve[0];
    ext[n + 256 + i] = curve[255];
  }
  memcpy(ext + n, curve, 256 * sizeof(float));
  for (int i = 0; i < 256; ++i) {
    float s = 0.0f;
    for (int j = -n; j <= n; ++j) s += ext[n + i + j] * k[j];
    curve[i] = s;
  }
}

// Smooths in floating point, then drops the fraction: 12.9 becomes 12. Only the low 16 bits are
// kept.
void s_symm_conv_curv_ia(uint16_t* curve, const float* k, int taps) {
  float f[256];
  for (int i = 0; i < 256; ++i) f[i] = static_cast<float>(curve[i]);
  s_symm_conv_curv_1a(f, k, taps);
  for (int i = 0; i < 256; ++i)
    curve[i] = static_cast<uint16_t>(static_cast<int64_t>(f[i]) & 0xFFFF);
}

// Walks in from each end until a single bin exceeds base or the running sum exceeds limit. For
// 1,000,000 samples at 0.01 percent, base is 100 and limit is 100^1.2, about 251: the walk stops
// at the first bin above 100, or earlier once the tail holds more than 251. An empty histogram
// never stops it and gives upper 0 and lower 255.
void s_hist_thrs_uppr_lowr_i(NUMBERFAILUREMODE mode, float value, const float* hist, int* upper,
                             int* lower) {
  float total = 0.0f;
  for (int i = 0; i < 256; ++i) total += hist[i];
  if (mode == NUMBERFAILURE_PERCENT) value = total * value / 100.0f;
  // At least 1, so that a lone sample in a bin does not end the walk by itself.
  const float base = value > 1.0f ? value : 1.0f;
  const float cap = base <= 300000.0f ? powf(base, 1.2f) : base * 7.86f;
  // Half of the total bounds the limit, which matters for small histograms, where the power of
  // base could exceed the whole count.
  const float half = total * 0.5f;
  const float limit = half < cap ? half : cap;
  float run = 0.0f;
  *upper = 0;
  for (int i = 255; i >= 0; --i) {
    run += hist[i];
    if (hist[i] > base || run > limit) {
      *upper = i;
      break;
    }
  }
  run = 0.0f;
  *lower = 255;
  for (int i = 0; i < 256; ++i) {
    run += hist[i];
    if (hist[i] > base || run > limit) {
      *lower = i;
      break;
    }
  }
}

// Mean bin, rounded down. Both sums are raised to at least 1, which avoids dividing by zero; an
// empty histogram therefore gives 1.
int f_calc_hist_cofm_i(const float* hist) {
  float num = 0.0f, den = 0.0f;
  for (int i = 0; i < 256; ++i) {
    num += static_cast<float>(i) * hist[i];
    den += hist[i];
  }
  if (num < 1.0f) num = 1.0f;
  if (den < 1.0f) den = 1.0f;
  int c = static_cast<int>(num / den);
  if (c < 0) c = 0;
  if (c > 255) c = 255;
  return c;
}

// Red is returned as the given centre, not as a mean; only green and blue are averaged, over
// pixels with red in c - k to c + k. If no pixel qualifies, the divisor is 1 and both come out as
// 0.
colr f_calc_meas_face_rgb__u(const LumivoImageData* view, int x0, int x1, int y0, int y1,
                             int c, int k) {
  int lo = c - k;
  if (lo < 0) lo = 0;
  int hi = c + k;
  if (hi < 0) hi = 0;
  float count = 0.0f, sg = 0.0f, sb = 0.0f;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const size_t o = At(view, x, y);
      const int r = view->redPlane[o];
      if (r < lo || r > hi) continue;
      count += 1.0f;
      sg += view->greenPlane[o];
      sb += view->bluePlane[o];
    }
  }
  const float d = count > 1.0f ? count : 1.0f;
  float mg = sg / d, mb = sb / d;
  mg = mg < 0.0f ? 0.0f : (mg > 255.0f ? 255.0f : mg);
  mb = mb < 0.0f ? 0.0f : (mb > 255.0f ? 255.0f : mb);
  return colr{c, static_cast<int32_t>(mg), static_cast<int32_t>(mb)};
}

// Compares squared green and blue distances at the colour's own red level. Group 0 needs to be
// strictly nearer than both others; a tie between 1 and 2 goes to 2.
int f_find_race_s(colr colour, const uint16_t* green2, const uint16_t* blue2,
                  const uint16_t* green1, const uint16_t* blue1, const uint16_t* green0,
                  const uint16_t* blue0) {
  int r = colour.red < 0 ? 0 : (colour.red > 255 ? 255 : colour.red);
  auto dist = [&](const uint16_t* g, const uint16_t* b) {
    const int dg = colour.green - g[r];
    const int db = colour.blue - b[r];
    return static_cast<float>(dg * dg) + static_cast<float>(db * db);
  };
  const float d2 = dist(green2, blue2);
  const float d1 = dist(green1, blue1);
  const float d0 = dist(green0, blue0);
  if (d0 < (d2 < d1 ? d2 : d1)) return 0;
  if (d2 > d1) return 1;
  return 2;
}

// Searches the whole locus for the nearest point in all three channels, so the red of the result
// may differ from the input. The strict comparison keeps the lowest index on a tie.
colr f_find_minm_errr_face_rgb__u(colr colour, const uint16_t* green, const uint16_t* blue) {
  float best = 1e30f;
  int bi = 0;
  for (int i = 0; i < 256; ++i) {
    const float dg = static_cast<float>(abs(colour.green - green[i]));
    const float dr = static_cast<float>(abs(colour.red - i));
    const float db = static_cast<float>(abs(colour.blue - blue[i]));
    const float e = dg * dg + dr * dr + db * db;
    if (e < best) {
      best = e;
      bi = i;
    }
  }
  return colr{bi, green[bi], blue[bi]};
}

// The numerator uses full values and the denominator truncated ones: 2.5 and 1 give (2.5 + 2) / 3
// = 1.5. If the truncated sum is 0 the division has no finite result.
float CalcWeightedAvg(const float* values, int count) {
  if (count <= 0) return NAN;
  float num = 0.0f;
  uint64_t den = 0;
  for (int i = 0; i < count; ++i) {
    num += values[i] * static_cast<float>(i + 1);
    den += values[i] > 0.0f ? static_cast<uint64_t>(values[i]) : 0;
  }
  return num / static_cast<float>(den);
}

float s_find_auto_strn(const float* hist, const uint16_t* curve, float maxStrength) {
  const float m1 = CalcWeightedAvg(hist, 256);
  float remapped[256];
  memset(remapped, 0, sizeof remapped);
  // Several levels can map to one bin, hence the addition; curve values above 255 are gathered in
  // the last bin.
  for (int j = 0; j < 256; ++j) remapped[curve[j] > 255 ? 255 : curve[j]] += hist[j];
  const float m2 = CalcWeightedAvg(remapped, 256);
  // A curve that does not move the mean cannot reach the target at any strength: the most the
  // caller allows is the limit the formula tends to.
  if (!(m2 != m1)) return maxStrength;
  // Assumes that the mean moves in proportion to strength, with the curve's full effect at 100.
  // Means of 100 before and 120 after give 53 * 200 / 20 * 0.5 = 265, which maxStrength then caps.
  const float s = (153.0f - m1) * 200.0f / (m2 - m1) * 0.5f;
  // A not-a-number strength, as an empty histogram produces, fails this comparison and also yields
  // maxStrength.
  return s < maxStrength ? s : maxStrength;
}
