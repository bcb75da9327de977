// Analysis followed by the core apply on real photographs that were darkened by one stop, given
// a colour cast and flattened in contrast: the corrected image must come measurably closer to
// the original (mean CIE 1976 colour difference) than the degraded one.
#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <vector>

#include "analysis/CoreAnalysis.h"
#include "core/CoreApply.h"
#include "testsupport/TestPhotos.h"

namespace {

struct Image {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;  // interleaved R, G, B
};

Image loadPhoto(const std::string& name) {
  lumivo::testsupport::DecodedImage decoded = lumivo::testsupport::loadPhoto(name);
  return Image{decoded.width, decoded.height, std::move(decoded.pixels)};
}

double toLinear(double v) {
  v /= 255.0;
  return v <= 0.04045 ? v / 12.92 : pow((v + 0.055) / 1.055, 2.4);
}

int toSrgb(double l) {
  l = std::min(1.0, std::max(0.0, l));
  const double v = l <= 0.0031308 ? l * 12.92 : 1.055 * pow(l, 1 / 2.4) - 0.055;
  return int(lround(v * 255.0));
}

void toLab(const uint8_t* p, double lab[3]) {
  const double r = toLinear(p[0]), g = toLinear(p[1]), b = toLinear(p[2]);
  double xyz[3] = {(0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047,
                   0.2126 * r + 0.7152 * g + 0.0722 * b,
                   (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883};
  for (double& t : xyz) t = t > 216.0 / 24389.0 ? cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0;
  lab[0] = 116.0 * xyz[1] - 16.0;
  lab[1] = 500.0 * (xyz[0] - xyz[1]);
  lab[2] = 200.0 * (xyz[1] - xyz[2]);
}

double meanDeltaE(const Image& a, const Image& b) {
  double sum = 0.0;
  const size_t n = size_t(a.w) * a.h;
  for (size_t i = 0; i < n; ++i) {
    double la[3], lb[3];
    toLab(&a.rgb[i * 3], la);
    toLab(&b.rgb[i * 3], lb);
    sum += sqrt((la[0] - lb[0]) * (la[0] - lb[0]) + (la[1] - lb[1]) * (la[1] - lb[1]) +
                (la[2] - lb[2]) * (la[2] - lb[2]));
  }
  return sum / double(n);
}

// One stop darker (half the light), a cool cast (red 0.9, blue 1.12 of the light), then
// contrast flattened to 70 % around mid-grey.
Image degrade(const Image& in) {
  Image out = in;
  const double cast[3] = {0.9, 1.0, 1.12};
  for (size_t i = 0; i < in.rgb.size(); ++i) {
    const int v = toSrgb(toLinear(in.rgb[i]) * 0.5 * cast[i % 3]);
    out.rgb[i] = uint8_t(std::min(255.0, std::max(0.0, 128.0 + (v - 128.0) * 0.7)));
  }
  return out;
}

// The engine's road: an analysis copy of the image, the analysis, then the apply on the image
// with conservative tint removal, the levels path at the 0.3 % black point and strength 50.
Image correct(const Image& in) {
  LumivoImageTransfer view{};
  Image out = in;
  view.bitDepth = 0;
  view.width = in.w;
  view.height = in.h;
  view.rowStride = in.w * 3;
  view.pixelStep = 3;
  view.red = out.rgb.data();
  view.green = out.rgb.data() + 1;
  view.blue = out.rgb.data() + 2;
  LUMIVOIMAGEBLOB* blob = AllocImageBlob(&view);
  EXPECT_NE(blob, nullptr);
  if (blob == nullptr) return out;
  LVIMAGEPARAM* block = CalcImageBlobParam(blob, 0x1 | 0x2, 1, nullptr, nullptr, 4);
  FreeImageBlob(blob);
  EXPECT_TRUE(IsAnalysisBlock(block)) << AnalysisResultCode(block);
  if (!IsAnalysisBlock(block)) return out;
  const int32_t done = ApplyImageParamMT(
      &view, block, float(in.w) / float(block->analysedWidth), 1, TINTCORRECT_CONSERVATIVE, 1.0f, 1,
      2, 0, AGGRESSIVENESS_MODERATE, 100, 50, 1, 0.0f, HIGH_CONTRAST, 12, BIAS_NONE, 1.0f, 1, 0,
      0, 1.0f, 0, 0, 1.0f, 0, 0, 1.0f, 0, 1.0f, 1, 4);
  EXPECT_EQ(done, 0);
  FreeImageParam(block);
  return out;
}

class PhotoCorrection : public ::testing::TestWithParam<const char*> {};

TEST_P(PhotoCorrection, CorrectedImageIsCloserToTheOriginal) {
  const Image original = loadPhoto(GetParam());
  ASSERT_FALSE(original.rgb.empty());
  const Image degraded = degrade(original);
  const Image corrected = correct(degraded);
  const double before = meanDeltaE(original, degraded);
  const double after = meanDeltaE(original, corrected);
  RecordProperty("deltaE_degraded", std::to_string(before));
  RecordProperty("deltaE_corrected", std::to_string(after));
  std::printf("%s: mean dE degraded %.2f, corrected %.2f\n", GetParam(), before, after);
  // Tolerance: the correction must remove at least 15 % of the mean colour difference on every
  // photograph (the measured removal is 17 % to 67 %).
  EXPECT_LT(after, 0.85 * before);
}

INSTANTIATE_TEST_SUITE_P(TestPhotos, PhotoCorrection,
                         ::testing::Values("astronaut.jpg", "coffee.jpg", "chelsea.jpg",
                                           "motorcycle.jpg"));

}  // namespace
