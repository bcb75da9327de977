#include "core/CoreApply.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <optional>
#include <vector>

#include "core/AutoStrength.h"
#include "core/ByteQuotient.h"
#include "core/CoreDivision.h"
#include "core/ColourFidelity.h"
#include "core/ExposureBias.h"
#include "core/LocalContrast.h"
#include "core/SkinTone.h"
#include "core/ToneCurves.h"
#include "range/Avx2Pixels.h"
#include "range/Avx512Pixels.h"
#include "range/BandWorkers.h"
#include "range/V8Adapters.h"

namespace {

inline int ClampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Levels factor in the 1000-based fixed point: trunc(full / (white - black) * 1000). When white
// equals black the stretch tends to a step at the black level; a factor of (full + 1) * 1000 maps
// every level above it to full scale and every level at or below it to 0, which is that limit.
int64_t LevelsFactor(float full, int32_t white, int32_t black) {
  const int32_t span = white - black;
  if (span == 0) return static_cast<int64_t>(full) * 1000 + 1000;
  return static_cast<int64_t>(full / static_cast<float>(span) * 1000.0f);
}

// Gains normalised by the mean of the largest and the smallest, in the 1000-based fixed point.
// Gains that all vanish (a block analysed without tint, whose gains are 0, at a tint scale of 1)
// normalise to 1 each, the limit of equal gains; other degenerate quotients are held within 32
// bits.
void KcOfAdjustedGains(const float gains[3], int32_t kc[3]) {
  float mx = gains[0], mn = gains[0];
  for (int c = 1; c < 3; ++c) {
    if (gains[c] > mx) mx = gains[c];
    if (gains[c] < mn) mn = gains[c];
  }
  const float n = (mx + mn) * 0.5f;
  for (int c = 0; c < 3; ++c) {
    const float k = gains[c] / n * 1000.0f;
    kc[c] = k != k ? 1000 : (k >= 2.0e9f ? 2000000000 : (k <= -2.0e9f ? -2000000000 : static_cast<int32_t>(k)));
  }
}

// Tint gains scaled toward 1 by the tint scale, normalised as above.
void TintFactors(const LVIMAGEPARAM* block, int mode, float tintScale, float gains[3],
                 int32_t kc[3]) {
  for (int c = 0; c < 3; ++c) gains[c] = 1.0f + (block->tintGain[mode][c] - 1.0f) * tintScale;
  KcOfAdjustedGains(gains, kc);
}

// Highlight compression of gained channels: when the largest reaches `limit`, the channels are
// drawn toward their mid value so that the largest lands on `top`.
template <typename T>
inline void Compress(T v[3], T limit, T top) {
  T largest = v[0], smallest = v[0];
  for (int c = 1; c < 3; ++c) {
    if (v[c] > largest) largest = v[c];
    if (v[c] < smallest) smallest = v[c];
  }
  if (largest < limit) return;
  const float m = (static_cast<float>(largest) + static_cast<float>(smallest)) * 0.5f;
  const T d = static_cast<T>(static_cast<float>(largest) - m);
  const float f = d > 0 ? static_cast<float>(top - static_cast<T>(m)) / static_cast<float>(d)
                        : 0.0f;
  for (int c = 0; c < 3; ++c)
    v[c] = static_cast<T>(m + (static_cast<float>(v[c]) - m) * f);
}

struct Planes8 {
  uint8_t* r;
  uint8_t* g;
  uint8_t* b;
  int32_t step;
  int32_t stride;
};

inline int16_t PlaneOf(int r, int g, int b) {
  int m = r > g ? r : g;
  if (b > m) m = b;
  return static_cast<int16_t>(m * 128);
}

int32_t TintCurveRowVector(const Planes8& src, const Planes8& dst, size_t so, size_t d0, int32_t W,
                           const int32_t* const gained[3], const int32_t kc[3]);

// The wide tint row in place on the W pixels from offset o; returns the pixels it did (none where
// the wide form is off or does not fit the layout).
int32_t TintCurveRowWideVector(const Planes8& px, size_t o, int32_t W, const float scale[3]);

// The tint in place on interleaved three-byte pixels as tables of each channel's value, for pixels
// whose gained channels all stay below 256 (no compression). A row is taken 192 bytes (64 pixels)
// at a time, as three runs of 64 bytes: byte j of run k holds the channel c whose bit j of
// `at[k][c]` is set, and that value's gained channel reaches 256 where it is above `limit[k][j]`.
struct TintTables64 {
  alignas(64) uint8_t table[3][256];
  alignas(64) uint8_t limit[3][64];
  uint64_t at[3][3];  // [k][c]: the bytes of the k-th 64 holding channel c
};

// TintTables64 of the gained channels trunc(c x scale c) (what the wide tint row computes, see
// TintCurveRowAvx512) for channels at these in-pixel offsets; false where a channel's values that
// reach 256 are not all the values above one, or where its 0 does.
bool MakeTintTables64(const float scale[3], const ptrdiff_t offset[3], TintTables64* t) {
  int32_t firstOver[3];
  for (int c = 0; c < 3; ++c) {
    firstOver[c] = 256;
    for (int32_t v = 0; v < 256; ++v) {
      const int32_t gained = static_cast<int32_t>(static_cast<float>(v) * scale[c]);
      const bool over = gained > 255;
      if (over && firstOver[c] == 256) firstOver[c] = v;
      if (!over && firstOver[c] != 256) return false;
      t->table[c][v] = static_cast<uint8_t>(gained < 0 ? 0 : (gained > 255 ? 255 : gained));
    }
    if (firstOver[c] == 0) return false;
  }
  for (int k = 0; k < 3; ++k) {
    for (int c = 0; c < 3; ++c) t->at[k][c] = 0;
    for (int j = 0; j < 64; ++j)
      for (int c = 0; c < 3; ++c)
        if ((64 * k + j) % 3 == offset[c]) {
          t->at[k][c] |= uint64_t{1} << j;
          t->limit[k][j] = static_cast<uint8_t>(firstOver[c] - 1);
        }
  }
  return true;
}

// The tint row on interleaved three-byte pixels in place, 64 at a time, from TintTables64 where
// no pixel of the 64 compresses, else by the wide tint row; returns the pixels done (n - n % 64)
// or none where the wide forms are off.
int32_t TintCurveRow64Vector(const Planes8& px, size_t o, int32_t W, const TintTables64& tables, const float scale[3]);

// TintCurvePath8 a row at a time, its tables made once.
class TintCurveRows {
 public:
  TintCurveRows(const Planes8& src, const Planes8& dst, int32_t W, const int32_t kc[3]) : src_(src), dst_(dst), W_(W) {
    // The wide row works in place, with gains whose products with a sample stay within
    // ScaleOf1000's domain.
    wide_ = src.r == dst.r && src.g == dst.g && src.b == dst.b && src.step == dst.step && src.stride == dst.stride;
    for (int c = 0; c < 3; ++c) {
      kc_[c] = kc[c];
      for (int v = 0; v < 256; ++v) table_[c][v] = v * kc[c] / 1000;
      wide_ = wide_ && kc[c] >= 0 && kc[c] <= (kScaleOf1000Limit - 1) / 255;
      scale_[c] = wide_ ? ScaleOf1000(kc[c]) : 0.0f;
    }
    const PixelLayout layout(dst.r, dst.g, dst.b, dst.step);
    tint64_ = wide_ && dst.step == 3 && layout.interleaved && MakeTintTables64(scale_, layout.offset, &tables64_);
  }

  void Row(int32_t y) const {
    const Planes8& src = src_;
    const Planes8& dst = dst_;
    const int32_t* const gained[3] = {table_[0], table_[1], table_[2]};
    const size_t so = static_cast<size_t>(y) * src.stride, d0 = static_cast<size_t>(y) * dst.stride;
    int32_t x = tint64_ ? TintCurveRow64Vector(dst, d0, W_, tables64_, scale_) : 0;
    if (wide_) x += TintCurveRowWideVector(dst, d0 + static_cast<size_t>(x) * dst.step, W_ - x, scale_);
    x += TintCurveRowVector(src, dst, so + static_cast<size_t>(x) * src.step, d0 + static_cast<size_t>(x) * dst.step,
                            W_ - x, gained, kc_);
    for (; x < W_; ++x) {
      const size_t s = so + static_cast<size_t>(x) * src.step;
      const size_t d = d0 + static_cast<size_t>(x) * dst.step;
      int32_t v[3] = {src.r[s] * kc_[0] / 1000, src.g[s] * kc_[1] / 1000, src.b[s] * kc_[2] / 1000};
      Compress<int32_t>(v, 256, 255);
      dst.r[d] = static_cast<uint8_t>(ClampInt(v[0], 0, 255));
      dst.g[d] = static_cast<uint8_t>(ClampInt(v[1], 0, 255));
      dst.b[d] = static_cast<uint8_t>(ClampInt(v[2], 0, 255));
    }
  }

 private:
  const Planes8 src_, dst_;
  const int32_t W_;
  bool wide_;
  bool tint64_ = false;
  int32_t kc_[3];
  float scale_[3];
  int32_t table_[3][256];
  TintTables64 tables64_;
};

// Curve path tint (8-bit): c' = c * kc / 1000, compressed when the largest reaches 256.
void TintCurvePath8(const Planes8& src, const Planes8& dst, int32_t W, int32_t H, const int32_t kc[3]) {
  const TintCurveRows rows(src, dst, W, kc);
  for (int32_t y = 0; y < H; ++y) rows.Row(y);
}

bool Progress(LMVProgressProc progress, void* context, int step) {
  return progress && progress(step, 6, context) != 0;
}

void BuildCurves8(float* first, float* second, int32_t curveKind, int32_t contrastOn,
                  int32_t x0, int32_t strength, float contrastAmount, bool* ok) {
  int r;
  if (curveKind == 6 && contrastOn)
    r = s_vfsp_dual_cor11_univ_1a(first, second, 4, 1, 100, 0.0f, 3, 0.6f, 256);
  else if (curveKind == 18 && contrastOn)
    r = s_vfsp_dual_cor20_univ_1a(first, second, x0, strength, contrastAmount, 256);
  else
    r = s_vfsp_dual_cor5_univ_1a(first, second, x0, 1, strength, contrastAmount, 256);
  *ok = r != 0;
}

// The two tone curves of the 8-bit apply (BuildCurves8, then the highlight preservation), kept
// from the last call on this thread with the same settings: a quadrant is applied in strips of a
// few rows, every strip with the same curves, and building them (logarithms and sines over every
// level) costs about as much as the tone sweep of a few rows. The curves are a function of these
// settings alone, so a kept pair is the pair the build would give.
struct ToneCurvesKey {
  int32_t curveKind, contrastOn, x0, strength, highlightOn, highlightAmount;
  uint32_t contrastBits;

  bool operator==(const ToneCurvesKey& o) const {
    return curveKind == o.curveKind && contrastOn == o.contrastOn && x0 == o.x0 && strength == o.strength &&
           highlightOn == o.highlightOn && highlightAmount == o.highlightAmount && contrastBits == o.contrastBits;
  }
};

struct KeptToneCurves {
  bool valid = false;
  ToneCurvesKey key{};
  float first[256], second[256];
};

// Fills first and second (256 levels each); false where the curves cannot be built.
bool ToneCurves8(float* first, float* second, int32_t curveKind, int32_t contrastOn, int32_t x0, int32_t strength,
                 float contrastAmount, int32_t highlightOn, int32_t highlightAmount) {
  ToneCurvesKey key{curveKind, contrastOn, x0, strength, highlightOn, highlightAmount, 0};
  memcpy(&key.contrastBits, &contrastAmount, sizeof key.contrastBits);
  thread_local KeptToneCurves kept;
  if (kept.valid && kept.key == key) {
    memcpy(first, kept.first, sizeof kept.first);
    memcpy(second, kept.second, sizeof kept.second);
    return true;
  }
  bool ok = true;
  BuildCurves8(first, second, curveKind, contrastOn, x0, strength, contrastAmount, &ok);
  if (!ok) return false;
  if (highlightOn && highlightAmount > 0) {
    const float base = static_cast<float>(100 - highlightAmount) / 27.0f;
    const float gamma = base * base + 1.0f;
    for (int i = 1; i < 256; ++i)
      first[i] = first[i] + powf(static_cast<float>(i) / 255.0f, gamma) * (1.0f - first[i]);
  }
  kept.key = key;
  memcpy(kept.first, first, sizeof kept.first);
  memcpy(kept.second, second, sizeof kept.second);
  kept.valid = true;
  return true;
}

inline float BlendWeight(int32_t value, int64_t low, int64_t high) {
  if (high <= low) return 1.0f;
  float t = static_cast<float>(value - low) / static_cast<float>(high - low);
  return t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
}

#if LMV_CORE_HAVE_AVX2_KERNELS
// x / 128 and x * 2^-7 are the same correctly rounded value of the same real number, so the
// vector forms multiply where the scalar forms divide by 128.
const float kInv128 = 0.0078125f;

// Integer division by 128 truncating toward zero, as the scalar `/ 128`.
LMV_TARGET_AVX2 inline __m256i Div128(__m256i L) {
  return _mm256_srai_epi32(_mm256_add_epi32(L, _mm256_and_si256(_mm256_srai_epi32(L, 31), _mm256_set1_epi32(127))), 7);
}

LMV_TARGET_AVX2 inline __m256 Clamp255(__m256 v) {
  const __m256 zero = _mm256_setzero_ps(), top = _mm256_set1_ps(255.0f);
  v = Select(_mm256_cmp_ps(v, zero, _CMP_LT_OQ), zero, v);
  return Select(_mm256_cmp_ps(v, top, _CMP_GT_OQ), top, v);
}

// Stores eight int32 lanes (in int16 range) as int16.
LMV_TARGET_AVX2 inline void StoreInt16x8(int16_t* p, __m256i v) {
  const __m128i packed = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), packed);
}

// The blended tone curve on one plane row, BlendWeight computed per lane (low and high within
// +-2^30, so the differences of int16 samples and `low` are exact in 32 bits); returns the
// samples done (n - n % 8).
// `pairs` holds first[i], second[i] side by side, so one 64-bit load reads both curves of a
// sample. The eight pairs are read with scalar-indexed loads rather than two 64-bit gathers,
// which cost more than the rest of the loop together. The index is L / 128 as in the scalar form
// (the plane's samples are 0..32767); the mask only keeps any other sample inside the table.
LMV_TARGET_AVX2 int32_t BlendCurvesRowAvx2(int16_t* p, const int16_t* rs, int32_t n, int64_t low, int64_t high,
                                           const float* pairs) {
  const __m256 one = _mm256_set1_ps(1.0f), inv128 = _mm256_set1_ps(kInv128), fzero = _mm256_setzero_ps();
  const bool flat = high <= low;
  const __m256i lo = _mm256_set1_epi32(static_cast<int32_t>(low));
  const __m256 span = _mm256_set1_ps(static_cast<float>(high - low));
  const int32_t done = n - n % 8;
  for (int32_t x = 0; x < done; x += 8) {
    const __m256i L = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x)));
    __m256 tw = one;
    if (!flat) {
      const __m256i R = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rs + x)));
      const __m256 t = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(R, lo)), span);
      tw = Select(_mm256_cmp_ps(t, fzero, _CMP_LT_OQ), fzero, Select(_mm256_cmp_ps(t, one, _CMP_GT_OQ), one, t));
    }
    const double* table = reinterpret_cast<const double*>(pairs);
    auto at = [&](int k) { return table + ((static_cast<uint16_t>(p[x + k]) >> 7) & 255); };
    const __m128d q01 = _mm_loadh_pd(_mm_load_sd(at(0)), at(1)), q23 = _mm_loadh_pd(_mm_load_sd(at(2)), at(3));
    const __m128d q45 = _mm_loadh_pd(_mm_load_sd(at(4)), at(5)), q67 = _mm_loadh_pd(_mm_load_sd(at(6)), at(7));
    const __m256i lo4 = _mm256_castpd_si256(_mm256_insertf128_pd(_mm256_castpd128_pd256(q01), q23, 1));
    const __m256i hi4 = _mm256_castpd_si256(_mm256_insertf128_pd(_mm256_castpd128_pd256(q45), q67, 1));
    // (a0 b0 a1 b1 a2 b2 a3 b3) and the next four to (a0..a3 b0..b3), then across the halves.
    const __m256i split = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i los = _mm256_permutevar8x32_epi32(lo4, split), his = _mm256_permutevar8x32_epi32(hi4, split);
    const __m256 a = _mm256_castsi256_ps(_mm256_permute2x128_si256(los, his, 0x20));
    const __m256 b = _mm256_castsi256_ps(_mm256_permute2x128_si256(los, his, 0x31));
    const __m256 mix = _mm256_add_ps(_mm256_mul_ps(tw, a), _mm256_mul_ps(_mm256_sub_ps(one, tw), b));
    const __m256 v = Clamp255(_mm256_mul_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(L), inv128), mix));
    StoreInt16x8(p + x, _mm256_slli_epi32(_mm256_cvttps_epi32(v), 7));
  }
  return done;
}

// The first curve alone on one plane row; returns the samples done (n - n % 8).
LMV_TARGET_AVX2 int32_t FirstCurveRowAvx2(int16_t* p, int32_t n, const float* first) {
  const __m256 f128 = _mm256_set1_ps(128.0f), inv128 = _mm256_set1_ps(kInv128);
  const int32_t done = n - n % 8;
  for (int32_t x = 0; x < done; x += 8) {
    const __m256i L = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x)));
    const __m256 a = _mm256_i32gather_ps(first, Div128(L), 4);
    const __m256 v = Clamp255(_mm256_mul_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(L), inv128), a));
    StoreInt16x8(p + x, _mm256_cvttps_epi32(_mm256_mul_ps(v, f128)));
  }
  return done;
}
#endif

#if LMV_CORE_HAVE_AVX512_KERNELS
// Clamp255 on sixteen lanes, with the same comparisons (a NaN stays).
LMV_TARGET_AVX512 inline __m512 Clamp255Wide(__m512 v) {
  const __m512 zero = _mm512_setzero_ps(), top = _mm512_set1_ps(255.0f);
  v = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(v, zero, _CMP_LT_OQ), v, zero);
  return _mm512_mask_blend_ps(_mm512_cmp_ps_mask(v, top, _CMP_GT_OQ), v, top);
}

// The two tone curves as tables for the wide tone row.
struct ToneCurves256 {
  FloatTable256 first, second;
  bool sharedTop = false;  // both curves' floats have one top byte
  uint32_t top = 0;        // that byte in the top byte of a word
  bool finite = true;      // no curve value is infinite or NaN

  alignas(64) float raw[2][256];  // the curves' own floats, for reads by gathers

  void Set(const float* a, const float* b) {
    first.Set(a);
    second.Set(b);
    memcpy(raw[0], a, sizeof raw[0]);
    memcpy(raw[1], b, sizeof raw[1]);
    for (int i = 0; i < 256; ++i) finite = finite && isfinite(a[i]) && isfinite(b[i]);
    sharedTop = first.SharedTop() && second.SharedTop() && first.planes[3].bytes[0] == second.planes[3].bytes[0];
    top = static_cast<uint32_t>(first.planes[3].bytes[0]) << 24;
  }
};

// The tone curve and the exposure rescale without a bias curve, fused on sixteen pixels in lanes:
// the plane value is the pixels' brightest channel times 128 (what the levels or the plane step
// would write), so it is taken from the pixels instead of the plane; the curved value goes
// straight into the rescale instead of back into the plane. Each step has the operations of its
// AVX2 form (BlendCurvesRowAvx2 or FirstCurveRowAvx2, then BiasNoneRunAvx2); the curves are read
// by byte permutes instead of gathers.
// kBlend: the curves blended by the weights of the resampled contrast samples at rs + x (low and
// high within +-2^30), else the first curve alone.
struct ToneRegs {
  __m512 span;
  __m512i lo;
  bool flat;

  LMV_TARGET_AVX512 ToneRegs(int64_t low, int64_t high)
      : span(_mm512_set1_ps(static_cast<float>(high - low))), lo(_mm512_set1_epi32(static_cast<int32_t>(low))),
        flat(high <= low) {}
};

// kTop: the curves' shared top byte taken as a constant (ToneCurves256::sharedTop).
// The brightest level M is a whole number below 2^8, so M x 128 x 2^-7 (the plane value over 128)
// is M exactly, and likewise the blended curve's whole level v: (v x 128) x 2^-7 is v.
template <bool kBlend, bool kTop>
LMV_TARGET_AVX512 __attribute__((always_inline)) inline void ToneLanes(const __m512i c[3], const int16_t* rs,
                                                                       int32_t x, const ToneRegs& regs, const ToneCurves256& curves,
                                                                       __m512i out[3]) {
  const __m512 one = _mm512_set1_ps(1.0f), inv128 = _mm512_set1_ps(kInv128), fzero = _mm512_setzero_ps();
  const __m512 f128 = _mm512_set1_ps(128.0f);
  const __m512i izero = _mm512_setzero_si512();
  const __m512i M = _mm512_max_epi32(_mm512_max_epi32(c[0], c[1]), c[2]);
  const __m512 level = _mm512_cvtepi32_ps(M);
  const __mmask64 upper = ByteTable256::Upper(M);
  const __m512i top = _mm512_set1_epi32(static_cast<int32_t>(curves.top));
  const __m512 a = kTop ? curves.first.AtSharedTop(M, upper, top) : curves.first.At(M, upper);
  const __m512 b = !kBlend ? a : kTop ? curves.second.AtSharedTop(M, upper, top) : curves.second.At(M, upper);
  __m512 curved;  // the curved plane value over 128
  if (kBlend) {
    __m512 tw = one;
    if (!regs.flat) {
      const __m512i R = _mm512_cvtepi16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rs + x)));
      const __m512 t = _mm512_div_ps(_mm512_cvtepi32_ps(_mm512_sub_epi32(R, regs.lo)), regs.span);
      tw = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(t, fzero, _CMP_LT_OQ),
                                _mm512_mask_blend_ps(_mm512_cmp_ps_mask(t, one, _CMP_GT_OQ), t, one), fzero);
    }
    const __m512 mix = _mm512_add_ps(_mm512_mul_ps(tw, a), _mm512_mul_ps(_mm512_sub_ps(one, tw), b));
    curved = _mm512_cvtepi32_ps(_mm512_cvttps_epi32(Clamp255Wide(_mm512_mul_ps(level, mix))));
  } else {
    const __m512i T = _mm512_cvttps_epi32(_mm512_mul_ps(Clamp255Wide(_mm512_mul_ps(level, a)), f128));
    curved = _mm512_mul_ps(_mm512_cvtepi32_ps(T), inv128);
  }
  const __m512 f = _mm512_div_ps(curved, level);
  out[0] = _mm512_max_epi32(_mm512_cvttps_epi32(_mm512_mul_ps(_mm512_cvtepi32_ps(c[0]), f)), izero);
  out[1] = _mm512_max_epi32(_mm512_cvttps_epi32(_mm512_mul_ps(_mm512_cvtepi32_ps(c[1]), f)), izero);
  out[2] = _mm512_max_epi32(_mm512_cvttps_epi32(_mm512_mul_ps(_mm512_cvtepi32_ps(c[2]), f)), izero);
}

// ToneLanes on one row of sixteen pixels at a time; `rs` is the row's resampled contrast row
// where the curves are blended. kMode: px.Mode(). Returns the pixels done (n - n % 16).
template <bool kBlend, bool kTop, int kMode>
LMV_TARGET_AVX512 int32_t ToneRowAvx512(const Pixels16& pxIn, const int16_t* rs, int32_t n, int64_t low, int64_t high,
                                        const ToneCurves256& curves) {
  const Pixels16 px = pxIn;  // a local copy: the stores could otherwise alias it
  const ToneRegs regs(low, high);
  const int32_t done = n - n % 16;
  for (int32_t x = 0; x < done; x += 16) {
    __m512i c[3], out[3];
    px.Load<kMode>(x, c);
    ToneLanes<kBlend, kTop>(c, rs, x, regs, curves, out);
    px.Store<kMode>(x, out);
  }
  return done;
}


// CompressAvx2 on sixteen pixels, with the same operations lane by lane.
LMV_TARGET_AVX512 __attribute__((always_inline)) inline void CompressWide(__m512i v[3], int32_t limit, int32_t top) {
  const __m512i largest = _mm512_max_epi32(_mm512_max_epi32(v[0], v[1]), v[2]);
  const __mmask16 over = _mm512_cmpgt_epi32_mask(largest, _mm512_set1_epi32(limit - 1));
  if (!over) return;
  const __m512 half = _mm512_set1_ps(0.5f), fzero = _mm512_setzero_ps();
  const __m512i smallest = _mm512_min_epi32(_mm512_min_epi32(v[0], v[1]), v[2]);
  const __m512 lf = _mm512_cvtepi32_ps(largest);
  const __m512 m = _mm512_mul_ps(_mm512_add_ps(lf, _mm512_cvtepi32_ps(smallest)), half);
  const __m512i d = _mm512_cvttps_epi32(_mm512_sub_ps(lf, m));
  const __m512 ratio = _mm512_div_ps(
      _mm512_cvtepi32_ps(_mm512_sub_epi32(_mm512_set1_epi32(top), _mm512_cvttps_epi32(m))), _mm512_cvtepi32_ps(d));
  const __m512 f = _mm512_mask_blend_ps(_mm512_cmpgt_epi32_mask(d, _mm512_setzero_si512()), fzero, ratio);
  for (int c = 0; c < 3; ++c) {
    const __m512i moved = _mm512_cvttps_epi32(
        _mm512_add_ps(m, _mm512_mul_ps(_mm512_sub_ps(_mm512_cvtepi32_ps(v[c]), m), f)));
    v[c] = _mm512_mask_mov_epi32(v[c], over, moved);
  }
}

// TintCurvePath8 in place on one row, sixteen pixels at a time: the gained channels
// trunc(c x kc / 1000) as one multiply by ScaleOf1000(kc) each (c x kc within 0..2^22, see
// ScaleOf1000), CompressWide where a lane reaches 256, then the clamp. Returns the pixels done
// (n - n % 16). kMode: px.Mode().
template <int kMode>
LMV_TARGET_AVX512 int32_t TintCurveRowAvx512(const Pixels16& pxIn, int32_t n, const float scale[3]) {
  const Pixels16 px = pxIn;  // a local copy: the stores could otherwise alias it
  const __m512i i255 = _mm512_set1_epi32(255), izero = _mm512_setzero_si512();
  const __m512 factor[3] = {_mm512_set1_ps(scale[0]), _mm512_set1_ps(scale[1]), _mm512_set1_ps(scale[2])};
  const int32_t done = n - n % 16;
  for (int32_t x = 0; x < done; x += 16) {
    __m512i v[3];
    px.Load<kMode>(x, v);
    for (int c = 0; c < 3; ++c) v[c] = _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_cvtepi32_ps(v[c]), factor[c]));
    CompressWide(v, 256, 255);
    for (int c = 0; c < 3; ++c) v[c] = _mm512_min_epi32(_mm512_max_epi32(v[c], izero), i255);
    px.Store<kMode>(x, v);
  }
  return done;
}

LMV_TARGET_AVX512 int32_t TintCurveRowWide(const Pixels16& px, int32_t n, const float scale[3]) {
  const int32_t mode = px.Mode();
  return mode == 3   ? TintCurveRowAvx512<3>(px, n, scale)
         : mode == 4 ? TintCurveRowAvx512<4>(px, n, scale)
                     : TintCurveRowAvx512<1>(px, n, scale);
}

// See TintCurveRow64Vector. `base`: the row's lowest channel address.
LMV_TARGET_AVX512 int32_t TintRow64(const Planes8& px, size_t o, uint8_t* base, int32_t n, const TintTables64& t,
                                    const float scale[3]) {
  const int32_t done = n - n % 64;
  for (int32_t x = 0; x < done; x += 64) {
    uint8_t* p = base + static_cast<size_t>(x) * 3;
    __m512i raw[3];
    __mmask64 over = 0;
    #pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
      raw[k] = _mm512_loadu_si512(p + 64 * k);
      over |= _mm512_cmpgt_epu8_mask(raw[k], _mm512_load_si512(t.limit[k]));
    }
    if (over) {
      const size_t at = o + static_cast<size_t>(x) * 3;
      TintCurveRowAvx512<3>(Pixels16(px.r + at, px.g + at, px.b + at, 3), 64, scale);
      continue;
    }
    #pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
      const __mmask64 upper = _mm512_movepi8_mask(raw[k]);
      __m512i out = raw[k];
      #pragma GCC unroll 3
      for (int c = 0; c < 3; ++c) {
        const __m512i* tc = reinterpret_cast<const __m512i*>(t.table[c]);
        const __m512i lower = _mm512_permutex2var_epi8(_mm512_load_si512(tc), raw[k], _mm512_load_si512(tc + 1));
        const __m512i higher = _mm512_permutex2var_epi8(_mm512_load_si512(tc + 2), raw[k], _mm512_load_si512(tc + 3));
        out = _mm512_mask_mov_epi8(out, t.at[k][c], _mm512_mask_blend_epi8(upper, lower, higher));
      }
      _mm512_storeu_si512(p + 64 * k, out);
    }
  }
  return done;
}

// ToneRowAvx512 in the form for px's layout.
template <bool kBlend, bool kTop>
LMV_TARGET_AVX512 int32_t ToneRowWide(const Pixels16& px, const int16_t* rs, int32_t n, int64_t low, int64_t high,
                                      const ToneCurves256& curves) {
  const int32_t mode = px.Mode();
  return mode == 3   ? ToneRowAvx512<kBlend, kTop, 3>(px, rs, n, low, high, curves)
         : mode == 4 ? ToneRowAvx512<kBlend, kTop, 4>(px, rs, n, low, high, curves)
                     : ToneRowAvx512<kBlend, kTop, 1>(px, rs, n, low, high, curves);
}

// A byte table read at 64 byte values.
LMV_TARGET_AVX512 __attribute__((always_inline)) inline __m512i Bytes64At(const ByteTable256& table, __m512i index) {
  const __m512i* t = reinterpret_cast<const __m512i*>(table.bytes);
  const __m512i lower = _mm512_permutex2var_epi8(_mm512_load_si512(t), index, _mm512_load_si512(t + 1));
  const __m512i higher = _mm512_permutex2var_epi8(_mm512_load_si512(t + 2), index, _mm512_load_si512(t + 3));
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), lower, higher);
}

// The tinted levels row's arithmetic on sixteen pixels in lanes, with the operations of
// TintLevelsRowForm<true> lane by lane (so its bytes), for gains within kSmallFactor and a valid
// TintLevelsRange: the gained channels, their compression where the largest reaches limit256,
// then the levels step.
struct TintLevels16 {
  int32_t white = 0, black = 0;
  int32_t limit256 = 256, limit255 = 255;
  bool negative = false;  // the levels factor D is negative
  int32_t top = 1;        // the largest t kept (TintLevelsRange::top)
  float scale[3] = {0, 0, 0};
  float factor = 0;       // ScaleOf1000(|D|)
};

// TintLevels16 on the channels v (0..255) of sixteen pixels.
LMV_TARGET_AVX512 __attribute__((noinline)) void TintLevelsLanes(const TintLevels16& t, __m512i v[3]);

// The levels step ahead of the 64-pixel tone row, as tables of the loaded bytes. Kind 1: one table
// for every channel (levels without tint gains). Kind 2: a table per channel (tint gains, then
// levels), which holds only for pixels whose gained channels all stay below the compression limit:
// a channel value above `limit` (by byte position) is one that reaches it, and the sixteen pixels
// holding it go through `tinted` where `inRow`, else through `slow` (the levels row on pixels
// x0..x1 of the row, in place).
struct Levels64 {
  int kind = 0;
  ByteTable256 table[3];             // by channel: red, green, blue
  alignas(64) uint8_t limit[64];     // the largest value of the channel at each byte that needs no compression
  __mmask64 at[3] = {0, 0, 0};       // the bytes of channel c among 48
  bool inRow = false;
  TintLevels16 tinted;
  void (*slow)(const void* context, int32_t x0, int32_t x1) = nullptr;
  const void* context = nullptr;
};

// Kind 1 or 2 of Levels64 on the 64 bytes `raw`.
template <int kKind>
LMV_TARGET_AVX512 __attribute__((always_inline)) inline __m512i LevelledBytes(const Levels64& lv, __m512i raw) {
  if (kKind == 1) return Bytes64At(lv.table[0], raw);
  const __mmask64 upper = _mm512_movepi8_mask(raw);
  __m512i out = _mm512_setzero_si512();
  #pragma GCC unroll 3
  for (int c = 0; c < 3; ++c) {
    const __m512i* t = reinterpret_cast<const __m512i*>(lv.table[c].bytes);
    const __m512i lower = _mm512_permutex2var_epi8(_mm512_load_si512(t), raw, _mm512_load_si512(t + 1));
    const __m512i higher = _mm512_permutex2var_epi8(_mm512_load_si512(t + 2), raw, _mm512_load_si512(t + 3));
    out = _mm512_mask_mov_epi8(out, lv.at[c], _mm512_mask_blend_epi8(upper, lower, higher));
  }
  return out;
}

// Interleaved three-byte pixels (channels at in-pixel offsets 0..2 in any order), sixteen at a
// time, for the 64-pixel tone row: Pixels16's loads, whole 64-byte loads where the row goes on
// past the sixteen pixels for them, and stores of the channels' low bytes packed by two byte
// permutes.
struct Rgb3Pixels {
  __m512i pick[3], pack01, pack2;
  __mmask64 third = 0;

  LMV_TARGET_AVX512 explicit Rgb3Pixels(const ptrdiff_t offset[3]) {
    alignas(64) uint8_t p[3][64], q01[64], q2[64];
    #pragma GCC unroll 3
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 64; ++k) p[c][k] = k % 4 == 0 ? static_cast<uint8_t>(3 * (k / 4) + offset[c]) : 0;
    memset(q01, 0, sizeof q01);
    memset(q2, 0, sizeof q2);
    // Packed byte 3k + offset c is the low byte of lane k of channel c: the first two channels'
    // from the two sources of one permute, the third's merged by a second.
    for (int k = 0; k < 16; ++k) {
      q01[3 * k + offset[0]] = static_cast<uint8_t>(4 * k);
      q01[3 * k + offset[1]] = static_cast<uint8_t>(64 + 4 * k);
      q2[3 * k + offset[2]] = static_cast<uint8_t>(4 * k);
      third |= __mmask64{1} << (3 * k + offset[2]);
    }
    #pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) pick[c] = _mm512_load_si512(p[c]);
    pack01 = _mm512_load_si512(q01);
    pack2 = _mm512_load_si512(q2);
  }

  // `whole`: the 64 bytes from p belong to the row.
  LMV_TARGET_AVX512 __attribute__((always_inline)) static __m512i Raw(const uint8_t* p, bool whole) {
    return whole ? _mm512_loadu_si512(p)
                 : _mm512_inserti32x4(_mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), 2);
  }
  // Pixels i.. from the row at `base` (n pixels), through the levels of kind kKind first.
  // kWhole: the caller knows that the row goes on for 22 pixels from i.
  template <int kKind, bool kWhole = false>
  LMV_TARGET_AVX512 __attribute__((always_inline)) void Load(uint8_t* base, int32_t i, int32_t n, const Levels64* lv,
                                                             __m512i out[3]) const {
    const uint8_t* p = base + static_cast<size_t>(i) * 3;
    const bool whole = kWhole || i + 22 <= n;
    __m512i raw = Raw(p, whole);
    if (kKind == 2 && _mm512_cmpgt_epu8_mask(raw, _mm512_load_si512(lv->limit))) {
      if (lv->inRow) {
        #pragma GCC unroll 3
        for (int c = 0; c < 3; ++c) out[c] = _mm512_maskz_permutexvar_epi8(kLowBytes, pick[c], raw);
        TintLevelsLanes(lv->tinted, out);
        return;
      }
      lv->slow(lv->context, i, i + 16);
      raw = Raw(p, whole);
    } else if (kKind != 0) {
      raw = LevelledBytes<kKind>(*lv, raw);
    }
    #pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) out[c] = _mm512_maskz_permutexvar_epi8(kLowBytes, pick[c], raw);
  }
  // Lanes of values 0..255.
  LMV_TARGET_AVX512 __attribute__((always_inline)) void Store(uint8_t* p, const __m512i in[3]) const {
    const __m512i packed = _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(in[0], pack01, in[1]), third, pack2, in[2]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm512_castsi512_si256(packed));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 32), _mm512_extracti32x4_epi32(packed, 2));
  }
};

// ToneLanes<true, true> on sixteen pixels with fewer operations giving the same lanes, for
// finite curves (ToneCurves256::finite) and a blend weight that is never NaN (span > 0 or flat):
// - the two clamps as max and min (the same values where nothing is NaN: -0 and +0 truncate
//   alike);
// - trunc and back to float as one rounding toward zero (the clamped product is within 0..255);
// - the brightest level's quotient f (of two bytes: ByteQuotient, not a division) as 0 where the
//   level is 0 instead of NaN, which leaves the channels' products non-negative, so the max with
//   0 goes: a pixel of level 0 is black and gives 0 either way;
// - the blend weight by WeightQuotient where that is exact for the span (`quick` not null).
// a, b: the two curves at M.
// kQuick: `quick` is known not to be null (and so the span not flat).
template <bool kQuick>
LMV_TARGET_AVX512 __attribute__((always_inline)) inline void BlendLanesLean(const __m512i c[3], __m512i M, __m512 a, __m512 b,
                                                                             const int16_t* rs, const ToneRegs& regs,
                                                                             const WeightQuotient* quick, __m512i out[3]) {
  const __m512 one = _mm512_set1_ps(1.0f), fzero = _mm512_setzero_ps(), f255 = _mm512_set1_ps(255.0f);
  const __m512 level = _mm512_cvtepi32_ps(M);
  __m512 tw = one;
  if (kQuick) {
    tw = quick->Of(_mm512_sub_epi32(_mm512_cvtepi16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rs))), regs.lo));
  } else if (!regs.flat) {
    const __m512i R = _mm512_cvtepi16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rs)));
    const __m512i v = _mm512_sub_epi32(R, regs.lo);
    if (quick) {
      tw = quick->Of(v);
    } else {
      const __m512 t = _mm512_div_ps(_mm512_cvtepi32_ps(v), regs.span);
      tw = _mm512_min_ps(_mm512_max_ps(t, fzero), one);
    }
  }
  const __m512 mix = _mm512_add_ps(_mm512_mul_ps(tw, a), _mm512_mul_ps(_mm512_sub_ps(one, tw), b));
  const __m512 curved = _mm512_roundscale_ps(_mm512_min_ps(_mm512_max_ps(_mm512_mul_ps(level, mix), fzero), f255),
                                             _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  const __m512 f = ByteQuotient(_mm512_test_epi32_mask(M, M), curved, level);
  #pragma GCC unroll 3
  for (int k = 0; k < 3; ++k) out[k] = _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_cvtepi32_ps(c[k]), f));
}

// Pixels i .. i + 15 of the 64-pixel tone row (channels c, brightest levels M within 0..255) through
// BlendLanesLean with the curves' values a and b at M, stored.
template <bool kQuick>
LMV_TARGET_AVX512 __attribute__((always_inline)) inline void ToneSixteenOf(const Rgb3Pixels& io, uint8_t* base, int32_t i,
                                                                            const __m512i c[3], __m512i M, __m512 a, __m512 b,
                                                                            const int16_t* rs, const ToneRegs& regs,
                                                                            const WeightQuotient* quick) {
  __m512i out[3];
  BlendLanesLean<kQuick>(c, M, a, b, rs + i, regs, quick, out);
  io.Store(base + static_cast<size_t>(i) * 3, out);
}

// ToneSixteenOf with the curves gathered from their floats at M (within 0..255, so that every
// gather stays inside the curves).
template <bool kQuick>
LMV_TARGET_AVX512 __attribute__((always_inline)) inline void ToneSixteen(const Rgb3Pixels& io, uint8_t* base, int32_t i,
                                                                          const __m512i c[3], __m512i M, const int16_t* rs,
                                                                          const ToneRegs& regs, const WeightQuotient* quick,
                                                                          const ToneCurves256& curves) {
  ToneSixteenOf<kQuick>(io, base, i, c, M, _mm512_i32gather_ps(M, curves.raw[0], 4), _mm512_i32gather_ps(M, curves.raw[1], 4),
                        rs, regs, quick);
}

// The floats of a curve with a shared top byte (`top` in every byte) from its three lower byte
// planes read at the packed levels: the unpacks undo the packs that made the levels, so that
// out[g] holds the values at levels M[g] lane by lane.
LMV_TARGET_AVX512 __attribute__((always_inline)) inline void CurveOfPlanes(const FloatTable256& curve, __m512i index,
                                                                          const ByteQuarters& q, __m512i top,
                                                                          __m512 out[4]) {
  const __m512i b0 = ReadByQuarters(curve.planes[0].bytes, index, q);
  const __m512i b1 = ReadByQuarters(curve.planes[1].bytes, index, q);
  const __m512i b2 = ReadByQuarters(curve.planes[2].bytes, index, q);
  const __m512i low01 = _mm512_unpacklo_epi8(b0, b1), high01 = _mm512_unpackhi_epi8(b0, b1);
  const __m512i low2 = _mm512_unpacklo_epi8(b2, top), high2 = _mm512_unpackhi_epi8(b2, top);
  out[0] = _mm512_castsi512_ps(_mm512_unpacklo_epi16(low01, low2));
  out[1] = _mm512_castsi512_ps(_mm512_unpackhi_epi16(low01, low2));
  out[2] = _mm512_castsi512_ps(_mm512_unpacklo_epi16(high01, high2));
  out[3] = _mm512_castsi512_ps(_mm512_unpackhi_epi16(high01, high2));
}

// Both curves (ToneCurves256::sharedTop) at the brightest levels M[0..3] (within 0..255) of four
// sixteens: the sixty-four levels packed into bytes (within each 128-bit lane, four of each
// sixteen in turn) and every byte plane read at all of them at once, which costs less than the
// eight gathers of the same values.
LMV_TARGET_AVX512 __attribute__((always_inline)) inline void CurvesAt64(const ToneCurves256& curves, const __m512i M[4],
                                                                       __m512 a[4], __m512 b[4]) {
  const __m512i index = _mm512_packus_epi16(_mm512_packus_epi32(M[0], M[1]), _mm512_packus_epi32(M[2], M[3]));
  const ByteQuarters q = ByteQuarters::Of(index);
  const __m512i top = _mm512_set1_epi8(static_cast<char>(curves.top >> 24));
  CurveOfPlanes(curves.first, index, q, top, a);
  CurveOfPlanes(curves.second, index, q, top, b);
}

// ToneRowAvx512<true, true, 3> on interleaved three-byte pixels, 64 at a time: the four sixteens'
// pixels are loaded first, then each sixteen's two curve values are gathered from the curves'
// floats at its brightest levels (the loads of a gather cost less than the byte permutes that
// read the curves' byte planes) and the lanes go through BlendLanesLean. The last sixteens of
// the row alone. `base`: the row's lowest channel address. kLevels, when not 0: the
// pixels go through the levels step `levels` of that kind first, as the levels row would write
// them. Returns the pixels done (n - n % 16).
template <int kLevels, bool kQuick>
LMV_TARGET_AVX512 int32_t ToneRow64Form(uint8_t* base, const ptrdiff_t offset[3], const int16_t* rs, int32_t n,
                                        const ToneRegs& regs, const WeightQuotient* quick, const ToneCurves256& curves,
                                        const Levels64* levels) {
  const Rgb3Pixels io(offset);
  int32_t x = 0;
  // Sixty-fours whose four sixteens all load 64 whole bytes (the row goes on for 70 pixels from
  // x), without a test for each; the rest sixteen by sixteen.
  for (; x + 70 <= n; x += 64) {
    __m512i c[4][3], M[4];
    #pragma GCC unroll 4
    for (int g = 0; g < 4; ++g) {
      io.Load<kLevels, true>(base, x + 16 * g, n, levels, c[g]);
      M[g] = _mm512_max_epi32(_mm512_max_epi32(c[g][0], c[g][1]), c[g][2]);
    }
    __m512 a[4], b[4];
    CurvesAt64(curves, M, a, b);
    #pragma GCC unroll 4
    for (int g = 0; g < 4; ++g) ToneSixteenOf<kQuick>(io, base, x + 16 * g, c[g], M[g], a[g], b[g], rs, regs, quick);
  }
  for (; x + 16 <= n; x += 16) {
    __m512i c[3];
    io.Load<kLevels>(base, x, n, levels, c);
    ToneSixteen<kQuick>(io, base, x, c, _mm512_max_epi32(_mm512_max_epi32(c[0], c[1]), c[2]), rs, regs, quick, curves);
  }
  return x;
}

template <int kLevels>
LMV_TARGET_AVX512 int32_t ToneRow64(uint8_t* base, const ptrdiff_t offset[3], const int16_t* rs, int32_t n, int64_t low,
                                    int64_t high, const ToneCurves256& curves, const Levels64* levels) {
  const ToneRegs regs(low, high);
  // The weights' quotient without the division where it is exact for this span (the spans that
  // fit: low and high are within +-2^30).
  if (!regs.flat && high - low <= kWeightSpanLimit && WeightQuotient::Exact(static_cast<int32_t>(high - low))) {
    const WeightQuotient weights(static_cast<int32_t>(high - low));
    return ToneRow64Form<kLevels, true>(base, offset, rs, n, regs, &weights, curves, levels);
  }
  return ToneRow64Form<kLevels, false>(base, offset, rs, n, regs, nullptr, curves, levels);
}
#endif

#if LMV_CORE_HAVE_AVX2_KERNELS
// The largest multiplier m for which 255 x m stays below 2^21, the domain of Div1000Small.
const int32_t kSmallFactor = (kDiv1000SmallLimit - 1) / 255;

template <bool kSmall>
LMV_TARGET_AVX2 inline __m256i DivBy1000(__m256i x) {
  return kSmall ? Div1000Small(x) : Div1000(x);
}

// Compress<int32_t> on eight pixels: its single-precision steps where a lane's largest channel
// reaches `limit` (no FMA, so the same roundings), the other lanes unchanged.
LMV_TARGET_AVX2 __attribute__((always_inline)) inline void CompressAvx2(__m256i v[3], int32_t limit, int32_t top) {
  const __m256i largest = _mm256_max_epi32(_mm256_max_epi32(v[0], v[1]), v[2]);
  const __m256i over = _mm256_cmpgt_epi32(largest, _mm256_set1_epi32(limit - 1));
  if (_mm256_testz_si256(over, over)) return;
  const __m256 half = _mm256_set1_ps(0.5f), fzero = _mm256_setzero_ps();
  const __m256i smallest = _mm256_min_epi32(_mm256_min_epi32(v[0], v[1]), v[2]);
  const __m256 lf = _mm256_cvtepi32_ps(largest);
  const __m256 m = _mm256_mul_ps(_mm256_add_ps(lf, _mm256_cvtepi32_ps(smallest)), half);
  const __m256i d = _mm256_cvttps_epi32(_mm256_sub_ps(lf, m));
  const __m256 ratio = _mm256_div_ps(
      _mm256_cvtepi32_ps(_mm256_sub_epi32(_mm256_set1_epi32(top), _mm256_cvttps_epi32(m))), _mm256_cvtepi32_ps(d));
  const __m256 f = Select(_mm256_castsi256_ps(_mm256_cmpgt_epi32(d, _mm256_setzero_si256())), ratio, fzero);
  #pragma GCC unroll 3
  for (int c = 0; c < 3; ++c) {
    const __m256i moved = _mm256_cvttps_epi32(
        _mm256_add_ps(m, _mm256_mul_ps(_mm256_sub_ps(_mm256_cvtepi32_ps(v[c]), m), f)));
    v[c] = SelectI(over, moved, v[c]);
  }
}

// TintCurvePath8 on one row, eight pixels at a time: the gained channels from per-channel tables
// of c * kc / 1000, CompressAvx2 where a lane reaches 256, then the clamp. Returns the pixels
// done (n - n % 8).
// kForm 0: the tables gathered; 1: computed with Div1000; 2: with Div1000Small.
template <int kForm>
LMV_TARGET_AVX2 int32_t TintCurveRowForm(const Pixels8& srcIn, const Pixels8& dstIn, int32_t n,
                                         const int32_t* const gained[3], const int32_t kc[3]) {
  // Local copies: the byte stores could otherwise alias the layouts, which would be read again
  // after every store.
  const Pixels8 src = srcIn, dst = dstIn;
  const __m256i i255 = _mm256_set1_epi32(255), izero = _mm256_setzero_si256();
  __m256i factor[3];
  for (int c = 0; c < 3; ++c) factor[c] = _mm256_set1_epi32(kc[c]);
  const int32_t done = n - n % 8;
  for (int32_t i = 0; i < done; i += 8) {
    __m256i v[3];
    src.Load(i, v);
    #pragma GCC unroll 3
    for (int c = 0; c < 3; ++c)
      v[c] = kForm == 0 ? _mm256_i32gather_epi32(gained[c], v[c], 4)
                        : DivBy1000<kForm == 2>(_mm256_mullo_epi32(v[c], factor[c]));
    CompressAvx2(v, 256, 255);
    #pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) v[c] = _mm256_min_epi32(_mm256_max_epi32(v[c], izero), i255);
    dst.Store(i, v);
  }
  return done;
}

LMV_TARGET_AVX2 int32_t TintCurveRowAvx2(const Pixels8& src, const Pixels8& dst, int32_t n,
                                         const int32_t* const gained[3], const int32_t kc[3]) {
  // With factors in 0..2^31 / 255 every v x kc is a non-negative int, whose division by 1000 the
  // tables hold: computed instead of gathered (below kSmallFactor in single precision).
  bool arithmetic = true, small = true;
  for (int c = 0; c < 3; ++c) {
    arithmetic = arithmetic && kc[c] >= 0 && kc[c] <= INT32_MAX / 255;
    small = small && kc[c] >= 0 && kc[c] <= kSmallFactor;
  }
  if (small) return TintCurveRowForm<2>(src, dst, n, gained, kc);
  if (arithmetic) return TintCurveRowForm<1>(src, dst, n, gained, kc);
  return TintCurveRowForm<0>(src, dst, n, gained, kc);
}

// CalcApplyTintTrue8's per-pixel arithmetic in 32-bit lanes, for the ranges where that is exact:
// |kc| <= 2^31 / 255 and staticWhite in 0..255 keep (c - staticWhite) x kc an int (its
// truncating division by 1000 is Div1000 of the magnitude, signed back); the gained and
// compressed channels then stay within +-2^27, so with |black| <= 2^29 their difference from
// black is an int too. The levels step min(max((cp - black) x D / 1000, 0), 255) is monotonic in
// t = (cp - black) x sign(D), so t is clamped to 0..256000 / |D| + 1 first (every t beyond gives
// 255, every t below 0 gives 0), where t x |D| stays below 2^20 + 256000 for |D| <= 2^20.
struct TintLevelsRange {
  bool valid = false;
  int32_t sign = 1;
  int32_t factor = 0;  // |D|
  int32_t top = 1;     // the largest t kept

  TintLevelsRange(const int32_t kc[3], int32_t staticWhite, int32_t black, int32_t D, int32_t limit256,
                  int32_t limit255) {
    for (int c = 0; c < 3; ++c)
      if (kc[c] < -(INT32_MAX / 255) || kc[c] > INT32_MAX / 255) return;
    if (staticWhite < 0 || staticWhite > 255) return;
    if (black < -(1 << 29) || black > (1 << 29) || D < -(1 << 20) || D > (1 << 20)) return;
    if (limit256 < -(1 << 24) || limit256 > (1 << 24) || limit255 < -(1 << 24) || limit255 > (1 << 24)) return;
    sign = D < 0 ? -1 : 1;
    factor = D < 0 ? -D : D;
    top = factor == 0 ? 1 : 256000 / factor + 1;
    valid = true;
  }
};

#if LMV_CORE_HAVE_AVX512_KERNELS
// Kept out of line: the tone row meets it on a few sixteens of a few photographs.
// (GCC 12 reports the undefined register its AVX-512 intrinsics start from in a function that is
// not inlined.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
LMV_TARGET_AVX512 __attribute__((noinline)) void TintLevelsLanes(const TintLevels16& t, __m512i v[3]) {
  const __m512i white = _mm512_set1_epi32(t.white), black = _mm512_set1_epi32(t.black);
  const __m512i cap = _mm512_set1_epi32(t.limit255), top = _mm512_set1_epi32(t.top);
  const __m512i zero = _mm512_setzero_si512(), i255 = _mm512_set1_epi32(255);
  const __m512 factor = _mm512_set1_ps(t.factor);
  #pragma GCC unroll 3
  for (int c = 0; c < 3; ++c)
    v[c] = _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_sub_epi32(v[c], white)), _mm512_set1_ps(t.scale[c])));
  CompressWide(v, t.limit256, t.limit255);
  #pragma GCC unroll 3
  for (int c = 0; c < 3; ++c) {
    __m512i d = _mm512_sub_epi32(_mm512_min_epi32(v[c], cap), black);
    if (t.negative) d = _mm512_sub_epi32(zero, d);
    d = _mm512_min_epi32(_mm512_max_epi32(d, zero), top);
    v[c] = _mm512_min_epi32(_mm512_cvttps_epi32(_mm512_mul_ps(_mm512_cvtepi32_ps(d), factor)), i255);
  }
}
#pragma GCC diagnostic pop
#endif

// CalcApplyTintTrue8 on one row, eight pixels at a time, within a valid TintLevelsRange; returns
// the pixels done (n - n % 8).
// kSmallGains: every |kc| within kSmallFactor, so (c - staticWhite) x kc within 2^21, where
// ScaledDiv1000 gives its truncated quotient directly, signed. The levels step's t x |D| always is
// within 2^21 (see TintLevelsRange).
template <bool kSmallGains>
LMV_TARGET_AVX2 int32_t TintLevelsRowForm(const Pixels8& srcIn, const Pixels8& dstIn, int16_t* plane, int32_t n,
                                          const int32_t kc[3], const ApplyLevelsBand& b,
                                          const TintLevelsRange& range) {
  // Local copies, as in TintCurveRowForm; the limits and the sign likewise.
  const Pixels8 src = srcIn, dst = dstIn;
  const int32_t limit256 = b.limit256, limit255 = b.limit255;
  const bool negative = range.sign < 0;
  const int32_t done = n - n % 8;
  const __m256i white = _mm256_set1_epi32(b.staticWhite), black = _mm256_set1_epi32(b.black);
  const __m256i cap = _mm256_set1_epi32(b.limit255), top = _mm256_set1_epi32(range.top);
  const __m256 factor = _mm256_set1_ps(ScaleOf1000(range.factor));
  const __m256i zero = _mm256_setzero_si256(), i255 = _mm256_set1_epi32(255);
  __m256i gain[3];
  __m256 scale[3];
  for (int c = 0; c < 3; ++c) {
    gain[c] = _mm256_set1_epi32(kc[c]);
    scale[c] = _mm256_set1_ps(kSmallGains ? ScaleOf1000(kc[c]) : 0.0f);
  }
  for (int32_t i = 0; i < done; i += 8) {
    __m256i v[3];
    src.Load(i, v);
    #pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) {
      if (kSmallGains) {
        v[c] = ScaledDiv1000(_mm256_sub_epi32(v[c], white), scale[c]);
      } else {
        const __m256i x = _mm256_mullo_epi32(_mm256_sub_epi32(v[c], white), gain[c]);
        v[c] = _mm256_sign_epi32(Div1000(_mm256_abs_epi32(x)), x);
      }
    }
    CompressAvx2(v, limit256, limit255);
    #pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) {
      __m256i t = _mm256_sub_epi32(_mm256_min_epi32(v[c], cap), black);
      if (negative) t = _mm256_sub_epi32(zero, t);
      t = _mm256_min_epi32(_mm256_max_epi32(t, zero), top);
      v[c] = _mm256_min_epi32(ScaledDiv1000(t, factor), i255);
    }
    dst.Store(i, v);
    StoreInt16x8(plane + i, _mm256_slli_epi32(_mm256_max_epi32(_mm256_max_epi32(v[0], v[1]), v[2]), 7));
  }
  return done;
}

LMV_TARGET_AVX2 int32_t TintLevelsRowAvx2(const Pixels8& src, const Pixels8& dst, int16_t* plane, int32_t n,
                                          const int32_t kc[3], const ApplyLevelsBand& b,
                                          const TintLevelsRange& range) {
  bool small = true;
  for (int c = 0; c < 3; ++c) small = small && kc[c] >= -kSmallFactor && kc[c] <= kSmallFactor;
  return small ? TintLevelsRowForm<true>(src, dst, plane, n, kc, b, range)
               : TintLevelsRowForm<false>(src, dst, plane, n, kc, b, range);
}

// The levels table as arithmetic: min(floor(min(max(v - offset, 0), 1023) x factor / 1000), 255),
// the table's own formula for x = (v - offset) x factor (below 1000 it gives 0, above 255999 it
// gives 255). Used only where it gives every entry of the table; the gathers otherwise.
struct LevelsArithmetic {
  bool valid = false;
  int32_t offset = 0;
  int32_t factor = 0;

  static int32_t At(int32_t v, int32_t offset, int32_t factor) {
    int32_t t = v - offset;
    t = t < 0 ? 0 : (t > 1023 ? 1023 : t);
    const int32_t q = static_cast<int32_t>((static_cast<uint64_t>(static_cast<uint32_t>(t * factor)) * 274877907u) >> 38);
    return q > 255 ? 255 : q;
  }
  // `offsets` are the candidates for the table's black offset.
  LevelsArithmetic(const int16_t* levels, int32_t factor, std::initializer_list<int64_t> offsets) {
    // t x factor stays below 2^31 (the multiply of the vector form is signed 32-bit).
    if (factor <= 0 || factor > (INT32_MAX >> 10)) return;
    for (const int64_t o : offsets) {
      if (o < INT32_MIN / 2 || o > INT32_MAX / 2) continue;
      bool same = true;
      for (int v = 0; v < 256 && same; ++v) same = At(v, static_cast<int32_t>(o), factor) == levels[v];
      if (same) {
        valid = true;
        offset = static_cast<int32_t>(o);
        this->factor = factor;
        return;
      }
    }
  }
};

// CalcApplyTintFalse8 on one row, eight pixels at a time (levels 0..255); returns the pixels
// done (n - n % 8). kForm 0: the levels read from `levels`; 1: computed from `arith` with
// Div1000; 2: with ScaledDiv1000 (t x factor within 2^21).
template <int kForm>
LMV_TARGET_AVX2 int32_t LevelsRowForm(const Pixels8& srcIn, const Pixels8& dstIn, int16_t* plane, int32_t n,
                                      const int32_t* levels, const LevelsArithmetic& arith) {
  // Local copies, as in TintCurveRowForm.
  const Pixels8 src = srcIn, dst = dstIn;
  const int32_t done = n - n % 8;
  const __m256i offset = _mm256_set1_epi32(arith.offset), factor = _mm256_set1_epi32(arith.factor);
  const __m256 scale = _mm256_set1_ps(kForm == 2 ? ScaleOf1000(arith.factor) : 0.0f);
  const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi32(1023), i255 = _mm256_set1_epi32(255);
  for (int32_t i = 0; i < done; i += 8) {
    __m256i v[3];
    src.Load(i, v);
    if (kForm != 0) {
      #pragma GCC unroll 3
      for (int c = 0; c < 3; ++c) {
        const __m256i t = _mm256_min_epi32(_mm256_max_epi32(_mm256_sub_epi32(v[c], offset), zero), top);
        v[c] = _mm256_min_epi32(kForm == 2 ? ScaledDiv1000(t, scale) : Div1000(_mm256_mullo_epi32(t, factor)), i255);
      }
    } else {
      #pragma GCC unroll 3
      for (int c = 0; c < 3; ++c) v[c] = _mm256_i32gather_epi32(levels, v[c], 4);
    }
    dst.Store(i, v);
    StoreInt16x8(plane + i, _mm256_slli_epi32(_mm256_max_epi32(_mm256_max_epi32(v[0], v[1]), v[2]), 7));
  }
  return done;
}

LMV_TARGET_AVX2 int32_t LevelsRowAvx2(const Pixels8& src, const Pixels8& dst, int16_t* plane, int32_t n,
                                      const int32_t* levels, const LevelsArithmetic& arith) {
  if (!arith.valid) return LevelsRowForm<0>(src, dst, plane, n, levels, arith);
  // t is at most 1023.
  if (arith.factor <= (kDiv1000SmallLimit - 1) / 1023) return LevelsRowForm<2>(src, dst, plane, n, levels, arith);
  return LevelsRowForm<1>(src, dst, plane, n, levels, arith);
}

// PlaneOf on one row, eight pixels at a time; returns the pixels done (n - n % 8).
LMV_TARGET_AVX2 int32_t PlaneRowAvx2(const Pixels8& pxIn, int16_t* plane, int32_t n) {
  const Pixels8 px = pxIn;  // a local copy, as in TintCurveRowForm
  const int32_t done = n - n % 8;
  for (int32_t i = 0; i < done; i += 8) {
    __m256i v[3];
    px.Load(i, v);
    const __m256i m = _mm256_slli_epi32(_mm256_max_epi32(_mm256_max_epi32(v[0], v[1]), v[2]), 7);
    StoreInt16x8(plane + i, m);
  }
  return done;
}
#endif

#if LMV_CORE_HAVE_AVX512_KERNELS
// LevelsRowForm<2> on sixteen pixels at a time, with the same operations lane by lane (t x factor
// within 2^21, so within ScaleOf1000's domain). kSrc, kDst: the layouts' Mode(). Returns the
// pixels done (n - n % 16).
template <int kSrc, int kDst>
LMV_TARGET_AVX512 int32_t LevelsRowAvx512(const Pixels16& srcIn, const Pixels16& dstIn, int16_t* plane, int32_t n,
                                          const LevelsArithmetic& arith) {
  const Pixels16 src = srcIn, dst = dstIn;  // local copies: the stores could otherwise alias them
  const int32_t done = n - n % 16;
  const __m512i offset = _mm512_set1_epi32(arith.offset);
  const __m512 scale = _mm512_set1_ps(ScaleOf1000(arith.factor));
  const __m512i zero = _mm512_setzero_si512(), top = _mm512_set1_epi32(1023), i255 = _mm512_set1_epi32(255);
  for (int32_t i = 0; i < done; i += 16) {
    __m512i v[3];
    src.Load<kSrc>(i, v);
    for (int c = 0; c < 3; ++c) {
      const __m512i t = _mm512_min_epi32(_mm512_max_epi32(_mm512_sub_epi32(v[c], offset), zero), top);
      v[c] = _mm512_min_epi32(_mm512_cvttps_epi32(_mm512_mul_ps(_mm512_cvtepi32_ps(t), scale)), i255);
    }
    dst.Store<kDst>(i, v);
    const __m512i m = _mm512_slli_epi32(_mm512_max_epi32(_mm512_max_epi32(v[0], v[1]), v[2]), 7);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(plane + i), _mm512_cvtepi32_epi16(m));
  }
  return done;
}

template <int kSrc>
LMV_TARGET_AVX512 int32_t LevelsRowWideOf(const Pixels16& src, const Pixels16& dst, int16_t* plane, int32_t n,
                                          const LevelsArithmetic& arith) {
  const int32_t mode = dst.Mode();
  return mode == 3   ? LevelsRowAvx512<kSrc, 3>(src, dst, plane, n, arith)
         : mode == 4 ? LevelsRowAvx512<kSrc, 4>(src, dst, plane, n, arith)
                     : LevelsRowAvx512<kSrc, 1>(src, dst, plane, n, arith);
}

LMV_TARGET_AVX512 int32_t LevelsRowWide(uint8_t* sr, uint8_t* sg, uint8_t* sb, int32_t srcStep, uint8_t* dr, uint8_t* dg,
                                        uint8_t* db, int32_t dstStep, int16_t* plane, int32_t n,
                                        const LevelsArithmetic& arith) {
  const Pixels16 src(sr, sg, sb, srcStep), dst(dr, dg, db, dstStep);
  const int32_t mode = src.Mode();
  return mode == 3   ? LevelsRowWideOf<3>(src, dst, plane, n, arith)
         : mode == 4 ? LevelsRowWideOf<4>(src, dst, plane, n, arith)
                     : LevelsRowWideOf<1>(src, dst, plane, n, arith);
}
#endif

#if LMV_CORE_HAVE_AVX512_KERNELS
// CalcApplyTintFalse8 on one row from interleaved three-byte pixels into three planes of one byte
// per pixel (the calibration pass), 64 pixels at a time: the levels table read for all 192 bytes
// (it holds 0..255), the channels then gathered into their planes by byte permutes, and the plane
// of brightest levels x 128 as words. `src`: the row's lowest channel address; offset c: channel
// c's byte in a pixel. Returns the pixels done (n - n % 64).
LMV_TARGET_AVX512 int32_t LevelsRowToPlanes64(const uint8_t* src, const ptrdiff_t offset[3], uint8_t* const dst[3],
                                              int16_t* plane, int32_t n, const ByteTable256& levels) {
  // Channel c of pixel p is byte 3p + offset c of the 192: from the first two registers by one
  // two-source permute, the rest merged from the third.
  __m512i first[3], last[3];
  __mmask64 fromLast[3];
  #pragma GCC unroll 3
  for (int c = 0; c < 3; ++c) {
    alignas(64) uint8_t a[64], z[64];
    fromLast[c] = 0;
    for (int p = 0; p < 64; ++p) {
      const int j = 3 * p + static_cast<int>(offset[c]);
      a[p] = static_cast<uint8_t>(j < 128 ? j : 0);
      z[p] = static_cast<uint8_t>(j < 128 ? 0 : j - 128);
      if (j >= 128) fromLast[c] |= __mmask64{1} << p;
    }
    first[c] = _mm512_load_si512(a);
    last[c] = _mm512_load_si512(z);
  }
  const int32_t done = n - n % 64;
  for (int32_t x = 0; x < done; x += 64) {
    const uint8_t* p = src + static_cast<size_t>(x) * 3;
    const __m512i v0 = Bytes64At(levels, _mm512_loadu_si512(p));
    const __m512i v1 = Bytes64At(levels, _mm512_loadu_si512(p + 64));
    const __m512i v2 = Bytes64At(levels, _mm512_loadu_si512(p + 128));
    __m512i ch[3];
    #pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) {
      ch[c] = _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(v0, first[c], v1), fromLast[c], last[c], v2);
      _mm512_storeu_si512(dst[c] + x, ch[c]);
    }
    const __m512i m = _mm512_max_epu8(_mm512_max_epu8(ch[0], ch[1]), ch[2]);
    _mm512_storeu_si512(plane + x, _mm512_slli_epi16(_mm512_cvtepu8_epi16(_mm512_castsi512_si256(m)), 7));
    _mm512_storeu_si512(plane + x + 32, _mm512_slli_epi16(_mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(m, 1)), 7));
  }
  return done;
}
#endif

int32_t TintCurveRowWideVector(const Planes8& px, size_t o, int32_t W, const float scale[3]) {
#if LMV_CORE_HAVE_AVX512_KERNELS
  if (CoreWideVectorPathEnabled() && Pixels16::Fits(px.r, px.g, px.b, px.step))
    return TintCurveRowWide(Pixels16(px.r + o, px.g + o, px.b + o, px.step), W, scale);
#endif
  (void)px, (void)o, (void)W, (void)scale;
  return 0;
}

int32_t TintCurveRow64Vector(const Planes8& px, size_t o, int32_t W, const TintTables64& tables, const float scale[3]) {
#if LMV_CORE_HAVE_AVX512_KERNELS
  if (CoreWideVectorPathEnabled()) {
    uint8_t* base = px.r < px.g ? (px.r < px.b ? px.r : px.b) : (px.g < px.b ? px.g : px.b);
    return TintRow64(px, o, base + o, W, tables, scale);
  }
#endif
  (void)px, (void)o, (void)W, (void)tables, (void)scale;
  return 0;
}

int32_t TintCurveRowVector(const Planes8& src, const Planes8& dst, size_t so, size_t d0, int32_t W,
                           const int32_t* const gained[3], const int32_t kc[3]) {
#if LMV_CORE_HAVE_AVX2_KERNELS
  // Below eight pixels (the tail of a wide row) there is nothing for it: no layout to make.
  if (W >= 8 && CoreVectorPathEnabled())
    return TintCurveRowAvx2(Pixels8(src.r + so, src.g + so, src.b + so, src.step),
                            Pixels8(dst.r + d0, dst.g + d0, dst.b + d0, dst.step), W, gained, kc);
#endif
  (void)src, (void)dst, (void)so, (void)d0, (void)W, (void)gained, (void)kc;
  return 0;
}

}  // namespace

namespace {

// One row of a levels band at a time, for the band workers and for the apply's fused sweep:
// the band's tables and ranges are worked out once. Without tint gains each sample goes through
// the levels table; with them the gained, compressed channels are levelled.
class LevelsBandRows {
 public:
  LevelsBandRows(const ApplyLevelsBand& b, bool tint)
      : b_(b), tint_(tint)
#if LMV_CORE_HAVE_AVX2_KERNELS
        // The table's offset is the black level, or with dynamic range the black level above
        // the static white. A tinted band has no table (a factor of 0 leaves it unread).
        , arith_(b.levels, tint ? 0 : b.factorD, {int64_t{b.black}, int64_t{b.black} + b.staticWhite, int64_t{0}}),
        range_(KcOf(b.gains, kc_), b.staticWhite, b.black, b.factorD, b.limit256, b.limit255)
#endif
  {
#if LMV_CORE_HAVE_AVX2_KERNELS
    if (!tint_)
      for (int i = 0; i < 256; ++i) levels32_[i] = b.levels[i];
    avx2_ = CoreVectorPathEnabled() && (!tint_ || range_.valid);
    if (avx2_) {
      src8_.emplace(const_cast<uint8_t*>(b.srcR), const_cast<uint8_t*>(b.srcG), const_cast<uint8_t*>(b.srcB), b.srcStep);
      dst8_.emplace(b.dstR, b.dstG, b.dstB, b.dstStep);
    }
#if LMV_CORE_HAVE_AVX512_KERNELS
    // The wide row has the arithmetic form of small factors alone (LevelsRowAvx2's form 2), into
    // interleaved pixels: into planes (the calibration pass) its narrowing stores made it slower
    // than the AVX2 row here.
    wide_ = avx2_ && !tint_ && arith_.valid && arith_.factor <= (kDiv1000SmallLimit - 1) / 1023 &&
            CoreWideVectorPathEnabled() &&
            Pixels16::Fits(const_cast<uint8_t*>(b.srcR), const_cast<uint8_t*>(b.srcG), const_cast<uint8_t*>(b.srcB),
                           b.srcStep) &&
            PixelLayout(b.dstR, b.dstG, b.dstB, b.dstStep).interleaved;
    // From interleaved three-byte pixels into planes, a table of bytes.
    const PixelLayout from(const_cast<uint8_t*>(b.srcR), const_cast<uint8_t*>(b.srcG), const_cast<uint8_t*>(b.srcB),
                           b.srcStep);
    planes64_ = !tint_ && avx2_ && CoreWideVectorPathEnabled() && b.srcStep == 3 && from.interleaved && b.dstStep == 1;
    for (int i = 0; i < 256 && planes64_; ++i) {
      planes64_ = b.levels[i] >= 0 && b.levels[i] <= 255;
      levelBytes_.bytes[i] = static_cast<uint8_t>(b.levels[i]);
    }
    if (planes64_)
      for (int c = 0; c < 3; ++c) srcOffset_[c] = from.offset[c];
#endif
#else
    KcOfAdjustedGains(b.gains, kc_);
#endif
  }

  // The pixels from `from` to `to` (-1: the row's end).
  void Row(int32_t y, int32_t from = 0, int32_t to = -1) const {
    const ApplyLevelsBand& b = b_;
    const uint8_t* sr = b.srcR + static_cast<size_t>(y) * b.srcStride;
    const uint8_t* sg = b.srcG + static_cast<size_t>(y) * b.srcStride;
    const uint8_t* sb = b.srcB + static_cast<size_t>(y) * b.srcStride;
    uint8_t* dr = b.dstR + static_cast<size_t>(y) * b.dstStride;
    uint8_t* dg = b.dstG + static_cast<size_t>(y) * b.dstStride;
    uint8_t* db = b.dstB + static_cast<size_t>(y) * b.dstStride;
    int16_t* plane = b.plane + static_cast<size_t>(y) * b.planeStride;
    const int32_t end = to < 0 ? b.width : to;
    int32_t x0 = from;
#if LMV_CORE_HAVE_AVX2_KERNELS
#if LMV_CORE_HAVE_AVX512_KERNELS
    if (planes64_) {
      const uint8_t* base = sr < sg ? (sr < sb ? sr : sb) : (sg < sb ? sg : sb);
      uint8_t* const planes[3] = {dr + x0, dg + x0, db + x0};
      x0 += LevelsRowToPlanes64(base + static_cast<size_t>(x0) * 3, srcOffset_, planes, plane + x0, end - x0, levelBytes_);
    }
    if (wide_) {
      const size_t s = static_cast<size_t>(x0) * b.srcStep, d = static_cast<size_t>(x0) * b.dstStep;
      x0 += LevelsRowWide(const_cast<uint8_t*>(sr + s), const_cast<uint8_t*>(sg + s), const_cast<uint8_t*>(sb + s),
                          b.srcStep, dr + d, dg + d, db + d, b.dstStep, plane + x0, end - x0, arith_);
    }
#endif
    if (avx2_ && end - x0 >= 8) {
      const Pixels8 src = src8_->At(static_cast<ptrdiff_t>(y) * b.srcStride + static_cast<ptrdiff_t>(x0) * b.srcStep);
      const Pixels8 dst = dst8_->At(static_cast<ptrdiff_t>(y) * b.dstStride + static_cast<ptrdiff_t>(x0) * b.dstStep);
      x0 += tint_ ? TintLevelsRowAvx2(src, dst, plane + x0, end - x0, kc_, b, range_)
                  : LevelsRowAvx2(src, dst, plane + x0, end - x0, levels32_, arith_);
    }
#endif
    if (!tint_) {
      for (int32_t x = x0; x < end; ++x) {
        const size_t s = static_cast<size_t>(x) * b.srcStep, d = static_cast<size_t>(x) * b.dstStep;
        const int r = b.levels[sr[s]], g = b.levels[sg[s]], bl = b.levels[sb[s]];
        dr[d] = static_cast<uint8_t>(r);
        dg[d] = static_cast<uint8_t>(g);
        db[d] = static_cast<uint8_t>(bl);
        plane[x] = PlaneOf(r, g, bl);
      }
      return;
    }
    const int64_t D = b.factorD;
    for (int32_t x = x0; x < end; ++x) {
      const size_t s = static_cast<size_t>(x) * b.srcStep, d = static_cast<size_t>(x) * b.dstStep;
      int32_t v[3] = {(sr[s] - b.staticWhite) * kc_[0] / 1000,
                      (sg[s] - b.staticWhite) * kc_[1] / 1000,
                      (sb[s] - b.staticWhite) * kc_[2] / 1000};
      Compress<int32_t>(v, b.limit256, b.limit255);
      int out[3];
      for (int c = 0; c < 3; ++c) {
        const int32_t cp = v[c] > b.limit255 ? b.limit255 : v[c];
        const int64_t cc = (static_cast<int64_t>(cp) - b.black) * D;
        if (cc < -999) out[c] = 0;
        else if (cc / 1000 > 255) out[c] = 255;
        else out[c] = static_cast<int>(cc / 1000);
      }
      dr[d] = static_cast<uint8_t>(out[0]);
      dg[d] = static_cast<uint8_t>(out[1]);
      db[d] = static_cast<uint8_t>(out[2]);
      plane[x] = PlaneOf(out[0], out[1], out[2]);
    }
  }

  // The gains of the tinted levels.
  const int32_t* Kc() const { return kc_; }

 private:
  static const int32_t* KcOf(const float gains[3], int32_t kc[3]) {
    KcOfAdjustedGains(gains, kc);
    return kc;
  }

  const ApplyLevelsBand& b_;
  const bool tint_;
  int32_t kc_[3];
#if LMV_CORE_HAVE_AVX2_KERNELS
  int32_t levels32_[256];
  LevelsArithmetic arith_;
  TintLevelsRange range_;
  // The band's layouts, made once: the wide tone row asks for sixteen pixels at a time.
  std::optional<Pixels8> src8_, dst8_;
  bool avx2_ = false;
  bool wide_ = false;
#if LMV_CORE_HAVE_AVX512_KERNELS
  bool planes64_ = false;
  ptrdiff_t srcOffset_[3] = {0, 0, 0};
  ByteTable256 levelBytes_;
#endif
#endif
};

}  // namespace

void* CalcApplyTintFalse8(void* band) {
  const ApplyLevelsBand* b = static_cast<const ApplyLevelsBand*>(band);
  const LevelsBandRows rows(*b, false);
  for (int32_t y = 0; y < b->rows; ++y) rows.Row(y);
  return nullptr;
}

void* CalcApplyTintTrue8(void* band) {
  const ApplyLevelsBand* b = static_cast<const ApplyLevelsBand*>(band);
  const LevelsBandRows rows(*b, true);
  for (int32_t y = 0; y < b->rows; ++y) rows.Row(y);
  return nullptr;
}

namespace {

#if LMV_CORE_HAVE_AVX512_KERNELS
// The levels row of a band as Levels64 for interleaved pixels with these channel offsets, taken
// from the row's own per-pixel arithmetic for every channel value; false where the tables do not
// hold (gains out of the row's integer range, or a channel whose values reaching the compression
// limit are not all the values above one).
bool PrepareLevels64(const ApplyLevelsBand& b, bool tint, const int32_t kc[3], const ptrdiff_t offset[3], Levels64* lv) {
  memset(lv->limit, 255, sizeof lv->limit);
  for (int c = 0; c < 3; ++c) {
    lv->at[c] = 0;
    for (int k = 0; k < 16; ++k) lv->at[c] |= __mmask64{1} << (3 * k + offset[c]);
  }
  lv->kind = 0;
  if (!tint) {
    for (int v = 0; v < 256; ++v) {
      if (b.levels[v] < 0 || b.levels[v] > 255) return false;
      lv->table[0].bytes[v] = static_cast<uint8_t>(b.levels[v]);
    }
    lv->kind = 1;
    return true;
  }
  if (b.staticWhite < 0 || b.staticWhite > 255) return false;
  const int64_t D = b.factorD;
  for (int c = 0; c < 3; ++c) {
    if (kc[c] < -(INT32_MAX / 255) || kc[c] > INT32_MAX / 255) return false;
    int32_t firstOver = 256;
    for (int32_t v = 0; v < 256; ++v) {
      const int32_t gained = (v - b.staticWhite) * kc[c] / 1000;
      const bool over = gained >= b.limit256;
      if (over && firstOver == 256) firstOver = v;
      if (!over && firstOver != 256) return false;
      const int32_t cp = gained > b.limit255 ? b.limit255 : gained;
      const int64_t cc = (static_cast<int64_t>(cp) - b.black) * D;
      lv->table[c].bytes[v] = static_cast<uint8_t>(cc < -999 ? 0 : (cc / 1000 > 255 ? 255 : cc / 1000));
    }
    if (firstOver == 0) return false;
    for (int k = 0; k < 16; ++k) lv->limit[3 * k + offset[c]] = static_cast<uint8_t>(firstOver - 1);
  }
  lv->kind = 2;
  // The sixteens that reach the compression limit in the row itself, where the levels row's
  // arithmetic has its exact vector form with small gains.
  const TintLevelsRange range(kc, b.staticWhite, b.black, b.factorD, b.limit256, b.limit255);
  lv->inRow = range.valid;
  for (int c = 0; c < 3; ++c) lv->inRow = lv->inRow && kc[c] >= -kSmallFactor && kc[c] <= kSmallFactor;
  if (lv->inRow) {
    TintLevels16& t = lv->tinted;
    t.white = b.staticWhite;
    t.black = b.black;
    t.limit256 = b.limit256;
    t.limit255 = b.limit255;
    t.negative = range.sign < 0;
    t.top = range.top;
    for (int c = 0; c < 3; ++c) t.scale[c] = ScaleOf1000(kc[c]);
    t.factor = ScaleOf1000(range.factor);
  }
  return true;
}

// Levels64::slow: the levels row of row `y` on some of its pixels.
struct LevelsRowPart {
  const LevelsBandRows* rows;
  int32_t y;

  static void Run(const void* context, int32_t x0, int32_t x1) {
    const LevelsRowPart* part = static_cast<const LevelsRowPart*>(context);
    part->rows->Row(part->y, x0, x1);
  }
};
#endif

// totalWidth, totalHeight: the size of the whole image the view belongs to, so that every stage
// treats a pixel by its position in the whole image (the quadrant split then gives identical
// bytes).
int32_t ApplyUnified8Impl(int32_t totalWidth, int32_t totalHeight, LumivoImageTransfer* view, const LUMIVOIMAGEBLOB* blob, LVIMAGEPARAM* block, int32_t xOffset,
    int32_t yOffset, float contrastScale, int32_t runMode, int32_t tintOn,
    TINTCORRECTION tintMode, float tintScale, int32_t vibrancyOn, int32_t vibrancyLevel,
    int32_t blackEnhancement, int32_t autoStrength, AGGRESSIVENESS aggressiveness,
    int32_t maxStrength, int32_t minStrength, int32_t* strength, int32_t contrastOn,
    float contrastAmount, int32_t blendForce, float sharpenScale, int32_t skinOn,
    SKINTONEVERSION skinVersion, float skinStrength, int32_t dcfOn, DCFMODE dcfMode,
    float dcfStrength, int32_t lightDiffusionOn, float lightDiffusionStrength, int32_t curveKind,
    BIASCURVE biasCurve, float biasScale, int32_t highlightAmount, int32_t highlightOn,
    int32_t dynamicRangeOn, int32_t bandCount, LMVProgressProc progress, void* context) {
  const Planes8 dst{view->red, view->green, view->blue, view->pixelStep, view->rowStride};
  Planes8 src = dst;
  int32_t W = view->width, H = view->height;
  if (blob && blob->pixels) {
    src = Planes8{blob->pixels + 2, blob->pixels + 1, blob->pixels, 3, blob->rowBytes};
    W = blob->width;
    H = blob->height;
  }
  if (W < 0 || H < 0) return 0;
  const int32_t P = (W + 3) & ~3;  // padded width of the planes
  const int mode = ClampInt(static_cast<int>(tintMode), 0, 3);
  const int t = tintOn ? 1 + mode : 0;

  // 1. Working data.
  Allocator scratch;
  float* first = static_cast<float*>(scratch.alloc(256 * sizeof(float)));
  float* second = static_cast<float*>(scratch.alloc(256 * sizeof(float)));
  const int64_t planeSamples = static_cast<int64_t>(P) * (H + 1) + 8;
  int16_t* plane = static_cast<int16_t*>(scratch.alloc(planeSamples * 2));
  if (!first || !second || !plane) return 0;

  // 2. Levels.
  const int vl = ClampInt(vibrancyLevel, 0, 200);
  int32_t black = 0;
  if (vibrancyOn) {
    const float B0 = static_cast<float>(block->blackLevel[0][vl]);
    black = static_cast<int32_t>(B0 + (static_cast<float>(block->blackLevel[t][vl]) - B0) *
                                          tintScale);
  }
  const float W0 = static_cast<float>(block->whiteLevel[0]);
  const int32_t white =
      static_cast<int32_t>(W0 + (static_cast<float>(block->whiteLevel[t]) - W0) * tintScale);
  const int32_t sw = block->staticWhite;

  // 3. Strength.
  if (autoStrength)
    *strength = getAutoStrength(block, 0, aggressiveness, tintOn, tintMode, tintScale,
                                maxStrength, minStrength);

  // 4. Curves, and 5. the highlight preservation on the first.
  if (!ToneCurves8(first, second, curveKind, contrastOn, blackEnhancement, *strength, contrastAmount, highlightOn,
                   highlightAmount))
    return 0;

  // 6. First colour stage; its per-pixel rows, the tone curve of step 8 and the exposure
  // rescale of step 10 treat each pixel of a row alone. With no progress to report between them
  // and no local-contrast statistics to gather from the whole plane before the curve, they run
  // as one sweep, row by row: each row passes through the three while it is in the first-level
  // cache, instead of the view and its plane being read and written three times over.
  const bool tintApplies = tintOn && block->tintDetected[mode] != 0;
  const bool statsNeeded = contrastOn && !(block->contrastReady != 0 && block->contrastPlane) && bandCount >= 1;
  const int32_t bands = blob ? (bandCount > 1 ? bandCount : 1) : 1;
  const bool fused = !progress && !statsNeeded && bands == 1;
  std::vector<ApplyLevelsBand> recs;
  int16_t levels[256];
  if (vibrancyLevel == 0) {
    if (tintApplies) {
      float gains[3];
      int32_t kc[3];
      TintFactors(block, mode, tintScale, gains, kc);
      TintCurvePath8(src, dst, W, H, kc);
    } else if (src.r != dst.r) {
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
          const size_t s = static_cast<size_t>(y) * src.stride + static_cast<size_t>(x) * src.step;
          const size_t d = static_cast<size_t>(y) * dst.stride + static_cast<size_t>(x) * dst.step;
          dst.r[d] = src.r[s];
          dst.g[d] = src.g[s];
          dst.b[d] = src.b[s];
        }
    }
    // In the fused sweep the dynamic range is taken row by row, each corrected row going on
    // through the tone row at once (see below).
    if ((vibrancyOn || dynamicRangeOn) && !(fused && dynamicRangeOn)) {
      LumivoImageData v8{0, 3, W, H, dst.stride, dst.step, dst.r, dst.g, dst.b};
      s_appl_vibr_dynr_v7___adpt(&v8, block, dynamicRangeOn != 0, vibrancyOn != 0);
    }
  } else {
    int64_t D;
    int32_t o;
    if (dynamicRangeOn) {
      D = LevelsFactor(255.0f, white, black);
      o = black + sw;
    } else {
      D = 1000;
      o = black;
    }
    for (int i = 0; i < 256; ++i) {
      const int64_t x = static_cast<int64_t>(i - o) * D;
      levels[i] = static_cast<int16_t>(x <= -1000 ? 0 : (x > 255999 ? 255 : x / 1000));
    }
    recs.resize(bands);
    float gains[3];
    int32_t kc[3];
    TintFactors(block, mode, tintScale, gains, kc);
    const int32_t per = H / bands;
    for (int32_t i = 0; i < bands; ++i) {
      ApplyLevelsBand& b = recs[i];
      const int32_t y0 = i * per;
      b.dstR = dst.r + static_cast<size_t>(y0) * dst.stride;
      b.dstG = dst.g + static_cast<size_t>(y0) * dst.stride;
      b.dstB = dst.b + static_cast<size_t>(y0) * dst.stride;
      b.srcR = src.r + static_cast<size_t>(y0) * src.stride;
      b.srcG = src.g + static_cast<size_t>(y0) * src.stride;
      b.srcB = src.b + static_cast<size_t>(y0) * src.stride;
      b.plane = plane + static_cast<size_t>(y0) * P;
      b.dstStep = dst.step;
      b.dstStride = dst.stride;
      b.srcStep = src.step;
      b.srcStride = src.stride;
      b.width = W;
      b.rows = i == bands - 1 ? H - (bands - 1) * per : per;
      b.planeStride = P;
      b.levels = levels;
      for (int c = 0; c < 3; ++c) b.gains[c] = gains[c];
      b.staticWhite = sw;
      b.black = black;
      b.factorD = static_cast<int32_t>(D);
      b.limit256 = 256;
      b.limit255 = 255;
      b.result = nullptr;
    }
  }
#if LMV_CORE_HAVE_AVX2_KERNELS
  const bool avx2 = CoreVectorPathEnabled();
#endif
  // The plane of the vibrancy-0 path, from the corrected row.
  // Each row step starts at pixel `from` (the pixels before it are done by the wide tone row).
  auto planeRow = [&](int32_t y, int32_t from) {
    const size_t o = static_cast<size_t>(y) * dst.stride + static_cast<size_t>(from) * dst.step;
    const uint8_t* r = dst.r + o;
    const uint8_t* g = dst.g + o;
    const uint8_t* b = dst.b + o;
    int16_t* p = plane + static_cast<size_t>(y) * P + from;
    int32_t x0 = 0;
#if LMV_CORE_HAVE_AVX2_KERNELS
    if (avx2 && W - from >= 8)
      x0 = PlaneRowAvx2(Pixels8(const_cast<uint8_t*>(r), const_cast<uint8_t*>(g), const_cast<uint8_t*>(b), dst.step),
                        p, W - from);
#endif
    for (int32_t x = x0; x < W - from; ++x) {
      const size_t o = static_cast<size_t>(x) * dst.step;
      p[x] = PlaneOf(r[o], g[o], b[o]);
    }
  };
  if (!fused) {
    if (vibrancyLevel == 0) {
      for (int32_t y = 0; y < H; ++y) planeRow(y, 0);
    } else {
      std::vector<pthread_t> slots(bands);
      std::vector<int32_t> results(bands, 0);
      for (int32_t i = 0; i < bands; ++i) recs[i].result = &results[i];
      runBands(tintApplies ? CalcApplyTintTrue8 : CalcApplyTintFalse8, recs.data(),
               sizeof(ApplyLevelsBand), slots.data(), results.data(), bands);
    }

    // 7.
    if (Progress(progress, context, 1)) return 0;
    if (statsNeeded && !CalcLocalContrastStats(block, plane, W, H, P, bandCount)) return 0;
  }

  // 8. Tone curve on the plane: blended with the local contrast where its cache is there (unless
  // the exposure is skipped without blend force), else the first curve alone (contrast off, or
  // no cached local-contrast plane for a quadrant apply, which must not compute it: the cache
  // belongs to the analysis).
  const bool blend = contrastOn && block->contrastReady && block->contrastPlane;
  const bool curve = !blend || !(biasCurve == BIAS_SKIP_EXPOSURE && blendForce == 0);
  // The contrast plane is resampled a band of rows at a time, just before its rows are used: the
  // resampling places every row by its position in the whole image, so a band gets the rows of
  // the whole view, and the band's buffer stays in the cache instead of a second full-size plane
  // being mapped for every image. Without a known image size the resampling's grid depends on
  // the rows asked for: one band then.
  const int32_t bandRows = totalWidth > 0 && totalHeight > 0 ? 64 : (H > 0 ? H : 1);
  int16_t* resampled = nullptr;
  const int64_t lo = block->contrastLow, hi = block->contrastHigh;
  bool blendAvx2 = false;
  alignas(32) float pairs[512];
  // For large views the weight of every possible sample is computed once (same operations).
  std::vector<float> weights;
  if (blend && curve) {
    resampled = static_cast<int16_t*>(scratch.alloc((static_cast<int64_t>(P) * (bandRows + 1) + 8) * 2));
    if (!resampled) return 0;
#if LMV_CORE_HAVE_AVX2_KERNELS
    const int64_t bound = int64_t{1} << 30;
    blendAvx2 = avx2 && lo > -bound && lo < bound && hi > -bound && hi < bound;
#endif
    for (int v = 0; v < 256; ++v) {
      pairs[2 * v] = first[v];
      pairs[2 * v + 1] = second[v];
    }
    if (!blendAvx2 && static_cast<int64_t>(W) * H > 4 * 65536) {
      weights.resize(65536);
      for (int v = -32768; v < 32768; ++v) weights[v + 32768] = BlendWeight(v, lo, hi);
    }
  }
  // The resampled contrast row of row y (rows taken in order: a band is made at its first row).
  auto contrastRow = [&](int32_t y) -> const int16_t* {
    if (y % bandRows == 0)
      ScaleContrast16(block->contrastPlane, resampled, W, H - y < bandRows ? H - y : bandRows, P,
                      contrastScale, xOffset, yOffset + y, block->analysedWidth, block->analysedHeight,
                      block->analysedStride, totalWidth, totalHeight);
    return resampled + static_cast<size_t>(y % bandRows) * P;
  };
  // `rs`: contrastRow(y) where the curves are blended.
  auto curveRow = [&](int32_t y, int32_t from, const int16_t* rs) {
    int16_t* p = plane + static_cast<size_t>(y) * P;
    int32_t x = from;
    if (blend) {
#if LMV_CORE_HAVE_AVX2_KERNELS
      if (blendAvx2) x += BlendCurvesRowAvx2(p + from, rs + from, W - from, lo, hi, pairs);
#endif
      for (; x < W; ++x) {
        const float tw = weights.empty() ? BlendWeight(rs[x], lo, hi) : weights[rs[x] + 32768];
        const int L = p[x];
        const int i = L / 128;
        float v = static_cast<float>(L) / 128.0f * (tw * first[i] + (1.0f - tw) * second[i]);
        v = v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
        p[x] = static_cast<int16_t>(static_cast<int>(v) * 128);
      }
      return;
    }
#if LMV_CORE_HAVE_AVX2_KERNELS
    if (avx2) x += FirstCurveRowAvx2(p + from, W - from, first);
#endif
    for (; x < W; ++x) {
      const int L = p[x];
      float v = static_cast<float>(L) / 128.0f * first[L / 128];
      v = v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
      p[x] = static_cast<int16_t>(v * 128.0f);
    }
  };

  // 10. Exposure without a bias curve: the channels rescaled to the curved plane. The 16-pixel
  // form and the per-pixel form give the same bytes; which one runs is chosen at run time.
  const bool blocks = (dst.step == 3 || dst.step == 4) && BiasVectorPathEnabled();
  const bool order = dst.b < dst.r;
  auto rescaleRow = [&](int32_t y, int32_t from) {
    uint8_t* r = dst.r + static_cast<size_t>(y) * dst.stride;
    uint8_t* g = dst.g + static_cast<size_t>(y) * dst.stride;
    uint8_t* b = dst.b + static_cast<size_t>(y) * dst.stride;
    const int16_t* p = plane + static_cast<size_t>(y) * P;
    const size_t o = static_cast<size_t>(from) * dst.step;
    int32_t x = from + Bias8NoneVectorRun(r + o, g + o, b + o, p + from, W - from, dst.step);
    if (blocks && x == 0 && W >= 17)
      for (; x < W - 16; x += 16) Bias8S_BIAS_NONE_one_vec(order ? b : r, p, x, dst.step, order);
    for (; x < W; ++x) {
      const size_t o = static_cast<size_t>(x) * dst.step;
      Bias8PixelNone(r + o, g + o, b + o, p[x]);
    }
  };

  // With the curve and no bias curve, the fused sweep's plane is read by the curve and the
  // rescale alone, so the wide tone row can take both from the pixels (it leaves the plane
  // unwritten): then only the pixels after its last sixteen go through the plane.
#if LMV_CORE_HAVE_AVX512_KERNELS
  const bool wideTone = fused && curve && biasCurve == BIAS_NONE && (!blend || blendAvx2) &&
                        CoreWideVectorPathEnabled() && Pixels16::Fits(dst.r, dst.g, dst.b, dst.step);
  ToneCurves256 curves;
  bool tone64 = false;  // the 64-pixel row for the blended curves
  if (wideTone) {
    curves.Set(first, second);
    tone64 = dst.step == 3 && curves.sharedTop && curves.finite;
  }
  // The levels step in place is a table of each channel's value (where no compression comes in):
  // the 64-pixel tone row applies it to the bytes it loads, and the levels row does only the
  // pixels after it.
  Levels64 lv64;
  LevelsRowPart lvPart{nullptr, 0};
  const PixelLayout dstLayout(dst.r, dst.g, dst.b, dst.step);
  const bool levels64 = tone64 && blend && vibrancyLevel != 0 && src.r == dst.r && src.g == dst.g && src.b == dst.b &&
                        src.step == dst.step && src.stride == dst.stride;
#endif
  // The pixels of row y done by the wide tone row.
  auto toneRow = [&](int32_t y, const int16_t* rs) -> int32_t {
#if LMV_CORE_HAVE_AVX512_KERNELS
    if (wideTone) {
      const size_t o = static_cast<size_t>(y) * dst.stride;
      const Pixels16 px(dst.r + o, dst.g + o, dst.b + o, dst.step);
      if (blend && tone64) {
        const PixelLayout layout(dst.r + o, dst.g + o, dst.b + o, dst.step);
        return lv64.kind == 1   ? ToneRow64<1>(layout.base, layout.offset, rs, W, lo, hi, curves, &lv64)
               : lv64.kind == 2 ? ToneRow64<2>(layout.base, layout.offset, rs, W, lo, hi, curves, &lv64)
                                : ToneRow64<0>(layout.base, layout.offset, rs, W, lo, hi, curves, nullptr);
      }
      if (blend)
        return curves.sharedTop ? ToneRowWide<true, true>(px, rs, W, lo, hi, curves)
                                : ToneRowWide<true, false>(px, rs, W, lo, hi, curves);
      return curves.sharedTop ? ToneRowWide<false, true>(px, rs, W, lo, hi, curves)
                              : ToneRowWide<false, false>(px, rs, W, lo, hi, curves);
    }
#endif
    (void)y, (void)rs;
    return 0;
  };
  if (fused) {
    std::optional<LevelsBandRows> levelsRows;
    if (vibrancyLevel != 0) levelsRows.emplace(recs[0], tintApplies);
    bool levelsInTone = false;
#if LMV_CORE_HAVE_AVX512_KERNELS
    if (levels64 && PrepareLevels64(recs[0], tintApplies, levelsRows->Kc(), dstLayout.offset, &lv64)) {
      lvPart.rows = &*levelsRows;
      lv64.slow = LevelsRowPart::Run;
      lv64.context = &lvPart;
      levelsInTone = true;
    }
#endif
    auto sweepRow = [&](int32_t y) {
      if (levelsRows && !levelsInTone) levelsRows->Row(y);
      const int16_t* rs = curve && blend ? contrastRow(y) : nullptr;
#if LMV_CORE_HAVE_AVX512_KERNELS
      lvPart.y = y;
#endif
      const int32_t from = toneRow(y, rs);
      if (levelsInTone) levelsRows->Row(y, from);
      // A row the wide tone row did whole leaves the steps below nothing to do (unless a bias
      // curve reads the plane afterwards), and setting up their vector forms for no pixel costs
      // more than the last sixteen pixels did.
      if (from >= W && biasCurve == BIAS_NONE) return;
      if (!levelsRows) planeRow(y, from);
      if (curve) curveRow(y, from, rs);
      if (biasCurve == BIAS_NONE) rescaleRow(y, from);
    };
    // The dynamic range of the vibrancy-0 path hands over each row it has corrected while the row
    // is still in the cache, instead of a whole pass over the view before this one.
    bool swept = false;
    if (vibrancyLevel == 0 && dynamicRangeOn) {
      LumivoImageData v8{0, 3, W, H, dst.stride, dst.step, dst.r, dst.g, dst.b};
      const DrngRowDone done{[](void* context, int32_t y) { (*static_cast<decltype(sweepRow)*>(context))(y); },
                             &sweepRow};
      swept = s_appl_vibr_dynr_v7___rows(&v8, block, vibrancyOn != 0, &done);
      if (!swept) s_appl_vibr_dynr_v7___adpt(&v8, block, true, vibrancyOn != 0);
    }
    if (!swept)
      for (int32_t y = 0; y < H; ++y) sweepRow(y);
  } else {
    if (curve)
      for (int32_t y = 0; y < H; ++y) curveRow(y, 0, blend ? contrastRow(y) : nullptr);
    // 9.
    if (Progress(progress, context, 2)) return 0;
    if (Progress(progress, context, 3)) return 0;
    if (biasCurve == BIAS_NONE)
      for (int32_t y = 0; y < H; ++y) rescaleRow(y, 0);
  }
  if (biasCurve != BIAS_NONE && biasCurve != BIAS_SKIP_EXPOSURE)
    Bias8S(dst.r, dst.g, dst.b, plane, W, H, P, dst.step, dst.stride, biasCurve, biasScale);

  // 11. Skin tone.
  if (Progress(progress, context, 4)) return 0;
  if (skinOn) sdf_modi_skin_ia8(dst.r, dst.g, dst.b, H, W, dst.step, dst.stride, skinStrength);

  // 12. Colour fidelity and light diffusion.
  if (Progress(progress, context, 5)) return 0;
  if (dcfOn)
    DCF_correction8At(dcfMode, dcfStrength, lightDiffusionOn, lightDiffusionStrength, dst.r,
                      dst.g, dst.b, W, H, dst.step, dst.stride, xOffset, totalWidth);
  else if (lightDiffusionOn)
    LightDiffusion8At(lightDiffusionStrength, dst.r, dst.g, dst.b, W, H, dst.step, dst.stride,
                      xOffset, totalWidth);

  // 13.
  if (Progress(progress, context, 6)) return 0;
  return 1;
}

}  // namespace

int32_t ApplyImageUnifiedParam8(
    LumivoImageTransfer* view, const LUMIVOIMAGEBLOB* blob, LVIMAGEPARAM* block, int32_t xOffset,
    int32_t yOffset, float contrastScale, int32_t runMode, int32_t tintOn,
    TINTCORRECTION tintMode, float tintScale, int32_t vibrancyOn, int32_t vibrancyLevel,
    int32_t blackEnhancement, int32_t autoStrength, AGGRESSIVENESS aggressiveness,
    int32_t maxStrength, int32_t minStrength, int32_t* strength, int32_t contrastOn,
    float contrastAmount, int32_t blendForce, float sharpenScale, int32_t skinOn,
    SKINTONEVERSION skinVersion, float skinStrength, int32_t dcfOn, DCFMODE dcfMode,
    float dcfStrength, int32_t lightDiffusionOn, float lightDiffusionStrength, int32_t curveKind,
    BIASCURVE biasCurve, float biasScale, int32_t highlightAmount, int32_t highlightOn,
    int32_t dynamicRangeOn, int32_t bandCount, LMVProgressProc progress, void* context) {
  // Called directly, the view reaches the right and bottom edges of its image.
  const bool fromBlob = blob && blob->pixels;
  const int32_t width = fromBlob ? blob->width : view->width;
  const int32_t height = fromBlob ? blob->height : view->height;
  return ApplyUnified8Impl(
      xOffset + width, yOffset + height, view, blob, block, xOffset, yOffset, contrastScale, runMode, tintOn,
      tintMode, tintScale, vibrancyOn, vibrancyLevel, blackEnhancement, autoStrength,
      aggressiveness, maxStrength, minStrength, strength, contrastOn, contrastAmount, blendForce,
      sharpenScale, skinOn, skinVersion, skinStrength, dcfOn, dcfMode, dcfStrength,
      lightDiffusionOn, lightDiffusionStrength, curveKind, biasCurve, biasScale, highlightAmount,
      highlightOn, dynamicRangeOn, bandCount, progress, context);
}

namespace {

// The 16-bit apply of a view inside a totalWidth x totalHeight image (see ApplyUnified8Impl).
int32_t ApplyUnified16Impl(int32_t totalWidth, int32_t totalHeight,
    LumivoImageTransfer* view, const LUMIVOIMAGEBLOB* blob, LVIMAGEPARAM* block, int32_t xOffset,
    int32_t yOffset, float contrastScale, int32_t runMode, int32_t tintOn,
    TINTCORRECTION tintMode, float tintScale, int32_t vibrancyOn, int32_t vibrancyLevel,
    int32_t blackEnhancement, int32_t autoStrength, AGGRESSIVENESS aggressiveness,
    int32_t maxStrength, int32_t minStrength, int32_t* strength, int32_t contrastOn,
    float contrastAmount, int32_t blendForce, float sharpenScale, int32_t skinOn,
    SKINTONEVERSION skinVersion, float skinStrength, int32_t dcfOn, DCFMODE dcfMode,
    float dcfStrength, int32_t lightDiffusionOn, float lightDiffusionStrength, int32_t curveKind,
    BIASCURVE biasCurve, float biasScale, int32_t highlightAmount, int32_t highlightOn,
    int32_t dynamicRangeOn, LMVProgressProc progress, void* context) {
  const int32_t W = view->width, H = view->height;
  if (W < 0 || H < 0) return 0;
  const int32_t step = view->pixelStep >> 1, stride = view->rowStride >> 1;
  uint16_t* R = reinterpret_cast<uint16_t*>(view->red);
  uint16_t* G = reinterpret_cast<uint16_t*>(view->green);
  uint16_t* B = reinterpret_cast<uint16_t*>(view->blue);
  const int mode = ClampInt(static_cast<int>(tintMode), 0, 3);
  const int t = tintOn ? 1 + mode : 0;

  Allocator scratch;
  float* first = static_cast<float*>(scratch.alloc(256 * sizeof(float)));
  float* second = static_cast<float*>(scratch.alloc(256 * sizeof(float)));
  float* plane = static_cast<float*>(scratch.alloc(static_cast<int64_t>(W) * H * 4 + 4));
  if (!first || !second || !plane) return 0;

  const int vl = ClampInt(vibrancyLevel, 0, 200);
  int32_t black = 0;
  if (vibrancyOn) {
    const float B0 = static_cast<float>(block->blackLevel[0][vl]);
    black = static_cast<int32_t>(B0 + (static_cast<float>(block->blackLevel[t][vl]) - B0) *
                                          tintScale);
  }
  const int32_t b16 = black * 256;
  const float W0 = static_cast<float>(block->whiteLevel[0] * 256);
  const int32_t w16 = static_cast<int32_t>(
      W0 + (static_cast<float>(block->whiteLevel[t] * 256) - W0) * tintScale);
  const int32_t s16 = block->staticWhite * 256;

  if (autoStrength)
    *strength = getAutoStrength(block, 0, aggressiveness, tintOn, tintMode, tintScale,
                                maxStrength, minStrength);

  int r;
  if (curveKind == 6)
    r = s_vfsp_dual_cor11_univ_1a(first, second, 4, 1, 100, 0.0f, 3, 0.6f, 256);
  else if (curveKind == 18)
    r = s_vfsp_dual_cor20_univ_1a(first, second, 12, *strength, contrastAmount, 256);
  else
    r = s_vfsp_dual_cor5_univ_1a(first, second, 12, 1, *strength, contrastAmount, 256);
  if (!r) return 0;

  const bool tintApplies = tintOn && block->tintDetected[mode] != 0;
  float gains[3];
  int32_t kc[3];
  TintFactors(block, mode, tintScale, gains, kc);
  auto gained = [&](int64_t v[3], const uint16_t* px[3]) {
    for (int c = 0; c < 3; ++c) v[c] = (static_cast<int64_t>(*px[c]) - s16) * kc[c] / 1000;
    Compress<int64_t>(v, 65536, 65535);
    for (int c = 0; c < 3; ++c) v[c] = v[c] < 0 ? 0 : (v[c] > 65280 ? 65280 : v[c]);
  };

  if (vibrancyLevel == 0) {
    if (tintApplies) {
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
          const size_t o = static_cast<size_t>(y) * stride + static_cast<size_t>(x) * step;
          const uint16_t* px[3] = {R + o, G + o, B + o};
          int64_t v[3];
          gained(v, px);
          R[o] = static_cast<uint16_t>(v[0]);
          G[o] = static_cast<uint16_t>(v[1]);
          B[o] = static_cast<uint16_t>(v[2]);
        }
    }
    if (vibrancyOn || dynamicRangeOn) {
      LumivoImageData v8{1, 3, W, H, view->rowStride, view->pixelStep, view->red, view->green,
                         view->blue};
      s_appl_vibr_dynr_v7___adpt(&v8, block, dynamicRangeOn != 0, vibrancyOn != 0);
    }
  } else {
    const int64_t D = dynamicRangeOn ? LevelsFactor(65280.0f, w16, b16) : 1000;
    auto level = [&](int64_t x) -> uint16_t {
      if (x < -999) return 0;
      if (x > 65280999) return 65280;
      return static_cast<uint16_t>(x / 1000);
    };
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        const size_t o = static_cast<size_t>(y) * stride + static_cast<size_t>(x) * step;
        if (tintApplies) {
          const uint16_t* px[3] = {R + o, G + o, B + o};
          int64_t v[3];
          gained(v, px);
          R[o] = level((v[0] - b16) * D);
          G[o] = level((v[1] - b16) * D);
          B[o] = level((v[2] - b16) * D);
        } else {
          R[o] = level((static_cast<int64_t>(R[o]) - b16 - s16) * D);
          G[o] = level((static_cast<int64_t>(G[o]) - b16 - s16) * D);
          B[o] = level((static_cast<int64_t>(B[o]) - b16 - s16) * D);
        }
      }
  }
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      const size_t o = static_cast<size_t>(y) * stride + static_cast<size_t>(x) * step;
      uint16_t m = R[o] > G[o] ? R[o] : G[o];
      if (B[o] > m) m = B[o];
      plane[static_cast<size_t>(y) * W + x] = static_cast<float>(m);
    }

  if (Progress(progress, context, 1)) return 0;

  if (contrastOn && block->contrastReady && block->contrastPlane) {
    if (!(biasCurve == BIAS_SKIP_EXPOSURE && blendForce == 0)) {
      int16_t* resampled =
          static_cast<int16_t*>(malloc(static_cast<size_t>(W) * (H + 1) * 2 + 16));
      if (!resampled) return 0;
      ScaleContrast16(block->contrastPlane, resampled, W, H, W, contrastScale, xOffset, yOffset,
                      block->analysedWidth, block->analysedHeight, block->analysedStride,
                      totalWidth, totalHeight);
      const int64_t lo = block->contrastLow, hi = block->contrastHigh;
      for (size_t k = 0; k < static_cast<size_t>(W) * H; ++k) {
        const float tw = BlendWeight(resampled[k], lo, hi);
        const float M = plane[k];
        const int i = static_cast<int>(M) / 256;
        float v = M * (tw * first[i] + (1.0f - tw) * second[i]);
        plane[k] = v < 0.0f ? 0.0f : (v > 65280.0f ? 65280.0f : v);
      }
      free(resampled);
    }
  } else {
    for (size_t k = 0; k < static_cast<size_t>(W) * H; ++k) {
      const float M = plane[k];
      const float v = M * first[static_cast<int>(M) / 256];
      plane[k] = v < 0.0f ? 0.0f : (v > 65280.0f ? 65280.0f : v);
    }
  }

  if (Progress(progress, context, 2)) return 0;
  if (Progress(progress, context, 3)) return 0;

  if (biasCurve == BIAS_NONE) {
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        const size_t o = static_cast<size_t>(y) * stride + static_cast<size_t>(x) * step;
        const float M = plane[static_cast<size_t>(y) * W + x];
        int mx = R[o] > G[o] ? R[o] : G[o];
        if (B[o] > mx) mx = B[o];
        const float f = (M == 0.0f || mx == 0) ? 0.0f : M / static_cast<float>(mx);
        uint16_t* px[3] = {R + o, G + o, B + o};
        for (int c = 0; c < 3; ++c) {
          const int64_t v = static_cast<int64_t>(static_cast<float>(*px[c]) * f);
          *px[c] = static_cast<uint16_t>(v < 0 ? 0 : (v > 65280 ? 65280 : v));
        }
      }
  } else if (biasCurve != BIAS_SKIP_EXPOSURE) {
    Bias16S(R, G, B, plane, W, H, step, stride, biasCurve, biasScale);
  }

  if (Progress(progress, context, 4)) return 0;
  if (skinOn) sdf_modi_skin_ia16(R, G, B, H, W, step, stride, skinStrength);

  if (Progress(progress, context, 5)) return 0;
  if (dcfOn)
    DCF_correction16(dcfMode, dcfStrength, lightDiffusionOn, lightDiffusionStrength, R, G, B, W,
                     H, step, stride);
  else if (lightDiffusionOn)
    LightDiffusion16(lightDiffusionStrength, R, G, B, W, H, step, stride);

  if (Progress(progress, context, 6)) return 0;
  return 1;
}

}  // namespace

int32_t ApplyImageUnifiedParam16(
    LumivoImageTransfer* view, const LUMIVOIMAGEBLOB* blob, LVIMAGEPARAM* block, int32_t xOffset,
    int32_t yOffset, float contrastScale, int32_t runMode, int32_t tintOn,
    TINTCORRECTION tintMode, float tintScale, int32_t vibrancyOn, int32_t vibrancyLevel,
    int32_t blackEnhancement, int32_t autoStrength, AGGRESSIVENESS aggressiveness,
    int32_t maxStrength, int32_t minStrength, int32_t* strength, int32_t contrastOn,
    float contrastAmount, int32_t blendForce, float sharpenScale, int32_t skinOn,
    SKINTONEVERSION skinVersion, float skinStrength, int32_t dcfOn, DCFMODE dcfMode,
    float dcfStrength, int32_t lightDiffusionOn, float lightDiffusionStrength, int32_t curveKind,
    BIASCURVE biasCurve, float biasScale, int32_t highlightAmount, int32_t highlightOn,
    int32_t dynamicRangeOn, LMVProgressProc progress, void* context) {
  // Called directly, the view reaches the right and bottom edges of its image.
  return ApplyUnified16Impl(
      xOffset + view->width, yOffset + view->height, view, blob, block, xOffset, yOffset,
      contrastScale, runMode, tintOn, tintMode, tintScale, vibrancyOn, vibrancyLevel,
      blackEnhancement, autoStrength, aggressiveness, maxStrength, minStrength, strength,
      contrastOn, contrastAmount, blendForce, sharpenScale, skinOn, skinVersion, skinStrength,
      dcfOn, dcfMode, dcfStrength, lightDiffusionOn, lightDiffusionStrength, curveKind, biasCurve,
      biasScale, highlightAmount, highlightOn, dynamicRangeOn, progress, context);
}

namespace {
// Bytes of image rows one strip of the quadrant apply covers: with its planes it stays well
// inside a core's second-level cache.
const int64_t kStripBytes = 384 * 1024;
}  // namespace

void* thread_start(void* quadrantBlock) {
  ApplyQuadrantBlock* q = static_cast<ApplyQuadrantBlock*>(quadrantBlock);
  LumivoImageTransfer v{};
  v.bitDepth = q->bitDepth;
  v.rowStride = q->rowStride;
  v.pixelStep = q->pixelStep;
  v.width = q->width;
  v.height = q->height;
  const ptrdiff_t move = static_cast<ptrdiff_t>(q->xOffset) * q->pixelStep +
                         static_cast<ptrdiff_t>(q->yOffset) * q->rowStride;
  v.red = q->red + move;
  v.green = q->green + move;
  v.blue = q->blue + move;
  int32_t strength = q->strength;
  const int32_t kind = CurveKindOfContrastMode(q->contrastMode);
  int32_t r = 1;  // nothing to do for depths other than 8 and 16 bits
  if (q->bitDepth == 0 || q->bitDepth == 1) {
    // Every stage of the quadrant apply treats a pixel by its position in the whole image alone,
    // so the quadrant is corrected in strips of rows, each through every stage while it is in
    // the processor's cache (the bytes of one call on the whole quadrant); the 16-bit stages'
    // float plane and contrast samples stay a strip's size too.
    const int64_t rowBytes = static_cast<int64_t>(q->width > 0 ? q->width : 1) * (q->pixelStep > 0 ? q->pixelStep : 1);
    int32_t stripRows = static_cast<int32_t>((kStripBytes + rowBytes - 1) / rowBytes);
    if (stripRows < 8) stripRows = 8;
    for (int32_t y = 0; y < q->height && r; y += stripRows) {
      LumivoImageTransfer strip = v;
      strip.height = q->height - y < stripRows ? q->height - y : stripRows;
      const ptrdiff_t down = static_cast<ptrdiff_t>(y) * q->rowStride;
      strip.red = v.red + down;
      strip.green = v.green + down;
      strip.blue = v.blue + down;
      // The two depths' applies take the same settings; the 8-bit one a band count (none) more.
      auto apply = [&](auto impl, auto... tail) {
        return impl(q->totalWidth, q->totalHeight, &strip, nullptr, q->block, q->xOffset, q->yOffset + y,
                    q->contrastScale, q->runMode, q->tintOn, static_cast<TINTCORRECTION>(q->tintMode),
                    q->tintScale, q->vibrancyOn, q->vibrancyLevel, q->blackEnhancement, q->autoStrength,
                    static_cast<AGGRESSIVENESS>(q->aggressiveness), q->maxStrength, 0, &strength, q->contrastOn,
                    q->contrastAmount, q->blendForce, q->sharpenScale, q->skinOn,
                    static_cast<SKINTONEVERSION>(q->skinVersion), q->skinStrength, q->dcfOn,
                    static_cast<DCFMODE>(q->dcfMode), q->dcfStrength, q->lightDiffusionOn,
                    q->lightDiffusionStrength, kind, static_cast<BIASCURVE>(q->biasCurve), q->biasScale,
                    q->highlightAmount, q->highlightOn, q->dynamicRangeOn, tail..., nullptr, nullptr);
      };
      r = q->bitDepth == 1 ? apply(ApplyUnified16Impl) : apply(ApplyUnified8Impl, int32_t{0});
    }
  }
  q->result = r ? 0 : -1;
  return nullptr;
}

int32_t ApplyImageParamMT(
    LumivoImageTransfer* view, LVIMAGEPARAM* block, float contrastScale, int32_t tintOn,
    int32_t tintMode, float tintScale, int32_t vibrancyOn, int32_t vibrancyLevel,
    int32_t autoStrength, int32_t aggressiveness, int32_t maxStrength, int32_t strength,
    int32_t contrastOn, float contrastAmount, int32_t contrastMode, int32_t blackEnhancement,
    int32_t biasCurve, float biasScale, int32_t highlightAmount, int32_t highlightOn,
    int32_t blendForce, float sharpenScale, int32_t skinOn, int32_t skinVersion,
    float skinStrength, int32_t dcfOn, int32_t dcfMode, float dcfStrength,
    int32_t lightDiffusionOn, float lightDiffusionStrength, int32_t dynamicRangeOn,
    int32_t threadCount) {
  if (!view || !block) return -1;
  const int count = threadCount < 2 ? 1 : 4;
  ApplyQuadrantBlock* blocks =
      static_cast<ApplyQuadrantBlock*>(calloc(count, sizeof(ApplyQuadrantBlock)));
  if (!blocks) return -1;
  const int32_t W = view->width, H = view->height;
  const int32_t hw = W / 2, hh = H / 2;
  for (int k = 0; k < count; ++k) {
    ApplyQuadrantBlock& q = blocks[k];
    q.quadrant = k + 1;
    q.bitDepth = view->bitDepth;
    if (count == 1) {
      q.width = W;
      q.height = H;
    } else {
      q.xOffset = (k % 2) * hw;
      q.yOffset = (k / 2) * hh;
      q.width = k % 2 == 0 ? hw : W - hw;
      q.height = k < 2 ? hh : H - hh;
    }
    q.totalWidth = W;
    q.totalHeight = H;
    q.rowStride = view->rowStride;
    q.pixelStep = view->pixelStep;
    q.red = view->red;
    q.green = view->green;
    q.blue = view->blue;
    q.block = block;
    q.runMode = count == 1 ? 1 : 2;
    q.contrastScale = contrastScale;
    q.tintOn = tintOn;
    q.tintMode = tintMode;
    q.tintScale = tintScale;
    q.vibrancyOn = vibrancyOn;
    q.vibrancyLevel = vibrancyLevel;
    q.autoStrength = autoStrength;
    q.aggressiveness = aggressiveness;
    q.maxStrength = maxStrength;
    q.strength = strength;
    q.contrastOn = contrastOn;
    q.contrastAmount = contrastAmount;
    q.contrastMode = contrastMode;
    q.blackEnhancement = blackEnhancement;
    q.biasCurve = biasCurve;
    q.biasScale = biasScale;
    q.highlightAmount = highlightAmount;
    q.highlightOn = highlightOn ? 1 : 0;
    q.blendForce = blendForce;
    q.sharpenScale = sharpenScale;
    q.skinOn = skinOn;
    q.skinVersion = skinVersion;
    q.skinStrength = skinStrength;
    q.dcfOn = dcfOn;
    q.dcfMode = dcfMode;
    q.dcfStrength = dcfStrength;
    q.lightDiffusionOn = lightDiffusionOn;
    q.lightDiffusionStrength = lightDiffusionStrength;
    q.dynamicRangeOn = dynamicRangeOn;
    q.result = 999;
  }
  // The colour tables are built before any quadrant reads them.
  ReravidInit8();
  if (count == 1) {
    thread_start(&blocks[0]);
    const int32_t r = blocks[0].result;
    free(blocks);
    return r;
  }
  int started = 0;
  for (; started < count; ++started)
    if (LmvCreateThread(&blocks[started].thread, thread_start, &blocks[started]) != 0) break;
  for (int k = 0; k < started; ++k) pthread_join(blocks[k].thread, nullptr);
  if (started < count) {
    free(blocks);
    return -2;
  }
  int32_t result = 0;
  for (int k = 0; k < count && result == 0; ++k) result = blocks[k].result;
  free(blocks);
  return result;
}
