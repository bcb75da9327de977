// The SSE2 forms of the filter's row kernels: each computes exactly what its plain twin in
// NoiseRemove.cpp computes (the same integer operations, 16 or 8 pixels at a time) and returns how
// far it got; the caller finishes the row with the plain form. They run wherever the compiler
// targets SSE2 and the noise code's vector path is on (tests switch it off to compare), after
// the AVX2 and AVX-512 forms where those run.

#include <cstddef>
#include <cstdint>

#include "noise/NoiseRemoveForms.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace noise_remove {
namespace sse2 {

namespace {

inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// 16-bit products a * b of two byte vectors, low and high halves.
inline void products(__m128i a, __m128i b, __m128i* lo, __m128i* hi) {
  const __m128i zero = _mm_setzero_si128();
  *lo = _mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
  *hi = _mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
}
// Byte mask of lo < limit, hi < limit.
inline __m128i below(__m128i lo, __m128i hi, __m128i limit) {
  return _mm_packs_epi16(_mm_cmpgt_epi16(limit, lo), _mm_cmpgt_epi16(limit, hi));
}
// Byte mask of |band - 127| < threshold.
inline __m128i quiet(__m128i band, __m128i threshold) {
  const __m128i mid = _mm_set1_epi8(127);
  const __m128i diff = _mm_or_si128(_mm_subs_epu8(band, mid), _mm_subs_epu8(mid, band));
  return _mm_xor_si128(_mm_cmpeq_epi8(_mm_subs_epu8(threshold, diff), _mm_setzero_si128()), _mm_set1_epi8(-1));
}
inline __m128i select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

}  // namespace

// The column pass, 16 columns at a time; the dither rows are 16-byte aligned.
int expandColumns(const uint8_t* c, const uint8_t* up, const uint8_t* dn, const uint8_t* evenDither,
                  const uint8_t* oddDither, int count, uint8_t* even, uint8_t* odd) {
  const __m128i zero = _mm_setzero_si128(), fourteen = _mm_set1_epi16(14);
  int x = 0;
  for (; x + 16 <= count; x += 16) {
    const __m128i cv = load16(c + x), uv = load16(up + x), dv = load16(dn + x);
    const __m128i de = _mm_load_si128(reinterpret_cast<const __m128i*>(evenDither + x));
    const __m128i dd = _mm_load_si128(reinterpret_cast<const __m128i*>(oddDither + x));
    __m128i e[2], o[2];
    for (int half = 0; half < 2; ++half) {
      auto wv = [&](__m128i a) { return half == 0 ? _mm_unpacklo_epi8(a, zero) : _mm_unpackhi_epi8(a, zero); };
      const __m128i cw = wv(cv), dw = wv(dv);
      e[half] = _mm_srli_epi16(
          _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(cw, fourteen), _mm_add_epi16(wv(uv), dw)), wv(de)), 4);
      o[half] = _mm_srli_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(cw, dw), 3), wv(dd)), 4);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(even + x), _mm_packus_epi16(e[0], e[1]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(odd + x), _mm_packus_epi16(o[0], o[1]));
  }
  return x;
}

// The row pass from sample k on (k >= 1), up to w - 1: eight samples give sixteen outputs, even
// outputs in the low bytes, odd in the high. Stops before a group whose dither bytes wrap round.
int expandRow(const uint8_t* row, int w, int u, uint8_t* o, const uint8_t* dither16, int k) {
  const __m128i zero = _mm_setzero_si128(), fourteen = _mm_set1_epi16(14), low = _mm_set1_epi16(0x00FF);
  for (; k + 8 <= w - 1; k += 8) {
    if (((u + 2 * k) & 0xFFFF) > 0xFFFF - 15) break;
    auto load8 = [&](int at) {
      return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + at)), zero);
    };
    const __m128i l = load8(k - 1), c = load8(k), r = load8(k + 1);
    const __m128i d = load16(dither16 + ((u + 2 * k) & 0xFFFF));
    const __m128i e = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(c, fourteen), _mm_add_epi16(l, r)), _mm_and_si128(d, low)), 4);
    const __m128i od = _mm_srli_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(c, r), 3), _mm_srli_epi16(d, 8)), 4);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 2 * k), _mm_or_si128(e, _mm_slli_epi16(od, 8)));
  }
  return k;
}

// One row of directional smoothing from column x on (x >= 1), 16 at a time, up to w - 1. The
// mean's floor(v / 3) for v <= 766 is (v * 43691) >> 17 exactly (the error of the reciprocal
// stays below 1/3 up to v = 131071).
int smoothingRow(const uint8_t* up, const uint8_t* s, const uint8_t* dn, uint8_t* out, const uint8_t* d, int w,
                 int x) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i c1 = _mm_set1_epi8(1), c2 = _mm_set1_epi8(2), c3 = _mm_set1_epi8(3);
  const __m128i one16 = _mm_set1_epi16(1), third = _mm_set1_epi16(static_cast<short>(43691));
  for (; x + 16 <= w - 1; x += 16) {
    auto at = [&](const uint8_t* row, int offset) { return load16(row + x + offset); };
    const __m128i code = load16(d + x);
    const __m128i is0 = _mm_cmpeq_epi8(code, zero), is1 = _mm_cmpeq_epi8(code, c1);
    const __m128i is2 = _mm_cmpeq_epi8(code, c2), is3 = _mm_cmpeq_epi8(code, c3);
    const __m128i centre = at(s, 0);
    const __m128i a = _mm_or_si128(_mm_or_si128(_mm_and_si128(is0, at(up, 0)), _mm_and_si128(is1, at(up, 1))),
                                   _mm_or_si128(_mm_and_si128(is2, at(s, -1)), _mm_and_si128(is3, at(dn, 1))));
    const __m128i b = _mm_or_si128(_mm_or_si128(_mm_and_si128(is0, at(dn, 0)), _mm_and_si128(is1, at(dn, -1))),
                                   _mm_or_si128(_mm_and_si128(is2, at(s, 1)), _mm_and_si128(is3, at(up, -1))));
    auto mean = [&](__m128i av, __m128i bv, __m128i cv) {
      const __m128i sum = _mm_add_epi16(_mm_add_epi16(av, bv), _mm_add_epi16(cv, one16));
      return _mm_srli_epi16(_mm_mulhi_epu16(sum, third), 1);
    };
    const __m128i lo = mean(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(centre, zero));
    const __m128i hi = mean(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(centre, zero));
    const __m128i smoothed = _mm_packus_epi16(lo, hi);
    const __m128i any = _mm_or_si128(_mm_or_si128(is0, is1), _mm_or_si128(is2, is3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                     _mm_or_si128(_mm_and_si128(any, smoothed), _mm_andnot_si128(any, centre)));
  }
  return x;
}

// out[j] = table[in[j]] for a table that is constant over the brightness bins min(8, v / 28).
size_t thresholdsByBin(const uint8_t* table, const uint8_t* in, uint8_t* out, size_t n) {
  __m128i starts[9], values[9];
  for (int b = 0; b < 9; ++b) {
    starts[b] = _mm_set1_epi8(static_cast<char>(28 * b));
    values[b] = _mm_set1_epi8(static_cast<char>(table[28 * b]));
  }
  size_t j = 0;
  for (; j + 16 <= n; j += 16) {
    const __m128i v = load16(in + j);
    __m128i r = values[0];
    for (int b = 1; b < 9; ++b) {
      const __m128i inBin = _mm_cmpeq_epi8(_mm_max_epu8(v, starts[b]), v);  // v >= 28 b
      r = _mm_or_si128(_mm_and_si128(inBin, values[b]), _mm_andnot_si128(inBin, r));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), r);
  }
  return j;
}

// clamp(a - b + 127) (detail band) or clamp(a + b - 127) (reconstruction), 16 at a time.
template <bool kBand>
size_t bandStep(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t n) {
  const __m128i zero = _mm_setzero_si128(), mid = _mm_set1_epi16(127);
  size_t j = 0;
  for (; j + 16 <= n; j += 16) {
    const __m128i av = load16(a + j), bv = load16(b + j);
    const __m128i aLo = _mm_unpacklo_epi8(av, zero), bLo = _mm_unpacklo_epi8(bv, zero);
    const __m128i aHi = _mm_unpackhi_epi8(av, zero), bHi = _mm_unpackhi_epi8(bv, zero);
    const __m128i lo = kBand ? _mm_add_epi16(_mm_sub_epi16(aLo, bLo), mid) : _mm_sub_epi16(_mm_add_epi16(aLo, bLo), mid);
    const __m128i hi = kBand ? _mm_add_epi16(_mm_sub_epi16(aHi, bHi), mid) : _mm_sub_epi16(_mm_add_epi16(aHi, bHi), mid);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_packus_epi16(lo, hi));
  }
  return j;
}

// 255 where the band kept detail (not 127) and the mask was set, in place.
size_t keptStructure(const uint8_t* band, uint8_t* mask, size_t n) {
  const __m128i zero = _mm_setzero_si128(), flat = _mm_set1_epi8(127);
  size_t j = 0;
  for (; j + 16 <= n; j += 16) {
    const __m128i b = load16(band + j);
    const __m128i m = load16(mask + j);
    const __m128i drop = _mm_or_si128(_mm_cmpeq_epi8(b, flat), _mm_cmpeq_epi8(m, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(mask + j), _mm_andnot_si128(drop, _mm_set1_epi8(-1)));
  }
  return j;
}

// (direction + 1) & mask.
size_t packStructure(const uint8_t* mask, const uint8_t* dir, uint8_t* out, size_t n) {
  const __m128i one = _mm_set1_epi8(1);
  size_t j = 0;
  for (; j + 16 <= n; j += 16) {
    const __m128i d = load16(dir + j);
    const __m128i m = load16(mask + j);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_and_si128(_mm_add_epi8(d, one), m));
  }
  return j;
}

// One row of the luminance decision, 16 pixels at a time (see level::lumaDecision); the
// coarser planes' pointers are at this row's coarser row, whose bytes each serve two columns.
int lumaDecisionRow(uint8_t* maskOut, uint8_t* band, uint8_t* dir, const uint8_t* strength, const uint8_t* coherence,
                    const uint8_t* weak, const uint8_t* hiPlane, const uint8_t* coarserMask, const uint8_t* savedDir,
                    int dirBias, int w, const int16_t lim[4]) {
  const __m128i bLim = _mm_set1_epi16(lim[0]), cLim = _mm_set1_epi16(lim[1]);
  const __m128i sLim = _mm_set1_epi16(lim[2]), beLim = _mm_set1_epi16(lim[3]);
  const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi8(-1);
  const __m128i four = _mm_set1_epi8(4), flat = _mm_set1_epi8(127);
  const __m128i bias = _mm_set1_epi8(static_cast<char>(dirBias));
  int x = 0;
  for (; x + 16 <= w; x += 16) {
    const __m128i st = load16(strength + x), co = load16(coherence + x);
    __m128i pLo, pHi, wLo, wHi;
    products(co, st, &pLo, &pHi);
    products(load16(weak + x), co, &wLo, &wHi);
    const __m128i structure = _mm_xor_si128(below(pLo, pHi, bLim), ones);
    const __m128i strong = _mm_packs_epi16(_mm_cmpgt_epi16(_mm_unpacklo_epi8(st, zero), sLim),
                                           _mm_cmpgt_epi16(_mm_unpackhi_epi8(st, zero), sLim));
    const __m128i flatten = _mm_and_si128(structure, _mm_and_si128(below(pLo, pHi, cLim), strong));
    const __m128i b = load16(band + x);
    const __m128i noisy = _mm_andnot_si128(structure, quiet(b, load16(hiPlane + x)));
    const __m128i cm = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(coarserMask + x / 2));
    const __m128i cd = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(savedDir + x / 2));
    const __m128i coarse = _mm_xor_si128(_mm_cmpeq_epi8(_mm_unpacklo_epi8(cm, cm), zero), ones);
    const __m128i follow = _mm_and_si128(noisy, _mm_and_si128(coarse, _mm_xor_si128(below(wLo, wHi, beLim), ones)));
    const __m128i clear = _mm_andnot_si128(follow, noisy);
    __m128i d = load16(dir + x);
    d = select(follow, _mm_sub_epi8(_mm_unpacklo_epi8(cd, cd), bias), d);
    d = select(_mm_or_si128(flatten, clear), four, d);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dir + x), d);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(band + x), select(clear, flat, b));
    if (maskOut) _mm_storeu_si128(reinterpret_cast<__m128i*>(maskOut + x), structure);
  }
  return x;
}

// The chroma decision (see level::chromaDecision), 16 pixels at a time; lim holds the
// structure, coherence and strength limits.
size_t chromaDecision(uint8_t* band, uint8_t* dir, const uint8_t* strength, const uint8_t* coherence,
                      const uint8_t* threshold, size_t n, const int16_t lim[3]) {
  const __m128i bLim = _mm_set1_epi16(lim[0]), cLim = _mm_set1_epi16(lim[1]);
  const __m128i sLim = _mm_set1_epi16(lim[2]);
  const __m128i zero = _mm_setzero_si128(), four = _mm_set1_epi8(4), flat = _mm_set1_epi8(127);
  size_t j = 0;
  for (; j + 16 <= n; j += 16) {
    const __m128i st = load16(strength + j);
    __m128i pLo, pHi;
    products(st, load16(coherence + j), &pLo, &pHi);
    const __m128i b = load16(band + j);
    const __m128i clear = _mm_and_si128(below(pLo, pHi, bLim), quiet(b, load16(threshold + j)));
    const __m128i strong = _mm_packs_epi16(_mm_cmpgt_epi16(_mm_unpacklo_epi8(st, zero), sLim),
                                           _mm_cmpgt_epi16(_mm_unpackhi_epi8(st, zero), sLim));
    const __m128i flatten = _mm_or_si128(clear, _mm_and_si128(below(pLo, pHi, cLim), strong));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(band + j), select(clear, flat, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dir + j), select(flatten, four, load16(dir + j)));
  }
  return j;
}

template size_t bandStep<true>(const uint8_t*, const uint8_t*, uint8_t*, size_t);
template size_t bandStep<false>(const uint8_t*, const uint8_t*, uint8_t*, size_t);

}  // namespace sse2
}  // namespace noise_remove
#endif
