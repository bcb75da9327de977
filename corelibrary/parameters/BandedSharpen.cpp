#include "parameters/BandedSharpen.h"

#include "parameters/ImageHelpers.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace {

struct Rows {
    std::vector<uint8_t> bytes;
    int count = 0;
};

// Rows [from, to) of the image, packed.
Rows copyRows(const LMVIMAGE& image, size_t rowBytes, int from, int to)
{
    Rows r;
    r.count = std::max(0, to - from);
    r.bytes.resize(rowBytes * size_t(r.count));
    for (int y = 0; y < r.count; ++y)
        std::memcpy(r.bytes.data() + rowBytes * size_t(y), image.data + int64_t(from + y) * image.stride, rowBytes);
    return r;
}

} // namespace

int sharpenReach(float radius)
{
    if (!(radius > 0.0f))
        return 0;
    return 3 * (int(std::ceil(std::min(radius, 1.0e6f))) + 2);
}

int32_t sharpenInBands(LMVSharpenFn sharpen, const LMVIMAGE& image, int32_t amount, int32_t threshold, float radius,
                       int threads)
{
    if (!sharpen)
        return -1;
    const int reach = sharpenReach(radius);
    const int height = image.height;
    // Chunks of a band are sharpened one after the other from a small private copy: a chunk is
    // long against its context so the copies stay cheap.
    const int chunk = std::max(256, 4 * reach);
    threads = std::max(1, std::min(threads, height / chunk));
    if (threads <= 1 || !image.data || image.width <= 0) {
        LMVIMAGE whole = image;
        return sharpen(&whole, amount, threshold, radius);
    }
    const size_t rowBytes = size_t(lmvBytesPerPixel(image.format)) * size_t(image.width);
    // Context rows at the band borders are taken before any band is written: a neighbour's
    // sharpened rows must never serve as another band's context.
    std::vector<int> starts(size_t(threads) + 1);
    for (int k = 0; k <= threads; ++k)
        starts[size_t(k)] = int(int64_t(height) * k / threads);
    std::vector<Rows> above(static_cast<size_t>(threads));
    std::vector<Rows> below(static_cast<size_t>(threads));
    try {
        for (int k = 0; k < threads; ++k) {
            const int y0 = starts[size_t(k)], y1 = starts[size_t(k) + 1];
            above[size_t(k)] = copyRows(image, rowBytes, std::max(0, y0 - reach), y0);
            below[size_t(k)] = copyRows(image, rowBytes, y1, std::min(height, y1 + reach));
        }
    } catch (const std::bad_alloc&) {
        LMVIMAGE whole = image;
        return sharpen(&whole, amount, threshold, radius);
    }
    std::atomic<int32_t> result{0};
    auto band = [&](int k) {
        const int y0 = starts[size_t(k)], y1 = starts[size_t(k) + 1];
        Rows context = std::move(above[size_t(k)]); // original rows just above the next chunk
        std::vector<uint8_t> work;
        for (int c0 = y0; c0 < y1; c0 += chunk) {
            const int c1 = std::min(y1, c0 + chunk);
            const int belowCount = std::min(height, c1 + reach) - c1;
            const int rows = context.count + (c1 - c0) + belowCount;
            try {
                work.resize(rowBytes * size_t(rows));
            } catch (const std::bad_alloc&) {
                result = -1;
                return;
            }
            uint8_t* out = work.data();
            std::memcpy(out, context.bytes.data(), rowBytes * size_t(context.count));
            out += rowBytes * size_t(context.count);
            for (int y = c0; y < c1; ++y, out += rowBytes)
                std::memcpy(out, image.data + int64_t(y) * image.stride, rowBytes);
            // Rows below the chunk: still unwritten rows of this band, then the saved rows of the
            // next band.
            for (int y = c1; y < c1 + belowCount; ++y, out += rowBytes) {
                const uint8_t* src = y < y1 ? image.data + int64_t(y) * image.stride
                                            : below[size_t(k)].bytes.data() + rowBytes * size_t(y - y1);
                std::memcpy(out, src, rowBytes);
            }
            // The next chunk's context: the original rows that end this chunk.
            const int keep = std::min(reach, context.count + (c1 - c0));
            Rows next;
            next.count = keep;
            next.bytes.assign(work.begin() + std::ptrdiff_t(rowBytes) * (context.count + (c1 - c0) - keep),
                              work.begin() + std::ptrdiff_t(rowBytes) * (context.count + (c1 - c0)));
            LMVIMAGE view{image.width, rows, int32_t(rowBytes), image.format, work.data()};
            const int32_t r = sharpen(&view, amount, threshold, radius);
            if (r != 0)
                result = r;
            const uint8_t* done = work.data() + rowBytes * size_t(context.count);
            for (int y = c0; y < c1; ++y, done += rowBytes)
                std::memcpy(image.data + int64_t(y) * image.stride, done, rowBytes);
            context = std::move(next);
        }
    };
    std::vector<std::thread> running;
    for (int k = 1; k < threads; ++k) {
        try {
            running.emplace_back(band, k);
        } catch (const std::system_error&) {
            band(k); // a thread that cannot be started runs its band here
        }
    }
    band(0);
    for (std::thread& t : running)
        t.join();
    return result;
}
