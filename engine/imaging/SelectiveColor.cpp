/*
 * Shifts hue, saturation and lightness of an interleaved RGB image in place, with amounts looked
 * up by the pixel's hue. Each pixel is converted, its shifts are blended from the tables at the
 * two nearest whole degrees, and the result is converted back. Saturation and lightness shifts
 * fade out towards grey, where hue means little.
 */
#include "imaging/SelectiveColor.h"

#include <cmath>

#include "imaging/ColorSpaces.h"

double softmax(double value, double limit) {
  if (value < 0.5 * limit) return 0.25 * value / limit;
  if (value < limit) return (value - 0.5 * limit) * 1.75 / limit + 0.125;
  return 1.0;
}

float floatmod(float a, float b) { return std::fmod(a, b); }

bool betweenAngles(float a, float b, float c) {
  float d1 = c - a;
  if (d1 > 180.0f) d1 = -(a + 360.0f - c);
  float d2 = c - b;
  if (d2 > 180.0f) d2 = -(b + 360.0f - c);
  return (d1 < 0.0f && d2 > 0.0f) || (d2 < 0.0f && d1 > 0.0f);
}

void doSelectiveColorHSL(uint8_t* pixels, int stride, int width, int height, int is16Bit,
                         int blueFirst, int hasAlpha, const int* hueShift, const int* saturationShift,
                         const int* lightnessShift, const uint8_t* hueMask) {
  // (k * 0.001)^8, so that a lightness shift pulls L towards L^8 (darker) or away from it.
  float weight[1000];
  for (int k = 0; k < 1000; ++k) weight[k] = static_cast<float>(std::pow(k * 0.001, 8.0));

  const int samples = hasAlpha ? 4 : 3;
  const int bytesPerSample = is16Bit ? 2 : 1;
  const int pixelBytes = samples * bytesPerSample;
  const int hiByte = is16Bit ? 1 : 0;  // 16-bit samples are little-endian: the second byte
  const int redIdx = blueFirst ? 2 : 0, blueIdx = blueFirst ? 0 : 2;

  for (int y = 0; y < height; ++y) {
    int64_t rowOffset = static_cast<int64_t>(y) * stride;
    // Keeps rows on even offsets: with an odd stride of 7, row 1 starts at byte 6.
    if (is16Bit) rowOffset &= ~static_cast<int64_t>(1);
    uint8_t* row = pixels + rowOffset;
    for (int x = 0; x < width; ++x) {
      uint8_t* px = row + static_cast<int64_t>(x) * pixelBytes;
      auto sample = [&](int i) -> uint8_t& { return px[i * bytesPerSample + hiByte]; };
      int r = sample(redIdx), g = sample(1), b = sample(blueIdx);
      double H, S, L;
      RGB2HSV(r, g, b, &H, &S, &L);
      int i0 = static_cast<int>(std::floor(static_cast<float>(H)));
      if (i0 < 0) i0 = 0;
      if (i0 > 359) i0 = 359;
      // Hue is circular, so 359.5 blends the entries for 359 and 0.
      int i1 = i0 == 359 ? 0 : i0 + 1;
      // One marked neighbour is enough, and both table entries then count. Skipped pixels keep
      // their bytes, including the low bytes of 16-bit samples.
      if (hueMask[i0] != 1 && hueMask[i1] != 1) continue;
      // At hue 30.25 the weights are 0.75 and 0.25, so shifts of 0 and 20 give 5.
      float w0 = static_cast<float>((i0 + 1) - H);
      float w1 = static_cast<float>(H - i0);
      float hueI = w0 * static_cast<float>(hueShift[i0]) + w1 * static_cast<float>(hueShift[i1]);
      float satI = w0 * static_cast<float>(saturationShift[i0]) + w1 * static_cast<float>(saturationShift[i1]);
      float lightI = w0 * static_cast<float>(lightnessShift[i0]) + w1 * static_cast<float>(lightnessShift[i1]);
      // Adding 360 first keeps negative shifts in range, since fmod keeps the sign: hue 10 shifted
      // by -30 gives 340.
      double newH = static_cast<double>(
          std::fmod(static_cast<float>(H + static_cast<double>(hueI) + 360.0), 360.0f));
      float g01 = static_cast<float>(softmax(S, 0.2));
      float lightScaled = static_cast<float>(static_cast<double>(lightI) * -0.005);
      float J = static_cast<float>(static_cast<double>(g01) * lightScaled);
      int li = static_cast<int>(L * 1000.0);
      double K = li > 999 ? L : weight[li < 0 ? 0 : li];
      // Equals L + J * (K - L). At full saturation weight, a shift of 100 makes J -0.5 and lifts L
      // from 0.5 to about 0.75; -100 lowers it to about 0.25.
      double newL = L * (1.0 - J) + K * J;
      float satScaled = static_cast<float>(static_cast<double>(satI) * 0.01);
      float satStep = static_cast<float>(static_cast<double>(g01) * satScaled);
      // The step is added, not multiplied: a shift of 50 at full weight adds 0.5.
      double newS = S + static_cast<double>(satStep);
      if (newS < 0.0) newS = 0.0;
      if (newS > 1.0) newS = 1.0;
      int nr, ng, nb;
      HSV2RGB(&nr, &ng, &nb, newH, newS, newL);
      if (is16Bit) {
        // The result has 8 bits, so the low byte is cleared rather than left over from the old
        // sample.
        px[redIdx * 2] = 0;
        px[redIdx * 2 + 1] = static_cast<uint8_t>(nr);
        px[2] = 0;
        px[3] = static_cast<uint8_t>(ng);
        px[blueIdx * 2] = 0;
        px[blueIdx * 2 + 1] = static_cast<uint8_t>(nb);
      } else {
        px[redIdx] = static_cast<uint8_t>(nr);
        px[1] = static_cast<uint8_t>(ng);
        px[blueIdx] = static_cast<uint8_t>(nb);
      }
    }
  }
}
