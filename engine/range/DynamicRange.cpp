#include "range/DynamicRange.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <optional>

#include "range/Avx2Pixels.h"
#include "range/Avx512Pixels.h"
#include "range/V8Measures.h"
#include "range/Vibrancy.h"

namespace {

void TablesOfGroup(const LMVV8DICTIONARY* d, int group, const uint16_t** g, const uint16_t** b) {
  if (group == 0) {
    *g = d->locus0Green;
    *b = d->locus0Blue;
  } else if (group == 2) {
    *g = d->locus2Green;
    *b = d->locus2Blue;
  } else {
    *g = d->locus1Green;
    *b = d->locus1Blue;
  }
}

int OffsetOfGroup(const LMVV8DICTIONARY* d, int group) {
  if (group == 0) return d->whiteOffsets[0];
  if (group == 2) return d->whiteOffsets[4];
  return d->whiteOffsets[2];
}

struct BandLimits {
  float hi, lo, span;
};

BandLimits LimitsOf(colr reference) {
  const float ratio = static_cast<float>(reference.green) /
                      static_cast<float>(reference.red > 1 ? reference.red : 1);
  BandLimits l;
  l.hi = ratio - 0.5f * (1.0f - ratio);
  if (l.hi < 0.0f) l.hi = 0.0f;
  l.lo = ratio - 1.5f * (1.0f - ratio);
  if (l.lo < 0.0f) l.lo = 0.0f;
  const float d = l.hi - l.lo;
  l.span = d < 1.0f ? 1.0f : d;
  return l;
}

// The share of the skin path in a red-led pixel (8-bit decision values): the pixel's place in
// the reference colour's band times its fall-off above the locus limit.
inline float SkinShare(const BandLimits& l, int R, int G, const uint16_t* green, const uint16_t* limit) {
  const float q = static_cast<float>(G) / static_cast<float>(R);
  float w;
  if (q > 1.0f) w = 0.0f;
  else if (q > l.hi) w = 1.0f;
  else if (q < l.lo) w = 0.0f;
  else w = (q - l.lo) / l.span;
  float f;
  if (G < limit[R]) {
    f = 1.0f;
  } else {
    const int den = R - green[R];
    f = 1.0f - static_cast<float>(G - green[R]) / static_cast<float>(den > 1 ? den : 1);
  }
  return w * f;
}

// Weights of the skin and plain results of a red-led pixel.
inline void SkinWeights(const BandLimits& l, float k, int R, int G, const uint16_t* green,
                        const uint16_t* limit, float* wl, float* wp) {
  const float s = SkinShare(l, R, G, green, limit);
  *wl = s * (1.0f - k);
  *wp = k + (1.0f - s) * (1.0f - k);
}

inline int32_t Clamp(float v, int32_t hi) {
  // Values are truncated first, so the comparison is on the integer result.
  const int64_t t = static_cast<int64_t>(v);
  if (t >= hi) return hi;
  if (t <= 0) return 0;
  return static_cast<int32_t>(t);
}

}  // namespace

int FaceRaisedWhitePoint(int white, int faceWhite, int offset) {
  int w = white;
  if (faceWhite + offset > w) w = faceWhite + offset < 255 ? faceWhite + offset : 255;
  if (w <= 0) w = 1;
  return w;
}

void s_find_phot_drng_curv_ia(int white, uint16_t* curve) {
  const float W = static_cast<float>(white > 1 ? white : 1);
  for (int i = 0; i < 256; ++i) {
    const float v = ((255.0f / W) * (static_cast<float>(i) / 255.0f)) * 255.0f;
    const int64_t t = static_cast<int64_t>(v);
    curve[i] = static_cast<uint16_t>(t > 255 ? 255 : t);
  }
}

void s_find_face_drng_curv_ia(int white, int faceWhite, int offset, uint16_t* curve) {
  s_find_phot_drng_curv_ia(FaceRaisedWhitePoint(white, faceWhite, offset), curve);
}

namespace {

// The per-pixel state of the 8-bit correction: the stage's inputs, and the gain of every
// brightest level computed once with the per-pixel operations.
struct Drng8 {
  BandLimits l;
  float k;
  const uint16_t* T;
  const uint16_t* green;
  const uint16_t* blue;
  const uint16_t* limit;
  float gains[256];
};

// One pixel; M is the brightest channel (1 for a black pixel).
inline void Drng8Pixel(const Drng8& s, int R, int G, int B, int M, uint8_t out[3]) {
  const int Tm = s.T[M];
  const float gain = s.gains[M];
  const int Rp = static_cast<int>(gain * static_cast<float>(R));
  const int Gp = static_cast<int>(gain * static_cast<float>(G));
  const int Bp = static_cast<int>(gain * static_cast<float>(B));
  if (R == M) {
    float wl, wp;
    SkinWeights(s.l, s.k, R, G, s.green, s.limit, &wl, &wp);
    const int Rl = Tm;
    const int Gl = s.green[Tm] + (G - s.green[R]);
    const int Bl = s.blue[Tm] + (B - s.blue[R]);
    out[0] = static_cast<uint8_t>(Clamp(wl * Rl + wp * Rp, 255));
    out[1] = static_cast<uint8_t>(Clamp(wl * Gl + wp * Gp, 255));
    out[2] = static_cast<uint8_t>(Clamp(wl * Bl + wp * Bp, 255));
  } else {
    out[0] = static_cast<uint8_t>(Clamp(static_cast<float>(Rp), 255));
    out[1] = static_cast<uint8_t>(Clamp(static_cast<float>(Gp), 255));
    out[2] = static_cast<uint8_t>(Clamp(static_cast<float>(Bp), 255));
  }
}

// Large views read the results from tables made with Drng8Pixel's own operations: by
// brightest level and channel for pixels that red does not lead (every channel on its own), by
// red and green for red-led pixels (red and green results, the skin weights), so only the blue
// result of a red-led pixel is computed per pixel, with the same operations.
struct Drng8Tables {
  uint8_t plain[256][256];  // [M][C], C <= M
  int16_t product[256][256];  // [M][C]: (int)(gain[M] * C)
  uint8_t ledRed[256][256];   // [R][G], G <= R
  uint8_t ledGreen[256][256];
  float wl[256][256];
  float wp[256][256];
};

void BuildDrng8Tables(const Drng8& s, Drng8Tables* t) {
  for (int M = 1; M < 256; ++M)
    for (int C = 0; C <= M; ++C) {
      const int p = static_cast<int>(s.gains[M] * static_cast<float>(C));
      t->product[M][C] = static_cast<int16_t>(p);
      t->plain[M][C] = static_cast<uint8_t>(Clamp(static_cast<float>(p), 255));
    }
  for (int R = 1; R < 256; ++R)
    for (int G = 0; G <= R; ++G) {
      uint8_t out[3];
      Drng8Pixel(s, R, G, 0, R, out);
      t->ledRed[R][G] = out[0];
      t->ledGreen[R][G] = out[1];
      SkinWeights(s.l, s.k, R, G, s.green, s.limit, &t->wl[R][G], &t->wp[R][G]);
    }
}

}  // namespace

namespace {

// The tables of the last correction run on this thread, with everything they were made from:
// the row strips and quadrants of one apply reuse them instead of making them again.
struct Drng8Cache {
  uint16_t T[256], green[256], blue[256], limit[256];
  colr reference{0, 0, 0};
  float k = 0.0f;
  Drng8Tables* tables = nullptr;
  ~Drng8Cache() { free(tables); }
};

thread_local Drng8Cache t_drng8Cache;

bool SameInputs(const Drng8Cache& c, const Drng8& s, colr reference) {
  return c.tables && memcmp(&c.k, &s.k, sizeof c.k) == 0 && c.reference.red == reference.red &&
         c.reference.green == reference.green && c.reference.blue == reference.blue &&
         memcmp(c.T, s.T, sizeof c.T) == 0 && memcmp(c.green, s.green, sizeof c.green) == 0 &&
         memcmp(c.blue, s.blue, sizeof c.blue) == 0 && memcmp(c.limit, s.limit, sizeof c.limit) == 0;
}

// Null when the tables cannot be had (the per-pixel form runs then).
const Drng8Tables* CachedDrng8Tables(const Drng8& s, colr reference) {
  Drng8Cache& c = t_drng8Cache;
  if (SameInputs(c, s, reference)) return c.tables;
  if (!c.tables) c.tables = static_cast<Drng8Tables*>(malloc(sizeof(Drng8Tables)));
  if (!c.tables) return nullptr;
  BuildDrng8Tables(s, c.tables);
  memcpy(c.T, s.T, sizeof c.T);
  memcpy(c.green, s.green, sizeof c.green);
  memcpy(c.blue, s.blue, sizeof c.blue);
  memcpy(c.limit, s.limit, sizeof c.limit);
  c.reference = reference;
  c.k = s.k;
  return c.tables;
}

#if LMV_CORE_HAVE_AVX2_KERNELS
// The skin share of every red-led level pair [R][G] (G <= R), made with SkinShare itself, for the
// vector form: one table read in place of the pixel's band place and fall-off (two divisions).
struct Drng8Shares {
  uint16_t green[256], limit[256];
  BandLimits l{0.0f, 0.0f, 0.0f};
  float* share = nullptr;  // 256 x 256
  ~Drng8Shares() { free(share); }
};

thread_local Drng8Shares t_drng8Shares;

// Null when the table cannot be had (the arithmetic form runs then).
const float* CachedDrng8Shares(const BandLimits& l, const uint16_t* green, const uint16_t* limit) {
  Drng8Shares& c = t_drng8Shares;
  if (c.share && memcmp(&c.l, &l, sizeof l) == 0 && memcmp(c.green, green, sizeof c.green) == 0 &&
      memcmp(c.limit, limit, sizeof c.limit) == 0)
    return c.share;
  if (!c.share) c.share = static_cast<float*>(malloc(256 * 256 * sizeof(float)));
  if (!c.share) return nullptr;
  // Pairs with green above red are never red-led: zero, so that no read meets unset memory.
  for (int R = 0; R < 256; ++R)
    for (int G = 0; G < 256; ++G)
      c.share[R * 256 + G] = R > 0 && G <= R ? SkinShare(l, R, G, green, limit) : 0.0f;
  c.l = l;
  memcpy(c.green, green, sizeof c.green);
  memcpy(c.limit, limit, sizeof c.limit);
  return c.share;
}

// Drng8Pixel on eight pixels at a time, every lane through the scalar form's operations: the gain
// as T[M] / M, the skin weights from the pixel's skin share (read from `share`, or computed as
// SkinShare does when it is null), the truncations and clamps (the clamp of a truncated finite
// value is the truncation of the value clamped to 0..255).
// Samples first lose `subtract` (clipped at 0: the vibrancy table). `lead` is T | (green[T] -
// green + 256) << 8 | (blue[T] - blue + 256) << 18 at each level (curve and locus values within
// 0..255): a red-led pixel's brightest level is its red one, so one gather gives its curve value
// and the locus moves of its skin result. `gbl` is green | limit << 8, read only without `share`.
// Returns the pixels done (n - n % 8).
template <bool kShare>
LMV_TARGET_AVX2 int32_t Drng8RowAvx2(const Pixels8& px, int32_t n, int32_t subtract, const Drng8& s,
                                     const int32_t* lead, const int32_t* gbl, const float* share) {
  const __m256i one = _mm256_set1_epi32(1), low8 = _mm256_set1_epi32(0xFF), bias = _mm256_set1_epi32(256);
  const __m256 fone = _mm256_set1_ps(1.0f), fzero = _mm256_setzero_ps(), f255 = _mm256_set1_ps(255.0f);
  const __m256 hi = _mm256_set1_ps(s.l.hi), lo = _mm256_set1_ps(s.l.lo), span = _mm256_set1_ps(s.l.span);
  const __m256 k = _mm256_set1_ps(s.k), oneMinusK = _mm256_set1_ps(1.0f - s.k);
  const __m256i sub = _mm256_set1_epi32(subtract);
  // x / 1 is x exactly: the limits of any reference colour span at most 1, so this is the rule.
  const bool unitSpan = s.l.span == 1.0f;
  const int32_t done = n - n % 8;
  for (int32_t i = 0; i < done; i += 8) {
    __m256i c[3];
    px.Load(i, c);
    // Lanes and subtraction within 0..255: the saturating 16-bit subtraction is the subtraction
    // clipped at 0 (the upper halves stay 0).
    const __m256i R = _mm256_subs_epu16(c[0], sub);
    const __m256i G = _mm256_subs_epu16(c[1], sub);
    const __m256i B = _mm256_subs_epu16(c[2], sub);
    const __m256i M = _mm256_max_epi32(_mm256_max_epi32(_mm256_max_epi32(R, G), B), one);
    const __m256i leadM = _mm256_i32gather_epi32(reinterpret_cast<const int*>(lead), M, 4);
    const __m256i Tm = _mm256_and_si256(leadM, low8);
    const __m256 gain = _mm256_div_ps(_mm256_cvtepi32_ps(Tm), _mm256_cvtepi32_ps(M));
    const __m256i Pr = _mm256_cvttps_epi32(_mm256_mul_ps(gain, _mm256_cvtepi32_ps(R)));
    const __m256i Pg = _mm256_cvttps_epi32(_mm256_mul_ps(gain, _mm256_cvtepi32_ps(G)));
    const __m256i Pb = _mm256_cvttps_epi32(_mm256_mul_ps(gain, _mm256_cvtepi32_ps(B)));
    // The plain results need no clamp: a sample c <= M times the gain T[M] / M stays within
    // 0..T[M] but for rounding far below one, so it truncates to 0..255.
    __m256i out[3] = {Pr, Pg, Pb};
    const __m256i led = _mm256_cmpeq_epi32(R, M);
    if (!_mm256_testz_si256(led, led)) {
      __m256 sw;
      if (kShare) {
        sw = _mm256_mask_i32gather_ps(fzero, share, _mm256_or_si256(_mm256_slli_epi32(R, 8), G),
                                      _mm256_castsi256_ps(led), 4);
      } else {
        const __m256 q = _mm256_div_ps(_mm256_cvtepi32_ps(G), _mm256_cvtepi32_ps(R));
        const __m256 above = _mm256_sub_ps(q, lo);
        __m256 w = Select(_mm256_cmp_ps(q, lo, _CMP_LT_OQ), fzero, unitSpan ? above : _mm256_div_ps(above, span));
        w = Select(_mm256_cmp_ps(q, hi, _CMP_GT_OQ), fone, w);
        w = Select(_mm256_cmp_ps(q, fone, _CMP_GT_OQ), fzero, w);
        const __m256i glR = _mm256_i32gather_epi32(reinterpret_cast<const int*>(gbl), R, 4);
        const __m256i gR = _mm256_and_si256(glR, low8), limR = _mm256_srli_epi32(glR, 8);
        const __m256i den = _mm256_max_epi32(_mm256_sub_epi32(R, gR), one);
        const __m256 drop = _mm256_sub_ps(fone, _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(G, gR)),
                                                              _mm256_cvtepi32_ps(den)));
        const __m256 f = Select(_mm256_castsi256_ps(_mm256_cmpgt_epi32(limR, G)), fone, drop);
        sw = _mm256_mul_ps(w, f);
      }
      const __m256 wl = _mm256_mul_ps(sw, oneMinusK);
      const __m256 wp = _mm256_add_ps(k, _mm256_mul_ps(_mm256_sub_ps(fone, sw), oneMinusK));
      // green[T] + (G - green[R]) and blue[T] + (B - blue[R]): the same integers.
      const __m256i Lg = _mm256_add_epi32(_mm256_sub_epi32(_mm256_and_si256(_mm256_srli_epi32(leadM, 8),
                                                                            _mm256_set1_epi32(0x3FF)), bias), G);
      const __m256i Lb = _mm256_add_epi32(_mm256_sub_epi32(_mm256_srli_epi32(leadM, 18), bias), B);
      const __m256 vr = _mm256_add_ps(_mm256_mul_ps(wl, _mm256_cvtepi32_ps(Tm)), _mm256_mul_ps(wp, _mm256_cvtepi32_ps(Pr)));
      const __m256 vg = _mm256_add_ps(_mm256_mul_ps(wl, _mm256_cvtepi32_ps(Lg)), _mm256_mul_ps(wp, _mm256_cvtepi32_ps(Pg)));
      const __m256 vb = _mm256_add_ps(_mm256_mul_ps(wl, _mm256_cvtepi32_ps(Lb)), _mm256_mul_ps(wp, _mm256_cvtepi32_ps(Pb)));
      out[0] = SelectI(led, _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(vr, fzero), f255)), out[0]);
      out[1] = SelectI(led, _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(vg, fzero), f255)), out[1]);
      out[2] = SelectI(led, _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(vb, fzero), f255)), out[2]);
    }
    px.Store(i, out);
  }
  return done;
}
#endif

#if LMV_CORE_HAVE_AVX512_KERNELS
// The byte tables of the wide form, by brightest level v: the curve T[v], and the locus values
// green[T[v]], green[v], blue[T[v]], blue[v] and limit[v] (all within 0..255). A red-led pixel's
// brightest level is its red one, so every table is read at the brightest level.
struct Drng8Bytes {
  ByteTable256 T, greenT, green, blueT, blue, limit;
};

// Drng8RowAvx2 on sixteen pixels at a time, with the same operations lane by lane, its skin share
// computed (as its form without a share table does): the tables are read with byte permutes
// instead of gathers, and a gathered share table would cost more than the two divisions.
// Returns the pixels done (n - n % 16). kMode: px.Mode().
template <int kMode>
LMV_TARGET_AVX512 int32_t Drng8RowAvx512(const Pixels16& pxIn, int32_t n, int32_t subtract, const Drng8& s,
                                         const Drng8Bytes& t) {
  const Pixels16 px = pxIn;  // a local copy: the stores could otherwise alias it
  const __m512i one = _mm512_set1_epi32(1);
  const __m512 fone = _mm512_set1_ps(1.0f), fzero = _mm512_setzero_ps(), f255 = _mm512_set1_ps(255.0f);
  const __m512 hi = _mm512_set1_ps(s.l.hi), lo = _mm512_set1_ps(s.l.lo), span = _mm512_set1_ps(s.l.span);
  const __m512 k = _mm512_set1_ps(s.k), oneMinusK = _mm512_set1_ps(1.0f - s.k);
  const __m512i sub = _mm512_set1_epi32(subtract);
  const bool unitSpan = s.l.span == 1.0f;
  const int32_t done = n - n % 16;
  for (int32_t i = 0; i < done; i += 16) {
    __m512i c[3];
    px.Load<kMode>(i, c);
    const __m512i R = _mm512_subs_epu16(c[0], sub);
    const __m512i G = _mm512_subs_epu16(c[1], sub);
    const __m512i B = _mm512_subs_epu16(c[2], sub);
    const __m512i M = _mm512_max_epi32(_mm512_max_epi32(_mm512_max_epi32(R, G), B), one);
    const __mmask64 upper = ByteTable256::Upper(M);
    const __m512i Tm = t.T.At(M, upper);
    const __m512 gain = _mm512_div_ps(_mm512_cvtepi32_ps(Tm), _mm512_cvtepi32_ps(M));
    const __m512i Pr = _mm512_cvttps_epi32(_mm512_mul_ps(gain, _mm512_cvtepi32_ps(R)));
    const __m512i Pg = _mm512_cvttps_epi32(_mm512_mul_ps(gain, _mm512_cvtepi32_ps(G)));
    const __m512i Pb = _mm512_cvttps_epi32(_mm512_mul_ps(gain, _mm512_cvtepi32_ps(B)));
    __m512i out[3] = {Pr, Pg, Pb};
    const __mmask16 led = _mm512_cmpeq_epi32_mask(R, M);
    if (led) {
      const __m512i gR = t.green.At(M, upper);
      const __m512 q = _mm512_div_ps(_mm512_cvtepi32_ps(G), _mm512_cvtepi32_ps(R));
      const __m512 above = _mm512_sub_ps(q, lo);
      __m512 w = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(q, lo, _CMP_LT_OQ),
                                      unitSpan ? above : _mm512_div_ps(above, span), fzero);
      w = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(q, hi, _CMP_GT_OQ), w, fone);
      w = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(q, fone, _CMP_GT_OQ), w, fzero);
      const __m512i limR = t.limit.At(M, upper);
      const __m512i den = _mm512_max_epi32(_mm512_sub_epi32(R, gR), one);
      const __m512 drop = _mm512_sub_ps(fone, _mm512_div_ps(_mm512_cvtepi32_ps(_mm512_sub_epi32(G, gR)),
                                                            _mm512_cvtepi32_ps(den)));
      const __m512 f = _mm512_mask_blend_ps(_mm512_cmpgt_epi32_mask(limR, G), drop, fone);
      const __m512 sw = _mm512_mul_ps(w, f);
      const __m512 wl = _mm512_mul_ps(sw, oneMinusK);
      const __m512 wp = _mm512_add_ps(k, _mm512_mul_ps(_mm512_sub_ps(fone, sw), oneMinusK));
      // green[T] + (G - green[R]) and blue[T] + (B - blue[R]): the same integers.
      const __m512i Lg = _mm512_add_epi32(t.greenT.At(M, upper), _mm512_sub_epi32(G, gR));
      const __m512i Lb = _mm512_add_epi32(t.blueT.At(M, upper), _mm512_sub_epi32(B, t.blue.At(M, upper)));
      const __m512 vr = _mm512_add_ps(_mm512_mul_ps(wl, _mm512_cvtepi32_ps(Tm)), _mm512_mul_ps(wp, _mm512_cvtepi32_ps(Pr)));
      const __m512 vg = _mm512_add_ps(_mm512_mul_ps(wl, _mm512_cvtepi32_ps(Lg)), _mm512_mul_ps(wp, _mm512_cvtepi32_ps(Pg)));
      const __m512 vb = _mm512_add_ps(_mm512_mul_ps(wl, _mm512_cvtepi32_ps(Lb)), _mm512_mul_ps(wp, _mm512_cvtepi32_ps(Pb)));
      out[0] = _mm512_mask_mov_epi32(out[0], led, _mm512_cvttps_epi32(_mm512_min_ps(_mm512_max_ps(vr, fzero), f255)));
      out[1] = _mm512_mask_mov_epi32(out[1], led, _mm512_cvttps_epi32(_mm512_min_ps(_mm512_max_ps(vg, fzero), f255)));
      out[2] = _mm512_mask_mov_epi32(out[2], led, _mm512_cvttps_epi32(_mm512_min_ps(_mm512_max_ps(vb, fzero), f255)));
    }
    px.Store<kMode>(i, out);
  }
  return done;
}

// The plain product trunc(gain[M] * c) of every sample c <= M as integer operations on 16-bit
// lanes: c * whole[M] + (c * fraction[M]) >> 16, with whole and fraction (16 bits) chosen per
// level and checked against the float product of every c <= M. A few levels have none (the float
// product rounds up to a whole number at some samples and not at others): `loose` marks them, and
// their pixels take the float product. The products depend on the curve alone; the steps are
// kept per thread for the curve they were made from.
struct Drng8Steps {
  uint16_t T[256];
  bool made = false, exact = false;
  bool anyLoose = false;  // some level is loose: the loop reads `loose` only then
  uint8_t leastLoose = 0;  // the least loose level (most are high ones): no read below it
  WordByteTable256 whole, fractionLow, fractionHigh, loose;
};

thread_local Drng8Steps t_drng8Steps;

bool MakeDrng8Steps(const Drng8& s, Drng8Steps* d) {
  d->whole.bytes[0] = d->fractionLow.bytes[0] = d->fractionHigh.bytes[0] = d->loose.bytes[0] = 0;  // M is never 0
  d->anyLoose = false;
  for (int M = 1; M < 256; ++M) {
    const float gain = s.gains[M];
    // The least step x (in 1/65536) with trunc(c x) >= the product for every c: a product that
    // any step gives exactly is given by this one.
    int64_t x = 0;
    for (int c = 1; c <= M; ++c) {
      const int p = static_cast<int>(gain * static_cast<float>(c));
      if (p < 0 || p > 255) return false;
      const int64_t least = (static_cast<int64_t>(p) * 65536 + c - 1) / c;
      if (least > x) x = least;
    }
    const int whole = static_cast<int>(x >> 16), fraction = static_cast<int>(x & 0xFFFF);
    bool exact = x < int64_t{256} * 65536;
    for (int c = 0; c <= M && exact; ++c)
      exact = c * whole + ((c * fraction) >> 16) == static_cast<int>(gain * static_cast<float>(c));
    d->whole.bytes[M] = static_cast<uint8_t>(exact ? whole : 0);
    d->fractionLow.bytes[M] = static_cast<uint8_t>(exact ? fraction : 0);
    d->fractionHigh.bytes[M] = static_cast<uint8_t>(exact ? fraction >> 8 : 0);
    d->loose.bytes[M] = exact ? 0 : 1;
    if (!exact && !d->anyLoose) d->leastLoose = static_cast<uint8_t>(M);
    d->anyLoose = d->anyLoose || !exact;
  }
  return true;
}

// Null when the curve has products outside 0..255 (the 16-pixel form runs then).
const Drng8Steps* CachedDrng8Steps(const Drng8& s) {
  Drng8Steps& d = t_drng8Steps;
  if (!d.made || memcmp(d.T, s.T, sizeof d.T) != 0) {
    memcpy(d.T, s.T, sizeof d.T);
    d.exact = MakeDrng8Steps(s, &d);
    d.made = true;
  }
  return d.exact ? &d : nullptr;
}

// Where the band place w of a red-led pixel is whole, by red level R: w is 1 for every green level
// G >= one[R] (up to R), and 0 for every G < zero[R]; the vector forms compute it only for levels
// between. Kept per thread for the band limits they were made from.
struct Drng8BandSteps {
  BandLimits l{0.0f, 0.0f, 0.0f};
  bool made = false, usable = false;
  // The same steps at every red level (as without a face reference, where the band is all of the
  // levels): the loop holds them as constants instead of reading the tables.
  bool flat = false;
  WordByteTable256 one, zero;
};

thread_local Drng8BandSteps t_drng8BandSteps;

// Null when some red level has no whole step that fits a byte.
const Drng8BandSteps* CachedDrng8BandSteps(const BandLimits& l) {
  Drng8BandSteps& d = t_drng8BandSteps;
  if (d.made && memcmp(&d.l, &l, sizeof l) == 0) return d.usable ? &d : nullptr;
  d.l = l;
  d.made = true;
  d.usable = true;
  d.one.bytes[0] = d.zero.bytes[0] = 0;  // a black pixel is never red-led
  for (int R = 1; R < 256; ++R) {
    float w[256];
    for (int G = 0; G <= R; ++G) {
      // SkinShare's band place, with its operations.
      const float q = static_cast<float>(G) / static_cast<float>(R);
      if (q > 1.0f) w[G] = 0.0f;
      else if (q > l.hi) w[G] = 1.0f;
      else if (q < l.lo) w[G] = 0.0f;
      else w[G] = (q - l.lo) / l.span;
    }
    int one = R + 1;
    while (one > 0 && w[one - 1] == 1.0f) --one;
    int zero = 0;
    while (zero <= R && w[zero] == 0.0f) ++zero;
    if (one > 255) {
      d.usable = false;
      return nullptr;
    }
    d.one.bytes[R] = static_cast<uint8_t>(one);
    d.zero.bytes[R] = static_cast<uint8_t>(zero < one ? zero : one);
  }
  d.flat = true;
  for (int R = 2; R < 256 && d.flat; ++R) d.flat = d.one.bytes[R] == d.one.bytes[1] && d.zero.bytes[R] == d.zero.bytes[1];
  return &d;
}

// The byte tables of the rows of words, by brightest level v: the curve T[v], the locus values
// green[v] and limit[v], and the locus moves green[T[v]] - green[v] and blue[T[v]] - blue[v]
// less their least value (greenLeast, blueLeast), so that each move is one table: a red-led
// pixel's skin result is the move plus its own green or blue.
struct Drng8WordBytes {
  WordByteTable256 T, green, greenMove, blueMove, limit;
  int32_t greenLeast = 0, blueLeast = 0;
};

// False when a move spans more than a byte (the 16-pixel form runs then).
bool MakeDrng8WordBytes(const uint16_t* T, const uint16_t* green, const uint16_t* blue, const uint16_t* limit,
                        Drng8WordBytes* w) {
  int gLeast = 1 << 20, gMost = -(1 << 20), bLeast = 1 << 20, bMost = -(1 << 20);
  for (int v = 0; v < 256; ++v) {
    const int g = green[T[v]] - green[v], b = blue[T[v]] - blue[v];
    gLeast = std::min(gLeast, g);
    gMost = std::max(gMost, g);
    bLeast = std::min(bLeast, b);
    bMost = std::max(bMost, b);
  }
  if (gMost - gLeast > 255 || bMost - bLeast > 255) return false;
  for (int v = 0; v < 256; ++v) {
    w->T.bytes[v] = static_cast<uint8_t>(T[v]);
    w->green.bytes[v] = static_cast<uint8_t>(green[v]);
    w->greenMove.bytes[v] = static_cast<uint8_t>(green[T[v]] - green[v] - gLeast);
    w->blueMove.bytes[v] = static_cast<uint8_t>(blue[T[v]] - blue[v] - bLeast);
    w->limit.bytes[v] = static_cast<uint8_t>(limit[v]);
  }
  w->greenLeast = gLeast;
  w->blueLeast = bLeast;
  return true;
}

// The inputs of the red-led blends as 16-bit lanes: levels and locus moves (the moves biased by
// kMoveBias, so that every value is positive). `move` is G - green[R] where the fall-off applies,
// 0 where it is 1 (G below the limit: 1 - 0 / den is 1 exactly); in `share`, also den where the
// band place is 0 (1 - den / den is 0 exactly), so that its fall-off is the skin share itself.
// `Lg` and `Lb`: the skin results of green and blue less greenLeast and blueLeast (0..510).
struct Drng8LedWords {
  __m512i R, G, den, move, share, Tm, Lg, Lb, Pr, Pg, Pb;
};

const int kMoveBias = 1024;

// Sixteen of the thirty-two lanes in 32-bit lanes: the low four words of every 128-bit block
// (kHigh false) or the high four; the pack of the two sets (packus) is the unpacks' inverse.
template <bool kHigh>
LMV_TARGET_AVX512 __attribute__((always_inline)) inline __m512i Drng8Set(__m512i v, __m512i top) {
  return kHigh ? _mm512_unpackhi_epi16(v, top) : _mm512_unpacklo_epi16(v, top);
}

// A set of 16-bit lanes (values v + bias, v + bias within 0..65535) as the floats v, exactly:
// a word under the high word 0x4B00 is the float 2^23 + v + bias. Cheaper here than conversions.
template <bool kHigh>
LMV_TARGET_AVX512 __attribute__((always_inline)) inline __m512 Drng8SetFloat(__m512i v, float bias) {
  const __m512i exponent = _mm512_set1_epi16(0x4B00);
  return _mm512_sub_ps(_mm512_castsi512_ps(Drng8Set<kHigh>(v, exponent)), _mm512_set1_ps(8388608.0f + bias));
}

// The same with 2^23 + bias given as a float (`offset`).
template <bool kHigh>
LMV_TARGET_AVX512 __attribute__((always_inline)) inline __m512 Drng8SetFloatLess(__m512i v, __m512 offset) {
  return _mm512_sub_ps(_mm512_castsi512_ps(Drng8Set<kHigh>(v, _mm512_set1_epi16(0x4B00))), offset);
}

// The constants of the red-led blends, broadcast once per row: read from the settings inside
// the loop, they would be loaded again after every store (the stores are of bytes).
// `greenFloat` and `blueFloat`: what Drng8SetFloatLess takes off the words of Lg and Lb (2^23
// less the least move; exact).
struct Drng8BlendConstants {
  __m512 k, oneMinusK, hi, lo, span, greenFloat, blueFloat;
  bool unitSpan;
};

LMV_TARGET_AVX512 __attribute__((always_inline)) inline Drng8BlendConstants Drng8BlendOf(const Drng8& s,
                                                                                       const Drng8WordBytes& t) {
  Drng8BlendConstants b;
  b.greenFloat = _mm512_set1_ps(8388608.0f - static_cast<float>(t.greenLeast));
  b.blueFloat = _mm512_set1_ps(8388608.0f - static_cast<float>(t.blueLeast));
  b.k = _mm512_set1_ps(s.k);
  b.oneMinusK = _mm512_set1_ps(1.0f - s.k);
  b.hi = _mm512_set1_ps(s.l.hi);
  b.lo = _mm512_set1_ps(s.l.lo);
  b.span = _mm512_set1_ps(s.l.span);
  b.unitSpan = s.l.span == 1.0f;
  return b;
}

// The blends of sixteen pixels' red-led results with the operations of Drng8RowAvx512 lane by
// lane, truncated but not clamped (finite and small: the caller's saturating pack to 16 bits
// and minimum with 255 give the truncation of the value clamped to 0..255). With `whole`, no
// lane's band place lies between 0 and 1, and `share` gives the skin share (a zero where the band
// place is 0: its sign does not reach the results).
template <bool kHigh>
LMV_TARGET_AVX512 __attribute__((always_inline)) inline void Drng8LedLanes(const Drng8BlendConstants& b,
                                                                          const Drng8LedWords& x, bool whole,
                                                                          __m512i out[3]) {
  const __m512 fone = _mm512_set1_ps(1.0f), fzero = _mm512_setzero_ps();
  const __m512 k = b.k, oneMinusK = b.oneMinusK;
  const __m512 den = Drng8SetFloat<kHigh>(x.den, 0.0f);
  __m512 sw;
  if (whole) {
    sw = _mm512_sub_ps(fone, _mm512_div_ps(Drng8SetFloat<kHigh>(x.share, kMoveBias), den));
  } else {
    // 1 - (G - green[R]) / max(R - green[R], 1), or 1.
    const __m512 f = _mm512_sub_ps(fone, _mm512_div_ps(Drng8SetFloat<kHigh>(x.move, kMoveBias), den));
    const __m512 hi = b.hi, lo = b.lo;
    const __m512 q = _mm512_div_ps(Drng8SetFloat<kHigh>(x.G, 0.0f), Drng8SetFloat<kHigh>(x.R, 0.0f));
    const __m512 above = _mm512_sub_ps(q, lo);
    __m512 w = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(q, lo, _CMP_LT_OQ),
                                    b.unitSpan ? above : _mm512_div_ps(above, b.span), fzero);
    w = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(q, hi, _CMP_GT_OQ), w, fone);
    w = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(q, fone, _CMP_GT_OQ), w, fzero);
    sw = _mm512_mul_ps(w, f);
  }
  const __m512 wl = _mm512_mul_ps(sw, oneMinusK);
  const __m512 wp = _mm512_add_ps(k, _mm512_mul_ps(_mm512_sub_ps(fone, sw), oneMinusK));
  const __m512 vr = _mm512_add_ps(_mm512_mul_ps(wl, Drng8SetFloat<kHigh>(x.Tm, 0.0f)),
                                  _mm512_mul_ps(wp, Drng8SetFloat<kHigh>(x.Pr, 0.0f)));
  const __m512 vg = _mm512_add_ps(_mm512_mul_ps(wl, Drng8SetFloatLess<kHigh>(x.Lg, b.greenFloat)),
                                  _mm512_mul_ps(wp, Drng8SetFloat<kHigh>(x.Pg, 0.0f)));
  const __m512 vb = _mm512_add_ps(_mm512_mul_ps(wl, Drng8SetFloatLess<kHigh>(x.Lb, b.blueFloat)),
                                  _mm512_mul_ps(wp, Drng8SetFloat<kHigh>(x.Pb, 0.0f)));
  out[0] = _mm512_cvttps_epi32(vr);
  out[1] = _mm512_cvttps_epi32(vg);
  out[2] = _mm512_cvttps_epi32(vb);
}

// The products of sixteen pixels (16-bit lanes) with the float gain T[M] / M, as
// Drng8RowAvx512 makes them.
LMV_TARGET_AVX512 __attribute__((always_inline)) inline void Drng8FloatProducts(__m256i M16, __m256i Tm16, __m256i R16,
                                                                               __m256i G16, __m256i B16, __m256i out[3]) {
  const __m512 gain = _mm512_div_ps(_mm512_cvtepi32_ps(_mm512_cvtepu16_epi32(Tm16)),
                                    _mm512_cvtepi32_ps(_mm512_cvtepu16_epi32(M16)));
  out[0] = _mm512_cvtepi32_epi16(_mm512_cvttps_epi32(_mm512_mul_ps(gain, _mm512_cvtepi32_ps(_mm512_cvtepu16_epi32(R16)))));
  out[1] = _mm512_cvtepi32_epi16(_mm512_cvttps_epi32(_mm512_mul_ps(gain, _mm512_cvtepi32_ps(_mm512_cvtepu16_epi32(G16)))));
  out[2] = _mm512_cvtepi32_epi16(_mm512_cvttps_epi32(_mm512_mul_ps(gain, _mm512_cvtepi32_ps(_mm512_cvtepu16_epi32(B16)))));
}

// The table values of one block of thirty-two pixels at each pixel's brightest level M (16-bit
// lanes). Loose marks, the red-led tables and the band's steps are read only where needed (zero
// otherwise).
struct Drng8BlockReads {
  __m512i whole, fraction, looseMark, T, green, greenMove, blueMove, limit, one, zero;
};

// One table read for two blocks whose levels are packed into bytes (each 128-bit lane: eight
// levels of the first block, then eight of the second, as the saturating pack leaves them): the
// bytes unpacked again are each block's words.
LMV_TARGET_AVX512 __attribute__((always_inline)) inline void Drng8ReadSplit(const WordByteTable256& table, __m512i index,
                                                                           const ByteQuarters& upper, __m512i* a,
                                                                           __m512i* b) {
  const __m512i v = ReadByQuarters(table.bytes, index, upper);
  *a = _mm512_unpacklo_epi8(v, _mm512_setzero_si512());
  *b = _mm512_unpackhi_epi8(v, _mm512_setzero_si512());
}

// The reads of two blocks (levels Ma and Mb within 1..255) with the permutes of one: a 16-bit
// read uses half of a permute's bytes. `led` and `mayBeLoose`: whether some lane of either block
// is red-led, or at or above the least loose level.
template <bool kFlatBand>
LMV_TARGET_AVX512 __attribute__((always_inline)) inline void Drng8ReadPair(
    __m512i Ma, __m512i Mb, bool led, bool mayBeLoose, const Drng8WordBytes& t, const Drng8Steps& steps,
    const Drng8BandSteps* band, Drng8BlockReads* a, Drng8BlockReads* b) {
  const __m512i index = _mm512_packus_epi16(Ma, Mb);
  const ByteQuarters upper = ByteQuarters::Of(index);
  Drng8ReadSplit(steps.whole, index, upper, &a->whole, &b->whole);
  // The two bytes of the fractions unpacked together are their words.
  const __m512i low = ReadByQuarters(steps.fractionLow.bytes, index, upper);
  const __m512i high = ReadByQuarters(steps.fractionHigh.bytes, index, upper);
  a->fraction = _mm512_unpacklo_epi8(low, high);
  b->fraction = _mm512_unpackhi_epi8(low, high);
  Drng8ReadSplit(t.T, index, upper, &a->T, &b->T);
  a->looseMark = b->looseMark = _mm512_setzero_si512();
  if (mayBeLoose) Drng8ReadSplit(steps.loose, index, upper, &a->looseMark, &b->looseMark);
  if (!led) return;
  Drng8ReadSplit(t.green, index, upper, &a->green, &b->green);
  Drng8ReadSplit(t.greenMove, index, upper, &a->greenMove, &b->greenMove);
  Drng8ReadSplit(t.blueMove, index, upper, &a->blueMove, &b->blueMove);
  Drng8ReadSplit(t.limit, index, upper, &a->limit, &b->limit);
  if (band && !kFlatBand) {
    Drng8ReadSplit(band->one, index, upper, &a->one, &b->one);
    Drng8ReadSplit(band->zero, index, upper, &a->zero, &b->zero);
  }
}

// The reads of one block in 16-bit lanes (a row's odd last block).
template <bool kFlatBand>
LMV_TARGET_AVX512 __attribute__((always_inline)) inline void Drng8ReadOne(__m512i M, bool led, bool mayBeLoose,
                                                                         const Drng8WordBytes& t, const Drng8Steps& steps,
                                                                         const Drng8BandSteps* band, Drng8BlockReads* r) {
  const __mmask64 upper = WordByteTable256::Upper(M);
  r->whole = steps.whole.At(M, upper);
  r->fraction = _mm512_or_si512(steps.fractionLow.At(M, upper), _mm512_slli_epi16(steps.fractionHigh.At(M, upper), 8));
  r->T = t.T.At(M, upper);
  r->looseMark = mayBeLoose ? steps.loose.At(M, upper) : _mm512_setzero_si512();
  if (!led) return;
  r->green = t.green.At(M, upper);
  r->greenMove = t.greenMove.At(M, upper);
  r->blueMove = t.blueMove.At(M, upper);
  r->limit = t.limit.At(M, upper);
  if (band && !kFlatBand) {
    r->one = band->one.At(M, upper);
    r->zero = band->zero.At(M, upper);
  }
}

// One block of thirty-two pixels (samples R, G, B after the subtraction, brightest level M) with
// its reads: the results, stored.
template <int kMode, bool kFlatBand>
LMV_TARGET_AVX512 __attribute__((always_inline)) inline void Drng8WordsBlock(
    const Pixels32& px, int32_t i, __m512i R, __m512i G, __m512i B, __m512i M, __mmask32 led, const Drng8BlockReads& r,
    const Drng8BlendConstants& blend, const Drng8BandSteps* band, __m512i flatOne, __m512i flatZero) {
  const __m512i one16 = _mm512_set1_epi16(1);
  __m512i Pr = _mm512_add_epi16(_mm512_mullo_epi16(R, r.whole), _mm512_mulhi_epu16(R, r.fraction));
  __m512i Pg = _mm512_add_epi16(_mm512_mullo_epi16(G, r.whole), _mm512_mulhi_epu16(G, r.fraction));
  __m512i Pb = _mm512_add_epi16(_mm512_mullo_epi16(B, r.whole), _mm512_mulhi_epu16(B, r.fraction));
  const __mmask32 loose = _mm512_test_epi16_mask(r.looseMark, one16);
  const __m512i Tm = r.T;
  if (loose) {
    __m256i low[3], high[3];
    Drng8FloatProducts(_mm512_castsi512_si256(M), _mm512_castsi512_si256(Tm), _mm512_castsi512_si256(R),
                       _mm512_castsi512_si256(G), _mm512_castsi512_si256(B), low);
    Drng8FloatProducts(_mm512_extracti64x4_epi64(M, 1), _mm512_extracti64x4_epi64(Tm, 1),
                       _mm512_extracti64x4_epi64(R, 1), _mm512_extracti64x4_epi64(G, 1),
                       _mm512_extracti64x4_epi64(B, 1), high);
    Pr = _mm512_mask_mov_epi16(Pr, loose, _mm512_inserti64x4(_mm512_castsi256_si512(low[0]), high[0], 1));
    Pg = _mm512_mask_mov_epi16(Pg, loose, _mm512_inserti64x4(_mm512_castsi256_si512(low[1]), high[1], 1));
    Pb = _mm512_mask_mov_epi16(Pb, loose, _mm512_inserti64x4(_mm512_castsi256_si512(low[2]), high[2], 1));
  }
  if (led) {
    const __m512i gR = r.green;
    const __m512i bias = _mm512_set1_epi16(kMoveBias);
    Drng8LedWords x;
    x.R = R;
    x.G = G;
    x.den = _mm512_max_epi16(_mm512_sub_epi16(R, gR), one16);
    const __m512i move = _mm512_add_epi16(_mm512_sub_epi16(G, gR), bias);
    // green[T] + (G - green[R]) and blue[T] + (B - blue[R]), less the least moves.
    x.Lg = _mm512_add_epi16(r.greenMove, G);
    x.Lb = _mm512_add_epi16(r.blueMove, B);
    x.move = _mm512_mask_mov_epi16(move, _mm512_cmpgt_epu16_mask(r.limit, G), bias);
    x.share = x.move;
    x.Tm = Tm;
    x.Pr = Pr;
    x.Pg = Pg;
    x.Pb = Pb;
    // Whether every red-led lane's band place is whole (0 or 1).
    bool whole = false;
    if (band) {
      const __m512i wOne = kFlatBand ? flatOne : r.one;
      const __m512i wZero = kFlatBand ? flatZero : r.zero;
      whole = !(led & _mm512_cmpge_epu16_mask(G, wZero) & _mm512_cmplt_epu16_mask(G, wOne));
      x.share = _mm512_mask_add_epi16(x.move, _mm512_cmplt_epu16_mask(G, wOne), x.den, bias);
    }
    __m512i lowSet[3] = {Pr, Pg, Pb}, highSet[3] = {Pr, Pg, Pb};  // overwritten where a lane is red-led
    if (led & 0x0F0F0F0Fu) Drng8LedLanes<false>(blend, x, whole, lowSet);
    if (led & 0xF0F0F0F0u) Drng8LedLanes<true>(blend, x, whole, highSet);
    const __m512i top = _mm512_set1_epi16(255);
    Pr = _mm512_mask_min_epu16(Pr, led, _mm512_packus_epi32(lowSet[0], highSet[0]), top);
    Pg = _mm512_mask_min_epu16(Pg, led, _mm512_packus_epi32(lowSet[1], highSet[1]), top);
    Pb = _mm512_mask_min_epu16(Pb, led, _mm512_packus_epi32(lowSet[2], highSet[2]), top);
  }
  const __m512i out[3] = {Pr, Pg, Pb};
  px.Store<kMode>(i, out);
}

// How far ahead in a row of interleaved pixels its bytes are asked for (bytes).
constexpr size_t kDrngPrefetchAhead = 2048;

// Drng8RowAvx512 on thirty-two pixels at a time in 16-bit lanes: the subtraction, the brightest
// level and the plain products (the steps: exact integers) for every pixel, the table reads and
// the locus moves of red-led pixels too; only the skin weights and blends of red-led pixels go
// to 32-bit float lanes, sixteen at a time, with the operations of Drng8RowAvx512 (sets without
// a red-led pixel are skipped). Blocks go in pairs, whose table reads share their permutes.
// Returns the pixels done (n - n % 32).
// `rows` is the layout of the view's first row, `offset` the byte offset of this row's start from
// the first row's; kSubtract: subtract is not 0; kFlatBand: band is flat.
// `first`: the row's lowest byte (its bytes are asked for ahead where the pixels are interleaved).
template <int kMode, bool kSubtract, bool kFlatBand>
LMV_TARGET_AVX512 int32_t Drng8RowWords(const Pixels32& rows, ptrdiff_t offset, const uint8_t* first, int32_t n,
                                        int32_t subtract, const Drng8& s, const Drng8WordBytes& t,
                                        const Drng8Steps& steps, const Drng8BandSteps* band) {
  const Pixels32 px = rows.At(offset);  // a local copy: the stores could otherwise alias it
  const __m512i one16 = _mm512_set1_epi16(1), sub = _mm512_set1_epi16(static_cast<int16_t>(subtract));
  const Drng8BlendConstants blend = Drng8BlendOf(s, t);
  const bool anyLoose = steps.anyLoose;
  const __m512i leastLoose = _mm512_set1_epi16(steps.leastLoose);
  const __m512i flatOne = _mm512_set1_epi16(kFlatBand ? band->one.bytes[1] : 0);
  const __m512i flatZero = _mm512_set1_epi16(kFlatBand ? band->zero.bytes[1] : 0);
  const int32_t done = n - n % 32;
  int32_t i = 0;
  for (; i + 64 <= done; i += 64) {
    if (kMode != 1) {
      // The rows come from memory, not the caches: the next pixels' bytes are asked for ahead.
      const uint8_t* ahead = first + static_cast<size_t>(i) * kMode + kDrngPrefetchAhead;
      for (int line = 0; line < kMode; ++line)
        _mm_prefetch(reinterpret_cast<const char*>(ahead + 64 * line), _MM_HINT_T0);
    }
    __m512i a[3], b[3];
    px.Load<kMode>(i, a);
    px.Load<kMode>(i + 32, b);
    if (kSubtract) {
      a[0] = _mm512_subs_epu16(a[0], sub);
      a[1] = _mm512_subs_epu16(a[1], sub);
      a[2] = _mm512_subs_epu16(a[2], sub);
      b[0] = _mm512_subs_epu16(b[0], sub);
      b[1] = _mm512_subs_epu16(b[1], sub);
      b[2] = _mm512_subs_epu16(b[2], sub);
    }
    const __m512i Ma = _mm512_max_epu16(_mm512_max_epu16(_mm512_max_epu16(a[0], a[1]), a[2]), one16);
    const __m512i Mb = _mm512_max_epu16(_mm512_max_epu16(_mm512_max_epu16(b[0], b[1]), b[2]), one16);
    const __mmask32 ledA = _mm512_cmpeq_epi16_mask(a[0], Ma), ledB = _mm512_cmpeq_epi16_mask(b[0], Mb);
    const bool mayBeLoose =
        anyLoose && (_mm512_cmpge_epu16_mask(Ma, leastLoose) | _mm512_cmpge_epu16_mask(Mb, leastLoose)) != 0;
    Drng8BlockReads ra, rb;
    Drng8ReadPair<kFlatBand>(Ma, Mb, (ledA | ledB) != 0, mayBeLoose, t, steps, band, &ra, &rb);
    Drng8WordsBlock<kMode, kFlatBand>(px, i, a[0], a[1], a[2], Ma, ledA, ra, blend, band, flatOne, flatZero);
    Drng8WordsBlock<kMode, kFlatBand>(px, i + 32, b[0], b[1], b[2], Mb, ledB, rb, blend, band, flatOne, flatZero);
  }
  if (i < done) {
    __m512i a[3];
    px.Load<kMode>(i, a);
    if (kSubtract) {
      a[0] = _mm512_subs_epu16(a[0], sub);
      a[1] = _mm512_subs_epu16(a[1], sub);
      a[2] = _mm512_subs_epu16(a[2], sub);
    }
    const __m512i M = _mm512_max_epu16(_mm512_max_epu16(_mm512_max_epu16(a[0], a[1]), a[2]), one16);
    const __mmask32 led = _mm512_cmpeq_epi16_mask(a[0], M);
    const bool mayBeLoose = anyLoose && _mm512_cmpge_epu16_mask(M, leastLoose) != 0;
    Drng8BlockReads r;
    Drng8ReadOne<kFlatBand>(M, led != 0, mayBeLoose, t, steps, band, &r);
    Drng8WordsBlock<kMode, kFlatBand>(px, i, a[0], a[1], a[2], M, led, r, blend, band, flatOne, flatZero);
  }
  return done;
}
#endif

#if LMV_CORE_HAVE_AVX512_KERNELS
using Drng8RowWordsKernel = int32_t (*)(const Pixels32&, ptrdiff_t, const uint8_t*, int32_t, int32_t, const Drng8&,
                                        const Drng8WordBytes&, const Drng8Steps&, const Drng8BandSteps*);

template <int kMode>
Drng8RowWordsKernel Drng8RowWordsOfMode(bool subtract, bool flatBand) {
  if (subtract) return flatBand ? Drng8RowWords<kMode, true, true> : Drng8RowWords<kMode, true, false>;
  return flatBand ? Drng8RowWords<kMode, false, true> : Drng8RowWords<kMode, false, false>;
}

// The form of the rows of words for a view: its pixel layout, a subtraction or none, a flat band.
Drng8RowWordsKernel Drng8RowWordsOf(int mode, bool subtract, bool flatBand) {
  if (mode == 3) return Drng8RowWordsOfMode<3>(subtract, flatBand);
  if (mode == 4) return Drng8RowWordsOfMode<4>(subtract, flatBand);
  return Drng8RowWordsOfMode<1>(subtract, flatBand);
}
#endif

// The 8-bit correction; every sample first loses `subtract` (0..254), clipped at 0 (the vibrancy
// stage), in the same pass. `done` has each row once it is corrected.
void CorrectDrng8(LumivoImageData* view, const LMVV8DICTIONARY* dict, const uint16_t* T,
                  const uint16_t* green, const uint16_t* blue, const uint16_t* limit,
                  colr reference, int32_t subtract, const DrngRowDone* done = nullptr) {
  uint8_t pre[256];
  for (int v = 0; v < 256; ++v) pre[v] = static_cast<uint8_t>(v > subtract ? v - subtract : 0);
  Drng8 s;
  s.l = LimitsOf(reference);
  s.k = dict->blendFloor;
  s.T = T;
  s.green = green;
  s.blue = blue;
  s.limit = limit;
  for (int M = 0; M < 256; ++M)
    s.gains[M] = static_cast<float>(T[M > 0 ? M : 1]) / static_cast<float>(M > 0 ? M : 1);
  const int step = view->pixelStride;
  const Drng8Tables* t = nullptr;
#if LMV_CORE_HAVE_AVX2_KERNELS
  // The vector form reads the tables packed by byte: only for values within 0..255, and a
  // subtraction within them.
  bool avx2 = CoreVectorPathEnabled() && subtract >= 0 && subtract <= 255;
  for (int v = 0; v < 256 && avx2; ++v)
    avx2 = T[v] <= 255 && green[v] <= 255 && blue[v] <= 255 && limit[v] <= 255;
  int32_t lead[256], gbl[256];
  if (avx2)
    for (int v = 0; v < 256; ++v) {
      lead[v] = T[v] | (green[T[v]] - green[v] + 256) << 8 | (blue[T[v]] - blue[v] + 256) << 18;
      gbl[v] = green[v] | limit[v] << 8;
    }
  if (!avx2 && static_cast<int64_t>(view->width) * view->height >= 65536) t = CachedDrng8Tables(s, reference);
#if LMV_CORE_HAVE_AVX512_KERNELS
  const bool wide = avx2 && CoreWideVectorPathEnabled() &&
                    Pixels16::Fits(view->redPlane, view->greenPlane, view->bluePlane, step);
  Drng8Bytes bytes;
  if (wide)
    for (int v = 0; v < 256; ++v) {
      bytes.T.bytes[v] = static_cast<uint8_t>(T[v]);
      bytes.greenT.bytes[v] = static_cast<uint8_t>(green[T[v]]);
      bytes.green.bytes[v] = static_cast<uint8_t>(green[v]);
      bytes.blueT.bytes[v] = static_cast<uint8_t>(blue[T[v]]);
      bytes.blue.bytes[v] = static_cast<uint8_t>(blue[v]);
      bytes.limit.bytes[v] = static_cast<uint8_t>(limit[v]);
    }
  // Rows of 32 pixels and more go through 16-bit lanes (the curve's products as integer steps).
  Drng8WordBytes words;
  const Drng8Steps* steps =
      wide && view->width >= 32 && MakeDrng8WordBytes(T, green, blue, limit, &words) ? CachedDrng8Steps(s) : nullptr;
  const Drng8BandSteps* band = steps ? CachedDrng8BandSteps(s.l) : nullptr;
  // The layout of the rows of words is made once: every row has the first one's, at its own start.
  std::optional<Pixels32> rows;
  Drng8RowWordsKernel rowWords = nullptr;
  if (steps) {
    rows.emplace(view->redPlane, view->greenPlane, view->bluePlane, step);
    rowWords = Drng8RowWordsOf(rows->Mode(), subtract != 0, band && band->flat);
  }
#else
  const bool wide = false;
#endif
  // The share table pays for itself on large views only (the wide form has no use for it: it
  // leaves at most 15 pixels of a row to the AVX2 form).
  const float* share = nullptr;
  if (avx2 && !wide && static_cast<int64_t>(view->width) * view->height >= 65536)
    share = CachedDrng8Shares(s.l, green, limit);
#else
  if (static_cast<int64_t>(view->width) * view->height >= 65536) t = CachedDrng8Tables(s, reference);
#endif
  for (int y = 0; y < view->height; ++y) {
    uint8_t* pr = view->redPlane + static_cast<size_t>(y) * view->rowStride;
    uint8_t* pg = view->greenPlane + static_cast<size_t>(y) * view->rowStride;
    uint8_t* pb = view->bluePlane + static_cast<size_t>(y) * view->rowStride;
    if (!t) {
      int x = 0;
#if LMV_CORE_HAVE_AVX2_KERNELS
#if LMV_CORE_HAVE_AVX512_KERNELS
      if (steps) {
        const ptrdiff_t at = static_cast<ptrdiff_t>(y) * view->rowStride;
        x = rowWords(*rows, at, std::min(pr, std::min(pg, pb)), view->width, subtract, s, words, *steps, band);
        pr += static_cast<ptrdiff_t>(x) * step;
        pg += static_cast<ptrdiff_t>(x) * step;
        pb += static_cast<ptrdiff_t>(x) * step;
      }
      // Below sixteen pixels (the tail of a row of words) the 16-pixel form has nothing to do.
      if (wide && view->width - x >= 16) {
        const Pixels16 px(pr, pg, pb, step);
        const int32_t more = px.Mode() == 3   ? Drng8RowAvx512<3>(px, view->width - x, subtract, s, bytes)
                             : px.Mode() == 4 ? Drng8RowAvx512<4>(px, view->width - x, subtract, s, bytes)
                                              : Drng8RowAvx512<1>(px, view->width - x, subtract, s, bytes);
        x += more;
        pr += static_cast<ptrdiff_t>(more) * step;
        pg += static_cast<ptrdiff_t>(more) * step;
        pb += static_cast<ptrdiff_t>(more) * step;
      }
#endif
      // Below eight pixels (the tail of a wide row) the AVX2 form has nothing to do.
      if (avx2 && view->width - x >= 8) {
        const Pixels8 px(pr, pg, pb, step);
        const int32_t more = share ? Drng8RowAvx2<true>(px, view->width - x, subtract, s, lead, gbl, share)
                                   : Drng8RowAvx2<false>(px, view->width - x, subtract, s, lead, gbl, nullptr);
        x += more;
        pr += static_cast<ptrdiff_t>(more) * step;
        pg += static_cast<ptrdiff_t>(more) * step;
        pb += static_cast<ptrdiff_t>(more) * step;
      }
#endif
      for (; x < view->width; ++x, pr += step, pg += step, pb += step) {
        const int R = pre[*pr], G = pre[*pg], B = pre[*pb];
        int M = R > G ? R : G;
        if (B > M) M = B;
        if (M == 0) M = 1;
        uint8_t out[3];
        Drng8Pixel(s, R, G, B, M, out);
        *pr = out[0];
        *pg = out[1];
        *pb = out[2];
      }
      if (done) done->run(done->context, y);
      continue;
    }
    for (int x = 0; x < view->width; ++x, pr += step, pg += step, pb += step) {
      const int R = pre[*pr], G = pre[*pg], B = pre[*pb];
      int M = R > G ? R : G;
      if (B > M) M = B;
      if (M == 0) M = 1;
      if (R == M) {
        const float wl = t->wl[R][G], wp = t->wp[R][G];
        const int Bl = blue[T[M]] + (B - blue[R]);
        *pr = t->ledRed[R][G];
        *pg = t->ledGreen[R][G];
        *pb = static_cast<uint8_t>(Clamp(wl * Bl + wp * t->product[M][B], 255));
      } else {
        *pr = t->plain[M][R];
        *pg = t->plain[M][G];
        *pb = t->plain[M][B];
      }
    }
    if (done) done->run(done->context, y);
  }
}

}  // namespace

void s_corr_imag_drng_8b___ua(LumivoImageData* view, const LMVV8DICTIONARY* dict,
                              const uint16_t* T, const uint16_t* green, const uint16_t* blue,
                              const uint16_t* limit, colr reference) {
  CorrectDrng8(view, dict, T, green, blue, limit, reference, 0);
}

void s_corr_imag_drng_16b__ua(LumivoImageData* view, const LMVV8DICTIONARY* dict,
                              const uint16_t* T, const uint16_t* green, const uint16_t* blue,
                              const uint16_t* limit, colr reference) {
  const BandLimits l = LimitsOf(reference);
  const float k = dict->blendFloor;
  const int step = view->pixelStride / 2;
  for (int y = 0; y < view->height; ++y) {
    const size_t row = static_cast<size_t>(y) * view->rowStride;
    uint16_t* pr = reinterpret_cast<uint16_t*>(view->redPlane + row);
    uint16_t* pg = reinterpret_cast<uint16_t*>(view->greenPlane + row);
    uint16_t* pb = reinterpret_cast<uint16_t*>(view->bluePlane + row);
    for (int x = 0; x < view->width; ++x, pr += step, pg += step, pb += step) {
      const int R = *pr, G = *pg, B = *pb;
      const int R8 = R >> 8, G8 = G >> 8, B8 = B >> 8;
      int M8 = R8 > G8 ? R8 : G8;
      if (B8 > M8) M8 = B8;
      if (M8 == 0) M8 = 1;
      const int Tm = T[M8];
      const float gain = static_cast<float>(Tm) / static_cast<float>(M8);
      const int Rp = static_cast<int>(gain * static_cast<float>(R));
      const int Gp = static_cast<int>(gain * static_cast<float>(G));
      const int Bp = static_cast<int>(gain * static_cast<float>(B));
      if (R8 == M8) {
        float wl, wp;
        SkinWeights(l, k, R8, G8, green, limit, &wl, &wp);
        const int Gl = green[Tm] + (G8 - green[R8]);
        const int Bl = blue[Tm] + (B8 - blue[R8]);
        *pr = static_cast<uint16_t>(Clamp(wl * static_cast<float>(Tm * 256) + wp * Rp, 65535));
        *pg = static_cast<uint16_t>(Clamp(wl * static_cast<float>(Gl * 256) + wp * Gp, 65535));
        *pb = static_cast<uint16_t>(Clamp(wl * static_cast<float>(Bl * 256) + wp * Bp, 65535));
      } else {
        *pr = static_cast<uint16_t>(Clamp(static_cast<float>(Rp), 65535));
        *pg = static_cast<uint16_t>(Clamp(static_cast<float>(Gp), 65535));
        *pb = static_cast<uint16_t>(Clamp(static_cast<float>(Bp), 65535));
      }
    }
  }
}

void s_corr_imag_drng_ua(LumivoImageData* view, const LMVV8DICTIONARY* dict,
                         const uint16_t* curve, const uint16_t* green, const uint16_t* blue,
                         const uint16_t* limit, colr reference) {
  if (view->sampleDepth == 0)
    s_corr_imag_drng_8b___ua(view, dict, curve, green, blue, limit, reference);
  else if (view->sampleDepth == 1)
    s_corr_imag_drng_16b__ua(view, dict, curve, green, blue, limit, reference);
}

namespace {

// The curve, locus tables and reference colour s_drng_main_1a corrects with.
struct DrngSetup {
  uint16_t curve[256];
  const uint16_t* g;
  const uint16_t* b;
  colr reference{0, 0, 0};
};

void SetUpDrng(const LMVV8DICTIONARY* dict, const LMVV8PARAM* param, DrngSetup* d) {
  uint16_t* curve = d->curve;
  const uint16_t*& g = d->g;
  const uint16_t*& b = d->b;
  colr& reference = d->reference;
  if (!param->hasFace) {
    s_find_phot_drng_curv_ia(param->imageWhiteLevel, curve);
    TablesOfGroup(dict, 1, &g, &b);
  } else {
    s_find_phot_drng_curv_ia(
        FaceRaisedWhitePoint(param->imageWhiteLevel, param->faceWhiteLevel,
                             OffsetOfGroup(dict, param->faceGroup)),
        curve);
    TablesOfGroup(dict, param->faceGroup, &g, &b);
    reference = param->faceColour;
  }
}

}  // namespace

void s_drng_main_1a(LumivoImageData* view, const LMVV8DICTIONARY* dict, const LMVV8PARAM* param) {
  DrngSetup d;
  SetUpDrng(dict, param, &d);
  s_corr_imag_drng_ua(view, dict, d.curve, d.g, d.b, dict->locus2Green, d.reference);
}

void s_vibr_drng_main_8b(LumivoImageData* view, const LMVV8DICTIONARY* dict, const LMVV8PARAM* param,
                         int vibrancyLevel, const DrngRowDone* done) {
  DrngSetup d;
  SetUpDrng(dict, param, &d);
  CorrectDrng8(view, dict, d.curve, d.g, d.b, dict->locus2Green, d.reference,
               VibrancySubtraction(vibrancyLevel), done);
}

void s_drng_full_1a(LumivoImageData* image, const LumivoImageData* face,
                    const LMVV8DICTIONARY* dict) {
  float H[256];
  LMVV8DICTIONARY local = *dict;
  const float* k = V8KernelCentre(&local);
  s_make_rgb__hist_1a(image, 0, image->width, 0, image->height, H);
  s_symm_conv_hist_1a(H, k, 9);
  int W = 0, lower = 0;
  s_hist_thrs_uppr_lowr_i(NUMBERFAILURE_PERCENT, dict->whitePercent, H, &W, &lower);
  LMVV8PARAM p{};
  p.imageWhiteLevel = W;
  if (face) {
    const int bx0 = static_cast<int>(0.2f * static_cast<float>(face->width));
    const int bx1 = face->width - bx0;
    const int by0 = static_cast<int>(0.2f * static_cast<float>(face->height));
    const int by1 = face->height - by0;
    float F[256];
    s_make_rgb__hist_full_1a(face, bx0, bx1, by0, by1, F);
    s_symm_conv_hist_1a(F, k, 9);
    int fw = 0;
    s_hist_thrs_uppr_lowr_i(NUMBERFAILURE_PERCENT, dict->whitePercent, F, &fw, &lower);
    float R[256];
    s_make_red__hist_1a(face, 0, face->width, 0, face->height, R);
    const int c = f_calc_hist_cofm_i(R);
    p.faceColour = f_calc_meas_face_rgb__u(face, 0, face->width, 0, face->height, c, 5);
    p.faceGroup = f_find_race_s(p.faceColour, dict->locus2Green, dict->locus2Blue,
                                dict->locus1Green, dict->locus1Blue, dict->locus0Green,
                                dict->locus0Blue);
    p.faceWhiteLevel = fw;
    p.hasFace = 1;
  }
  s_drng_main_1a(image, dict, &p);
}
