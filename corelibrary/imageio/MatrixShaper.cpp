// 8-bit conversions between two RGB matrix-shaper spaces through their curves and matrices.
#include "imageio/MatrixShaper.h"
#include "imageio/PixelStores.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace imageio::detail {

namespace {

// The linear values the inverse curves' segments span: below 2^-16 the curves in use give a small
// fraction of a level (sRGB's 0.05 of one) or, as a pure gamma of 2.2 does, little more than a
// level, which the check of the cells catches (a black channel); 1 and above take the segment
// below 1.
constexpr float kLeast = 1.0f / 65536.0f; // 2^-16
constexpr uint32_t kLeastBits = 0x37800000u;
constexpr uint32_t kMostBits = 0x3F7FFFFFu; // the largest float below 1
// The segment of a clipped value: its exponent above 2^-16's and first mantissa bit.
constexpr int kSegmentShift = 22;

inline uint32_t floatBits(float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return bits;
}

inline float bitsFloat(uint32_t bits)
{
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

// A linear value through an inverse curve's segments (`k`: its three coefficients' tables), as
// every form does it.
inline uint8_t encodeLevel(const float* k0, const float* k1, const float* k2, float v)
{
    const float most = bitsFloat(kMostBits);
    v = v > kLeast ? v : kLeast;
    v = v < most ? v : most;
    const uint32_t bits = floatBits(v);
    const uint32_t segment = (bits - kLeastBits) >> kSegmentShift;
    // Fused, as the vector forms' one instruction each (std::fmaf rounds once on any processor).
    float y = std::fmaf(v, k2[segment], k1[segment]);
    y = std::fmaf(v, y, k0[segment]);
    y = y > 0.0f ? y : 0.0f;
    y = y < 255.0f ? y : 255.0f;
    return uint8_t(std::lrint(y)); // to the nearest, ties to even, as the vector conversions round
}

// The quadratic of each segment through the inverse curve at the segment's three Chebyshev nodes
// (within a few tenths of the least largest error any quadratic has there), in levels, as a
// polynomial in the value itself, so that no place across the segment is worked out. In single
// precision it rounds exactly as the same polynomial in the value's mantissa would (its
// coefficients scaled by powers of two), whose terms stay within a few hundred levels: their
// cancelling costs some hundred-thousandths of a level.
void fitSegments(const cmsToneCurve* inverse, float k[3][MatrixShaper::kSegments])
{
    const double pi = 3.14159265358979323846;
    double t[3];
    for (int i = 0; i < 3; ++i)
        t[i] = (1.0 - std::cos((2 * i + 1) * pi / 6.0)) / 2.0;
    for (int segment = 0; segment < MatrixShaper::kSegments; ++segment) {
        const double lo = bitsFloat(kLeastBits + (uint32_t(segment) << kSegmentShift));
        const double hi = bitsFloat(kLeastBits + (uint32_t(segment + 1) << kSegmentShift));
        double x[3], y[3];
        for (int i = 0; i < 3; ++i) {
            x[i] = lo + t[i] * (hi - lo);
            y[i] = 255.0 * cmsEvalToneCurveFloat(inverse, cmsFloat32Number(x[i]));
        }
        // Newton's divided differences, then the powers of the value.
        const double d01 = (y[1] - y[0]) / (x[1] - x[0]), d12 = (y[2] - y[1]) / (x[2] - x[1]);
        const double d012 = (d12 - d01) / (x[2] - x[0]);
        k[2][segment] = float(d012);
        k[1][segment] = float(d01 - d012 * (x[0] + x[1]));
        k[0][segment] = float(y[0] - d01 * x[0] + d012 * x[0] * x[1]);
    }
}

// An RGB profile lcms2 runs as a matrix-shaper for the intents in use: colorants and tone curves,
// and no LUT-based tag that it would take first.
bool plainMatrixShaper(cmsHPROFILE h)
{
    if (!h || cmsGetColorSpace(h) != cmsSigRgbData || !cmsIsMatrixShaper(h))
        return false;
    const cmsProfileClassSignature cls = cmsGetDeviceClass(h);
    if (cls == cmsSigLinkClass || cls == cmsSigAbstractClass || cls == cmsSigNamedColorClass)
        return false;
    const cmsColorSpaceSignature pcs = cmsGetPCS(h);
    if (pcs != cmsSigXYZData && pcs != cmsSigLabData)
        return false;
    for (uint32_t intent = 0; intent < 4; ++intent)
        for (uint32_t base : {uint32_t(cmsSigAToB0Tag), uint32_t(cmsSigBToA0Tag), uint32_t(cmsSigDToB0Tag),
                              uint32_t(cmsSigBToD0Tag)})
            if (cmsIsTag(h, cmsTagSignature(base + intent)))
                return false;
    return true;
}

// The colorants as the columns of a matrix from linear RGB to XYZ; false where one is missing.
bool colorants(cmsHPROFILE h, double m[9])
{
    const cmsTagSignature sigs[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    for (int c = 0; c < 3; ++c) {
        const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(h, sigs[c]));
        if (!xyz)
            return false;
        m[0 + c] = xyz->X;
        m[3 + c] = xyz->Y;
        m[6 + c] = xyz->Z;
    }
    return true;
}

bool invert(const double m[9], double inv[9])
{
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    if (!(std::fabs(det) > 1e-9))
        return false;
    inv[0] = (m[4] * m[8] - m[5] * m[7]) / det;
    inv[1] = (m[2] * m[7] - m[1] * m[8]) / det;
    inv[2] = (m[1] * m[5] - m[2] * m[4]) / det;
    inv[3] = (m[5] * m[6] - m[3] * m[8]) / det;
    inv[4] = (m[0] * m[8] - m[2] * m[6]) / det;
    inv[5] = (m[2] * m[3] - m[0] * m[5]) / det;
    inv[6] = (m[3] * m[7] - m[4] * m[6]) / det;
    inv[7] = (m[1] * m[6] - m[0] * m[7]) / det;
    inv[8] = (m[0] * m[4] - m[1] * m[3]) / det;
    return true;
}

const cmsToneCurve* toneCurve(cmsHPROFILE h, int c)
{
    const cmsTagSignature sigs[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    return static_cast<const cmsToneCurve*>(cmsReadTag(h, sigs[c]));
}

// The cell (8 x 8 x 8 colours) of a colour R | G << 8 | B << 16.
inline uint32_t cellOf(uint32_t c)
{
    return ((c >> 3) & 0x1fu) | ((c >> 6) & 0x3e0u) | ((c >> 9) & 0x7c00u);
}

// A pixel's feet (see MatrixShaper::feet) over the levels the curves gave it, from its colour
// R | G << 8 | B << 16.
inline void footLevels(const MatrixShaper& m, uint32_t colour, uint8_t* o)
{
    for (int c = 0; c < 3; ++c) {
        const uint32_t u = (colour >> (8 * c)) & 0xffu;
        const uint32_t v = (colour >> (8 * m.footOther[c])) & 0xffu;
        if (u < 8 && v < uint32_t(MatrixShaper::kFootOthers))
            o[c] = m.feet[c][v * 8 + u];
    }
}

// The plain form: one pixel at a time, the arithmetic every form does.
void rowPlain(const MatrixShaper& m, const uint8_t* s, int spp, uint8_t* d, int outSpp, int width,
              const uint32_t* cells, uint32_t* missColours, int* missAt, int& misses, int start)
{
    int n = misses;
    for (int x = start; x < width; ++x) {
        const uint8_t* p = s + size_t(x) * size_t(spp);
        const uint32_t colour = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
        const uint32_t cell = cellOf(colour);
        if (cells && (cells[cell >> 5] >> (cell & 31)) & 1u) {
            missColours[n] = colour;
            missAt[n++] = x;
            continue;
        }
        const float lr = m.linearTable(0)[p[0]], lg = m.linearTable(1)[p[1]], lb = m.linearTable(2)[p[2]];
        uint8_t out[3];
        for (int c = 0; c < 3; ++c) {
            float v = m.matrix[c * 3] * lr;
            v = std::fmaf(m.matrix[c * 3 + 1], lg, v);
            v = std::fmaf(m.matrix[c * 3 + 2], lb, v);
            out[c] = encodeLevel(m.encodeTable(c, 0), m.encodeTable(c, 1), m.encodeTable(c, 2), v);
        }
        if (m.hasFeet)
            footLevels(m, colour, out);
        uint8_t* o = d + size_t(x) * size_t(outSpp);
        o[0] = out[0];
        o[1] = out[1];
        o[2] = out[2];
        if (outSpp == 4)
            o[3] = 255;
    }
    misses = n;
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))

// One coefficient of eight lanes' segments out of its 32 values: four permutes of eight and the
// segment's bits 3 and 4 (in the sign of `bit3` and `bit4`) picking among them; with `upper`,
// where every lane's segment is among the upper sixteen, two permutes of their values and bit 3
// picking. Gathers cost more.
template <bool upper>
__attribute__((target("avx2,fma"))) inline __m256 segmentValues(const float* k, __m256i segment, __m256 bit3, __m256 bit4)
{
    const __m256 c = _mm256_permutevar8x32_ps(_mm256_loadu_ps(k + 16), segment);
    const __m256 d = _mm256_permutevar8x32_ps(_mm256_loadu_ps(k + 24), segment);
    if (upper)
        return _mm256_blendv_ps(c, d, bit3);
    const __m256 a = _mm256_permutevar8x32_ps(_mm256_loadu_ps(k), segment);
    const __m256 b = _mm256_permutevar8x32_ps(_mm256_loadu_ps(k + 8), segment);
    return _mm256_blendv_ps(_mm256_blendv_ps(a, b, bit3), _mm256_blendv_ps(c, d, bit3), bit4);
}

// encodeLevel() on eight lanes, in two steps: the clipped value's segment and place in it, then
// the segment's quadratic.
struct Segment8 {
    __m256i segment;
    __m256 v, bit3, bit4;
};

__attribute__((target("avx2,fma"))) inline Segment8 segmentAvx2(__m256 v)
{
    v = _mm256_min_ps(_mm256_max_ps(v, _mm256_set1_ps(kLeast)), _mm256_castsi256_ps(_mm256_set1_epi32(int(kMostBits))));
    const __m256i bits = _mm256_castps_si256(v);
    Segment8 s;
    s.segment = _mm256_srli_epi32(_mm256_sub_epi32(bits, _mm256_set1_epi32(int(kLeastBits))), kSegmentShift);
    s.v = v;
    s.bit3 = _mm256_castsi256_ps(_mm256_slli_epi32(s.segment, 28));
    s.bit4 = _mm256_castsi256_ps(_mm256_slli_epi32(s.segment, 27));
    return s;
}

template <bool upper>
__attribute__((target("avx2,fma"))) inline __m256i encodeAvx2(const Segment8& s, const float* k0, const float* k1,
                                                          const float* k2)
{
    __m256 y = _mm256_fmadd_ps(s.v, segmentValues<upper>(k2, s.segment, s.bit3, s.bit4),
                               segmentValues<upper>(k1, s.segment, s.bit3, s.bit4));
    y = _mm256_fmadd_ps(s.v, y, segmentValues<upper>(k0, s.segment, s.bit3, s.bit4));
    y = _mm256_min_ps(_mm256_max_ps(y, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
    return _mm256_cvtps_epi32(y);
}

// Eight pixels' three channels into R | G << 8 | B << 16 over `opaque`.
template <bool upper>
__attribute__((target("avx2,fma"))) inline __m256i encodePixelsAvx2(const MatrixShaper& m, const Segment8 seg[3],
                                                                __m256i opaque)
{
    __m256i out = opaque;
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) {
        const __m256i e = encodeAvx2<upper>(seg[c], m.encodeTable(c, 0), m.encodeTable(c, 1), m.encodeTable(c, 2));
        out = _mm256_or_si256(out, _mm256_slli_epi32(e, 8 * c));
    }
    return out;
}

// footLevels() on eight pixels (their colours in `key`, their levels R | G << 8 | B << 16 | A << 24
// in `out`): each channel's feet gathered where a lane takes one.
__attribute__((target("avx2,fma"))) inline __m256i feetAvx2(const MatrixShaper& m, __m256i key, __m256i out)
{
    const __m256i byteMask = _mm256_set1_epi32(0xff);
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) {
        const __m256i u = _mm256_and_si256(_mm256_srli_epi32(key, 8 * c), byteMask);
        const __m256i v = _mm256_and_si256(_mm256_srlv_epi32(key, _mm256_set1_epi32(8 * m.footOther[c])), byteMask);
        const __m256i at = _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(8), u),
                                            _mm256_cmpgt_epi32(_mm256_set1_epi32(MatrixShaper::kFootOthers), v));
        if (_mm256_testz_si256(at, at))
            continue;
        const __m256i index = _mm256_or_si256(_mm256_slli_epi32(v, 3), u);
        const __m256i foot = _mm256_and_si256(
            _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int*>(m.feet[c]), index, at, 1),
            byteMask);
        out = _mm256_blendv_epi8(out, _mm256_or_si256(_mm256_andnot_si256(_mm256_set1_epi32(0xff << (8 * c)), out),
                                                      _mm256_slli_epi32(foot, 8 * c)),
                                 at);
    }
    return out;
}

// Eight pixels at a time, lane for lane the plain arithmetic; answers how many pixels it did (or
// -1 at a group whose fourth samples are not all 255, with `checkAlpha`). `kFeet` as for
// rowAvx512Wide().
template <bool kFeet>
__attribute__((target("avx2,fma"))) int rowAvx2(const MatrixShaper& m, const uint8_t* s, int spp, uint8_t* d,
                                            int outSpp, int width, const uint32_t* cells,
                                            uint32_t* missColours, int* missAt, int& misses, bool checkAlpha)
{
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i byteMask = _mm256_set1_epi32(0xff), colourMask = _mm256_set1_epi32(0xffffff);
    const __m256i opaque = _mm256_set1_epi32(int(0xff000000u));
    __m256 mat[9];
    for (int i = 0; i < 9; ++i)
        mat[i] = _mm256_set1_ps(m.matrix[i]);
    int n = misses, x = 0;
    // Three samples a pixel: the second 16-byte load starts at pixel 4 and reads 4 bytes past
    // pixel 7, so stop while ten pixels are left.
    const int last = spp == 3 ? width - 10 : width - 8;
    for (; x <= last; x += 8) {
        const uint8_t* p = s + size_t(x) * size_t(spp);
        __m256i px;
        if (spp == 3) {
            const __m128i lo = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), spread);
            const __m128i hi = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), spread);
            px = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
        } else {
            px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            if (checkAlpha && !_mm256_testc_si256(px, opaque)) {
                misses = n;
                return -1;
            }
        }
        const __m256i key = _mm256_and_si256(px, colourMask);
        int marked = 0;
        if (cells) {
            const __m256i cell = _mm256_or_si256(
                _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(key, 3), _mm256_set1_epi32(0x1f)),
                                _mm256_and_si256(_mm256_srli_epi32(key, 6), _mm256_set1_epi32(0x3e0))),
                _mm256_and_si256(_mm256_srli_epi32(key, 9), _mm256_set1_epi32(0x7c00)));
            const __m256i word = _mm256_i32gather_epi32(reinterpret_cast<const int*>(cells), _mm256_srli_epi32(cell, 5), 4);
            const __m256i bit = _mm256_and_si256(_mm256_srlv_epi32(word, _mm256_and_si256(cell, _mm256_set1_epi32(31))),
                                                 _mm256_set1_epi32(1));
            marked = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(bit, _mm256_set1_epi32(1))));
        }
        const __m256 lr = _mm256_i32gather_ps(m.linear[0], _mm256_and_si256(key, byteMask), 4);
        const __m256 lg = _mm256_i32gather_ps(m.linear[1], _mm256_and_si256(_mm256_srli_epi32(key, 8), byteMask), 4);
        const __m256 lb = _mm256_i32gather_ps(m.linear[2], _mm256_srli_epi32(key, 16), 4);
        Segment8 seg[3];
#pragma GCC unroll 3
        for (int c = 0; c < 3; ++c) {
            __m256 v = _mm256_mul_ps(mat[c * 3], lr);
            v = _mm256_fmadd_ps(mat[c * 3 + 1], lg, v);
            v = _mm256_fmadd_ps(mat[c * 3 + 2], lb, v);
            seg[c] = segmentAvx2(v);
        }
        // Where every value of the group lies in the upper eight octaves (above 2^-8, some 13 to 20
        // levels up from black in the curves in use), half the permutes: the same coefficients.
        const __m256 upper = _mm256_and_ps(_mm256_and_ps(seg[0].bit4, seg[1].bit4), seg[2].bit4);
        const __m256i out = _mm256_movemask_ps(upper) == 0xff ? encodePixelsAvx2<true>(m, seg, opaque)
                                                              : encodePixelsAvx2<false>(m, seg, opaque);
        storePixels256(kFeet ? feetAvx2(m, key, out) : out, d + size_t(x) * size_t(outSpp), outSpp);
        if (marked) {
            alignas(32) uint32_t keys[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(keys), key);
            for (int i = 0; i < 8; ++i)
                if (marked >> i & 1) {
                    missColours[n] = keys[i];
                    missAt[n++] = x + i;
                }
        }
    }
    misses = n;
    return x;
}

#define LMV_TARGET_SHAPER512 __attribute__((target("avx2,fma,avx512f,avx512bw,avx512vl,avx512vbmi")))

// An inverse curve's segments in six registers: each coefficient's 32 values in two, in the slots
// a clipped value's bits >> 22 pick (encodeSlots).
struct Segments512 {
    __m512 k[3][2];
};

LMV_TARGET_SHAPER512 inline Segments512 segments512(const MatrixShaper& m, int c)
{
    Segments512 s;
    for (int i = 0; i < 3; ++i) {
        s.k[i][0] = _mm512_load_ps(m.encodeSlots[c][i]);
        s.k[i][1] = _mm512_load_ps(m.encodeSlots[c][i] + 16);
    }
    return s;
}

// encodeLevel() on sixteen lanes, its coefficients permuted out of the registers, but for the clip
// to [0, 255]: storeLevels512()'s saturating packs do it (the same, as 0 and 255 are whole).
LMV_TARGET_SHAPER512 inline __m512i encode512(__m512 v, const Segments512& s)
{
    v = _mm512_min_ps(_mm512_max_ps(v, _mm512_set1_ps(kLeast)), _mm512_castsi512_ps(_mm512_set1_epi32(int(kMostBits))));
    const __m512i slot = _mm512_srli_epi32(_mm512_castps_si512(v), kSegmentShift);
    const __m512 k0 = _mm512_permutex2var_ps(s.k[0][0], slot, s.k[0][1]);
    const __m512 k1 = _mm512_permutex2var_ps(s.k[1][0], slot, s.k[1][1]);
    const __m512 k2 = _mm512_permutex2var_ps(s.k[2][0], slot, s.k[2][1]);
    const __m512 y = _mm512_fmadd_ps(v, _mm512_fmadd_ps(v, k2, k1), k0);
    return _mm512_cvtps_epi32(y);
}

// The byte of each sample of sixteen pixels after storeLevels512()'s packs (lane L of 128 bits
// holds pixels 4 L to 4 L + 3: their reds, greens, blues, alphas), in the order of three or four
// samples a pixel.
struct LevelOrder {
    alignas(64) uint8_t at[2][64];
};

const LevelOrder& levelOrder()
{
    static const LevelOrder o = [] {
        LevelOrder t{};
        for (int four = 0; four < 2; ++four) {
            const int spp = 3 + four;
            for (int p = 0; p < 16; ++p)
                for (int c = 0; c < spp; ++c)
                    t.at[four][spp * p + c] = uint8_t(16 * (p >> 2) + 4 * c + (p & 3));
        }
        return t;
    }();
    return o;
}

// Sixteen pixels' levels (a register of each channel's, rounded but not clipped) stored as three
// or four samples (alpha 255) a pixel, `order` levelOrder()'s for `outSpp`: the packs saturate to
// [0, 255] as encodeLevel() clips.
LMV_TARGET_SHAPER512 inline void storeLevels512(__m512i red, __m512i green, __m512i blue, __m512i order, uint8_t* o,
                                                int outSpp)
{
    const __m512i bytes = _mm512_packus_epi16(_mm512_packs_epi32(red, green),
                                              _mm512_packs_epi32(blue, _mm512_set1_epi32(255)));
    const __m512i px = _mm512_permutexvar_epi8(order, bytes);
    if (outSpp == 4) {
        _mm512_storeu_si512(o, px);
        return;
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm512_castsi512_si256(px));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 32), _mm512_extracti32x4_epi32(px, 2));
}

// Sixteen pixels at a time, lane for lane the plain arithmetic; reads exactly the row's bytes and
// writes whole pixels only. Answers as rowAvx2 does.
// The lanes of sixteen colours (R | G << 8 | B << 16) that fall in marked cells: cellOf() (0xEA:
// a & b | c, twice), then the cell's bit.
LMV_TARGET_SHAPER512 inline __mmask16 markedCells512(__m512i key, const uint32_t* cells)
{
    const __m512i cell = _mm512_ternarylogic_epi32(
        _mm512_srli_epi32(key, 3), _mm512_set1_epi32(0x1f),
        _mm512_ternarylogic_epi32(_mm512_srli_epi32(key, 6), _mm512_set1_epi32(0x3e0),
                                  _mm512_and_si512(_mm512_srli_epi32(key, 9), _mm512_set1_epi32(0x7c00)), 0xEA),
        0xEA);
    const __m512i word = _mm512_i32gather_epi32(_mm512_srli_epi32(cell, 5), cells, 4);
    return _mm512_test_epi32_mask(_mm512_srlv_epi32(word, _mm512_and_si512(cell, _mm512_set1_epi32(31))),
                                  _mm512_set1_epi32(1));
}

// footLevels() on sixteen lanes (their colours R | G << 8 | B << 16 in `key`) over each channel's
// levels: the index 8 v + u in each lane, and its level permuted out of the channel's feet, 128 at
// a time, into the lane's low byte.
LMV_TARGET_SHAPER512 inline void feet512(const MatrixShaper& m, __m512i key, __m512i level[3], unsigned channels = 7)
{
    static_assert(MatrixShaper::kFoot == 3 * 128, "three permutes of 128 feet");
    const __m512i byteMask = _mm512_set1_epi32(0xff);
    const __mmask64 lowBytes = __mmask64(0x1111111111111111ull);
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) {
        if (!(channels >> c & 1u))
            continue;
        const __m512i u = _mm512_and_si512(_mm512_srli_epi32(key, unsigned(8 * c)), byteMask);
        const __m512i v = _mm512_and_si512(_mm512_srlv_epi32(key, _mm512_set1_epi32(8 * m.footOther[c])), byteMask);
        const __mmask16 at = _mm512_cmplt_epu32_mask(u, _mm512_set1_epi32(8)) &
                             _mm512_cmplt_epu32_mask(v, _mm512_set1_epi32(MatrixShaper::kFootOthers));
        const __m512i index = _mm512_or_si512(_mm512_slli_epi32(v, 3), u);
        const uint8_t* f = m.feet[c];
        __m512i foot = _mm512_maskz_permutex2var_epi8(lowBytes, _mm512_load_si512(f), index, _mm512_load_si512(f + 64));
        foot = _mm512_mask_mov_epi32(
            foot, _mm512_cmpge_epu32_mask(index, _mm512_set1_epi32(128)),
            _mm512_maskz_permutex2var_epi8(lowBytes, _mm512_load_si512(f + 128), index, _mm512_load_si512(f + 192)));
        foot = _mm512_mask_mov_epi32(
            foot, _mm512_cmpge_epu32_mask(index, _mm512_set1_epi32(256)),
            _mm512_maskz_permutex2var_epi8(lowBytes, _mm512_load_si512(f + 256), index, _mm512_load_si512(f + 320)));
        level[c] = _mm512_mask_mov_epi32(level[c], at, foot);
    }
}

LMV_TARGET_SHAPER512 int rowAvx512(const MatrixShaper& m, const uint8_t* s, int spp, uint8_t* d, int outSpp,
                                   int width, const uint32_t* cells, uint32_t* missColours, int* missAt,
                                   int& misses, bool checkAlpha, int start)
{
    const __m512i spread = _mm512_load_si512(kSpreadBytes);
    const __m512i order = _mm512_load_si512(levelOrder().at[outSpp - 3]);
    const __m512i byteMask = _mm512_set1_epi32(0xff), colourMask = _mm512_set1_epi32(0xffffff);
    const __m512i opaque = _mm512_set1_epi32(int(0xff000000u));
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m512 mat[9];
    for (int i = 0; i < 9; ++i)
        mat[i] = _mm512_set1_ps(m.matrix[i]);
    const Segments512 enc[3] = {segments512(m, 0), segments512(m, 1), segments512(m, 2)};
    const float* lin[3] = {m.linearTable(0), m.linearTable(1), m.linearTable(2)};
    int n = misses, x = start;
    for (; x + 16 <= width; x += 16) {
        const uint8_t* p = s + size_t(x) * size_t(spp);
        const __m512i px = loadPixels512(p, spp, spread);
        if (spp == 4 && checkAlpha && _mm512_cmplt_epu32_mask(px, opaque)) {
            misses = n;
            return -1;
        }
        const __m512i key = _mm512_and_si512(px, colourMask);
        __mmask16 marked = 0;
        if (cells) {
            marked = markedCells512(key, cells);
        }
        const __m512 lr = _mm512_i32gather_ps(_mm512_and_si512(key, byteMask), lin[0], 4);
        const __m512 lg = _mm512_i32gather_ps(_mm512_and_si512(_mm512_srli_epi32(key, 8), byteMask), lin[1], 4);
        const __m512 lb = _mm512_i32gather_ps(_mm512_srli_epi32(key, 16), lin[2], 4);
        __m512i out[3];
#pragma GCC unroll 3
        for (int c = 0; c < 3; ++c) {
            __m512 v = _mm512_mul_ps(mat[c * 3], lr);
            v = _mm512_fmadd_ps(mat[c * 3 + 1], lg, v);
            v = _mm512_fmadd_ps(mat[c * 3 + 2], lb, v);
            out[c] = encode512(v, enc[c]);
        }
        if (m.hasFeet)
            feet512(m, key, out);
        storeLevels512(out[0], out[1], out[2], order, d + size_t(x) * size_t(outSpp), outSpp);
        if (marked) {
            // Full-width stores of the packed lanes: the buffers have sixteen entries to spare.
            _mm512_storeu_si512(missColours + n, _mm512_maskz_compress_epi32(marked, key));
            _mm512_storeu_si512(missAt + n, _mm512_maskz_compress_epi32(marked, _mm512_add_epi32(lanes, _mm512_set1_epi32(x))));
            n += __builtin_popcount(marked);
        }
    }
    misses = n;
    return x;
}

// The widest form's reading of 64 pixels of three samples (three registers) into a register of
// each channel's samples: byte 16 L + 4 j + k of each holds pixel 16 j + 4 L + k, so that the
// channel's floats come out of the byte tables' unpacking (linear64()) as four groups of sixteen
// pixels in their order. `low` picks from the first two registers, `high` (where `fromHigh`) from
// the third.
struct WideIndices {
    alignas(64) uint8_t low[3][64];
    alignas(64) uint8_t high[3][64];
    uint64_t fromHigh[3];
    // Each pixel's place among the samples.
    alignas(64) uint8_t order[64];
};

const WideIndices& wideIndices()
{
    static const WideIndices w = [] {
        WideIndices t{};
        for (int c = 0; c < 3; ++c)
            for (int at = 0; at < 64; ++at) {
                const int pixel = 16 * ((at >> 2) & 3) + 4 * (at >> 4) + (at & 3);
                const int byte = 3 * pixel + c;
                t.low[c][at] = uint8_t(byte & 127);
                t.high[c][at] = uint8_t(byte & 63);
                if (byte >= 128)
                    t.fromHigh[c] |= uint64_t(1) << at;
                t.order[pixel] = uint8_t(at);
            }
        return t;
    }();
    return w;
}

// The bytes of 64 pixels of three samples after storeLevels64()'s packs (in lane L of 128 bits of
// the first register group 0's reds and greens of pixels 4 L to 4 L + 3, then group 1's; of the
// second, groups 2 and 3; of the third, the four groups' blues), in the pixels' order: indices
// into the first register and the third (64 and up) for the first 64 output bytes, the second and
// third for the last; the middle ones from the first and third, and where `middleLater`, from the
// second.
struct PackedOrder {
    alignas(64) uint8_t at[3][64];
    uint64_t middleLater;
};

const PackedOrder& packedOrder()
{
    static const PackedOrder o = [] {
        PackedOrder t{};
        for (int n = 0; n < 192; ++n) {
            const int p = n / 3, c = n % 3, group = p >> 4, lane = (p >> 2) & 3, k = p & 3;
            const int byte = c < 2 ? 16 * lane + 8 * (group & 1) + 4 * c + k : 64 + 16 * lane + 4 * group + k;
            t.at[n >> 6][n & 63] = uint8_t(byte);
            if (n >> 6 == 1 && c < 2 && group >= 2)
                t.middleLater |= uint64_t(1) << (n & 63);
        }
        return t;
    }();
    return o;
}

// 64 pixels' levels (level[j]: group j's, pixels 16 j to 16 j + 15, each channel's as encode512()
// gives them) stored as three samples a pixel: saturating packs (as storeLevels512()'s) put two
// groups' reds and greens in a register and the four groups' blues in one, and four permutes the
// 192 bytes in order; 9 packs and 4 permutes where each group alone takes 3 packs, a permute and
// an extract for its last 16 bytes.
LMV_TARGET_SHAPER512 inline void storeLevels64(const __m512i level[4][3], const PackedOrder& o, uint8_t* d)
{
    const __m512i rg01 = _mm512_packus_epi16(_mm512_packs_epi32(level[0][0], level[0][1]),
                                             _mm512_packs_epi32(level[1][0], level[1][1]));
    const __m512i rg23 = _mm512_packus_epi16(_mm512_packs_epi32(level[2][0], level[2][1]),
                                             _mm512_packs_epi32(level[3][0], level[3][1]));
    const __m512i blue = _mm512_packus_epi16(_mm512_packs_epi32(level[0][2], level[1][2]),
                                             _mm512_packs_epi32(level[2][2], level[3][2]));
    const __m512i middle = _mm512_load_si512(o.at[1]);
    _mm512_storeu_si512(d, _mm512_permutex2var_epi8(rg01, _mm512_load_si512(o.at[0]), blue));
    _mm512_storeu_si512(d + 64, _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(rg01, middle, blue),
                                                             o.middleLater, middle, rg23));
    _mm512_storeu_si512(d + 128, _mm512_permutex2var_epi8(rg23, _mm512_load_si512(o.at[2]), blue));
}

// A channel's 64 samples through its curve: the four bytes of each float looked up in registers
// (two permutes of 128 entries, the samples' top bit picking which writes: the upper half's lanes
// looked up in place of their samples, then the others, no blend) and put together as four groups
// of sixteen floats.
LMV_TARGET_SHAPER512 inline void linear64(const uint8_t* bytes, __m512i samples, __m512 out[4])
{
    const __mmask64 upper = _mm512_movepi8_mask(samples);
    __m512i b[4];
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        const uint8_t* t = bytes + 256 * i;
        const __m512i hi =
            _mm512_mask2_permutex2var_epi8(_mm512_load_si512(t + 128), samples, upper, _mm512_load_si512(t + 192));
        b[i] = _mm512_mask2_permutex2var_epi8(_mm512_load_si512(t), hi, _knot_mask64(upper), _mm512_load_si512(t + 64));
    }
    const __m512i b01lo = _mm512_unpacklo_epi8(b[0], b[1]), b01hi = _mm512_unpackhi_epi8(b[0], b[1]);
    const __m512i b23lo = _mm512_unpacklo_epi8(b[2], b[3]), b23hi = _mm512_unpackhi_epi8(b[2], b[3]);
    out[0] = _mm512_castsi512_ps(_mm512_unpacklo_epi16(b01lo, b23lo));
    out[1] = _mm512_castsi512_ps(_mm512_unpackhi_epi16(b01lo, b23lo));
    out[2] = _mm512_castsi512_ps(_mm512_unpacklo_epi16(b01hi, b23hi));
    out[3] = _mm512_castsi512_ps(_mm512_unpackhi_epi16(b01hi, b23hi));
}

// The lanes of 64 colours (each channel's samples in a register, in the order wideIndices() reads
// them) that lie on a face of the cube with their cell marked (markedFaces), in the pixels' order
// (`order`: each pixel's place among the samples); `onAny` the lanes on any face, in the samples'.
LMV_TARGET_SHAPER512 inline uint64_t markedOnFaces(const MatrixShaper& m, const __m512i samples[3], __m512i order,
                                                   __mmask64& onAny)
{
    // faceByte()'s two parts of each channel (16-bit shifts, the bits that cross into a byte masked
    // off) and faceBit() as the bit itself: the permute reads an index's low six bits, the table
    // repeats every eight.
    const __m512i three = _mm512_set1_epi8(3), eighths = _mm512_set1_epi8(0x7C);
    const __m512i bits = _mm512_set1_epi64(0x8040201008040201LL);
    const __m512i r64 = _mm512_and_si512(_mm512_srli_epi16(samples[0], 6), three);
    const __m512i g64 = _mm512_and_si512(_mm512_srli_epi16(samples[1], 6), three);
    const __m512i g8 = _mm512_and_si512(_mm512_srli_epi16(samples[1], 1), eighths);
    const __m512i b8 = _mm512_and_si512(_mm512_srli_epi16(samples[2], 1), eighths);
    const __m512i rBit = _mm512_permutexvar_epi8(_mm512_srli_epi16(samples[0], 3), bits);
    const __m512i gBit = _mm512_permutexvar_epi8(_mm512_srli_epi16(samples[1], 3), bits);
    const __m512i index[3] = {_mm512_or_si512(g64, b8), _mm512_or_si512(r64, b8), _mm512_or_si512(r64, g8)};
    const __m512i bit[3] = {gBit, rBit, rBit};
    __mmask64 marked = 0;
    onAny = 0;
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) {
        const __mmask64 on = _mm512_cmplt_epu8_mask(samples[c], _mm512_set1_epi8(8));
        const uint8_t* face = m.markedFaces[c];
        const __m512i byte =
            _mm512_permutex2var_epi8(_mm512_load_si512(face), index[c], _mm512_load_si512(face + 64));
        marked |= _mm512_mask_test_epi8_mask(on, byte, bit[c]);
        onAny |= on;
    }
    return _mm512_movepi8_mask(_mm512_permutexvar_epi8(order, _mm512_movm_epi8(marked)));
}

// Where 64 colours (as markedOnFaces() has them) have a block of 2 x 2 x 2 cells that holds a
// marked cell (markedBlocks), in the samples' order.
LMV_TARGET_SHAPER512 inline __mmask64 markedBlocks64(const MatrixShaper& m, const __m512i samples[3])
{
    // blockByte()'s low eight bits, R / 16 | G & 0xF0 (0xEA: a & b | c; a 16-bit shift, the bits
    // that cross into a byte masked off), and blockBit().
    const __m512i low = _mm512_ternarylogic_epi32(
        samples[1], _mm512_set1_epi8(int8_t(0xF0)),
        _mm512_and_si512(_mm512_srli_epi16(samples[0], 4), _mm512_set1_epi8(0x0F)), 0xEA);
    const __m512i bit = _mm512_permutexvar_epi8(_mm512_and_si512(_mm512_srli_epi16(samples[2], 4), _mm512_set1_epi8(7)),
                                                _mm512_set1_epi64(0x8040201008040201LL));
    const __mmask64 upper = _mm512_movepi8_mask(low), blueUpper = _mm512_movepi8_mask(samples[2]);
    __m512i half[2];
    for (int h = 0; h < 2; ++h) {
        const uint8_t* t = m.markedBlocks + 256 * h;
        half[h] = _mm512_mask_blend_epi8(
            upper, _mm512_permutex2var_epi8(_mm512_load_si512(t), low, _mm512_load_si512(t + 64)),
            _mm512_permutex2var_epi8(_mm512_load_si512(t + 128), low, _mm512_load_si512(t + 192)));
    }
    return _mm512_test_epi8_mask(_mm512_mask_blend_epi8(blueUpper, half[0], half[1]), bit);
}

// Sixty-four pixels of three samples at a time with no gather but for the cells of colours off the
// faces (where some are marked): lane for lane the plain arithmetic. Reads exactly the row's bytes,
// each block of 64 pixels whole before any is written, and writes whole pixels only. Answers how
// many pixels it did. `kFeet`: the shaper's feet are kept (a form of its own, so that the
// conversions without them keep the loop they had).
template <bool kFeet>
LMV_TARGET_SHAPER512 int rowAvx512Wide(const MatrixShaper& m, const uint8_t* s, uint8_t* d, int outSpp, int width,
                                       const uint32_t* cells, uint32_t* missColours, int* missAt, int& misses)
{
    const WideIndices& w = wideIndices();
    const PackedOrder& packed = packedOrder();
    const __m512i levels = _mm512_load_si512(levelOrder().at[1]);
    const __m512i order = _mm512_load_si512(w.order);
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m512 mat[9];
    for (int i = 0; i < 9; ++i)
        mat[i] = _mm512_set1_ps(m.matrix[i]);
    int n = misses, x = 0;
    for (; x + 64 <= width; x += 64) {
        const uint8_t* p = s + size_t(x) * 3;
        const __m512i a = _mm512_loadu_si512(p), b = _mm512_loadu_si512(p + 64), c = _mm512_loadu_si512(p + 128);
        __m512i samples[3];
        __m512 lin[3][4];
#pragma GCC unroll 3
        for (int ch = 0; ch < 3; ++ch) {
            samples[ch] = _mm512_mask_permutexvar_epi8(
                _mm512_permutex2var_epi8(a, _mm512_load_si512(w.low[ch]), b), w.fromHigh[ch],
                _mm512_load_si512(w.high[ch]), c);
            linear64(m.linearByteTable(ch, 0), samples[ch], lin[ch]);
        }
        // A block with a sample below 8 puts its colours' feet over the curves' levels: each
        // group the channels whose own sample is below 8 in one of its colours.
        uint64_t low[3] = {0, 0, 0};
        if (kFeet)
            for (int ch = 0; ch < 3; ++ch)
                low[ch] = _mm512_cmplt_epu8_mask(samples[ch], _mm512_set1_epi8(8));
        const bool footed = kFeet && (low[0] | low[1] | low[2]) != 0;
        // The lanes of marked cells on the faces, in the pixels' order (none in a block without a
        // sample below 8, where the feet's test has found none); and where a colour off the faces
        // has a block of 2 x 2 x 2 cells that holds a marked cell (markedBlocks), in the samples'
        // order: only there a group's cells are read.
        uint64_t onFaces = 0;
        __mmask64 maybe = 0;
        if (cells) {
            __mmask64 anyFace = 0;
            if (!kFeet || footed)
                onFaces = markedOnFaces(m, samples, order, anyFace);
            if (m.markedInside)
                maybe = markedBlocks64(m, samples) & ~anyFace;
        }
        // A block with a colour that may be marked lists each group's marked colours, whether the
        // group has one or not: a branch a group is mispredicted often enough on a photograph's
        // shadows to cost more than the stores.
        const bool listed = (onFaces | maybe) != 0;
        __m512i keys[4];
        if (listed || footed) {
            // Each pixel's R | G << 8 | B << 16, in the groups' order.
            const __m512i rgLo = _mm512_unpacklo_epi8(samples[0], samples[1]);
            const __m512i rgHi = _mm512_unpackhi_epi8(samples[0], samples[1]);
            const __m512i bLo = _mm512_unpacklo_epi8(samples[2], _mm512_setzero_si512());
            const __m512i bHi = _mm512_unpackhi_epi8(samples[2], _mm512_setzero_si512());
            keys[0] = _mm512_unpacklo_epi16(rgLo, bLo);
            keys[1] = _mm512_unpackhi_epi16(rgLo, bLo);
            keys[2] = _mm512_unpacklo_epi16(rgHi, bHi);
            keys[3] = _mm512_unpackhi_epi16(rgHi, bHi);
        }
        __m512i level[4][3];
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
#pragma GCC unroll 3
            for (int ch = 0; ch < 3; ++ch) {
                __m512 v = _mm512_mul_ps(mat[ch * 3], lin[0][j]);
                v = _mm512_fmadd_ps(mat[ch * 3 + 1], lin[1][j], v);
                v = _mm512_fmadd_ps(mat[ch * 3 + 2], lin[2][j], v);
                level[j][ch] = encode512(v, segments512(m, ch));
            }
            if (footed) {
                // Group j's samples stand at 16 L + 4 j + k.
                const uint64_t group = uint64_t(0x000F000F000F000Full) << (4 * j);
                const unsigned channels = unsigned((low[0] & group) != 0) | unsigned((low[1] & group) != 0) << 1 |
                                          unsigned((low[2] & group) != 0) << 2;
                if (channels)
                    feet512(m, keys[j], level[j], channels);
            }
            if (outSpp == 4)
                storeLevels512(level[j][0], level[j][1], level[j][2], levels, d + size_t(x + 16 * j) * 4, 4);
            __mmask16 marked = __mmask16(onFaces >> (16 * j));
            // Group j's samples stand at 16 L + 4 j + k.
            if (maybe & (uint64_t(0x000F000F000F000Full) << (4 * j)))
                marked = __mmask16(marked | markedCells512(keys[j], cells));
            if (listed) {
                const __m512i key = keys[j];
                _mm512_storeu_si512(missColours + n, _mm512_maskz_compress_epi32(marked, key));
                _mm512_storeu_si512(missAt + n, _mm512_maskz_compress_epi32(
                                                    marked, _mm512_add_epi32(lanes, _mm512_set1_epi32(x + 16 * j))));
                n += __builtin_popcount(marked);
            }
        }
        if (outSpp == 3)
            storeLevels64(level, packed, d + size_t(x) * 3);
    }
    misses = n;
    return x;
}

#else
template <bool>
int rowAvx2(const MatrixShaper&, const uint8_t*, int, uint8_t*, int, int, const uint32_t*, uint32_t*, int*, int&, bool)
{
    return 0;
}
int rowAvx512(const MatrixShaper&, const uint8_t*, int, uint8_t*, int, int, const uint32_t*, uint32_t*, int*, int&,
              bool, int start)
{
    return start;
}
template <bool>
int rowAvx512Wide(const MatrixShaper&, const uint8_t*, uint8_t*, int, int, const uint32_t*, uint32_t*, int*, int&)
{
    return 0;
}
#endif

} // namespace

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
bool cpuHasAvx2()
{
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return available;
}

bool cpuHasAvx512()
{
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi");
    }();
    return available;
}

namespace {
// The AVX2 form's fused multiply-adds (AVX-512 has its own).
bool cpuHasFma()
{
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("fma") != 0;
    }();
    return available;
}
} // namespace

#else
bool cpuHasAvx2() { return false; }
bool cpuHasAvx512() { return false; }
namespace {
bool cpuHasFma() { return false; }
} // namespace
#endif

ShaperForm widestShaperForm()
{
    return cpuHasAvx512() ? ShaperForm::Avx512 : cpuHasAvx2() ? ShaperForm::Avx2 : ShaperForm::Plain;
}

std::shared_ptr<MatrixShaper> MatrixShaper::fromProfiles(void* fromProfile, void* toProfile)
{
    cmsHPROFILE from = fromProfile, to = toProfile;
    if (!plainMatrixShaper(from) || !plainMatrixShaper(to))
        return nullptr;
    double toXYZ[9], fromXYZ[9], toRGB[9];
    if (!colorants(from, toXYZ) || !colorants(to, fromXYZ) || !invert(fromXYZ, toRGB))
        return nullptr;
    auto m = std::make_shared<MatrixShaper>();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m->matrix[r * 3 + c] =
                float(toRGB[r * 3] * toXYZ[c] + toRGB[r * 3 + 1] * toXYZ[3 + c] + toRGB[r * 3 + 2] * toXYZ[6 + c]);
    for (int c = 0; c < 3; ++c) {
        const cmsToneCurve* in = toneCurve(from, c);
        const cmsToneCurve* out = toneCurve(to, c);
        if (!in || !out)
            return nullptr;
        for (int v = 0; v < 256; ++v)
            m->linear[c][v] = cmsEvalToneCurveFloat(in, cmsFloat32Number(v / 255.0));
        // The inverse as lcms2 builds it for a matrix-shaper output (exact for parametric curves,
        // 4096 samples for a table).
        cmsToneCurve* inverse = cmsReverseToneCurveEx(4096, out);
        if (!inverse)
            return nullptr;
        fitSegments(inverse, m->encode[c]);
        cmsFreeToneCurve(inverse);
        for (int i = 0; i < 3; ++i)
            for (int segment = 0; segment < kSegments; ++segment)
                m->encodeSlots[c][i][((kLeastBits >> kSegmentShift) + uint32_t(segment)) % kSegments] =
                    m->encode[c][i][segment];
    }
    // Three equal curves (the usual case) share one table each way: less of the core's own cache.
    for (int c = 0; c < 3; ++c) {
        for (int v = 0; v < 256; ++v)
            for (int b = 0; b < 4; ++b)
                m->linearBytes[c][b][v] = uint8_t(floatBits(m->linear[c][v]) >> (8 * b));
        m->m_linear[c] = m->linear[c];
        m->m_linearBytes[c] = m->linearBytes[c][0];
        m->m_encode[c] = m->encode[c][0];
        for (int k = 0; k < c; ++k) {
            if (std::memcmp(m->linear[k], m->linear[c], sizeof m->linear[c]) == 0) {
                m->m_linear[c] = m->m_linear[k];
                m->m_linearBytes[c] = m->m_linearBytes[k];
            }
            if (std::memcmp(m->encode[k], m->encode[c], sizeof m->encode[c]) == 0)
                m->m_encode[c] = m->m_encode[k];
        }
    }
    return m;
}

int MatrixShaper::holdTo(const Reference& reference)
{
    hasFeet = false;
    markCells(reference);
    if (m_marked > 0 && takeFeet(reference)) {
        const std::vector<uint32_t> without = m_cells;
        const int markedWithout = m_marked;
        hasFeet = true;
        if (markCells(reference) >= markedWithout) {
            hasFeet = false;
            m_cells = without;
            m_marked = markedWithout;
        }
    }
    std::fill(std::begin(markedBlocks), std::end(markedBlocks), uint8_t(0));
    std::memset(markedFaces, 0, sizeof markedFaces);
    markedInside = false;
    for (int cell = 0; cell < kCells; ++cell)
        if ((m_cells[size_t(cell) >> 5] >> (cell & 31)) & 1u) {
            const int r = (cell & 31) << 3, g = ((cell >> 5) & 31) << 3, b = (cell >> 10) << 3;
            uint8_t& byte = markedBlocks[blockByte(r, g, b)];
            byte = uint8_t(byte | 1u << blockBit(b));
            // The faces the cell lies on (as many as its samples below 8).
            const int rgb[3] = {r, g, b};
            bool onFace = false;
            for (int c = 0; c < 3; ++c)
                if (rgb[c] < 8) {
                    const int u = c == 0 ? g : r, v = c == 2 ? g : b;
                    uint8_t& face = markedFaces[c][faceByte(u, v)];
                    face = uint8_t(face | 1u << faceBit(u));
                    onFace = true;
                }
            markedInside = markedInside || !onFace;
        }
    return m_marked;
}

bool MatrixShaper::takeFeet(const Reference& reference)
{
    // A coefficient this far below the channel's own is a rounding of the profiles' colorants
    // (a shared primary), not a sample the channel hangs on; the cells catch what it moves.
    constexpr float kNegligible = 1e-3f;
    for (int c = 0; c < 3; ++c) {
        const float own = std::fabs(matrix[c * 3 + c]);
        int other = c, others = 0;
        for (int k = 0; k < 3; ++k)
            if (k != c && std::fabs(matrix[c * 3 + k]) > kNegligible * own) {
                other = k;
                ++others;
            }
        if (others > 1)
            return false;
        footOther[c] = other;
    }
    // The grid's levels for each channel's pairs, the third sample 0.
    std::vector<uint8_t> colours(size_t(3 * kFoot) * 3, 0), levels(colours.size());
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < kFoot; ++i) {
            uint8_t* colour = colours.data() + size_t(c * kFoot + i) * 3;
            colour[footOther[c]] = uint8_t(i >> 3);
            colour[c] = uint8_t(i & 7);
        }
    reference(colours.data(), levels.data(), 3 * kFoot);
    std::memset(feet, 0, sizeof feet);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < kFoot; ++i)
            feet[c][i] = levels[size_t(c * kFoot + i) * 3 + c];
    return true;
}

int MatrixShaper::markCells(const Reference& reference)
{
    std::fill(m_cells.begin(), m_cells.end(), 0u);
    m_marked = 0;
    // Rows of 32 greens of one blue at a time: 8192 colours, red the fastest. (Its buffers, some
    // 200 KB, are taken while a photograph is encoded: a plane of 65536 colours would add to the
    // process's peak.)
    constexpr int kChunk = 8192, kGreens = kChunk / 256;
    std::vector<uint8_t> colours(size_t(kChunk) * 3), mine(colours.size()), grid(colours.size()),
        apart(colours.size());
    std::vector<uint32_t> noColours(size_t(kChunk) + 16);
    std::vector<int> noAt(size_t(kChunk) + 16);
    const ShaperForm form = widestShaperForm();
    for (int b = 0; b < 256; ++b)
        for (int g = 0; g < 256; g += kGreens) {
            for (int i = 0; i < kChunk; ++i) {
                colours[size_t(i) * 3] = uint8_t(i & 255);
                colours[size_t(i) * 3 + 1] = uint8_t(g + (i >> 8));
                colours[size_t(i) * 3 + 2] = uint8_t(b);
            }
            int misses = 0;
            row(colours.data(), 3, mine.data(), 3, kChunk, noColours.data(), noAt.data(), misses, false, form);
            reference(colours.data(), grid.data(), kChunk);
            // Samples more than a level apart (their difference modulo 256 not 255, 0 or 1), then
            // the cells they fall in: eight reds of one green (24 samples) at a time.
            for (size_t k = 0; k < apart.size(); ++k)
                apart[k] = uint8_t(uint8_t(mine[k] - grid[k] + 1) > 2);
            for (int i = 0; i < kChunk; i += 8) {
                uint64_t any[3];
                std::memcpy(any, apart.data() + size_t(i) * 3, sizeof any);
                if (any[0] | any[1] | any[2]) {
                    const uint32_t cell = cellOf(uint32_t(i + g * 256) | uint32_t(b) << 16);
                    m_cells[cell >> 5] |= 1u << (cell & 31);
                }
            }
        }
    m_marked = 0;
    for (uint32_t w : m_cells)
        m_marked += __builtin_popcount(w);
    return m_marked;
}

bool MatrixShaper::row(const uint8_t* s, int spp, uint8_t* d, int outSpp, int width, uint32_t* missColours,
                       int* missAt, int& misses, bool checkAlpha, ShaperForm form) const
{
    checkAlpha = checkAlpha && spp == 4;
    const uint32_t* cells = m_marked > 0 ? m_cells.data() : nullptr;
    int x = 0;
    if (form == ShaperForm::Avx512 && cpuHasAvx512()) {
        if (spp == 3)
            x = hasFeet ? rowAvx512Wide<true>(*this, s, d, outSpp, width, cells, missColours, missAt, misses)
                        : rowAvx512Wide<false>(*this, s, d, outSpp, width, cells, missColours, missAt, misses);
        x = rowAvx512(*this, s, spp, d, outSpp, width, cells, missColours, missAt, misses, checkAlpha, x);
    }
    else if (form != ShaperForm::Plain && cpuHasAvx2() && cpuHasFma())
        x = hasFeet ? rowAvx2<true>(*this, s, spp, d, outSpp, width, cells, missColours, missAt, misses, checkAlpha)
                    : rowAvx2<false>(*this, s, spp, d, outSpp, width, cells, missColours, missAt, misses, checkAlpha);
    if (x < 0)
        return false;
    if (checkAlpha)
        for (int t = x; t < width; ++t)
            if (s[size_t(t) * 4 + 3] != 255)
                return false;
    rowPlain(*this, s, spp, d, outSpp, width, cells, missColours, missAt, misses, x);
    return true;
}

} // namespace imageio::detail
