/*
 * Pulls green and blue of bright, skin-coloured pixels toward fixed fractions of red, in place.
 * Both entry points run the same ModifySkin template and differ only in the level table, the red
 * floor and the full-scale value they pass. The blend weight is a product of table lookups on red
 * level, blue excess and green-to-red ratio, times the caller's strength. The last two are indexed
 * by ratios between channels, so the 8-bit and 16-bit forms share them. On the vector path, 8-bit
 * rows go through the AVX2 kernel first and the scalar loop finishes the remainder.
 */
#include "core/SkinTone.h"

#include <math.h>
#include <string.h>

#include "core/ImageRecords.h"
#include "range/Avx2Pixels.h"

namespace {

const float kHalfPi = 1.5707964f;
// One unit above 0.35 in the last place: the blend weight is defined with this value.
const float kRatioShare = 0.35000002f;

struct Tables8 {
  float bb[256];
  float bc[104];
  float bd[102];
  Tables8() {
    // The builders write bc and bd only up to index 100. Clearing everything first gives the spare
    // entries a defined value, and the vector kernel can read bd[101] for lanes it later discards.
    memset(this, 0, sizeof *this);
    s_make_strn_wght_1a(128, 191, bb, 256);
    s_make_gbra_wght_1a(0.0f, bc);
    bc[100] = 0.0f;  // the builder leaves cos^2 of pi/2 there (about 1.9e-15)
    s_make_grra_wght_1a(0.35f, 0.60f, 0.85f, bd);
  }
};

const Tables8& Tables() {
  static const Tables8 t;
  return t;
}

#if LMV_CORE_HAVE_AVX2_KERNELS
// ModifySkin<uint8_t> on one row, eight pixels at a time: every lane computes the scalar form's
// steps (table indices clamped so that lanes the scalar form skips read inside the tables), and
// lanes the scalar form skips keep their pixel. Returns the pixels done (n - n % 8).
LMV_TARGET_AVX2 int32_t ModifySkinRowAvx2(const Pixels8& px, int32_t n, float strength, const float* level,
                                          int32_t redFloor, const float* bc, const float* bd) {
  // These constants must match the literals of the scalar loop in ModifySkin, or pixels at the end
  // of a row would be corrected differently from the rest.
  const __m256 f035 = _mm256_set1_ps(0.35f), f085 = _mm256_set1_ps(0.85f), fm02 = _mm256_set1_ps(-0.2f);
  const __m256 f02 = _mm256_set1_ps(0.2f), f100 = _mm256_set1_ps(100.0f), one = _mm256_set1_ps(1.0f);
  const __m256 share = _mm256_set1_ps(kRatioShare), f065 = _mm256_set1_ps(0.65f);
  const __m256 vs = _mm256_set1_ps(strength), f077 = _mm256_set1_ps(0.77f), f06 = _mm256_set1_ps(0.6f);
  const __m256 fzero = _mm256_setzero_ps(), f255 = _mm256_set1_ps(255.0f);
  const __m256i floor = _mm256_set1_epi32(redFloor), izero = _mm256_setzero_si256();
  const __m256i i100 = _mm256_set1_epi32(100), i101 = _mm256_set1_epi32(101);
  const int32_t done = n - n % 8;
  for (int32_t i = 0; i < done; i += 8) {
    __m256i c[3];
    px.Load(i, c);
    const __m256i R = c[0], G = c[1], B = c[2];
    const __m256 Rf = _mm256_cvtepi32_ps(R), Gf = _mm256_cvtepi32_ps(G);
    // Lanes with R = 0 or R = G divide by zero here and below. That is harmless because the mask
    // rejects them: the first fails the red floor, the second has a ratio of 1, above 0.85.
    const __m256 gr = _mm256_div_ps(Gf, Rf);
    const __m256 RminusG = _mm256_cvtepi32_ps(_mm256_sub_epi32(R, G));
    const __m256 h = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(G, B)), RminusG);
    __m256 use = _mm256_castsi256_ps(_mm256_cmpgt_epi32(R, floor));
    use = _mm256_and_ps(use, _mm256_cmp_ps(gr, f035, _CMP_GT_OQ));
    use = _mm256_and_ps(use, _mm256_cmp_ps(gr, f085, _CMP_LT_OQ));
    use = _mm256_and_ps(use, _mm256_cmp_ps(h, fm02, _CMP_GT_OQ));
    // With no lane selected the block is left unwritten, which also saves the three gathers.
    if (_mm256_testz_ps(use, use)) continue;
    const __m256i excess = _mm256_cvttps_epi32(_mm256_mul_ps(
        _mm256_div_ps(_mm256_div_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(B, G)), RminusG), f02),
        f100));
    // Infinities and NaN convert to the most negative integer, so the clamp to 0 has to stay for
    // the gather to read inside the table.
    const __m256i idx = _mm256_min_epi32(_mm256_max_epi32(excess, izero), i100);
    const __m256 o1 = Select(_mm256_castsi256_ps(_mm256_cmpgt_epi32(B, G)), _mm256_i32gather_ps(bc, idx, 4), one);
    const __m256i ti = _mm256_min_epi32(_mm256_max_epi32(_mm256_cvttps_epi32(_mm256_mul_ps(f100, gr)), izero), i101);
    const __m256 t = _mm256_i32gather_ps(bd, ti, 4);
    const __m256i levelIndex = _mm256_min_epi32(_mm256_max_epi32(R, izero), _mm256_set1_epi32(255));
    const __m256 u = _mm256_i32gather_ps(level, levelIndex, 4);
    const __m256 v = _mm256_mul_ps(
        _mm256_mul_ps(_mm256_mul_ps(o1, u), _mm256_sub_ps(one, _mm256_add_ps(_mm256_mul_ps(share, t), f065))), vs);
    const __m256 w = _mm256_sub_ps(one, v);
    const __m256 TG = _mm256_cvtepi32_ps(_mm256_cvttps_epi32(_mm256_mul_ps(f077, Rf)));
    const __m256 TB = _mm256_cvtepi32_ps(_mm256_cvttps_epi32(_mm256_mul_ps(f06, Rf)));
    const __m256 ng = _mm256_add_ps(_mm256_mul_ps(v, TG), _mm256_mul_ps(w, Gf));
    const __m256 nb = _mm256_add_ps(_mm256_mul_ps(v, TB), _mm256_mul_ps(w, _mm256_cvtepi32_ps(B)));
    // (int64) truncation then clamp to 0..255 is the truncation of the value clamped first.
    const __m256i gi = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(ng, fzero), f255));
    const __m256i bi = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(nb, fzero), f255));
    const __m256i keep = _mm256_castps_si256(use);
    // Only green and blue are replaced; c[0] still holds the red that was loaded.
    c[1] = SelectI(keep, gi, G);
    c[2] = SelectI(keep, bi, B);
    px.Store(i, c);
  }
  return done;
}
#endif

// level needs maxValue + 1 entries, since it is indexed by the raw red sample. Worked example in 8
// bits with strength 1: R 200, G 120, B 90 has ratio 0.60, so t = 0, o1 = 1, u = 1 and v = 0.35.
// Green becomes 0.35 * 154 + 0.65 * 120 = 131.9, stored as 131, and blue 0.35 * 120 + 0.65 * 90 =
// 100.5, stored as 100.
template <typename S>
void ModifySkin(S* r, S* g, S* b, int32_t rows, int32_t columns, int32_t pixelStep,
                int32_t rowStride, float strength, const float* level, int32_t redFloor,
                int32_t maxValue) {
  const float* bc = Tables().bc;
  const float* bd = Tables().bd;
  for (int32_t y = 0; y < rows; ++y) {
    S* pr = r + static_cast<size_t>(y) * rowStride;
    S* pg = g + static_cast<size_t>(y) * rowStride;
    S* pb = b + static_cast<size_t>(y) * rowStride;
    int32_t x = 0;
#if LMV_CORE_HAVE_AVX2_KERNELS
    // The casts to uint8_t must compile for every S, but the size test keeps 16-bit rows from ever
    // taking this branch.
    if (sizeof(S) == 1 && maxValue == 255 && CoreVectorPathEnabled())
      x = ModifySkinRowAvx2(Pixels8(reinterpret_cast<uint8_t*>(pr), reinterpret_cast<uint8_t*>(pg),
                                    reinterpret_cast<uint8_t*>(pb), pixelStep),
                            columns, strength, level, redFloor, bc, bd);
#endif
    for (; x < columns; ++x) {
      const size_t o = static_cast<size_t>(x) * pixelStep;
      const int32_t R = pr[o], G = pg[o], B = pb[o];
      // Both callers pass a positive floor, so this test also keeps R = 0 out of the division
      // below.
      if (R <= redFloor) continue;
      const float gr = static_cast<float>(G) / static_cast<float>(R);
      // Passing this test means G < 0.85 R, so R - G is positive in the divisions that follow.
      if (!(gr > 0.35f && gr < 0.85f)) continue;
      const float h = static_cast<float>(G - B) / static_cast<float>(R - G);
      if (!(h > -0.2f)) continue;
      float o1 = 1.0f;
      if (B > G) {
        // Maps a blue excess of 0 to 0.2 times (R - G) onto indices 0 to 100. For R 200, G 120, B
        // 128 it is 8 / 80 / 0.2 = 0.5, index 50, weight 0.5. The h test already bounds the
        // excess; the clamps cover rounding.
        int idx = static_cast<int>(
            (static_cast<float>(B - G) / static_cast<float>(R - G) / 0.2f) * 100.0f);
        if (idx > 100) idx = 100;
        if (idx < 0) idx = 0;
        o1 = bc[idx];
      }
      // The ratio test confines this index to 35..85, so no clamp is needed.
      const float t = bd[static_cast<int>(100.0f * gr)];
      const float u = level[R];
      // The bracket equals about 0.35 * (1 - t): the pull is strongest at ratio 0.60, where t is
      // 0, and fades to nothing at 0.35 and 0.85.
      const float v = o1 * u * (1.0f - (kRatioShare * t + 0.65f)) * strength;
      const float w = 1.0f - v;
      const int32_t TG = static_cast<int32_t>(0.77f * static_cast<float>(R));
      const int32_t TB = static_cast<int32_t>(0.6f * static_cast<float>(R));
      int64_t ng = static_cast<int64_t>(v * static_cast<float>(TG) + w * static_cast<float>(G));
      int64_t nb = static_cast<int64_t>(v * static_cast<float>(TB) + w * static_cast<float>(B));
      // A strength large enough to push v above 1 overshoots the target, so the result is limited
      // before narrowing to S.
      ng = ng < 0 ? 0 : (ng > maxValue ? maxValue : ng);
      nb = nb < 0 ? 0 : (nb > maxValue ? maxValue : nb);
      pg[o] = static_cast<S>(ng);
      pb[o] = static_cast<S>(nb);
    }
  }
}

}  // namespace

const float* SkinLevelWeights8() { return Tables().bb; }
const float* SkinBlueExcessWeights() { return Tables().bc; }
const float* SkinRatioWeights() { return Tables().bd; }

// Zero below first, a cos^2 rise over first..end that reaches exactly 1 at end, then 1 up to
// count. With 128 and 191 the span is 64 and entry 159 is cos^2(pi/4) = 0.5. first must not be
// negative.
int s_make_strn_wght_1a(int first, int end, float* table, int count) {
  for (int i = 0; i < first && i < count; ++i) table[i] = 0.0f;
  const float span = static_cast<float>(end - first + 1);
  for (int i = first; i <= end && i < count; ++i) {
    const float c = cosf(static_cast<float>(end - i) * kHalfPi / span);
    table[i] = c * c;
  }
  for (int i = end + 1; i < count; ++i) table[i] = 1.0f;
  return end + 1;
}

// Falls from 1 at index 0 to about 0 at index 100, so table needs at least 101 entries. The first
// argument is ignored.
void s_make_gbra_wght_1a(float, float* table) {
  for (int i = 0; i <= 100; ++i) {
    const float c = cosf(static_cast<float>(i) * kHalfPi / 100.0f);
    table[i] = c * c;
  }
}

// Valley-shaped weight over ratios in hundredths: 0 at b, rising as sin^2 to 1 at a and c, and 1
// outside. The three must stay distinct after scaling by 100, since M - A and C - M are divisors.
// With 0.35, 0.60 and 0.85, entry 50 is 1 - cos^2(36 degrees), about 0.35.
void s_make_grra_wght_1a(float a, float b, float c, float* table) {
  const int A = static_cast<int>(100.0f * a);
  const int M = static_cast<int>(100.0f * b);
  const int C = static_cast<int>(100.0f * c);
  for (int i = 0; i <= 100; ++i) {
    float v;
    if (i < A || i > C) {
      v = 1.0f;
    } else if (i <= M) {
      const float cs = cosf(static_cast<float>(i - M) * kHalfPi / static_cast<float>(M - A));
      v = 1.0f - cs * cs;
    } else {
      const float cs = cosf(static_cast<float>(i - M) * kHalfPi / static_cast<float>(C - M));
      v = 1.0f - cs * cs;
    }
    table[i] = v;
  }
}

// The floor of 128 is also where the level ramp starts, so the correction fades in from almost
// nothing just above it.
void sdf_modi_skin_ia8(uint8_t* r, uint8_t* g, uint8_t* b, int32_t rows, int32_t columns,
                       int32_t pixelStep, int32_t rowStride, float strength) {
  if (rows <= 0 || columns <= 0) return;
  ModifySkin<uint8_t>(r, g, b, rows, columns, pixelStep, rowStride, strength, Tables().bb, 128,
                      255);
}

void sdf_modi_skin_ia16(uint16_t* r, uint16_t* g, uint16_t* b, int32_t rows, int32_t columns,
                        int32_t pixelStep, int32_t rowStride, float strength) {
  if (rows <= 0 || columns <= 0) return;
  // The 16-bit level table is rebuilt on each call and released at the end; if it cannot be had,
  // the image is left as it was.
  float* level = static_cast<float*>(AllocBuffer(65536 * sizeof(float)));
  if (!level) return;
  for (int i = 0; i < 32768; ++i) level[i] = 0.0f;
  // The 8-bit ramp 128..191 scaled by 256: 16384 entries, reaching 0.5 at 40959 and 1 at 49151.
  for (int i = 32768; i <= 49151; ++i) {
    const float c = cosf(static_cast<float>(49151 - i) * kHalfPi * (1.0f / 16384.0f));
    level[i] = c * c;
  }
  for (int i = 49152; i < 65536; ++i) level[i] = 1.0f;
  ModifySkin<uint16_t>(r, g, b, rows, columns, pixelStep, rowStride, strength, level, 32768,
                       65535);
  DeallocBuffer(level);
}
