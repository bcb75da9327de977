#include "platform/BitmapScaling.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define LMV_BITMAPSCALING_AVX2 1
// Compiled for AVX2, called only where the processor runs it.
#define LMV_TARGET_AVX2 __attribute__((target("avx2")))
// The wider forms: AVX-512 foundation, byte and word lanes, and byte permutes.
#define LMV_TARGET_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi")))
#else
#define LMV_BITMAPSCALING_AVX2 0
#endif

using namespace imageio;

namespace bitmapscaling {

PixelsView viewOf(const Bitmap& b)
{
    return {b.pixels.data(), b.width, b.height, b.bytesPerRow, b.bitsPerSample, b.samplesPerPixel, b.hasAlpha};
}

PixelsView viewOf(const Image& im)
{
    return {im.pixels.data(), im.width,          im.height, im.bytesPerRow, im.bitsPerComponent,
            im.samplesPerPixel, alphaInfoHasAlpha(im.alpha)};
}

namespace {

std::atomic<bool> g_vectorSwitchedOff{false};
std::atomic<bool> g_wideSwitchedOff{false};

bool vectorPath()
{
    return vectorPathAvailable() && !g_vectorSwitchedOff.load(std::memory_order_relaxed);
}

bool wideVectorPath()
{
    return vectorPath() && wideVectorPathAvailable() && !g_wideSwitchedOff.load(std::memory_order_relaxed);
}

} // namespace

bool vectorPathAvailable()
{
#if LMV_BITMAPSCALING_AVX2
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return available;
#else
    return false;
#endif
}

void setVectorPathEnabled(bool enabled)
{
    g_vectorSwitchedOff.store(!enabled, std::memory_order_relaxed);
}

bool wideVectorPathAvailable()
{
#if LMV_BITMAPSCALING_AVX2
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("avx512f") != 0 &&
               __builtin_cpu_supports("avx512bw") != 0 && __builtin_cpu_supports("avx512vl") != 0 &&
               __builtin_cpu_supports("avx512vbmi") != 0;
    }();
    return available;
#else
    return false;
#endif
}

void setWideVectorPathEnabled(bool enabled)
{
    g_wideSwitchedOff.store(!enabled, std::memory_order_relaxed);
}

// Proof of exactness: with s = 16 + shift, M = ceil(2^s / n) = (2^s + e) / n for some 0 <= e < n,
// and a = q n + r (0 <= r < n), a M / 2^s = q + (r + a e / 2^s) / n. That stays below q + 1 while
// a e < 2^s, as r <= n - 1; so the floor is q for every a up to the largest sum checked here.
bool ByteMeanDivisor::make(uint32_t n, int shift, ByteMeanDivisor& d)
{
    if (n == 0 || shift < 0 || shift > 15)
        return false;
    const uint64_t aMax = 255ull * n + n / 2;
    const uint64_t two = uint64_t(1) << (16 + shift);
    const uint64_t m = (two + n - 1) / n;
    if (aMax > 0xFFFF || m >= (uint64_t(1) << 17) || aMax * (m * n - two) >= two || (aMax * m) >> 16 > 0xFFFF)
        return false;
    d.multiplier = uint16_t(m & 0xFFFF);
    d.carry = m > 0xFFFF;
    d.half = uint16_t(n / 2);
    d.shift = shift;
    return true;
}

int ByteMeanDivisor::shiftFor(uint32_t n)
{
    int k = 0;
    while ((uint64_t(1) << k) < n)
        ++k;
    return k;
}

namespace {

template <typename Sample>
Sample sampleAt(const uint8_t* row, size_t i)
{
    Sample v;
    std::memcpy(&v, row + i * sizeof(Sample), sizeof(Sample));
    return v;
}

// Adds a row of samples to the column sums.
template <typename Sample, typename Sum>
void addRow(Sum* columns, const uint8_t* row, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        columns[i] += sampleAt<Sample>(row, i);
}

#if defined(__SSE2__)
template <>
void addRow<uint8_t, uint32_t>(uint32_t* columns, const uint8_t* row, size_t n)
{
    const __m128i zero = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        const __m128i lo = _mm_unpacklo_epi8(bytes, zero), hi = _mm_unpackhi_epi8(bytes, zero);
        const __m128i parts[4] = {_mm_unpacklo_epi16(lo, zero), _mm_unpackhi_epi16(lo, zero),
                                  _mm_unpacklo_epi16(hi, zero), _mm_unpackhi_epi16(hi, zero)};
        for (int k = 0; k < 4; ++k) {
            __m128i* c = reinterpret_cast<__m128i*>(columns + i + 4 * k);
            _mm_storeu_si128(c, _mm_add_epi32(_mm_loadu_si128(c), parts[k]));
        }
    }
    for (; i < n; ++i)
        columns[i] += row[i];
}
#endif

// The column sums of `count` rows starting at `first`, `rowBytes` apart, written over `columns`.
template <typename Sample, typename Sum>
void sumRows(Sum* columns, const uint8_t* first, size_t rowBytes, int count, size_t n)
{
    std::fill(columns, columns + n, Sum(0));
    for (int k = 0; k < count; ++k)
        addRow<Sample, Sum>(columns, first + size_t(k) * rowBytes, n);
}

#if defined(__SSE2__)
// Bytes: up to 257 rows of 255 fit 16 bits, so sixteen columns are summed down all the rows in
// registers and stored once, instead of adding each row into the sums in memory.
template <>
void sumRows<uint8_t, uint32_t>(uint32_t* columns, const uint8_t* first, size_t rowBytes, int count, size_t n)
{
    size_t i = 0;
    if (count <= 257) {
        const __m128i zero = _mm_setzero_si128();
        for (; i + 16 <= n; i += 16) {
            __m128i lo = zero, hi = zero;
            const uint8_t* p = first + i;
            for (int k = 0; k < count; ++k, p += rowBytes) {
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(bytes, zero));
                hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(bytes, zero));
            }
            __m128i* c = reinterpret_cast<__m128i*>(columns + i);
            _mm_storeu_si128(c, _mm_unpacklo_epi16(lo, zero));
            _mm_storeu_si128(c + 1, _mm_unpackhi_epi16(lo, zero));
            _mm_storeu_si128(c + 2, _mm_unpacklo_epi16(hi, zero));
            _mm_storeu_si128(c + 3, _mm_unpackhi_epi16(hi, zero));
        }
    }
    for (size_t j = i; j < n; ++j)
        columns[j] = 0;
    for (int k = 0; k < count; ++k)
        addRow<uint8_t, uint32_t>(columns + i, first + size_t(k) * rowBytes + i, n - i);
}
#endif

// floor(a / n) for every a below 2^32 as the high word of a x m: m = floor(2^64 / n) + 1 exceeds
// 2^64 / n by at most 1 / n, which adds less than 2^-32 to the quotient, never enough to reach
// the next whole number.
struct Divisor {
    uint64_t n = 1, m = 0;
    explicit Divisor(uint64_t divisor) : n(divisor), m(~uint64_t(0) / divisor + 1) {}
    uint64_t divide(uint64_t a) const
    {
        if (n == 1)
            return a;
        return a < (uint64_t(1) << 32) ? uint64_t((static_cast<unsigned __int128>(a) * m) >> 64) : a / n;
    }
};

// Where each output pixel's source columns start (in samples) and whether it takes q + 1 columns
// rather than q. An area reduction's rectangles are all q or q + 1 columns wide (q the whole
// ratio of the widths), which lets the vector form add q columns to every pixel and mask one more.
struct ColumnPlan {
    int q = 0;
    std::vector<int32_t> starts;
    std::vector<uint64_t> wider; // all ones where the pixel takes q + 1 columns
    bool valid = false;
    // The AVX-512 form's blocks of eight pixels in two halves of four (three or four samples):
    // where each half's column sums start, each of the block's 32 word lanes' offset from its
    // half's start (four lanes a pixel), and the lanes of the wider pixels. Empty where a half's
    // columns do not lie within the 64 sums read at its start.
    std::vector<int32_t> blockBases;  // two a block
    std::vector<int16_t> blockLanes;  // 32 a block
    std::vector<uint32_t> blockWider; // one a block
};

// Sums the AVX-512 form may read past the end of a row: 64 from a half's start.
constexpr size_t kWideReach = 64;

void planWideBlocks(ColumnPlan& plan, int width, int spp)
{
    if (!plan.valid || (spp != 3 && spp != 4))
        return;
    const int blocks = width / 8;
    std::vector<int32_t> bases(static_cast<size_t>(blocks) * 2);
    std::vector<int16_t> lanes(static_cast<size_t>(blocks) * 32);
    std::vector<uint32_t> wider(static_cast<size_t>(blocks));
    for (int b = 0; b < blocks; ++b) {
        uint32_t mask = 0;
        for (int half = 0; half < 2; ++half) {
            const int32_t base = plan.starts[size_t(8 * b + 4 * half)];
            bases[size_t(2 * b + half)] = base;
            for (int j = 0; j < 16; ++j) {
                const int x = 8 * b + 4 * half + j / 4;
                const int32_t offset = plan.starts[size_t(x)] - base + j % 4;
                // The lane of the last added column, q samples-per-pixel on.
                if (offset + plan.q * spp >= 64)
                    return;
                lanes[size_t(32 * b + 16 * half + j)] = int16_t(offset);
                if (plan.wider[size_t(x)])
                    mask |= uint32_t(1) << (16 * half + j);
            }
        }
        wider[size_t(b)] = mask;
    }
    plan.blockBases = std::move(bases);
    plan.blockLanes = std::move(lanes);
    plan.blockWider = std::move(wider);
}

ColumnPlan planColumns(const std::vector<int>& xs, int width, int spp)
{
    ColumnPlan plan;
    plan.q = xs[size_t(width)] / width;
    plan.starts.resize(size_t(width));
    plan.wider.resize(size_t(width));
    plan.valid = plan.q >= 1;
    for (int x = 0; x < width && plan.valid; ++x) {
        const int count = xs[size_t(x) + 1] - xs[size_t(x)];
        plan.valid = count == plan.q || count == plan.q + 1;
        plan.starts[size_t(x)] = xs[size_t(x)] * spp;
        plan.wider[size_t(x)] = count > plan.q ? ~uint64_t(0) : 0;
    }
    planWideBlocks(plan, width, spp);
    return plan;
}

#if LMV_BITMAPSCALING_AVX2
// How far ahead in each source row the column sums ask for its bytes.
constexpr size_t kPrefetchAhead = 2048;

// Bytes summed down `count` rows into 16-bit column sums (the caller keeps count x 255 in 16 bits).
LMV_TARGET_AVX2 void sumRows16Avx2(uint16_t* columns, const uint8_t* first, size_t rowBytes, int count, size_t n)
{
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
        const uint8_t* p = first + i;
        for (int k = 0; k < count; ++k, p += rowBytes) {
            if ((i & 32) == 0)
                _mm_prefetch(reinterpret_cast<const char*>(p + kPrefetchAhead), _MM_HINT_T0);
            lo = _mm256_add_epi16(lo, _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
            hi = _mm256_add_epi16(hi,
                                  _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16))));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(columns + i), lo);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(columns + i + 16), hi);
    }
    for (; i < n; ++i) {
        uint32_t sum = 0;
        for (int k = 0; k < count; ++k)
            sum += first[size_t(k) * rowBytes + i];
        columns[i] = uint16_t(sum);
    }
}

// Four source pixels' column sums, four lanes each (with three samples the fourth lane is the next
// pixel's first sample, computed and dropped), `offset` samples after each pixel's start.
LMV_TARGET_AVX2 inline __m256i fourPixels(const uint16_t* columns, const int32_t* starts, int offset)
{
    auto pair = [columns, offset](int32_t a, int32_t b) {
        const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(columns + a + offset));
        return _mm_castpd_si128(
            _mm_loadh_pd(_mm_castsi128_pd(low), reinterpret_cast<const double*>(columns + b + offset)));
    };
    return _mm256_inserti128_si256(_mm256_castsi128_si256(pair(starts[0], starts[1])), pair(starts[2], starts[3]), 1);
}

// A row's two divisors in 16-bit lanes: the narrow pixels' (q columns) and the wider ones'.
struct MeanLanes {
    __m256i half[2], multiplier[2], carry[2];
    __m128i shift;
};

// The lanes of wider pixels from `wide`, the others from `narrow`.
LMV_TARGET_AVX2 inline __m256i pickLanes(const __m256i* both, __m256i wider)
{
    return _mm256_blendv_epi8(both[0], both[1], wider);
}

// The rounded means of four output pixels: q columns added to each, one more where the pixel is
// wider, then divided lane by lane by that pixel's divisor. Q and Spp, when not 0, are q and spp
// known at compile time (the usual reductions), so that the column offsets are constants.
template <int Q, int Spp>
LMV_TARGET_AVX2 inline __m256i fourMeans(const uint16_t* columns, const ColumnPlan& plan, int x, int spp,
                                         const MeanLanes& lanes)
{
    const int q = Q > 0 ? Q : plan.q;
    const int step = Spp > 0 ? Spp : spp;
    const int32_t* starts = plan.starts.data() + x;
    __m256i sum = fourPixels(columns, starts, 0);
    for (int k = 1; k < q; ++k)
        sum = _mm256_add_epi16(sum, fourPixels(columns, starts, k * step));
    const __m256i wider = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plan.wider.data() + x));
    sum = _mm256_add_epi16(sum, _mm256_and_si256(wider, fourPixels(columns, starts, q * step)));
    const __m256i a = _mm256_add_epi16(sum, pickLanes(lanes.half, wider));
    const __m256i high = _mm256_mulhi_epu16(a, pickLanes(lanes.multiplier, wider));
    const __m256i carried = _mm256_and_si256(a, pickLanes(lanes.carry, wider));
    return _mm256_srl_epi16(_mm256_add_epi16(high, carried), lanes.shift);
}

// One output row of byte samples from its 16-bit column sums, eight pixels at a time while the
// stores stay inside the row; returns the pixels written. Three-sample output is packed from four
// lanes; `opaque` sets the fourth byte of RGBA output to 255.
template <int Q, int Spp>
LMV_TARGET_AVX2 int meanRowAvx2T(const uint16_t* columns, const ColumnPlan& plan, int spp, int outSpp, bool opaque,
                                 const ByteMeanDivisor& narrow, const ByteMeanDivisor& wide, uint8_t* dst, int width)
{
    const __m256i alpha = _mm256_set1_epi32(opaque ? int(0xFF000000u) : 0);
    MeanLanes lanes;
    const ByteMeanDivisor* both[2] = {&narrow, &wide};
    for (int k = 0; k < 2; ++k) {
        lanes.half[k] = _mm256_set1_epi16(short(both[k]->half));
        lanes.multiplier[k] = _mm256_set1_epi16(short(both[k]->multiplier));
        lanes.carry[k] = _mm256_set1_epi16(short(both[k]->carry ? -1 : 0));
    }
    lanes.shift = _mm_cvtsi32_si128(narrow.shift);
    const __m256i pack3 = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8,
                                           9, 10, 12, 13, 14, -1, -1, -1, -1);
    // Three-byte output stores 16 bytes at 12 past each four pixels: two pixels of room at the end.
    const int room = outSpp == 3 ? 10 : 8;
    int x = 0;
    for (; x + room <= width; x += 8) {
        const __m256i first = fourMeans<Q, Spp>(columns, plan, x, spp, lanes);
        const __m256i second = fourMeans<Q, Spp>(columns, plan, x + 4, spp, lanes);
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(first, second), _MM_SHUFFLE(3, 1, 2, 0));
        if (outSpp == 4) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + size_t(x) * 4), _mm256_or_si256(bytes, alpha));
        } else {
            const __m256i packed = _mm256_shuffle_epi8(bytes, pack3);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + size_t(x) * 3), _mm256_castsi256_si128(packed));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + size_t(x) * 3 + 12), _mm256_extracti128_si256(packed, 1));
        }
    }
    return x;
}

// meanRowAvx2T for the reductions of every day (one to three columns a pixel, three or four
// samples), the general form for the rest.
LMV_TARGET_AVX2 int meanRowAvx2(const uint16_t* columns, const ColumnPlan& plan, int spp, int outSpp, bool opaque,
                                const ByteMeanDivisor& narrow, const ByteMeanDivisor& wide, uint8_t* dst, int width)
{
    using Row = int (*)(const uint16_t*, const ColumnPlan&, int, int, bool, const ByteMeanDivisor&,
                        const ByteMeanDivisor&, uint8_t*, int);
    static constexpr Row rows[3][2] = {{meanRowAvx2T<1, 3>, meanRowAvx2T<1, 4>},
                                       {meanRowAvx2T<2, 3>, meanRowAvx2T<2, 4>},
                                       {meanRowAvx2T<3, 3>, meanRowAvx2T<3, 4>}};
    const Row row = plan.q >= 1 && plan.q <= 3 && (spp == 3 || spp == 4) ? rows[plan.q - 1][spp - 3]
                                                                         : meanRowAvx2T<0, 0>;
    return row(columns, plan, spp, outSpp, opaque, narrow, wide, dst, width);
}

// sumRows16Avx2 on 64 columns at a time, the rest by the AVX2 form. The source was just decoded and
// is far larger than the caches: each row's bytes 2 KB ahead are asked for while these are added,
// which keeps more of its lines on their way than the processor's own prefetching does (measured:
// the 24 MP reduction to 2400 takes a tenth to a fifth less time; 512 and 4096 bytes gain less).
LMV_TARGET_AVX512 void sumRows16Avx512(uint16_t* columns, const uint8_t* first, size_t rowBytes, int count, size_t n)
{
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        __m512i lo = _mm512_setzero_si512(), hi = _mm512_setzero_si512();
        const uint8_t* p = first + i;
        for (int k = 0; k < count; ++k, p += rowBytes) {
            _mm_prefetch(reinterpret_cast<const char*>(p + kPrefetchAhead), _MM_HINT_T0);
            lo = _mm512_add_epi16(lo, _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))));
            hi = _mm512_add_epi16(hi,
                                  _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32))));
        }
        _mm512_storeu_si512(columns + i, lo);
        _mm512_storeu_si512(columns + i + 32, hi);
    }
    if (i < n)
        sumRows16Avx2(columns + i, first + i, rowBytes, count, n - i);
}

// The column sums at a block's 32 lanes: the low 16 from the first half's 64 sums, the high 16
// from the second half's.
LMV_TARGET_AVX512 inline __m512i pickSums(__m512i f0, __m512i f1, __m512i s0, __m512i s1, __m512i lanes)
{
    return _mm512_or_si512(_mm512_maskz_permutex2var_epi16(0x0000FFFFu, f0, lanes, f1),
                           _mm512_maskz_permutex2var_epi16(0xFFFF0000u, s0, lanes, s1));
}

// meanRowAvx2T on the plan's blocks of eight pixels: each half's 64 column sums read at once and
// the pixels' columns picked from them with word permutes, q columns added to every pixel and one
// more where the pixel is wider, then the same division lane by lane. Returns the pixels written.
LMV_TARGET_AVX512 int meanRowAvx512(const uint16_t* columns, const ColumnPlan& plan, int spp, int outSpp, bool opaque,
                                    const ByteMeanDivisor& narrow, const ByteMeanDivisor& wide, uint8_t* dst)
{
    const __m512i half[2] = {_mm512_set1_epi16(short(narrow.half)), _mm512_set1_epi16(short(wide.half))};
    const __m512i multiplier[2] = {_mm512_set1_epi16(short(narrow.multiplier)),
                                   _mm512_set1_epi16(short(wide.multiplier))};
    const __m512i carry[2] = {_mm512_set1_epi16(short(narrow.carry ? -1 : 0)),
                              _mm512_set1_epi16(short(wide.carry ? -1 : 0))};
    const __m128i shift = _mm_cvtsi32_si128(narrow.shift);
    const __m512i step = _mm512_set1_epi16(short(spp));
    const __m256i alpha = _mm256_set1_epi32(opaque ? int(0xFF000000u) : 0);
    // Eight pixels of four bytes to eight of three: 24 bytes.
    const __m256i pack3 = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 16, 17, 18, 20, 21, 22, 24, 25, 26,
                                           28, 29, 30, 0, 0, 0, 0, 0, 0, 0, 0);
    const int q = plan.q;
    const size_t blocks = plan.blockWider.size();
    for (size_t b = 0; b < blocks; ++b) {
        const uint16_t* first = columns + plan.blockBases[2 * b];
        const uint16_t* second = columns + plan.blockBases[2 * b + 1];
        const __m512i f0 = _mm512_loadu_si512(first), f1 = _mm512_loadu_si512(first + 32);
        const __m512i s0 = _mm512_loadu_si512(second), s1 = _mm512_loadu_si512(second + 32);
        __m512i lanes = _mm512_loadu_si512(plan.blockLanes.data() + 32 * b);
        __m512i sum = pickSums(f0, f1, s0, s1, lanes);
        for (int k = 1; k < q; ++k) {
            lanes = _mm512_add_epi16(lanes, step);
            sum = _mm512_add_epi16(sum, pickSums(f0, f1, s0, s1, lanes));
        }
        const __mmask32 wider = plan.blockWider[b];
        sum = _mm512_mask_add_epi16(sum, wider, sum, pickSums(f0, f1, s0, s1, _mm512_add_epi16(lanes, step)));
        const __m512i a = _mm512_add_epi16(sum, _mm512_mask_blend_epi16(wider, half[0], half[1]));
        const __m512i high = _mm512_mulhi_epu16(a, _mm512_mask_blend_epi16(wider, multiplier[0], multiplier[1]));
        const __m512i carried = _mm512_and_si512(a, _mm512_mask_blend_epi16(wider, carry[0], carry[1]));
        const __m256i bytes =
            _mm512_maskz_cvtepi16_epi8(0xFFFFFFFFu, _mm512_srl_epi16(_mm512_add_epi16(high, carried), shift));
        uint8_t* out = dst + 8 * b * size_t(outSpp);
        if (outSpp == 4) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_or_si256(bytes, alpha));
        } else {
            const __m256i packed = _mm256_maskz_permutexvar_epi8(0xFFFFFFFFu, pack3, bytes);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(packed, 1));
        }
    }
    return int(blocks * 8);
}

// Three bytes a pixel repacked as RGBA with alpha 255, eight pixels at a time while the loads stay
// inside the row; returns the pixels written.
LMV_TARGET_AVX2 int rgbaFromRgb8Avx2(const uint8_t* s, uint8_t* d, int width)
{
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4, 5,
                                            -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i alpha = _mm256_set1_epi32(int(0xFF000000u));
    int x = 0;
    for (; x + 10 <= width; x += 8) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + size_t(x) * 3));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + size_t(x) * 3 + 12));
        const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + size_t(x) * 4),
                            _mm256_or_si256(_mm256_shuffle_epi8(v, spread), alpha));
    }
    return x;
}
#endif

// The output size of an area reduction whose longer side is at most maxDim.
void reducedSize(int width, int height, int maxDim, int& outWidth, int& outHeight)
{
    const double m = std::min(1.0, std::min(double(maxDim) / width, double(maxDim) / height));
    outWidth = std::max(1, int(width * m));
    outHeight = std::max(1, int(height * m));
}

// The first source column (or row) of each of `count` output pixels over `size`, and the end.
std::vector<int> areaBoundaries(int size, int count)
{
    std::vector<int> b(size_t(count) + 1);
    for (int i = 0; i <= count; ++i)
        b[size_t(i)] = int(int64_t(i) * size / count);
    return b;
}

// Whether every boundary of `smaller` is one of `larger` (both rising).
bool boundariesNest(const std::vector<int>& larger, const std::vector<int>& smaller)
{
    size_t i = 0;
    for (int b : smaller) {
        while (i < larger.size() && larger[i] < b)
            ++i;
        if (i == larger.size() || larger[i] != b)
            return false;
    }
    return true;
}

#if LMV_BITMAPSCALING_AVX2
// Adds n 16-bit sums into others (no sum leaves 16 bits: the caller keeps them within 257 rows).
LMV_TARGET_AVX2 void addWordsAvx2(uint16_t* to, const uint16_t* from, size_t n)
{
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256i* t = reinterpret_cast<__m256i*>(to + i);
        _mm256_storeu_si256(t, _mm256_add_epi16(_mm256_loadu_si256(t),
                                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i))));
    }
    for (; i < n; ++i)
        to[i] = uint16_t(to[i] + from[i]);
}

LMV_TARGET_AVX512 void addWordsAvx512(uint16_t* to, const uint16_t* from, size_t n)
{
    size_t i = 0;
    for (; i + 32 <= n; i += 32)
        _mm512_storeu_si512(to + i, _mm512_add_epi16(_mm512_loadu_si512(to + i), _mm512_loadu_si512(from + i)));
    addWordsAvx2(to + i, from + i, n - i);
}
#endif

// A smaller reduction in the source's own layout made during the pass of a larger one whose grid
// holds every boundary of its own: each of its output rows takes whole output rows of the larger
// one, whose column sums are added up here and then divided as the smaller reduction's own pass
// divides them (the same exact rounded means of the same integer sums, so the same bytes).
struct NestedReduction {
    Bitmap* out = nullptr;
    std::vector<int> xs;
    ColumnPlan plan;
    std::vector<int> endsAt;    // per output row of the larger reduction: the smaller row it ends, or -1
    std::vector<int> ys;        // the smaller reduction's row boundaries
    std::vector<uint32_t> sums; // one spare for the four-lane loads
    uint32_t rows = 0;
    int row = 0;                // the smaller row being summed
    int widest = 1;
    bool inWords = false;       // the row's sums are kept in sums16 (it takes at most 257 rows)
#if LMV_BITMAPSCALING_AVX2
    std::vector<uint16_t> sums16;
    bool vector = false, wideVector = false, wideMeans = false;
#endif

    template <typename Column>
    void take(int largerRow, const Column* columns, uint32_t count)
    {
        const size_t n = sums.size() - 1;
        if (rows == 0) {
#if LMV_BITMAPSCALING_AVX2
            inWords = vector && ys[size_t(row) + 1] - ys[size_t(row)] <= 257;
#endif
        }
#if LMV_BITMAPSCALING_AVX2
        if (inWords) {
            if constexpr (std::is_same<Column, uint16_t>::value) {
                if (rows == 0)
                    std::memcpy(sums16.data(), columns, n * sizeof(uint16_t));
                else if (wideVector)
                    addWordsAvx512(sums16.data(), columns, n);
                else
                    addWordsAvx2(sums16.data(), columns, n);
            } else {
                for (size_t i = 0; i < n; ++i)
                    sums16[i] = uint16_t((rows == 0 ? 0 : sums16[i]) + columns[i]);
            }
        } else
#endif
        {
            for (size_t i = 0; i < n; ++i)
                sums[i] = (rows == 0 ? 0 : sums[i]) + uint32_t(columns[i]);
        }
        rows += count;
        if (endsAt[size_t(largerRow)] >= 0) {
            emit(row);
            rows = 0;
            ++row;
        }
    }

    // One output row from the column sums of its `rows` source rows, by the same steps as reduceRows.
    void emit(int y)
    {
        const int spp = out->samplesPerPixel, width = out->width;
        uint8_t* dst = out->row(y);
#if LMV_BITMAPSCALING_AVX2
        const size_t n = sums.size() - 1;
        ByteMeanDivisor narrow, wide;
        if (vector && rows <= 257 &&
            ByteMeanDivisor::make(rows * uint32_t(plan.q), ByteMeanDivisor::shiftFor(rows * uint32_t(plan.q)), narrow) &&
            ByteMeanDivisor::make(rows * uint32_t(plan.q + 1), narrow.shift, wide)) {
            if (!inWords)
                for (size_t i = 0; i < n; ++i)
                    sums16[i] = uint16_t(sums[i]); // at most 257 x 255
            int x = wideMeans ? meanRowAvx512(sums16.data(), plan, spp, spp, false, narrow, wide, dst)
                              : meanRowAvx2(sums16.data(), plan, spp, spp, false, narrow, wide, dst, width);
            for (; x < width; ++x) {
                const int sx0 = xs[size_t(x)], sx1 = xs[size_t(x) + 1];
                const uint32_t d = rows * uint32_t(sx1 - sx0);
                for (int c = 0; c < spp; ++c) {
                    uint32_t sum = 0;
                    for (int sx = sx0; sx < sx1; ++sx)
                        sum += sums16[size_t(sx) * size_t(spp) + size_t(c)];
                    dst[size_t(x) * size_t(spp) + size_t(c)] = uint8_t((sum + d / 2) / d);
                }
            }
            return;
        }
        if (inWords)
            for (size_t i = 0; i < n; ++i)
                sums[i] = sums16[i];
#endif
        int x = 0;
#if defined(__SSE2__)
        if (uint64_t(rows) * uint64_t(widest) * 255u + uint64_t(rows) * uint64_t(widest) < (uint64_t(1) << 32)) {
            alignas(16) uint32_t lanes[4];
            for (; x < width; ++x) {
                const int sx0 = xs[size_t(x)], sx1 = std::max(xs[size_t(x) + 1], sx0 + 1);
                const Divisor d(uint64_t(rows) * uint64_t(sx1 - sx0));
                __m128i acc = _mm_setzero_si128();
                for (int sx = sx0; sx < sx1; ++sx)
                    acc = _mm_add_epi32(acc, _mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                                 sums.data() + size_t(sx) * size_t(spp))));
                _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
                for (int c = 0; c < spp; ++c)
                    dst[size_t(x) * size_t(spp) + size_t(c)] = uint8_t(d.divide(uint64_t(lanes[c]) + d.n / 2));
            }
        }
#endif
        for (; x < width; ++x) {
            const int sx0 = xs[size_t(x)], sx1 = std::max(xs[size_t(x) + 1], sx0 + 1);
            const Divisor d(uint64_t(rows) * uint64_t(sx1 - sx0));
            for (int c = 0; c < spp; ++c) {
                uint64_t sum = 0;
                for (int sx = sx0; sx < sx1; ++sx)
                    sum += sums[size_t(sx) * size_t(spp) + size_t(c)];
                dst[size_t(x) * size_t(spp) + size_t(c)] = uint8_t(d.divide(sum + d.n / 2));
            }
        }
    }
};

// Each output row's source rows, first and end: also where a reduction fed row by row can make it.
inline int firstSourceRow(int y, int srcHeight, int outHeight)
{
    return int(int64_t(y) * srcHeight / outHeight);
}

inline int endSourceRow(int y, int srcHeight, int outHeight)
{
    return std::max(int(int64_t(y + 1) * srcHeight / outHeight), firstSourceRow(y, srcHeight, outHeight) + 1);
}

// Makes output rows of an area reduction from the source's rows, in any number of calls over
// consecutive ranges of output rows (the working rows and divisors are set up once).
class OutputRows {
public:
    virtual ~OutputRows() = default;
    // Output rows [y0, y1) from the source's rows at `pixels` (laid out as the source view says).
    virtual void make(const uint8_t* pixels, int y0, int y1) = 0;
};

// For each output row, the source rows are summed column by column into one row of sums, then the
// columns of each output pixel are added and divided with rounding. The sums are exact integers,
// so the result does not depend on the order of the additions. With `rgba` the output has four
// byte samples whatever the source's count.
template <typename Sample, typename Sum>
class RowReducer final : public OutputRows {
public:
    RowReducer(const PixelsView& src, Bitmap& out, const std::vector<int>& xs, const ColumnPlan& plan, bool rgba,
               NestedReduction* nested)
        : src(src), out(out), xs(xs), plan(plan), nested(nested), spp(src.samplesPerPixel),
          outSpp(out.samplesPerPixel), opaque(rgba && (spp == 3 || !src.hasAlpha)),
          rowSamples(size_t(src.width) * size_t(spp)), columns(rowSamples + 1) // one spare: four-sum loads
    {
        for (int x = 0; x < out.width; ++x)
            widest = std::max(widest, xs[size_t(x) + 1] - xs[size_t(x)]);
#if LMV_BITMAPSCALING_AVX2
        vector = bytes && plan.valid && (spp == 3 || spp == 4) && vectorPath();
        wideVector = vector && wideVectorPath();
        wideMeans = wideVector && !plan.blockWider.empty();
        narrowColumns.resize(vector ? rowSamples + kWideReach : 0);
#endif
    }
    void make(const uint8_t* pixels, int y0, int y1) override;

private:
    const PixelsView src;
    Bitmap& out;
    const std::vector<int>& xs;
    const ColumnPlan& plan;
    NestedReduction* nested;
    const int spp, outSpp;
    const bool opaque;
    const size_t rowSamples;
    std::vector<Sum> columns;
    int widest = 1;
    std::vector<Divisor> divisors;
#if LMV_BITMAPSCALING_AVX2
    // Byte samples whose sums stay within 16 bits: column sums and means in 16-bit lanes. Eight
    // spare sums: the last pixel reads four lanes from one column past its own.
    static constexpr bool bytes = std::is_same<Sample, uint8_t>::value && std::is_same<Sum, uint32_t>::value;
    bool vector = false, wideVector = false, wideMeans = false;
    std::vector<uint16_t> narrowColumns;
#endif
};

template <typename Sample, typename Sum>
void RowReducer<Sample, Sum>::make(const uint8_t* pixels, int y0, int y1)
{
    for (int y = y0; y < y1; ++y) {
        const int sy0 = firstSourceRow(y, src.height, out.height);
        const int sy1 = endSourceRow(y, src.height, out.height);
        const uint8_t* first = pixels + size_t(sy0) * src.bytesPerRow;
        const uint64_t rows = uint64_t(sy1 - sy0);
        uint8_t* dst = out.row(y);
#if LMV_BITMAPSCALING_AVX2
        ByteMeanDivisor narrow, wide;
        if (vector && rows <= 257 && ByteMeanDivisor::make(uint32_t(rows) * uint32_t(plan.q),
                                                           ByteMeanDivisor::shiftFor(uint32_t(rows) * uint32_t(plan.q)),
                                                           narrow) &&
            ByteMeanDivisor::make(uint32_t(rows) * uint32_t(plan.q + 1), narrow.shift, wide)) {
            if (wideVector)
                sumRows16Avx512(narrowColumns.data(), first, src.bytesPerRow, int(rows), rowSamples);
            else
                sumRows16Avx2(narrowColumns.data(), first, src.bytesPerRow, int(rows), rowSamples);
            if (nested)
                nested->take(y, narrowColumns.data(), uint32_t(rows));
            int x = wideMeans ? meanRowAvx512(narrowColumns.data(), plan, spp, outSpp, opaque, narrow, wide, dst)
                              : meanRowAvx2(narrowColumns.data(), plan, spp, outSpp, opaque, narrow, wide, dst, out.width);
            for (; x < out.width; ++x) {
                const int sx0 = xs[size_t(x)], sx1 = xs[size_t(x) + 1];
                const uint32_t n = uint32_t(rows) * uint32_t(sx1 - sx0);
                for (int c = 0; c < spp; ++c) {
                    uint32_t sum = 0;
                    for (int sx = sx0; sx < sx1; ++sx)
                        sum += narrowColumns[size_t(sx) * size_t(spp) + size_t(c)];
                    dst[size_t(x) * size_t(outSpp) + size_t(c)] = uint8_t((sum + n / 2) / n);
                }
                if (opaque)
                    dst[size_t(x) * 4 + 3] = 255;
            }
            continue;
        }
#endif
        sumRows<Sample, Sum>(columns.data(), first, src.bytesPerRow, sy1 - sy0, rowSamples);
        if constexpr (std::is_same<Sample, uint8_t>::value && std::is_same<Sum, uint32_t>::value) {
            if (nested)
                nested->take(y, columns.data(), uint32_t(rows));
        }
        divisors.clear();
        for (int cols = 0; cols <= widest; ++cols)
            divisors.emplace_back(rows * uint64_t(std::max(cols, 1)));
        int x = 0;
#if defined(__SSE2__)
        // Bytes in three or four samples: the pixel's sums all at once, one vector of column sums
        // per source column (the spare fourth lane of three samples is not used), while the
        // widest rectangle's sum stays within 32 bits.
        if constexpr (std::is_same<Sample, uint8_t>::value && std::is_same<Sum, uint32_t>::value) {
            if ((spp == 3 || spp == 4) && rows * uint64_t(widest) * 255u + rows * uint64_t(widest) < (uint64_t(1) << 32)) {
                alignas(16) uint32_t lanes[4];
                for (; x < out.width; ++x) {
                    const int sx0 = xs[size_t(x)], sx1 = std::max(xs[size_t(x) + 1], sx0 + 1);
                    const Divisor& d = divisors[size_t(sx1 - sx0)];
                    __m128i acc = _mm_setzero_si128();
                    for (int sx = sx0; sx < sx1; ++sx)
                        acc = _mm_add_epi32(acc, _mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                                     columns.data() + size_t(sx) * size_t(spp))));
                    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
                    for (int c = 0; c < spp; ++c)
                        dst[size_t(x) * size_t(outSpp) + size_t(c)] = uint8_t(d.divide(uint64_t(lanes[c]) + d.n / 2));
                    if (opaque)
                        dst[size_t(x) * 4 + 3] = 255;
                }
            }
        }
#endif
        for (; x < out.width; ++x) {
            const int sx0 = xs[size_t(x)], sx1 = std::max(xs[size_t(x) + 1], sx0 + 1);
            const Divisor& d = divisors[size_t(sx1 - sx0)];
            for (int c = 0; c < spp; ++c) {
                uint64_t sum = 0;
                for (int sx = sx0; sx < sx1; ++sx)
                    sum += columns[size_t(sx) * size_t(spp) + size_t(c)];
                const Sample v = Sample(d.divide(sum + d.n / 2));
                std::memcpy(dst + (size_t(x) * size_t(outSpp) + size_t(c)) * sizeof(Sample), &v, sizeof(Sample));
            }
            if (opaque)
                dst[size_t(x) * 4 + 3] = 255;
        }
    }
}

// The area reduction in the source's layout, or with `rgba` as RGBA bytes (byte sources of three
// or four samples only), set up before the source's rows are there and then made from them in
// one or more calls, output row after output row.
// With `withSmaller` (byte sources of three or four samples whose grids nest, see
// areaGridsNest), downscaleArea(src, smallerMaxDim) is made in the same pass.
struct AreaReduction {
    Bitmap out, smaller;
    std::vector<int> xs;
    ColumnPlan plan;
    NestedReduction nested;
    std::unique_ptr<OutputRows> rows;
    int made = 0; // output rows made so far

    // Refers to its own members: set up where it stays.
    AreaReduction(const AreaReduction&) = delete;
    AreaReduction& operator=(const AreaReduction&) = delete;

    // `allocated` false: the outputs' pixels wait for allocateOutputs(), before the first rows.
    AreaReduction(const PixelsView& src, int maxDim, bool rgba, bool withSmaller, int smallerMaxDim,
                  bool allocated = true)
    {
        reducedSize(src.width, src.height, maxDim, out.width, out.height);
        out.bitsPerSample = src.bitsPerSample;
        out.samplesPerPixel = rgba ? 4 : src.samplesPerPixel;
        out.hasAlpha = rgba || src.hasAlpha;
        const int bytes = src.bitsPerSample / 8;
        out.bytesPerRow = size_t(out.width) * size_t(out.samplesPerPixel) * size_t(bytes);
        if (allocated)
            out.pixels.resize(out.bytesPerRow * size_t(out.height));
        xs = areaBoundaries(src.width, out.width);
        plan = planColumns(xs, out.width, src.samplesPerPixel);
        // Column sums of 32 bits hold every source row of an output row unless a single output row
        // takes tens of thousands of rows (then 64 bits).
        const int64_t rowsPerOutput = src.height / out.height + 1;
        const bool wide = rowsPerOutput * (bytes == 1 ? 255 : 65535) >= (int64_t(1) << 32);
        if (withSmaller) {
            const int spp = src.samplesPerPixel;
            int w = 0, h = 0;
            reducedSize(src.width, src.height, smallerMaxDim, w, h);
            const std::vector<int> ys = areaBoundaries(src.height, out.height);
            const std::vector<int> smallYs = areaBoundaries(src.height, h);
            nested.xs = areaBoundaries(src.width, w);
            // Its column sums of 32 bits hold every source row of the image.
            if (bytes == 1 && (spp == 3 || spp == 4) && !wide && int64_t(src.height) * 255 < (int64_t(1) << 32) &&
                boundariesNest(xs, nested.xs) && boundariesNest(ys, smallYs)) {
                Bitmap& s = smaller;
                s.width = w;
                s.height = h;
                s.bitsPerSample = 8;
                s.samplesPerPixel = spp;
                s.hasAlpha = src.hasAlpha;
                s.bytesPerRow = size_t(w) * size_t(spp);
                if (allocated)
                    s.pixels.resize(s.bytesPerRow * size_t(h));
                nested.out = &s;
                nested.plan = planColumns(nested.xs, w, spp);
                nested.ys = smallYs;
                nested.endsAt.assign(size_t(out.height), -1);
                for (int k = 0, y = 0; k < h; ++k) {
                    while (ys[size_t(y) + 1] < smallYs[size_t(k) + 1])
                        ++y;
                    nested.endsAt[size_t(y)] = k;
                }
                for (int x = 0; x < w; ++x)
                    nested.widest = std::max(nested.widest, nested.xs[size_t(x) + 1] - nested.xs[size_t(x)]);
                const size_t rowSamples = size_t(src.width) * size_t(spp);
                nested.sums.assign(rowSamples + 1, 0);
#if LMV_BITMAPSCALING_AVX2
                nested.vector = nested.plan.valid && vectorPath();
                nested.wideVector = nested.vector && wideVectorPath();
                nested.wideMeans = nested.wideVector && !nested.plan.blockWider.empty();
                if (nested.vector)
                    nested.sums16.assign(rowSamples + kWideReach, 0);
#endif
            }
        }
        // One thread: the reduction mostly waits on memory, and bands on further threads cost
        // more processor time than they save (each worker already has a core of its own).
        NestedReduction* inPass = nested.out ? &nested : nullptr;
        if (bytes == 1)
            rows = wide ? std::unique_ptr<OutputRows>(new RowReducer<uint8_t, uint64_t>(src, out, xs, plan, rgba, nullptr))
                        : std::unique_ptr<OutputRows>(new RowReducer<uint8_t, uint32_t>(src, out, xs, plan, rgba, inPass));
        else
            rows = wide ? std::unique_ptr<OutputRows>(new RowReducer<uint16_t, uint64_t>(src, out, xs, plan, rgba, nullptr))
                        : std::unique_ptr<OutputRows>(new RowReducer<uint16_t, uint32_t>(src, out, xs, plan, rgba, nullptr));
    }

    void allocateOutputs()
    {
        out.pixels.resize(out.bytesPerRow * size_t(out.height));
        if (nested.out)
            smaller.pixels.resize(smaller.bytesPerRow * size_t(smaller.height));
    }

    // Output rows [made, y1) from the source's rows at `pixels`.
    void makeUpTo(const uint8_t* pixels, int y1)
    {
        if (y1 > made) {
            rows->make(pixels, made, y1);
            made = y1;
        }
    }
};

Bitmap reduce(const PixelsView& src, int maxDim, bool rgba, int smallerMaxDim = 0, Bitmap* smaller = nullptr)
{
    AreaReduction r(src, maxDim, rgba, smaller != nullptr, smallerMaxDim);
    r.makeUpTo(src.pixels, r.out.height);
    if (smaller)
        *smaller = std::move(r.smaller);
    return std::move(r.out);
}

} // namespace

Bitmap downscaleArea(const PixelsView& src, int maxDim)
{
    return reduce(src, maxDim, false);
}

Bitmap downscaleAreaRGBA8(const PixelsView& src, int maxDim)
{
    if (src.bitsPerSample == 8 && (src.samplesPerPixel == 3 || src.samplesPerPixel == 4))
        return reduce(src, maxDim, true);
    return toRGBA8(reduce(src, maxDim, false));
}

Bitmap downscaleAreaRGBA8(const PixelsView& src, int maxDim, int smallerMaxDim, Bitmap& smaller)
{
    smaller = Bitmap();
    if (src.bitsPerSample == 8 && (src.samplesPerPixel == 3 || src.samplesPerPixel == 4))
        return reduce(src, maxDim, true, smallerMaxDim, &smaller);
    return downscaleAreaRGBA8(src, maxDim);
}

// The working rows are set up at once; the outputs are allocated with the first rows. Fed by a
// decoder, the working rows then lie below the decoded pixels with the decoder's own working memory
// (and go with it), and the outputs, which outlive the decoding, above them, where the reduction of
// the finished image allocates them: the process's heap stays laid out as it is without this pass.
struct RowByRowReduction::State {
    int srcHeight = 0;
    bool allocated = false;
    AreaReduction reduction;
    State(const PixelsView& layout, int maxDim, int smallerMaxDim)
        : srcHeight(layout.height), reduction(layout, maxDim, true, smallerMaxDim > 0, smallerMaxDim, false)
    {
    }
};

bool RowByRowReduction::supports(const PixelsView& layout)
{
    return layout.bitsPerSample == 8 && (layout.samplesPerPixel == 3 || layout.samplesPerPixel == 4) &&
           layout.width > 0 && layout.height > 0;
}

RowByRowReduction::RowByRowReduction(const PixelsView& layout, int maxDim, int smallerMaxDim)
    : m_state(std::make_unique<State>(layout, maxDim, smallerMaxDim))
{
}

RowByRowReduction::~RowByRowReduction() = default;

void RowByRowReduction::rowsReady(const uint8_t* pixels, int rowsDone)
{
    AreaReduction& r = m_state->reduction;
    if (!m_state->allocated) {
        r.allocateOutputs();
        m_state->allocated = true;
    }
    const int outHeight = r.out.height;
    int y = r.made;
    while (y < outHeight && endSourceRow(y, m_state->srcHeight, outHeight) <= rowsDone)
        ++y;
    r.makeUpTo(pixels, y);
}

bool RowByRowReduction::complete() const
{
    return m_state->reduction.made == m_state->reduction.out.height;
}

Bitmap RowByRowReduction::take(Bitmap& smaller)
{
    smaller = std::move(m_state->reduction.smaller);
    return std::move(m_state->reduction.out);
}

DecodingReduction::DecodingReduction(int maxDim, int smallerMaxDim, ColorSpaceRef space)
    : m_maxDim(maxDim), m_smallerMaxDim(smallerMaxDim), m_space(std::move(space))
{
}

DecodingReduction::~DecodingReduction() = default;

void DecodingReduction::begin(const Image& image, const ColorSpaceRef& space)
{
    m_reduction.reset();
    m_rowsDone = 0;
    m_broken = false;
    const PixelsView layout = viewOf(image);
    if (image.model == ColorModel::RGB && image.alpha == AlphaInfo::None && layout.samplesPerPixel == 3 &&
        RowByRowReduction::supports(layout) && layout.bytesPerRow >= size_t(image.width) * 3 &&
        !(m_space && space && !space->equals(*m_space)))
        m_reduction = std::make_unique<RowByRowReduction>(layout, m_maxDim, m_smallerMaxDim);
}

void DecodingReduction::rows(const Image& image, int first, int count)
{
    if (!m_reduction || m_broken)
        return;
    if (first != m_rowsDone || count < 0 || first + count > image.height) {
        m_broken = true;
        return;
    }
    m_rowsDone = first + count;
    m_reduction->rowsReady(image.pixels.data(), m_rowsDone);
}

bool DecodingReduction::complete() const
{
    return m_reduction && !m_broken && m_reduction->complete();
}

Bitmap DecodingReduction::take(Bitmap& smaller)
{
    if (!complete()) {
        smaller = Bitmap();
        return Bitmap();
    }
    Bitmap reduced = m_reduction->take(smaller);
    m_reduction.reset(); // its working rows go before the caller's next allocations
    return reduced;
}

bool areaGridsNest(int width, int height, int maxDim, int smallerMaxDim)
{
    int w = 0, h = 0, smallW = 0, smallH = 0;
    reducedSize(width, height, maxDim, w, h);
    reducedSize(width, height, smallerMaxDim, smallW, smallH);
    return boundariesNest(areaBoundaries(width, w), areaBoundaries(width, smallW)) &&
           boundariesNest(areaBoundaries(height, h), areaBoundaries(height, smallH));
}

bool isAreaReductionShape(const Bitmap& reduced, const Bitmap& src, int maxDim)
{
    int w = 0, h = 0;
    reducedSize(src.width, src.height, maxDim, w, h);
    const size_t row = size_t(w) * size_t(src.samplesPerPixel) * size_t(src.bitsPerSample / 8);
    return reduced.width == w && reduced.height == h && reduced.samplesPerPixel == src.samplesPerPixel &&
           reduced.bitsPerSample == src.bitsPerSample && reduced.hasAlpha == src.hasAlpha &&
           reduced.bytesPerRow == row && reduced.pixels.size() == row * size_t(h);
}

Bitmap downscaleArea(const Bitmap& src, int maxDim)
{
    return downscaleArea(viewOf(src), maxDim);
}

Bitmap toRGBA8(const Bitmap& src)
{
    Bitmap out;
    out.width = src.width;
    out.height = src.height;
    out.bitsPerSample = 8;
    out.samplesPerPixel = 4;
    out.hasAlpha = true;
    out.bytesPerRow = size_t(src.width) * 4;
    out.pixels.resize(out.bytesPerRow * size_t(src.height));
    const int bytes = src.bitsPerSample / 8, spp = src.samplesPerPixel;
    for (int y = 0; y < src.height; ++y) {
        const uint8_t* s = src.row(y);
        uint8_t* d = out.row(y);
        int x = 0;
#if LMV_BITMAPSCALING_AVX2
        if (bytes == 1 && spp == 3 && vectorPath())
            x = rgbaFromRgb8Avx2(s, d, src.width);
#endif
        for (; x < src.width; ++x) {
            for (int c = 0; c < 4; ++c) {
                uint32_t v = 255;
                if (c < spp) {
                    if (bytes == 1) {
                        v = s[size_t(x) * spp + c];
                    } else {
                        uint16_t w;
                        std::memcpy(&w, s + (size_t(x) * spp + c) * 2, 2);
                        v = (uint32_t(w) * 255u + 32767u) / 65535u;
                    }
                    if (c == 3 && !src.hasAlpha)
                        v = 255;
                }
                d[size_t(x) * 4 + c] = uint8_t(v);
            }
        }
    }
    return out;
}

} // namespace bitmapscaling
