#include "imaging/LightBalance.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Chosen on real photographs with warm and cool casts added in linear light (bench/quality):
// the near-grey pixels are those within 15 % of grey in both red/green and blue/green, the light
// is read from the brightest fifth of them. A correction that warms takes them all the way to
// grey; one that cools takes them 60 % of the way, since a warm light (a low sun, a lamp, autumn
// leaves) is far more often the point of a photograph than a blue one, and bark, moss and sand that
// a blue light turns grey make the reading of a blue light fall short anyway. Since only pixels
// within 15 % of grey count, a gain never exceeds exp(0.15), 16 %. A sunset or a night sky has few
// such pixels, and those it has are lit by something else than its light: below 3 % of the image
// the answer is none.
// Near-grey pixels darker than luma 80 are in shadow or noise in a lit photograph; a photograph
// that is dark throughout (fog, dusk, low key) has its light in its own brightest pixels, so the
// floor is at most half the luma that its brightest hundredth of pixels reach.
constexpr int kClipped = 250;  // any channel at or above: a clipped highlight says nothing of the light
constexpr int kDark = 20;      // any channel at or below: too dark to measure a ratio
constexpr float kDimmest = 80.0f;
constexpr float kDimmestOfWhite = 0.5f;
constexpr int kWhitePercent = 1;
constexpr float kNearGrey = 0.15f;
constexpr float kBrightestShare = 0.2f;
constexpr float kWarmingStrength = 1.0f;
constexpr float kCoolingStrength = 0.6f;
constexpr int kMinSamples = 200;
constexpr int kMinSharePercent = 3;
constexpr int64_t kMaxGridPoints = 65536;

struct Sample {
  float luma, red, blue;  // red and blue as natural logarithms of their ratio to green
};

float medianOf(std::vector<float>& v) {
  const size_t half = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(half), v.end());
  return v[half];
}

// The first of the grid's points along a side of n pixels with step s, so that the points lie as
// far from one end as from the other.
int gridStart(int n, int s) { return ((n - 1) % s) / 2; }

}  // namespace

LightBalance EstimateLightBalance(const uint8_t* data, int width, int height, int stride, int is16Bit,
                                  int hasAlpha, int isBGR) {
  LightBalance result{0, 0, 0};
  if (!data || width <= 0 || height <= 0) return result;
  const bool wide = is16Bit != 0;
  const int samplesPerPixel = hasAlpha ? 4 : 3;
  const int redAt = isBGR ? 2 : 0, blueAt = isBGR ? 0 : 2;

  const int64_t pixels = static_cast<int64_t>(width) * height;
  int step = 1;
  while (pixels / (static_cast<int64_t>(step) * step) > kMaxGridPoints) ++step;

  float logOf[256];
  for (int i = 1; i < 256; ++i) logOf[i] = std::log(static_cast<float>(i));
  logOf[0] = 0.0f;

  std::vector<Sample> grey;
  int64_t gridPoints = 0;
  int64_t lumaCount[256] = {};
  for (int y = gridStart(height, step); y < height; y += step) {
    const uint8_t* row = data + static_cast<int64_t>(y) * stride;
    for (int x = gridStart(width, step); x < width; x += step) {
      ++gridPoints;
      int c[3];
      if (wide) {
        // The high byte of each little-endian sample, read bytewise: rows need not be word-aligned.
        const uint8_t* px = row + static_cast<int64_t>(x) * samplesPerPixel * 2;
        c[0] = px[redAt * 2 + 1];
        c[1] = px[3];
        c[2] = px[blueAt * 2 + 1];
      } else {
        const uint8_t* px = row + static_cast<int64_t>(x) * samplesPerPixel;
        c[0] = px[redAt];
        c[1] = px[1];
        c[2] = px[blueAt];
      }
      const float luma = 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2];
      ++lumaCount[std::min(255, static_cast<int>(luma))];
      const int hi = std::max({c[0], c[1], c[2]}), lo = std::min({c[0], c[1], c[2]});
      if (hi >= kClipped || lo <= kDark) continue;
      const float red = logOf[c[0]] - logOf[c[1]], blue = logOf[c[2]] - logOf[c[1]];
      if (red * red + blue * blue >= kNearGrey * kNearGrey) continue;
      grey.push_back({luma, red, blue});
    }
  }
  int64_t brighter = 0;
  int white = 255;
  while (white > 0 && (brighter += lumaCount[white]) * 100 < gridPoints * kWhitePercent) --white;
  const float dimmest = std::min(kDimmest, kDimmestOfWhite * static_cast<float>(white));
  grey.erase(std::remove_if(grey.begin(), grey.end(), [dimmest](const Sample& s) { return s.luma < dimmest; }),
             grey.end());
  const int64_t found = static_cast<int64_t>(grey.size());
  if (found < kMinSamples || found * 100 < gridPoints * kMinSharePercent) return result;

  std::vector<float> luma(grey.size());
  for (size_t i = 0; i < grey.size(); ++i) luma[i] = grey[i].luma;
  const size_t at = static_cast<size_t>((1.0f - kBrightestShare) * static_cast<float>(luma.size() - 1));
  std::nth_element(luma.begin(), luma.begin() + static_cast<std::ptrdiff_t>(at), luma.end());
  const float threshold = luma[at];

  std::vector<float> reds, blues;
  for (const Sample& s : grey) {
    if (s.luma < threshold) continue;
    reds.push_back(s.red);
    blues.push_back(s.blue);
  }
  // A red below green or a blue above it is a blue light, taken back by warming.
  const float red = medianOf(reds), blue = medianOf(blues);
  const auto delta = [](float tint, bool warms) {
    const float strength = warms ? kWarmingStrength : kCoolingStrength;
    return static_cast<int32_t>((std::exp(-strength * tint) - 1.0f) * 100.0f);
  };
  result.deltaR = delta(red, red < 0.0f);
  result.deltaB = delta(blue, blue > 0.0f);
  result.samples = static_cast<int32_t>(grey.size());
  return result;
}
