/*
 * Turns colour pixels or grey maps into black-and-white maps that part a subject from the
 * background around its seed rectangle. Pixels become scaled distances from a reference colour,
 * counted in a 256-bin histogram as they are written; a threshold is then taken from that
 * histogram, from samples of the side margins or from both, and a last polarity check may
 * complement the result. Histogram and map must describe the same pixels when a binariser is
 * called, and the binariser overwrites the map. The local-mean filter stands apart: it needs only
 * a grey map and takes no histogram.
 */
#include "imaging/Threshold.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "imaging/ColorSpaces.h"
#include "imaging/Morphology.h"

namespace {

// The background sample region: rows above the middle of the seed, outer halves of the side
// margins (column 0 excluded on the left).
struct BgRegion {
  // The limits are exclusive, rightStart included: the right strip begins one column after it.
  int rowEnd, leftEnd, rightStart, width;
  bool contains(int r, int c) const {
    return r >= 0 && r < rowEnd && ((c > 0 && c < leftEnd) || (c > rightStart && c < width));
  }
};

// With x = 40, y = 30, a seed of 100 by 80 and width 200, rowEnd is 70, leftEnd 20 and rightStart
// 140 + 60 / 2 = 170, so rows 0..69 of columns 1..19 and 171..199 are sampled. A seed that reaches
// past the right edge pushes rightStart beyond the width and leaves the right strip empty.
BgRegion bgRegion(int y, int x, int seedWidth, int seedHeight, int width) {
  BgRegion g;
  g.rowEnd = y + seedHeight / 2;
  g.leftEnd = x / 2;
  g.rightStart = x + seedWidth + (width - x - seedWidth) / 2;
  g.width = width;
  return g;
}

template <typename F>
void forEachBg(const BgRegion& g, int height, F f) {
  // The region knows nothing of the image height, so the row limit is cut here; a negative rowEnd
  // simply yields no rows.
  int rows = std::min(g.rowEnd, height);
  for (int r = 0; r < rows; ++r) {
    for (int c = 1; c < g.leftEnd && c < g.width; ++c) f(r, c);
    for (int c = std::max(g.rightStart + 1, 0); c < g.width; ++c) f(r, c);
  }
}

// Polarity: a centre band brighter than the margin band means the subject came out white.
void polarityStep(uint8_t* map, int width, int height, int y, int x, int seedWidth, int seedHeight) {
  if (width <= 0 || height <= 0) return;
  double centreSum = 0, marginSum = 0;
  int64_t centreN = 0, marginN = 0;
  // Same midpoints as bgRegion, but here the column at marginRight counts as centre, and so does
  // column 0 when marginLeft is 0.
  int marginLeft = x / 2, marginRight = (width + x + seedWidth) / 2;
  for (int r = std::max(y + 1, 0); r < y + seedHeight && r < height; ++r) {
    const uint8_t* row = map + static_cast<int64_t>(r) * width;
    for (int c = 0; c < width; ++c) {
      if (c < marginLeft || c > marginRight) {
        marginSum += row[c];
        ++marginN;
      } else {
        centreSum += row[c];
        ++centreN;
      }
    }
  }
  // An empty band has mean 0. With no rows both means are 0 and the map stays as it is; with no
  // margin columns, one white centre pixel is enough to complement it.
  double centreMean = centreN ? centreSum / centreN : 0.0;
  double marginMean = marginN ? marginSum / marginN : 0.0;
  if (centreMean > marginMean) imcomplement(map, static_cast<int64_t>(width) * height);
}

// Picks the level k that maximises wB * wF * (mB - mF)^2, where levels up to and including k form
// the low class. Four pixels at 10 and four at 200 score 16 * 190^2 = 577600 at k = 10; levels
// 11..199 only tie, so 10 is returned. N must equal the sum of the bins, because the high class is
// found by subtraction. A single occupied level never gets scored and gives 0.
float otsuCore(const int32_t* hist, int64_t N) {
  float total = 0.0f;
  for (int k = 0; k < 256; ++k) total += static_cast<float>(k) * static_cast<float>(hist[k]);
  int64_t wB = 0;
  float sumB = 0.0f, best = 0.0f;
  float threshold = 0.0f;
  for (int k = 0; k < 256; ++k) {
    wB += hist[k];
    // Leading empty bins would make mB a division by zero.
    if (wB == 0) continue;
    int64_t wF = N - wB;
    // Once the low class holds all N pixels the high class is empty, and mF would divide by zero.
    if (wF == 0) break;
    sumB += static_cast<float>(k) * static_cast<float>(hist[k]);
    float mB = sumB / static_cast<float>(wB);
    float mF = (total - sumB) / static_cast<float>(wF);
    float between = static_cast<float>(wB) * static_cast<float>(wF) * ((mB - mF) * (mB - mF));
    if (between > best) {  // strictly greater: the first maximum wins
      best = between;
      threshold = static_cast<float>(k);
    }
  }
  return threshold;
}

// The threshold level itself goes to the low side and becomes 255, which agrees with otsuCore
// counting k in the low class. On a distance map, white thus means close to the reference.
void binarizeAt(uint8_t* map, int64_t n, double threshold) {
  for (int64_t i = 0; i < n; ++i) map[i] = map[i] > threshold ? 0 : 255;
}

double cmcLab(double L1, double a1, double b1, double L2, double a2, double b2, bool noLightness,
              double C1, double SL, double SC, double SH) {
  double C2 = std::sqrt(a2 * a2 + b2 * b2);
  double dC = C1 - C2;
  double dL = noLightness ? 0.0 : L1 - L2;
  double da = a1 - a2, db = b1 - b2;
  // The hue part is what remains of the a/b distance after the chroma part is removed. Rounding
  // can push that remainder slightly below zero when the hues agree, and fabs keeps the root real.
  double dH = std::sqrt(std::fabs(da * da + db * db - dC * dC));
  const double l = 2.0, c = 1.0;
  double tL = dL / (l * SL), tC = dC / (c * SC), tH = dH / SH;
  return std::sqrt(tL * tL + tC * tC + tH * tH);
}

// Needs two passes, since the scale depends on the largest distance in the whole image; the
// distances wait in d as doubles until it is known. If d cannot be allocated, neither the map nor
// the histogram is touched.
template <typename Diff>
void fillDeltaMap(uint8_t* out, int32_t* histogram, const uint8_t* pixels, int width, int height,
                  int stride, int pixelStep, bool orderFlag, Diff diff) {
  int64_t n = static_cast<int64_t>(width) * height;
  std::vector<double> d;
  try {
    d.resize(static_cast<size_t>(std::max<int64_t>(n, 0)));
  } catch (const std::bad_alloc&) {
    return;
  }
  double largest = 0.0;
  int ro = orderFlag ? 2 : 0, bo = orderFlag ? 0 : 2;
  for (int r = 0; r < height; ++r) {
    const uint8_t* row = pixels + static_cast<int64_t>(r) * stride;
    for (int c = 0; c < width; ++c) {
      const uint8_t* px = row + static_cast<int64_t>(c) * pixelStep;
      double L, a, b;
      RGB2Lab(px[ro], px[1], px[bo], &L, &a, &b);
      double v = diff(L, a, b);
      d[static_cast<size_t>(r) * width + c] = v;
      largest = std::max(largest, v);
    }
  }
  // A largest distance of 51 gives a factor of 5, so a distance of 10 is stored as 50. When all
  // pixels match the reference the factor is 0 and the map becomes 0 throughout.
  double factor = largest > 0.0 ? 255.0 / largest : 0.0;
  for (int64_t i = 0; i < n; ++i) {
    // The cap catches a product that rounds above 255, which would not fit the byte.
    uint8_t v = static_cast<uint8_t>(std::min(255.0, factor * d[i]));
    out[i] = v;
    ++histogram[v];
  }
}

}  // namespace

// Each s by s window sum is obtained with a fixed number of additions: rows are summed first, then
// a running total slides down each column of those row sums. For image row r the window covers
// padded rows r .. r + s - 1, so it is centred for odd s, while s = 4 reaches two rows up and one
// down.
void bradley_grey(uint8_t* map, int width, int height, int window, int percentage, bool polarity,
                  bool adaptive, int y, int x, int seedWidth, int seedHeight) {
  const int s = window;
  if (s < 1 || width < 1 || height < 1) return;
  const int pad = s / 2;
  int pw = 0;
  uint8_t* P = create_padded(map, width, height, 0, pad, true, &pw);
  if (!P) return;
  const int ph = height + 2 * pad;
  std::vector<float> H;
  try {
    H.assign(static_cast<size_t>(pw) * ph, 0.0f);
  } catch (const std::bad_alloc&) {
    std::free(P);
    return;
  }
  const float inv = static_cast<float>(1.0 / static_cast<double>(s * s));
  // Horizontal sums: the sum stored at padded column c covers columns c - pad .. c - pad + s - 1.
  for (int r = 0; r < ph; ++r) {
    const uint8_t* row = P + static_cast<size_t>(r) * pw;
    float* h = H.data() + static_cast<size_t>(r) * pw;
    float sum = 0.0f;
    for (int k = 0; k < s && k < pw; ++k) sum += row[k];
    h[pad] = sum;
    for (int c = pad + 1; c <= pad + (pw - s); ++c) {
      sum += static_cast<float>(row[c - pad + s - 1]) - static_cast<float>(row[c - pad - 1]);
      h[c] = sum;
    }
  }
  const uint8_t lo = polarity ? 0 : 255, hi = polarity ? 255 : 0;
  // With s = 3 and percentage 10, f is about 0.1: a window sum of 900 (mean 100) puts the limit
  // near 90, so a pixel of 85 gets lo and one of 95 gets hi. Capping the percentage at 99 keeps f
  // above zero.
  const float f = static_cast<float>((1.0 - std::min(percentage, 99) / 100.0) * inv);
  // The adaptive threshold compares a pixel with 0.99 of its local mean. (Scaling the mean by
  // 1 / s^2 once more would put the threshold below one grey level for every usable window, so
  // that only pixels of level 0 could ever be dark.)
  const float adaptiveFactor = static_cast<float>(0.99);
  std::vector<uint8_t> out(static_cast<size_t>(width) * height);
  for (int c = pad; c < pad + width; ++c) {
    // Window sums are whole numbers and stay exact in a float up to 2^24, which 255 * s * s
    // respects for windows up to 256; adding and subtracting rows therefore builds up no drift at
    // those sizes.
    float V = 0.0f;
    for (int k = 0; k < s; ++k) V += H[static_cast<size_t>(k) * pw + c];
    for (int r = 0; r < height; ++r) {
      if (r > 0) V += H[static_cast<size_t>(r + s - 1) * pw + c] - H[static_cast<size_t>(r - 1) * pw + c];
      int M = static_cast<int>(V * inv);
      M = std::clamp(M, 0, 255);
      size_t i = static_cast<size_t>(r) * width + (c - pad);
      uint8_t pixel = map[i];
      uint8_t result;
      if (adaptive) {
        // In a flat area the pixel lies above 0.99 of its mean and gets hi; flat level 0 is the
        // exception, because 0 <= 0 gives lo.
        result = static_cast<float>(pixel) <= adaptiveFactor * static_cast<float>(M) ? lo : hi;
      } else if (percentage == 0) {
        result = static_cast<uint8_t>(M);
      } else {
        result = V * f >= static_cast<float>(pixel) ? lo : hi;
      }
      out[i] = result;
    }
  }
  std::copy(out.begin(), out.end(), map);
  std::free(P);
}

double snr2Bradley(double) { return 1.0; }

// Gives the same limits as bgRegion for callers that want plain numbers. The row end is not cut to
// the image height, and leftStart is 0 although the samplers here begin at column 1.
void getBGrects(int* top, int* end, int* leftStart, int* leftEnd, int* rightStart, int* rightEnd,
                int y, int x, int seedWidth, int seedHeight, int imageWidth, int) {
  *top = 0;
  *end = y + seedHeight / 2;
  *leftStart = 0;
  *leftEnd = x / 2;
  *rightStart = x + seedWidth + (imageWidth - x - seedWidth) / 2;
  *rightEnd = imageWidth;
}

void calcBgMean(int* red, int* green, int* blue, int y, int x, int seedWidth, int seedHeight,
                const uint8_t* pixels, int width, int height, int stride, int pixelStep,
                bool orderFlag, const uint8_t* mask) {
  int ro = orderFlag ? 2 : 0, bo = orderFlag ? 0 : 2;
  float sr = 0.0f, sg = 0.0f, sb = 0.0f;
  int64_t count = 0;
  auto add = [&](int r, int c) {
    const uint8_t* px = pixels + static_cast<int64_t>(r) * stride + static_cast<int64_t>(c) * pixelStep;
    sr += px[ro];
    sg += px[1];
    sb += px[bo];
    ++count;
  };
  // A mask replaces the strips entirely, so the seed rectangle then has no influence. It is read
  // as packed rows of width bytes, whatever the pixel stride.
  if (mask) {
    for (int r = 0; r < height; ++r)
      for (int c = 0; c < width; ++c)
        if (mask[static_cast<int64_t>(r) * width + c]) add(r, c);
  } else {
    forEachBg(bgRegion(y, x, seedWidth, seedHeight, width), height, add);
  }
  if (count == 0) {
    *red = *green = *blue = 0;
    return;
  }
  *red = static_cast<int>(sr / static_cast<float>(count));
  *green = static_cast<int>(sg / static_cast<float>(count));
  *blue = static_cast<int>(sb / static_cast<float>(count));
}

// Returns the lowest level whose cumulative count strictly exceeds the target. With five samples
// at 20 and five at 80, percentile 50 has target 5: the count at 20 only equals it, so the answer
// is 80. Percentile 100 can never be exceeded and gives 0, as does an empty region.
double calcThreshPercentile(const uint8_t* map, int width, int height, int y, int x, int seedWidth,
                            int seedHeight, int percentile) {
  int64_t hist[256] = {0};
  int64_t n = 0;
  forEachBg(bgRegion(y, x, seedWidth, seedHeight, width), height, [&](int r, int c) {
    ++hist[map[static_cast<int64_t>(r) * width + c]];
    ++n;
  });
  double target = static_cast<double>(n * percentile) / 100.0;
  int64_t running = 0;
  for (int v = 0; v < 256; ++v) {
    running += hist[v];
    if (static_cast<double>(running) > target) return v;
  }
  return 0.0;
}

void fillDeltaE(uint8_t* out, int32_t* histogram, int refRed, int refGreen, int refBlue,
                const uint8_t* pixels, int width, int height, int stride, int pixelStep, bool orderFlag) {
  double L1, a1, b1;
  RGB2Lab(refRed, refGreen, refBlue, &L1, &a1, &b1);
  fillDeltaMap(out, histogram, pixels, width, height, stride, pixelStep, orderFlag,
               [&](double L, double a, double b) {
                 double dL = L - L1, da = a - a1, db = b - b1;
                 return std::sqrt(dL * dL + da * da + db * db);
               });
}

// The measure is not symmetric: the weights come from the reference colour, so swapping it with a
// pixel changes the distance.
void fillDeltaCMCDE(uint8_t* out, int32_t* histogram, int refRed, int refGreen, int refBlue,
                    const uint8_t* pixels, int width, int height, int stride, int pixelStep,
                    bool orderFlag, bool noLightness) {
  double L1, a1, b1;
  RGB2Lab(refRed, refGreen, refBlue, &L1, &a1, &b1);
  // Weights of the CMC l:c difference (l = 2, c = 1) depend on the reference only.
  const double pi = 3.14159265358979323846;
  double C1 = std::sqrt(a1 * a1 + b1 * b1);
  double H1 = std::atan2(b1, a1);
  // atan2 returns negative angles for half of the circle; the sector test below needs 0..360
  // degrees.
  if (H1 < 0) H1 += 2 * pi;
  double H1deg = H1 * 180.0 / pi;
  double T = (H1deg >= 164.0 && H1deg <= 345.0)
                 ? 0.56 + std::fabs(0.2 * std::cos(H1 + 168.0 * pi / 180.0))
                 : 0.36 + std::fabs(0.4 * std::cos(H1 + 35.0 * pi / 180.0));
  double C14 = C1 * C1 * C1 * C1;
  // A neutral reference has C1 = 0, which makes F = 0 and SH = SC = 0.638. The weights therefore
  // stay above zero and cmcLab can divide by them.
  double F = std::sqrt(C14 / (C14 + 1900.0));
  double SL = L1 < 16.0 ? 0.511 : 0.040975 * L1 / (1.0 + 0.01765 * L1);
  double SC = 0.0638 * C1 / (1.0 + 0.0131 * C1) + 0.638;
  double SH = SC * (F * T + 1.0 - F);
  fillDeltaMap(out, histogram, pixels, width, height, stride, pixelStep, orderFlag,
               [&](double L, double a, double b) {
                 return cmcLab(L1, a1, b1, L, a, b, noLightness, C1, SL, SC, SH);
               });
}

double otsuThreshold(const int32_t* histogram, int width, int height) {
  return otsuCore(histogram, static_cast<int64_t>(width) * height);
}

void binarizeOtsu(uint8_t* map, int32_t* histogram, int width, int height, int y, int x,
                  int seedWidth, int seedHeight, bool circular) {
  int64_t n = static_cast<int64_t>(width) * height;
  if (circular) {
    float middle = 0.0f, outer = 0.0f;
    for (int k = 0; k < 256; ++k) {
      if (k >= 64 && k <= 192) middle += static_cast<float>(histogram[k]);
      else outer += static_cast<float>(histogram[k]);
    }
    // Levels 250 and 5 are neighbours on a circular scale but lie at opposite ends for a linear
    // threshold. Adding 128 modulo 256 moves them to 122 and 133, so they can fall on the same
    // side.
    if (outer > middle) {
      for (int64_t i = 0; i < n; ++i) map[i] = static_cast<uint8_t>((map[i] + 128) & 255);
      // Swapping the halves is the same rotation applied to the bins; without it the threshold
      // would belong to the old levels. The caller's histogram stays rotated.
      for (int k = 0; k < 128; ++k) std::swap(histogram[k], histogram[k + 128]);
    }
  }
  double u = otsuCore(histogram, n);
  binarizeAt(map, n, u);
  polarityStep(map, width, height, y, x, seedWidth, seedHeight);
}

void binarizeStdev(uint8_t* map, const int32_t* histogram, int width, int height, int y, int x,
                   int seedWidth, int seedHeight, double k, bool maximumRule) {
  int64_t n = static_cast<int64_t>(width) * height;
  int largest = 0;
  double S = 0.0, M2 = 0.0;
  int64_t count = 0;
  forEachBg(bgRegion(y, x, seedWidth, seedHeight, width), height, [&](int r, int c) {
    int v = map[static_cast<int64_t>(r) * width + c];
    largest = std::max(largest, v);
    ++count;
    S += v;  // the running sum includes this sample
    if (count >= 2) {
      double d = static_cast<double>(count) * v - S;
      // One-pass update of the sum of squared deviations. Samples 10 and 14 give S = 24, d = 2 *
      // 14 - 24 = 4 and M2 = 16 / 2 = 8, the same as 2^2 + 2^2 around the mean 12.
      M2 += d * d / (static_cast<double>(count) * (count - 1));
    }
  });
  double threshold;
  if (maximumRule) {
    // No margin sample exceeds this limit, so the sampled pixels all turn white before the
    // polarity step.
    threshold = largest;
  } else {
    double u = otsuCore(histogram, n);
    double mean = count ? S / count : 0.0;
    double dev = count > 1 ? std::sqrt(M2 / (count - 1)) : 0.0;
    // Without margin samples the second term is 0, so only pixels of level 0 turn white.
    threshold = std::min(u, mean + k * dev);
  }
  binarizeAt(map, n, threshold);
  polarityStep(map, width, height, y, x, seedWidth, seedHeight);
}
