/*
 * Derives gradient maps from grey planes and offers measures, a histogram levelling and drawing
 * helpers for packed byte planes. fillSobel builds both lookup tables on each call and passes them
 * on with the plane; the functions after it do not call one another and share no state, so the
 * caller sets their order. Results go into buffers the caller has sized.
 */
#include "imaging/GradientMeasures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "noise/NoisePrimitives.h"

// Codes count octants from the positive gx axis towards positive gy, and the offset of 255 makes
// both indices start at 0. For gx 3, gy -4 the last branch finds 3 < 4 and stores 6 at 251 * 512 +
// 258; a zero gradient gets 4.
void FillOctantDirectionTable(uint8_t* table) {
  for (int gy = -255; gy <= 256; ++gy)
    for (int gx = -255; gx <= 256; ++gx) {
      uint8_t code;
      if (gx > 0 && gy > 0) code = gy > gx ? 1 : 0;
      else if (gx <= 0 && gy > 0) code = gy > -gx ? 2 : 3;
      else if (gx <= 0 && gy <= 0) code = gx > gy ? 5 : 4;
      else code = gx < -gy ? 6 : 7;
      table[(gy + 255) * 512 + (gx + 255)] = code;
    }
}

void fillSobel(uint8_t* out, const uint8_t* in, int width, int height, uint8_t* orientation) {
  if (width < 1 || height < 1) return;
  std::vector<uint8_t> magnitudeTable(10000), directionTable(512 * 512);
  FillMagnitudeTable(magnitudeTable.data());
  FillOctantDirectionTable(directionTable.data());
  std::vector<uint8_t> scratch;
  uint8_t* dir = orientation;
  // The gradient routine is always given a direction buffer, so a caller that wants none gets a
  // temporary one.
  if (!dir) {
    scratch.resize(static_cast<size_t>(width) * height);
    dir = scratch.data();
  }
  CalcModuleAndOrientationOfGradients(out, dir, in, width, height, width, magnitudeTable.data(),
                                      directionTable.data());
}

float calcEdgeThreshold(const uint8_t* gradient, int width, int height) {
  int step = width < 301 ? 1 : width / 300;
  float sum = 0.0f;
  int64_t n = 0;
  for (int r = 0; r < height; r += step)
    for (int c = 0; c < width; c += step) {
      int v = gradient[static_cast<int64_t>(r) * width + c];
      sum += static_cast<float>(v * v);
      ++n;
    }
  if (n == 0) return 0.0f;
  // The factor 4 weighs the mean squared magnitude, so the level is twice the root mean square
  // (squared magnitude above four times its mean). Four times the root mean square would exceed
  // 99, the largest magnitude fillSobel can give, on most real photos, and no edge would count.
  return std::sqrt(4.0f * (sum / static_cast<float>(n)));
}

double stdev_grey(const uint8_t* map, int width, int height, int b) {
  if (b < 1) return 0.0;
  int nby = height / b, nbx = width / b;
  if (nby < 4 || nbx < 4) return 0.0;  // no block: report a flat map rather than 0 / 0
  double total = 0.0;
  // Two block rows at the top and one at the bottom are left out, and columns likewise. That
  // leaves nby - 3 by nbx - 3 blocks, the divisor of the final mean; at 4 x 4 a single block
  // remains.
  for (int i = 2; i <= nby - 2; ++i)
    for (int j = 2; j <= nbx - 2; ++j) {
      double S = 0.0, M2 = 0.0;
      int64_t n = 0;
      for (int r = i * b; r < i * b + b; ++r)
        for (int c = j * b; c < j * b + b; ++c) {
          double x = map[static_cast<int64_t>(r) * width + c];
          ++n;
          S += x;  // the running sum includes this sample
          if (n >= 2) {
            double d = n * x - S;
            M2 += d * d / (static_cast<double>(n) * (n - 1));
          }
        }
      total += std::sqrt(M2 / (static_cast<double>(b) * b + 1.0));
    }
  return total / (255.0 * (nby - 3) * (nbx - 3));
}

void calcQuintile(int* levels, int* histogram, int* lower, int* upper, int n) {
  if (n < 1) return;
  std::vector<float> C(n);
  int64_t T = 0;
  float running = 0.0f;
  for (int k = 0; k < n; ++k) {
    running += static_cast<float>(histogram[k]);
    C[k] = running;
    T += histogram[k];
  }
  const float lowF = 0.01f, highF = 0.99f;
  float lowT = lowF * static_cast<float>(T), highT = highF * static_cast<float>(T);
  if (C[0] > lowT) {
    *lower = 0;
  } else {
    for (int k = 1; k < n; ++k)
      if (C[k] > lowT) {
        *lower = k;
        break;
      }
  }
  // When no entry passes the test, as in an empty histogram, the caller's value stays and is used
  // as an index below, so both limits must be valid on entry.
  for (int k = n - 1; k >= 1; --k)
    if (C[k] < highT) {
      *upper = k;
      break;
    }
  std::printf("histMin = %d, histMax = %d\n", *lower, *upper);
  int lo = *lower, up = *upper;
  if (lo < up) {
    // Both are read before the loop, whose first step overwrites C[lo].
    float base = C[lo], span = C[up] - C[lo];
    for (int k = lo; k < up; ++k) C[k] = 100.0f * (C[k] - base) / span;
  }
  // The histogram keeps its counts; the rescaled cumulative curve drives the level search.
  levels[0] = lo;
  // levels[i] is the first level, from the previous one on, whose curve exceeds i percent, or up
  // if none does. With 0, 1.5 and 3 at levels 10, 11 and 12, i = 1 gives 11 and i = 2 gives 12.
  // C[up] is still a raw count, but the search ends at up either way.
  for (int i = 1; i < n; ++i) {
    int j = levels[i - 1];
    if (static_cast<float>(i) < C[j]) {
      levels[i] = j;
      continue;
    }
    int stop = std::max(j, up);
    int level = stop;
    for (; j < stop; ++j)
      if (static_cast<float>(i) < C[j + 1]) {
        level = j + 1;
        break;
      }
    levels[i] = level;
  }
  levels[n - 1] = up;
}

void stretchNNgrey(uint8_t* destination, const uint8_t* source, int dw, int dh, int sw, int sh) {
  if (dw == sw && dh == sh) {
    std::memcpy(destination, source, static_cast<size_t>(dw) * dh);
    return;
  }
  for (int i = 0; i < dh; ++i) {
    // The position is rounded down, so 2 source rows over 5 give 0, 0, 0, 1, 1; the product is
    // formed in double, where it cannot overflow an int.
    int si = std::min(static_cast<int>(static_cast<double>(sh) * i / dh), sh - 1);
    for (int j = 0; j < dw; ++j) {
      int sj = std::min(static_cast<int>(static_cast<double>(sw) * j / dw), sw - 1);
      destination[static_cast<int64_t>(i) * dw + j] = source[static_cast<int64_t>(si) * sw + sj];
    }
  }
}

void binarizeSobel(uint8_t* destination, const uint8_t* source, int dw, int dh, int sw, int sh,
                   float mean, float deviation, bool threshold) {
  // The widths alone set the factor for both axes, rounded to nearest: 640 over 213 gives 3.
  int f = static_cast<int>(static_cast<double>(dw) / sw + 0.5);
  if (f < 1) f = 1;
  // Strong gradients turn black: mean 10 and deviation 5 give 21, so 20 becomes 255 and 21 becomes
  // 0. The added 1 keeps an all-zero map white.
  float limit = 2.0f * deviation + mean + 1.0f;
  for (int si = 0; si < sh; ++si) {
    int row = si * f;
    if (row >= dh) break;
    uint8_t* out = destination + static_cast<int64_t>(row) * dw;
    for (int sj = 0; sj < sw; ++sj) {
      int g = source[static_cast<int64_t>(si) * sw + sj];
      uint8_t v = threshold ? (limit > static_cast<float>(g) ? 255 : 0)
                            : static_cast<uint8_t>(255 - std::min(6 * g, 255));
      for (int k = 0; k < f; ++k) {
        int col = sj * f + k;
        if (col >= dw) break;
        out[col] = v;
      }
    }
    for (int k = 1; k < f && row + k < dh; ++k)
      std::memcpy(destination + static_cast<int64_t>(row + k) * dw, out, dw);
  }
}

void addGrad(uint8_t* map, int width, int height, double endPercentage, double lengthPercentage,
             int floorValue) {
  int end = static_cast<int>(static_cast<float>(endPercentage * height) / 100.0);
  int len = static_cast<int>(static_cast<float>(std::max(lengthPercentage, 1.0) * height) / 100.0);
  int start = std::max(end - len, 0);
  int stop = std::min(end, height);
  for (int r = start; r < stop; ++r) {
    // The cap falls linearly and only darkens: with height 200, end 50, length 25 and floor 55,
    // rows 50 to 99 are ramped and row 75 is capped at 155. The loop runs only when stop exceeds
    // start, so the divisor is not 0.
    int cap = static_cast<int>(255.0 - (255.0 - floorValue) * (r - start) / static_cast<double>(stop - start));
    uint8_t* row = map + static_cast<int64_t>(r) * width;
    for (int c = 0; c < width; ++c)
      if (row[c] > cap) row[c] = static_cast<uint8_t>(cap);
  }
  for (int r = std::max(stop, 0); r < height; ++r) {
    uint8_t* row = map + static_cast<int64_t>(r) * width;
    for (int c = 0; c < width; ++c)
      if (row[c] > floorValue) row[c] = static_cast<uint8_t>(floorValue);
  }
}
