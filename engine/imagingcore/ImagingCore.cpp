#include "imagingcore/ImagingCore.h"

#include "range/VectorPath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>

#if LMV_CORE_HAVE_AVX2_KERNELS
// GCC 12's AVX-512 intrinsics start some results from a deliberately undefined register value and
// report it as maybe uninitialized where they are inlined: quiet inside the header.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#endif

namespace lmv::core {

namespace {

constexpr int kPrecisionBits = 22;  // fixed-point bits of the resampling coefficients

inline uint8_t clip8(int64_t v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

double sinc(double x)
{
    if (x == 0.0)
        return 1.0;
    x *= M_PI;
    return std::sin(x) / x;
}

double lanczos3(double x)
{
    if (x > -3.0 && x < 3.0)
        return sinc(x) * sinc(x / 3.0);
    return 0.0;
}

// Mitchell-Netravali cubic with B = C = 1/3.
double mitchell(double x)
{
    constexpr double B = 1.0 / 3.0;
    constexpr double C = 1.0 / 3.0;
    x = std::fabs(x);
    if (x < 1.0)
        return ((12 - 9 * B - 6 * C) * x * x * x + (-18 + 12 * B + 6 * C) * x * x + (6 - 2 * B)) / 6.0;
    if (x < 2.0)
        return ((-B - 6 * C) * x * x * x + (6 * B + 30 * C) * x * x + (-12 * B - 48 * C) * x + (8 * B + 24 * C)) / 6.0;
    return 0.0;
}

struct Kernel {
    int taps = 0;
    std::vector<int> first;       // first source index per output index
    std::vector<int> count;       // taps used per output index
    std::vector<int32_t> weights; // output index * taps
};

Kernel precompute(int inSize, int outSize, ResampleFilter filter)
{
    const double support = filter == ResampleFilter::Lanczos ? 3.0 : 2.0;
    const double scale = static_cast<double>(inSize) / outSize;
    const double filterScale = std::max(scale, 1.0);
    const double widened = support * filterScale;

    Kernel k;
    k.taps = static_cast<int>(std::ceil(widened)) * 2 + 1;
    k.first.resize(outSize);
    k.count.resize(outSize);
    k.weights.assign(static_cast<size_t>(outSize) * k.taps, 0);
    std::vector<double> w(k.taps);
    for (int xx = 0; xx < outSize; ++xx) {
        const double center = (xx + 0.5) * scale;
        int xmin = static_cast<int>(center - widened + 0.5);
        int xmax = static_cast<int>(center + widened + 0.5);
        xmin = std::max(xmin, 0);
        xmax = std::min(xmax, inSize);
        int n = std::min(xmax - xmin, k.taps);
        double total = 0.0;
        for (int x = 0; x < n; ++x) {
            const double arg = (x + xmin - center + 0.5) / filterScale;
            w[x] = filter == ResampleFilter::Lanczos ? lanczos3(arg) : mitchell(arg);
            total += w[x];
        }
        for (int x = 0; x < n; ++x) {
            const double norm = total != 0.0 ? w[x] / total : 0.0;
            k.weights[static_cast<size_t>(xx) * k.taps + x] =
                static_cast<int32_t>(std::lround(norm * (1 << kPrecisionBits)));
        }
        k.first[xx] = xmin;
        k.count[xx] = n;
    }
    return k;
}

void resampleHorizontal(const ImagingImage& in, ImagingImage& out, const Kernel& k)
{
    const int bands = in.bands;
    const int64_t half = int64_t(1) << (kPrecisionBits - 1);
    for (int y = 0; y < out.height; ++y) {
        const uint8_t* src = in.row(y);
        uint8_t* dst = out.row(y);
        for (int xx = 0; xx < out.width; ++xx) {
            const int32_t* w = &k.weights[static_cast<size_t>(xx) * k.taps];
            const uint8_t* s = src + static_cast<size_t>(k.first[xx]) * bands;
            for (int b = 0; b < bands; ++b) {
                int64_t acc = half;
                for (int x = 0; x < k.count[xx]; ++x)
                    acc += static_cast<int64_t>(s[x * bands + b]) * w[x];
                dst[xx * bands + b] = clip8(acc >> kPrecisionBits);
            }
        }
    }
}

void resampleVertical(const ImagingImage& in, ImagingImage& out, const Kernel& k)
{
    const size_t rowBytes = static_cast<size_t>(out.width) * out.bands;
    const int64_t half = int64_t(1) << (kPrecisionBits - 1);
    std::vector<int64_t> acc(rowBytes);
    for (int yy = 0; yy < out.height; ++yy) {
        const int32_t* w = &k.weights[static_cast<size_t>(yy) * k.taps];
        std::fill(acc.begin(), acc.end(), half);
        for (int y = 0; y < k.count[yy]; ++y) {
            const uint8_t* src = in.row(k.first[yy] + y);
            const int64_t wy = w[y];
            for (size_t i = 0; i < rowBytes; ++i)
                acc[i] += src[i] * wy;
        }
        uint8_t* dst = out.row(yy);
        for (size_t i = 0; i < rowBytes; ++i)
            dst[i] = clip8(acc[i] >> kPrecisionBits);
    }
}

// One box blur pass along rows with a fractional radius: the integer part is averaged fully and
// the two edge samples by the fractional weight; the image edge is extended. The whole samples
// are a running sum, exact in integers, so a pass costs the same whatever the radius (the caller
// keeps the radius within the image's size).
void boxBlurRows(const ImagingImage& in, ImagingImage& out, float radius)
{
    const int bands = in.bands;
    const int w = in.width;
    const int r = static_cast<int>(radius);
    const double frac = radius - r;
    const double inv = 1.0 / (radius * 2.0 + 1.0);
    for (int y = 0; y < in.height; ++y) {
        const uint8_t* s = in.row(y);
        uint8_t* d = out.row(y);
        auto px = [&](int64_t x, int b) { return s[std::clamp<int64_t>(x, 0, w - 1) * bands + b]; };
        for (int b = 0; b < bands; ++b) {
            int64_t sum = 0;
            for (int64_t i = -r; i <= r; ++i)
                sum += px(i, b);
            for (int x = 0; x < w; ++x) {
                const double acc = static_cast<double>(sum) + frac * (px(int64_t(x) - r - 1, b) + px(int64_t(x) + r + 1, b));
                d[x * bands + b] = clip8(static_cast<int64_t>(acc * inv + 0.5));
                sum += px(int64_t(x) + r + 1, b) - px(int64_t(x) - r, b);
            }
        }
    }
}

ImagingPtr transposed(const ImagingImage& in)
{
    ImagingPtr out = imagingNew(in.mode, in.height, in.width);
    if (!out)
        return nullptr;
    const int bands = in.bands;
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x)
            std::memcpy(out->row(x) + y * bands, in.row(y) + x * bands, bands);
    return out;
}

}  // namespace

ImagingPtr imagingNew(ImagingMode mode, int width, int height)
{
    if (width <= 0 || height <= 0)
        return nullptr;
    auto image = std::make_unique<ImagingImage>();
    image->mode = mode;
    image->width = width;
    image->height = height;
    image->bands = mode == ImagingMode::RGB ? 3 : 4;
    try {
        image->pixels.resize(static_cast<size_t>(width) * height * image->bands);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return image;
}

void imagingUnpackRows(ImagingImage& image, const uint8_t* data, int64_t stride)
{
    const size_t rowBytes = static_cast<size_t>(image.width) * image.bands;
    for (int y = 0; y < image.height; ++y)
        std::memcpy(image.row(y), data + y * stride, rowBytes);
}

void imagingPackRows(const ImagingImage& image, uint8_t* data, int64_t stride)
{
    const size_t rowBytes = static_cast<size_t>(image.width) * image.bands;
    for (int y = 0; y < image.height; ++y)
        std::memcpy(data + y * stride, image.row(y), rowBytes);
}

ImagingPtr imagingResample(const ImagingImage& source, int width, int height, ResampleFilter filter)
{
    if (width <= 0 || height <= 0 || source.width <= 0 || source.height <= 0)
        return nullptr;
    // Horizontal pass first on the source rows, then the vertical pass on its result.
    ImagingPtr mid;
    const ImagingImage* horizontal = &source;
    if (width != source.width) {
        mid = imagingNew(source.mode, width, source.height);
        if (!mid)
            return nullptr;
        resampleHorizontal(source, *mid, precompute(source.width, width, filter));
        horizontal = mid.get();
    }
    ImagingPtr out = imagingNew(source.mode, width, height);
    if (!out)
        return nullptr;
    if (height != source.height)
        resampleVertical(*horizontal, *out, precompute(source.height, height, filter));
    else
        out->pixels = horizontal->pixels;
    return out;
}

float gaussianBoxRadius(float radius, int passes)
{
    // Box sizes whose repeated application has the variance of the Gaussian.
    const double sigma2 = static_cast<double>(radius) * radius / passes;
    const double L = std::sqrt(12.0 * sigma2 + 1.0);
    const double l = std::floor((L - 1.0) / 2.0);
    double a = (2 * l + 1) * (l * (l + 1) - 3 * sigma2);
    a /= 6 * (sigma2 - (l + 1) * (l + 1));
    return static_cast<float>(l + a);
}

ImagingPtr imagingGaussianBlur(const ImagingImage& source, float radius, int passes)
{
    ImagingPtr a = imagingNew(source.mode, source.width, source.height);
    if (!a)
        return nullptr;
    a->pixels = source.pixels;
    if (!(radius > 0.0f) || passes <= 0)
        return a;
    // Beyond the image's size a larger radius only weighs the extended edges more; the bound
    // keeps the box radius and its sums defined.
    const float largest = static_cast<float>(std::max(source.width, source.height));
    if (radius > largest)
        radius = largest;
    const float box = gaussianBoxRadius(radius, passes);
    ImagingPtr b = imagingNew(source.mode, source.width, source.height);
    if (!b)
        return nullptr;
    for (int i = 0; i < passes; ++i) {
        boxBlurRows(*a, *b, box);
        std::swap(a, b);
    }
    // Columns: blur the transposed image along its rows.
    ImagingPtr t = transposed(*a);
    if (!t)
        return nullptr;
    ImagingPtr u = imagingNew(t->mode, t->width, t->height);
    if (!u)
        return nullptr;
    for (int i = 0; i < passes; ++i) {
        boxBlurRows(*t, *u, box);
        std::swap(t, u);
    }
    return transposed(*t);
}

ImagingPtr imagingUnsharpMask(const ImagingImage& source, float radius, int percent, int threshold)
{
    ImagingPtr blurred = imagingGaussianBlur(source, radius, 3);
    if (!blurred)
        return nullptr;
    ImagingPtr out = imagingNew(source.mode, source.width, source.height);
    if (!out)
        return nullptr;
    for (size_t i = 0; i < source.pixels.size(); ++i) {
        const int v = source.pixels[i];
        const int d = v - blurred->pixels[i];
        // In 64 bits: the amount is the caller's percentage, unchecked.
        out->pixels[i] =
            std::abs(d) > threshold ? clip8(v + static_cast<int64_t>(percent) * d / 100) : static_cast<uint8_t>(v);
    }
    return out;
}

namespace {

// The unsharp step on one sample; percent is bounded so that percent x d stays inside 32 bits.
inline uint8_t sharpened(int v, int blurred, int percent, int threshold)
{
    const int d = v - blurred;
    return std::abs(d) > threshold ? clip8(v + percent * d / 100) : static_cast<uint8_t>(v);
}

// One box pass of imagingGaussianBlur in the terms boxBlurRows computes it: the integer window
// sum S and the two edge samples E give clip8(trunc((S + frac * E) * inv + 0.5)) in double
// precision. The window sum of small integers is exact, so sliding it gives the same doubles.
//
// When frac is a short binary fraction F / 2^e (a radius of 1 gives 1/4), S + frac * E is the
// exact double N / 2^e of the integer N = S * 2^e + F * E, and what follows depends on N alone;
// it is then, apart from the roundings of the doubles, floor((2N + Q) / 2Q) with Q = 2^e (2r + 1)
// + 2F. The vector forms compute that quotient in 16-bit integers (a multiply by a reciprocal),
// and only where it equals the doubles' value for every N the pass can meet: `exact` is set
// after all of them were compared.
struct BoxPass {
    int r = 0;
    double frac = 0.0;
    double inv = 1.0;
    bool exact = false;
    int numeratorShift = 0;  // 2N + Q = S << numeratorShift + E * edgeWeight + offset
    int edgeWeight = 0;
    int offset = 0;
    int reciprocal = 0;      // quotient = ((2N + Q) * reciprocal >> 16) >> reciprocalShift
    int reciprocalShift = 0;
    // The same quotient as one high-half multiply, without the shifts: x * directReciprocal >> 16
    // with x = S * directCentre + E * directEdge + directOffset, which is 2N + Q or, where every
    // term is even, N + Q / 2 (smaller, so more often exact, and a radius of 1 then weighs E by
    // one). Set where it too was compared for every N (short windows: x stays small).
    bool direct = false;
    int directCentre = 0;
    int directEdge = 0;
    int directOffset = 0;
    int directReciprocal = 0;
    // Radius 0 only: the value from the centre c and the rounded-up mean h = ceil(E / 2) of the
    // two edge samples, round((c * averagedCentre + h * averagedEdge) * averagedScale / 2^15).
    // The mean is one byte average, and the weighed sum one multiply-add of interleaved bytes.
    // Set where it was compared for every c and E.
    bool averaged = false;
    int averagedCentre = 0;
    int averagedEdge = 0;
    int averagedScale = 0;

    explicit BoxPass(float box)
    {
        r = static_cast<int>(box);
        frac = box - r;  // single precision, as boxBlurRows forms it
        inv = 1.0 / (box * 2.0 + 1.0);
        findIntegerForm();
        findAveragedForm();
    }
    uint8_t valueOf(double acc) const { return clip8(static_cast<int64_t>(acc * inv + 0.5)); }
    // The averaged form's value, as the vector form computes it.
    int averagedValue(int centre, int edges) const
    {
        const int weighed = centre * averagedCentre + ((edges + 1) >> 1) * averagedEdge;
        return (weighed * averagedScale + (1 << 14)) >> 15;
    }
    uint8_t value(int sum, int edges) const { return valueOf(static_cast<double>(sum) + frac * edges); }
    // The integer form's value of x = 2N + Q, as the vector forms compute it.
    int quotient(int64_t x) const { return static_cast<int>(((x * reciprocal) >> 16) >> reciprocalShift); }

private:
    void findIntegerForm()
    {
        int e = 0;
        while (e <= 15 && std::ldexp(frac, e) != std::floor(std::ldexp(frac, e)))
            ++e;
        if (e > 15 || r > 127)
            return;
        const int64_t F = static_cast<int64_t>(std::ldexp(frac, e));
        const int64_t Q = (int64_t(2 * r + 1) << e) + 2 * F;
        const int64_t topN = (int64_t(255) * (2 * r + 1) << e) + F * 510;
        // Every 2N + Q, and so every S << (e + 1) and E x 2F, fits 16 unsigned bits.
        if (2 * topN + Q >= 65536)
            return;
        numeratorShift = e + 1;
        edgeWeight = static_cast<int>(2 * F);
        offset = static_cast<int>(Q);
        for (int shift = 15; shift >= 0; --shift) {
            const int64_t m = ((int64_t(1) << (16 + shift)) + 2 * Q - 1) / (2 * Q);
            if (m >= 65536)
                continue;
            reciprocal = static_cast<int>(m);
            reciprocalShift = shift;
            bool same = true;
            for (int64_t N = 0; N <= topN && same; ++N)
                same = quotient(2 * N + Q) == valueOf(std::ldexp(static_cast<double>(N), -e));
            exact = same;
            if (exact)
                findDirectForm(e, topN);
            return;
        }
    }

    // With frac = F / 2^e the value is near (c + frac E) / (1 + 2 frac) = (2^(e-1) c + F E / 2) /
    // (2^(e-1) + F): the weights of c and of the mean of the edges. Halving E loses its lowest
    // bit, which the rounding may or may not absorb: only the comparison over every c and E tells.
    void findAveragedForm()
    {
        if (r != 0 || !(frac > 0.0))
            return;
        int e = 1;
        while (e <= 7 && std::ldexp(frac, e) != std::floor(std::ldexp(frac, e)))
            ++e;
        if (e > 7)
            return;
        const int centre = 1 << (e - 1), edge = static_cast<int>(std::ldexp(frac, e));
        // Both weights signed bytes, and their weighed sums (up to 255 x their total) inside the
        // signed 16-bit lanes the multiply-add saturates to.
        if (edge > 127 || centre + edge > 128)
            return;
        const int divisor = centre + edge;
        const int nearest = ((1 << 15) + divisor / 2) / divisor;
        for (const int scale : {nearest, nearest - 1, nearest + 1}) {
            if (scale <= 0 || scale > 32767)
                continue;
            averagedCentre = centre;
            averagedEdge = edge;
            averagedScale = scale;
            bool same = true;
            for (int c = 0; c <= 255 && same; ++c)
                for (int E = 0; E <= 510 && same; ++E)
                    same = averagedValue(c, E) == value(c, E);
            if (same) {
                averaged = true;
                return;
            }
        }
        averagedCentre = averagedEdge = averagedScale = 0;
    }

    void findDirectForm(int e, int64_t topN)
    {
        // The quotient is floor(x / divisor) with x = 2N + Q and divisor 2Q, or both halved: the
        // rounded-up reciprocal of the divisor in 16 fraction bits is exact while x stays small
        // against 2^16.
        const int centre = 1 << numeratorShift;
        for (const int half : {2, 1}) {
            if (half == 2 && (centre % 2 || edgeWeight % 2 || offset % 2))
                continue;
            const int64_t divisor = 2 * offset / half;
            const int64_t m = ((int64_t(1) << 16) + divisor - 1) / divisor;
            bool same = m < 65536;
            for (int64_t N = 0; N <= topN && same; ++N)
                same = ((2 * N + offset) / half * m >> 16) == valueOf(std::ldexp(static_cast<double>(N), -e));
            // The centre's weight must be a signed byte for the vector form.
            if (same && centre / half <= 127) {
                direct = true;
                directCentre = centre / half;
                directEdge = edgeWeight / half;
                directOffset = offset / half;
                directReciprocal = static_cast<int>(m);
                return;
            }
        }
    }
};

// The passes' arithmetic on eight samples at once. The double operations are the scalar ones in
// the same order (no fused multiply-add), so both forms give the same bytes.
#if LMV_CORE_HAVE_AVX2_KERNELS
LMV_TARGET_AVX2 inline __m128i values4(__m128i sum, __m128i edges, const BoxPass& p)
{
    const __m256d acc = _mm256_add_pd(_mm256_cvtepi32_pd(sum),
                                      _mm256_mul_pd(_mm256_set1_pd(p.frac), _mm256_cvtepi32_pd(edges)));
    return _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(acc, _mm256_set1_pd(p.inv)), _mm256_set1_pd(0.5)));
}

// The integer form on sixteen values of 2N + Q in 16-bit lanes.
LMV_TARGET_AVX2 inline __m256i quotients16(__m256i x, const BoxPass& p)
{
    return _mm256_srl_epi16(_mm256_mulhi_epu16(x, _mm256_set1_epi16(static_cast<short>(p.reciprocal))),
                            _mm_cvtsi32_si128(p.reciprocalShift));
}

LMV_TARGET_AVX2 inline __m128i values8(__m256i sum, __m256i edges, const BoxPass& p)
{
    if (p.exact) {
        // 2N + Q below 65536: the unsigned pack keeps it whole.
        const __m256i x = _mm256_add_epi32(
            _mm256_add_epi32(_mm256_sll_epi32(sum, _mm_cvtsi32_si128(p.numeratorShift)),
                             _mm256_mullo_epi32(edges, _mm256_set1_epi32(p.edgeWeight))),
            _mm256_set1_epi32(p.offset));
        const __m128i x16 = _mm_packus_epi32(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
        const __m128i q = _mm256_castsi256_si128(quotients16(_mm256_castsi128_si256(x16), p));
        return _mm_packus_epi16(q, _mm_setzero_si128());
    }
    const __m128i lo = values4(_mm256_castsi256_si128(sum), _mm256_castsi256_si128(edges), p);
    const __m128i hi = values4(_mm256_extracti128_si256(sum, 1), _mm256_extracti128_si256(edges, 1), p);
    // Values lie in 0..255 (a weighted mean of samples plus one half), so the saturating packs
    // are exact.
    return _mm_packus_epi16(_mm_packs_epi32(lo, hi), _mm_setzero_si128());
}

LMV_TARGET_AVX2 inline __m256i load16(const uint8_t* p)
{
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// A pass of radius 0 on sixteen samples in the integer form: S is `centre`, E the sum of
// `before` and `after` (the neighbours along the row, or the rows above and below).
LMV_TARGET_AVX2 inline __m128i zeroRadius16(const uint8_t* centre, const uint8_t* before, const uint8_t* after,
                                            const BoxPass& p)
{
    const __m256i edges = _mm256_add_epi16(load16(before), load16(after));
    const __m256i x = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_sll_epi16(load16(centre), _mm_cvtsi32_si128(p.numeratorShift)),
                         _mm256_mullo_epi16(edges, _mm256_set1_epi16(static_cast<short>(p.edgeWeight)))),
        _mm256_set1_epi16(static_cast<short>(p.offset)));
    const __m256i q = quotients16(x, p);
    return _mm_packus_epi16(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
}

LMV_TARGET_AVX2 inline __m256i load8(const uint8_t* p)
{
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

LMV_TARGET_AVX2 inline __m256i load32(const uint8_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

LMV_TARGET_AVX2 inline void store32(uint8_t* p, __m256i v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// Thirty-two samples in two sets of 16-bit lanes: the even bytes and the odd bytes of a 32-byte
// load, each zero-extended in place. Masks and shifts take no shuffle, and a pass that reads its
// neighbours at any byte offset finds them in the same lanes of its own loads.
struct Split {
    __m256i even, odd;
};

LMV_TARGET_AVX2 inline Split split(__m256i v)
{
    return {_mm256_and_si256(v, _mm256_set1_epi16(0x00FF)), _mm256_srli_epi16(v, 8)};
}

// The bytes of split samples of 0..255: the odd set moves back into the high bytes whole.
LMV_TARGET_AVX2 inline __m256i joined(const Split& v)
{
    return _mm256_or_si256(v.even, _mm256_slli_epi16(v.odd, 8));
}

// A pass of radius 0 in the direct integer form (BoxPass::direct) on thirty-two samples, in split
// lanes. The centre is weighed straight from its bytes: a multiply-add of unsigned bytes by the
// signed weights (w, 0) gives the even samples times w and (0, w) the odd ones, a split and a
// multiply in one. `UnitEdge`: E is weighed by one, and its multiply left out.
template <bool UnitEdge>
struct DirectPass {
    __m256i evenWeight, oddWeight, edgeWeight, offset, reciprocal;

    LMV_TARGET_AVX2 explicit DirectPass(const BoxPass& p)
        : evenWeight(_mm256_set1_epi16(static_cast<short>(p.directCentre))),
          oddWeight(_mm256_set1_epi16(static_cast<short>(p.directCentre << 8))),
          edgeWeight(_mm256_set1_epi16(static_cast<short>(p.directEdge))),
          offset(_mm256_set1_epi16(static_cast<short>(p.directOffset))),
          reciprocal(_mm256_set1_epi16(static_cast<short>(p.directReciprocal)))
    {
    }
    LMV_TARGET_AVX2 __m256i lanes(__m256i weighedCentre, __m256i before, __m256i after) const
    {
        const __m256i edges = _mm256_add_epi16(before, after);
        const __m256i x = _mm256_add_epi16(
            _mm256_add_epi16(weighedCentre, UnitEdge ? edges : _mm256_mullo_epi16(edges, edgeWeight)), offset);
        return _mm256_mulhi_epu16(x, reciprocal);
    }
    LMV_TARGET_AVX2 Split pass(__m256i centre, __m256i before, __m256i after) const
    {
        const Split b = split(before), a = split(after);
        return {lanes(_mm256_maddubs_epi16(centre, evenWeight), b.even, a.even),
                lanes(_mm256_maddubs_epi16(centre, oddWeight), b.odd, a.odd)};
    }
};

// Thirty-two samples at once in the direct form while they last; answers the first sample left.
template <bool UnitEdge>
LMV_TARGET_AVX2 size_t zeroRadius32(const uint8_t* centre, const uint8_t* before, const uint8_t* after, uint8_t* d,
                                    size_t i, size_t to, const BoxPass& p)
{
    const DirectPass<UnitEdge> k(p);
    for (; i + 32 <= to; i += 32)
        store32(d + i, joined(k.pass(load32(centre + i), load32(before + i), load32(after + i))));
    return i;
}

// A pass of radius 0 in the averaged form (BoxPass::averaged) on thirty-two samples at once while
// they last; answers the first sample left. The byte average rounds up as the form does; the
// centre and the mean interleaved are weighed and summed by one multiply-add, and the rounding
// multiply-high gives the value.
LMV_TARGET_AVX2 size_t averagedZero32(const uint8_t* centre, const uint8_t* before, const uint8_t* after, uint8_t* d,
                                      size_t i, size_t to, const BoxPass& p)
{
    const __m256i weights = _mm256_set1_epi16(static_cast<short>(p.averagedCentre | p.averagedEdge << 8));
    const __m256i scale = _mm256_set1_epi16(static_cast<short>(p.averagedScale));
    for (; i + 32 <= to; i += 32) {
        const __m256i c = load32(centre + i);
        const __m256i h = _mm256_avg_epu8(load32(before + i), load32(after + i));
        // Values lie in 0..255, so the unsigned pack is exact; unpack and pack keep the lanes' order.
        const __m256i lo = _mm256_mulhrs_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(c, h), weights), scale);
        const __m256i hi = _mm256_mulhrs_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(c, h), weights), scale);
        store32(d + i, _mm256_packus_epi16(lo, hi));
    }
    return i;
}

#if LMV_CORE_HAVE_AVX512_KERNELS
// The operations of averagedZero32 on sixty-four samples held in registers, each within its
// 128-bit lane as there, so the same bytes in the same order: `centre` the samples, `before` and
// `after` their two neighbours.
struct AveragedPass64 {
    __m512i weights, scale;

    LMV_TARGET_AVX512 explicit AveragedPass64(const BoxPass& p)
        : weights(_mm512_set1_epi16(static_cast<short>(p.averagedCentre | p.averagedEdge << 8))),
          scale(_mm512_set1_epi16(static_cast<short>(p.averagedScale)))
    {
    }
    LMV_TARGET_AVX512 __m512i operator()(__m512i centre, __m512i before, __m512i after) const
    {
        const __m512i h = _mm512_avg_epu8(before, after);
        const __m512i lo = _mm512_mulhrs_epi16(_mm512_maddubs_epi16(_mm512_unpacklo_epi8(centre, h), weights), scale);
        const __m512i hi = _mm512_mulhrs_epi16(_mm512_maddubs_epi16(_mm512_unpackhi_epi8(centre, h), weights), scale);
        return _mm512_packus_epi16(lo, hi);
    }
};

// averagedZero32 on sixty-four samples at once.
LMV_TARGET_AVX512 size_t averagedZero64(const uint8_t* centre, const uint8_t* before, const uint8_t* after, uint8_t* d,
                                        size_t i, size_t to, const BoxPass& p)
{
    const AveragedPass64 pass(p);
    for (; i + 64 <= to; i += 64)
        _mm512_storeu_si512(d + i, pass(_mm512_loadu_si512(centre + i), _mm512_loadu_si512(before + i),
                                        _mm512_loadu_si512(after + i)));
    return i;
}
#endif

// Samples [from, to) of a pass of radius 0: S is `centre`, E the sum of `before` and `after`
// (the neighbours `bands` samples away along a row, or the rows above and below). Answers the
// first sample left for the scalar form.
LMV_TARGET_AVX2 size_t zeroRadius8(const uint8_t* centre, const uint8_t* before, const uint8_t* after, uint8_t* d,
                                   size_t from, size_t to, const BoxPass& p)
{
    size_t i = from;
#if LMV_CORE_HAVE_AVX512_KERNELS
    if (p.averaged && CoreWideVectorPathEnabled())
        i = averagedZero64(centre, before, after, d, i, to, p);
#endif
    if (p.averaged)
        i = averagedZero32(centre, before, after, d, i, to, p);
    if (p.direct)
        i = p.directEdge == 1 ? zeroRadius32<true>(centre, before, after, d, i, to, p)
                              : zeroRadius32<false>(centre, before, after, d, i, to, p);
    if (p.exact)
        for (; i + 16 <= to; i += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), zeroRadius16(centre + i, before + i, after + i, p));
    for (; i + 8 <= to; i += 8) {
        const __m256i edges = _mm256_add_epi32(load8(before + i), load8(after + i));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + i), values8(load8(centre + i), edges, p));
    }
    return i;
}

LMV_TARGET_AVX2 size_t rowPassZero8(const uint8_t* s, uint8_t* d, size_t from, size_t to, int bands,
                                    const BoxPass& p)
{
    return zeroRadius8(s, s - bands, s + bands, d, from, to, p);
}

LMV_TARGET_AVX2 inline __m256i loadInts8(const int* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Samples [0, n) of a row pass from the running sums and the extended row of boxRow.
LMV_TARGET_AVX2 size_t windowValues8(const int* sums, const int* extended, uint8_t* d, size_t n, size_t far,
                                     size_t near, const BoxPass& p)
{
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i s = _mm256_sub_epi32(loadInts8(sums + i + far), loadInts8(sums + i + near));
        const __m256i e = _mm256_add_epi32(loadInts8(extended + i), loadInts8(extended + i + far));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + i), values8(s, e, p));
    }
    return i;
}

// One output row of a vertical pass: the column sums slide by one row, then give the values.
LMV_TARGET_AVX2 size_t columnPass8(int* sums, const uint8_t* add, const uint8_t* drop, const uint8_t* above,
                                   const uint8_t* below, uint8_t* d, size_t n, bool slide, const BoxPass& p)
{
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + i));
        if (slide) {
            s = _mm256_add_epi32(s, _mm256_sub_epi32(load8(add + i), load8(drop + i)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + i), s);
        }
        const __m256i e = _mm256_add_epi32(load8(above + i), load8(below + i));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + i), values8(s, e, p));
    }
    return i;
}

// The unsharp step on thirty-two samples, in bytes and split 16-bit lanes. With |d| the absolute
// difference (0..255) and |percent| = 100a + b, |percent x d| / 100 rounded down is a|d| + b|d| /
// 100 rounded down; b|d| < 25,246, for which (x * 41,944 >> 16) >> 6 is x / 100 rounded down (the
// reciprocal's excess adds below 0.006 to a fraction of at most 0.99). A change of 255 or more
// takes any sample to 0 or 255 as the limit does, so a stops at 256 and the magnitude at 255
// (256 x 255 + 252 still fits 16 unsigned bits), and the sign comes back as a saturating add or
// subtract of bytes: the limit of clip8.
struct UnsharpStep {
    __m256i whole, hundredths, threshold;
    bool negative;

    LMV_TARGET_AVX2 UnsharpStep(int percent, int limit)
        : whole(_mm256_set1_epi16(static_cast<short>(std::min(std::abs(percent) / 100, 256)))),
          hundredths(_mm256_set1_epi16(static_cast<short>(std::abs(percent) % 100))),
          threshold(_mm256_set1_epi16(static_cast<short>(std::clamp(limit, -1, 255)))),
          negative(percent < 0)
    {
    }
    // The magnitude of the change, 0 where |d| is not above the threshold.
    LMV_TARGET_AVX2 __m256i magnitude(__m256i d) const
    {
        const __m256i part = _mm256_srli_epi16(
            _mm256_mulhi_epu16(_mm256_mullo_epi16(d, hundredths), _mm256_set1_epi16(static_cast<short>(41944))), 6);
        const __m256i m = _mm256_min_epu16(_mm256_add_epi16(_mm256_mullo_epi16(d, whole), part), _mm256_set1_epi16(255));
        return _mm256_and_si256(m, _mm256_cmpgt_epi16(d, threshold));
    }
    LMV_TARGET_AVX2 __m256i apply(__m256i v, __m256i blurred) const
    {
        const __m256i above = _mm256_subs_epu8(v, blurred), below = _mm256_subs_epu8(blurred, v);
        const Split d = split(_mm256_or_si256(above, below));
        return signed_(v, above, below, joined({magnitude(d.even), magnitude(d.odd)}));
    }
    // The change put on v with its sign, limited to 0..255 by saturating byte operations.
    LMV_TARGET_AVX2 __m256i signed_(__m256i v, __m256i above, __m256i below, __m256i change) const
    {
        // Samples whose change lowers them: at or below the blur, or above it for a negative amount.
        const __m256i lower = _mm256_cmpeq_epi8(negative ? below : above, _mm256_setzero_si256());
        return _mm256_subs_epu8(_mm256_adds_epu8(v, _mm256_andnot_si256(lower, change)),
                                _mm256_and_si256(lower, change));
    }
};

// The unsharp step in bytes alone for the amounts whose hundredths are a half or a quarter and
// whose whole part is 0 or 1 (50 % and the like): b|d| / 100 rounded down is then |d| shifted
// right, a|d| is |d| or nothing, and their sum limited to 255 a saturating add, which changes no
// result as above. |d| > threshold is |d| less the threshold (0..255) left above zero: a
// threshold below zero passes every |d|, and |d| = 0 changes nothing either way.
struct ShiftedUnsharpStep {
    UnsharpStep base;
    __m256i lowBits, threshold;
    int shift;
    bool whole;

    static bool fits(int percent)
    {
        const int a = std::abs(percent) / 100, b = std::abs(percent) % 100;
        return a <= 1 && (b == 50 || b == 25);
    }
    LMV_TARGET_AVX2 ShiftedUnsharpStep(int percent, int limit)
        : base(percent, limit),
          lowBits(_mm256_set1_epi8(static_cast<char>(std::abs(percent) % 100 == 50 ? 0x7F : 0x3F))),
          threshold(_mm256_set1_epi8(static_cast<char>(std::clamp(limit, 0, 255)))),
          shift(std::abs(percent) % 100 == 50 ? 1 : 2),
          whole(std::abs(percent) >= 100)
    {
    }
    LMV_TARGET_AVX2 __m256i apply(__m256i v, __m256i blurred) const
    {
        const __m256i above = _mm256_subs_epu8(v, blurred), below = _mm256_subs_epu8(blurred, v);
        const __m256i d = _mm256_or_si256(above, below);
        const __m256i part = _mm256_and_si256(_mm256_srl_epi16(d, _mm_cvtsi32_si128(shift)), lowBits);
        const __m256i change = whole ? _mm256_adds_epu8(d, part) : part;
        const __m256i unchanged = _mm256_cmpeq_epi8(_mm256_subs_epu8(d, threshold), _mm256_setzero_si256());
        return base.signed_(v, above, below, _mm256_andnot_si256(unchanged, change));
    }
};

// The unsharp step from sample i on, thirty-two samples at once and the rest eight at once: d = v - blurred; where
// |d| > threshold, v + trunc(percent x d / 100) limited to 0..255. |percent x d| stays below 2^25,
// and for every x below 2^32 floor(x / 100) = x * 1374389535 >> 37, so the quotient of the
// magnitude with the sign put back is the integer division's.
LMV_TARGET_AVX2 size_t unsharp8(uint8_t* row, const uint8_t* blurred, size_t i, size_t n, int percent, int threshold)
{
    if (ShiftedUnsharpStep::fits(percent)) {
        const ShiftedUnsharpStep step(percent, threshold);
        for (; i + 32 <= n; i += 32)
            store32(row + i, step.apply(load32(row + i), load32(blurred + i)));
    } else {
        const UnsharpStep step(percent, threshold);
        for (; i + 32 <= n; i += 32)
            store32(row + i, step.apply(load32(row + i), load32(blurred + i)));
    }
    const __m256i thr = _mm256_set1_epi32(threshold), pct = _mm256_set1_epi32(percent);
    const __m256i magic = _mm256_set1_epi32(1374389535);
    for (; i + 8 <= n; i += 8) {
        const __m256i v = load8(row + i);
        const __m256i d = _mm256_sub_epi32(v, load8(blurred + i));
        const __m256i change = _mm256_cmpgt_epi32(_mm256_abs_epi32(d), thr);
        const __m256i pd = _mm256_mullo_epi32(pct, d);
        const __m256i a = _mm256_abs_epi32(pd);
        const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(a, magic), 37);
        const __m256i odd = _mm256_slli_epi64(_mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(a, 32), magic), 37), 32);
        const __m256i q = _mm256_sign_epi32(_mm256_or_si256(even, odd), pd);
        const __m256i sharp = _mm256_add_epi32(v, q);
        const __m256i out = _mm256_blendv_epi8(v, sharp, change);
        // packs saturate to 0..255 exactly as clip8 does (the sums stay far inside 32 bits).
        const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(out), _mm256_extracti128_si256(out, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row + i), _mm_packus_epi16(words, _mm_setzero_si128()));
    }
    return i;
}

// Samples [0, n) as integers while sixteen remain; answers the first sample left.
LMV_TARGET_AVX2 size_t widen16(const uint8_t* from, int* to, size_t n)
{
    size_t k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + k), _mm256_cvtepu8_epi32(bytes));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + k + 8), _mm256_cvtepu8_epi32(_mm_srli_si128(bytes, 8)));
    }
    return k;
}

#if LMV_CORE_HAVE_AVX512_KERNELS
// The unsharp step on sixty-four samples from a table: for a given amount and threshold the
// change's magnitude depends on |d| (0..255) alone, min(|percent| |d| / 100 rounded down, 255)
// where |d| is above the threshold and 0 elsewhere (a change of 255 takes any sample to 0 or 255
// as the limit does). Two byte permutes read the table's halves. The change's direction and the
// limit to 0..255 are those of UnsharpStep, as masks.
struct UnsharpStep64 {
    __m512i table[4];
    __mmask64 flip;

    LMV_TARGET_AVX512 UnsharpStep64(int percent, int limit) : flip(percent < 0 ? ~__mmask64(0) : 0)
    {
        alignas(64) uint8_t bytes[256];
        const int64_t amount = std::abs(static_cast<int64_t>(percent));
        for (int d = 0; d < 256; ++d)
            bytes[d] = d > limit ? static_cast<uint8_t>(std::min<int64_t>(amount * d / 100, 255)) : 0;
        for (int k = 0; k < 4; ++k)
            table[k] = _mm512_load_si512(bytes + 64 * k);
    }
    LMV_TARGET_AVX512 __m512i apply(__m512i v, __m512i blurred) const
    {
        const __m512i above = _mm512_subs_epu8(v, blurred), below = _mm512_subs_epu8(blurred, v);
        const __m512i d = _mm512_or_si512(above, below);
        const __m512i change = _mm512_mask_blend_epi8(_mm512_movepi8_mask(d), _mm512_permutex2var_epi8(table[0], d, table[1]),
                                                      _mm512_permutex2var_epi8(table[2], d, table[3]));
        return signed_(v, above, change, flip);
    }
    // The change put on v, raising it or lowering it where it lies below the blur (above it for
    // a negative amount, `flip` all ones); where d is 0 the change is 0 and its direction does
    // not matter. Saturating byte operations limit the result to 0..255.
    static LMV_TARGET_AVX512 __m512i signed_(__m512i v, __m512i above, __m512i change, __mmask64 flip)
    {
        const __mmask64 lower = _mm512_testn_epi8_mask(above, above) ^ flip;
        return _mm512_mask_subs_epu8(_mm512_mask_adds_epu8(v, ~lower, v, change), lower, v, change);
    }
};

// UnsharpStep64 for the amounts and thresholds whose table is |d| shifted right by a fixed count
// (50 % takes half of |d| rounded down, 25 % a quarter, 100 % all of it): the change is then one
// shift and a mask of the high bits the shift brings in, in place of the table's two byte
// permutes and their blend. `gated`: some |d| at or below the threshold would shift to a change
// other than 0, so the change is kept only where |d| is above it. Chosen only where it equals the
// table at every |d| (shiftOf).
struct ShiftedStep64 {
    __m512i count, lowBits, limit;
    __mmask64 flip;
    bool gated;

    // The shift count (0..7) whose step equals the table of this amount and threshold, or -1.
    static int shiftOf(int percent, int limit)
    {
        const int64_t amount = std::abs(static_cast<int64_t>(percent));
        for (int shift = 0; shift < 8; ++shift) {
            bool same = true;
            for (int d = 0; d < 256 && same; ++d)
                same = (d > limit ? std::min<int64_t>(amount * d / 100, 255) : 0) == (d > limit ? d >> shift : 0);
            if (same)
                return shift;
        }
        return -1;
    }
    LMV_TARGET_AVX512 ShiftedStep64(int shift, int percent, int threshold)
        : count(_mm512_set1_epi16(static_cast<short>(shift))),
          lowBits(_mm512_set1_epi8(static_cast<char>(0xFF >> shift))),
          limit(_mm512_set1_epi8(static_cast<char>(std::clamp(threshold, 0, 255)))),
          flip(percent < 0 ? ~__mmask64(0) : 0),
          gated(threshold >= 0 && (std::min(threshold, 255) >> shift) != 0)
    {
    }
    LMV_TARGET_AVX512 __m512i apply(__m512i v, __m512i blurred) const
    {
        const __m512i above = _mm512_subs_epu8(v, blurred), below = _mm512_subs_epu8(blurred, v);
        const __m512i d = _mm512_or_si512(above, below);
        // Bytes shifted in 16-bit lanes: each high byte's low bits land in the top bits of the
        // byte below it, which the mask clears.
        __m512i change = _mm512_and_si512(_mm512_srlv_epi16(d, count), lowBits);
        if (gated)
            change = _mm512_maskz_mov_epi8(_mm512_cmpgt_epu8_mask(d, limit), change);
        return UnsharpStep64::signed_(v, above, change, flip);
    }
};

// The unsharp step on the row's samples sixty-four at a time; answers the first sample left.
LMV_TARGET_AVX512 size_t unsharp64(uint8_t* row, const uint8_t* blurred, size_t n, int percent, int threshold)
{
    const UnsharpStep64 step(percent, threshold);
    size_t i = 0;
    for (; i + 64 <= n; i += 64)
        _mm512_storeu_si512(row + i, step.apply(_mm512_loadu_si512(row + i), _mm512_loadu_si512(blurred + i)));
    return i;
}

// One band of rows of the sharpening whose box passes have a radius of 0 in the averaged form
// (a blur radius of one, the server's preset): the three vertical passes and the unsharp step
// done together, sixty-four columns at a time. Each column walks down the band holding in
// registers the rows of each pass that the next pass still reaches (the passes reach one row up
// and one down), so the rows of the first two vertical passes and the blurred rows are never
// stored; only two rows of each of those passes carry over to the next band. Rows outside the
// image repeat its first and last row, in every pass, as the row rings do.
struct AveragedBand {
    static constexpr int kRows = 32;
    uint8_t* source[kRows];                  // rows y0 .. y0 + rows - 1 of the image
    const uint8_t* rowPassed[kRows + 4];     // rows y0 - 1 .. y0 + rows + 2 after the row passes
    uint8_t* carry = nullptr;                // four rows of `padded` bytes: V1(y0), V1(y0 + 1), V2(y0 - 1), V2(y0)
    size_t padded = 0;                       // bytes of a row of rowPassed and carry, whole vectors
    size_t n = 0;                            // samples of a row
    int rows = 0;                            // rows of the band, 1 .. kRows
    int left = 0;                            // rows from y0 to the image's end
    bool first = false;                      // y0 is the first row: nothing carries over
};

LMV_TARGET_AVX512 inline __m512i load64(const uint8_t* p)
{
    return _mm512_loadu_si512(p);
}

template <bool Tail, class Step>
LMV_TARGET_AVX512 inline void averagedStrip64(const AveragedBand& b, size_t i, __mmask64 mask,
                                              const AveragedPass64& pass, const Step& step)
{
    const uint8_t* const* h = b.rowPassed + 1;  // h[k]: row y0 + k after the row passes
    uint8_t* carry = b.carry + i;
    // The first vertical pass at rows y and y + 1, the second at rows y - 1 and y, for y = y0.
    __m512i v1a, v1b, v2a, v2b;
    if (b.first) {
        const __m512i h0 = load64(h[0] + i), h1 = load64(h[1] + i);
        v1a = pass(h0, load64(h[-1] + i), h1);
        v1b = b.left > 1 ? pass(h1, h0, load64(h[2] + i)) : v1a;
        v2b = pass(v1a, v1a, v1b);
        v2a = v2b;
    } else {
        v1a = _mm512_loadu_si512(carry);
        v1b = _mm512_loadu_si512(carry + b.padded);
        v2a = _mm512_loadu_si512(carry + 2 * b.padded);
        v2b = _mm512_loadu_si512(carry + 3 * b.padded);
    }
    __m512i hA = load64(h[1] + i), hB = load64(h[2] + i);  // rows y + 1 and y + 2 after the row passes
    for (int k = 0; k < b.rows; ++k) {
        const __m512i h3 = load64(h[k + 3] + i);
        // Past the last row a pass repeats its last row, which its register already holds.
        const __m512i v1n = k + 2 < b.left ? pass(hB, hA, h3) : v1b;
        const __m512i v2n = k + 1 < b.left ? pass(v1b, v1a, v1n) : v2b;
        const __m512i blurred = pass(v2b, v2a, v2n);
        uint8_t* row = b.source[k] + i;
        if (Tail)
            _mm512_mask_storeu_epi8(row, mask, step.apply(_mm512_maskz_loadu_epi8(mask, row), blurred));
        else
            _mm512_storeu_si512(row, step.apply(_mm512_loadu_si512(row), blurred));
        hA = hB;
        hB = h3;
        v1a = v1b;
        v1b = v1n;
        v2a = v2b;
        v2b = v2n;
    }
    _mm512_storeu_si512(carry, v1a);
    _mm512_storeu_si512(carry + b.padded, v1b);
    _mm512_storeu_si512(carry + 2 * b.padded, v2a);
    _mm512_storeu_si512(carry + 3 * b.padded, v2b);
}

// The three row passes of radius 0 in the averaged form on one row, together and sixty-four
// samples at a time: each pass's neighbours `bands` samples back and on are picked by byte
// permutes from its input's vectors in registers, the third pass lagging two vectors behind the
// first, so only the source is read and only the result written. At the row's ends a pass
// repeats its first and last pixel, as boxRow does: there the neighbour is the sample itself.
struct RowPasses64 {
    // The source rows are the pass's first touch of the image, far out of cache: asked for this
    // many bytes ahead, the loads no longer wait on memory.
    static constexpr int kPrefetch = 2048;
    AveragedPass64 pass;
    __m512i back, on;   // byte indices of the neighbours in (previous, own) and (own, next) vectors
    __mmask64 tailLoad; // the source's bytes in its last vector
    const uint8_t* source;
    uint8_t* out;
    int64_t vectors;    // of the row, the last one partly filled
    int64_t n;
    int bands;

    LMV_TARGET_AVX512 RowPasses64(const BoxPass& p, int bandsPerPixel) : pass(p), bands(bandsPerPixel)
    {
        alignas(64) uint8_t backIndex[64], onIndex[64];
        for (int k = 0; k < 64; ++k) {
            backIndex[k] = static_cast<uint8_t>(64 - bands + k);
            onIndex[k] = static_cast<uint8_t>(k + bands);
        }
        back = _mm512_load_si512(backIndex);
        on = _mm512_load_si512(onIndex);
    }
    LMV_TARGET_AVX512 __m512i input(int64_t j) const
    {
        if (j < vectors - 1)
            return _mm512_loadu_si512(source + 64 * j);
        if (j == vectors - 1)
            return _mm512_maskz_loadu_epi8(tailLoad, source + 64 * j);
        return _mm512_setzero_si512();  // past the row: reaches no sample of the row
    }
    // The samples of vector j that belong to the first and to the last pixel of the row.
    LMV_TARGET_AVX512 __mmask64 firstPixel(int64_t j) const { return j == 0 ? (__mmask64(1) << bands) - 1 : 0; }
    LMV_TARGET_AVX512 __mmask64 lastPixel(int64_t j) const
    {
        const int64_t lo = std::clamp<int64_t>(n - bands - 64 * j, 0, 64), hi = std::clamp<int64_t>(n - 64 * j, 0, 64);
        if (lo >= hi)
            return 0;
        const __mmask64 below = hi == 64 ? ~__mmask64(0) : (__mmask64(1) << hi) - 1;
        return below & ~((__mmask64(1) << lo) - 1);
    }
    template <bool Edges>
    LMV_TARGET_AVX512 __m512i stage(__m512i previous, __m512i own, __m512i next, int64_t j) const
    {
        __m512i before = _mm512_permutex2var_epi8(previous, back, own);
        __m512i after = _mm512_permutex2var_epi8(own, on, next);
        if (Edges) {
            before = _mm512_mask_mov_epi8(before, firstPixel(j), own);
            after = _mm512_mask_mov_epi8(after, lastPixel(j), own);
        }
        return pass(own, before, after);
    }
    // A pass away from the row's ends, its neighbours `Bands` samples back and on taken from the
    // vectors by two cheap shifts each (whole words across the register, then bytes within each
    // 16-byte lane) in place of one two-source byte permute.
    template <int Bands>
    LMV_TARGET_AVX512 __m512i inner(__m512i previous, __m512i own, __m512i next) const
    {
        const __m512i before = _mm512_alignr_epi8(own, _mm512_alignr_epi64(own, previous, 6), 16 - Bands);
        const __m512i after = _mm512_alignr_epi8(_mm512_alignr_epi64(next, own, 2), own, Bands);
        return pass(own, before, after);
    }
    // Step t of the row: input vector t + 1 in, first pass at vector t, second at t - 1, third
    // at t - 2 out. `r` holds input vectors t - 1 and t, first-pass vectors t - 2 and t - 1 and
    // second-pass vectors t - 3 and t - 2, in registers while the loop runs.
    struct Registers {
        __m512i a0, a1, b0, b1, c0, c1;
    };
    template <bool Edges>
    LMV_TARGET_AVX512 inline void step(Registers& r, int64_t t) const
    {
        if (!Edges)
            _mm_prefetch(reinterpret_cast<const char*>(source + 64 * t + kPrefetch), _MM_HINT_T0);
        const __m512i a2 = Edges ? input(t + 1) : _mm512_loadu_si512(source + 64 * (t + 1));
        // Away from the ends the first pass's neighbours are the source's own bytes `bands` before
        // and after: two loads from the cache in place of two byte permutes.
        const __m512i b2 = Edges ? stage<Edges>(r.a0, r.a1, a2, t)
                                 : pass(r.a1, _mm512_loadu_si512(source + 64 * t - bands),
                                        _mm512_loadu_si512(source + 64 * t + bands));
        __m512i c2, d;
        if (!Edges && bands == 3) {
            c2 = inner<3>(r.b0, r.b1, b2);
            d = inner<3>(r.c0, r.c1, c2);
        } else if (!Edges && bands == 4) {
            c2 = inner<4>(r.b0, r.b1, b2);
            d = inner<4>(r.c0, r.c1, c2);
        } else {
            c2 = stage<Edges>(r.b0, r.b1, b2, t - 1);
            d = stage<Edges>(r.c0, r.c1, c2, t - 2);
        }
        if (!Edges || (t >= 2 && t - 2 < vectors))
            _mm512_storeu_si512(out + 64 * (t - 2), d);
        r = {r.a1, a2, r.b1, b2, r.c1, c2};
    }
    // The row of n samples at `from` after the three passes into `to`, whose row is padded to
    // whole vectors.
    LMV_TARGET_AVX512 void run(const uint8_t* from, uint8_t* to, int64_t samples)
    {
        source = from;
        out = to;
        n = samples;
        vectors = (n + 63) / 64;
        tailLoad = n % 64 ? (__mmask64(1) << (n % 64)) - 1 : ~__mmask64(0);
        // Before the row: vectors that reach no sample of it.
        const __m512i zero = _mm512_setzero_si512();
        Registers r{zero, input(0), zero, zero, zero, zero};
        // Steps whose passes touch the first vector or the last two, where a pixel at an end
        // may be, take the edges into account; those between need not.
        int64_t t = 0;
        for (; t < std::min<int64_t>(3, vectors + 2); ++t)
            step<true>(r, t);
        for (; t <= vectors - 3; ++t)
            step<false>(r, t);
        for (; t <= vectors + 1; ++t)
            step<true>(r, t);
    }
};

template <class Step>
LMV_TARGET_AVX512 void averagedColumns64(const AveragedBand& b, const AveragedPass64& pass, const Step& step)
{
    size_t i = 0;
    for (; i + 64 <= b.n; i += 64)
        averagedStrip64<false>(b, i, 0, pass, step);
    // The last columns: whole vectors of the padded rows, and only the row's own bytes of the
    // image read and written (one masked store per row).
    if (i < b.n)
        averagedStrip64<true>(b, i, (__mmask64(1) << (b.n - i)) - 1, pass, step);
}

// `shift`: ShiftedStep64::shiftOf the amount and threshold.
LMV_TARGET_AVX512 void averagedBand64(const AveragedBand& b, const BoxPass& p, int percent, int threshold, int shift)
{
    const AveragedPass64 pass(p);
    if (shift >= 0)
        averagedColumns64(b, pass, ShiftedStep64(shift, percent, threshold));
    else
        averagedColumns64(b, pass, UnsharpStep64(percent, threshold));
}
#endif
#endif

bool vectorForm()
{
#if LMV_CORE_HAVE_AVX2_KERNELS
    return CoreVectorPathEnabled();
#else
    return false;
#endif
}

// The bytes as integers, sixteen at a time on the vector path.
void widen(const uint8_t* from, int* to, size_t n, bool vector)
{
    size_t k = 0;
#if LMV_CORE_HAVE_AVX2_KERNELS
    if (vector)
        k = widen16(from, to, n);
#endif
    for (; k < n; ++k)
        to[k] = from[k];
}

// sums[k + Bands] = sums[k] + values[k], sums[0 .. Bands - 1] = 0, for `count` values (a whole
// number of pixels): each band's running sum stays in a register instead of being read back
// from the row just written.
template <int Bands>
void runningSums(const int* __restrict values, int* __restrict sums, size_t count)
{
    int acc[Bands] = {};
    for (int b = 0; b < Bands; ++b)
        sums[b] = 0;
    for (size_t k = 0; k < count; k += Bands) {
#pragma GCC unroll 4
        for (int b = 0; b < Bands; ++b) {
            acc[b] += values[k + b];
            sums[k + Bands + b] = acc[b];
        }
    }
}

// Box pass along a row of w pixels of `bands` samples, the edge pixel repeated beyond the ends.
// `sums` and `edges` are scratch rows of (w + 2r + 3) x bands integers.
void boxRow(const uint8_t* s, uint8_t* d, int w, int bands, const BoxPass& p, int* sums, int* edges, bool vector)
{
    const int r = p.r;
    const size_t n = static_cast<size_t>(w) * bands;
    auto at = [&](int x, int b) { return s[std::clamp(x, 0, w - 1) * bands + b]; };
    if (r == 0) {
        // A window of one sample: S is the sample, E its two neighbours.
        size_t i = 0;
        for (; i < std::min(n, static_cast<size_t>(bands)); ++i)
            d[i] = p.value(s[i], at(-1, static_cast<int>(i)) + at(1, static_cast<int>(i)));
        const size_t end = n >= 2 * static_cast<size_t>(bands) ? n - bands : i;
#if LMV_CORE_HAVE_AVX2_KERNELS
        if (vector && end > i)
            i = rowPassZero8(s, d, i, end, bands, p);
#endif
        for (; i < end; ++i)
            d[i] = p.value(s[i], s[i - bands] + s[i + bands]);
        for (; i < n; ++i) {
            const int x = static_cast<int>(i) / bands, b = static_cast<int>(i) % bands;
            d[i] = p.value(s[i], at(x - 1, b) + at(x + 1, b));
        }
        return;
    }
    // The row extended by r + 1 repeated edge pixels on each side (`edges` holds it) and its
    // running sums along each band (`sums`, one pixel longer): the window of pixel x is the
    // extended pixels x + 1 .. x + 2r + 1, so S = sums[x + 2r + 2] - sums[x + 1], and E is
    // extended pixels x and x + 2r + 2; integers, the same S and E as sliding a sum.
    const int reach = r + 1;
    const size_t extended = static_cast<size_t>(w + 2 * reach) * bands;
    const size_t left = static_cast<size_t>(reach) * bands;
    for (size_t k = 0; k < left; ++k) {
        edges[k] = s[k % bands];
        edges[left + n + k] = s[n - bands + k % bands];
    }
    widen(s, edges + left, n, vector);
    if (bands == 3)
        runningSums<3>(edges, sums, extended);
    else
        runningSums<4>(edges, sums, extended);
    const size_t far = static_cast<size_t>(2 * reach) * bands, near = bands;
    size_t i = 0;
#if LMV_CORE_HAVE_AVX2_KERNELS
    if (vector)
        i = windowValues8(sums, edges, d, n, far, near, p);
#endif
    for (; i < n; ++i)
        d[i] = p.value(sums[i + far] - sums[i + near], edges[i] + edges[i + far]);
}

// Rows every byte of which is written before it is read: left unfilled. Null when they cannot be had.
std::unique_ptr<uint8_t[]> scratchBytes(size_t n)
{
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[std::max<size_t>(n, 1)]);
}

// A stage of the blur seen as a stream of rows 0..height-1: the rows of the last 2r + 3 indices
// produced are kept, which is all that the next vertical pass reaches back to. Row indices
// outside the image are clamped to its first and last row, as the blur repeats its edges.
class RowRing {
public:
    bool init(int rows, size_t rowBytes, int height)
    {
        m_rows = rows;
        m_rowBytes = rowBytes;
        m_height = height;
        // Each slot is produced before any pass reads it.
        m_bytes = scratchBytes(static_cast<size_t>(rows) * rowBytes);
        return m_bytes != nullptr;
    }
    const uint8_t* row(int y) const
    {
        y = std::clamp(y, 0, m_height - 1);
        return m_bytes.get() + static_cast<size_t>(y % m_rows) * m_rowBytes;
    }
    uint8_t* slot(int y) { return m_bytes.get() + static_cast<size_t>(y % m_rows) * m_rowBytes; }

private:
    std::unique_ptr<uint8_t[]> m_bytes;
    size_t m_rowBytes = 0;
    int m_rows = 1;
    int m_height = 1;
};

// A vertical box pass over the rows of `in`, producing rows in order 0, 1, 2 ... into `out`. The
// column sums slide down with the output row, as the window sums of boxBlurRows slide along a row.
class VerticalPass {
public:
    bool init(const BoxPass& p, size_t samples)
    {
        m_pass = p;
        m_samples = samples;
        if (p.r == 0)
            return true;  // a window of one row keeps no sums
        try {
            m_sums.assign(samples, 0);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
    // Row y of the pass; `in` must hold rows y - r - 1 .. y + r + 1 (clamped).
    void produce(const RowRing& in, uint8_t* out, int y, bool vector)
    {
        const int r = m_pass.r;
        const size_t n = m_samples;
        if (r == 0) {
            // A window of one row: S is the row itself, E the rows above and below; no sums.
            const uint8_t* centre = in.row(y);
            const uint8_t* above = in.row(y - 1);
            const uint8_t* below = in.row(y + 1);
            size_t i = 0;
#if LMV_CORE_HAVE_AVX2_KERNELS
            if (vector)
                i = zeroRadius8(centre, above, below, out, 0, n, m_pass);
#endif
            for (; i < n; ++i)
                out[i] = m_pass.value(centre[i], above[i] + below[i]);
            return;
        }
        const bool slide = y > 0;
        if (!slide) {
            std::fill(m_sums.begin(), m_sums.end(), 0);
            for (int k = -r; k <= r; ++k) {
                const uint8_t* src = in.row(k);
                for (size_t i = 0; i < n; ++i)
                    m_sums[i] += src[i];
            }
        }
        const uint8_t* add = in.row(y + r);
        const uint8_t* drop = in.row(y - 1 - r);
        const uint8_t* above = in.row(y - r - 1);
        const uint8_t* below = in.row(y + r + 1);
        size_t i = 0;
#if LMV_CORE_HAVE_AVX2_KERNELS
        if (vector)
            i = columnPass8(m_sums.data(), add, drop, above, below, out, n, slide, m_pass);
#endif
        for (; i < n; ++i) {
            if (slide)
                m_sums[i] += add[i] - drop[i];
            out[i] = m_pass.value(m_sums[i], above[i] + below[i]);
        }
    }

private:
    BoxPass m_pass{0.0f};
    std::vector<int> m_sums;
    size_t m_samples = 0;
};

#if LMV_CORE_HAVE_AVX512_KERNELS
// The sharpening on the wide path where the box passes have a radius of 0 in the averaged form:
// the three row passes of each row into a ring of rows (row passes of a row read the image's row
// before any band writes it), then the vertical passes and the unsharp step band by band
// (averagedBand64). The same bytes as the row rings' stages; false when the rows cannot be had.
bool unsharpAveragedWide(uint8_t* data, int64_t stride, int width, int height, int bands, const BoxPass& p,
                         int percent, int threshold)
{
    constexpr int kBand = AveragedBand::kRows;
    const size_t n = static_cast<size_t>(width) * bands;
    const size_t padded = (n + 63) / 64 * 64;
    // Rows y0 - 1 .. y0 + kBand + 2 of the first band; later bands need fewer. The bytes past a
    // row's end are read by the last vectors of a band but never reach the image: zeroed once, so
    // that nothing reads memory never written.
    const int ringRows = kBand + 3;
    const std::unique_ptr<uint8_t[]> ring = scratchBytes(static_cast<size_t>(ringRows) * padded);
    const std::unique_ptr<uint8_t[]> carry = scratchBytes(4 * padded);
    if (!ring || !carry)
        return false;
    for (int k = 0; k < ringRows; ++k)
        std::memset(ring.get() + k * padded + n, 0, padded - n);
    RowPasses64 rows(p, bands);
    auto passed = [&](int y) {
        return ring.get() + static_cast<size_t>(std::clamp(y, 0, height - 1) % ringRows) * padded;
    };
    const int shift = ShiftedStep64::shiftOf(percent, threshold);
    AveragedBand band;
    band.carry = carry.get();
    band.padded = padded;
    band.n = n;
    int rowsDone = 0;
    for (int y0 = 0; y0 < height; y0 += kBand) {
        band.rows = std::min(kBand, height - y0);
        band.left = height - y0;
        band.first = y0 == 0;
        for (const int last = std::min(y0 + band.rows + 2, height - 1); rowsDone <= last; ++rowsDone) {
            rows.run(data + rowsDone * stride, passed(rowsDone), static_cast<int64_t>(n));
        }
        for (int k = 0; k < band.rows; ++k)
            band.source[k] = data + (y0 + k) * stride;
        for (int k = -1; k <= band.rows + 2; ++k)
            band.rowPassed[k + 1] = passed(y0 + k);
        averagedBand64(band, p, percent, threshold, shift);
    }
    return true;
}
#endif

// The box pass of a box radius, kept for the next call on this thread: finding its integer forms
// compares them over every input they can meet, which costs about as much as sharpening a few
// hundred rows, and a large image is sharpened in bands of a few hundred rows, every band with
// the same radius.
BoxPass boxPassOf(float box)
{
    thread_local uint32_t lastBits = 0;
    thread_local std::optional<BoxPass> last;
    uint32_t bits = 0;
    std::memcpy(&bits, &box, sizeof bits);
    if (!last || bits != lastBits) {
        last.emplace(box);
        lastBits = bits;
    }
    return *last;
}

}  // namespace

int imagingUnsharpMaskReach(float radius)
{
    if (!(radius > 0.0f))
        return 0;
    const BoxPass p = boxPassOf(gaussianBoxRadius(radius, 3));
    return 3 * (p.r + 1);
}

bool imagingUnsharpMaskInPlace(uint8_t* data, int64_t stride, int width, int height, int bands, float radius,
                               int percent, int threshold)
{
    if (!data || width <= 0 || height <= 0 || (bands != 3 && bands != 4))
        return false;
    if (!(radius > 0.0f))
        return true;  // the blur of a zero radius is the image itself: no difference to add
    // The same bound as the copying blur: beyond the image's size a larger radius only weighs the
    // extended edges more, and an unbounded one would make the row windows endless.
    radius = std::min(radius, static_cast<float>(std::max(width, height)));
    // Any |percent| of 25,600 or more moves every changed sample past 0..255, so the clamp changes
    // no result and keeps percent x d (|d| <= 255) inside 32 bits in both forms below.
    percent = std::clamp(percent, -100000, 100000);
    const BoxPass p = boxPassOf(gaussianBoxRadius(radius, 3));
    const int r = p.r;
    const size_t n = static_cast<size_t>(width) * bands;
    const int window = 2 * r + 3;
    const bool vector = vectorForm();
#if LMV_CORE_HAVE_AVX512_KERNELS
    const bool wide = vector && CoreWideVectorPathEnabled();
    if (wide && r == 0 && p.averaged)
        return unsharpAveragedWide(data, stride, width, height, bands, p, percent, threshold);
#endif
    // Stage rings: rows after the three row passes, after the first and after the second
    // vertical pass; the third vertical pass goes straight into one row.
    RowRing rows, v1, v2;
    VerticalPass pass1, pass2, pass3;
    // Scratch rows of the row passes and the blurred row, each written whole before it is read.
    const std::unique_ptr<uint8_t[]> tempA = scratchBytes(n), tempB = scratchBytes(n), blurred = scratchBytes(n);
    if (!tempA || !tempB || !blurred)
        return false;
    std::vector<int> sums, edges;
    if (r > 0) {
        try {
            // The extended row of boxRow and its running sums.
            sums.resize(static_cast<size_t>(width + 2 * r + 5) * bands);
            edges.resize(static_cast<size_t>(width + 2 * r + 5) * bands);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    if (!rows.init(window, n, height) || !v1.init(window, n, height) || !v2.init(window, n, height) ||
        !pass1.init(p, n) || !pass2.init(p, n) || !pass3.init(p, n))
        return false;

    int rowsDone = 0, v1Done = 0, v2Done = 0;  // rows produced by each stage so far
    auto rowsUpTo = [&](int y) {
        for (y = std::min(y, height - 1); rowsDone <= y; ++rowsDone) {
            const uint8_t* src = data + rowsDone * stride;
            boxRow(src, tempA.get(), width, bands, p, sums.data(), edges.data(), vector);
            boxRow(tempA.get(), tempB.get(), width, bands, p, sums.data(), edges.data(), vector);
            boxRow(tempB.get(), rows.slot(rowsDone), width, bands, p, sums.data(), edges.data(), vector);
        }
    };
    auto v1UpTo = [&](int y) {
        for (y = std::min(y, height - 1); v1Done <= y; ++v1Done) {
            rowsUpTo(v1Done + r + 1);
            pass1.produce(rows, v1.slot(v1Done), v1Done, vector);
        }
    };
    auto v2UpTo = [&](int y) {
        for (y = std::min(y, height - 1); v2Done <= y; ++v2Done) {
            v1UpTo(v2Done + r + 1);
            pass2.produce(v1, v2.slot(v2Done), v2Done, vector);
        }
    };
    for (int y = 0; y < height; ++y) {
        v2UpTo(y + r + 1);
        pass3.produce(v2, blurred.get(), y, vector);
        // Row y of the source is read for the last time here: the row passes above took what
        // they needed of it before any row was written.
        uint8_t* row = data + y * stride;
        size_t i = 0;
#if LMV_CORE_HAVE_AVX512_KERNELS
        if (wide)
            i = unsharp64(row, blurred.get(), n, percent, threshold);
#endif
#if LMV_CORE_HAVE_AVX2_KERNELS
        if (vector)
            i = unsharp8(row, blurred.get(), i, n, percent, threshold);
#endif
        for (; i < n; ++i)
            row[i] = sharpened(row[i], blurred[i], percent, threshold);
    }
    return true;
}

ImagingPtr imagingTranspose(const ImagingImage& in, Transpose op)
{
    const int bands = in.bands;
    const bool swapAxes = op == Transpose::Rotate90 || op == Transpose::Rotate270 ||
                          op == Transpose::Transpose || op == Transpose::Transverse;
    const int ow = swapAxes ? in.height : in.width;
    const int oh = swapAxes ? in.width : in.height;
    ImagingPtr out = imagingNew(in.mode, ow, oh);
    if (!out)
        return nullptr;
    const int w = in.width;
    const int h = in.height;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int dx = x, dy = y;
            switch (op) {
            case Transpose::FlipLeftRight: dx = w - 1 - x; break;
            case Transpose::FlipTopBottom: dy = h - 1 - y; break;
            case Transpose::Rotate180: dx = w - 1 - x; dy = h - 1 - y; break;
            case Transpose::Rotate90: dx = y; dy = w - 1 - x; break;          // counter-clockwise
            case Transpose::Rotate270: dx = h - 1 - y; dy = x; break;         // clockwise
            case Transpose::Transpose: dx = y; dy = x; break;
            case Transpose::Transverse: dx = h - 1 - y; dy = w - 1 - x; break;
            }
            std::memcpy(out->row(dy) + dx * bands, in.row(y) + x * bands, bands);
        }
    }
    return out;
}

}  // namespace lmv::core
