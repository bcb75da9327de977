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
  static const bool have = __builtin_cpu_supports("avxvnni") != 0;
  return have;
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
  const bool blocks = step == 3 || step == 4;
  const bool blueFirst = b < r;
  const bool useVector = g_vectorPath.load();
  const int64_t tailStart =
      blocks && total > 16 ? ((static_cast<int64_t>(total) - 16 + 15) / 16) * 16 : 0;
  // Columns 0..blockColumns-1 of the region take the block path's rounding.
  int64_t blockColumns = tailStart - x0;
  blockColumns = blockColumns < 0 ? 0 : (blockColumns > columns ? columns : blockColumns);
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
