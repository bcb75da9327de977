// Background colour synchronisation of a batch of portraits and the background mask.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "api/EngineState.h"
#include "imaging/GradientMeasures.h"
#include "imaging/Morphology.h"
#include "imaging/Threshold.h"
#include "range/BandWorkers.h"

namespace {

// Measures the background colour of portraits, gathers it over a batch, and shifts an image's
// colours towards the batch average or a given target; separately, it builds a background mask.
// LMV_BGSyncCalc adds one image's colour to a BackgroundProfile, and LMV_BGSyncApply later divides
// the sums by the image count and derives one gain per channel. Both measure through FindBGColor
// and CalcAverageColor. Averaging and applying split the rows into bands that share no written
// data, so the workers need no locks. LMV_FillBGMask picks a seed rectangle, runs FillBGMask_v7
// and then tidies the mask.
struct Layout {
  int32_t red, green, blue, step;
};
// 16-bit images are read as format 0, as the callers pass them.
Layout layoutOf(int32_t format) {
  if (format == 1) return {0, 1, 2, 3};
  if (format == 2) return {0, 1, 2, 4};
  if (format == 5) return {2, 1, 0, 4};
  return {2, 1, 0, 3};
}

// One worker's share of the averaging. The channel pointers already stand on the band's first row,
// and sums and count must start at zero because the worker only adds to them.
struct AverageBand {
  const uint8_t* red;
  const uint8_t* green;
  const uint8_t* blue;
  int32_t width, rows, step, stride;
  int64_t sums[3];
  int64_t count;
  int32_t result;
};

void* averageBand(void* record) {
  AverageBand* b = static_cast<AverageBand*>(record);
  for (int32_t y = 0; y < b->rows; ++y) {
    const int64_t row = static_cast<int64_t>(y) * b->stride;
    for (int32_t j = 0; j < b->width; ++j) {
      // Only the outer quarters of the row are sampled, leaving out the middle where a portrait's
      // subject usually is. At width 100 these are columns 0 to 24 and 76 to 99.
      if (!(j < b->width / 4 || j > 3 * b->width / 4)) continue;
      const int64_t at = row + static_cast<int64_t>(j) * b->step;
      b->sums[0] += b->red[at];
      b->sums[1] += b->green[at];
      b->sums[2] += b->blue[at];
      ++b->count;
    }
  }
  b->result = 0;
  return nullptr;
}

// Unlike AverageBand, pixels and mask point to the start of the whole image, and firstRow finds
// the band in both. Mask rows are width bytes long without padding, whatever the image stride is.
struct SyncBand {
  uint8_t* pixels;
  const uint8_t* mask;
  int32_t width, rows, firstRow, stride;
  Layout layout;
  float gain[3];
  float hi, lo;
  int32_t result;
};

void* syncBand(void* record) {
  SyncBand* b = static_cast<SyncBand*>(record);
  const int32_t offsets[3] = {b->layout.red, b->layout.green, b->layout.blue};
  for (int32_t y = 0; y < b->rows; ++y) {
    const int32_t row = b->firstRow + y;
    uint8_t* px = b->pixels + static_cast<int64_t>(row) * b->stride;
    const uint8_t* m = b->mask ? b->mask + static_cast<int64_t>(row) * b->width : nullptr;
    for (int32_t x = 0; x < b->width; ++x, px += b->layout.step) {
      // The mask value slides the strength from lo to hi: with lo 0.2, hi 0.8 and a mask value of
      // 51 it is 0.32. Without a mask the gain applies in full and lo and hi play no part.
      const float a = m ? b->lo + (b->hi - b->lo) * m[x] / 255.0f : 1.0f;
      for (int c = 0; c < 3; ++c) {
        const float v = px[offsets[c]], g = b->gain[c];
        // Above 230 the curve bends so that 255 stays 255 for any gain.
        const float fv = v <= 230.0f ? v * g : 230.0f * g + (v - 230.0f) * (255.0f - 230.0f * g) / 25.0f;
        // A value of 200 with gain 1.2 maps to 240, and at strength 0.5 becomes 220. The limits
        // below are needed because 230 with that gain maps to 276, which would not fit a byte.
        float nv = (1.0f - a) * v + a * fv;
        if (nv > 255.0f) nv = 255.0f;
        if (nv < 0.0f) nv = 0.0f;
        px[offsets[c]] = static_cast<uint8_t>(nv);
      }
    }
  }
  b->result = 0;
  return nullptr;
}

// The slots and results last only for this call and the callers use the bands right after it, so
// the workers must be finished when runBands returns.
template <typename Band>
void runBandsOf(std::vector<Band>& bands, void* (*worker)(void*)) {
  std::vector<pthread_t> slots(bands.size());
  std::vector<int32_t> results(bands.size(), 0);
  runBands(worker, bands.data(), sizeof(Band), slots.data(), results.data(), static_cast<int32_t>(bands.size()));
}

}  // namespace

extern "C" {

// All zeros is a valid empty batch, the same state LMV_ResetBGProfile restores. The caller owns
// the profile and frees it with LMV_ReleaseBGProfile.
BackgroundProfile* LMV_CreateBGProfile(void) {
  return static_cast<BackgroundProfile*>(calloc(1, sizeof(BackgroundProfile)));
}
void LMV_ReleaseBGProfile(BackgroundProfile* profile) { free(profile); }
void LMV_ResetBGProfile(BackgroundProfile* profile) {
  if (profile) memset(profile, 0, sizeof *profile);
}
// Adding sums and counts keeps each image's weight equal: two images with a red sum of 200 and one
// with 40 average to 80, not to the 70 that averaging both averages would give.
void LMV_CombineBGProfile(BackgroundProfile* target, const BackgroundProfile* source) {
  if (!target || !source) return;
  target->sumRed += source->sumRed;
  target->sumGreen += source->sumGreen;
  target->sumBlue += source->sumBlue;
  target->imageCount += source->imageCount;
}
// The image count stays as it is, so the factors scale the batch average directly.
void LMV_ScaleBGProfile(BackgroundProfile* profile, double factorRed, double factorGreen, double factorBlue) {
  if (!profile) return;
  profile->sumRed *= factorRed;
  profile->sumGreen *= factorGreen;
  profile->sumBlue *= factorBlue;
}
// Returns the image count. At 0 the outputs keep their old values, so a caller has to check the
// count before using them.
int32_t LMV_RGBFromBGProfile(const BackgroundProfile* profile, double* red, double* green, double* blue) {
  if (!profile) return 0;
  if (profile->imageCount != 0) {
    if (red) *red = profile->sumRed / profile->imageCount;
    if (green) *green = profile->sumGreen / profile->imageCount;
    if (blue) *blue = profile->sumBlue / profile->imageCount;
  }
  return profile->imageCount;
}

// Returns the truncated averages packed with red in the low byte, then green, then blue. The three
// pointers address the first sample of their channel.
int32_t CalcAverageColor(const uint8_t* red, const uint8_t* green, const uint8_t* blue, int32_t width, int32_t rows,
                         int32_t bytesPerPixel, float border, int32_t stride, int32_t threads) {
  // The border is a fraction cut from each of the four sides: 0.25 of 200 rows skips 50 at the top
  // and leaves 100.
  if (border != 0.0f) {
    const int32_t skipRows = static_cast<int32_t>(rows * border), skipCols = static_cast<int32_t>(width * border);
    const int64_t offset = static_cast<int64_t>(skipRows) * stride + static_cast<int64_t>(skipCols) * bytesPerPixel;
    red += offset;
    green += offset;
    blue += offset;
    rows -= 2 * skipRows;
    width -= 2 * skipCols;
  }
  if (rows <= 0 || width <= 0) return 0;
  const int32_t n = threads > 1 ? threads : 1;
  std::vector<AverageBand> bands(n);
  for (int32_t i = 0; i < n; ++i) {
    AverageBand& b = bands[i];
    b = AverageBand{};
    const int64_t first = static_cast<int64_t>(i) * (rows / n) * stride;
    b.red = red + first;
    b.green = green + first;
    b.blue = blue + first;
    b.width = width;
    // The last band takes the remainder: 10 rows on 4 threads split into 2, 2, 2 and 4. With fewer
    // rows than threads the other bands are empty and the last does all the work.
    b.rows = i == n - 1 ? rows - (rows / n) * (n - 1) : rows / n;
    b.step = bytesPerPixel;
    b.stride = stride;
  }
  if (n > 1) runBandsOf(bands, averageBand);
  else averageBand(&bands[0]);
  int64_t sums[3] = {0, 0, 0}, count = 0;
  // Totals are merged before dividing, because bands of unequal size would skew an average of
  // averages.
  for (const AverageBand& b : bands) {
    for (int c = 0; c < 3; ++c) sums[c] += b.sums[c];
    count += b.count;
  }
  // Below a width of 4 neither outer quarter contains a column, so nothing has been counted and
  // the division has to be avoided.
  if (count == 0) return 0;
  const int32_t r = static_cast<int32_t>(sums[0] / count), g = static_cast<int32_t>(sums[1] / count),
                bl = static_cast<int32_t>(sums[2] / count);
  return r | (g << 8) | (bl << 16);
}

// Averages a strip at the top of the image: a fifth of the height without a face list, otherwise
// half the distance down to the highest face. A face at row 300 of 1000 gives 0.15 of the height.
int32_t FindBGColor(LMVIMAGE* image, int32_t, int32_t threads, LMVFaceRect* faces, int32_t releaseFaces) {
  if (!image || !image->data) return 0;
  double fraction = 0.2;
  if (faces) {
    fraction = 1.0;
    for (const LMVFaceRect* f = faces; f; f = f->next) {
      if (f->analysedHeight <= 0) continue;  // a face without its image size cannot be placed
      const double q = 0.5 * f->y / f->analysedHeight;
      if (q >= 0 && q < fraction) fraction = q;
    }
  }
  const int32_t rows = static_cast<int32_t>(fraction * image->height);
  // The list has served its purpose once the fraction is known. The caller's pointer is dead from
  // here on.
  if (releaseFaces && faces) FreeFaceInfoList(faces);
  const Layout l = layoutOf(image->format);
  return CalcAverageColor(image->data + l.red, image->data + l.green, image->data + l.blue, image->width, rows,
                          l.step, 0.0f, image->stride, threads);
}

int32_t LMV_BGSyncCalc(LMVIMAGE* image, EngineHandle* engine, BackgroundProfile* profile, int32_t) {
  if (!image || !image->data) return LMV_ERR_NULL_IMAGE;
  if (!engine || !engine->state) return LMV_ERR_NO_ENGINE;
  if (!profile) return LMV_ERR_NO_PROFILE;
  const int32_t colour = FindBGColor(image, 0, lmv::api::threadsOf(engine), nullptr, 1);
  profile->sumRed += colour & 0xFF;
  profile->sumGreen += (colour >> 8) & 0xFF;
  profile->sumBlue += (colour >> 16) & 0xFF;
  profile->imageCount += 1;
  return 0;
}

// With a profile, the batch average and the colour measured in this image replace the target and
// current arguments. Pixels are changed in place.
int32_t LMV_BGSyncApply(LMVIMAGE* image, const uint8_t* mask, EngineHandle* engine, BackgroundProfile* profile,
                        int32_t percent, int32_t tolerance, double targetRed, double targetGreen, double targetBlue,
                        double currentRed, double currentGreen, double currentBlue, int32_t maskStrength,
                        int32_t outsideStrength) {
  if (!image || !image->data) return LMV_ERR_NULL_IMAGE;
  if (!engine || !engine->state) return LMV_ERR_NO_ENGINE;
  const int32_t threads = lmv::api::threadsOf(engine);
  double T[3] = {targetRed, targetGreen, targetBlue}, C[3] = {currentRed, currentGreen, currentBlue};
  if (profile) {
    // An empty batch has no average to move towards.
    if (profile->imageCount == 0) return 0;
    LMV_RGBFromBGProfile(profile, &T[0], &T[1], &T[2]);
    const int32_t colour = FindBGColor(image, 0, threads, nullptr, 1);
    C[0] = colour & 0xFF;
    C[1] = (colour >> 8) & 0xFF;
    C[2] = (colour >> 16) & 0xFF;
  }
  // The percentage brightens or darkens the target itself: 10 aims at 1.1 times its colour.
  const double k = 1.0 + percent / 100.0;
  double D[3], d2 = 0;
  for (int c = 0; c < 3; ++c) {
    D[c] = k * T[c] - C[c];
    d2 += D[c] * D[c];
  }
  const double d = sqrt(d2), r = tolerance > 0 ? tolerance : 1;
  if (d <= r) return 0;
  float gain[3];
  bool reliable[3];
  float reliableSum = 0;
  int reliableCount = 0;
  for (int c = 0; c < 3; ++c) {
    // The move stops at the edge of the tolerance instead of on the target. From 100 to 130 in red
    // alone with tolerance 10, d is 30, N is 120 and the gain 121 / 101, about 1.2. Adding 1 to
    // both sides keeps a current value of 0 from dividing by zero.
    const double N = C[c] + D[c] * (d - r) / d;
    gain[c] = (1.0f + static_cast<float>(N)) / (1.0f + static_cast<float>(C[c]));
    // Ratios of very dark values swing widely: going from 1 to 5 would already be a gain of 3.
    // Such channels take the mean gain of the reliable ones.
    reliable[c] = C[c] > 8 && N > 8;
    if (reliable[c]) {
      reliableSum += gain[c];
      ++reliableCount;
    }
  }
  if (reliableCount == 0) return 0;
  for (int c = 0; c < 3; ++c)
    if (!reliable[c]) gain[c] = reliableSum / reliableCount;
  const float hi = maskStrength / 100.0f < 1.0f ? maskStrength / 100.0f : 1.0f;
  // The outside strength is capped by the mask strength, so a masked pixel is never changed less
  // than one outside.
  const float lo = outsideStrength / 100.0f < hi ? outsideStrength / 100.0f : hi;
  const int32_t n = threads > 1 ? threads : 1, H = image->height;
  std::vector<SyncBand> bands(n);
  for (int32_t i = 0; i < n; ++i) {
    SyncBand& b = bands[i];
    b = SyncBand{};
    b.pixels = image->data;
    b.mask = mask;
    b.width = image->width;
    b.firstRow = i * (H / n);
    b.rows = i == n - 1 ? H - (H / n) * (n - 1) : H / n;
    b.stride = image->stride;
    b.layout = layoutOf(image->format);
    memcpy(b.gain, gain, sizeof gain);
    b.hi = hi;
    b.lo = lo;
  }
  if (n > 1) runBandsOf(bands, syncBand);
  else syncBand(&bands[0]);
  return 0;
}

// The order of the three steps is fixed: the mean colour feeds the difference pass, which fills
// both the mask and the histogram that binarizeStdev then works on. The seed is x, y, width,
// height, but the helpers take y before x. Other formats return false with the mask untouched.
bool FillBGMask_v6(LMVIMAGE* image, uint8_t* mask, const int32_t* seed, const uint8_t* selection) {
  const int32_t f = image->format;
  if (f != 0 && f != 1 && f != 2 && f != 5) return false;
  const Layout l = layoutOf(f);
  const bool bgr = f == 0 || f == 5;
  int r = 0, g = 0, b = 0;
  calcBgMean(&r, &g, &b, seed[1], seed[0], seed[2], seed[3], image->data, image->width, image->height,
             image->stride, l.step, bgr, selection);
  std::vector<int32_t> histogram(256, 0);
  fillDeltaCMCDE(mask, histogram.data(), r, g, b, image->data, image->width, image->height, image->stride, l.step,
                 bgr, true);
  binarizeStdev(mask, histogram.data(), image->width, image->height, seed[1], seed[0], seed[2], seed[3], 6.0, true);
  return true;
}

bool FillBGMask_v7(LMVIMAGE* image, uint8_t* mask, const int32_t* seed) {
  const int32_t f = image->format;
  if (f != 0 && f != 1 && f != 2 && f != 5) return false;
  const int32_t W = image->width, H = image->height;
  const Layout l = layoutOf(f);
  const size_t N = static_cast<size_t>(W) * H;
  std::vector<uint8_t> grey(N), edges(N), colour(N);
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* px = image->data + static_cast<int64_t>(y) * image->stride;
    for (int32_t x = 0; x < W; ++x) grey[static_cast<size_t>(y) * W + x] = px[static_cast<int64_t>(x) * l.step + l.blue];
  }
  // Edges must be taken before bradley_grey, which overwrites the grey plane, here a copy of the
  // blue channel, with its own result.
  fillSobel(edges.data(), grey.data(), W, H, nullptr);
  const double edgeLimit = calcThreshPercentile(edges.data(), W, H, seed[1], seed[0], seed[2], seed[3], 90);
  // The Bradley pass at 7 % rather than the adaptive mode: with its threshold no longer degenerate
  // (0.99 x the local mean), the adaptive mode rejects about half of any textured background and
  // the softened mask keeps no background at all.
  bradley_grey(grey.data(), W, H, 20, 7, false, false, seed[1], seed[0], seed[2], seed[3]);
  FillBGMask_v6(image, colour.data(), seed, nullptr);
  // A pixel is background only if all three tests agree: zero after the Bradley pass, an edge
  // value within the 90th percentile limit, and accepted by the colour mask.
  for (size_t i = 0; i < N; ++i) mask[i] = (grey[i] == 0 && edges[i] <= edgeLimit && colour[i] != 0) ? 255 : 0;
  return true;
}

// The mask needs width times height bytes. It is cleared before the options are checked, so a
// missing or different version returns with an all-zero mask.
int32_t LMV_FillBGMask(LMVIMAGE* image, const void*, const CorrectionProfile* profile, uint8_t* mask,
                       const BGMaskOptions* options) {
  if (!image || !image->data || !mask) return LMV_ERR_NULL_IMAGE;
  const int32_t W = image->width, H = image->height;
  if (W <= 0 || H <= 0) return LMV_ERR_BAD_FORMAT;
  memset(mask, 0, static_cast<size_t>(W) * H);
  // Seed: x, y, width, height. The default height is width / 2 as the mask has always used.
  int32_t seed[4] = {W / 4, H / 4, W / 2, W / 2};
  // Only a single detected face replaces the centred seed. Its rectangle is scaled by width: found
  // at 500 pixels and used at 2000, x = 100 becomes 400.
  if (profile && profile->imageParam && profile->imageParam->faceCount == 1 && profile->imageParam->faceList &&
      profile->imageParam->faceList->analysedWidth > 0) {
    const LMVFaceRect* face = profile->imageParam->faceList;
    const double s = static_cast<double>(W) / face->analysedWidth;
    seed[0] = static_cast<int32_t>(face->x * s);
    seed[1] = static_cast<int32_t>(face->y * s);
    seed[2] = static_cast<int32_t>(face->width * s);
    seed[3] = static_cast<int32_t>(face->height * s);
  }
  // The background sample spans rows 0 .. top + height / 2; a seed reaching below the image
  // (very wide images) is clipped so that every sampled row exists.
  if (seed[1] + seed[3] / 2 > H) seed[3] = 2 * (H - seed[1]);
  if (!options || options->version != 7) return LMV_ERR_CANCELLED;
  if (!FillBGMask_v7(image, mask, seed)) return LMV_ERR_CANCELLED;
  // Each clean-up works in place on the result of the one before, so their order matters. The last
  // argument of bwareaopen_grey separates removing objects from removing holes.
  if (options->fillHoles) imfill_grey(mask, W, H, options->connectivity, true);
  if (options->removeSmallObjects) bwareaopen_grey(mask, W, H, options->smallObjectArea, options->connectivity, true);
  if (options->removeSmallHoles) bwareaopen_grey(mask, W, H, options->smallHoleArea, options->connectivity, false);
  bradley_grey(mask, W, H, (W + H) / 20, 0, false, false, 0, 0, 0, 0);
  return 0;
}

}  // extern "C"
