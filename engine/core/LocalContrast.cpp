#include "core/LocalContrast.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "range/Avx2Pixels.h"
#include "range/BandWorkers.h"

namespace {

inline int32_t DecayQ15(float a) { return static_cast<int32_t>(a * 32768.0f); }

// One line of the 16-bit recursive exponential pass: forward then backward, Q15 decay and
// weights. The weight index runs from the line's start going forward and from its end going
// back, so that the partial sums of the weights normalise the result near either edge.
void FilterLine16(int16_t* v, int32_t n, ptrdiff_t step, const uint16_t* c, int32_t A) {
  if (n < 2) return;
  int64_t acc = v[0];
  for (int32_t i = 1; i < n; ++i) {
    acc = ((acc * A) >> 15) + v[i * step];
    v[i * step] = static_cast<int16_t>(static_cast<uint16_t>((c[i] * acc) >> 15));
  }
  acc = v[(n - 1) * step];
  for (int32_t k = 1; k < n; ++k) {
    const int32_t i = n - 1 - k;
    acc = ((acc * A) >> 15) + v[i * step];
    v[i * step] = static_cast<int16_t>(static_cast<uint16_t>((c[k] * acc) >> 15));
  }
}

template <typename S, int AccShift, int OutShift>
void FilterLine8(S* v, int32_t n, ptrdiff_t step, const uint16_t* c, int32_t A) {
  if (n < 2) return;
  int64_t acc = static_cast<int64_t>(v[0]) << AccShift;
  for (int32_t i = 1; i < n; ++i) {
    acc = ((acc * A) >> 15) + (static_cast<int64_t>(v[i * step]) << AccShift);
    v[i * step] = static_cast<S>((c[i] * acc) >> OutShift);
  }
  acc = static_cast<int64_t>(v[(n - 1) * step]) << AccShift;
  for (int32_t k = 1; k < n; ++k) {
    const int32_t i = n - 1 - k;
    acc = ((acc * A) >> 15) + (static_cast<int64_t>(v[i * step]) << AccShift);
    v[i * step] = static_cast<S>((c[k] * acc) >> OutShift);
  }
}


// Runs one phase on m threads; a record whose thread cannot be created runs on the calling
// thread, and only created threads are joined.
void RunPhase(std::vector<L1NormThreadRecord>& recs, void* (*body)(void*)) {
  std::vector<char> started(recs.size(), 0);
  for (size_t i = 0; i < recs.size(); ++i) {
    started[i] = LmvCreateThread(&recs[i].thread, body, &recs[i]) == 0;
    if (!started[i]) body(&recs[i]);
  }
  for (size_t i = 0; i < recs.size(); ++i)
    if (started[i]) pthread_join(recs[i].thread, nullptr);
}

}  // namespace

namespace {

#if LMV_CORE_HAVE_AVX2_KERNELS
// The 16-bit pass in 32-bit lanes. The accumulator stays within +-32769 * 32768 < 2^31 for any
// int16 input and any Q15 decay below 1 (each step scales it by A / 32768 < 1 and adds at most
// 32768 and the floor's 1), so it is held exactly in 32 bits. Its products are split at bit 15,
// acc = hi * 2^15 + lo with 0 <= lo < 2^15, which keeps every partial product in 32 bits:
//   (acc * A) >> 15 = hi * A + ((lo * A) >> 15),
// the same floor as the 64-bit product. The weighted output needs only its low 16 bits, which
// the wrap-around of hi * c does not change.
LMV_TARGET_AVX2 inline __m256i L1Step(__m256i acc, __m256i v, __m256i A) {
  const __m256i hi = _mm256_srai_epi32(acc, 15);
  const __m256i lo = _mm256_and_si256(acc, _mm256_set1_epi32(0x7FFF));
  return _mm256_add_epi32(
      _mm256_add_epi32(_mm256_mullo_epi32(hi, A), _mm256_srli_epi32(_mm256_mullo_epi32(lo, A), 15)), v);
}

// (c * acc) >> 15 cut to 16 bits and sign-extended back to 32. The 16 bits kept are bits 15..30
// of the product, which its low 32 bits (the wrapping 32-bit product) already hold.
LMV_TARGET_AVX2 inline __m256i L1Weighted(__m256i acc, __m256i c) {
  return _mm256_srai_epi32(_mm256_slli_epi32(_mm256_mullo_epi32(acc, c), 1), 16);
}

// Transposes an 8 x 8 block of int16 held as eight rows (a[r] = row r) into its columns.
LMV_TARGET_AVX2 inline void Transpose8x8(__m128i a[8]) {
  __m128i b[8];
  for (int r = 0; r < 4; ++r) {
    b[2 * r] = _mm_unpacklo_epi16(a[2 * r], a[2 * r + 1]);
    b[2 * r + 1] = _mm_unpackhi_epi16(a[2 * r], a[2 * r + 1]);
  }
  // b[0]: rows 0-1 of columns 0-3, b[1]: rows 0-1 of columns 4-7, b[2]: rows 2-3 of columns 0-3...
  const __m128i c0 = _mm_unpacklo_epi32(b[0], b[2]), c1 = _mm_unpackhi_epi32(b[0], b[2]);
  const __m128i c2 = _mm_unpacklo_epi32(b[1], b[3]), c3 = _mm_unpackhi_epi32(b[1], b[3]);
  const __m128i c4 = _mm_unpacklo_epi32(b[4], b[6]), c5 = _mm_unpackhi_epi32(b[4], b[6]);
  const __m128i c6 = _mm_unpacklo_epi32(b[5], b[7]), c7 = _mm_unpackhi_epi32(b[5], b[7]);
  // c0: rows 0-3 of columns 0 and 1, c4: rows 4-7 of columns 0 and 1...
  a[0] = _mm_unpacklo_epi64(c0, c4);
  a[1] = _mm_unpackhi_epi64(c0, c4);
  a[2] = _mm_unpacklo_epi64(c1, c5);
  a[3] = _mm_unpackhi_epi64(c1, c5);
  a[4] = _mm_unpacklo_epi64(c2, c6);
  a[5] = _mm_unpackhi_epi64(c2, c6);
  a[6] = _mm_unpacklo_epi64(c3, c7);
  a[7] = _mm_unpackhi_epi64(c3, c7);
}

// Eight int16 rows of eight samples each (rows[r] + x) as eight vectors of 32-bit lanes, vector
// k holding sample x + k of the eight rows.
LMV_TARGET_AVX2 inline void Transpose8x8In(const int16_t* const* rows, int32_t x, __m256i out[8]) {
  __m128i a[8];
  for (int r = 0; r < 8; ++r) a[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[r] + x));
  Transpose8x8(a);
  for (int k = 0; k < 8; ++k) out[k] = _mm256_cvtepi16_epi32(a[k]);
}

// The inverse of Transpose8x8In for sign-extended 16-bit values.
LMV_TARGET_AVX2 inline void Transpose8x8Out(const __m256i in[8], int16_t* const* rows, int32_t x) {
  __m128i a[8];
  for (int k = 0; k < 8; ++k)
    a[k] = _mm_packs_epi32(_mm256_castsi256_si128(in[k]), _mm256_extracti128_si256(in[k], 1));
  Transpose8x8(a);
  for (int r = 0; r < 8; ++r) _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[r] + x), a[r]);
}

// FilterLine16 on 16 rows at once: the rows are turned into columns of a line buffer (two
// vectors a sample, so that two accumulator chains run side by side), filtered down it and
// turned back, from the rows `in` into the rows `rows` (the same rows for a pass in place).
// line holds 16 * n int32.
LMV_TARGET_AVX2 void FilterRows16Avx2(const int16_t* const* in, int16_t* const* rows, int32_t n,
                                      const uint16_t* c, int32_t A, int32_t* line) {
  __m256i* L = reinterpret_cast<__m256i*>(line);
  const int32_t blocks = n - n % 8;
  for (int g = 0; g < 2; ++g) {
    for (int32_t x = 0; x < blocks; x += 8) {
      __m256i t[8];
      Transpose8x8In(in + 8 * g, x, t);
      for (int k = 0; k < 8; ++k) _mm256_storeu_si256(L + 2 * (x + k) + g, t[k]);
    }
    for (int32_t x = blocks; x < n; ++x) {
      alignas(32) int32_t v[8];
      for (int r = 0; r < 8; ++r) v[r] = in[8 * g + r][x];
      _mm256_storeu_si256(L + 2 * x + g, _mm256_load_si256(reinterpret_cast<const __m256i*>(v)));
    }
  }
  const __m256i Av = _mm256_set1_epi32(A);
  __m256i a0 = _mm256_loadu_si256(L), a1 = _mm256_loadu_si256(L + 1);
  for (int32_t i = 1; i < n; ++i) {
    const __m256i w = _mm256_set1_epi32(c[i]);
    a0 = L1Step(a0, _mm256_loadu_si256(L + 2 * i), Av);
    a1 = L1Step(a1, _mm256_loadu_si256(L + 2 * i + 1), Av);
    _mm256_storeu_si256(L + 2 * i, L1Weighted(a0, w));
    _mm256_storeu_si256(L + 2 * i + 1, L1Weighted(a1, w));
  }
  a0 = _mm256_loadu_si256(L + 2 * (n - 1));
  a1 = _mm256_loadu_si256(L + 2 * (n - 1) + 1);
  for (int32_t k = 1; k < n; ++k) {
    const int32_t i = n - 1 - k;
    const __m256i w = _mm256_set1_epi32(c[k]);
    a0 = L1Step(a0, _mm256_loadu_si256(L + 2 * i), Av);
    a1 = L1Step(a1, _mm256_loadu_si256(L + 2 * i + 1), Av);
    _mm256_storeu_si256(L + 2 * i, L1Weighted(a0, w));
    _mm256_storeu_si256(L + 2 * i + 1, L1Weighted(a1, w));
  }
  for (int g = 0; g < 2; ++g) {
    for (int32_t x = 0; x < blocks; x += 8) {
      __m256i t[8];
      for (int k = 0; k < 8; ++k) t[k] = _mm256_loadu_si256(L + 2 * (x + k) + g);
      Transpose8x8Out(t, rows + 8 * g, x);
    }
    for (int32_t x = blocks; x < n; ++x) {
      alignas(32) int32_t v[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(v), _mm256_loadu_si256(L + 2 * x + g));
      for (int r = 0; r < 8; ++r) rows[8 * g + r][x] = static_cast<int16_t>(v[r]);
    }
  }
}

// One row of the column pass on columns [0, n - n % 8): acc holds the columns' accumulators.
// Returns the columns done.
LMV_TARGET_AVX2 int32_t FilterColumnsRowAvx2(int16_t* row, int32_t* acc, int32_t n, uint16_t c,
                                             int32_t A) {
  const __m256i Av = _mm256_set1_epi32(A), w = _mm256_set1_epi32(c);
  const int32_t done = n - n % 8;
  for (int32_t x = 0; x < done; x += 8) {
    const __m256i v = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x)));
    const __m256i a = L1Step(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(acc + x)), v, Av);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(acc + x), a);
    const __m256i out = L1Weighted(a, w);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x),
                     _mm_packs_epi32(_mm256_castsi256_si128(out), _mm256_extracti128_si256(out, 1)));
  }
  return done;
}
#endif

#if LMV_CORE_HAVE_AVX512_KERNELS
// L1Step on sixteen lanes, the product taken whole: each lane's (acc * A) >> 15 from the signed
// 64-bit products of the even lanes and of the odd ones (moved down), whose bits 15..46 are the
// floored quotient (it lies within 32 bits, as |acc * A / 2^15| < |acc|). Two full products
// replace the four 32-bit ones of the split form and shorten the chain; the same integers.
LMV_TARGET_AVX512 inline __m512i L1Step512(__m512i acc, __m512i v, __m512i A) {
  const __m512i even = _mm512_srli_epi64(_mm512_mul_epi32(acc, A), 15);
  const __m512i odd = _mm512_slli_epi64(_mm512_mul_epi32(_mm512_shuffle_epi32(acc, _MM_PERM_DDBB), A), 17);
  return _mm512_add_epi32(_mm512_mask_blend_epi32(0xAAAA, even, odd), v);
}

// L1Weighted on sixteen lanes for a result narrowed to int16 by truncation: the 16 bits kept are
// bits 15..30 of acc * c, which are the high word of the wrapping 32-bit product acc * 2c (c is
// below 2^16), so the narrowing takes high words and no shift is needed. twice holds 2c.
LMV_TARGET_AVX512 inline __m512i L1WeightedHigh512(__m512i acc, __m512i twice) {
  return _mm512_mullo_epi32(acc, twice);
}

// Word k of the result: the high word of lane k of the 32 lanes of two registers (a, then b).
struct HighWordIndex {
  alignas(64) uint16_t index[32];
  HighWordIndex() {
    for (int k = 0; k < 32; ++k) index[k] = static_cast<uint16_t>(2 * k + 1);
  }
};
const HighWordIndex kHighWords;

// The swap of the off-diagonal blocks of `b` samples in every block of 2b x 2b of a 32 x 32 block
// of int16 (v[r] = row r): a[i][c] and a[i + b][c - b] trade places for c with bit b set. The
// swaps for b = 16, 8, 4, 2 and 1 in turn transpose the block; permutes of the widest elements
// the swap allows (quadwords down to a block of four words, then doublewords, then words).
template <int B>
LMV_TARGET_AVX512 inline void SwapBlocks32(__m512i v[32]) {
  constexpr int kUnit = B >= 4 ? 4 : B;  // words per element of the permute
  constexpr int kCount = 32 / kUnit, kStep = B / kUnit;
  alignas(64) uint16_t lowWords[32], highWords[32];
  alignas(64) uint32_t lowLongs[16], highLongs[16];
  alignas(64) uint64_t lowQuads[8], highQuads[8];
  for (int c = 0; c < kCount; ++c) {
    const int low = (c & kStep) == 0 ? c : kCount + c - kStep;
    const int high = (c & kStep) == 0 ? c + kStep : kCount + c;
    if (kUnit == 1) {
      lowWords[c] = static_cast<uint16_t>(low);
      highWords[c] = static_cast<uint16_t>(high);
    } else if (kUnit == 2) {
      lowLongs[c] = static_cast<uint32_t>(low);
      highLongs[c] = static_cast<uint32_t>(high);
    } else {
      lowQuads[c] = static_cast<uint64_t>(low);
      highQuads[c] = static_cast<uint64_t>(high);
    }
  }
  const void* lowIndex = kUnit == 1 ? static_cast<const void*>(lowWords)
                                    : (kUnit == 2 ? static_cast<const void*>(lowLongs) : lowQuads);
  const void* highIndex = kUnit == 1 ? static_cast<const void*>(highWords)
                                     : (kUnit == 2 ? static_cast<const void*>(highLongs) : highQuads);
  const __m512i lowPick = _mm512_load_si512(lowIndex), highPick = _mm512_load_si512(highIndex);
  for (int i = 0; i < 32; ++i) {
    if (i & B) continue;
    const __m512i a = v[i], b = v[i + B];
    if (kUnit == 1) {
      v[i] = _mm512_permutex2var_epi16(a, lowPick, b);
      v[i + B] = _mm512_permutex2var_epi16(a, highPick, b);
    } else if (kUnit == 2) {
      v[i] = _mm512_permutex2var_epi32(a, lowPick, b);
      v[i + B] = _mm512_permutex2var_epi32(a, highPick, b);
    } else {
      v[i] = _mm512_permutex2var_epi64(a, lowPick, b);
      v[i + B] = _mm512_permutex2var_epi64(a, highPick, b);
    }
  }
}

LMV_TARGET_AVX512 inline void Transpose32x32(__m512i v[32]) {
  SwapBlocks32<16>(v);
  SwapBlocks32<8>(v);
  SwapBlocks32<4>(v);
  SwapBlocks32<2>(v);
  SwapBlocks32<1>(v);
}

// GCC 12's widening intrinsic starts its result from a deliberately undefined register value and
// reports it as uninitialized where it is inlined into the loops below: quiet for these kernels.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// Rows 0-15 and rows 16-31 of the 32 int16 samples at `p`, widened to the two chains.
LMV_TARGET_AVX512 inline __m512i LowRows(const __m512i* p) {
  return _mm512_cvtepi16_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(p)));
}
LMV_TARGET_AVX512 inline __m512i HighRows(const __m512i* p) {
  return _mm512_cvtepi16_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(p) + 1));
}

// The two chains' weighted samples (L1WeightedHigh512) back in one register.
LMV_TARGET_AVX512 inline __m512i Narrowed(__m512i rows0, __m512i rows1, __m512i highWords) {
  return _mm512_permutex2var_epi16(rows0, highWords, rows1);
}

// FilterLine16 on 32 rows at once: two accumulator chains of sixteen rows side by side (one
// chain alone would wait on its own latency). The rows are turned into columns of the line
// buffer in blocks of 32 x 32 samples (a row's 32 int16 in one register), then of 8 x 8 for the
// last samples, filtered down it and turned back. Between the passes the line holds the weighted
// samples, which are int16 by definition (each pass keeps the low 16 bits), so it holds one
// register of 32 int16 per sample and the chains widen and narrow them on the way: line holds
// 16 * n int32, 64-byte aligned; w holds the weights as int32.
LMV_TARGET_AVX512 void FilterRows32Avx512(const int16_t* const* in, int16_t* const* rows, int32_t n,
                                          const int32_t* w, int32_t A, int32_t* line) {
  __m512i* L = reinterpret_cast<__m512i*>(line);
  const int32_t wide = n - n % 32;
  for (int32_t x = 0; x < wide; x += 32) {
    __m512i v[32];
    for (int r = 0; r < 32; ++r) v[r] = _mm512_loadu_si512(in[r] + x);
    Transpose32x32(v);
    // v[k]: sample x + k of the 32 rows.
    for (int k = 0; k < 32; ++k) _mm512_store_si512(L + x + k, v[k]);
  }
  const int32_t blocks = n - n % 8;
  for (int g = 0; g < 4; ++g) {
    // Rows 8g .. 8g + 7 of a sample: the g-th 16 bytes of its register.
    __m128i* quarter = reinterpret_cast<__m128i*>(line) + g;
    for (int32_t x = wide; x < blocks; x += 8) {
      __m128i a[8];
      for (int r = 0; r < 8; ++r) a[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[8 * g + r] + x));
      Transpose8x8(a);
      for (int k = 0; k < 8; ++k) _mm_store_si128(quarter + 4 * (x + k), a[k]);
    }
    for (int32_t x = blocks; x < n; ++x) {
      alignas(16) int16_t v[8];
      for (int r = 0; r < 8; ++r) v[r] = in[8 * g + r][x];
      _mm_store_si128(quarter + 4 * x, _mm_load_si128(reinterpret_cast<const __m128i*>(v)));
    }
  }
  const __m512i Av = _mm512_set1_epi32(A);
  const __m512i highWords = _mm512_load_si512(kHighWords.index);
  __m512i a0 = LowRows(L), a1 = HighRows(L);
  for (int32_t i = 1; i < n; ++i) {
    const __m512i c = _mm512_set1_epi32(2 * w[i]);
    a0 = L1Step512(a0, LowRows(L + i), Av);
    a1 = L1Step512(a1, HighRows(L + i), Av);
    _mm512_store_si512(L + i, Narrowed(L1WeightedHigh512(a0, c), L1WeightedHigh512(a1, c), highWords));
  }
  a0 = LowRows(L + n - 1);
  a1 = HighRows(L + n - 1);
  for (int32_t k = 1; k < n; ++k) {
    const int32_t i = n - 1 - k;
    const __m512i c = _mm512_set1_epi32(2 * w[k]);
    a0 = L1Step512(a0, LowRows(L + i), Av);
    a1 = L1Step512(a1, HighRows(L + i), Av);
    _mm512_store_si512(L + i, Narrowed(L1WeightedHigh512(a0, c), L1WeightedHigh512(a1, c), highWords));
  }
  for (int32_t x = 0; x < wide; x += 32) {
    __m512i v[32];
    for (int k = 0; k < 32; ++k) v[k] = _mm512_load_si512(L + x + k);
    Transpose32x32(v);
    for (int r = 0; r < 32; ++r) _mm512_storeu_si512(rows[r] + x, v[r]);
  }
  for (int g = 0; g < 4; ++g) {
    const __m128i* quarter = reinterpret_cast<const __m128i*>(line) + g;
    for (int32_t x = wide; x < blocks; x += 8) {
      __m128i a[8];
      for (int k = 0; k < 8; ++k) a[k] = _mm_load_si128(quarter + 4 * (x + k));
      Transpose8x8(a);
      for (int r = 0; r < 8; ++r) _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[8 * g + r] + x), a[r]);
    }
    for (int32_t x = blocks; x < n; ++x) {
      alignas(16) int16_t v[8];
      _mm_store_si128(reinterpret_cast<__m128i*>(v), _mm_load_si128(quarter + 4 * x));
      for (int r = 0; r < 8; ++r) rows[8 * g + r][x] = v[r];
    }
  }
}
#pragma GCC diagnostic pop

// FilterColumnsRowAvx2 on columns [0, n - n % 16).
LMV_TARGET_AVX512 int32_t FilterColumnsRowAvx512(int16_t* row, int32_t* acc, int32_t n, uint16_t c,
                                                 int32_t A) {
  const __m512i Av = _mm512_set1_epi32(A), w = _mm512_set1_epi32(2 * c);
  const __m512i highWords = _mm512_load_si512(kHighWords.index);
  const int32_t done = n - n % 16;
  for (int32_t x = 0; x < done; x += 16) {
    const __m512i v = _mm512_cvtepi16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x)));
    const __m512i a = L1Step512(_mm512_loadu_si512(acc + x), v, Av);
    _mm512_storeu_si512(acc + x, a);
    const __m512i weighted = _mm512_permutexvar_epi16(highWords, L1WeightedHigh512(a, w));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + x), _mm512_castsi512_si256(weighted));
  }
  return done;
}
#endif

// One step of the column pass in plain code, on an accumulator the vector form shares.
inline int16_t ColumnStep(int32_t* acc, int16_t v, uint16_t c, int32_t A) {
  const int64_t a = ((static_cast<int64_t>(*acc) * A) >> 15) + v;
  *acc = static_cast<int32_t>(a);
  return static_cast<int16_t>(static_cast<uint16_t>((c * a) >> 15));
}

}  // namespace

namespace {

// The row pass of the 16-bit planes with its line buffers, allocated once for all the rows a
// caller passes (in one call or in several).
class RowPass16 {
 public:
  RowPass16(int32_t lineLength, const uint16_t* c, int32_t A) : n_(lineLength), c_(c), A_(A) {
#if LMV_CORE_HAVE_AVX2_KERNELS
    avx2_ = CoreVectorPathEnabled() && A >= 0 && A < 32768 && lineLength >= 2;
#endif
#if LMV_CORE_HAVE_AVX512_KERNELS
    wide_ = avx2_ && CoreWideVectorPathEnabled();
#endif
  }

  // Rows firstRow..firstRow+rows-1 of src, filtered into the same rows of dst (src may be dst;
  // both have rowStride samples a row).
  void Run(const int16_t* src, int16_t* dst, int32_t rowStride, int32_t firstRow, int32_t rows) {
    int32_t y = firstRow;
    const int32_t end = firstRow + rows;
    auto rowOf = [rowStride](auto* plane, int32_t r) { return plane + static_cast<ptrdiff_t>(r) * rowStride; };
#if LMV_CORE_HAVE_AVX512_KERNELS
    if (wide_ && y + 32 <= end && Buffer(&wideBuffer_, static_cast<size_t>(n_) * 17 + 16)) {
      // 64-byte aligned, for the vector loads of the line buffer; the weights as int32 after it.
      int32_t* aligned = reinterpret_cast<int32_t*>((reinterpret_cast<uintptr_t>(wideBuffer_.data()) + 63) & ~uintptr_t{63});
      int32_t* weights = aligned + static_cast<ptrdiff_t>(n_) * 16;
      for (int32_t i = 0; i < n_; ++i) weights[i] = c_[i];
      for (; y + 32 <= end; y += 32) {
        const int16_t* in[32];
        int16_t* out[32];
        for (int r = 0; r < 32; ++r) {
          in[r] = rowOf(src, y + r);
          out[r] = rowOf(dst, y + r);
        }
        FilterRows32Avx512(in, out, n_, weights, A_, aligned);
      }
    }
#endif
#if LMV_CORE_HAVE_AVX2_KERNELS
    if (avx2_ && y + 16 <= end && Buffer(&line_, static_cast<size_t>(n_) * 16 + 8)) {
      // 32-byte aligned, for the vector loads of the line buffer.
      int32_t* aligned = reinterpret_cast<int32_t*>((reinterpret_cast<uintptr_t>(line_.data()) + 31) & ~uintptr_t{31});
      for (; y + 16 <= end; y += 16) {
        const int16_t* in[16];
        int16_t* out[16];
        for (int r = 0; r < 16; ++r) {
          in[r] = rowOf(src, y + r);
          out[r] = rowOf(dst, y + r);
        }
        FilterRows16Avx2(in, out, n_, c_, A_, aligned);
      }
    }
#endif
    for (; y < end; ++y) {
      if (src != dst) memcpy(rowOf(dst, y), rowOf(src, y), static_cast<size_t>(n_ > 0 ? n_ : 0) * 2);
      FilterLine16(rowOf(dst, y), n_, 1, c_, A_);
    }
  }

 private:
  // A buffer of `size` int32, had once; false when it cannot be had (the narrower forms run).
  static bool Buffer(std::vector<int32_t>* buffer, size_t size) {
    if (buffer->size() >= size) return true;
    try {
      buffer->resize(size);
    } catch (...) {
      buffer->clear();
      return false;
    }
    return true;
  }

  int32_t n_;
  const uint16_t* c_;
  int32_t A_;
  bool avx2_ = false;
  bool wide_ = false;
  std::vector<int32_t> wideBuffer_, line_;
};

}  // namespace

void L1NormFilter16H(int16_t* plane, int32_t lineLength, int32_t rows, const uint16_t* c,
                     float decay, int32_t firstRow, int32_t rowStride) {
  RowPass16 pass(lineLength, c, DecayQ15(decay));
  pass.Run(plane, plane, rowStride, firstRow, rows);
}

void L1NormFilter16V(int16_t* plane, int32_t columns, int32_t rows, const uint16_t* c,
                     float decay, int32_t firstColumn, int32_t rowStride) {
  const int32_t A = DecayQ15(decay);
  if (rows < 2 || columns <= 0) return;
  // FilterLine16 down every column, the columns side by side so that each pass walks the plane
  // row by row (the same operations on every column, in the same order along it). The
  // accumulators fit in 32 bits (see L1Step).
  std::vector<int32_t> acc(columns);
  int16_t* base = plane + firstColumn;
#if LMV_CORE_HAVE_AVX2_KERNELS
  const bool avx2 = CoreVectorPathEnabled() && A >= 0 && A < 32768;
#endif
#if LMV_CORE_HAVE_AVX512_KERNELS
  const bool wide = avx2 && CoreWideVectorPathEnabled();
#endif
  auto pass = [&](int16_t* row, uint16_t w) {
    int32_t x = 0;
#if LMV_CORE_HAVE_AVX512_KERNELS
    if (wide) x = FilterColumnsRowAvx512(row, acc.data(), columns, w, A);
#endif
#if LMV_CORE_HAVE_AVX2_KERNELS
    if (avx2) x += FilterColumnsRowAvx2(row + x, acc.data() + x, columns - x, w, A);
#endif
    for (; x < columns; ++x) row[x] = ColumnStep(&acc[x], row[x], w, A);
  };
  for (int32_t x = 0; x < columns; ++x) acc[x] = base[x];
  for (int32_t i = 1; i < rows; ++i) pass(base + static_cast<ptrdiff_t>(i) * rowStride, c[i]);
  const int16_t* last = base + static_cast<ptrdiff_t>(rows - 1) * rowStride;
  for (int32_t x = 0; x < columns; ++x) acc[x] = last[x];
  for (int32_t k = 1; k < rows; ++k)
    pass(base + static_cast<ptrdiff_t>(rows - 1 - k) * rowStride, c[k]);
}

void L1NormFilter88(uint8_t* plane, int32_t width, int32_t height, const uint16_t* c,
                    float decay) {
  const int32_t A = DecayQ15(decay);
  for (int32_t y = 0; y < height; ++y)
    FilterLine8<uint8_t, 0, 15>(plane + static_cast<ptrdiff_t>(y) * width, width, 1, c, A);
  for (int32_t x = 0; x < width; ++x) FilterLine8<uint8_t, 0, 15>(plane + x, height, width, c, A);
}

void L1NormFilter8H(uint8_t* plane, int32_t lineLength, int32_t rows, const uint16_t* c,
                    float decay, int32_t firstRow, int32_t rowStride) {
  const int32_t A = DecayQ15(decay);
  for (int32_t y = firstRow; y < firstRow + rows; ++y)
    FilterLine8<uint8_t, 8, 23>(plane + static_cast<ptrdiff_t>(y) * rowStride, lineLength, 1, c,
                                A);
}

void L1NormFilter8V(uint8_t* plane, int32_t columns, int32_t rows, const uint16_t* c,
                    float decay, int32_t firstColumn, int32_t rowStride) {
  const int32_t A = DecayQ15(decay);
  for (int32_t x = firstColumn; x < firstColumn + columns; ++x)
    FilterLine8<uint8_t, 8, 23>(plane + x, rows, rowStride, c, A);
}

void L1NormFilter8HSigned(int8_t* plane, int32_t lineLength, int32_t rows, const uint16_t* c,
                          float decay, int32_t firstRow, int32_t rowStride) {
  const int32_t A = DecayQ15(decay);
  for (int32_t y = firstRow; y < firstRow + rows; ++y)
    FilterLine8<int8_t, 0, 15>(plane + static_cast<ptrdiff_t>(y) * rowStride, lineLength, 1, c,
                               A);
}

void L1NormFilter8VSigned(int8_t* plane, int32_t columns, int32_t rows, const uint16_t* c,
                          float decay, int32_t firstColumn, int32_t rowStride) {
  const int32_t A = DecayQ15(decay);
  for (int32_t x = firstColumn; x < firstColumn + columns; ++x)
    FilterLine8<int8_t, 0, 15>(plane + x, rows, rowStride, c, A);
}

void L1NormFilterF(float* plane, int32_t width, int32_t height, const float* c, float decay) {
  auto line = [&](float* v, int32_t n, ptrdiff_t step) {
    if (n < 2) return;
    float acc = v[0];
    for (int32_t i = 1; i < n; ++i) {
      acc = acc * decay + v[i * step];
      v[i * step] = c[i] * acc;
    }
    acc = v[(n - 1) * step];
    for (int32_t k = 1; k < n; ++k) {
      const int32_t i = n - 1 - k;
      acc = acc * decay + v[i * step];
      v[i * step] = c[k] * acc;
    }
  };
  for (int32_t y = 0; y < height; ++y) line(plane + static_cast<ptrdiff_t>(y) * width, width, 1);
  for (int32_t x = 0; x < width; ++x) line(plane + x, height, width);
}

void* thread_startFilterH(void* record) {
  L1NormThreadRecord* r = static_cast<L1NormThreadRecord*>(record);
  L1NormFilter16H(r->plane, r->lineLength, r->lines, r->coefficients, r->decay, r->firstLine,
                  r->rowStride);
  return nullptr;
}

void* thread_startFilterV(void* record) {
  L1NormThreadRecord* r = static_cast<L1NormThreadRecord*>(record);
  L1NormFilter16V(r->plane, r->lines, r->lineLength, r->coefficients, r->decay, r->firstLine,
                  r->rowStride);
  return nullptr;
}

namespace {

// The threads DoL1NormTasks splits a large 16-bit plane over: min(cores, 4, threadCount), at
// least 1.
int32_t FilterThreads(int32_t threadCount) {
  int32_t n = WorkerThread::NumCores();
  if (n > 4) n = 4;
  if (threadCount < n) n = threadCount;
  return n > 1 ? n : 1;
}

// Level counts of the statistics' rows: C >> shift limited to the counters, in four sets of
// 32-bit counters taken in turn (the plane is smooth: neighbours mostly share a counter, and
// one counter would wait on its own increments), added to the 64-bit histogram by Flush and
// before any set could overflow. Counts are integers: the sets add up to the same histogram.
// Plain scalar increments: a vector form that computes the counters sixteen at a time and
// reads them back from memory measured several times slower (each read waits on the wide store).
class LevelCounter {
 public:
  LevelCounter(int64_t* histogram, int64_t upper, int64_t lower, int64_t counterCount, int32_t shift)
      : histogram_(histogram), upper_(upper), lower_(lower), last_(counterCount - 1), shift_(shift),
        sets_(static_cast<size_t>(counterCount) * 4, 0) {
    // Where every shifted int16 sample lies strictly between the limits (the statistics' own
    // case), the counter is the shifted sample plus a constant and no limit is tested.
    inside_ = shift >= 0 && shift <= 15 && (int64_t{-32768} >> shift) > lower &&
              (int64_t{32767} >> shift) < upper && (int64_t{-32768} >> shift) + upper - 1 >= 0 &&
              (int64_t{32767} >> shift) + upper - 1 <= last_;
  }

  void Row(const int16_t* row, int32_t width) {
    if (width <= 0) return;
    const int64_t n = last_ + 1;
    uint32_t* s0 = sets_.data();
    uint32_t* s1 = s0 + n;
    uint32_t* s2 = s1 + n;
    uint32_t* s3 = s2 + n;
    const int64_t upper = upper_, lower = lower_, last = last_;
    const int32_t shift = shift_;
    int32_t x = 0;
    if (inside_) {
      const int64_t o = upper - 1;
      for (; x + 4 <= width; x += 4) {
        ++s0[(row[x] >> shift) + o];
        ++s1[(row[x + 1] >> shift) + o];
        ++s2[(row[x + 2] >> shift) + o];
        ++s3[(row[x + 3] >> shift) + o];
      }
      for (; x < width; ++x) ++s0[(row[x] >> shift) + o];
    } else {
      auto counter = [=](int16_t sample) {
        const int64_t v = sample >> shift;
        return v >= upper ? last : (v <= lower ? 0 : v + (upper - 1));
      };
      for (; x + 4 <= width; x += 4) {
        ++s0[counter(row[x])];
        ++s1[counter(row[x + 1])];
        ++s2[counter(row[x + 2])];
        ++s3[counter(row[x + 3])];
      }
      for (; x < width; ++x) ++s0[counter(row[x])];
    }
    pending_ += width;
    // A set holds at most the samples counted since the last flush.
    if (pending_ > (int64_t{1} << 31)) Flush();
  }

  // Adds the counts so far to the histogram; returns the samples counted in all.
  int64_t Flush() {
    const int64_t n = last_ + 1;
    for (int64_t k = 0; k < n; ++k) {
      histogram_[k] += static_cast<int64_t>(sets_[k]) + sets_[n + k] + sets_[2 * n + k] + sets_[3 * n + k];
    }
    std::fill(sets_.begin(), sets_.end(), 0u);
    counted_ += pending_;
    pending_ = 0;
    return counted_;
  }

 private:
  int64_t* histogram_;
  int64_t upper_, lower_, last_;
  int32_t shift_;
  bool inside_ = false;
  std::vector<uint32_t> sets_;
  int64_t pending_ = 0;
  int64_t counted_ = 0;
};

}  // namespace

void L1NormTask::DoL1NormTasks(void* plane, int32_t width, int32_t height, int32_t rowStride,
                               const void* coefficients, float decay, int32_t dataType,
                               int32_t threadCount) {
  const int32_t m = FilterThreads(threadCount);
  if (m < 2 || height < 256 || width < 256 || dataType != Int16) {
    if (dataType == Int16) {
      int16_t* p = static_cast<int16_t*>(plane);
      const uint16_t* c = static_cast<const uint16_t*>(coefficients);
      L1NormFilter16H(p, width, height, c, decay, 0, rowStride);
      L1NormFilter16V(p, width, height, c, decay, 0, rowStride);
    } else if (dataType == Unsigned8 || dataType == Signed8) {
      L1NormFilter88(static_cast<uint8_t*>(plane), width, height,
                     static_cast<const uint16_t*>(coefficients), decay);
    } else {
      L1NormFilterF(static_cast<float*>(plane), width, height,
                    static_cast<const float*>(coefficients), decay);
    }
    return;
  }
  std::vector<L1NormThreadRecord> recs;
  try {
    recs.assign(m, L1NormThreadRecord{});
  } catch (...) {
    return;  // no records: the plane stays unfiltered
  }
  int16_t* p = static_cast<int16_t*>(plane);
  const uint16_t* c = static_cast<const uint16_t*>(coefficients);
  const int32_t h1 = static_cast<int32_t>(static_cast<uint32_t>(height) / m);
  for (int32_t i = 0; i < m; ++i) {
    recs[i] = L1NormThreadRecord{};
    recs[i].number = i;
    recs[i].plane = p;
    recs[i].lineLength = width;
    recs[i].lines = i == m - 1 ? height - (m - 1) * h1 : h1;
    recs[i].coefficients = c;
    recs[i].decay = decay;
    recs[i].firstLine = i * h1;
    recs[i].rowStride = rowStride;
  }
  RunPhase(recs, thread_startFilterH);
  int32_t s = ((width / m + 3) / 4) * 4;
  if (s * (m - 1) >= width) s = width / m;
  for (int32_t i = 0; i < m; ++i) {
    recs[i].lineLength = height;
    recs[i].lines = i == m - 1 ? width - (m - 1) * s : s;
    recs[i].firstLine = i * s;
  }
  RunPhase(recs, thread_startFilterV);
}

void L1NormHTask::Run() {
  switch (m_dataType) {
    case Int16:
      L1NormFilter16H(static_cast<int16_t*>(m_plane), m_lineLength, m_lines,
                      static_cast<const uint16_t*>(m_coefficients), m_decay, m_firstLine,
                      m_rowStride);
      break;
    case Signed8:
      L1NormFilter8HSigned(static_cast<int8_t*>(m_plane), m_lineLength, m_lines,
                           static_cast<const uint16_t*>(m_coefficients), m_decay, m_firstLine,
                           m_rowStride);
      break;
    default:
      L1NormFilter8H(static_cast<uint8_t*>(m_plane), m_lineLength, m_lines,
                     static_cast<const uint16_t*>(m_coefficients), m_decay, m_firstLine,
                     m_rowStride);
  }
}

void L1NormVTask::Run() {
  switch (m_dataType) {
    case Int16:
      L1NormFilter16V(static_cast<int16_t*>(m_plane), m_lines, m_lineLength,
                      static_cast<const uint16_t*>(m_coefficients), m_decay, m_firstLine,
                      m_rowStride);
      break;
    case Signed8:
      L1NormFilter8VSigned(static_cast<int8_t*>(m_plane), m_lines, m_lineLength,
                           static_cast<const uint16_t*>(m_coefficients), m_decay, m_firstLine,
                           m_rowStride);
      break;
    default:
      L1NormFilter8V(static_cast<uint8_t*>(m_plane), m_lines, m_lineLength,
                     static_cast<const uint16_t*>(m_coefficients), m_decay, m_firstLine,
                     m_rowStride);
  }
}

void* CalcPostL1NormHist8(void* bandRecord) {
  L1NormHistBand* b = static_cast<L1NormHistBand*>(bandRecord);
  std::unique_ptr<LevelCounter> counter;
  try {
    counter.reset(new LevelCounter(b->histogram, b->upperLimit, b->lowerLimit, b->counterCount, b->shift));
  } catch (...) {
    counter.reset();
  }
  if (counter) {
    for (int32_t y = 0; y < b->rows; ++y) {
      counter->Row(b->row, b->width);
      b->row += b->rowStride;
    }
    *b->total += counter->Flush();
    return nullptr;
  }
  // No memory for the counter sets (this runs on a band thread, where nothing may throw): the
  // counts go straight into the histogram.
  const int64_t upper = b->upperLimit, lower = b->lowerLimit, last = b->counterCount - 1;
  int64_t counted = 0;
  for (int32_t y = 0; y < b->rows; ++y) {
    for (int32_t x = 0; x < b->width; ++x) {
      const int64_t v = b->row[x] >> b->shift;
      ++b->histogram[v >= upper ? last : (v <= lower ? 0 : v + (upper - 1))];
    }
    if (b->width > 0) counted += b->width;
    b->row += b->rowStride;
  }
  *b->total += counted;
  return nullptr;
}

uint16_t* MakeL1NormCoefficients(int32_t W, int32_t H, float* decay) {
  const int32_t n = W > H ? W : H;
  if (n <= 0) return nullptr;
  const int32_t q = n / 5;
  // Below five samples there is no smoothing radius: the decay tends to 0.
  const float a = q > 0 ? expf(-1.0f / (static_cast<float>(q) * 0.5f)) : 0.0f;
  Allocator scratch;
  float* w = static_cast<float*>(scratch.alloc(static_cast<int64_t>(n) * sizeof(float)));
  uint16_t* c = static_cast<uint16_t*>(AllocBuffer64(static_cast<int64_t>(n) * 2));
  if (!w || !c) {
    DeallocBuffer(c);
    return nullptr;
  }
  float sum = 0.0f, power = 1.0f;
  for (int32_t i = 0; i < n; ++i) {
    sum += power;
    power *= a;
    w[i] = 1.0f / sum;
    c[i] = static_cast<uint16_t>(static_cast<int32_t>(32768.0f * w[i]));
  }
  *decay = a;
  return c;
}

namespace {

#if LMV_CORE_HAVE_AVX2_KERNELS
// Sign-extended 32-bit lanes cut to int16 (the plain casts keep the low 16 bits).
LMV_TARGET_AVX2 inline __m128i LowHalves(__m256i v) {
  const __m256i t = _mm256_srai_epi32(_mm256_slli_epi32(v, 16), 16);
  return _mm_packs_epi32(_mm256_castsi256_si128(t), _mm256_extracti128_si256(t, 1));
}

LMV_TARGET_AVX2 int32_t DeviationRowAvx2(const int16_t* s, const int16_t* l, int16_t* d, int32_t W) {
  const int32_t done = W - W % 8;
  for (int32_t x = 0; x < done; x += 8) {
    const __m256i a = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x)));
    const __m256i b = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(l + x)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), LowHalves(_mm256_abs_epi32(_mm256_sub_epi32(a, b))));
  }
  return done;
}

// The quotient truncated toward zero as |n| / 32640 = floor(floor(|n| / 128) / 255) with the
// sign put back. The inner quotient m is below 2^24, exact in single precision, and m / 255
// rounded to single precision stays below the next integer (a quotient that is not an integer
// lies at least 1/255 below it, the rounding moves it at most 2^-9), so its truncation is
// floor(m / 255).
LMV_TARGET_AVX2 int32_t NormalisedRowAvx2(const int16_t* s, const int16_t* l, int16_t* d, int32_t W) {
  const int32_t done = W - W % 8;
  const __m256 divisor = _mm256_set1_ps(255.0f);
  for (int32_t x = 0; x < done; x += 8) {
    const __m256i a = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x)));
    const __m256i b = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(l + x)));
    const __m128i dv = _mm_max_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + x)), _mm_set1_epi16(8));
    const __m256i n = _mm256_mullo_epi32(_mm256_sub_epi32(a, b), _mm256_cvtepi16_epi32(dv));
    const __m256i m = _mm256_srli_epi32(_mm256_abs_epi32(n), 7);
    const __m256i q = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(m), divisor));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), LowHalves(_mm256_sign_epi32(q, n)));
  }
  return done;
}
#endif

#if LMV_CORE_HAVE_AVX512_KERNELS
// DeviationRowAvx2 on thirty-two samples at a time, in 16-bit lanes: |s - l| is the larger
// sample less the smaller, a difference of 0..65535 whose low 16 bits the wrapping subtraction
// keeps exactly, as the plain form's cast does.
LMV_TARGET_AVX512 int32_t DeviationRowAvx512(const int16_t* s, const int16_t* l, int16_t* d, int32_t W) {
  const int32_t done = W - W % 32;
  for (int32_t x = 0; x < done; x += 32) {
    const __m512i a = _mm512_loadu_si512(s + x), b = _mm512_loadu_si512(l + x);
    _mm512_storeu_si512(d + x, _mm512_sub_epi16(_mm512_max_epi16(a, b), _mm512_min_epi16(a, b)));
  }
  return done;
}

// NormalisedRowAvx2 on sixteen samples at a time (the low 16 bits kept by truncation, the sign
// put back by a masked negation).

LMV_TARGET_AVX512 int32_t NormalisedRowAvx512(const int16_t* s, const int16_t* l, int16_t* d, int32_t W) {
  const int32_t done = W - W % 16;
  const __m512 divisor = _mm512_set1_ps(255.0f);
  for (int32_t x = 0; x < done; x += 16) {
    const __m512i a = _mm512_cvtepi16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + x)));
    const __m512i b = _mm512_cvtepi16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(l + x)));
    const __m256i dv = _mm256_max_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + x)), _mm256_set1_epi16(8));
    const __m512i n = _mm512_mullo_epi32(_mm512_sub_epi32(a, b), _mm512_cvtepi16_epi32(dv));
    const __m512i m = _mm512_srli_epi32(_mm512_abs_epi32(n), 7);
    const __m512i q = _mm512_cvttps_epi32(_mm512_div_ps(_mm512_cvtepi32_ps(m), divisor));
    const __m512i signedQ = _mm512_mask_sub_epi32(q, _mm512_cmplt_epi32_mask(n, _mm512_setzero_si512()), _mm512_setzero_si512(), q);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x), _mm512_cvtepi32_epi16(signedQ));
  }
  return done;
}
#endif

}  // namespace

namespace {

// d = (int16)|s - l| for one row.
void DeviationRow(const int16_t* s, const int16_t* l, int16_t* d, int32_t W) {
  int32_t x = 0;
#if LMV_CORE_HAVE_AVX512_KERNELS
  if (CoreWideVectorPathEnabled()) x = DeviationRowAvx512(s, l, d, W);
#endif
#if LMV_CORE_HAVE_AVX2_KERNELS
  if (CoreVectorPathEnabled()) x += DeviationRowAvx2(s + x, l + x, d + x, W - x);
#endif
  for (; x < W; ++x) d[x] = static_cast<int16_t>(abs(s[x] - l[x]));
}

// d = (int16)((s - l) * max(d, 8) / 32640) for one row.
void NormalisedRow(const int16_t* s, const int16_t* l, int16_t* d, int32_t W) {
  int32_t x = 0;
#if LMV_CORE_HAVE_AVX512_KERNELS
  if (CoreWideVectorPathEnabled()) x = NormalisedRowAvx512(s, l, d, W);
#endif
#if LMV_CORE_HAVE_AVX2_KERNELS
  if (CoreVectorPathEnabled()) x += NormalisedRowAvx2(s + x, l + x, d + x, W - x);
#endif
  for (; x < W; ++x) {
    const int32_t dev = d[x] < 8 ? 8 : d[x];
    d[x] = static_cast<int16_t>((s[x] - l[x]) * dev / 32640);
  }
}

}  // namespace

int CalcLocalContrastStats(LVIMAGEPARAM* block, const int16_t* S, int32_t W, int32_t H,
                           int32_t padded, int32_t bands) {
  if (W <= 0 || H <= 0 || bands < 1) return 0;
  Allocator scratch;
  float a = 0.0f;
  uint16_t* c = static_cast<uint16_t*>(scratch.add(MakeL1NormCoefficients(W, H, &a)));
  if (!c) return 0;
  const int64_t kCounters = 2551;
  int64_t* merged = static_cast<int64_t*>(scratch.alloc(kCounters * 8));
  int64_t* bandHist = static_cast<int64_t*>(scratch.alloc(kCounters * 8 * bands));
  int64_t* totals = static_cast<int64_t*>(scratch.alloc(8 * bands));
  const int64_t planeSamples = static_cast<int64_t>(padded) * (H + 1) + 8;
  int16_t* L = static_cast<int16_t*>(scratch.alloc(planeSamples * 2));
  int16_t* D = static_cast<int16_t*>(AllocBuffer64(planeSamples * 2));
  if (!merged || !bandHist || !totals || !L || !D) {
    DeallocBuffer(D);
    return 0;
  }
  memset(merged, 0, kCounters * 8);
  memset(bandHist, 0, kCounters * 8 * bands);
  memset(totals, 0, 8 * bands);
  // Only what no pass below writes is cleared: the samples past the last row, and in D the
  // padding of each row (the cached plane is read with its stride).
  const int64_t rowsSamples = static_cast<int64_t>(padded) * H;
  memset(L + rowsSamples, 0, static_cast<size_t>(planeSamples - rowsSamples) * 2);
  memset(D + rowsSamples, 0, static_cast<size_t>(planeSamples - rowsSamples) * 2);
  if (padded > W) {
    for (int32_t y = 0; y < H; ++y)
      memset(D + static_cast<ptrdiff_t>(y) * padded + W, 0, static_cast<size_t>(padded - W) * 2);
  }
  auto rowOf = [padded](auto* plane, int32_t y) { return plane + static_cast<ptrdiff_t>(y) * padded; };
  if (FilterThreads(bands) < 2 || H < 256 || W < 256) {
    // On one thread: the row pass reads S and writes L (no copy first), and the level counts
    // are taken on this thread without band records. The passes stay apart: each one streams
    // the plane at its best, which measured faster than doing the per-sample steps inside the
    // column passes.
    RowPass16 rowPass(W, c, DecayQ15(a));
    rowPass.Run(S, L, padded, 0, H);
    L1NormFilter16V(L, W, H, c, a, 0, padded);
    // The deviation rows go through the row pass a band of 32 at a time (the bands the pass
    // takes from the whole plane), while they are still in the second-level cache.
    for (int32_t y0 = 0; y0 < H; y0 += 32) {
      const int32_t rows = H - y0 < 32 ? H - y0 : 32;
      for (int32_t y = y0; y < y0 + rows; ++y) DeviationRow(rowOf(S, y), rowOf(L, y), rowOf(D, y), W);
      rowPass.Run(D, D, padded, y0, rows);
    }
    L1NormFilter16V(D, W, H, c, a, 0, padded);
    // Each row is counted as soon as it is normalised, while it is in the first-level cache.
    LevelCounter counter(bandHist, 1275, -1275, kCounters, 5);
    for (int32_t y = 0; y < H; ++y) {
      NormalisedRow(rowOf(S, y), rowOf(L, y), rowOf(D, y), W);
      counter.Row(rowOf(D, y), W);
    }
    totals[0] = counter.Flush();
  } else {
    memcpy(L, S, static_cast<size_t>(rowsSamples) * 2);
    L1NormTask::DoL1NormTasks(L, W, H, padded, c, a, L1NormTask::Int16, bands);
    for (int32_t y = 0; y < H; ++y) DeviationRow(rowOf(S, y), rowOf(L, y), rowOf(D, y), W);
    L1NormTask::DoL1NormTasks(D, W, H, padded, c, a, L1NormTask::Int16, bands);
    for (int32_t y = 0; y < H; ++y) NormalisedRow(rowOf(S, y), rowOf(L, y), rowOf(D, y), W);
    std::vector<L1NormHistBand> recs(bands);
    std::vector<pthread_t> slots(bands);
    std::vector<int32_t> results(bands, 0);
    const int32_t per = H / bands;
    for (int32_t i = 0; i < bands; ++i) {
      L1NormHistBand& b = recs[i];
      b.row = D + static_cast<ptrdiff_t>(i) * per * padded;
      b.width = W;
      b.rows = i == bands - 1 ? H - (bands - 1) * per : per;
      b.rowStride = padded;
      b.upperLimit = 1275;
      b.lowerLimit = -1275;
      b.counterCount = kCounters;
      b.shift = 5;
      b.histogram = bandHist + kCounters * i;
      b.total = totals + i;
      b.result = &results[i];
    }
    runBands(CalcPostL1NormHist8, recs.data(), sizeof(L1NormHistBand), slots.data(),
             results.data(), bands);
  }
  int64_t N = 0;
  for (int32_t i = 0; i < bands; ++i) {
    for (int64_t k = 0; k < kCounters; ++k) merged[k] += bandHist[kCounters * i + k];
    N += totals[i];
  }
  const int64_t k = N / 100;
  int64_t low = 0, high = 0, run = 0;
  for (int64_t i = 0; i < kCounters; ++i) {
    run += merged[i];
    if (run > k) {
      low = i - 1275;
      break;
    }
  }
  run = 0;
  for (int64_t j = kCounters - 1; j >= 0; --j) {
    run += merged[j];
    if (run > k) {
      high = j - 1277;
      break;
    }
  }
  if (block->contrastPlane) DeallocBuffer(block->contrastPlane);
  block->contrastLow = low * 32;
  block->contrastHigh = high * 32;
  block->contrastPlane = D;
  block->contrastReady = 1;
  return 1;
}

namespace {

#if LMV_CORE_HAVE_AVX2_KERNELS
// out[col] = (int16)((top * (65536 - fy) + bottom * fy) >> 16) for cols 0..n - n % 8; the
// weighted sum of two int16 values by weights adding up to 65536 stays within 32 bits, so 32-bit
// lanes give the 64-bit result. Returns the columns done.
LMV_TARGET_AVX2 int32_t BlendRows16Avx2(const int32_t* top, const int32_t* bottom, int32_t fy, int16_t* out,
                                        int32_t n) {
  const __m256i wt = _mm256_set1_epi32(65536 - fy), wb = _mm256_set1_epi32(fy);
  const int32_t done = n - n % 8;
  for (int32_t c = 0; c < done; c += 8) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + c));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom + c));
    const __m256i v = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(a, wt), _mm256_mullo_epi32(b, wb)), 16);
    const __m128i packed = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c), packed);
  }
  return done;
}

// The horizontal step of one source row, h[col] = (row[sx0] * (65536 - fx) + row[sx1] * fx) >> 16.
// Eight columns whose source samples lie within eight of the row (any enlargement) take them
// with one byte shuffle from two loads, at row + base and row + base + 1 (the right neighbours);
// base[b] < 0 marks a block that does not fit so, done sample by sample. The products are
// formed in 32-bit lanes: each one and their sum, a weighted mean of two int16 values times
// 65536, lie within 32 bits.
LMV_TARGET_AVX2 void FillRow16Avx2(const int16_t* row, const int32_t* sx0, const int32_t* sx1,
                                   const int32_t* fx, const int32_t* base, const uint8_t* shuffle,
                                   int32_t W, int32_t* h) {
  const __m256i full = _mm256_set1_epi32(65536);
  const int32_t blocks = W / 8;
  for (int32_t b = 0; b < blocks; ++b) {
    const int32_t c0 = 8 * b;
    if (base[b] < 0) {
      for (int32_t col = c0; col < c0 + 8; ++col) {
        const int64_t f = fx[col];
        h[col] = static_cast<int32_t>((row[sx0[col]] * (65536 - f) + row[sx1[col]] * f) >> 16);
      }
      continue;
    }
    const __m128i control = _mm_loadu_si128(reinterpret_cast<const __m128i*>(shuffle + 16 * b));
    const __m128i left = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + base[b])), control);
    const __m128i right = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + base[b] + 1)), control);
    const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(fx + c0));
    const __m256i sum = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_cvtepi16_epi32(left), _mm256_sub_epi32(full, f)),
                                         _mm256_mullo_epi32(_mm256_cvtepi16_epi32(right), f));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(h + c0), _mm256_srai_epi32(sum, 16));
  }
  for (int32_t col = 8 * blocks; col < W; ++col) {
    const int64_t f = fx[col];
    h[col] = static_cast<int32_t>((row[sx0[col]] * (65536 - f) + row[sx1[col]] * f) >> 16);
  }
}
#endif

#if LMV_CORE_HAVE_AVX512_KERNELS
// BlendRows16Avx2 on sixteen columns at a time: cols [0, n - n % 16).
LMV_TARGET_AVX512 int32_t BlendRows16Avx512(const int32_t* top, const int32_t* bottom, int32_t fy, int16_t* out,
                                            int32_t n) {
  const __m512i wt = _mm512_set1_epi32(65536 - fy), wb = _mm512_set1_epi32(fy);
  const int32_t done = n - n % 16;
  for (int32_t c = 0; c < done; c += 16) {
    const __m512i a = _mm512_loadu_si512(top + c);
    const __m512i b = _mm512_loadu_si512(bottom + c);
    const __m512i v = _mm512_srai_epi32(_mm512_add_epi32(_mm512_mullo_epi32(a, wt), _mm512_mullo_epi32(b, wb)), 16);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + c), _mm512_cvtsepi32_epi16(v));
  }
  return done;
}

// FillRow16Avx2 on blocks of sixteen columns whose source samples lie within 31 of the row: one
// load of 32 samples at row + base, each column's sample and its right neighbour picked with a
// word permute (index[b] holds the block's sixteen offsets). base[b] < 0 marks a block that does
// not fit so, done sample by sample; so are the columns past the last whole block.
LMV_TARGET_AVX512 void FillRow16Avx512(const int16_t* row, const int32_t* sx0, const int32_t* sx1,
                                       const int32_t* fx, const int32_t* base, const uint16_t* index,
                                       int32_t W, int32_t* h) {
  const __m512i full = _mm512_set1_epi32(65536), one = _mm512_set1_epi16(1);
  const int32_t blocks = W / 16;
  for (int32_t b = 0; b < blocks; ++b) {
    const int32_t c0 = 16 * b;
    if (base[b] < 0) {
      for (int32_t col = c0; col < c0 + 16; ++col) {
        const int64_t f = fx[col];
        h[col] = static_cast<int32_t>((row[sx0[col]] * (65536 - f) + row[sx1[col]] * f) >> 16);
      }
      continue;
    }
    const __m512i window = _mm512_loadu_si512(row + base[b]);
    const __m512i pick = _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(index + c0)));
    const __m256i left = _mm512_castsi512_si256(_mm512_permutexvar_epi16(pick, window));
    const __m256i right = _mm512_castsi512_si256(_mm512_permutexvar_epi16(_mm512_add_epi16(pick, one), window));
    const __m512i f = _mm512_loadu_si512(fx + c0);
    const __m512i sum = _mm512_add_epi32(_mm512_mullo_epi32(_mm512_cvtepi16_epi32(left), _mm512_sub_epi32(full, f)),
                                         _mm512_mullo_epi32(_mm512_cvtepi16_epi32(right), f));
    _mm512_storeu_si512(h + c0, _mm512_srai_epi32(sum, 16));
  }
  for (int32_t col = 16 * blocks; col < W; ++col) {
    const int64_t f = fx[col];
    h[col] = static_cast<int32_t>((row[sx0[col]] * (65536 - f) + row[sx1[col]] * f) >> 16);
  }
}
#endif

// The column tables of the resampler for one window (its width, its left edge in the whole
// image, the grid's step and the source width) and the form that reads them: the same for every
// strip of a quadrant, so each thread keeps the last ones it made. The two interpolated rows
// live in the same buffer.
struct ResampleColumns {
  int32_t W = -1, xOff = 0, srcWidth = 0, form = -1;
  int64_t dx = 0;
  std::vector<int32_t> buffer;
  int32_t *sx0 = nullptr, *sx1 = nullptr, *fxs = nullptr, *rows[2] = {nullptr, nullptr};
  int32_t* blockBase = nullptr;  // per block of 8 (AVX2) or 16 (AVX-512) columns
  uint8_t* shuffle = nullptr;    // AVX2: 16 bytes a block
  uint16_t* index = nullptr;     // AVX-512: one offset a column
};

}  // namespace

void ScaleContrast16Fast(const int16_t* src, int16_t* dst, int32_t W, int32_t H,
                         int32_t dstStride, float scale, int32_t xOff, int32_t yOff,
                         int32_t srcWidth, int32_t srcHeight, int32_t srcStride,
                         int32_t totalWidth, int32_t totalHeight) {
  if (W <= 0 || H <= 0 || srcWidth <= 0 || srcHeight <= 0 || !(scale > 0.0f)) return;
  if (totalWidth <= 0) totalWidth = xOff + W;
  if (totalHeight <= 0) totalHeight = yOff + H;
  // 16.16 steps of one call on the whole image (offsets 0), in the single precision of their
  // formula, indexed by the sample's position in the whole image: a quadrant or a strip reads
  // exactly the samples the one-thread apply reads. The end of the grid is limited to the
  // source before it is scaled to 16.16, so that no size can overflow it.
  auto gridStep = [scale](int32_t total, int32_t source) {
    const float end = static_cast<float>(total) / scale;
    const int64_t limit = end >= static_cast<float>(source) ? source : static_cast<int64_t>(end);
    return static_cast<int64_t>(static_cast<float>(limit * 65536) / static_cast<float>(total));
  };
  const int64_t dx = gridStep(totalWidth, srcWidth), dy = gridStep(totalHeight, srcHeight);
  // Positions past the last source sample cannot arise from the formula in exact arithmetic; the
  // limit keeps the float rounding of the steps of very wide images inside the plane.
  const int64_t xMax = static_cast<int64_t>(srcWidth) * 65536 - 1;
  const int64_t yMax = static_cast<int64_t>(srcHeight) * 65536 - 1;
  // Forms: 0 plain, 1 AVX2 (blocks of 8), 2 AVX-512 (blocks of 16).
  int form = 0;
#if LMV_CORE_HAVE_AVX2_KERNELS
  if (CoreVectorPathEnabled()) form = 1;
#endif
#if LMV_CORE_HAVE_AVX512_KERNELS
  if (form == 1 && CoreWideVectorPathEnabled()) form = 2;
#endif
  // The column tables, the two interpolated rows and the blocks' tables in one buffer, kept
  // from the last call on this thread with the same columns: every entry is written before it
  // is read.
  thread_local ResampleColumns cached;
  ResampleColumns& t = cached;
  const int32_t blockWidth = form == 2 ? 16 : 8;
  const int32_t blocks = W / blockWidth;
  if (t.W != W || t.xOff != xOff || t.srcWidth != srcWidth || t.dx != dx || t.form != form) {
    t.W = -1;
    // sx0, sx1, fx, two rows, the block bases and 16 bytes of shuffle (or index) per block.
    t.buffer.resize(static_cast<size_t>(W) * 5 + static_cast<size_t>(blocks) * 5 + static_cast<size_t>(W) / 2 + 1);
    t.sx0 = t.buffer.data();
    t.sx1 = t.sx0 + W;
    t.fxs = t.sx1 + W;
    t.rows[0] = t.fxs + W;
    t.rows[1] = t.rows[0] + W;
    t.blockBase = t.rows[1] + W;
    t.shuffle = reinterpret_cast<uint8_t*>(t.blockBase + blocks);
    t.index = reinterpret_cast<uint16_t*>(t.blockBase + blocks);
    for (int32_t col = 0; col < W; ++col) {
      int64_t x = static_cast<int64_t>(xOff + col) * dx;
      if (x > xMax) x = xMax;
      const int32_t sx = static_cast<int32_t>(x >> 16);
      t.sx0[col] = sx;
      t.sx1[col] = sx < srcWidth - 1 ? sx + 1 : sx;
      t.fxs[col] = static_cast<int32_t>(x & 0xFFFF);
    }
    if (form == 1) {
      // Per block of eight columns: the first source sample and the shuffle that picks each
      // column's sample from the eight that follow it (see FillRow16Avx2).
      for (int32_t b = 0; b < blocks; ++b) {
        const int32_t first = t.sx0[8 * b];
        const bool fits = t.sx0[8 * b + 7] - first <= 7 && first + 8 < srcWidth;
        t.blockBase[b] = fits ? first : -1;
        for (int k = 0; k < 8 && fits; ++k) {
          const int32_t j = t.sx0[8 * b + k] - first;
          t.shuffle[16 * b + 2 * k] = static_cast<uint8_t>(2 * j);
          t.shuffle[16 * b + 2 * k + 1] = static_cast<uint8_t>(2 * j + 1);
        }
      }
    } else if (form == 2) {
      // Per block of sixteen columns: the first source sample and each column's offset from it,
      // its right neighbour one further, all within the 32 samples read (see FillRow16Avx512).
      for (int32_t b = 0; b < blocks; ++b) {
        const int32_t first = t.sx0[16 * b];
        const bool fits = t.sx0[16 * b + 15] - first <= 30 && first + 32 <= srcWidth;
        t.blockBase[b] = fits ? first : -1;
        for (int k = 0; k < 16 && fits; ++k) t.index[16 * b + k] = static_cast<uint16_t>(t.sx0[16 * b + k] - first);
      }
    }
    t.W = W;
    t.xOff = xOff;
    t.srcWidth = srcWidth;
    t.dx = dx;
    t.form = form;
  }
  const int32_t* const sx0 = t.sx0;
  const int32_t* const sx1 = t.sx1;
  const int32_t* const fxs = t.fxs;
  int32_t* const rows[2] = {t.rows[0], t.rows[1]};
  // The horizontal step of a source row (an int16 value) is the same for every output row that
  // reads it: each source row is interpolated once and kept while output rows still read it.
  int32_t tags[2] = {-1, -1};
  auto slotOf = [&](int32_t sy, int avoid) {
    if (tags[0] == sy) return 0;
    if (tags[1] == sy) return 1;
    const int slot = avoid == 0 ? 1 : 0;
    const int16_t* row = src + static_cast<ptrdiff_t>(sy) * srcStride;
    int32_t* h = rows[slot];
#if LMV_CORE_HAVE_AVX512_KERNELS
    if (form == 2) {
      FillRow16Avx512(row, sx0, sx1, fxs, t.blockBase, t.index, W, h);
      tags[slot] = sy;
      return slot;
    }
#endif
#if LMV_CORE_HAVE_AVX2_KERNELS
    if (form == 1) {
      FillRow16Avx2(row, sx0, sx1, fxs, t.blockBase, t.shuffle, W, h);
      tags[slot] = sy;
      return slot;
    }
#endif
    for (int32_t col = 0; col < W; ++col) {
      const int64_t fx = fxs[col];
      h[col] = static_cast<int32_t>((row[sx0[col]] * (65536 - fx) + row[sx1[col]] * fx) >> 16);
    }
    tags[slot] = sy;
    return slot;
  };
  for (int32_t r = 0; r < H; ++r) {
    int64_t y = static_cast<int64_t>(yOff + r) * dy;
    if (y > yMax) y = yMax;
    const int32_t sy = static_cast<int32_t>(y >> 16);
    const int64_t fy = y & 0xFFFF;
    const int32_t sy1 = sy < srcHeight - 1 ? sy + 1 : sy;
    const int s0 = slotOf(sy, -1);
    const int s1 = slotOf(sy1, s0);
    const int32_t* top = rows[s0];
    const int32_t* bottom = rows[s1];
    int16_t* out = dst + static_cast<ptrdiff_t>(r) * dstStride;
    int32_t col = 0;
#if LMV_CORE_HAVE_AVX512_KERNELS
    if (form == 2) col = BlendRows16Avx512(top, bottom, static_cast<int32_t>(fy), out, W);
#endif
#if LMV_CORE_HAVE_AVX2_KERNELS
    if (form >= 1) col += BlendRows16Avx2(top + col, bottom + col, static_cast<int32_t>(fy), out + col, W - col);
#endif
    for (; col < W; ++col)
      out[col] = static_cast<int16_t>((static_cast<int64_t>(top[col]) * (65536 - fy) +
                                       static_cast<int64_t>(bottom[col]) * fy) >> 16);
  }
}

namespace {

#if LMV_CORE_HAVE_AVX2_KERNELS
// out[col] = (int16)(p + wy * (q - p)) for cols 0..n - n % 8; returns the columns done.
LMV_TARGET_AVX2 int32_t BlendRowsAvx2(const float* p, const float* q, float wy, int16_t* out, int32_t n) {
  const __m256 w = _mm256_set1_ps(wy);
  const int32_t done = n - n % 8;
  for (int32_t c = 0; c < done; c += 8) {
    const __m256 a = _mm256_loadu_ps(p + c), b = _mm256_loadu_ps(q + c);
    const __m256i v = _mm256_cvttps_epi32(_mm256_add_ps(a, _mm256_mul_ps(w, _mm256_sub_ps(b, a))));
    const __m128i packed = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c), packed);
  }
  return done;
}
#endif

}  // namespace

void ScaleContrast16HighDef(const int16_t* src, int16_t* dst, int32_t W, int32_t H,
                            int32_t dstStride, float scale, int32_t xOff, int32_t yOff,
                            int32_t srcWidth, int32_t srcHeight, int32_t srcStride) {
  if (W <= 0 || H <= 0 || srcWidth <= 0 || srcHeight <= 0) return;
  // The column positions are the same on every row: computed once, with the same operations.
  std::vector<int32_t> cx0(W), cx1(W);
  std::vector<float> cwx(W);
  for (int32_t col = 0; col < W; ++col) {
    const float fx = static_cast<float>(xOff + col) / scale;
    const int32_t m = static_cast<int32_t>(fx);
    const int32_t x0 = m < 0 ? 0 : (m > srcWidth - 1 ? srcWidth - 1 : m);
    int32_t x1 = m + 1 > srcWidth - 1 ? srcWidth - 1 : m + 1;
    if (m < -1) x1 = 0;
    cx0[col] = x0;
    cx1[col] = x1;
    cwx[col] = x1 != x0 ? (fx - static_cast<float>(x0)) / static_cast<float>(x1 - x0) : 0.0f;
  }
  // The horizontal step of a source row is the same for every output row that reads it (several
  // at this scale): each source row is interpolated once, with the same operations, and kept
  // while output rows still read it.
  std::vector<float> rows[2] = {std::vector<float>(W), std::vector<float>(W)};
  int32_t tags[2] = {-1, -1};
  auto fill = [&](int slot, int32_t g) {
    const int16_t* row = src + static_cast<ptrdiff_t>(g) * srcStride;
    float* h = rows[slot].data();
    for (int32_t col = 0; col < W; ++col) {
      const int32_t x0 = cx0[col], x1 = cx1[col];
      float p = row[x0];
      if (x1 != x0) p = p + cwx[col] * (static_cast<float>(row[x1]) - p);
      h[col] = p;
    }
    tags[slot] = g;
  };
#if LMV_CORE_HAVE_AVX2_KERNELS
  const bool avx2 = CoreVectorPathEnabled();
#endif
  for (int32_t r = 0; r < H; ++r) {
    const float fy = static_cast<float>(yOff + r) / scale;
    int32_t g = static_cast<int32_t>(fy);
    int32_t g1 = g + 1;
    if (g1 > srcHeight - 1) g1 = srcHeight - 1;
    if (g < -1) g1 = 0;
    if (g < 0) g = 0;
    if (g > srcHeight - 1) g = srcHeight - 1;
    const float wy = g1 != g ? (fy - static_cast<float>(g)) / static_cast<float>(g1 - g) : 0.0f;
    int16_t* out = dst + static_cast<ptrdiff_t>(r) * dstStride;
    int sp = tags[0] == g ? 0 : (tags[1] == g ? 1 : -1);
    int sq = g1 == g ? sp : (tags[0] == g1 ? 0 : (tags[1] == g1 ? 1 : -1));
    if (sp < 0) {
      sp = sq == 0 ? 1 : 0;
      fill(sp, g);
      if (g1 == g) sq = sp;
    }
    if (sq < 0) {
      sq = 1 - sp;
      fill(sq, g1);
    }
    const float* p = rows[sp].data();
    const float* q = rows[sq].data();
    if (g1 == g) {
      for (int32_t col = 0; col < W; ++col) out[col] = static_cast<int16_t>(p[col]);
      continue;
    }
    int32_t col = 0;
#if LMV_CORE_HAVE_AVX2_KERNELS
    if (avx2) col = BlendRowsAvx2(p, q, wy, out, W);
#endif
    for (; col < W; ++col) out[col] = static_cast<int16_t>(p[col] + wy * (q[col] - p[col]));
  }
}

void ScaleContrast16(const int16_t* src, int16_t* dst, int32_t W, int32_t H, int32_t dstStride,
                     float scale, int32_t xOff, int32_t yOff, int32_t srcWidth,
                     int32_t srcHeight, int32_t srcStride, int32_t totalWidth,
                     int32_t totalHeight) {
  if (scale > 4.0f)
    ScaleContrast16HighDef(src, dst, W, H, dstStride, scale, xOff, yOff, srcWidth, srcHeight,
                           srcStride);
  else
    ScaleContrast16Fast(src, dst, W, H, dstStride, scale, xOff, yOff, srcWidth, srcHeight,
                        srcStride, totalWidth, totalHeight);
}
