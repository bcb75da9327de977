// Automatic sharpness estimate: how wide the image's horizontal edges are. Blurred images have
// wide edges and get a high unsharp-mask amount, crisp or very contrasty images a low one.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "api/EngineState.h"
#include "imaging/GradientMeasures.h"

extern "C" {

// Reduces the image to a lightness plane, follows strong edges of two direction codes up and down
// their columns to get widths, and turns the narrowest block averages into the edge metric, which
// with the contrast sets the amount. CalcAutoSharpness measures; LMV_CalcAutoSharpness sits in
// front of it and answers from a profile's analysis block when there is one. The output pointers
// may be null, and a non-null greyPlane needs width times height bytes.
void CalcAutoSharpness(const LMVIMAGE* image, float* amount, float* edgeMetric, float* contrast, uint8_t* greyPlane) {
  float a = 0, e = 0, c = 0;
  if (amount) *amount = 0;
  if (edgeMetric) *edgeMetric = 0;
  if (contrast) *contrast = 0;
  if (!image || !image->data || image->width <= 0 || image->height <= 0) return;
  const int32_t W = image->width, H = image->height, f = image->format;
  const bool wide = lmv::api::is16Bit(f);
  const int32_t step = lmv::api::bytesPerPixel(f), o = wide ? 1 : 0, s = wide ? 2 : 1;
  const size_t N = static_cast<size_t>(W) * H;
  std::vector<uint8_t> grey(N), magnitude(N), direction(N);
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* px = image->data + static_cast<int64_t>(y) * image->stride;
    for (int32_t x = 0; x < W; ++x, px += step) {
      // Minimum and maximum ignore channel order, so RGB and BGR need no separate case. 16-bit
      // samples give their second byte, the high one in little-endian order.
      const int p = px[o], q = px[o + s], r = px[o + 2 * s];
      grey[static_cast<size_t>(y) * W + x] = static_cast<uint8_t>((std::min({p, q, r}) + std::max({p, q, r})) / 2);
    }
  }
  fillSobel(magnitude.data(), grey.data(), W, H, direction.data());
  const float threshold = calcEdgeThreshold(magnitude.data(), W, H);
  c = static_cast<float>(stdev_grey(grey.data(), W, H, 5) * 255.0);

  std::vector<float> widths(N, 0.0f);
  int64_t measured = 0;
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t x = 0; x < W; ++x) {
      const size_t at = static_cast<size_t>(y) * W + x;
      const uint8_t code = direction[at];
      if ((code != 5 && code != 2) || !(magnitude[at] > threshold)) continue;
      const bool upBrighter = code == 5;  // the gradient grows upwards
      auto g = [&](int32_t row) { return grey[static_cast<size_t>(row) * W + x]; };
      int32_t top = y, u = 0;
      bool failed = false;
      for (;;) {
        // An edge still rising or falling at the image border has no known end, so it is dropped
        // instead of being counted too narrow.
        if (top - 1 < 0) { failed = true; break; }
        const bool continues = upBrighter ? g(top - 1) > g(top) : g(top - 1) < g(top);
        if (!continues) break;
        --top;
        ++u;
      }
      int32_t bottom = y, d = 0;
      for (; !failed;) {
        if (bottom + 1 >= H - 1) { failed = true; break; }
        const bool continues = upBrighter ? g(bottom + 1) < g(bottom) : g(bottom + 1) > g(bottom);
        if (!continues) break;
        ++bottom;
        ++d;
      }
      if (failed || g(top) == g(bottom)) continue;
      const int32_t bright = std::max(g(top), g(bottom)), dark = std::min(g(top), g(bottom));
      const int32_t w = u + d;
      // Widths from 3 up shrink a little with the step height: 4 rows and a difference of 102 give
      // 4 - 102 / 1020 = 3.9. The result stays above 0, which marks a measured pixel.
      widths[at] = w < 3 ? static_cast<float>(w) : static_cast<float>(w) - static_cast<float>(bright - dark) / (255.0f * w);
      ++measured;
    }
  }
  const int32_t bx = W / 32, by = H / 32;
  std::vector<float> kept;
  if (bx >= 4 && by >= 4) {
    for (int32_t k = 1; k <= by - 3; ++k)
      for (int32_t m = 1; m <= bx - 3; ++m) {
        float sum = 0;
        int32_t count = 0;
        for (int32_t y = 32 * k + 1; y <= 32 * k + 31; ++y)
          for (int32_t x = 32 * m; x <= 32 * m + 31; ++x) {
            const float v = widths[static_cast<size_t>(y) * W + x];
            if (v > 0) {
              sum += v;
              ++count;
            }
          }
        // The limit also drops blocks without a measured edge, whose count of 0 would be the
        // divisor.
        if (sum >= 2) kept.push_back(sum / count);
      }
  }
  if (!kept.empty() && measured > 0) {
    std::sort(kept.begin(), kept.end());
    // Only the narrowest 22 % count, rounded up so that one block is enough: 10 blocks give 3, and
    // means of 2, 2 and 4 make the metric 3 / 8 = 0.375.
    const size_t n = static_cast<size_t>(ceil(0.22 * kept.size()));
    float sum = 0;
    for (size_t i = 0; i < n; ++i) sum += kept[i];
    if (sum > 0) e = static_cast<float>(n) / sum;
  }
  if (greyPlane) memcpy(greyPlane, grey.data(), N);
  const float w = 1.0f - c / 100.0f;
  if (w > 0.91f) a = e < 0.25f ? 150.0f : 100.0f;
  else if (w < 0.8f) a = e < 0.45f ? 50.0f : 0.0f;
  else {
    // The pivot t moves with contrast. For w = 0.855 it is 0.35, so a metric of 0.2 gives 0.16 *
    // 75 / 0.26 + 75, about 121, and a metric of 0.5 about 49.
    float t = (w - 0.8f) * 0.2f / 0.11f + 0.25f;
    t = std::min(0.75f, std::max(0.1f, t));
    a = t > e ? (t + 0.01f - e) * 75.0f / (t + 0.01f - 0.1f) + 75.0f : 75.0f - (e - t - 0.01f) * 75.0f / (0.76f - t);
  }
  // The middle band's formula passes 150 for metrics below 0.1; the suggestion is an amount of
  // 0 to 150, which the caller's slider and LMV_Sharpen expect.
  if (amount) *amount = std::min(150.0f, std::max(0.0f, a));
  if (edgeMetric) *edgeMetric = e;
  if (contrast) *contrast = c;
}

// With an analysis block the stored amount is returned, -1 marks the two values not measured, and
// neither image nor greyPlane is touched.
int32_t LMV_CalcAutoSharpness(const LMVIMAGE* image, const CorrectionProfile* profile, float* amount, float* edgeMetric,
                              float* contrast, uint8_t* greyPlane) {
  if (profile && profile->imageParam) {
    if (amount) *amount = profile->imageParam->autoSharpness;
    if (edgeMetric) *edgeMetric = -1.0f;
    if (contrast) *contrast = -1.0f;
    return 0;
  }
  if (!image || !image->data) return LMV_ERR_NULL_IMAGE;
  if (greyPlane) memset(greyPlane, 0, static_cast<size_t>(image->width) * image->height);
  CalcAutoSharpness(image, amount, edgeMetric, contrast, greyPlane);
  return 0;
}

}  // extern "C"
