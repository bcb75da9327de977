/*
 * Scales each pixel in place so that its brightest channel moves toward a per-pixel target, on
 * 8-bit or 16-bit interleaved rows. With a preference curve, the channels are first drawn toward
 * the brightest one and then toned by a table, both steps weighted by how close red is to the
 * brightest channel; without one, the pixel is only scaled. The row functions build their tables
 * before the pixel loop and reuse them for the whole image. In 8 bits a row is taken by
 * eight-pixel AVX2 lanes or by blocks of 16, and a scalar loop finishes what is left, so a change
 * to the arithmetic has to be made in each form.
 */
#include "core/ExposureBias.h"

#include <atomic>

#include "core/BiasCurves.h"
#include "core/ImageRecords.h"
#include "core/WorkerThread.h"
#include "range/Avx2Pixels.h"

namespace {

// The 16-pixel forms (planar loads and stores) or their per-pixel twins; the same bits.
std::atomic<bool> g_vectorPath{false};

inline int Clamp8(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Weights of the chroma and tone tables by curve.
bool WeightsOf(BIASCURVE curve, float* w1, float* w2) {
  switch (curve) {
    case BIAS_ASIAN_PREFERENCE:
    case BIAS_BRIGHTER_PREFERENCE:
      *w1 = 1.0f;
      *w2 = 1.0f;
      return true;
    case BIAS_AVERAGE_PREFERENCE:
      *w1 = 0.5f;
      *w2 = 0.5f;
      return true;
    // Any other curve leaves w1 and w2 unwritten, so a caller has to test the result before it
    // reads them.
    default:
      return false;
  }
}

// Red lead: 1 below 0.8 of the brightest channel, falling to 0 when red is the brightest.
inline float RedLead(float ratio) {
  // The fall is linear: a ratio of 0.9 gives 1 - 0.1 / 0.2 = 0.5. Callers use one minus this
  // value, so pixels whose red is below 0.8 of the maximum get no chroma move and only the
  // proportional form of the tone step.
  return ratio < 0.8f ? 1.0f : 1.0f - (ratio - 0.8f) / 0.2f;
}

// Bounds a level for use as a subscript of a 256-entry table; a level beyond 255 reads the last
// entry.
inline int TableIndex(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Fills both 256-entry tables for one curve and scale. A drives the chroma step and stays as
// generated; only B is blended toward the identity.
void BuildTables8(float* A, float* B, BIASCURVE curve, float scale) {
  s_tone_cur1_1a(A, scale);
  if (curve == BIAS_BRIGHTER_PREFERENCE)
    s_tone_cur3_1a(B, scale);
  else
    s_tone_cur2_1a(B, scale);
  // Dark levels keep the tone curve; bright levels follow the identity more and more.
  for (int i = 0; i <= 254; ++i) {
    // The identity's share grows with the level and stops at 199/200: level 100 becomes the
    // midpoint of the curve and 100/255, while levels 199 to 254 are almost pure identity. Level 0
    // has share 0, and level 255 lies outside the loop, so both ends keep the curve's own value.
    const float g = i <= 199 ? static_cast<float>(i) / 200.0f : 199.0f / 200.0f;
    B[i] = B[i] + g * (static_cast<float>(i) / 255.0f - B[i]);
  }
}

// Per-level values of the tone step that depend on M2 alone (the same operations, done once).
struct ToneSteps {
  float d[256];
  float shift[256];
};

// Has to run after B is final, because it copies B's values into gains and offsets that do not
// follow later changes to B.
void BuildToneSteps(const float* B, ToneSteps* t) {
  for (int M2 = 0; M2 < 256; ++M2) {
    const float b = B[M2];
    const float m2 = static_cast<float>(M2) / 255.0f;
    // Gain and offset are two ways to the same end for the brightest channel: if B puts level 100
    // at 150, d is 1.5 and shift is 50. Level 0 has no ratio, so its gain is 1 and only the offset
    // can move it.
    t->d[M2] = M2 > 0 ? b / m2 : 1.0f;
    t->shift[M2] = 255.0f * (b - m2);
  }
}

// The per-pixel computation on integer levels; the 16-pixel form calls the same code per lane.
inline void Bias8LevelsT(int c[3], int32_t T, const float* A, const ToneSteps& ts, float w1,
                         float w2) {
  // M is taken before any change and serves both as the base of the target gain and as the level
  // the other channels are drawn toward.
  int M = c[0] > c[1] ? c[0] : c[1];
  if (c[2] > M) M = c[2];
  // The target counts 128 steps per 8-bit level: T = 16384 is level 128, so a pixel with M = 64
  // gets a gain of 2. A black pixel has no ratio and takes gain 1, which makes its result
  // independent of the target.
  const float f = M > 0 ? (static_cast<float>(T) / static_cast<float>(M)) / 128.0f : 1.0f;
  const float v = A[TableIndex(M)];
  const int add = static_cast<int>((1.0f - v) * static_cast<float>(M));
  float e = 1.0f;
  if (M > 0) e = RedLead(static_cast<float>(c[0]) / static_cast<float>(M));
  // D1 is the share of the chroma move: 0 while red is below 0.8 of M, about w1 when red is the
  // brightest.
  const float D1 = (1.0f - e) * w1;
  int N[3];
  if (D1 == 0.0f) {
    // No chroma move: D1 * s + 1 * c is c exactly.
    N[0] = c[0];
    N[1] = c[1];
    N[2] = c[2];
  } else {
    for (int k = 0; k < 3; ++k) {
      // Draws a channel toward M: with v = 0.5 and M = 200, a channel at 100 becomes 50 + 100 =
      // 150. The two products are truncated separately, so M = 101 gives 50 + 50 = 100, not 101.
      // The vector form truncates at the same two places, and merging them would change the
      // output.
      const int s = static_cast<int>(v * static_cast<float>(c[k])) + add;
      N[k] = static_cast<int>(D1 * static_cast<float>(s) + (1.0f - D1) * static_cast<float>(c[k]));
    }
  }
  // The tone step works from the maximum after the chroma move, not from M, and the red ratio
  // below is measured again on the moved channels.
  int M2 = N[0] > N[1] ? N[0] : N[1];
  if (N[2] > M2) M2 = N[2];
  const int mi = TableIndex(M2);
  const float d = ts.d[mi];
  const float shift = ts.shift[mi];
  const float r = M2 > 0 ? static_cast<float>(N[0]) / static_cast<float>(M2) : 1.0f;
  const float D2 = (1.0f - RedLead(r)) * w2;
  for (int k = 0; k < 3; ++k) {
    const float n = static_cast<float>(N[k]);
    // Mixes an additive lift, which keeps the differences between channels, with a gain, which
    // keeps their ratios. With M2 = 100, d = 1.5 and shift = 50, a channel at 40 becomes 90 by the
    // lift and 60 by the gain, or 75 at D2 = 0.5; the brightest becomes 150 either way. The target
    // gain f comes last, so the curve sees the level before exposure.
    const float out = f * ((shift + n) * D2 + d * n * (1.0f - D2));
    c[k] = Clamp8(static_cast<int>(out));
  }
}

// The form that reads B directly, for callers that hold no ToneSteps. It agrees with Bias8LevelsT
// while M2 lies in 0..255; outside that range this one divides by the unbounded M2, whereas the
// other reads d and shift at the bounded index.
inline void Bias8Levels(int c[3], int32_t T, const float* A, const float* B, float w1, float w2) {
  int M = c[0] > c[1] ? c[0] : c[1];
  if (c[2] > M) M = c[2];
  const float f = M > 0 ? (static_cast<float>(T) / static_cast<float>(M)) / 128.0f : 1.0f;
  const float v = A[TableIndex(M)];
  const int add = static_cast<int>((1.0f - v) * static_cast<float>(M));
  float e = 1.0f;
  if (M > 0) e = RedLead(static_cast<float>(c[0]) / static_cast<float>(M));
  const float D1 = (1.0f - e) * w1;
  int N[3];
  for (int k = 0; k < 3; ++k) {
    const int s = static_cast<int>(v * static_cast<float>(c[k])) + add;
    N[k] = static_cast<int>(D1 * static_cast<float>(s) + (1.0f - D1) * static_cast<float>(c[k]));
  }
  int M2 = N[0] > N[1] ? N[0] : N[1];
  if (N[2] > M2) M2 = N[2];
  const float b = B[TableIndex(M2)];
  const float m2 = static_cast<float>(M2) / 255.0f;
  const float d = M2 > 0 ? b / m2 : 1.0f;
  const float shift = 255.0f * (b - m2);
  const float r = M2 > 0 ? static_cast<float>(N[0]) / static_cast<float>(M2) : 1.0f;
  const float D2 = (1.0f - RedLead(r)) * w2;
  for (int k = 0; k < 3; ++k) {
    const float n = static_cast<float>(N[k]);
    const float out = f * ((shift + n) * D2 + d * n * (1.0f - D2));
    c[k] = Clamp8(static_cast<int>(out));
  }
}

// Scales all channels by one factor, so their ratios hold but for truncation: T = 12800 is level
// 100, and a pixel (50, 25, 10) becomes (100, 50, 20).
inline void BiasNoneLevels(int c[3], int32_t T) {
  int M = c[0] > c[1] ? c[0] : c[1];
  if (c[2] > M) M = c[2];
  // The test on M keeps the division below from dividing by zero. Black stays black here whatever
  // the target.
  if (M == 0 || T == 0) {
    c[0] = c[1] = c[2] = 0;
    return;
  }
  const float f = (static_cast<float>(T) / 128.0f) / static_cast<float>(M);
  for (int k = 0; k < 3; ++k) c[k] = Clamp8(static_cast<int>(static_cast<float>(c[k]) * f));
}

#if LMV_CORE_HAVE_AVX2_KERNELS
// x / 128 and x * 2^-7 are the same correctly rounded value of the same real number, so the
// vector forms multiply where the scalar forms divide by 128.
const float kInv128 = 0.0078125f;

LMV_TARGET_AVX2 inline __m256 RedLeadV(__m256 ratio) {
  const __m256 one = _mm256_set1_ps(1.0f), p8 = _mm256_set1_ps(0.8f), p2 = _mm256_set1_ps(0.2f);
  const __m256 falling = _mm256_sub_ps(one, _mm256_div_ps(_mm256_sub_ps(ratio, p8), p2));
  // The ordered compare is false for NaN, so a lane that divided 0 by 0 yields NaN here; the
  // callers replace it by 1 through their own mask on the maximum.
  return Select(_mm256_cmp_ps(ratio, p8, _CMP_LT_OQ), one, falling);
}

LMV_TARGET_AVX2 inline __m256i Clamp8V(__m256i v) {
  return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

// Bias8LevelsT on eight pixels; returns the pixels done (n - n % 8).
LMV_TARGET_AVX2 int Bias8RunAvx2(uint8_t* r, uint8_t* g, uint8_t* b, const int16_t* target, int n,
                                 int step, const float* A, const ToneSteps& ts, float w1, float w2) {
  const __m256 one = _mm256_set1_ps(1.0f), inv128 = _mm256_set1_ps(kInv128), fzero = _mm256_setzero_ps();
  const __m256 vw1 = _mm256_set1_ps(w1), vw2 = _mm256_set1_ps(w2);
  const __m256i izero = _mm256_setzero_si256(), i255 = _mm256_set1_epi32(255);
  const int done = n - n % 8;
  const Pixels8 io(r, g, b, step);
  for (int i = 0; i < done; i += 8) {
    __m256i c[3];
    io.Load(i, c);
    const __m256i T = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(target + i)));
    const __m256i M = _mm256_max_epi32(_mm256_max_epi32(c[0], c[1]), c[2]);
    const __m256 Mf = _mm256_cvtepi32_ps(M);
    // Lanes cannot branch, so the divisions below run for black pixels too. This mask then
    // discards their infinite or NaN quotients and puts in the 1 that the scalar form uses.
    const __m256 positive = _mm256_castsi256_ps(_mm256_cmpgt_epi32(M, izero));
    const __m256 f = Select(positive, _mm256_mul_ps(_mm256_div_ps(_mm256_cvtepi32_ps(T), Mf), inv128), one);
    const __m256 v = _mm256_i32gather_ps(A, M, 4);  // M is 0..255
    const __m256i add = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_sub_ps(one, v), Mf));
    const __m256 e = Select(positive, RedLeadV(_mm256_div_ps(_mm256_cvtepi32_ps(c[0]), Mf)), one);
    const __m256 D1 = _mm256_mul_ps(_mm256_sub_ps(one, e), vw1);
    // Stands for the scalar shortcut at D1 == 0: the moved value is computed in every lane, and
    // the mask picks the untouched channel where there is no chroma move.
    const __m256 keep = _mm256_cmp_ps(D1, fzero, _CMP_EQ_OQ);
    const __m256 oneMinusD1 = _mm256_sub_ps(one, D1);
    __m256i N[3];
    for (int k = 0; k < 3; ++k) {
      const __m256 ck = _mm256_cvtepi32_ps(c[k]);
      const __m256i sk = _mm256_add_epi32(_mm256_cvttps_epi32(_mm256_mul_ps(v, ck)), add);
      const __m256i moved = _mm256_cvttps_epi32(
          _mm256_add_ps(_mm256_mul_ps(D1, _mm256_cvtepi32_ps(sk)), _mm256_mul_ps(oneMinusD1, ck)));
      N[k] = SelectI(_mm256_castps_si256(keep), c[k], moved);
    }
    const __m256i M2 = _mm256_max_epi32(_mm256_max_epi32(N[0], N[1]), N[2]);
    const __m256i mi = _mm256_min_epi32(_mm256_max_epi32(M2, izero), i255);
    const __m256 d = _mm256_i32gather_ps(ts.d, mi, 4);
    const __m256 shift = _mm256_i32gather_ps(ts.shift, mi, 4);
    const __m256 positive2 = _mm256_castsi256_ps(_mm256_cmpgt_epi32(M2, izero));
    const __m256 ratio =
        Select(positive2, _mm256_div_ps(_mm256_cvtepi32_ps(N[0]), _mm256_cvtepi32_ps(M2)), one);
    const __m256 D2 = _mm256_mul_ps(_mm256_sub_ps(one, RedLeadV(ratio)), vw2);
    const __m256 oneMinusD2 = _mm256_sub_ps(one, D2);
    __m256i out[3];
    for (int k = 0; k < 3; ++k) {
      const __m256 nk = _mm256_cvtepi32_ps(N[k]);
      const __m256 val = _mm256_mul_ps(
          f, _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(shift, nk), D2),
                           _mm256_mul_ps(_mm256_mul_ps(d, nk), oneMinusD2)));
      out[k] = Clamp8V(_mm256_cvttps_epi32(val));
    }
    io.Store(i, out);
  }
  return done;
}

// BiasNoneLevels on eight pixels; returns the pixels done (n - n % 8). A black pixel or target
// needs no lane of its own: T = 0 gives the factor 0, and M = 0 (every channel 0) gives 0 * inf
// or 0 * NaN, NaN, which truncates to the integer minimum and clamps to 0. No sample exceeds
// 255: c <= M, so c * (T / 128 / M) stays within T / 128 < 256 but for rounding far below one.
LMV_TARGET_AVX2 int BiasNoneRunAvx2(uint8_t* r, uint8_t* g, uint8_t* b, const int16_t* target, int n,
                                    int step) {
  const __m256 inv128 = _mm256_set1_ps(kInv128);
  const __m256i izero = _mm256_setzero_si256();
  const int done = n - n % 8;
  const Pixels8 io(r, g, b, step);
  for (int i = 0; i < done; i += 8) {
    __m256i c[3];
    io.Load(i, c);
    const __m256i T = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(target + i)));
    const __m256i M = _mm256_max_epi32(_mm256_max_epi32(c[0], c[1]), c[2]);
    const __m256 f = _mm256_div_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(T), inv128), _mm256_cvtepi32_ps(M));
    const __m256i out[3] = {
        _mm256_max_epi32(_mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(c[0]), f)), izero),
        _mm256_max_epi32(_mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(c[1]), f)), izero),
        _mm256_max_epi32(_mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(c[2]), f)), izero)};
    io.Store(i, out);
  }
  return done;
}
#endif

template <typename F>
void Block16(uint8_t* base, const int16_t* targetRow, int first, int pixelStep, bool order,
             F perPixel) {
  // Other pixel steps have no planar load, so the block returns with its pixels unchanged.
  if (pixelStep != 3 && pixelStep != 4) return;
  PlanarVector R[2], G[2], Bv[2], D[2];
  const int32_t offset = first * pixelStep;
  if (pixelStep == 3)
    Load3Channel8BitPlanarVectorFromInterleavedData(base, offset, &R[0], &R[1], &G[0], &G[1],
                                                    &Bv[0], &Bv[1], order);
  else
    Load4Channel8BitPlanarVectorFromInterleavedData(base, offset, &R[0], &R[1], &G[0], &G[1],
                                                    &Bv[0], &Bv[1], &D[0], &D[1], order);
  for (int px = 0; px < 16; ++px) {
    // The planar vectors do not hold pixels in plain order, so the lane is looked up: pixel 11 is
    // in the second vector, at the lane of pixel 3. Storing back to the same lane keeps each pixel
    // in its place.
    const int h = px / 8, lane = PlanarLaneOfPixel(px % 8);
    int c[3] = {R[h].lane[lane], G[h].lane[lane], Bv[h].lane[lane]};
    // The target is indexed from the start of the row, while the planar vectors start at the
    // block.
    perPixel(c, targetRow[first + px]);
    R[h].lane[lane] = c[0];
    G[h].lane[lane] = c[1];
    Bv[h].lane[lane] = c[2];
  }
  // The fourth channel goes back exactly as loaded, in D, so the callback never touches it.
  if (pixelStep == 3)
    Save3Channel8BitPlanarVectorFromInterleavedData(base, offset, R[0], R[1], G[0], G[1], Bv[0],
                                                    Bv[1], order);
  else
    Save4Channel8BitPlanarVectorFromInterleavedData(base, offset, R[0], R[1], G[0], G[1], Bv[0],
                                                    Bv[1], D[0], D[1], order);
}

}  // namespace

// Switches only the blocks of 16 in Bias8S; the AVX2 kernels follow CoreVectorPathEnabled. Bias8S
// reads the flag once per call, so a change during a call takes effect at the next one.
void SetBiasVectorPathEnabled(bool enabled) { g_vectorPath.store(enabled); }

bool BiasVectorPathEnabled() { return g_vectorPath.load(); }

// Returns how many pixels from the start of the row are done: 21 pixels give 16 with AVX2 and 0
// without it. The caller has to finish the row from that index.
int Bias8NoneVectorRun(uint8_t* r, uint8_t* g, uint8_t* b, const int16_t* target, int width,
                       int pixelStep) {
#if LMV_CORE_HAVE_AVX2_KERNELS
  if (CoreVectorPathEnabled()) return BiasNoneRunAvx2(r, g, b, target, width, pixelStep);
#endif
  (void)r, (void)g, (void)b, (void)target, (void)width, (void)pixelStep;
  return 0;
}

void Bias8PixelNone(uint8_t* r, uint8_t* g, uint8_t* b, int32_t target) {
  int c[3] = {*r, *g, *b};
  BiasNoneLevels(c, target);
  *r = static_cast<uint8_t>(c[0]);
  *g = static_cast<uint8_t>(c[1]);
  *b = static_cast<uint8_t>(c[2]);
}

// A and B need 256 entries each, and the caller supplies the weights that belong to the curve.
void Bias8Pixel(uint8_t* r, uint8_t* g, uint8_t* b, int32_t target, const float* A,
                const float* B, float w1, float w2) {
  int c[3] = {*r, *g, *b};
  Bias8Levels(c, target, A, B, w1, w2);
  *r = static_cast<uint8_t>(c[0]);
  *g = static_cast<uint8_t>(c[1]);
  *b = static_cast<uint8_t>(c[2]);
}

void Bias8S_BIAS_NONE_one_vec(uint8_t* base, const int16_t* targetRow, int first, int pixelStep,
                              bool order) {
  Block16(base, targetRow, first, pixelStep, order,
          [](int c[3], int32_t T) { BiasNoneLevels(c, T); });
}

void Bias8S_BIAS_notNONE_one_vec(uint8_t* base, const int16_t* targetRow, int first,
                                 int pixelStep, bool order, BIASCURVE curve, const float* A,
                                 const float* B) {
  float w1, w2;
  // Leaves before the weights are read when the curve has none; the block then stays unchanged.
  if (!WeightsOf(curve, &w1, &w2)) return;
  Block16(base, targetRow, first, pixelStep, order,
          [&](int c[3], int32_t T) { Bias8Levels(c, T, A, B, w1, w2); });
}

// Returns 0 only when the tables cannot be allocated, before any pixel is written, and 1
// otherwise. The target has a stride of its own, counted in int16 values, apart from the image's
// row stride.
int Bias8S(uint8_t* r, uint8_t* g, uint8_t* b, const int16_t* target, int width, int height,
           int targetStride, int pixelStep, int rowStride, BIASCURVE curve, float scale) {
  Allocator scratch;
  float* A = static_cast<float*>(scratch.alloc(256 * sizeof(float)));
  float* B = static_cast<float*>(scratch.alloc(256 * sizeof(float)));
  if (!A || !B) return 0;
  float w1, w2;
  // Curves other than 1..3 have no tables: the pixels stay as they are.
  if (!WeightsOf(curve, &w1, &w2)) return 1;
  BuildTables8(A, B, curve, scale);
  ToneSteps ts;
  BuildToneSteps(B, &ts);
  const bool vector = g_vectorPath.load() && (pixelStep == 3 || pixelStep == 4);
  // Blue at the lower address means the pixel is stored blue first. The planar load needs this
  // flag together with a base that points at the lower of the two channels.
  const bool order = b < r;
#if LMV_CORE_HAVE_AVX2_KERNELS
  const bool avx2 = CoreVectorPathEnabled();
#endif
  for (int y = 0; y < height; ++y) {
    uint8_t* pr = r + static_cast<size_t>(y) * rowStride;
    uint8_t* pg = g + static_cast<size_t>(y) * rowStride;
    uint8_t* pb = b + static_cast<size_t>(y) * rowStride;
    const int16_t* t = target + static_cast<size_t>(y) * targetStride;
    int x = 0;
#if LMV_CORE_HAVE_AVX2_KERNELS
    if (avx2) x = Bias8RunAvx2(pr, pg, pb, t, width, pixelStep, A, ts, w1, w2);
#endif
    // With AVX2, x is 0 only for rows under 8 pixels, which are also too short for this test, so
    // the two vector forms never share a row. The strict bound leaves 1 to 16 pixels for the
    // scalar loop: width 33 takes blocks at 0 and 16 and leaves one, width 32 takes one block and
    // leaves 16.
    if (vector && x == 0 && width >= 17) {
      uint8_t* base = order ? pb : pr;
      for (; x < width - 16; x += 16)
        Bias8S_BIAS_notNONE_one_vec(base, t, x, pixelStep, order, curve, A, B);
    }
    // Finishes the row from wherever the vector forms stopped, or does all of it when neither ran.
    for (; x < width; ++x) {
      const size_t o = static_cast<size_t>(x) * pixelStep;
      int c[3] = {pr[o], pg[o], pb[o]};
      Bias8LevelsT(c, t[x], A, ts, w1, w2);
      pr[o] = static_cast<uint8_t>(c[0]);
      pg[o] = static_cast<uint8_t>(c[1]);
      pb[o] = static_cast<uint8_t>(c[2]);
    }
  }
  return 1;
}

namespace {

// A 256-entry table read at a 16-bit level.
inline float Read16(const float* table, int L) {
  if (L >= 65280) return table[255];
  if (L <= 0) return table[0];
  // One table step spans 256 levels: L = 300 reads entry 1 plus 44/256 of the way to entry 2. The
  // early return at 65280 keeps i at 254 or below, so entry i + 1 exists.
  const int i = L / 256, l = L % 256;
  if (l == 0) return table[i];
  return table[i] + (table[i + 1] - table[i]) * static_cast<float>(l) / 256.0f;
}

// Takes 64 bits so that a large product is bounded before it is narrowed. The top is 65280 = 255 x
// 256, so a stored sample never exceeds it even if the input did.
inline int Clamp16(int64_t v) { return v < 0 ? 0 : (v > 65280 ? 65280 : static_cast<int>(v)); }

}  // namespace

// Follows the same steps as the 8-bit form on a scale of 0..65280, per pixel and without vector
// forms. The table B is used as generated, without the blend toward the identity that BuildTables8
// adds.
int Bias16S(uint16_t* r, uint16_t* g, uint16_t* b, const float* target, int width, int height,
            int pixelStep, int rowStride, BIASCURVE curve, float scale) {
  Allocator scratch;
  float* A = static_cast<float*>(scratch.alloc(65536 * sizeof(float)));
  float* B = static_cast<float*>(scratch.alloc(65536 * sizeof(float)));
  if (!A || !B) return 0;
  float w1, w2;
  if (!WeightsOf(curve, &w1, &w2)) return 1;
  s_tone_cur1_1a(A, scale);
  if (curve == BIAS_BRIGHTER_PREFERENCE)
    s_tone_cur3_1a(B, scale);
  else
    s_tone_cur2_1a(B, scale);
  for (int y = 0; y < height; ++y) {
    // Strides and steps count 16-bit samples here, not bytes.
    uint16_t* pr = r + static_cast<size_t>(y) * rowStride;
    uint16_t* pg = g + static_cast<size_t>(y) * rowStride;
    uint16_t* pb = b + static_cast<size_t>(y) * rowStride;
    // Target rows are packed, with exactly width floats to a row.
    const float* t = target + static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x) {
      const size_t o = static_cast<size_t>(x) * pixelStep;
      const int c[3] = {pr[o], pg[o], pb[o]};
      int M = c[0] > c[1] ? c[0] : c[1];
      if (c[2] > M) M = c[2];
      // The target is already on the sample scale, so there is no division by 128: a target of
      // 30000 over M = 15000 gives a gain of 2.
      const float f = M > 0 ? t[x] / static_cast<float>(M) : 1.0f;
      const float v = Read16(A, M);
      const int64_t add = static_cast<int64_t>((1.0f - v) * static_cast<float>(M));
      const float e = M > 0 ? RedLead(static_cast<float>(c[0]) / static_cast<float>(M)) : 1.0f;
      const float D1 = (1.0f - e) * w1;
      int64_t N[3];
      for (int k = 0; k < 3; ++k) {
        const int64_t s = static_cast<int64_t>(v * static_cast<float>(c[k])) + add;
        N[k] = static_cast<int64_t>(D1 * static_cast<float>(s) +
                                    (1.0f - D1) * static_cast<float>(c[k]));
      }
      int64_t M2 = N[0] > N[1] ? N[0] : N[1];
      if (N[2] > M2) M2 = N[2];
      // The bound lets the 64-bit maximum narrow to int; Read16 then caps it at the last entry.
      // The ratio below still uses the full M2.
      const float bv = Read16(B, static_cast<int>(M2 > 65535 ? 65535 : M2));
      const float m2 = static_cast<float>(M2) / 65280.0f;
      const float d = M2 > 0 ? bv / m2 : 1.0f;
      const float shift = 65280.0f * (bv - m2);
      const float ratio = M2 > 0 ? static_cast<float>(N[0]) / static_cast<float>(M2) : 1.0f;
      const float D2 = (1.0f - RedLead(ratio)) * w2;
      uint16_t* out[3] = {pr + o, pg + o, pb + o};
      for (int k = 0; k < 3; ++k) {
        const float n = static_cast<float>(N[k]);
        const float val = f * ((shift + n) * D2 + d * n * (1.0f - D2));
        *out[k] = static_cast<uint16_t>(Clamp16(static_cast<int64_t>(val)));
      }
    }
  }
  return 1;
}
