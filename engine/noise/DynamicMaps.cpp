/*
 * Applies a tone correction to an image in place: one global map for the whole picture and a 16 by
 * 16 grid of local maps, mixed by a weight per grid cell. Each map holds nine intensity knots with
 * a gain and an offset per channel, and a sample's new value is gain times sample plus offset. The
 * fast path converts the integer maps to float tables once, then bands of rows share those tables
 * read-only and write their own rows. The reference path stores complete global and local results
 * first and blends them on the calling thread.
 */
#include "noise/DynamicMaps.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "range/BandWorkers.h"

// Writes element kDynamicFrom[i] of the source to position i. The scratch copy lets source and
// destination be the same array, as reorderDynamicMaps needs; writing directly would overwrite
// entries that are still to be read.
void deshuffleDynamic(const int32_t* source, int32_t* destination) {
  int32_t scratch[54];
  for (int i = 0; i < 54; ++i) scratch[i] = source[kDynamicFrom[i]];
  std::memcpy(destination, scratch, sizeof scratch);
}

// Permutes the global map and the 256 local maps in place, 54 words each. The functions that apply
// the maps do no reordering themselves, and a second call would apply the permutation again.
void reorderDynamicMaps(int32_t* globalMap, int32_t* localMaps) {
  deshuffleDynamic(globalMap, globalMap);
  for (int cell = 0; cell < 256; ++cell) deshuffleDynamic(localMaps + cell * 54, localMaps + cell * 54);
}

namespace {

// Indexed by a sample's position in the pixel, these give its channel in the maps. In BGR data
// position 0 reads map channel 2.
const int kRGB[3] = {0, 1, 2};
const int kBGR[3] = {2, 1, 0};

constexpr float kKnotStep = 0.031372543f;  // two float steps below 8/255: 255 stays below knot 8

struct Knots {
  int k0;
  float b0, b1;
};

// Finds the two knots around an 8-bit intensity. For v = 100, t is about 3.137, so k0 = 3 and b1 =
// 0.137: mostly knot 3 with a little of knot 4. For 255, k0 is 7, so k0 + 1 stays within the nine
// knots.
inline Knots knotsOf(int v) {
  const float t = static_cast<float>(v) * kKnotStep;
  const int k0 = static_cast<int>(std::floor(t));
  return {k0, static_cast<float>(k0 + 1) - t, t - static_cast<float>(k0)};
}

// b0 * a + b1 * b with b0 = 1 - b1, written so that equal ends give exactly that value: the
// single-precision weights of a knot or cell need not sum to exactly 1, and an identity map must
// keep every sample.
inline float lerp(float a, float b, float b1) { return a + b1 * (b - a); }
inline double lerpd(double a, double b, double b1) { return a + b1 * (b - a); }

// Scales a pixel coordinate to the 16 grid nodes, with node 0 on the first pixel and node 15
// practically on the last. The factor just under 1 keeps the last pixel from stepping past the
// grid: with n = 16, x = 15 gives about 14.999998, so cell 14 with a weight close to 1. A
// one-pixel dimension yields 0 and uses node 0 alone, avoiding a division by zero.
inline float gridFactor(int n) {
  return n > 1 ? (15.0f / static_cast<float>(n - 1)) * 0.9999999f : 0.0f;
}

struct Cell {
  int c0;
  float p0, p1;
};

// c0 is the node at or before the pixel and p1 the share of the next node. Callers clamp c0 + 1 to
// 15 before indexing.
inline Cell cellOf(int x, float factor) {
  const float g = static_cast<float>(x) * factor;
  const int c0 = static_cast<int>(std::floor(g));
  return {c0, static_cast<float>(c0 + 1) - g, g - static_cast<float>(c0)};
}

// Maps converted once per call: gains and offsets as floats with the strength folded in,
// offsets already in sample units.
struct Converted {
  std::vector<float> global;   // 3 * levels (value of each channel position per intensity)
  std::vector<float> local;    // 256 * 54
  std::vector<float> weights;  // 256
};

// Builds the float tables that the bands share. Returns false when memory runs out, at which point
// no pixel has been touched.
bool convert(Converted& cv, const int32_t* globalMap, const int32_t* localMaps, const int32_t* weightMap,
             bool is16Bit, bool isBGR, int strength) {
  // Strength 100 applies the maps as given and 200 doubles their departure from identity; larger
  // values are capped there.
  const float d = std::min(static_cast<float>(strength) / 100.0f, 2.0f);
  const float m = is16Bit ? 65535.0f : 255.0f;
  const float offsetScale = m / 65025.0f;
  // Stored gains use 65025 (255 * 255) as 1.0, so blending towards 1 makes strength 0 the
  // identity. A stored gain of 1.2 becomes 1.1 at strength 50 and 1.4 at strength 200.
  auto gain = [&](int32_t g) { return (1.0f - d) + d * (static_cast<float>(g) / 65025.0f); };
  // Offsets are fractions of full scale in the same 65025 unit. Multiplying by m here turns them
  // into sample units for either depth, and blending towards 0 needs only the factor d.
  auto offset = [&](int32_t o) { return d * static_cast<float>(o) * offsetScale; };
  const int levels = is16Bit ? 65536 : 256;
  try {
    cv.global.resize(static_cast<size_t>(levels) * 3);
    cv.local.resize(256 * 54);
    cv.weights.resize(256);
  } catch (const std::bad_alloc&) {
    return false;
  }
  float G[54];
  for (int i = 0; i < 54; ++i) G[i] = (i & 1) ? offset(globalMap[i]) : gain(globalMap[i]);
  const int* idx = isBGR ? kBGR : kRGB;
  for (int i = 0; i < levels; ++i) {
    // 16-bit samples choose their knots by the high byte, so 256 neighbouring levels share one
    // gain and offset while the full sample value is still multiplied. The workers must use the
    // same rule for the local maps.
    const Knots k = knotsOf(is16Bit ? i >> 8 : i);
    for (int s = 0; s < 3; ++s) {
      const int c = idx[s];
      // Layout of a map: six words per knot, two per channel, gain first and offset second.
      const float* a = G + k.k0 * 6 + c * 2;
      const float* b = G + (k.k0 + 1) * 6 + c * 2;
      // The table is indexed by position in the pixel, with the BGR swap already resolved, so the
      // worker looks it up with k and not with the map channel.
      cv.global[static_cast<size_t>(i) * 3 + s] = lerp(a[0], b[0], k.b1) * static_cast<float>(i) + lerp(a[1], b[1], k.b1);
    }
  }
  for (int i = 0; i < 256 * 54; ++i) cv.local[i] = (i & 1) ? offset(localMaps[i]) : gain(localMaps[i]);
  // Weights are not scaled by strength: 65025 means fully local and 0 fully global. Strength is
  // already in the gains and offsets.
  for (int i = 0; i < 256; ++i) cv.weights[i] = static_cast<float>(weightMap[i]) / 65025.0f;
  return true;
}

// Work order for one thread. rows already points at the band's first row, while firstRow keeps its
// position in the whole image, which the vertical grid interpolation needs; without it every band
// would restart at the top of the grid.
struct Band {
  int index;
  uint8_t* rows;  // first row of the band
  int width, height;
  bool is16Bit, isBGR, hasAlpha;
  int stride;
  const Converted* cv;
  int firstRow, rowCount;
  bool singleWeight;
  int colour;
  bool eightWide;
  int32_t* result;
};

// Mixes the corrected sample o with the input sample s scaled by the brightness ratio q. At X = 0
// the pixel keeps its input channel proportions and takes only the new brightness.
inline float colourStep(float o, float X, float q, int s) { return X * o + (1.0f - X) * q * static_cast<float>(s); }

// One image row: vertical interpolation of the grid once, then per pixel the horizontal and
// intensity interpolation (eight corner terms).
void* apply_dynamic_linear_map_worker(void* arg) {
  Band& b = *static_cast<Band*>(arg);
  const Converted& cv = *b.cv;
  const int samples = b.hasAlpha ? 4 : 3;
  const float m = b.is16Bit ? 65535.0f : 255.0f;
  const int* idx = b.isBGR ? kBGR : kRGB;
  const float fx = gridFactor(b.width), fy = gridFactor(b.height);
  std::vector<Cell> cols(b.width);
  for (int x = 0; x < b.width; ++x) cols[x] = cellOf(x, fx);
  // The eight-wide form rounds the results of whole groups of eight within each run of columns
  // that share a grid cell; the rest of a run truncates.
  std::vector<uint8_t> rounded(b.width, 0);
  if (b.eightWide)
    for (int start = 0; start < b.width;) {
      int end = start;
      while (end + 1 < b.width && cols[end + 1].c0 == cols[start].c0) ++end;
      // A run of 20 columns gives 16 rounded and 4 truncated ones; a run shorter than eight is
      // truncated throughout.
      const int groups = (end - start + 1) / 8 * 8;
      for (int x = start; x < start + groups; ++x) rounded[x] = 1;
      start = end + 1;
    }
  Knots knots[256];
  for (int v = 0; v < 256; ++v) knots[v] = knotsOf(v);
  float rowMaps[16 * 54], rowWeights[16];
  const bool colourOn = static_cast<float>(b.colour) / 100.0f < 1.0f;
  const float X = static_cast<float>(b.colour) / 100.0f;
  // Clears the lowest bit so that 16-bit rows advance by whole words. runSinglePass computes the
  // band start with the same step, and the two must agree.
  const int rowStep = b.is16Bit ? (b.stride & ~1) : b.stride;
  for (int r = 0; r < b.rowCount; ++r) {
    const int y = b.firstRow + r;
    const Cell rc = cellOf(y, fy);
    const int r0 = rc.c0, r1 = std::min(rc.c0 + 1, 15);
    // Collapses the two grid rows around y into one row of 16 maps and weights, so the pixel loop
    // has only the horizontal and intensity directions left to interpolate.
    for (int c = 0; c < 16; ++c) {
      rowWeights[c] = lerp(cv.weights[r0 * 16 + c], cv.weights[r1 * 16 + c], rc.p1);
      const float* a = &cv.local[(r0 * 16 + c) * 54];
      const float* bb = &cv.local[(r1 * 16 + c) * 54];
      for (int k = 0; k < 54; ++k) rowMaps[c * 54 + k] = lerp(a[k], bb[k], rc.p1);
    }
    uint8_t* row = b.rows + static_cast<int64_t>(r) * rowStep;
    for (int x = 0; x < b.width; ++x) {
      const Cell& cc = cols[x];
      const int c0 = cc.c0, c1 = std::min(cc.c0 + 1, 15);
      const float w = lerp(rowWeights[c0], rowWeights[c1], cc.p1);
      // All three samples are read before any is written, because the colour step needs the
      // original values after the correction. With alpha present the fourth sample is skipped over
      // and stays unchanged.
      int s[3];
      float o[3];
      for (int k = 0; k < 3; ++k) {
        if (b.is16Bit) {
          uint16_t v;
          std::memcpy(&v, row + (static_cast<int64_t>(x) * samples + k) * 2, 2);
          s[k] = v;
        } else {
          s[k] = row[static_cast<int64_t>(x) * samples + k];
        }
      }
      for (int k = 0; k < 3; ++k) {
        const float global = cv.global[static_cast<size_t>(s[k]) * 3 + k];
        const Knots& kn = knots[b.is16Bit ? s[k] >> 8 : s[k]];
        const int ch = idx[k];
        const float* A = rowMaps + c0 * 54 + ch * 2;
        const float* B = rowMaps + c1 * 54 + ch * 2;
        // Six floats further on is the same channel at the next knot; k0 is at most 42, so k1 + 1
        // plus the channel offset ends at 53, the last entry.
        const int k0 = kn.k0 * 6, k1 = k0 + 6;
        const float sv = static_cast<float>(s[k]);
        // Interpolates gain and offset between the knots and applies them to the sample, once for
        // the left node and once for the right; the two results are then mixed by column position.
        const float la = lerp(A[k0], A[k1], kn.b1) * sv + lerp(A[k0 + 1], A[k1 + 1], kn.b1);
        const float lb = lerp(B[k0], B[k1], kn.b1) * sv + lerp(B[k0 + 1], B[k1 + 1], kn.b1);
        const float local = lerp(la, lb, cc.p1);
        o[k] = (1.0f - w) * global + w * local;
      }
      if (colourOn) {
        // The added ones keep a black pixel from dividing by zero. Input (100, 50, 50) corrected
        // to (150, 60, 60) gives q = 271 / 201, about 1.348; at colour 50 the first sample becomes
        // 75 + 67.4 = 142.4.
        const float q = (o[0] + o[1] + o[2] + 1.0f) / static_cast<float>(s[0] + s[1] + s[2] + 1);
        for (int k = 0; k < 3; ++k) o[k] = colourStep(o[k], X, q, s[k]);
      }
      for (int k = 0; k < 3; ++k) {
        // Clamping comes last, after the colour step has used the unlimited values, and before the
        // narrowing cast, which would otherwise wrap.
        float v = std::min(std::max(o[k], 0.0f), m);
        int out = rounded[x] ? static_cast<int>(std::nearbyint(v)) : static_cast<int>(v);
        if (b.is16Bit) {
          uint16_t w16 = static_cast<uint16_t>(out);
          std::memcpy(row + (static_cast<int64_t>(x) * samples + k) * 2, &w16, 2);
        } else {
          row[static_cast<int64_t>(x) * samples + k] = static_cast<uint8_t>(out);
        }
      }
    }
  }
  return nullptr;
}

// Checks the arguments, converts the maps and runs the bands. Strength below 1 succeeds at once,
// even with null pointers, since there is nothing to apply; null pointers fail, and an empty image
// succeeds. Allocation failures here are reported before any pixel changes.
bool runSinglePass(uint8_t* data, const int32_t* globalMap, const int32_t* localMaps, const int32_t* weightMap,
                   int width, int height, int stride, bool is16Bit, bool hasAlpha, bool isBGR, int strength,
                   int colour, int bandCount, bool eightWide) {
  if (strength < 1) return true;
  if (!globalMap || !localMaps || !weightMap || !data) return false;
  if (width < 1 || height < 1) return true;
  if (bandCount < 1) bandCount = 1;
  Converted cv;
  if (!convert(cv, globalMap, localMaps, weightMap, is16Bit, isBGR, strength)) return false;
  // The workers hold pointers to cv and into these vectors, so the vectors get their final size
  // before the bands are filled and must live until the bands have finished.
  std::vector<Band> bands;
  std::vector<pthread_t> slots;
  std::vector<int32_t> results;
  try {
    bands.resize(bandCount);
    slots.resize(bandCount);
    results.assign(bandCount, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const int per = height / bandCount;
  const int rowStep = is16Bit ? (stride & ~1) : stride;
  for (int i = 0; i < bandCount; ++i) {
    const int first = i * per;
    // The last band takes the remainder: 10 rows in 4 bands give 2, 2, 2 and 4. With fewer rows
    // than bands, per is 0 and the last band does everything.
    const int rows = i == bandCount - 1 ? height - first : per;
    bands[i] = Band{i, data + static_cast<int64_t>(first) * rowStep, width, height, is16Bit, isBGR, hasAlpha,
                    stride, &cv, first, rows, true, colour, eightWide, &results[i]};
  }
  // A band whose thread cannot be created runs on the calling thread; all are joined.
  runBands(apply_dynamic_linear_map_worker, bands.data(), sizeof(Band), slots.data(), results.data(), bandCount);
  return true;
}

// Reference: two banded passes store the global and the local value of every sample as int32,
// then the calling thread blends them.
struct RefBand {
  const uint8_t* rows;
  int width, height, stride, firstRow, rowCount;
  bool is16Bit, isBGR, hasAlpha;
  const int32_t *globalMap, *localMaps;
  int32_t* out;  // width * 3 values per row, band rows only
  int32_t* result;
};

// Evaluates one map for one sample in double precision, using the integer map directly. Strength
// is not included; doDynamicRef blends it in later.
double mapValue(const int32_t* map, int channel, int s, bool is16Bit) {
  const Knots k = knotsOf(is16Bit ? s >> 8 : s);
  const double m = is16Bit ? 65535.0 : 255.0;
  const int32_t* a = map + k.k0 * 6 + channel * 2;
  const int32_t* b = map + (k.k0 + 1) * 6 + channel * 2;
  return lerpd(a[0] / 65025.0, b[0] / 65025.0, k.b1) * s + lerpd(a[1] / 65025.0, b[1] / 65025.0, k.b1) * m;
}

// Reads one sample of either depth; memcpy avoids accessing the byte buffer through a 16-bit
// pointer.
int sampleAt(const uint8_t* row, int x, int k, int samples, bool is16Bit) {
  if (!is16Bit) return row[static_cast<int64_t>(x) * samples + k];
  uint16_t v;
  std::memcpy(&v, row + (static_cast<int64_t>(x) * samples + k) * 2, 2);
  return v;
}

// Stores the global result of each sample, truncated towards zero but not clamped, so values
// outside the sample range reach the blend intact. The image is only read.
void* apply_global_linear_map_worker(void* arg) {
  RefBand& b = *static_cast<RefBand*>(arg);
  const int samples = b.hasAlpha ? 4 : 3;
  const int* idx = b.isBGR ? kBGR : kRGB;
  const int rowStep = b.is16Bit ? (b.stride & ~1) : b.stride;
  for (int r = 0; r < b.rowCount; ++r)
    for (int x = 0; x < b.width; ++x)
      for (int k = 0; k < 3; ++k) {
        const int s = sampleAt(b.rows + static_cast<int64_t>(r) * rowStep, x, k, samples, b.is16Bit);
        b.out[(static_cast<size_t>(r) * b.width + x) * 3 + k] = static_cast<int32_t>(mapValue(b.globalMap, idx[k], s, b.is16Bit));
      }
  return nullptr;
}

// Stores the local result, evaluating the maps at the four surrounding nodes and interpolating
// across and then down. It must read the uncorrected image, which is why the blend waits until
// both passes are over.
void* apply_local_linear_map_worker(void* arg) {
  RefBand& b = *static_cast<RefBand*>(arg);
  const int samples = b.hasAlpha ? 4 : 3;
  const int* idx = b.isBGR ? kBGR : kRGB;
  const int rowStep = b.is16Bit ? (b.stride & ~1) : b.stride;
  const float fx = gridFactor(b.width), fy = gridFactor(b.height);
  for (int r = 0; r < b.rowCount; ++r) {
    const Cell rc = cellOf(b.firstRow + r, fy);
    const int r0 = rc.c0, r1 = std::min(rc.c0 + 1, 15);
    for (int x = 0; x < b.width; ++x) {
      const Cell cc = cellOf(x, fx);
      const int c0 = cc.c0, c1 = std::min(cc.c0 + 1, 15);
      for (int k = 0; k < 3; ++k) {
        const int s = sampleAt(b.rows + static_cast<int64_t>(r) * rowStep, x, k, samples, b.is16Bit);
        auto L = [&](int gr, int gc) { return mapValue(b.localMaps + (gr * 16 + gc) * 54, idx[k], s, b.is16Bit); };
        const double v = lerpd(lerpd(L(r0, c0), L(r0, c1), cc.p1), lerpd(L(r1, c0), L(r1, c1), cc.p1), rc.p1);
        b.out[(static_cast<size_t>(r) * b.width + x) * 3 + k] = static_cast<int32_t>(v);
      }
    }
  }
  return nullptr;
}

}  // namespace

// Single pass in which every result is truncated, for both sample depths.
bool doDynamicOpt(uint8_t* data, const int32_t* globalMap, const int32_t* localMaps, const int32_t* weightMap,
                  int width, int height, int stride, bool is16Bit, bool hasAlpha, bool isBGR, int strength,
                  int colour, int bandCount) {
  return runSinglePass(data, globalMap, localMaps, weightMap, width, height, stride, is16Bit, hasAlpha, isBGR,
                       strength, colour, bandCount, false);
}

// Single pass for 8-bit images, differing from doDynamicOpt in rounding the groups of eight.
// 16-bit images are refused with false, except that strength below 1 is tested first and succeeds
// at either depth.
bool doDynamicOptAVX(uint8_t* data, const int32_t* globalMap, const int32_t* localMaps,
                     const int32_t* weightMap, int width, int height, int stride, bool is16Bit, bool hasAlpha,
                     bool isBGR, int strength, int colour, int bandCount) {
  if (strength < 1) return true;
  if (is16Bit) return false;
  return runSinglePass(data, globalMap, localMaps, weightMap, width, height, stride, false, hasAlpha, isBGR,
                       strength, colour, bandCount, true);
}

// Sends 16-bit images to the truncating form and 8-bit images to the eight-wide form, which would
// refuse 16-bit data.
bool doDynamic(uint8_t* data, const int32_t* globalMap, const int32_t* localMaps, const int32_t* weightMap,
               int width, int height, int stride, bool is16Bit, bool hasAlpha, bool isBGR, int strength,
               int colour, int bandCount) {
  if (is16Bit)
    return doDynamicOpt(data, globalMap, localMaps, weightMap, width, height, stride, true, hasAlpha, isBGR,
                        strength, colour, bandCount);
  return doDynamicOptAVX(data, globalMap, localMaps, weightMap, width, height, stride, false, hasAlpha, isBGR,
                         strength, colour, bandCount);
}

// Reference form, with two int32 buffers of three values per pixel, 24 bytes per pixel together.
// The image is not written until both passes are complete, so a failed buffer allocation leaves it
// unchanged.
bool doDynamicRef(uint8_t* data, const int32_t* globalMap, const int32_t* localMaps, const int32_t* weightMap,
                  int width, int height, int stride, bool is16Bit, bool hasAlpha, bool isBGR, int strength,
                  int colour, int bandCount) {
  if (strength < 1) return true;
  if (!globalMap || !localMaps || !weightMap || !data) return false;
  if (width < 1 || height < 1) return true;
  if (bandCount < 1) bandCount = 1;
  const size_t n = static_cast<size_t>(width) * height * 3;
  std::vector<int32_t> globalValues, localValues;
  try {
    globalValues.resize(n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::vector<RefBand> bands(bandCount);
  std::vector<pthread_t> slots(bandCount);
  std::vector<int32_t> results(bandCount, 0);
  const int per = height / bandCount;
  const int rowStep = is16Bit ? (stride & ~1) : stride;
  // Both passes use the same split into bands and differ only in the output buffer, so the bands
  // must be refilled before the second run. Each band gets its own slice of the buffer.
  auto fill = [&](int32_t* out) {
    for (int i = 0; i < bandCount; ++i) {
      const int first = i * per;
      const int rows = i == bandCount - 1 ? height - first : per;
      bands[i] = RefBand{data + static_cast<int64_t>(first) * rowStep, width, height, stride, first, rows, is16Bit,
                         isBGR, hasAlpha, globalMap, localMaps, out + static_cast<size_t>(first) * width * 3,
                         &results[i]};
    }
  };
  fill(globalValues.data());
  runBands(apply_global_linear_map_worker, bands.data(), sizeof(RefBand), slots.data(), results.data(), bandCount);
  try {
    localValues.resize(n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  fill(localValues.data());
  runBands(apply_local_linear_map_worker, bands.data(), sizeof(RefBand), slots.data(), results.data(), bandCount);

  const int samples = hasAlpha ? 4 : 3;
  const int m = is16Bit ? 65535 : 255;
  const float fx = gridFactor(width), fy = gridFactor(height);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = data + static_cast<int64_t>(y) * rowStep;
    const Cell rc = cellOf(y, fy);
    const int r0 = rc.c0, r1 = std::min(rc.c0 + 1, 15);
    for (int x = 0; x < width; ++x) {
      const Cell cc = cellOf(x, fx);
      const int c0 = cc.c0, c1 = std::min(cc.c0 + 1, 15);
      // Weights are interpolated as stored integers and divided by 65025 once at the end, giving
      // the local share.
      const double w = lerpd(lerpd(weightMap[r0 * 16 + c0], weightMap[r0 * 16 + c1], cc.p1),
                             lerpd(weightMap[r1 * 16 + c0], weightMap[r1 * 16 + c1], cc.p1), rc.p1) /
                       65025.0;
      int s[3];
      int64_t v[3];
      for (int k = 0; k < 3; ++k) {
        s[k] = sampleAt(row, x, k, samples, is16Bit);
        const size_t i = (static_cast<size_t>(y) * width + x) * 3 + k;
        int64_t mixed = static_cast<int64_t>((1 - w) * globalValues[i] + w * localValues[i]);
        // Below 100 the result is blended with the input: strength 50 with a mixed value of 140
        // and a sample of 100 gives 120. From 100 upwards the full correction is used, whereas the
        // single pass goes on increasing up to 200.
        if (strength <= 99) mixed = static_cast<int64_t>(strength / 100.0 * mixed + (1 - strength / 100.0) * s[k]);
        v[k] = mixed;
      }
      auto write = [&](int k, int64_t value) {
        // Limits the value before narrowing, so 300 is stored as 255 in an 8-bit image and not as
        // 44.
        const int out = static_cast<int>(std::clamp<int64_t>(value, 0, m));
        if (is16Bit) {
          uint16_t w16 = static_cast<uint16_t>(out);
          std::memcpy(row + (static_cast<int64_t>(x) * samples + k) * 2, &w16, 2);
        } else {
          row[static_cast<int64_t>(x) * samples + k] = static_cast<uint8_t>(out);
        }
      };
      for (int k = 0; k < 3; ++k) write(k, v[k]);
      // Writes the samples a second time with the colour step applied. It works from v and s, not
      // from the row, so the clamped values just stored do not affect the ratio.
      if (colour < 100) {
        const double X = colour / 100.0;
        const double q = static_cast<double>(v[0] + v[1] + v[2] + 1) / (s[0] + s[1] + s[2] + 1);
        for (int k = 0; k < 3; ++k) write(k, static_cast<int64_t>(X * v[k] + (1 - X) * q * s[k]));
      }
    }
  }
  return true;
}
