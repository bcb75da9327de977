// The 8-bit dynamic-range correction on sixteen pixels held in AVX-512 lanes, for the wide row of
// the stage itself and for kernels that run it while the pixels are in registers on their way
// through further steps. Include only from files that use LMV_TARGET_AVX512 functions.
#pragma once

#include <stdint.h>

#include "range/Avx512Pixels.h"

#if LMV_CORE_HAVE_AVX512_KERNELS
// The stage's inputs for the wide form: the byte tables by brightest level v (the curve T[v], and
// the locus values green[T[v]], green[v], blue[T[v]], blue[v] and limit[v], all within 0..255; a
// red-led pixel's brightest level is its red one, so every table is read at the brightest level),
// the skin band limits and blend floor, and the vibrancy subtraction (0..255).
struct Drng8WideLanes {
  ByteTable256 T, greenT, green, blueT, blue, limit;
  float hi = 0.0f, lo = 0.0f, span = 1.0f, k = 0.0f;
  int32_t subtract = 0;
};

// The broadcast constants of Drng8WideLanes, made once before a loop (the pixel stores could
// otherwise make the compiler read them again on every pass).
struct Drng8WideRegs {
  __m512 hi, lo, span, k, oneMinusK;
  __m512i sub;
  bool unitSpan;

  LMV_TARGET_AVX512 explicit Drng8WideRegs(const Drng8WideLanes& t)
      : hi(_mm512_set1_ps(t.hi)), lo(_mm512_set1_ps(t.lo)), span(_mm512_set1_ps(t.span)), k(_mm512_set1_ps(t.k)),
        oneMinusK(_mm512_set1_ps(1.0f - t.k)), sub(_mm512_set1_epi32(t.subtract)),
        // x / 1 is x exactly: the limits of any reference colour span at most 1, so this is the rule.
        unitSpan(t.span == 1.0f) {}
};

// The correction of sixteen pixels c (lanes 0..255) into out, with the per-pixel form's operations
// lane by lane: the gain T[M] / M, the skin weights of red-led pixels from their band place and
// fall-off, the truncations and clamps (the clamp of a truncated finite value is the truncation
// of the value clamped to 0..255).
LMV_TARGET_AVX512 __attribute__((always_inline)) inline void Drng8Lanes(const Drng8WideLanes& t, const Drng8WideRegs& r,
                                                                      const __m512i c[3], __m512i out[3]) {
  const __m512i one = _mm512_set1_epi32(1);
  const __m512 fone = _mm512_set1_ps(1.0f), fzero = _mm512_setzero_ps(), f255 = _mm512_set1_ps(255.0f);
  // Lanes and subtraction within 0..255: the saturating 16-bit subtraction is the subtraction
  // clipped at 0 (the upper halves stay 0).
  const __m512i R = _mm512_subs_epu16(c[0], r.sub);
  const __m512i G = _mm512_subs_epu16(c[1], r.sub);
  const __m512i B = _mm512_subs_epu16(c[2], r.sub);
  const __m512i M = _mm512_max_epi32(_mm512_max_epi32(_mm512_max_epi32(R, G), B), one);
  const __mmask64 upper = ByteTable256::Upper(M);
  const __m512i Tm = t.T.At(M, upper);
  const __m512 gain = _mm512_div_ps(_mm512_cvtepi32_ps(Tm), _mm512_cvtepi32_ps(M));
  const __m512i Pr = _mm512_cvttps_epi32(_mm512_mul_ps(gain, _mm512_cvtepi32_ps(R)));
  const __m512i Pg = _mm512_cvttps_epi32(_mm512_mul_ps(gain, _mm512_cvtepi32_ps(G)));
  const __m512i Pb = _mm512_cvttps_epi32(_mm512_mul_ps(gain, _mm512_cvtepi32_ps(B)));
  // The plain results need no clamp: a sample c <= M times the gain T[M] / M stays within
  // 0..T[M] but for rounding far below one, so it truncates to 0..255.
  out[0] = Pr;
  out[1] = Pg;
  out[2] = Pb;
  const __mmask16 led = _mm512_cmpeq_epi32_mask(R, M);
  if (!led) return;
  const __m512i gR = t.green.At(M, upper);
  const __m512 q = _mm512_div_ps(_mm512_cvtepi32_ps(G), _mm512_cvtepi32_ps(R));
  const __m512 above = _mm512_sub_ps(q, r.lo);
  __m512 w = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(q, r.lo, _CMP_LT_OQ),
                                  r.unitSpan ? above : _mm512_div_ps(above, r.span), fzero);
  w = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(q, r.hi, _CMP_GT_OQ), w, fone);
  w = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(q, fone, _CMP_GT_OQ), w, fzero);
  const __m512i limR = t.limit.At(M, upper);
  const __m512i den = _mm512_max_epi32(_mm512_sub_epi32(R, gR), one);
  const __m512 drop = _mm512_sub_ps(fone, _mm512_div_ps(_mm512_cvtepi32_ps(_mm512_sub_epi32(G, gR)),
                                                        _mm512_cvtepi32_ps(den)));
  const __m512 f = _mm512_mask_blend_ps(_mm512_cmpgt_epi32_mask(limR, G), drop, fone);
  const __m512 sw = _mm512_mul_ps(w, f);
  const __m512 wl = _mm512_mul_ps(sw, r.oneMinusK);
  const __m512 wp = _mm512_add_ps(r.k, _mm512_mul_ps(_mm512_sub_ps(fone, sw), r.oneMinusK));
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
#endif
