#include "platform/BitmapScaling.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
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

// Output rows [y0, y1): the source rows of each output row are summed column by column into one
// row of sums, then the columns of each output pixel are added and divided with rounding. The
// sums are exact integers, so the result does not depend on the order of the additions.
template <typename Sample, typename Sum>
void reduceRows(const PixelsView& src, Bitmap& out, const std::vector<int>& xs, int y0, int y1)
{
    const int spp = src.samplesPerPixel;
    const size_t rowSamples = size_t(src.width) * size_t(spp);
    std::vector<Sum> columns(rowSamples + 1);  // one spare: the vector form reads four sums
    int widest = 1;
    for (int x = 0; x < out.width; ++x)
        widest = std::max(widest, xs[size_t(x) + 1] - xs[size_t(x)]);
    std::vector<Divisor> divisors;
    for (int y = y0; y < y1; ++y) {
        const int sy0 = int(int64_t(y) * src.height / out.height);
        const int sy1 = std::max(int(int64_t(y + 1) * src.height / out.height), sy0 + 1);
        sumRows<Sample, Sum>(columns.data(), src.pixels + size_t(sy0) * src.bytesPerRow, src.bytesPerRow, sy1 - sy0,
                             rowSamples);
        const uint64_t rows = uint64_t(sy1 - sy0);
        divisors.clear();
        for (int cols = 0; cols <= widest; ++cols)
            divisors.emplace_back(rows * uint64_t(std::max(cols, 1)));
        uint8_t* dst = out.row(y);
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
                        dst[size_t(x) * size_t(spp) + size_t(c)] = uint8_t(d.divide(uint64_t(lanes[c]) + d.n / 2));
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
                std::memcpy(dst + (size_t(x) * size_t(spp) + size_t(c)) * sizeof(Sample), &v, sizeof(Sample));
            }
        }
    }
}

} // namespace

Bitmap downscaleArea(const PixelsView& src, int maxDim)
{
    const double m = std::min(1.0, std::min(double(maxDim) / src.width, double(maxDim) / src.height));
    Bitmap out;
    out.width = std::max(1, int(src.width * m));
    out.height = std::max(1, int(src.height * m));
    out.bitsPerSample = src.bitsPerSample;
    out.samplesPerPixel = src.samplesPerPixel;
    out.hasAlpha = src.hasAlpha;
    const int bytes = src.bitsPerSample / 8;
    out.bytesPerRow = size_t(out.width) * size_t(src.samplesPerPixel) * size_t(bytes);
    out.pixels.resize(out.bytesPerRow * size_t(out.height));
    std::vector<int> xs(size_t(out.width) + 1);
    for (int x = 0; x <= out.width; ++x)
        xs[size_t(x)] = int(int64_t(x) * src.width / out.width);
    // Column sums of 32 bits hold every source row of an output row unless a single output row
    // takes tens of thousands of rows (then 64 bits).
    const int64_t rowsPerOutput = src.height / out.height + 1;
    const bool wide = rowsPerOutput * (bytes == 1 ? 255 : 65535) >= (int64_t(1) << 32);
    auto band = [&](int y0, int y1) {
        if (bytes == 1)
            wide ? reduceRows<uint8_t, uint64_t>(src, out, xs, y0, y1) : reduceRows<uint8_t, uint32_t>(src, out, xs, y0, y1);
        else
            wide ? reduceRows<uint16_t, uint64_t>(src, out, xs, y0, y1)
                 : reduceRows<uint16_t, uint32_t>(src, out, xs, y0, y1);
    };
    // Below about four megapixels a second thread costs more than it saves.
    const int threads = int64_t(src.width) * src.height >= (int64_t(1) << 22) ? std::min(4, out.height) : 1;
    std::vector<std::thread> running;
    for (int k = 1; k < threads; ++k) {
        const int y0 = int(int64_t(out.height) * k / threads), y1 = int(int64_t(out.height) * (k + 1) / threads);
        try {
            running.emplace_back(band, y0, y1);
        } catch (const std::system_error&) {
            band(y0, y1);
        }
    }
    band(0, int(int64_t(out.height) / threads));
    for (std::thread& t : running)
        t.join();
    return out;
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
        for (int x = 0; x < src.width; ++x) {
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
