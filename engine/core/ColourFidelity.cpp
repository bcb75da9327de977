#include "core/ColourFidelity.h"

#include <math.h>
#include <string.h>

#include <atomic>

#include "core/WorkerThread.h"
#include "range/Avx2Pixels.h"

namespace {

// The 16-pixel form (planar loads and stores) or its per-pixel twin; the same bits either way.
std::atomic<bool> g_vectorPath{false};
// The blocks' sums by 16-bit dot products where the processor has them; the same bits either way.
std::atomic<bool> g_dotPath{true};

// One table's coefficients split for 16-bit dot products: each row holds seven pairs of 16-bit
// coefficients and the constant. The pairs go against pairs of 16-bit terms, (dRGB, 0),
// (dRG, 32 dRG), (dRB, 32 dRB), (dR, 1024 dR), (dGB, 32 dGB), (dG, 1024 dG), (dB, 1024 dB), every
// term below 2^15; a coefficient k of a product term becomes (k mod 32, k >> 5) and one of a
// single offset (k mod 1024, k >> 10), so that the pairs' sums are the table's own products,
// term by term, and the 32-bit sum wraps as the plain form's does.
struct DotTable {
  bool ok = false;
  int32_t coeffs[12288];
  void Build(const s_ReravidCoeffs* T) {
    ok = T->nR == 8 && T->nG == 8 && T->nB == 8;
    static const int kShift[8] = {0, 5, 5, 10, 5, 10, 10, 0};
    for (int i = 0; i < 12288 && ok; ++i) {
      const int t = i % 8;
      const int64_t k = T->coeffs[i];
      if (t == 7) {
        coeffs[i] = T->coeffs[i];
        continue;
      }
      const int64_t high = t == 0 ? 0 : (k >> kShift[t]);
      const int64_t low = k - high * (int64_t{1} << kShift[t]);
      ok = low >= -32768 && low <= 32767 && high >= -32768 && high <= 32767;
      coeffs[i] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(low)) |
                                       static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16);
    }
  }
};

// Derived tables: one set of search tables serves all three coefficient tables (same knots),
// and the double forms of the 16-bit stages. Built once, on first use, safely against
// concurrent first uses; read-only afterwards.
struct Derived {
  uint8_t searchR[256], searchG[256], searchB[256];
  s_ReravidCoeffsFloat full, vivid, diffusion;
  DotTable dotFull, dotVivid, dotDiffusion;
  Derived() {
    dotFull.Build(&coeffs_full);
    dotVivid.Build(&coeffs_vivid);
    dotDiffusion.Build(&coeffs_diffusion);
    BuildSearch(coeffs_full.redKnots, coeffs_full.nR, searchR);
    BuildSearch(coeffs_full.greenKnots, coeffs_full.nG, searchG);
    BuildSearch(coeffs_full.blueKnots, coeffs_full.nB, searchB);
    convert_fixed_to_float(&coeffs_full, &full);
    convert_fixed_to_float(&coeffs_vivid, &vivid);
    convert_fixed_to_float(&coeffs_diffusion, &diffusion);
  }
  static void BuildSearch(const uint8_t* k, int n, uint8_t* table) {
    for (int cell = 0; cell < n; ++cell)
      for (int v = k[cell]; v < k[cell + 1]; ++v) table[v] = static_cast<uint8_t>(cell);
    table[k[n]] = static_cast<uint8_t>(n - 1);
  }
};

// Knots every 32 values up to 255 on each axis: the cell of v is then v >> 5 and its offset
// v & 31 (255 lies in the last cell at offset 31).
bool CellsOf32(const s_ReravidCoeffs* T) {
  if (T->nR != 8 || T->nG != 8 || T->nB != 8) return false;
  for (int k = 0; k < 9; ++k) {
    const int knot = k == 8 ? 255 : 32 * k;
    if (T->redKnots[k] != knot || T->greenKnots[k] != knot || T->blueKnots[k] != knot) return false;
  }
  return true;
}

const Derived& Tables() {
  static const Derived* d = new Derived();  // lives for the process; no destruction order issue
  return *d;
}

// The dot-product form of a table, if it has one.
const int32_t* DotCoeffs(const s_ReravidCoeffs* T, const Derived& d) {
  const DotTable* dot = T == &coeffs_full ? &d.dotFull
                        : T == &coeffs_vivid ? &d.dotVivid
                        : T == &coeffs_diffusion ? &d.dotDiffusion : nullptr;
  return dot && dot->ok ? dot->coeffs : nullptr;
}

inline void Eval8(const s_ReravidCoeffs* T, const Derived& d, int R, int G, int B, int out[3]) {
  const int iR = d.searchR[R], iG = d.searchG[G], iB = d.searchB[B];
  const int32_t dR = R - T->redKnots[iR], dG = G - T->greenKnots[iG], dB = B - T->blueKnots[iB];
  const int m = (iR * T->nG + iG) * T->nB + iB;
  const int32_t terms[8] = {dR * dG * dB, dR * dG, dR * dB, dR, dG * dB, dG, dB, 1};
  for (int c = 0; c < 3; ++c) {
    const int32_t* k = T->coeffs + c * 4096 + m * 8;
    // The tables keep every partial sum within 32 bits (checked by their generator).
    uint32_t sum = 0;
    for (int t = 0; t < 8; ++t) sum += static_cast<uint32_t>(k[t]) * static_cast<uint32_t>(terms[t]);
    out[c] = static_cast<int32_t>(sum) >> 22;
  }
}

inline int Clamp8(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

template <typename Round>
void PassRow8(uint8_t* r, uint8_t* g, uint8_t* b, int32_t from, int32_t to, int32_t step,
              const s_ReravidCoeffs* T, const Derived& d, float s, Round round) {
  for (int32_t x = from; x < to; ++x) {
    const size_t o = static_cast<size_t>(x) * step;
    uint8_t* p[3] = {r + o, g + o, b + o};
    const int in[3] = {*p[0], *p[1], *p[2]};
    int f[3];
    Eval8(T, d, in[0], in[1], in[2], f);
    for (int c = 0; c < 3; ++c) *p[c] = static_cast<uint8_t>(Clamp8(round(in[c], f[c], s)));
  }
}

// Round to nearest, ties to even, of a value in 0..255: adding and taking away 1.5 * 2^23 leaves
// the integer the default rounding mode chooses (exactly what nearbyintf gives there).
inline int RoundEven255(float v) {
  // Without value-changing optimisations the compiler keeps both roundings of this sum.
  const float r = (v + 12582912.0f) - 12582912.0f;
  return static_cast<int>(r);
}

// The block path's evaluation and rounding for one pixel (cell v >> 5, offset v & 31; the
// blend rounded to nearest, ties to even). The 16-pixel form runs exactly this per lane. The
// tables keep every 32-bit sum in range (their generator checks all 2^24 inputs).
inline void BlockPixel(const s_ReravidCoeffs* T, float s, int in[3]) {
  const int32_t dR = in[0] & 31, dG = in[1] & 31, dB = in[2] & 31;
  const int m = (in[0] >> 5) * 64 + (in[1] >> 5) * 8 + (in[2] >> 5);
  const int32_t dRG = dR * dG, dRB = dR * dB, dGB = dG * dB, dRGB = dRG * dB;
  int out[3];
  for (int c = 0; c < 3; ++c) {
    const int32_t* k = T->coeffs + c * 4096 + m * 8;
    const uint32_t sum = static_cast<uint32_t>(k[0]) * dRGB + static_cast<uint32_t>(k[1]) * dRG +
                         static_cast<uint32_t>(k[2]) * dRB + static_cast<uint32_t>(k[3]) * dR +
                         static_cast<uint32_t>(k[4]) * dGB + static_cast<uint32_t>(k[5]) * dG +
                         static_cast<uint32_t>(k[6]) * dB + static_cast<uint32_t>(k[7]);
    const int f = static_cast<int32_t>(sum) >> 22;
    float v = static_cast<float>(in[c]) + 2.0f * (s * static_cast<float>(f - in[c]));
    // A NaN (an infinite strength against no difference) as 0, which its conversion gave.
    v = v >= 0.0f ? (v > 255.0f ? 255.0f : v) : 0.0f;
    out[c] = RoundEven255(v);
  }
  for (int c = 0; c < 3; ++c) in[c] = out[c];
}

#if LMV_CORE_HAVE_AVX2_KERNELS
// Within each 128-bit half, rows become columns: v[i] lane j <- v[j] lane i (i, j < 4).
LMV_TARGET_AVX2 inline void Transpose4x4Halves(__m256i v[4]) {
  const __m256i a0 = _mm256_unpacklo_epi32(v[0], v[1]), a1 = _mm256_unpackhi_epi32(v[0], v[1]);
  const __m256i a2 = _mm256_unpacklo_epi32(v[2], v[3]), a3 = _mm256_unpackhi_epi32(v[2], v[3]);
  v[0] = _mm256_unpacklo_epi64(a0, a2);
  v[1] = _mm256_unpackhi_epi64(a0, a2);
  v[2] = _mm256_unpacklo_epi64(a1, a3);
  v[3] = _mm256_unpackhi_epi64(a1, a3);
}

// The table polynomial of one channel of eight pixels (terms dRGB, dRG, dRB, dR, dGB, dG, dB, 1
// against coefficients K[0..7]), wrapping modulo 2^32 as the scalar form's unsigned sums
// (addition and multiplication modulo 2^32 do not depend on the grouping), shifted to the table
// colour.
LMV_TARGET_AVX2 __attribute__((always_inline)) inline __m256i TableColour(
    const __m256i K[8], __m256i dRGB, __m256i dRG, __m256i dRB, __m256i dR, __m256i dGB,
    __m256i dG, __m256i dB) {
  const __m256i s01 = _mm256_add_epi32(_mm256_mullo_epi32(K[0], dRGB), _mm256_mullo_epi32(K[1], dRG));
  const __m256i s23 = _mm256_add_epi32(_mm256_mullo_epi32(K[2], dRB), _mm256_mullo_epi32(K[3], dR));
  const __m256i s45 = _mm256_add_epi32(_mm256_mullo_epi32(K[4], dGB), _mm256_mullo_epi32(K[5], dG));
  const __m256i s67 = _mm256_add_epi32(_mm256_mullo_epi32(K[6], dB), K[7]);
  const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(s01, s23), _mm256_add_epi32(s45, s67));
  return _mm256_srai_epi32(sum, 22);
}

// acc + the pairwise products of the 16-bit halves of a and b, wrapping modulo 2^32. Written
// out because the compiler would only accept the intrinsic in functions built for the extension,
// and the kernel is one function for both forms; it runs only where the processor has it.
LMV_TARGET_AVX2 __attribute__((always_inline)) inline __m256i DotWords(__m256i acc, __m256i a,
                                                                      __m256i b) {
  asm("%{vex%} vpdpwssd %2, %1, %0" : "+x"(acc) : "x"(a), "x"(b));
  return acc;
}

// TableColour by dot products: X the paired terms, K the paired coefficients and the constant
// (see DotTable).
LMV_TARGET_AVX2 __attribute__((always_inline)) inline __m256i DotTableColour(const __m256i K[8],
                                                                            const __m256i X[7]) {
  __m256i sum = K[7];
#pragma GCC unroll 7
  for (int t = 0; t < 7; ++t) sum = DotWords(sum, K[t], X[t]);
  return _mm256_srai_epi32(sum, 22);
}

// How a vector run blends, each the scalar form's steps: kGeneral and kPlain the block path's
// rounding to nearest, kTruncate the per-pixel path's truncation (the last columns of a row).
enum BlendKind { kGeneral, kPlain, kTruncate };

// The blend in + 2 * (s * (f - in)), clamped to 0..255 and rounded, in the scalar form's single
// precision steps.
// kPlain (strengths 0 and 2^-64 <= |s| <= 2^20): the doubling moves into the strength, since
// 2 * (s * d) and (2 * s) * d round alike for every d the sums give (|d| < 2^10: no overflow,
// no subnormal); |v| stays below 2^31, so the conversion is exact and the saturating packs of
// the store clamp as the comparisons would (the bounds are integers, so clamping before or after
// rounding gives the same integer). vs then holds 2 * s.
// Otherwise: max/min keep the scalar clamp's choice for every value (their operand order takes
// a NaN to 0, as BlockPixel does), and the lanes go to the store as the clamp left them.
// Either way the conversion under the current rounding mode equals adding and taking away
// 1.5 * 2^23 before truncating, for every value in 0..255.
// kTruncate (the strengths of kPlain): in + truncate((f - in) * s * 2), the product doubled in
// the strength as above, clamped by the store's packs as the integer clamp would.
template <int kBlend>
LMV_TARGET_AVX2 __attribute__((always_inline)) inline __m256i Blend(__m256i f, __m256i in,
                                                                   __m256 vs) {
  const __m256 diff = _mm256_cvtepi32_ps(_mm256_sub_epi32(f, in));
  if (kBlend == kTruncate) return _mm256_add_epi32(in, _mm256_cvttps_epi32(_mm256_mul_ps(vs, diff)));
  const __m256 inF = _mm256_cvtepi32_ps(in);
  if (kBlend == kPlain) return _mm256_cvtps_epi32(_mm256_add_ps(inF, _mm256_mul_ps(vs, diff)));
  const __m256 scaled = _mm256_mul_ps(vs, diff);
  __m256 v = _mm256_add_ps(inF, _mm256_add_ps(scaled, scaled));
  v = _mm256_max_ps(v, _mm256_setzero_ps());
  v = _mm256_min_ps(_mm256_set1_ps(255.0f), v);
  return _mm256_cvtps_epi32(v);
}

// Stores eight pixels of three or four bytes that hold the three channels at distinct offsets:
// lanes saturated to bytes by packs, then one byte shuffle puts each in its place (a fourth byte
// is kept). Only the eight pixels' bytes are read and written: four-byte pixels whose channels
// are bytes 0..2 from the lowest go as two halves of 16, the upper one from byte 15, as in
// Pixels8 (their fourth byte may lie on either side of the channels).
class PackedStore {
 public:
  LMV_TARGET_AVX2 PackedStore(uint8_t* r, uint8_t* g, uint8_t* b, int32_t step) {
    const PixelLayout layout(r, g, b, step);
    const ptrdiff_t* o = layout.offset;
    base_ = layout.base;
    step_ = step;
    upper_ = step == 4 && o[0] != 3 && o[1] != 3 && o[2] != 3 ? 15 : 16;
    // After the packs each half holds channel c of its four pixels at bytes 4c..4c+3; a half
    // writes four pixels, the upper one from byte upper_ of the eight. Made for every run of a
    // row, so without divisions.
    alignas(32) int8_t pick[32], keep[32];
    memset(pick, -128, sizeof pick);
    memset(keep, -1, sizeof keep);
    for (int h = 0; h < 2; ++h)
      for (int p = 0; p < 4; ++p)
        for (int c = 0; c < 3; ++c) {
          const ptrdiff_t k = (h ? 32 - upper_ : 0) + p * step + o[c];
          pick[k] = static_cast<int8_t>(4 * c + p);
          keep[k] = 0;
        }
    pick_ = _mm256_load_si256(reinterpret_cast<const __m256i*>(pick));
    keep_ = _mm256_load_si256(reinterpret_cast<const __m256i*>(keep));
  }

  LMV_TARGET_AVX2 __attribute__((always_inline)) void Store(int32_t i, const __m256i in[3]) const {
    const __m256i rg = _mm256_packs_epi32(in[0], in[1]), bb = _mm256_packs_epi32(in[2], in[2]);
    const __m256i bytes = _mm256_shuffle_epi8(_mm256_packus_epi16(rg, bb), pick_);
    uint8_t* p = base_ + static_cast<size_t>(i) * step_;
    if (step_ == 3) {
      // Twelve bytes per half: together, then written as 16 + 8 (never a byte past them).
      const __m256i words =
          _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(words));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), _mm256_extracti128_si256(words, 1));
    } else {
      __m128i* lower = reinterpret_cast<__m128i*>(p);
      __m128i* upper = reinterpret_cast<__m128i*>(p + upper_);
      const __m256i old = _mm256_loadu2_m128i(upper, lower);
      _mm256_storeu2_m128i(upper, lower, _mm256_or_si256(_mm256_and_si256(old, keep_), bytes));
    }
  }

 private:
  uint8_t* base_ = nullptr;
  int32_t step_ = 0;
  int32_t upper_ = 16;  // four-byte pixels: the byte where the upper half's four pixels are read from
  __m256i pick_, keep_;
};

// BlockPixel (or, kTruncate, the per-pixel path with truncation) on the first n - n % 8 pixels
// of a run, eight at a time: the scalar form's integer sums and single-precision blend (see
// Blend). Returns the pixels done.
template <int kBlend, bool kDot>
LMV_TARGET_AVX2 int32_t BlockRun(const s_ReravidCoeffs* T, const int32_t* dot, float s,
                                 uint8_t* pr, uint8_t* pg, uint8_t* pb, int32_t step, int32_t n) {
  const __m256i m31 = _mm256_set1_epi32(31);
  const __m256 vs = _mm256_set1_ps(kBlend != kGeneral ? 2.0f * s : s);
  const int32_t done = n - n % 8;
  const Pixels8 io(pr, pg, pb, step);
  const PackedStore packed(pr, pg, pb, step);
  const int32_t* coeffs = kDot ? dot : T->coeffs;
  const int32_t* tables[3] = {coeffs, coeffs + 4096, coeffs + 8192};
  for (int32_t i = 0; i < done; i += 8) {
    __m256i C[3], out[3];
    io.Load(i, C);
    const __m256i dR = _mm256_and_si256(C[0], m31), dG = _mm256_and_si256(C[1], m31),
                  dB = _mm256_and_si256(C[2], m31);
    // Cell offsets (cell * 8): (R >> 5) * 512 + (G >> 5) * 64 + (B >> 5) * 8.
    const __m256i idx = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_slli_epi32(_mm256_srli_epi32(C[0], 5), 9),
                         _mm256_slli_epi32(_mm256_srli_epi32(C[1], 5), 6)),
        _mm256_slli_epi32(_mm256_srli_epi32(C[2], 5), 3));
    // Offsets below 32 in each lane: the products stay below 2^15, so the 16-bit multiply gives
    // them whole (the high halves multiply zeros).
    const __m256i dRG = _mm256_mullo_epi16(dR, dG), dRB = _mm256_mullo_epi16(dR, dB),
                  dGB = _mm256_mullo_epi16(dG, dB);
    const __m256i dRGB = _mm256_mullo_epi16(dRG, dB);
    __m256i X[7];
    if (kDot) {
      // Each term beside itself times 32 or 1024 in the high half (below 2^15 either way).
      const __m256i by32 = _mm256_set1_epi32(1 + (32 << 16)), by1024 = _mm256_set1_epi32(1 + (1024 << 16));
      X[0] = dRGB;
      X[1] = _mm256_mullo_epi32(dRG, by32);
      X[2] = _mm256_mullo_epi32(dRB, by32);
      X[3] = _mm256_mullo_epi32(dR, by1024);
      X[4] = _mm256_mullo_epi32(dGB, by32);
      X[5] = _mm256_mullo_epi32(dG, by1024);
      X[6] = _mm256_mullo_epi32(dB, by1024);
    }
    const int32_t first = _mm_cvtsi128_si32(_mm256_castsi256_si128(idx));
    const bool oneCell =
        _mm256_movemask_epi8(_mm256_cmpeq_epi32(idx, _mm256_set1_epi32(first))) == -1;
    if (oneCell) {
      // Smooth areas: all eight pixels in one cell, each coefficient one broadcast.
#pragma GCC unroll 3
      for (int c = 0; c < 3; ++c) {
        __m256i K[8];
#pragma GCC unroll 8
        for (int t = 0; t < 8; ++t) K[t] = _mm256_set1_epi32(tables[c][first + t]);
        const __m256i f = kDot ? DotTableColour(K, X) : TableColour(K, dRGB, dRG, dRB, dR, dGB, dG, dB);
        out[c] = Blend<kBlend>(f, C[c], vs);
      }
    } else {
      alignas(32) int32_t cells[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(cells), idx);
#pragma GCC unroll 3
      for (int c = 0; c < 3; ++c) {
        const int32_t* k = tables[c];
        // Each pixel's eight coefficients are one row of the table: rows j and j + 4 share a
        // vector (the halves go in with the loads), so only transposes within the halves remain.
        __m256i K[8];
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
          K[j] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(k + cells[j + 4]),
                                     reinterpret_cast<const __m128i*>(k + cells[j]));
          K[j + 4] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(k + cells[j + 4] + 4),
                                         reinterpret_cast<const __m128i*>(k + cells[j] + 4));
        }
        Transpose4x4Halves(K);
        Transpose4x4Halves(K + 4);
        const __m256i f = kDot ? DotTableColour(K, X) : TableColour(K, dRGB, dRG, dRB, dR, dGB, dG, dB);
        out[c] = Blend<kBlend>(f, C[c], vs);
      }
    }
    if (kBlend != kGeneral)
      packed.Store(i, out);
    else
      io.Store(i, out);
  }
  return done;
}

// The strengths whose blends need no clamping before the store and may double the strength.
bool PlainStrength(float s) {
  const float a = fabsf(s);
  return s == 0.0f || (a >= 0x1p-64f && a <= 0x1p20f);
}

bool HaveDotWords() {
#if defined(__clang__) && __clang_major__ < 15
  // clang before 15 does not know the feature's name; such a build (the fuzz harnesses') takes
  // the path without dot products, which gives the same results.
  return false;
#else
  static const bool have = __builtin_cpu_supports("avxvnni") != 0;
  return have;
#endif
}

// The table's dot-product form where the processor and the switch allow it.
const int32_t* DotFor(const s_ReravidCoeffs* T, const Derived& d) {
  return g_dotPath.load() && HaveDotWords() ? DotCoeffs(T, d) : nullptr;
}

// The block path's pixels of a run; returns the pixels done.
LMV_TARGET_AVX2 int32_t BlockRunAvx2(const s_ReravidCoeffs* T, const int32_t* dot, float s,
                                     uint8_t* pr, uint8_t* pg, uint8_t* pb, int32_t step,
                                     int32_t n) {
  if (PlainStrength(s) && PixelLayout(pr, pg, pb, step).interleaved)
    return dot ? BlockRun<kPlain, true>(T, dot, s, pr, pg, pb, step, n)
               : BlockRun<kPlain, false>(T, dot, s, pr, pg, pb, step, n);
  return dot ? BlockRun<kGeneral, true>(T, dot, s, pr, pg, pb, step, n)
             : BlockRun<kGeneral, false>(T, dot, s, pr, pg, pb, step, n);
}

// The truncating per-pixel path's pixels of a run where the vector form applies (table cells of
// 32 values, as the search tables find them); returns the pixels done, perhaps none.
LMV_TARGET_AVX2 int32_t TruncateRunAvx2(const s_ReravidCoeffs* T, const int32_t* dot, float s,
                                        uint8_t* pr, uint8_t* pg, uint8_t* pb, int32_t step,
                                        int32_t n) {
  if (!CellsOf32(T) || !PlainStrength(s) || !PixelLayout(pr, pg, pb, step).interleaved) return 0;
  return dot ? BlockRun<kTruncate, true>(T, dot, s, pr, pg, pb, step, n)
             : BlockRun<kTruncate, false>(T, dot, s, pr, pg, pb, step, n);
}
#endif

#if LMV_CORE_HAVE_AVX512_KERNELS
// Sixteen interleaved pixels of 3 or 4 bytes moved between memory and 32-bit lanes by byte
// permutes. Loads and stores are masked to the channels' bytes of the pixels asked for, so
// nothing else is read or written: a fourth byte keeps its value, no byte past the row is
// touched, masked-off bytes cannot fault, and a run's last, shorter block goes the same way.
// Made once per call; every row shares the layout, only the address changes.
class Pixels16 {
 public:
  LMV_TARGET_AVX512 Pixels16(const PixelLayout& layout, int32_t step) : step_(step) {
    alignas(64) int8_t pick[3][64], place[64];
    memset(pick, 0, sizeof pick);
    memset(place, 0, sizeof place);
    channels_ = 0;
    for (int p = 0; p < 16; ++p)
      for (int c = 0; c < 3; ++c) {
        // At most 15 * 4 + 3: the sixteen pixels' channels lie within 64 bytes of the lowest.
        const int k = p * step + static_cast<int>(layout.offset[c]);
        pick[c][4 * p] = static_cast<int8_t>(k);
        // After the packs of Store, 128-bit lane p / 4 holds channel c of its four pixels at
        // bytes 4c..4c+3.
        place[k] = static_cast<int8_t>(16 * (p / 4) + 4 * c + p % 4);
        channels_ |= uint64_t{1} << k;
      }
    for (int c = 0; c < 3; ++c) pick_[c] = _mm512_load_si512(pick[c]);
    place_ = _mm512_load_si512(place);
  }

  // The channel bytes of the first `count` pixels (1..16) from the lowest channel byte.
  LMV_TARGET_AVX512 __attribute__((always_inline)) __mmask64 Bytes(int32_t count) const {
    return count >= 16 ? channels_ : channels_ & ((uint64_t{1} << (count * step_)) - 1);
  }

  // Pixels from p (the lowest channel byte of the first) into lanes (red, green, blue); lanes
  // past the pixels masked in hold zeros.
  LMV_TARGET_AVX512 __attribute__((always_inline)) void Load(const uint8_t* p, __mmask64 bytes,
                                                             __m512i out[3]) const {
    const __m512i raw = _mm512_maskz_loadu_epi8(bytes, p);
    for (int c = 0; c < 3; ++c)
      out[c] = _mm512_maskz_permutexvar_epi8(0x1111111111111111ull, pick_[c], raw);
  }

  // Lanes back into the pixels, saturated to 0..255 by the packs. Sixteen pixels of three
  // bytes go as 32 + 16 bytes: a masked store spans 64, and the next block's load, which
  // overlaps that span, would wait for the store to leave the core instead of taking its bytes.
  LMV_TARGET_AVX512 __attribute__((always_inline)) void Store(uint8_t* p, __mmask64 bytes,
                                                              const __m512i in[3]) const {
    const __m512i rg = _mm512_packs_epi32(in[0], in[1]), bb = _mm512_packs_epi32(in[2], in[2]);
    const __m512i placed = _mm512_permutexvar_epi8(place_, _mm512_packus_epi16(rg, bb));
    if (step_ == 3 && bytes == channels_) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm512_castsi512_si256(placed));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 32), _mm512_extracti32x4_epi32(placed, 2));
    } else {
      _mm512_mask_storeu_epi8(p, bytes, placed);
    }
  }

  int32_t step() const { return step_; }

 private:
  int32_t step_;
  uint64_t channels_;  // bit k: byte k from the lowest channel byte is one of the pixels' channels
  __m512i pick_[3], place_;
};

// acc + the pairwise products of the 16-bit halves of a and b, wrapping modulo 2^32 (see
// DotWords); the second form takes b as one 32-bit value for every lane, read from memory.
LMV_TARGET_AVX512 __attribute__((always_inline)) inline __m512i DotWords16(__m512i acc, __m512i a,
                                                                          __m512i b) {
  asm("vpdpwssd %2, %1, %0" : "+v"(acc) : "v"(a), "v"(b));
  return acc;
}
LMV_TARGET_AVX512 __attribute__((always_inline)) inline __m512i DotWords16(__m512i acc, __m512i a,
                                                                          const int32_t* b) {
  asm("vpdpwssd %2%{1to16%}, %1, %0" : "+v"(acc) : "v"(a), "m"(*b));
  return acc;
}

// The table polynomial of one channel (TableColour, DotTableColour) on sixteen lanes. Terms:
// X the paired terms of the dot-product form, else dRGB, dRG, dRB, dR, dGB, dG, dB.
template <bool kDot>
LMV_TARGET_AVX512 __attribute__((always_inline)) inline __m512i TableColour16(const __m512i K[8],
                                                                             const __m512i X[7]) {
  if (kDot) {
    // Two chains of sums (the order of a wrapping sum does not matter) halve the wait.
    __m512i even = K[7], odd = _mm512_setzero_si512();
    even = DotWords16(even, K[0], X[0]);
    odd = DotWords16(odd, K[1], X[1]);
    even = DotWords16(even, K[2], X[2]);
    odd = DotWords16(odd, K[3], X[3]);
    even = DotWords16(even, K[4], X[4]);
    odd = DotWords16(odd, K[5], X[5]);
    even = DotWords16(even, K[6], X[6]);
    return _mm512_srai_epi32(_mm512_add_epi32(even, odd), 22);
  }
  const __m512i s01 = _mm512_add_epi32(_mm512_mullo_epi32(K[0], X[0]), _mm512_mullo_epi32(K[1], X[1]));
  const __m512i s23 = _mm512_add_epi32(_mm512_mullo_epi32(K[2], X[2]), _mm512_mullo_epi32(K[3], X[3]));
  const __m512i s45 = _mm512_add_epi32(_mm512_mullo_epi32(K[4], X[4]), _mm512_mullo_epi32(K[5], X[5]));
  const __m512i s67 = _mm512_add_epi32(_mm512_mullo_epi32(K[6], X[6]), K[7]);
  return _mm512_srai_epi32(_mm512_add_epi32(_mm512_add_epi32(s01, s23), _mm512_add_epi32(s45, s67)), 22);
}

// The same for sixteen pixels of one cell, its coefficients k[0..7] one broadcast each.
template <bool kDot>
LMV_TARGET_AVX512 __attribute__((always_inline)) inline __m512i CellColour16(const int32_t* k,
                                                                            const __m512i X[7]) {
  if (kDot) {
    __m512i even = _mm512_set1_epi32(k[7]), odd = _mm512_setzero_si512();
    even = DotWords16(even, X[0], k);
    odd = DotWords16(odd, X[1], k + 1);
    even = DotWords16(even, X[2], k + 2);
    odd = DotWords16(odd, X[3], k + 3);
    even = DotWords16(even, X[4], k + 4);
    odd = DotWords16(odd, X[5], k + 5);
    even = DotWords16(even, X[6], k + 6);
    return _mm512_srai_epi32(_mm512_add_epi32(even, odd), 22);
  }
  __m512i K[8];
#pragma GCC unroll 8
  for (int t = 0; t < 8; ++t) K[t] = _mm512_set1_epi32(k[t]);
  return TableColour16<false>(K, X);
}

// Blend (its kinds and steps) on sixteen lanes.
template <int kBlend>
LMV_TARGET_AVX512 __attribute__((always_inline)) inline __m512i Blend16(__m512i f, __m512i in,
                                                                       __m512 vs) {
  const __m512 diff = _mm512_cvtepi32_ps(_mm512_sub_epi32(f, in));
  if (kBlend == kTruncate) return _mm512_add_epi32(in, _mm512_cvttps_epi32(_mm512_mul_ps(vs, diff)));
  const __m512 inF = _mm512_cvtepi32_ps(in);
  if (kBlend == kPlain) return _mm512_cvtps_epi32(_mm512_add_ps(inF, _mm512_mul_ps(vs, diff)));
  const __m512 scaled = _mm512_mul_ps(vs, diff);
  __m512 v = _mm512_add_ps(inF, _mm512_add_ps(scaled, scaled));
  v = _mm512_max_ps(v, _mm512_setzero_ps());
  v = _mm512_min_ps(_mm512_set1_ps(255.0f), v);
  return _mm512_cvtps_epi32(v);
}

// Within each 128-bit lane, rows become columns: v[i] element j <- v[j] element i (i, j < 4).
LMV_TARGET_AVX512 __attribute__((always_inline)) inline void Transpose4x4Lanes(__m512i v[4]) {
  const __m512i a0 = _mm512_unpacklo_epi32(v[0], v[1]), a1 = _mm512_unpackhi_epi32(v[0], v[1]);
  const __m512i a2 = _mm512_unpacklo_epi32(v[2], v[3]), a3 = _mm512_unpackhi_epi32(v[2], v[3]);
  v[0] = _mm512_unpacklo_epi64(a0, a2);
  v[1] = _mm512_unpackhi_epi64(a0, a2);
  v[2] = _mm512_unpacklo_epi64(a1, a3);
  v[3] = _mm512_unpackhi_epi64(a1, a3);
}

// Each lane's cell (lanes of 0..255) as the offset of its row in a channel's table (cell * 8):
// (R >> 5) * 512 + (G >> 5) * 64 + (B >> 5) * 8.
LMV_TARGET_AVX512 __attribute__((always_inline)) inline __m512i CellOffsets16(const __m512i C[3]) {
  return _mm512_add_epi32(_mm512_add_epi32(_mm512_slli_epi32(_mm512_srli_epi32(C[0], 5), 9),
                                           _mm512_slli_epi32(_mm512_srli_epi32(C[1], 5), 6)),
                          _mm512_slli_epi32(_mm512_srli_epi32(C[2], 5), 3));
}

// The terms of the table polynomial of each lane (X of TableColour16).
template <bool kDot>
LMV_TARGET_AVX512 __attribute__((always_inline)) inline void Terms16(const __m512i C[3], __m512i X[7]) {
  const __m512i m31 = _mm512_set1_epi32(31);
  const __m512i dR = _mm512_and_si512(C[0], m31), dG = _mm512_and_si512(C[1], m31),
                dB = _mm512_and_si512(C[2], m31);
  // Offsets below 32: the products stay below 2^15 and the 16-bit multiply gives them whole.
  const __m512i dRG = _mm512_mullo_epi16(dR, dG), dRB = _mm512_mullo_epi16(dR, dB),
                dGB = _mm512_mullo_epi16(dG, dB);
  X[0] = _mm512_mullo_epi16(dRG, dB);
  if (kDot) {
    // Each term beside itself times 32 or 1024 in the high half (below 2^15 either way).
    X[1] = _mm512_or_si512(dRG, _mm512_slli_epi32(dRG, 21));
    X[2] = _mm512_or_si512(dRB, _mm512_slli_epi32(dRB, 21));
    X[3] = _mm512_or_si512(dR, _mm512_slli_epi32(dR, 26));
    X[4] = _mm512_or_si512(dGB, _mm512_slli_epi32(dGB, 21));
    X[5] = _mm512_or_si512(dG, _mm512_slli_epi32(dG, 26));
    X[6] = _mm512_or_si512(dB, _mm512_slli_epi32(dB, 26));
  } else {
    X[1] = dRG;
    X[2] = dRB;
    X[3] = dR;
    X[4] = dGB;
    X[5] = dG;
    X[6] = dB;
  }
}

// The ways through a block of sixteen pixels (lanes of 0..255) for the cells its pixels lie in:
// the block path's evaluation (BlockPixel) and the blend of kBlend, with the coefficients of
// channel c at k + 4096 c (the dot-product form where kDot) and the terms X. vs as for Blend.
// One cell, its row `first` bytes into each channel's table: each coefficient one broadcast.
template <int kBlend, bool kDot>
LMV_TARGET_AVX512 __attribute__((always_inline)) inline void OneCell16(const int32_t* k, __m512 vs,
                                                                      const __m512i C[3], const __m512i X[7],
                                                                      int32_t first, __m512i out[3]) {
#pragma GCC unroll 3
  for (int c = 0; c < 3; ++c) out[c] = Blend16<kBlend>(CellColour16<kDot>(k + 4096 * c + first, X), C[c], vs);
}

// Two cells, the second's pixels those of inNext: each coefficient the first's broadcast, the
// second's merged in where its pixels are.
template <int kBlend, bool kDot>
LMV_TARGET_AVX512 __attribute__((always_inline)) inline void TwoCells16(const int32_t* k, __m512 vs,
                                                                       const __m512i C[3], const __m512i X[7],
                                                                       int32_t first, int32_t second,
                                                                       __mmask16 inNext, __m512i out[3]) {
#pragma GCC unroll 3
  for (int c = 0; c < 3; ++c) {
    const int32_t* k0 = k + 4096 * c + first;
    const int32_t* k1 = k + 4096 * c + second;
    __m512i K[8];
#pragma GCC unroll 8
    for (int t = 0; t < 8; ++t) K[t] = _mm512_mask_set1_epi32(_mm512_set1_epi32(k0[t]), inNext, k1[t]);
    out[c] = Blend16<kBlend>(TableColour16<kDot>(K, X), C[c], vs);
  }
}

// Up to four cells at[0..3], each lane's slot the place of its cell among them times 8: the
// cells' rows go into two registers and each coefficient is permuted out of them.
template <int kBlend, bool kDot>
LMV_TARGET_AVX512 __attribute__((always_inline)) inline void FourCells16(const int32_t* k, __m512 vs,
                                                                        const __m512i C[3], const __m512i X[7],
                                                                        const int32_t at[4], __m512i slot,
                                                                        __m512i out[3]) {
#pragma GCC unroll 3
  for (int c = 0; c < 3; ++c) {
    const int32_t* kc = k + 4096 * c;
    const __m512i lower = _mm512_inserti64x4(
        _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(kc + at[0]))),
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kc + at[1])), 1);
    const __m512i upper = _mm512_inserti64x4(
        _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(kc + at[2]))),
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kc + at[3])), 1);
    __m512i K[8];
#pragma GCC unroll 8
    for (int t = 0; t < 8; ++t)
      K[t] = _mm512_permutex2var_epi32(lower, _mm512_add_epi32(slot, _mm512_set1_epi32(t)), upper);
    out[c] = Blend16<kBlend>(TableColour16<kDot>(K, X), C[c], vs);
  }
}

// Any cells, lane l's at cells[l]: each lane's row loaded, rows j, j + 4, j + 8 and j + 12 in
// one vector (one per 128-bit lane), so that only transposes within the lanes remain.
template <int kBlend, bool kDot>
LMV_TARGET_AVX512 __attribute__((always_inline)) inline void ManyCells16(const int32_t* k, __m512 vs,
                                                                        const __m512i C[3], const __m512i X[7],
                                                                        const int32_t cells[16], __m512i out[3]) {
#pragma GCC unroll 3
  for (int c = 0; c < 3; ++c) {
    const int32_t* kc = k + 4096 * c;
    __m512i K[8];
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j)
      for (int h = 0; h < 2; ++h) {
        const int32_t* q = kc + 4 * h;
        __m512i v = _mm512_castsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + cells[j])));
        v = _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + cells[j + 4])), 1);
        v = _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + cells[j + 8])), 2);
        K[j + 4 * h] = _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + cells[j + 12])), 3);
      }
    Transpose4x4Lanes(K);
    Transpose4x4Lanes(K + 4);
    out[c] = Blend16<kBlend>(TableColour16<kDot>(K, X), C[c], vs);
  }
}

// One pass of a table over sixteen pixels, choosing the way by branches (see SortedBlocks for
// runs of whole blocks). The sixteen pixels of a photograph mostly lie in one to four of the
// table's cells (cells are 32 levels wide on each axis; in smooth photographs about half of all
// blocks lie in one, a quarter in two).
template <int kBlend, bool kDot>
LMV_TARGET_AVX512 __attribute__((always_inline)) inline void Correct16(const int32_t* k, __m512 vs,
                                                                      const __m512i C[3],
                                                                      __m512i out[3]) {
  const __m512i idx = CellOffsets16(C);
  __m512i X[7];
  Terms16<kDot>(C, X);
  const __m128i idx0 = _mm512_castsi512_si128(idx);
  const int32_t first = _mm_cvtsi128_si32(idx0);
  const __mmask16 same = _mm512_cmpeq_epi32_mask(idx, _mm512_broadcastd_epi32(idx0));
  if (same == 0xFFFF) {
    OneCell16<kBlend, kDot>(k, vs, C, X, first, out);
    return;
  }
  // The cell of the first pixel not in the first's.
  const __m128i next = _mm512_castsi512_si128(_mm512_maskz_compress_epi32(static_cast<__mmask16>(~same), idx));
  const __mmask16 inNext = _mm512_cmpeq_epi32_mask(idx, _mm512_broadcastd_epi32(next));
  if (static_cast<__mmask16>(same | inNext) == 0xFFFF) {
    TwoCells16<kBlend, kDot>(k, vs, C, X, first, _mm_cvtsi128_si32(next), inNext, out);
    return;
  }
  // Up to four cells: those of pixels 0, 15, 5 and 10 first, all at once: where the pixels run
  // across a cell's edge or two, they hold every cell of the sixteen; else the cells one after
  // another.
  const __m128i four = _mm512_castsi512_si128(_mm512_maskz_compress_epi32(0x8421, idx));
  const uint64_t at01 = static_cast<uint64_t>(_mm_cvtsi128_si64(four));
  const uint64_t at23 = static_cast<uint64_t>(_mm_extract_epi64(four, 1));
  int32_t at[4] = {first, static_cast<int32_t>(at23 >> 32), static_cast<int32_t>(at01 >> 32),
                   static_cast<int32_t>(at23)};
  const __mmask16 in1 = _mm512_cmpeq_epi32_mask(idx, _mm512_permutexvar_epi32(_mm512_set1_epi32(15), idx));
  const __mmask16 in2 = _mm512_cmpeq_epi32_mask(idx, _mm512_permutexvar_epi32(_mm512_set1_epi32(5), idx));
  const __mmask16 in3 = _mm512_cmpeq_epi32_mask(idx, _mm512_permutexvar_epi32(_mm512_set1_epi32(10), idx));
  __mmask16 rest = static_cast<__mmask16>(~(same | in1 | in2 | in3));
  __m512i slot = _mm512_maskz_mov_epi32(in1, _mm512_set1_epi32(8));
  slot = _mm512_mask_mov_epi32(slot, in2, _mm512_set1_epi32(16));
  slot = _mm512_mask_mov_epi32(slot, in3, _mm512_set1_epi32(24));
  alignas(64) int32_t cells[16];
  if (rest != 0) {
    _mm512_store_si512(cells, idx);
    at[1] = at[2] = at[3] = first;
    slot = _mm512_setzero_si512();
    rest = static_cast<__mmask16>(~same);
    for (int found = 1; rest != 0 && found < 4; ++found) {
      const int32_t cell = cells[__builtin_ctz(rest)];
      const __mmask16 in = _mm512_cmpeq_epi32_mask(idx, _mm512_set1_epi32(cell));
      slot = _mm512_mask_mov_epi32(slot, in, _mm512_set1_epi32(8 * found));
      at[found] = cell;
      rest = static_cast<__mmask16>(rest & ~in);
    }
  }
  if (rest == 0)
    FourCells16<kBlend, kDot>(k, vs, C, X, at, slot, out);
  else
    ManyCells16<kBlend, kDot>(k, vs, C, X, cells, out);
}

// way(b) for each block b of a list, two at a time.
template <typename Way>
LMV_TARGET_AVX512 __attribute__((always_inline)) inline void EachBlock(const uint8_t* list, int n, Way way) {
  int j = 0;
  for (; j + 2 <= n; j += 2) {
    way(list[j]);
    way(list[j + 1]);
  }
  if (j < n) way(list[j]);
}

// GCC 12's unpack intrinsics start their results from a deliberately undefined register value and
// report it as uninitialized where they are inlined into the lambdas below: quiet for this run.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
// The whole blocks of a run through one pass, in chunks: first each block of a chunk is put
// with the others of its way (its pixels' lanes, cells and the cells' places kept aside,
// without branches), then each way runs over its own blocks. In photographs the way changes
// from one block to the next about every other block, and a branch that often guesses wrong
// cost more than the sorting.
template <int kBlend, bool kDot>
LMV_TARGET_AVX512 void SortedBlocks(const Pixels16& io, const int32_t* k, __m512 vs, uint8_t* p,
                                    int32_t blocks) {
  constexpr int kChunk = 64;
  struct alignas(64) Kept {
    __m512i C[3];
    int32_t cells[16];  // each lane's cell (CellOffsets16)
    __m512i slot;       // up to four cells: each lane's slot (FourCells16)
    int32_t at[4];      // the cells, the first's first
    __mmask16 inNext;   // the second cell's pixels
    __mmask16 left;     // the pixels in none of the cells found so far
  };
  alignas(64) Kept kept[kChunk];
  uint8_t ones[kChunk], others[kChunk], twos[kChunk], more[kChunk], fours[kChunk], manys[kChunk];
  const __mmask64 bytes = io.Bytes(16);
  const size_t step = static_cast<size_t>(io.step());
  // The next cell of a block, at[found]: that of the first pixel left (none left: any), and its
  // pixels, which leave `left`.
  auto nextCell = [](__m512i idx, __mmask16& left, int32_t* at) LMV_TARGET_AVX512 {
    const __m128i cell = _mm512_castsi512_si128(_mm512_maskz_compress_epi32(left, idx));
    const __mmask16 in = _mm512_mask_cmpeq_epi32_mask(left, idx, _mm512_broadcastd_epi32(cell));
    _mm_storeu_si32(at, cell);
    left = static_cast<__mmask16>(left & ~in);
    return in;
  };
  for (int32_t b0 = 0; b0 < blocks; b0 += kChunk) {
    const int nb = blocks - b0 < kChunk ? static_cast<int>(blocks - b0) : kChunk;
    uint8_t* q = p + static_cast<size_t>(b0) * 16 * step;
    // Each block's lanes and cells; one cell or more.
    int nOne = 0, nOther = 0;
    for (int b = 0; b < nb; ++b) {
      Kept& e = kept[b];
      __m512i C[3];
      io.Load(q + static_cast<size_t>(b) * 16 * step, bytes, C);
      const __m512i idx = CellOffsets16(C);
      for (int c = 0; c < 3; ++c) _mm512_store_si512(&e.C[c], C[c]);
      _mm512_store_si512(e.cells, idx);
      e.left = static_cast<__mmask16>(
          ~_mm512_cmpeq_epi32_mask(idx, _mm512_broadcastd_epi32(_mm512_castsi512_si128(idx))));
      const int one = e.left == 0;
      ones[nOne] = static_cast<uint8_t>(b);
      others[nOther] = static_cast<uint8_t>(b);
      nOne += one;
      nOther += 1 - one;
    }
    // The others: a second cell; two cells or more.
    int nTwo = 0, nMore = 0;
    for (int j = 0; j < nOther; ++j) {
      const int b = others[j];
      Kept& e = kept[b];
      __mmask16 left = e.left;
      e.at[0] = e.cells[0];
      e.inNext = nextCell(_mm512_load_si512(e.cells), left, &e.at[1]);
      e.left = left;
      const int two = left == 0;
      twos[nTwo] = static_cast<uint8_t>(b);
      more[nMore] = static_cast<uint8_t>(b);
      nTwo += two;
      nMore += 1 - two;
    }
    // The rest: two more cells, each lane's slot; up to four cells or more.
    int nFour = 0, nMany = 0;
    for (int j = 0; j < nMore; ++j) {
      const int b = more[j];
      Kept& e = kept[b];
      const __m512i idx = _mm512_load_si512(e.cells);
      __mmask16 left = e.left;
      const __mmask16 in2 = nextCell(idx, left, &e.at[2]);
      const __mmask16 in3 = nextCell(idx, left, &e.at[3]);
      __m512i slot = _mm512_maskz_mov_epi32(e.inNext, _mm512_set1_epi32(8));
      slot = _mm512_mask_mov_epi32(slot, in2, _mm512_set1_epi32(16));
      _mm512_store_si512(&e.slot, _mm512_mask_mov_epi32(slot, in3, _mm512_set1_epi32(24)));
      const int many = left != 0;
      fours[nFour] = static_cast<uint8_t>(b);
      manys[nMany] = static_cast<uint8_t>(b);
      nFour += 1 - many;
      nMany += many;
    }
    // Each way over its blocks, two at a time: independent work side by side.
    auto lanes = [&](int b, __m512i C[3], __m512i X[7]) LMV_TARGET_AVX512 {
      for (int c = 0; c < 3; ++c) C[c] = _mm512_load_si512(&kept[b].C[c]);
      Terms16<kDot>(C, X);
    };
    auto store = [&](int b, const __m512i out[3]) LMV_TARGET_AVX512 {
      io.Store(q + static_cast<size_t>(b) * 16 * step, bytes, out);
    };
    EachBlock(ones, nOne, [&](int b) LMV_TARGET_AVX512 {
      __m512i C[3], X[7], out[3];
      lanes(b, C, X);
      OneCell16<kBlend, kDot>(k, vs, C, X, kept[b].cells[0], out);
      store(b, out);
    });
    EachBlock(twos, nTwo, [&](int b) LMV_TARGET_AVX512 {
      __m512i C[3], X[7], out[3];
      lanes(b, C, X);
      TwoCells16<kBlend, kDot>(k, vs, C, X, kept[b].at[0], kept[b].at[1], kept[b].inNext, out);
      store(b, out);
    });
    EachBlock(fours, nFour, [&](int b) LMV_TARGET_AVX512 {
      __m512i C[3], X[7], out[3];
      lanes(b, C, X);
      FourCells16<kBlend, kDot>(k, vs, C, X, kept[b].at, _mm512_load_si512(&kept[b].slot), out);
      store(b, out);
    });
    EachBlock(manys, nMany, [&](int b) LMV_TARGET_AVX512 {
      __m512i C[3], X[7], out[3];
      lanes(b, C, X);
      ManyCells16<kBlend, kDot>(k, vs, C, X, kept[b].cells, out);
      store(b, out);
    });
  }
}
#pragma GCC diagnostic pop

// n pixels of a row from p (the lowest channel byte of the first), sixteen at a time and the
// last fewer, through one pass (k1, kBlend1) or, where kBlend2 is a kind, two: the second on
// the first's bytes (its lanes clamped to 0..255 as the store would), loading and storing each
// pixel once. Each pixel's second pass sees only its own first result, so this is the two
// passes one after the other.
template <int kBlend1, int kBlend2, bool kDot>
LMV_TARGET_AVX512 void WideRun(const Pixels16& io, const int32_t* k1, float s1, const int32_t* k2,
                               float s2, uint8_t* p, int32_t n) {
  const __m512 vs1 = _mm512_set1_ps(kBlend1 != kGeneral ? 2.0f * s1 : s1);
  const __m512 vs2 = _mm512_set1_ps(kBlend2 != kGeneral ? 2.0f * s2 : s2);
  const size_t step = static_cast<size_t>(io.step());
  int32_t i = 0;
  auto clamp = [](const __m512i in[3], __m512i out[3]) LMV_TARGET_AVX512 {
    for (int c = 0; c < 3; ++c)
      out[c] = _mm512_min_epi32(_mm512_max_epi32(in[c], _mm512_setzero_si512()), _mm512_set1_epi32(255));
  };
  if (kBlend2 >= 0 && n >= 64) {
    // Two passes: each step runs the second pass of the previous two blocks beside the first
    // pass of the next two, work that does not wait on itself.
    const __mmask64 bytes = io.Bytes(16);
    __m512i C0[3], C1[3], out0[3], out1[3], next0[3], next1[3];
    io.Load(p, bytes, C0);
    io.Load(p + 16 * step, bytes, C1);
    Correct16<kBlend1, kDot>(k1, vs1, C0, out0);
    Correct16<kBlend1, kDot>(k1, vs1, C1, out1);
    clamp(out0, next0);
    clamp(out1, next1);
    for (i = 32; i + 32 <= n; i += 32) {
      uint8_t* q0 = p + static_cast<size_t>(i) * step;
      io.Load(q0, bytes, C0);
      io.Load(q0 + 16 * step, bytes, C1);
      Correct16<kBlend2, kDot>(k2, vs2, next0, out0);
      Correct16<kBlend2, kDot>(k2, vs2, next1, out1);
      io.Store(q0 - 32 * step, bytes, out0);
      io.Store(q0 - 16 * step, bytes, out1);
      Correct16<kBlend1, kDot>(k1, vs1, C0, out0);
      Correct16<kBlend1, kDot>(k1, vs1, C1, out1);
      clamp(out0, next0);
      clamp(out1, next1);
    }
    Correct16<kBlend2, kDot>(k2, vs2, next0, out0);
    Correct16<kBlend2, kDot>(k2, vs2, next1, out1);
    io.Store(p + static_cast<size_t>(i - 32) * step, bytes, out0);
    io.Store(p + static_cast<size_t>(i - 16) * step, bytes, out1);
  }
  if (kBlend2 < 0 && n >= 16) {
    SortedBlocks<kBlend1, kDot>(io, k1, vs1, p, n / 16);
    i = n - n % 16;
  }
  // Two blocks at a time, each pass on both before the next: the blocks are independent, so
  // the second's work fills the first's waits.
  for (; i + 32 <= n; i += 32) {
    const __mmask64 bytes = io.Bytes(16);
    uint8_t* q0 = p + static_cast<size_t>(i) * step;
    uint8_t* q1 = q0 + 16 * step;
    __m512i C0[3], C1[3], out0[3], out1[3];
    io.Load(q0, bytes, C0);
    io.Load(q1, bytes, C1);
    Correct16<kBlend1, kDot>(k1, vs1, C0, out0);
    Correct16<kBlend1, kDot>(k1, vs1, C1, out1);
    if (kBlend2 >= 0) {
      clamp(out0, C0);
      clamp(out1, C1);
      Correct16<kBlend2, kDot>(k2, vs2, C0, out0);
      Correct16<kBlend2, kDot>(k2, vs2, C1, out1);
    }
    io.Store(q0, bytes, out0);
    io.Store(q1, bytes, out1);
  }
  for (; i < n; i += 16) {
    const __mmask64 bytes = io.Bytes(n - i);
    uint8_t* q = p + static_cast<size_t>(i) * step;
    __m512i C[3], out[3];
    io.Load(q, bytes, C);
    Correct16<kBlend1, kDot>(k1, vs1, C, out);
    if (kBlend2 >= 0) {
      clamp(out, C);
      Correct16<kBlend2, kDot>(k2, vs2, C, out);
    }
    io.Store(q, bytes, out);
  }
}

using WideRunFn = void (*)(const Pixels16&, const int32_t*, float, const int32_t*, float, uint8_t*,
                           int32_t);

bool HaveWideDotWords() {
  static const bool have = __builtin_cpu_supports("avx512vnni") != 0;
  return have;
}

// The wide form of Pass8 (its regions and roundings) where the pixels are interleaved; false,
// having done nothing, otherwise. The first blockColumns columns take the block path, the rest
// the truncating per-pixel path (vector where truncateTail and the table's cells are 32 values
// wide) or the rounding of `round`.
template <typename Round>
bool WidePass8(const s_ReravidCoeffs* T, float s, uint8_t* r, uint8_t* g, uint8_t* b,
               int32_t columns, int32_t rows, int32_t step, int32_t stride, int32_t blockColumns,
               bool truncateTail, Round round) {
  const PixelLayout layout(r, g, b, step);
  if (!layout.interleaved) return false;
  const Derived& d = Tables();
  const int32_t* dot = g_dotPath.load() && HaveWideDotWords() ? DotCoeffs(T, d) : nullptr;
  const int32_t* k = dot ? dot : T->coeffs;
  const bool plain = PlainStrength(s);
  const WideRunFn blocks = plain ? (dot ? WideRun<kPlain, -1, true> : WideRun<kPlain, -1, false>)
                                 : (dot ? WideRun<kGeneral, -1, true> : WideRun<kGeneral, -1, false>);
  const WideRunFn tail = !truncateTail || !plain || !CellsOf32(T) ? nullptr
                         : dot ? WideRun<kTruncate, -1, true> : WideRun<kTruncate, -1, false>;
  const Pixels16 io(layout, step);
  for (int32_t y = 0; y < rows; ++y) {
    const size_t o = static_cast<size_t>(y) * stride;
    uint8_t* base = layout.base + o;
    if (blockColumns > 0) blocks(io, k, s, nullptr, 0.0f, base, blockColumns);
    if (blockColumns >= columns) continue;
    if (tail)
      tail(io, k, s, nullptr, 0.0f, base + static_cast<size_t>(blockColumns) * step, columns - blockColumns);
    else
      PassRow8(r + o, g + o, b + o, blockColumns, columns, step, T, d, s, round);
  }
  return true;
}

// Both passes of fidelity with diffusion in one wide run per row, where the pixels are
// interleaved and both strengths plain; false, having done nothing, otherwise.
bool WideFidelityAndDiffusion(const s_ReravidCoeffs* T, float s, float diffusion, uint8_t* r,
                              uint8_t* g, uint8_t* b, int32_t columns, int32_t rows, int32_t step,
                              int32_t stride, int32_t blockColumns) {
  const PixelLayout layout(r, g, b, step);
  if (!layout.interleaved || !PlainStrength(s) || !PlainStrength(diffusion) || !CellsOf32(T) ||
      !CellsOf32(&coeffs_diffusion))
    return false;
  const Derived& d = Tables();
  const bool useDot = g_dotPath.load() && HaveWideDotWords();
  const int32_t* dot1 = useDot ? DotCoeffs(T, d) : nullptr;
  const int32_t* dot2 = useDot ? DotCoeffs(&coeffs_diffusion, d) : nullptr;
  const bool dot = dot1 && dot2;
  const int32_t* k1 = dot ? dot1 : T->coeffs;
  const int32_t* k2 = dot ? dot2 : coeffs_diffusion.coeffs;
  const WideRunFn blocks = dot ? WideRun<kPlain, kPlain, true> : WideRun<kPlain, kPlain, false>;
  const WideRunFn tail = dot ? WideRun<kTruncate, kTruncate, true> : WideRun<kTruncate, kTruncate, false>;
  const Pixels16 io(layout, step);
  for (int32_t y = 0; y < rows; ++y) {
    uint8_t* base = layout.base + static_cast<size_t>(y) * stride;
    if (blockColumns > 0) blocks(io, k1, s, k2, diffusion, base, blockColumns);
    if (blockColumns < columns)
      tail(io, k1, s, k2, diffusion, base + static_cast<size_t>(blockColumns) * step, columns - blockColumns);
  }
  return true;
}
#endif

// The stages' blends before the clamp to 0..255 of PassRow8. Each result is taken to -512..512
// first: beyond, it clamps to the byte that -512 or 512 clamps to, and converting it could
// overflow int (a strength far beyond 1, which the settings never give). A NaN (an infinite
// strength against no difference) goes to 0, the byte its conversion always gave.
inline bool Below512(float v) { return !(v > -512.0f); }
inline bool Above512(float v) { return v >= 512.0f; }

// in + trunc(2 s (f - in)).
int RoundTruncate(int in, int f, float s) {
  const float change = static_cast<float>(f - in) * s * 2.0f;
  if (Below512(change)) return -512;
  if (Above512(change)) return 512;
  return in + static_cast<int>(change);
}

// In an image `total` columns wide, a row goes in 16-pixel blocks while the block starts below
// total - 16 (pixels of 3 or 4 bytes only); its last columns (1 to 16) go per pixel, from here.
int64_t TailStart(int32_t step, int32_t total) {
  const bool blocks = step == 3 || step == 4;
  return blocks && total > 16 ? ((static_cast<int64_t>(total) - 16 + 15) / 16) * 16 : 0;
}

// Columns 0..BlockColumns-1 of a region starting at column x0 take the block path's rounding.
int32_t BlockColumns(int32_t step, int32_t columns, int32_t x0, int32_t total) {
  const int64_t n = TailStart(step, total) - x0;
  return static_cast<int32_t>(n < 0 ? 0 : (n > columns ? columns : n));
}

// One pass over a region that starts at column x0 of an image `total` columns wide. In the whole
// image a row goes in 16-pixel blocks while the block starts below total - 16, and its last
// columns (1 to 16) per pixel with the stage's own rounding; every pixel here takes the rounding
// of its column in the whole image. Blocks need interleaved pixels of 3 or 4 bytes; any other
// layout goes per pixel over the whole row.
template <typename Round>
void Pass8(const s_ReravidCoeffs* T, float s, uint8_t* r, uint8_t* g, uint8_t* b,
           int32_t columns, int32_t rows, int32_t step, int32_t stride, int32_t x0,
           int32_t total, Round round) {
  const Derived& d = Tables();
  const bool blueFirst = b < r;
  const bool useVector = g_vectorPath.load();
  const int64_t tailStart = TailStart(step, total);
  const int32_t blockColumns = BlockColumns(step, columns, x0, total);
#if LMV_CORE_HAVE_AVX512_KERNELS
  if (CoreWideVectorPathEnabled() &&
      WidePass8(T, s, r, g, b, columns, rows, step, stride, blockColumns, round == RoundTruncate, round))
    return;
#endif
#if LMV_CORE_HAVE_AVX2_KERNELS
  const bool avx2 = CoreVectorPathEnabled();
  const int32_t* dot = avx2 ? DotFor(T, d) : nullptr;
#endif
  for (int32_t y = 0; y < rows; ++y) {
    uint8_t* pr = r + static_cast<size_t>(y) * stride;
    uint8_t* pg = g + static_cast<size_t>(y) * stride;
    uint8_t* pb = b + static_cast<size_t>(y) * stride;
    int32_t x = 0;
#if LMV_CORE_HAVE_AVX2_KERNELS
    if (avx2) x = BlockRunAvx2(T, dot, s, pr, pg, pb, step, static_cast<int32_t>(blockColumns));
#endif
    while (x < columns) {
      const int64_t X = static_cast<int64_t>(x0) + x;
      if (X >= tailStart) {
#if LMV_CORE_HAVE_AVX2_KERNELS
        if (avx2 && round == RoundTruncate) {
          const size_t o = static_cast<size_t>(x) * step;
          x += TruncateRunAvx2(T, dot, s, pr + o, pg + o, pb + o, step, columns - x);
        }
#endif
        PassRow8(pr, pg, pb, x, columns, step, T, d, s, round);
        break;
      }
      if (useVector && X % 16 == 0 && X + 16 <= tailStart && x + 16 <= columns) {
        DCF_correction8_one_vector(blueFirst ? pb : pr, T, s, blueFirst, step, x);
        x += 16;
        continue;
      }
      const size_t o = static_cast<size_t>(x) * step;
      int px[3] = {pr[o], pg[o], pb[o]};
      BlockPixel(T, s, px);
      pr[o] = static_cast<uint8_t>(px[0]);
      pg[o] = static_cast<uint8_t>(px[1]);
      pb[o] = static_cast<uint8_t>(px[2]);
      ++x;
    }
  }
}

// in + 2 s (f - in), halves rounded up.
int RoundHalfUp(int in, int f, float s) {
  const float sum = static_cast<float>(in) + static_cast<float>(f - in) * s * 2.0f;
  if (Below512(sum)) return -512;
  if (Above512(sum)) return 512;
  return static_cast<int>(floor(static_cast<double>(sum) + 0.5));
}

void Pass16(const s_ReravidCoeffsFloat* T, float s, uint16_t* r, uint16_t* g, uint16_t* b,
            int32_t columns, int32_t rows, int32_t step, int32_t stride) {
  const Derived& d = Tables();
  const double sd = static_cast<double>(s);
  for (int32_t y = 0; y < rows; ++y) {
    uint16_t* pr = r + static_cast<size_t>(y) * stride;
    uint16_t* pg = g + static_cast<size_t>(y) * stride;
    uint16_t* pb = b + static_cast<size_t>(y) * stride;
    for (int32_t xcol = 0; xcol < columns; ++xcol) {
      const size_t o = static_cast<size_t>(xcol) * step;
      uint16_t* p[3] = {pr + o, pg + o, pb + o};
      double x[3];
      int cell[3];
      const uint8_t* search[3] = {d.searchR, d.searchG, d.searchB};
#pragma GCC unroll 3
      for (int c = 0; c < 3; ++c) {
        const int v = *p[c];
        x[c] = v / 256.0;
        int idx = (v + 255) >> 8;
        if (idx > 255) idx = 255;
        cell[c] = search[c][idx];
      }
      const double dR = x[0] - T->redKnots[cell[0]];
      const double dG = x[1] - T->greenKnots[cell[1]];
      const double dB = x[2] - T->blueKnots[cell[2]];
      const int m = (cell[0] * T->nG + cell[1]) * T->nB + cell[2];
      const double terms[8] = {dR * dG * dB, dR * dG, dR * dB, dR, dG * dB, dG, dB, 1.0};
#pragma GCC unroll 3
      for (int c = 0; c < 3; ++c) {
        const double* k = T->coeffs + c * 4096 + m * 8;
        double f = 0.0;
#pragma GCC unroll 8
        for (int t = 0; t < 8; ++t) f += k[t] * terms[t];
        double yv = x[c] + 2.0 * (sd * (f - x[c]));
        yv = yv >= 0.0 ? (yv > 255.0 ? 255.0 : yv) : 0.0;  // a NaN as 0, as in BlockPixel
        *p[c] = static_cast<uint16_t>(256.0 * yv);
      }
    }
  }
}

}  // namespace

void SetDcfVectorPathEnabled(bool enabled) { g_vectorPath.store(enabled); }

// For the tests: the blocks' dot-product form on or off (it applies only where the processor
// has the instructions).
void SetDcfDotProductPathEnabled(bool enabled) { g_dotPath.store(enabled); }

double convert_coefftype_to_double(int32_t value) {
  return static_cast<double>(value) * (1.0 / 2147483648.0) * 512.0;
}

void convert_fixed_to_float(const s_ReravidCoeffs* in, s_ReravidCoeffsFloat* out) {
  out->format = in->format;
  out->nR = in->nR;
  out->nG = in->nG;
  out->nB = in->nB;
  for (int i = 0; i < 9; ++i) {
    out->redKnots[i] = in->redKnots[i];
    out->greenKnots[i] = in->greenKnots[i];
    out->blueKnots[i] = in->blueKnots[i];
  }
  for (int i = 0; i < 12288; ++i) out->coeffs[i] = convert_coefftype_to_double(in->coeffs[i]);
}

void ReravidInit8() { (void)Tables(); }
void ReravidInit16() { (void)Tables(); }

void ReravidEvaluate8(const s_ReravidCoeffs* table, int R, int G, int B, int out[3]) {
  Eval8(table, Tables(), R, G, B, out);
}

void DCF_correction8_one_vector(uint8_t* base, const s_ReravidCoeffs* T, float s, bool blueFirst,
                                int pixelStep, int column) {
  if (pixelStep != 3 && pixelStep != 4) return;
  PlanarVector R[2], G[2], B[2], A[2];
  const int32_t offset = column * pixelStep;
  if (pixelStep == 3)
    Load3Channel8BitPlanarVectorFromInterleavedData(base, offset, &R[0], &R[1], &G[0], &G[1],
                                                    &B[0], &B[1], blueFirst);
  else
    Load4Channel8BitPlanarVectorFromInterleavedData(base, offset, &R[0], &R[1], &G[0], &G[1],
                                                    &B[0], &B[1], &A[0], &A[1], blueFirst);
  for (int h = 0; h < 2; ++h) {
    for (int lane = 0; lane < 8; ++lane) {
      int px[3] = {R[h].lane[lane], G[h].lane[lane], B[h].lane[lane]};
      BlockPixel(T, s, px);
      R[h].lane[lane] = px[0];
      G[h].lane[lane] = px[1];
      B[h].lane[lane] = px[2];
    }
  }
  if (pixelStep == 3)
    Save3Channel8BitPlanarVectorFromInterleavedData(base, offset, R[0], R[1], G[0], G[1], B[0],
                                                    B[1], blueFirst);
  else
    Save4Channel8BitPlanarVectorFromInterleavedData(base, offset, R[0], R[1], G[0], G[1], B[0],
                                                    B[1], A[0], A[1], blueFirst);
}

int DCF_correction8At(DCFMODE mode, float strength, int diffusionOn, float diffusionStrength,
                      uint8_t* r, uint8_t* g, uint8_t* b, int32_t columns, int32_t rows,
                      int32_t pixelStep, int32_t rowStride, int32_t firstColumn,
                      int32_t totalColumns) {
  const s_ReravidCoeffs* table = mode == DCF_STANDARD ? &coeffs_full : &coeffs_vivid;
  ReravidInit8();
  if (rows <= 0 || columns <= 0) return 1;
  if (!diffusionOn) {
    Pass8(table, strength, r, g, b, columns, rows, pixelStep, rowStride, firstColumn, totalColumns,
          RoundTruncate);
    return 1;
  }
#if LMV_CORE_HAVE_AVX512_KERNELS
  if (CoreWideVectorPathEnabled() &&
      WideFidelityAndDiffusion(table, strength, diffusionStrength, r, g, b, columns, rows, pixelStep,
                               rowStride, BlockColumns(pixelStep, columns, firstColumn, totalColumns)))
    return 1;
#endif
  // Each pixel's diffusion sees only its own corrected value, so both passes run row by row:
  // the row is still in the cache for the second pass instead of the whole image read again.
  for (int32_t y = 0; y < rows; ++y) {
    const size_t o = static_cast<size_t>(y) * rowStride;
    Pass8(table, strength, r + o, g + o, b + o, columns, 1, pixelStep, rowStride, firstColumn,
          totalColumns, RoundTruncate);
    Pass8(&coeffs_diffusion, diffusionStrength, r + o, g + o, b + o, columns, 1, pixelStep,
          rowStride, firstColumn, totalColumns, RoundTruncate);
  }
  return 1;
}

int DCF_correction8(DCFMODE mode, float strength, int diffusionOn, float diffusionStrength,
                    uint8_t* r, uint8_t* g, uint8_t* b, int32_t columns, int32_t rows,
                    int32_t pixelStep, int32_t rowStride) {
  return DCF_correction8At(mode, strength, diffusionOn, diffusionStrength, r, g, b, columns, rows,
                           pixelStep, rowStride, 0, columns);
}

int LightDiffusion8At(float strength, uint8_t* r, uint8_t* g, uint8_t* b, int32_t columns,
                      int32_t rows, int32_t pixelStep, int32_t rowStride, int32_t firstColumn,
                      int32_t totalColumns) {
  ReravidInit8();
  if (rows <= 0 || columns <= 0) return 1;
  Pass8(&coeffs_diffusion, strength, r, g, b, columns, rows, pixelStep, rowStride, firstColumn,
        totalColumns, RoundHalfUp);
  return 1;
}

int LightDiffusion8(float strength, uint8_t* r, uint8_t* g, uint8_t* b, int32_t columns,
                    int32_t rows, int32_t pixelStep, int32_t rowStride) {
  return LightDiffusion8At(strength, r, g, b, columns, rows, pixelStep, rowStride, 0, columns);
}

int DCF_correction16(DCFMODE mode, float strength, int diffusionOn, float diffusionStrength,
                     uint16_t* r, uint16_t* g, uint16_t* b, int32_t columns, int32_t rows,
                     int32_t pixelStep, int32_t rowStride) {
  const Derived& d = Tables();
  if (rows <= 0 || columns <= 0) return 1;
  Pass16(mode == DCF_STANDARD ? &d.full : &d.vivid, strength, r, g, b, columns, rows, pixelStep,
         rowStride);
  if (diffusionOn)
    Pass16(&d.diffusion, diffusionStrength, r, g, b, columns, rows, pixelStep, rowStride);
  return 1;
}

int LightDiffusion16(float strength, uint16_t* r, uint16_t* g, uint16_t* b, int32_t columns,
                     int32_t rows, int32_t pixelStep, int32_t rowStride) {
  const Derived& d = Tables();
  if (rows <= 0 || columns <= 0) return 1;
  Pass16(&d.diffusion, strength, r, g, b, columns, rows, pixelStep, rowStride);
  return 1;
}
