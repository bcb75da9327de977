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

// The smallest linear value the inverse-curve tables tell apart: below it every curve in use
// gives a small fraction of a level (a pure gamma of 2.6 gives 0.4 of one), and everything below
// it is taken as it.
constexpr float kLeast = 1.0f / 16777216.0f; // 2^-24
constexpr uint32_t kLeastBits = 0x33800000u;
constexpr int kIndexShift = 23 - MatrixShaper::kStepBits;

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

// The entry of a linear value in an inverse-curve table.
inline uint32_t encodeIndex(float v)
{
    v = v < kLeast ? kLeast : v;
    v = v > 1.0f ? 1.0f : v;
    return (floatBits(v) - kLeastBits) >> kIndexShift;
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
            v = v + m.matrix[c * 3 + 1] * lg;
            v = v + m.matrix[c * 3 + 2] * lb;
            out[c] = m.encodeTable(c)[encodeIndex(v)];
        }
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

// Eight pixels at a time, lane for lane the plain arithmetic; answers how many pixels it did (or
// -1 at a group whose fourth samples are not all 255, with `checkAlpha`).
__attribute__((target("avx2"))) int rowAvx2(const MatrixShaper& m, const uint8_t* s, int spp, uint8_t* d,
                                            int outSpp, int width, const uint32_t* cells,
                                            uint32_t* missColours, int* missAt, int& misses, bool checkAlpha)
{
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i byteMask = _mm256_set1_epi32(0xff), colourMask = _mm256_set1_epi32(0xffffff);
    const __m256i opaque = _mm256_set1_epi32(int(0xff000000u));
    const __m256 least = _mm256_set1_ps(kLeast), one = _mm256_set1_ps(1.0f);
    const __m256i leastBits = _mm256_set1_epi32(int(kLeastBits));
    __m256 mat[9];
    for (int i = 0; i < 9; ++i)
        mat[i] = _mm256_set1_ps(m.matrix[i]);
    const int* enc[3] = {reinterpret_cast<const int*>(m.encodeTable(0)),
                         reinterpret_cast<const int*>(m.encodeTable(1)),
                         reinterpret_cast<const int*>(m.encodeTable(2))};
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
        __m256i out = opaque;
#pragma GCC unroll 3
        for (int c = 0; c < 3; ++c) {
            __m256 v = _mm256_mul_ps(mat[c * 3], lr);
            v = _mm256_add_ps(v, _mm256_mul_ps(mat[c * 3 + 1], lg));
            v = _mm256_add_ps(v, _mm256_mul_ps(mat[c * 3 + 2], lb));
            v = _mm256_min_ps(_mm256_max_ps(v, least), one);
            const __m256i index = _mm256_srli_epi32(_mm256_sub_epi32(_mm256_castps_si256(v), leastBits), kIndexShift);
            const __m256i e = _mm256_and_si256(_mm256_i32gather_epi32(enc[c], index, 1), byteMask);
            out = _mm256_or_si256(out, _mm256_slli_epi32(e, 8 * c));
        }
        storePixels256(out, d + size_t(x) * size_t(outSpp), outSpp);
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

#define LMV_TARGET_SHAPER512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi")))

// Sixteen pixels at a time, lane for lane the plain arithmetic; reads exactly the row's bytes and
// writes whole pixels only. Answers as rowAvx2 does.
LMV_TARGET_SHAPER512 int rowAvx512(const MatrixShaper& m, const uint8_t* s, int spp, uint8_t* d, int outSpp,
                                   int width, const uint32_t* cells, uint32_t* missColours, int* missAt,
                                   int& misses, bool checkAlpha)
{
    const __m512i spread = _mm512_load_si512(kSpreadBytes);
    const __m512i compact = _mm512_load_si512(kCompactBytes);
    const __m512i byteMask = _mm512_set1_epi32(0xff), colourMask = _mm512_set1_epi32(0xffffff);
    const __m512i opaque = _mm512_set1_epi32(int(0xff000000u));
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512 least = _mm512_set1_ps(kLeast), one = _mm512_set1_ps(1.0f);
    const __m512i leastBits = _mm512_set1_epi32(int(kLeastBits));
    __m512 mat[9];
    for (int i = 0; i < 9; ++i)
        mat[i] = _mm512_set1_ps(m.matrix[i]);
    const void* enc[3] = {m.encodeTable(0), m.encodeTable(1), m.encodeTable(2)};
    const float* lin[3] = {m.linearTable(0), m.linearTable(1), m.linearTable(2)};
    int n = misses, x = 0;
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
            // cellOf() (0xEA: a & b | c, twice).
            const __m512i cell = _mm512_ternarylogic_epi32(
                _mm512_srli_epi32(key, 3), _mm512_set1_epi32(0x1f),
                _mm512_ternarylogic_epi32(_mm512_srli_epi32(key, 6), _mm512_set1_epi32(0x3e0),
                                          _mm512_and_si512(_mm512_srli_epi32(key, 9), _mm512_set1_epi32(0x7c00)), 0xEA),
                0xEA);
            const __m512i word = _mm512_i32gather_epi32(_mm512_srli_epi32(cell, 5), cells, 4);
            marked = _mm512_test_epi32_mask(_mm512_srlv_epi32(word, _mm512_and_si512(cell, _mm512_set1_epi32(31))),
                                            _mm512_set1_epi32(1));
        }
        const __m512 lr = _mm512_i32gather_ps(_mm512_and_si512(key, byteMask), lin[0], 4);
        const __m512 lg = _mm512_i32gather_ps(_mm512_and_si512(_mm512_srli_epi32(key, 8), byteMask), lin[1], 4);
        const __m512 lb = _mm512_i32gather_ps(_mm512_srli_epi32(key, 16), lin[2], 4);
        __m512i out = opaque;
#pragma GCC unroll 3
        for (int c = 0; c < 3; ++c) {
            __m512 v = _mm512_mul_ps(mat[c * 3], lr);
            v = _mm512_add_ps(v, _mm512_mul_ps(mat[c * 3 + 1], lg));
            v = _mm512_add_ps(v, _mm512_mul_ps(mat[c * 3 + 2], lb));
            v = _mm512_min_ps(_mm512_max_ps(v, least), one);
            const __m512i index = _mm512_srli_epi32(_mm512_sub_epi32(_mm512_castps_si512(v), leastBits), kIndexShift);
            const __m512i e = _mm512_and_si512(_mm512_i32gather_epi32(index, enc[c], 1), byteMask);
            out = _mm512_or_si512(out, _mm512_slli_epi32(e, 8 * c));
        }
        storePixels512(out, compact, d + size_t(x) * size_t(outSpp), outSpp);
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

#else
int rowAvx2(const MatrixShaper&, const uint8_t*, int, uint8_t*, int, int, const uint32_t*, uint32_t*, int*, int&, bool)
{
    return 0;
}
int rowAvx512(const MatrixShaper&, const uint8_t*, int, uint8_t*, int, int, const uint32_t*, uint32_t*, int*, int&,
              bool)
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

#else
bool cpuHasAvx2() { return false; }
bool cpuHasAvx512() { return false; }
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
        std::vector<uint8_t>& e = m->encode[c];
        e.assign(size_t(kEncodeEntries) + 3, 0);
        for (int i = 0; i < kEncodeEntries; ++i) {
            // The middle of the values that take entry i (the first also takes everything below
            // 2^-24, the last is 1.0 alone).
            const double lo = bitsFloat(kLeastBits + (uint32_t(i) << kIndexShift));
            const double hi = i + 1 < kEncodeEntries ? bitsFloat(kLeastBits + (uint32_t(i + 1) << kIndexShift)) : lo;
            const double v = cmsEvalToneCurveFloat(inverse, cmsFloat32Number((lo + hi) / 2));
            e[size_t(i)] = uint8_t(std::lround(std::min(255.0, std::max(0.0, v * 255.0))));
        }
        cmsFreeToneCurve(inverse);
    }
    // Three equal curves (the usual case) share one table each way: less of the core's own cache.
    for (int c = 0; c < 3; ++c) {
        m->m_linear[c] = m->linear[c];
        m->m_encode[c] = m->encode[c].data();
        for (int k = 0; k < c; ++k) {
            if (std::memcmp(m->linear[k], m->linear[c], sizeof m->linear[c]) == 0)
                m->m_linear[c] = m->m_linear[k];
            if (m->encode[k] == m->encode[c])
                m->m_encode[c] = m->m_encode[k];
        }
    }
    return m;
}

int MatrixShaper::holdTo(const Reference& reference)
{
    std::fill(m_cells.begin(), m_cells.end(), 0u);
    m_marked = 0;
    // A plane of one blue at a time: 65536 colours, red the fastest.
    constexpr int kPlane = 65536;
    std::vector<uint8_t> colours(size_t(kPlane) * 3), mine(colours.size()), grid(colours.size()),
        apart(colours.size());
    std::vector<uint32_t> noColours(size_t(kPlane) + 16);
    std::vector<int> noAt(size_t(kPlane) + 16);
    const ShaperForm form = widestShaperForm();
    for (int i = 0; i < kPlane; ++i) {
        colours[size_t(i) * 3] = uint8_t(i & 255);
        colours[size_t(i) * 3 + 1] = uint8_t(i >> 8);
    }
    for (int b = 0; b < 256; ++b) {
        for (int i = 0; i < kPlane; ++i)
            colours[size_t(i) * 3 + 2] = uint8_t(b);
        int misses = 0;
        row(colours.data(), 3, mine.data(), 3, kPlane, noColours.data(), noAt.data(), misses, false, form);
        reference(colours.data(), grid.data(), kPlane);
        // Samples more than a level apart (their difference modulo 256 not 255, 0 or 1), then the
        // cells they fall in: eight reds of one green (24 samples) at a time.
        for (size_t k = 0; k < apart.size(); ++k)
            apart[k] = uint8_t(uint8_t(mine[k] - grid[k] + 1) > 2);
        for (int i = 0; i < kPlane; i += 8) {
            uint64_t any[3];
            std::memcpy(any, apart.data() + size_t(i) * 3, sizeof any);
            if (any[0] | any[1] | any[2]) {
                const uint32_t cell = cellOf(uint32_t(i) | uint32_t(b) << 16);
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
    if (form == ShaperForm::Avx512 && cpuHasAvx512())
        x = rowAvx512(*this, s, spp, d, outSpp, width, cells, missColours, missAt, misses, checkAlpha);
    else if (form != ShaperForm::Plain && cpuHasAvx2())
        x = rowAvx2(*this, s, spp, d, outSpp, width, cells, missColours, missAt, misses, checkAlpha);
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
